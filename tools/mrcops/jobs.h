// The library's jobs (the reference search, the Fourier transforms) as the
// subcommands call them: on owned images, failures thrown as Failure.
#pragma once

#include "common.h"

#include <limits>
#include <vector>

namespace mrcops {

struct FindWindow {
    float x0, y0, x1, y1;  // inclusive offsets
};

struct FindResult {
    bool found = false;
    float x = 0, y = 0;
    double sum = 0;
};

struct FindRequest {
    FindWindow window{0.0f, 0.0f, 0.0f, 0.0f};
    double threshold = std::numeric_limits<double>::infinity();  // infinity: none
    int peaks = 1;               // how many offsets, pairwise a reference size apart
    int threads = 0;             // 0: the CPUs this process may use
    bool showProgress = true;    // through Progress ("find")
};

// lmrcImageSearch over the window from `threshold` (infinity: none), with
// progress when `showProgress`.
FindResult findReference(const Image& image, const Image& ref, const FindWindow& window,
                         double threshold, bool showProgress);

// lmrcImageSearchPeaks: the best request.peaks offsets, fewer when no more
// have a sum below the threshold (none found: empty).
std::vector<FindResult> findPeaks(const Image& image, const Image& ref, const FindRequest& request);

// lmrcImageFourierForward and lmrcImageFourierInverse on `threads` threads
// (the result is the same on any number).
Image forwardTransform(const Image& real, int threads = 1);
Image inverseTransform(const Image& transform, int threads = 1);

}  // namespace mrcops
