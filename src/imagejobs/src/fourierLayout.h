// The half-plane layout that both transforms share.
#pragma once

#include "mrcImage.h"

#include <cstddef>

namespace imagejobs {

// Signed frequency of stored index j of n: 0, 1, ..., then the negatives,
// an even axis's middle index being -n/2.
inline int signedFrequency(int j, int n) { return j <= (n - 1) / 2 ? j : j - n; }

// Refuses (with the job's message) what is not one section with pixels;
// returns mrcImageJobDone when the image is one.
int checkPlane(const mrcImage* image, char* message, std::size_t size);

}  // namespace imagejobs
