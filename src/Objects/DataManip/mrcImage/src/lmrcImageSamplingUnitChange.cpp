// lmrcImageSamplingUnitChange (mrcImage.h).  Sizes meaningful only when
// positive are still handled without harm:
// - an axis whose size is 0 on both sides keeps its StartN too (ratio 1);
// - an N whose product is at least 2^31 becomes 0 as well, and a zero input
//   size against a non-zero new one gives N 0, so nothing is read;
// - a StartN whose result is NaN or does not fit 32 bits becomes 0;
// - negative sizes on both sides act through their ratio like positive ones.
//
// With the project's own core the pixels go in blocks of rows through its
// batch services, in row order: in is another record, so no write to out's
// fresh storage changes a read of in, and each write goes to a pixel of its
// own, so the visiting order does not change the result.
#include "floatCounters.h"
#include "mrcFailure.h"
#include "mrcImage.h"
#include "pixelTiles.h"

#include <algorithm>
#include <cstring>

namespace {

// Truncates toward zero where the value fits an int32_t; NaN and values out
// of range give 0, since converting them would be undefined.
mrcImageParaTypeInteger truncOrZero(mrcImageParaTypeReal v) {
    if (v >= -2147483648.0f && v < 2147483648.0f) return static_cast<mrcImageParaTypeInteger>(v);
    return 0;
}

// out(x, y, z) = in(x / k[0], y / k[1], z / k[2]) for every pixel of out's
// n, a block of rows at a time; false, before any pixel, when there is no
// room for a block.
bool resampleByBlocks(const mrcPixelDataBatch& batch, mrcImage* out, const mrcImage* in,
                      const mrcImageParaTypeReal k[3], const mrcImageParaTypeInteger n[3], int method) {
    const size_t nx = tiles::passes(n[0]), ny = tiles::passes(n[1]), nz = tiles::passes(n[2]);
    if (nx == 0 || ny == 0 || nz == 0) return true;
    const size_t width = std::min(nx, tiles::kWidth);
    const size_t rows = std::min(ny, tiles::kValues / width);
    const auto values = tiles::room<double>(width * rows);
    const auto xs = tiles::room<mrcImageParaTypeReal>(width);
    const auto ys = tiles::room<mrcImageParaTypeReal>(rows);
    if (!values || !xs || !ys) return false;
    for (size_t z = 0; z < nz; ++z) {
        // The counters' values: whole numbers, exact in float up to 2^24.
        const mrcImageParaTypeReal zf = static_cast<mrcImageParaTypeReal>(z);
        for (size_t y0 = 0; y0 < ny; y0 += rows) {
            const size_t r = std::min(rows, ny - y0);
            for (size_t j = 0; j < r; ++j) ys[j] = static_cast<mrcImageParaTypeReal>(y0 + j) / k[1];
            for (size_t x0 = 0; x0 < nx; x0 += width) {
                const size_t w = std::min(width, nx - x0);
                for (size_t i = 0; i < w; ++i) xs[i] = static_cast<mrcImageParaTypeReal>(x0 + i) / k[0];
                const mrcPixelTile from{tiles::list(w, xs.get()), tiles::list(r, ys.get()), tiles::run(1, zf / k[2])};
                batch.getTile(in, &from, values.get(), 0, method);
                const mrcPixelTile to{tiles::run(w, static_cast<mrcImageParaTypeReal>(x0)),
                                      tiles::run(r, static_cast<mrcImageParaTypeReal>(y0)), tiles::run(1, zf)};
                batch.setTile(out, &to, values.get(), 0);
            }
        }
    }
    return true;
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

    const mrcPixelDataBatch* batch = mrcPixelDataBatchOfLinkedCore();
    if (batch != nullptr && in != out && resampleByBlocks(*batch, out, in, k, n, info.SamplingMethodMode))
        return;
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
