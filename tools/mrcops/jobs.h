// The library's jobs (the reference search, the Fourier transforms) as the
// subcommands call them: on owned images, failures thrown as Failure.
#pragma once

#include "common.h"

namespace mrcops {

struct FindWindow {
    float x0, y0, x1, y1;  // inclusive offsets
};

struct FindResult {
    bool found = false;
    float x = 0, y = 0;
    double sum = 0;
};

// lmrcImageSearch over the window from `threshold` (infinity: none, the
// search seeds its own), with progress on a terminal when `showProgress`.
FindResult findReference(const Image& image, const Image& ref, const FindWindow& window,
                         double threshold, bool showProgress);

// lmrcImageFourierForward and lmrcImageFourierInverse on `threads` threads
// (the result is the same on any number).
Image forwardTransform(const Image& real, int threads = 1);
Image inverseTransform(const Image& transform, int threads = 1);

}  // namespace mrcops
