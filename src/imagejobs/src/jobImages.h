// What the jobs ask of the images they read and make.
#pragma once

#include "mrcImage.h"

namespace imagejobs {

// A Fourier transform in the core's complex layout, not a real image.
bool isTransform(const mrcImage* image);

// A new image in *out with `like`'s header but `mode`, storage from mrcInit;
// false (and *out without storage) when the core cannot give it.
bool makeLike(mrcImage* out, const mrcImage* like, int mode);

}  // namespace imagejobs
