// The SSDA search step by step on arrays of pixel values: float loop
// counters, the periodic wrap in single precision, every pair in double,
// abandoned against the threshold and replaced only by a strictly lower
// complete sum.  The independent answer the fast search must reproduce.
#pragma once

#include "referenceSearch.h"

struct BruteAnswer {
    bool found = false;
    float x = 0, y = 0;
    double sum = 0;
};

// Only for windows whose wrapped positions are whole numbers inside the
// image (searchSupports); aborts on any other position.
BruteAnswer bruteForceSearch(const imagejobs::SearchImage& image, const imagejobs::SearchImage& ref,
                             const imagejobs::SearchWindow& window, double threshold);

// The complete sum at one offset.
double bruteForceSum(const imagejobs::SearchImage& image, const imagejobs::SearchImage& ref, float px, float py);

// The N best offsets by repeated searches, each over the offsets at least a
// reference size (periodically) from those already chosen.
std::vector<BruteAnswer> bruteForcePeaks(const imagejobs::SearchImage& image, const imagejobs::SearchImage& ref,
                                         const imagejobs::SearchWindow& window, double threshold, int peaks);
