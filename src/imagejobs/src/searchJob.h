// What lmrcImageSearch and lmrcImageSearchPeaks share: the checks, the
// section's values for the fast search (or, for the windows it leaves, the
// SSDA routine's own sums), the FFT metrics, and the progress steps.
#pragma once

#include "mrcImageSearch.h"

#include <cstddef>

namespace imagejobs {

// lmrcImageSearchPeaks without the checks of its own arguments (peaks,
// count >= 1 and found are given).
int searchPeaks(lmrcImageSearchResult* peaks, int count, int* found, const mrcImage* image, const mrcImage* ref,
                const lmrcImageSearchInfo* info, const mrcImageJob* job, char* message, std::size_t size);

// lmrcImageSearchPeaksMost.
long peaksMost(const mrcImage* image, const mrcImage* ref, const lmrcImageSearchInfo* info);

}  // namespace imagejobs
