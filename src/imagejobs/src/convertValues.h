// What the two mode conversions share: each value read, mapped (or not),
// stored by the image core and read back to count what it lost.
#pragma once

#include "mrcImageConvert.h"

#include <cstddef>

namespace imagejobs {

// v' = to + (v - from) * scale, in double, before the value is stored.
struct LinearMap {
    double from, to, scale;
};

// lmrcImageConvertMode's work as mrcImageConvert.h says, each value first
// mapped by *map when map is not null; the checks of both routines but the
// scaled one's own (its mode and range) are here.
int convertValues(mrcImage* out, lmrcImageConvertCount* count, const mrcImage* in, int mode, const LinearMap* map,
                  const mrcImageJob* job, char* message, std::size_t size);

}  // namespace imagejobs
