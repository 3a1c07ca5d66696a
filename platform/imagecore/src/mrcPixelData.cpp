// mrcPixelDataGet and mrcPixelDataSet: one value at a position, converted
// between double and the storage type.
//
// Real images: reads take the nearest pixel, floor(p + 0.5), or interpolate
// linearly between floor(p) and floor(p) + 1; neighbours outside the storage
// are replaced by the edge pixel, a NaN position reads 0.  Writes go to the
// nearest pixel and are dropped outside the storage.  The imaginary part (1) of a
// real image reads 0 and is never written.
//
// Complex images hold N.x/2 + 1 columns of a transform and are addressed by
// frequency index k = floor(p + 0.5): X from 0 to N.x/2, Y and Z from -N to
// N - 1, a negative index wrapping to N + k.  Anything outside reads 0 and is
// not written.  Every method samples complex images at the nearest index.
//
// Unknown methods sample as the nearest pixel; unknown parts read 0 and are
// not written.  Pixels lent read-only (mrcImageBorrow) are never written: a
// write to them is reported to the failure handler.
//
// The operations make one call per pixel, so the common case is decided
// first and without a stack frame: part 0 of a float image at a whole-number
// position inside it.  A complex float transform at a whole-number frequency
// index comes next, everything else goes out of line.  Each path gives
// exactly what the general rules above give.

#define MRC_PIXEL_DATA_BATCH_DEFINING
#include "mrcPixelBatch.h"
#include "mrcPixelRules.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace mrccore;

namespace {

// `load(index)` gives the element at an index as a double.
template <typename Load>
double readLinear(const Storage* s, Load load, float x, float y, float z)
{
    const LinearAxis ax = linearAxis(x, s->nx);
    const LinearAxis ay = linearAxis(y, s->ny);
    const LinearAxis az = linearAxis(z, s->nz);
    auto at = [&](size_t ix, size_t iy, size_t iz) { return load(pixelIndex(s, ix, iy, iz)); };
    // x first, then y, then z; a zero weight skips the far neighbour, so a
    // whole-number position returns its pixel exactly even next to inf or NaN.
    auto alongX = [&](size_t iy, size_t iz) {
        const double a = at(ax.lo, iy, iz);
        return ax.t == 0.0 ? a : lerp(a, at(ax.hi, iy, iz), ax.t);
    };
    auto alongY = [&](size_t iz) {
        const double a = alongX(ay.lo, iz);
        return ay.t == 0.0 ? a : lerp(a, alongX(ay.hi, iz), ay.t);
    };
    const double a = alongY(az.lo);
    return az.t == 0.0 ? a : lerp(a, alongY(az.hi), az.t);
}

// Real images, part 0: the sampling methods on the stored pixels.
template <typename Load>
double readReal(const Storage* s, Load load, float x, float y, float z, int how)
{
    if (how == kMethodLinear) return readLinear(s, load, x, y, z);
    return load(pixelIndex(s, nearestClamped(x, s->nx), nearestClamped(y, s->ny), nearestClamped(z, s->nz)));
}

double readSlow(const Storage* s, const char* pixels, float x, float y, float z, int part, int how)
{
    if (s->pixels == 0) return 0.0;
    if (std::isnan(x) || std::isnan(y) || std::isnan(z)) return 0.0;
    if (s->bands == 1) {
        if (part != 0) return 0.0;
        // Float images, the common case, skip the per-element mode dispatch.
        if (s->mode == mrcFloatImage)
            return readReal(s, [pixels](size_t i) {
                float v;
                std::memcpy(&v, pixels + 4 * i, 4);
                return static_cast<double>(v);
            }, x, y, z, how);
        return readReal(s, [s, pixels](size_t i) { return loadValue(s, pixels, i); }, x, y, z, how);
    }
    if (part != 0 && part != 1) return 0.0;
    size_t ix, iy, iz;
    if (!insideAxis(x, s->nx, &ix) || !insideFrequency(y, s->ny, &iy) ||
        !insideFrequency(z, s->nz, &iz))
        return 0.0;
    return loadValue(s, pixels, 2 * pixelIndex(s, ix, iy, iz) + static_cast<size_t>(part));
}

void writeSlow(const Storage* s, char* pixels, float x, float y, float z, double data, int part)
{
    size_t ix, iy, iz;
    if (s->bands == 1) {
        if (part != 0) return;
        if (!insideAxis(x, s->nx, &ix) || !insideAxis(y, s->ny, &iy) ||
            !insideAxis(z, s->nz, &iz))
            return;
        storeValue(s, pixels, pixelIndex(s, ix, iy, iz), data);
        return;
    }
    if (part != 0 && part != 1) return;
    if (!insideAxis(x, s->nx, &ix) || !insideFrequency(y, s->ny, &iy) ||
        !insideFrequency(z, s->nz, &iz))
        return;
    storeValue(s, pixels, 2 * pixelIndex(s, ix, iy, iz) + static_cast<size_t>(part), data);
}

// Truncation of p toward zero, defined for every p: NaN and values outside
// the int32_t range give INT32_MIN, which no index range accepts (it lies
// below -n for every axis size n) and which converts back to a float equal
// to p only when p is -2^31 itself.
inline int32_t truncated(float p)
{
#if defined(__SSE2__)
    return _mm_cvttss_si32(_mm_set_ss(p));
#else
    return p >= -2147483648.0f && p < 2147483648.0f ? static_cast<int32_t>(p) : INT32_MIN;
#endif
}

// The whole-number position (x, y, z) as integers; false when a coordinate
// is not a whole number.
inline bool wholePosition(float x, float y, float z, int32_t* ix, int32_t* iy, int32_t* iz)
{
    *ix = truncated(x);
    *iy = truncated(y);
    *iz = truncated(z);
    return static_cast<float>(*ix) == x && static_cast<float>(*iy) == y && static_cast<float>(*iz) == z;
}

// A whole index k inside an axis of n pixels: one unsigned compare, since a
// negative k converts to a value above every n.
inline bool insideAxis(int32_t k, int32_t n)
{
    return static_cast<uint32_t>(k) < static_cast<uint32_t>(n);
}

// Element index of part 0 of a float image at a whole-number position
// inside the storage.  Every method reads such a position as that pixel
// exactly, so the method does not matter here.
inline bool floatQuickIndex(const Storage* s, float x, float y, float z, size_t* index)
{
    int32_t ix, iy, iz;
    if (!wholePosition(x, y, z, &ix, &iy, &iz)) return false;
    if (!insideAxis(ix, s->nx) || !insideAxis(iy, s->ny) || !insideAxis(iz, s->nz)) return false;
    *index = pixelIndex(s, static_cast<size_t>(ix), static_cast<size_t>(iy), static_cast<size_t>(iz));
    return true;
}

// A whole frequency index -n .. n-1 of an axis of n, negatives wrapped.
inline bool insideFrequency(int32_t* k, int32_t n)
{
    if (*k < 0) *k += n;  // INT32_MIN + n stays negative: no overflow, rejected
    return insideAxis(*k, n);
}

// Element index of a part of a complex float transform at a whole-number
// frequency index inside the storage.
inline bool complexQuickIndex(const Storage* s, float x, float y, float z, int part, size_t* index)
{
    if (s->mode != mrcComplexFloatFT || static_cast<unsigned>(part) > 1u) return false;
    int32_t ix, iy, iz;
    if (!wholePosition(x, y, z, &ix, &iy, &iz)) return false;
    if (!insideAxis(ix, s->nx) || !insideFrequency(&iy, s->ny) || !insideFrequency(&iz, s->nz))
        return false;
    *index = 2 * pixelIndex(s, static_cast<size_t>(ix), static_cast<size_t>(iy), static_cast<size_t>(iz)) +
             static_cast<size_t>(part);
    return true;
}

// Everything but the float quick path, kept out of line so that the quick
// path needs no stack frame.
__attribute__((noinline)) double getOther(const mrcImage* mrc, float x, float y, float z,
                                          double* data, int part, int how)
{
    const Storage* s = storageOf(mrc);
    double value = 0.0;
    size_t index;
    if (s != nullptr) {
        if (complexQuickIndex(s, x, y, z, part, &index)) {
            float stored;
            std::memcpy(&stored, mrc->Image + 4 * index, 4);
            value = stored;
        } else {
            value = readSlow(s, mrc->Image, x, y, z, part, how);
        }
    }
    if (data != nullptr) *data = value;
    return value;
}

__attribute__((noinline)) void setOther(mrcImage* mrc, float x, float y, float z, double data, int part)
{
    const Storage* s = writableStorage(mrc, "mrcPixelDataSet");
    if (s == nullptr) return;
    size_t index;
    if (complexQuickIndex(s, x, y, z, part, &index)) {
        const float stored = static_cast<float>(data);
        std::memcpy(mrc->Image + 4 * index, &stored, 4);
        return;
    }
    writeSlow(s, mrc->Image, x, y, z, data, part);
}

}  // namespace

extern "C" double mrcPixelDataGet(const mrcImage* mrc, mrcImageParaTypeReal x,
                                  mrcImageParaTypeReal y, mrcImageParaTypeReal z,
                                  double* data, int part, int how)
{
    const Storage* s = storageOf(mrc);
    size_t index;
    if (s != nullptr && s->mode == mrcFloatImage && part == 0 && floatQuickIndex(s, x, y, z, &index)) {
        float stored;
        std::memcpy(&stored, mrc->Image + 4 * index, 4);
        const double value = stored;
        if (data != nullptr) *data = value;
        return value;
    }
    return getOther(mrc, x, y, z, data, part, how);
}

extern "C" void mrcPixelDataSet(mrcImage* mrc, mrcImageParaTypeReal x, mrcImageParaTypeReal y,
                                mrcImageParaTypeReal z, double data, int part)
{
    const Storage* s = storageOf(mrc);
    size_t index;
    if (s != nullptr && s->mode == mrcFloatImage && part == 0 && s->readOnly == 0 &&
        floatQuickIndex(s, x, y, z, &index)) {
        const float stored = static_cast<float>(data);
        std::memcpy(mrc->Image + 4 * index, &stored, 4);
        return;
    }
    setOther(mrc, x, y, z, data, part);
}

// The batch services' table, defined here so that linking these two
// services brings it.  Its single-pixel entries are local aliases of them:
// their addresses are this module's own functions even where a shared
// library's mrcPixelDataGet is interposed, so a caller comparing them with
// the mrcPixelDataGet it calls tells this core from a replacement.
// (The names as compiled: a test builds a second copy of the core under
// other names.)
#define MRC_SYMBOL_NAME(name) MRC_SYMBOL_STRING(name)
#define MRC_SYMBOL_STRING(name) #name
static double coreGet(const mrcImage* mrc, mrcImageParaTypeReal x, mrcImageParaTypeReal y,
                      mrcImageParaTypeReal z, double* data, int part, int how)
    __attribute__((alias(MRC_SYMBOL_NAME(mrcPixelDataGet))));
static void coreSet(mrcImage* mrc, mrcImageParaTypeReal x, mrcImageParaTypeReal y,
                    mrcImageParaTypeReal z, double data, int part)
    __attribute__((alias(MRC_SYMBOL_NAME(mrcPixelDataSet))));

extern "C" const mrcPixelDataBatch mrcPixelDataBatchTable = {
    coreGet, coreSet, mrccore::getTile, mrccore::setTile, mrccore::copyTile, mrccore::scaleTile,
};
