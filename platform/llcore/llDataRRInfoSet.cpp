// Brings each layer line's radial limits and step up to date with its points:
// RMin/RMax from the first and last point, dR = (RMax - RMin) / (numPoint - 1)
// in single precision, and iRMin/iRMax = floor(R / dR + 0.5).
#include "llData.h"

#include <cmath>
#include <cstdint>

namespace {

// The nearest grid index of R, or 0 where none exists (a zero or non-finite
// step, or an index beyond int32_t) rather than an undefined conversion.
int32_t nearestIndex(float R, float dR) {
    const double rounded = std::floor(static_cast<double>(R / dR) + 0.5);
    if (!(rounded >= static_cast<double>(INT32_MIN) && rounded <= static_cast<double>(INT32_MAX))) {
        return 0;
    }
    return static_cast<int32_t>(rounded);
}

}  // namespace

extern "C" void llDataRRInfoSet(llData* ll) {
    if (ll->LayerLine == nullptr) {
        return;
    }
    for (int32_t i = 0; i < ll->numLayerLine; i++) {
        llDataLayerLine* line = &ll->LayerLine[i];
        if (line->numPoint <= 0 || line->Point == nullptr) {
            continue;
        }
        line->RMin = line->Point[0].R;
        line->RMax = line->Point[line->numPoint - 1].R;
        if (line->numPoint > 1) {
            line->dR = (line->RMax - line->RMin) / static_cast<float>(line->numPoint - 1);
        }
        line->iRMin = nearestIndex(line->RMin, line->dR);
        line->iRMax = nearestIndex(line->RMax, line->dR);
    }
}
