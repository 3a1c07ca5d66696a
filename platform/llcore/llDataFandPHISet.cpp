// F = sqrt(Value1^2 + Value2^2) and PHI = atan2(Value2, Value1) per point,
// in double precision narrowed to float; FMax = max F over the layer line.
#include "llData.h"

#include <cmath>
#include <cstdint>

extern "C" void llDataFandPHISet(llData* ll) {
    if (ll->LayerLine == nullptr) {
        return;
    }
    for (int32_t i = 0; i < ll->numLayerLine; i++) {
        llDataLayerLine* line = &ll->LayerLine[i];
        float FMax = 0.0f;
        for (int32_t k = 0; line->Point != nullptr && k < line->numPoint; k++) {
            llDataPoint* p = &line->Point[k];
            const double re = p->Value1;
            const double im = p->Value2;
            p->F = static_cast<float>(std::sqrt(re * re + im * im));
            p->PHI = static_cast<float>(std::atan2(im, re));
            if (p->F > FMax) {
                FMax = p->F;
            }
        }
        line->FMax = FMax;
    }
}
