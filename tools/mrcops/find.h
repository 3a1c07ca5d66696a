// The reference search as the tool runs it (also used by the demo).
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

// The first offset of the window, x outer and y inner, with the least sum of
// absolute differences below `threshold`, and that sum.  An infinite
// threshold (no bound from the user) is first replaced by one just above the
// exact sum at a likely offset (seedThreshold), which gives the same answer
// far sooner.
FindResult findReference(const Image& image, const Image& ref, const FindWindow& window,
                         double threshold, bool showProgress);

// An offset of the window whose sum is likely to be least, picked by the
// least sum of squared differences from an FFT cross-correlation; it is one
// of the offsets the search visits.  False when none can be picked (empty or
// non-finite window, a reference larger than the image, no memory).
bool likelyOffset(const Image& image, const Image& ref, const FindWindow& window, float* x, float* y);

// A start threshold that cannot change the search's answer: the next double
// above the exact sum at likelyOffset.  Any threshold above the least sum
// leads to the same offset and sum, since the first offset visited with the
// least sum is accepted and nothing later is strictly lower; this one only
// lets the search abandon all other offsets early.  Infinity when no offset
// can be picked or its sum is not a number.
double seedThreshold(const Image& image, const Image& ref, const FindWindow& window);

}  // namespace mrcops
