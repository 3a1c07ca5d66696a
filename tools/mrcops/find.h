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

FindResult findReference(const Image& image, const Image& ref, const FindWindow& window,
                         double threshold, bool showProgress);

}  // namespace mrcops
