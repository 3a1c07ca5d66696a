// The pieces of the reference search that its routines share: the strip of
// image pixels that every visited offset meets, the FFT pick of a likely
// offset in it, and the exact sum that seeds the threshold.
#pragma once

#include "mrcImageSearch.h"

#include <limits>
#include <vector>

namespace imagejobs {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// One axis of the window.  The search visits first, first + 1, ... (float
// steps) up to last; cell u of the gathered strip is image pixel
// (base + u) mod n, and visit i lies over cell i.  When the visits and the
// reference together span less than the period, the strip is cut to them
// and zero-padded beyond, where no visited footprint reaches; otherwise the
// strip is the whole periodic axis.
struct Axis {
    std::vector<float> visits;  // at most one period of them: the rest repeat cells
    bool complete = false;      // the visits are all the search makes
    bool whole = false;         // visit i reads exactly the image pixels of cell i on
    long n = 0, r = 0, base = 0, cells = 0, length = 0;
};

// The image pixels every visited offset meets, and the reference.
struct Strip {
    Axis ax, ay;
    long rx = 0, ry = 0;
    std::vector<double> image;  // ay.length rows of ax.length, zero beyond the cells
    std::vector<double> ref;    // ry rows of rx
};

// Sums of every run of w consecutive values of a circular sequence of
// `length` values (stride apart), for the first `count` starts, as a
// running sum: one addition and one subtraction per step.
void runSums(const double* values, long length, long stride, long w, long count, double* out, long outStride);

// Fills the strip of the window smin..smax; false when the window is empty
// or not finite, or the reference is larger than the image.
bool gather(const mrcImage* image, const mrcImage* ref, const lmrcImageSearchInfo& window, Strip* s);

// The visited cell (u, v) with the least sum of squared differences; false
// when none can be picked (no memory or plan for the FFT, every score NaN).
bool likelyCell(const Strip& s, long* bestU, long* bestV);

// The next double above the exact sum at offset (x, y); infinity when that
// sum is not a number.
double thresholdAbove(const mrcImage* image, const mrcImage* ref, float x, float y);

}  // namespace imagejobs
