// lllDataRescaling: out's layer line i has step s (info.dR, or while that is
// zero the first non-zero input step met so far), iRMin = floor(RMin * RScale
// / s + 0.5) and iRMax likewise from RMax, and points R_k = RMin + k * s
// holding in's layer line i looked up at R_k, all in single precision.
//
// A layer line whose quotient is not finite or rounds outside int32_t (a zero
// step, say) comes out with indices, limits and numPoint 0; one whose
// iRMax - iRMin + 1 does not fit int32_t keeps its indices and limits and gets
// numPoint 0.  Either way it has no points, and no value that fits no integer
// is ever converted to one (undefined behaviour).
#include "llData.h"

#include <cmath>
#include <cstdint>

namespace {

// floor(q + 0.5) with q widened first, so halves go toward +infinity;
// false when the result is not an int32_t.
bool gridIndex(float q, int32_t* index) {
    const double rounded = std::floor(static_cast<double>(q) + 0.5);
    if (!(rounded >= static_cast<double>(INT32_MIN) && rounded <= static_cast<double>(INT32_MAX))) {
        return false;
    }
    *index = static_cast<int32_t>(rounded);
    return true;
}

void setGrid(llDataLayerLine* out, const llDataLayerLine* in, float s, float c) {
    out->dR = s;
    int32_t iRMin;
    int32_t iRMax;
    if (!gridIndex((in->RMin * c) / s, &iRMin) || !gridIndex((c * in->RMax) / s, &iRMax)) {
        out->iRMin = 0;
        out->RMin = 0.0f;
        out->iRMax = 0;
        out->RMax = 0.0f;
        out->numPoint = 0;
        return;
    }
    out->iRMin = iRMin;
    out->RMin = static_cast<float>(iRMin) * out->dR;
    out->iRMax = iRMax;
    out->RMax = static_cast<float>(iRMax) * out->dR;
    const int64_t count = static_cast<int64_t>(iRMax) - static_cast<int64_t>(iRMin) + 1;
    out->numPoint = (count >= INT32_MIN && count <= INT32_MAX) ? static_cast<int32_t>(count) : 0;
}

}  // namespace

extern "C" void lllDataRescaling(llData* out, llData* in, lllDataRescalingInfo info) {
    *out = *in;
    llDataHeaderInit(out);
    llDataRRInfoSet(in);

    float s = info.dR;
    const float c = info.RScale;
    for (int32_t i = 0; i < out->numLayerLine; i++) {
        if (s == 0.0f) {
            s = in->LayerLine[i].dR;
        }
        out->LayerLine[i] = in->LayerLine[i];
        setGrid(&out->LayerLine[i], &in->LayerLine[i], s, c);
    }

    llDataDataInit(out);

    for (int32_t j = 0; j < out->numLayerLine; j++) {
        llDataLayerLine* line = &out->LayerLine[j];
        for (int32_t k = 0; k < line->numPoint; k++) {
            const float R = line->RMin + static_cast<float>(k) * line->dR;
            double re;
            double im;
            llDataValueGet(in, j, static_cast<double>(R), &re, &im);
            line->Point[k].R = R;
            line->Point[k].Value1 = static_cast<float>(re);
            line->Point[k].Value2 = static_cast<float>(im);
        }
    }

    llDataFandPHISet(out);
}
