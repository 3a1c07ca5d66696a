// SSDA reference search.  For every offset p in the inclusive window
// smin..smax (x outer, y inner) the residual
//     E(p) = sum over ref pixels (x, y) of |ref(x, y) - in((p + (x, y)) mod N_in)|
// is summed and abandoned once it exceeds Threshold; a complete E(p) strictly
// below Threshold becomes the new Threshold and p the new optimump.  Only the
// section z = 0 is read, always through mrcPixelDataGet with method 0.  A
// window or a reference that the float counters cannot step through is
// refused through the failure handler before info changes.
#include "floatCounters.h"
#include "mrcFailure.h"
#include "mrcImage.h"

#include <cmath>

// Periodic wrap of a position into [0, size) for positions from -size up:
// float(fmod(size + (offset + index), size)), both sums in single precision and
// the remainder in double; which pixel a position wraps to depends on these
// exact roundings.  fmod is exact, so within one period above 0 its result is
// `shifted` itself and within the next it is shifted - size, which is exact in
// float too (Sterbenz: size <= shifted < 2 size).  These two cover every offset
// of an ordinary search and save the costly fmod call on each pixel pair;
// anything else (further out, NaN, a size of 0) goes to fmod and gets its value.
static inline mrcImageParaTypeReal ssdaWrap(mrcImageParaTypeReal offset, mrcImageParaTypeReal index,
                                            mrcImageParaTypeReal size) {
    const mrcImageParaTypeReal shifted = size + (offset + index);
    if (shifted >= 0.0f && shifted < size) return shifted;
    if (shifted >= size && shifted < size + size) return shifted - size;
    return static_cast<mrcImageParaTypeReal>(
        std::fmod(static_cast<double>(shifted), static_cast<double>(size)));
}

namespace {

// False, after reporting it for `routine`, when the counters over the
// reference's pixels cannot step through it.
bool referenceCountable(const mrcImage* ref, const char* routine) {
    const mrcImageParaTypeIntegerCoord& n = ref->Header.Cont.N;
    if (floatCountersStepThrough(n.x, n.y)) return true;
    mrcFailureReport(routine,
                     "%s: cannot visit every pixel of a %d x %d reference: float counters "
                     "step through at most %d pixels per axis",
                     routine, n.x, n.y, MRC_FLOAT_COUNT_MAX);
    return false;
}

// Whether p = first, first + 1, ... (in float) passes last: from
// -2^24 up to 2^24 every step moves p by at least half a pixel, and
// at 2^24 a step no longer moves it.
bool offsetsCountable(mrcImageParaTypeReal first, mrcImageParaTypeReal last) {
    return first >= -static_cast<mrcImageParaTypeReal>(MRC_FLOAT_COUNT_MAX) &&
           last < static_cast<mrcImageParaTypeReal>(MRC_FLOAT_COUNT_MAX);
}

}  // namespace

// E(info->p) into info->Error and the number of pairs added into info->n,
// stopping right after the pair that takes Error above info->Threshold.
extern "C" void __lmrcImageResidualDifferenceAdditionForSSDA(const mrcImage* in, const mrcImage* ref,
                                                             lmrcImageSSDAInfo* info,
                                                             mrcImageParaTypeInteger /*mode*/) {
    if (!referenceCountable(ref, "__lmrcImageResidualDifferenceAdditionForSSDA")) return;
    const mrcImageParaTypeReal refNx = static_cast<mrcImageParaTypeReal>(ref->Header.Cont.N.x);
    const mrcImageParaTypeReal refNy = static_cast<mrcImageParaTypeReal>(ref->Header.Cont.N.y);
    const mrcImageParaTypeReal inNx = static_cast<mrcImageParaTypeReal>(in->Header.Cont.N.x);
    const mrcImageParaTypeReal inNy = static_cast<mrcImageParaTypeReal>(in->Header.Cont.N.y);
    double a1;
    double a2;

    info->n = 0;
    info->Error = 0.0;
    for (mrcImageParaTypeReal x = 0.0f; x < refNx; x += 1.0f) {
        const mrcImageParaTypeReal ox = ssdaWrap(info->p.x, x, inNx);
        for (mrcImageParaTypeReal y = 0.0f; y < refNy; y += 1.0f) {
            const mrcImageParaTypeReal oy = ssdaWrap(info->p.y, y, inNy);
            mrcPixelDataGet(in, ox, oy, 0.0f, &a2, 0, 0);
            mrcPixelDataGet(ref, x, y, 0.0f, &a1, 0, 0);
            info->n += 1;
            info->Error = std::fabs(a1 - a2) + info->Error;
            if (info->Error > info->Threshold) return;
        }
    }
}

// Threshold and optimump carry over from the caller (or an earlier search on
// the same record); p is the loop variable and is left where the loops end.
extern "C" void lmrcImageSSDAAutomaticThresholdAndFineSearch(const mrcImage* in, const mrcImage* ref,
                                                              lmrcImageSSDAInfo* info,
                                                              mrcImageParaTypeInteger mode) {
    const char* routine = "lmrcImageSSDAAutomaticThresholdAndFineSearch";
    // An axis is stepped through only when the one outside it is.
    const bool xSearched = info->smin.x <= info->smax.x;
    const bool ySearched = xSearched && info->smin.y <= info->smax.y;
    if ((xSearched && !offsetsCountable(info->smin.x, info->smax.x)) ||
        (ySearched && !offsetsCountable(info->smin.y, info->smax.y))) {
        mrcFailureReport(routine,
                         "%s: cannot step through the window x %g .. %g, y %g .. %g: float "
                         "offsets step by 1 only from %d up to below %d",
                         routine, static_cast<double>(info->smin.x), static_cast<double>(info->smax.x),
                         static_cast<double>(info->smin.y), static_cast<double>(info->smax.y),
                         -MRC_FLOAT_COUNT_MAX, MRC_FLOAT_COUNT_MAX);
        return;
    }
    if (ySearched && !referenceCountable(ref, routine)) return;
    for (info->p.x = info->smin.x; info->p.x <= info->smax.x; info->p.x += 1.0f) {
        for (info->p.y = info->smin.y; info->p.y <= info->smax.y; info->p.y += 1.0f) {
            __lmrcImageResidualDifferenceAdditionForSSDA(in, ref, info, mode);
            if (info->Threshold > info->Error) {
                info->optimump.x = info->p.x;
                info->optimump.y = info->p.y;
                info->optimump.z = info->p.z;
                info->Threshold = info->Error;
            }
        }
    }
}
