// The half-plane layout that both transforms share.
#pragma once

#include "mrcImage.h"

#include <cstddef>

namespace imagejobs {

// Signed frequency of stored row r of n rows: 0, 1, ..., then the negatives.
inline float rowFrequency(int r, int n) { return static_cast<float>(r <= (n - 1) / 2 ? r : r - n); }

// Refuses (with the job's message) what is not one section with pixels;
// returns mrcImageJobDone when the image is one.
int checkPlane(const mrcImage* image, char* message, std::size_t size);

}  // namespace imagejobs
