// v(R) = v_i + (R - R_i) / (R_{i+1} - R_i) * (v_{i+1} - v_i) in double
// precision, for R_i <= R < R_{i+1} among points in ascending R; 0 outside
// [R_first, R_last].
#include "llData.h"

#include <cstdint>

extern "C" int llDataValueGet(llData* ll, int layer, double R, double* re, double* im) {
    *re = 0.0;
    *im = 0.0;
    if (ll->LayerLine == nullptr || layer < 0 || layer >= ll->numLayerLine) {
        return -1;
    }
    const llDataLayerLine& line = ll->LayerLine[layer];
    const llDataPoint* P = line.Point;
    const int32_t n = line.numPoint;
    // Written so that a NaN R falls outside too.
    if (n <= 0 || P == nullptr || !(R >= P[0].R && R <= P[n - 1].R)) {
        return 1;
    }

    int32_t lo = 0;
    int32_t hi = n - 1;
    while (hi - lo > 1) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (P[mid].R <= R) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    const llDataPoint* at = nullptr;
    if (R == P[hi].R) {
        at = &P[hi];
    } else if (R == P[lo].R) {
        at = &P[lo];
    }
    if (at != nullptr) {
        *re = at->Value1;
        *im = at->Value2;
        return 0;
    }

    const double R0 = P[lo].R;
    const double t = (R - R0) / (static_cast<double>(P[hi].R) - R0);
    *re = P[lo].Value1 + t * (static_cast<double>(P[hi].Value1) - P[lo].Value1);
    *im = P[lo].Value2 + t * (static_cast<double>(P[hi].Value2) - P[lo].Value2);
    return 0;
}
