// Fourier transforms between a real 2-D image and the half-plane complex
// layout of the image core (columns X 0..N.x/2, rows by signed frequency).
#pragma once

#include "common.h"

namespace mrcops {

// The transform of a real single-section image, unnormalised, as a complex
// float image whose N and Length are the real image's.
Image forwardTransform(const Image& real);

// The real image (float) whose transform is `transform`, normalised so that
// inverse(forward(a)) == a up to rounding.
Image inverseTransform(const Image& transform);

}  // namespace mrcops
