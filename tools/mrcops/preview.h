// 8-bit grey PNG previews of one section of a real image.
#pragma once

#include "common.h"

#include <string>

namespace mrcops {

struct Limits {
    double low, high;
};

// Refuses limits given by the user that cannot scale: not finite, or high not
// above low.
void checkLimits(Limits limits);

// Smallest and largest finite value of section z (0, 0 when it has none).
Limits sectionLimits(const Image& image, int z);

// Writes section z scaled so that `limits.low` is black and `limits.high`
// white (values beyond are clipped; +inf is white, -inf and NaN black); row
// N.y - 1 is the picture's top row, as in the plate viewer.  The file is
// complete or absent.
void writePng(const Image& image, int z, Limits limits, const std::string& path);

}  // namespace mrcops
