// lmrcImageSamplingUnitChange: resamples `in` into `out` at the pixel sizes
// info.L (a component of 0 keeps the input's size on that axis).  With
// k = in.Length / out.Length per axis, out.N = trunc(in.N * k),
// out.StartN = trunc(in.StartN * in.Length / out.Length), and out(x, y, z) is
// in read at (x / kx, y / ky, z / kz) with info.SamplingMethodMode.  The rest
// of the header, statistics included, is in's; `mode` and info.N are unused.
// `in` must be a different record from `out`.
//
// Sizes meaningful only when positive are still handled without harm:
// - an axis whose size is 0 on both sides keeps its N and StartN (ratio 1);
// - an N whose product is negative, NaN or at least 2^31 becomes 0, so the
//   image core is never asked for a negative size and nothing is read; a
//   zero input size against a non-zero new one therefore also gives N 0;
// - a StartN whose result is NaN or does not fit 32 bits becomes 0;
// - negative sizes on both sides act through their ratio like positive ones.
// An output size beyond 2^24, where a float counter stops growing, is
// refused before out is touched; when mrcInit gives out no storage, out is
// put back as it was and the failure reported, rather than every pixel read
// for nothing.
#include "floatCounters.h"
#include "mrcFailure.h"
#include "mrcImage.h"

#include <cstring>

namespace {

// Truncates toward zero where the value fits an int32_t; NaN and values out
// of range give 0, since converting them would be undefined.
mrcImageParaTypeInteger truncOrZero(mrcImageParaTypeReal v) {
    if (v >= -2147483648.0f && v < 2147483648.0f) return static_cast<mrcImageParaTypeInteger>(v);
    return 0;
}

}  // namespace

extern "C" void lmrcImageSamplingUnitChange(mrcImage* out, const mrcImage* in, long /*mode*/,
                                            lmrcImageSamplingUnitChangeInfo info) {
    const _mrcImageHeader& ih = in->Header.Cont;
    const mrcImageParaTypeReal newLength[3] = {info.L.x, info.L.y, info.L.z};
    const mrcImageParaTypeReal inLength[3] = {ih.Length.x, ih.Length.y, ih.Length.z};
    const mrcImageParaTypeInteger inN[3] = {ih.N.x, ih.N.y, ih.N.z};
    const mrcImageParaTypeInteger inStartN[3] = {ih.StartN.x, ih.StartN.y, ih.StartN.z};
    mrcImageParaTypeReal length[3], k[3];
    mrcImageParaTypeInteger n[3], startN[3];

    for (int a = 0; a < 3; ++a) {
        length[a] = newLength[a] != 0.0f ? newLength[a] : inLength[a];
        if (length[a] == 0.0f) {
            // Only reached when both sides are zero: 0/0 says nothing, so
            // the axis is left as it was.
            k[a] = 1.0f;
            n[a] = inN[a] >= 0 ? inN[a] : 0;
            startN[a] = inStartN[a];
            continue;
        }
        k[a] = inLength[a] / length[a];
        const mrcImageParaTypeReal size = static_cast<mrcImageParaTypeReal>(inN[a]) * k[a];
        n[a] = size >= 0.0f ? truncOrZero(size) : 0;
        const mrcImageParaTypeReal start = static_cast<mrcImageParaTypeReal>(inStartN[a]) * inLength[a];
        startN[a] = truncOrZero(start / length[a]);
    }
    if (!floatCountersStepThrough(n[0], n[1], n[2])) {
        mrcFailureReport("lmrcImageSamplingUnitChange",
                         "lmrcImageSamplingUnitChange: cannot visit every pixel of a %d x %d x %d "
                         "output: float counters step through at most %d pixels per axis",
                         n[0], n[1], n[2], MRC_FLOAT_COUNT_MAX);
        return;
    }

    const mrcImage before = *out;
    std::memcpy(&out->Header, &in->Header, sizeof(mrcImageHeader));
    _mrcImageHeader& oh = out->Header.Cont;
    oh.N = {n[0], n[1], n[2]};
    oh.StartN = {startN[0], startN[1], startN[2]};
    oh.Length = {length[0], length[1], length[2]};

    if (mrcInit(out, nullptr) != 0) {
        *out = before;
        mrcFailureReport("lmrcImageSamplingUnitChange",
                         "lmrcImageSamplingUnitChange: the image core gave no storage for the "
                         "%d x %d x %d output",
                         n[0], n[1], n[2]);
        return;
    }

    const mrcImageParaTypeReal nx = static_cast<mrcImageParaTypeReal>(oh.N.x);
    const mrcImageParaTypeReal ny = static_cast<mrcImageParaTypeReal>(oh.N.y);
    const mrcImageParaTypeReal nz = static_cast<mrcImageParaTypeReal>(oh.N.z);
    double data;
    for (mrcImageParaTypeReal x = 0.0f; x < nx; x += 1.0f) {
        for (mrcImageParaTypeReal y = 0.0f; y < ny; y += 1.0f) {
            for (mrcImageParaTypeReal z = 0.0f; z < nz; z += 1.0f) {
                mrcPixelDataGet(in, x / k[0], y / k[1], z / k[2], &data, 0, info.SamplingMethodMode);
                mrcPixelDataSet(out, x, y, z, data, 0);
            }
        }
    }
}
