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
// Callers keep every output size at or below 2^24: beyond that a float
// counter stops growing at 2^24 and its loop never ends.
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
    std::memcpy(&out->Header, &in->Header, sizeof(mrcImageHeader));

    const _mrcImageHeader& ih = in->Header.Cont;
    _mrcImageHeader& oh = out->Header.Cont;
    const mrcImageParaTypeReal newLength[3] = {info.L.x, info.L.y, info.L.z};
    const mrcImageParaTypeReal inLength[3] = {ih.Length.x, ih.Length.y, ih.Length.z};
    const mrcImageParaTypeInteger inN[3] = {ih.N.x, ih.N.y, ih.N.z};
    const mrcImageParaTypeInteger inStartN[3] = {ih.StartN.x, ih.StartN.y, ih.StartN.z};
    mrcImageParaTypeReal* outLength[3] = {&oh.Length.x, &oh.Length.y, &oh.Length.z};
    mrcImageParaTypeInteger* outN[3] = {&oh.N.x, &oh.N.y, &oh.N.z};
    mrcImageParaTypeInteger* outStartN[3] = {&oh.StartN.x, &oh.StartN.y, &oh.StartN.z};
    mrcImageParaTypeReal k[3];

    for (int a = 0; a < 3; ++a) {
        if (newLength[a] != 0.0f) *outLength[a] = newLength[a];
        const mrcImageParaTypeReal length = *outLength[a];
        if (length == 0.0f) {
            // Only reached when both sides are zero: 0/0 says nothing, so
            // the axis is left as it was.
            k[a] = 1.0f;
            *outN[a] = inN[a] >= 0 ? inN[a] : 0;
            *outStartN[a] = inStartN[a];
            continue;
        }
        k[a] = inLength[a] / length;
        const mrcImageParaTypeReal n = static_cast<mrcImageParaTypeReal>(inN[a]) * k[a];
        *outN[a] = n >= 0.0f ? truncOrZero(n) : 0;
        const mrcImageParaTypeReal start = static_cast<mrcImageParaTypeReal>(inStartN[a]) * inLength[a];
        *outStartN[a] = truncOrZero(start / length);
    }

    mrcInit(out, nullptr);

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
