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
    double sum = 0;  // the score: the sum for sad
};

struct FindRequest {
    FindWindow window{0.0f, 0.0f, 0.0f, 0.0f};
    double threshold = std::numeric_limits<double>::infinity();  // infinity: none
    int metric = 0;              // an lmrcImageSearchMetric
    int peaks = 1;               // how many offsets, pairwise the minimum distance apart
    float minDistance = 0.0f;    // 0: the reference's size
    int threads = 0;             // 0: the CPUs this process may use
    bool showProgress = true;    // through Progress ("find"), and the estimate of a long search
    bool wantScores = false;     // ncc and ssd: the score map of each section
};

// What a search of every section gives: the peaks of each (fewer than
// asked, or none, where no more pass the threshold), and with wantScores
// the score maps, one section each, the image's pixel size.
struct FindSections {
    std::vector<std::vector<FindResult>> peaks;
    Image scores;
};

// lmrcImageSearchPeaks on every section of the image in turn, each with
// all the threads.  With progress, and the search by exact sums (sad),
// one line on standard error when the first seconds show that it will
// take long: the estimate, and that ncc takes a fraction of it.
FindSections findInSections(const Image& image, const Image& ref, const FindRequest& request);

// The best request.peaks offsets of section 0, fewer when no more pass the
// threshold (none found: empty).
std::vector<FindResult> findPeaks(const Image& image, const Image& ref, const FindRequest& request);

// lmrcImageSearch over the window of section 0 from `threshold` (infinity:
// none), with progress when `showProgress`.
FindResult findReference(const Image& image, const Image& ref, const FindWindow& window,
                         double threshold, bool showProgress);

// lmrcImageFourierForward and lmrcImageFourierInverse on `threads` threads
// (the result is the same on any number).
Image forwardTransform(const Image& real, int threads = 1);
Image inverseTransform(const Image& transform, int threads = 1);

}  // namespace mrcops
