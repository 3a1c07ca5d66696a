// lmrcImageCalcArea: area map of the connected regions of `in`.  `label`
// receives lmrcImageLabeling's labels (with their statistics); `area` gets
// in's header and, at every pixel of a region, the number of pixels carrying
// its label (0 outside all regions).  `mode` is not read.
//
// Beyond what a well-formed label image needs:
// - a label whose table index (label + 0.5, truncated toward zero) falls
//   outside 0 .. maxLabel (below -1, NaN, or above maxLabel as the
//   statistics saw it) is neither counted nor looked up: its area is 0;
// - a label AMax whose maxLabel does not fit in a 32-bit integer, or is NaN,
//   is refused through the failure handler, as memoryAllocate reports a
//   table it cannot allocate; an AMax of -1.5 or below gives an empty table;
// - a count stops at INT32_MAX rather than overflow;
// - an image whose size the float counters cannot step through is refused.
// Every refusal, and a failure the labelling or the allocation reports,
// comes before area is touched.
#include "mrcImage.h"

#include "floatCounters.h"
#include "lmrcImageLabeling.h"
#include "memoryAllocate.h"
#include "mrcFailure.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

const char kStartMessage[] = "lmrcImageCalcArea Start\n";

// False, after reporting it, when the passes over in's pixels (x outer, z
// inner) cannot step through them.
bool countersReach(const mrcImage* in) {
    const mrcImageParaTypeIntegerCoord& n = in->Header.Cont.N;
    if (floatCountersStepThrough(n.x, n.y, n.z)) return true;
    mrcFailureReport("lmrcImageCalcArea",
                     "lmrcImageCalcArea: cannot visit every pixel of a %d x %d x %d image: "
                     "float counters step through at most %d pixels per axis",
                     n.x, n.y, n.z, MRC_FLOAT_COUNT_MAX);
    return false;
}

// Number of table entries, maxLabel + 1, from the label image's AMax; -1,
// after reporting it, when no 32-bit maxLabel holds it.
int64_t tableEntries(float amax) {
    const double top = static_cast<double>(amax) + 0.5;
    if (!(top < 2147483648.0)) {
        mrcFailureReport("lmrcImageCalcArea",
                         "lmrcImageCalcArea: label AMax %g gives no count table "
                         "(its largest label must be below 2147483647.5)",
                         static_cast<double>(amax));
        return -1;
    }
    if (top <= -2.0) return 0;  // maxLabel below -1: every label lies outside
    const int32_t maxLabel = static_cast<int32_t>(top);
    return static_cast<int64_t>(maxLabel) + 1;
}

// Table index of a label value, or -1 when it lies outside the table.
int64_t tableIndex(double data, int64_t entries) {
    const double t = data + 0.5;
    // Truncation toward zero maps (-1, entries) onto 0 .. entries - 1.
    if (!(t > -1.0 && t < static_cast<double>(entries))) return -1;
    return static_cast<int64_t>(t);
}

}  // namespace

extern "C" void lmrcImageCalcArea(mrcImage* area, mrcImage* label, mrcImage* in,
                                  mrcImageParaTypeInteger /*mode*/) {
    std::fputs(kStartMessage, stderr);
    std::fflush(stderr);
    if (!countersReach(in)) return;

    const unsigned long failures = mrcFailureCount();
    lmrcImageLabeling(label, in, 0);
    if (mrcFailureCount() != failures) return;
    mrcStatDataSet(label, 0);

    const int64_t entries = tableEntries(label->Header.Cont.AMax);
    if (entries < 0) return;
    int32_t* nLabel = static_cast<int32_t*>(memoryAllocate(
        static_cast<size_t>(entries) * sizeof(int32_t), "in lmrcImageCalcArea"));
    if (nLabel == nullptr) return;  // memoryAllocate has reported it
    for (int64_t i = 0; i < entries; ++i) nLabel[i] = 0;

    double data;
    {
        const mrcImageParaTypeReal nx = static_cast<mrcImageParaTypeReal>(label->Header.Cont.N.x);
        const mrcImageParaTypeReal ny = static_cast<mrcImageParaTypeReal>(label->Header.Cont.N.y);
        const mrcImageParaTypeReal nz = static_cast<mrcImageParaTypeReal>(label->Header.Cont.N.z);
        for (mrcImageParaTypeReal x = 0.0f; x < nx; x += 1.0f) {
            for (mrcImageParaTypeReal y = 0.0f; y < ny; y += 1.0f) {
                for (mrcImageParaTypeReal z = 0.0f; z < nz; z += 1.0f) {
                    mrcPixelDataGet(label, x, y, z, &data, 0, 0);
                    const int64_t i = tableIndex(data, entries);
                    if (i >= 0 && nLabel[i] < INT32_MAX) ++nLabel[i];
                }
            }
        }
    }

    area->Header = in->Header;
    mrcInit(area, nullptr);

    {
        const mrcImageParaTypeReal nx = static_cast<mrcImageParaTypeReal>(area->Header.Cont.N.x);
        const mrcImageParaTypeReal ny = static_cast<mrcImageParaTypeReal>(area->Header.Cont.N.y);
        const mrcImageParaTypeReal nz = static_cast<mrcImageParaTypeReal>(area->Header.Cont.N.z);
        for (mrcImageParaTypeReal x = 0.0f; x < nx; x += 1.0f) {
            for (mrcImageParaTypeReal y = 0.0f; y < ny; y += 1.0f) {
                for (mrcImageParaTypeReal z = 0.0f; z < nz; z += 1.0f) {
                    mrcPixelDataGet(label, x, y, z, &data, 0, 0);
                    double value = 0.0;
                    if (!(std::fabs(data) < 1e-6)) {
                        const int64_t i = tableIndex(data, entries);
                        if (i >= 0) value = static_cast<double>(nLabel[i]);
                    }
                    mrcPixelDataSet(area, x, y, z, value, 0);
                }
            }
        }
    }

    mrcStatDataSet(area, 0);
    memoryFree(nLabel);
}
