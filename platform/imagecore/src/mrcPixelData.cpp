// mrcPixelDataGet and mrcPixelDataSet: one value at a position, converted
// between double and the storage type.
//
// Real images: reads take the nearest pixel, floor(p + 0.5), or interpolate
// linearly between floor(p) and floor(p) + 1; neighbours outside the storage
// are replaced by the edge pixel, a NaN position reads 0.  Writes go to the
// nearest pixel and are dropped outside the storage.  Part 1 of a real image
// reads 0 and is never written.
//
// Complex images hold N.x/2 + 1 columns of a transform and are addressed by
// frequency index k = floor(p + 0.5): X from 0 to N.x/2, Y and Z from -N to
// N - 1, a negative index wrapping to N + k.  Anything outside reads 0 and is
// not written.  Every method samples complex images at the nearest index.
//
// Unknown methods sample as the nearest pixel; unknown parts read 0 and are
// not written.

#include "mrcStorage.h"

using namespace mrccore;

namespace {

constexpr int kMethodLinear = 1;

inline size_t pixelIndex(const Storage* s, size_t ix, size_t iy, size_t iz)
{
    return ix + static_cast<size_t>(s->nx) * (iy + static_cast<size_t>(s->ny) * iz);
}

// Nearest stored index along an axis of n > 0 pixels, edge extended.
// p is not NaN.
inline size_t nearestClamped(float p, int32_t n)
{
    const double k = std::floor(static_cast<double>(p) + 0.5);
    if (k <= 0.0) return 0;
    if (k >= static_cast<double>(n - 1)) return static_cast<size_t>(n - 1);
    return static_cast<size_t>(k);
}

// Nearest index along an axis of n pixels, or false when it lies outside.
inline bool nearestInside(float p, int32_t n, size_t* index)
{
    const double k = std::floor(static_cast<double>(p) + 0.5);
    if (!(k >= 0.0 && k < static_cast<double>(n))) return false;
    *index = static_cast<size_t>(k);
    return true;
}

// Frequency index along a Y or Z axis of n: -n .. n-1, negatives wrapped.
inline bool frequencyInside(float p, int32_t n, size_t* index)
{
    const double k = std::floor(static_cast<double>(p) + 0.5);
    const double dn = static_cast<double>(n);
    if (!(k >= -dn && k < dn)) return false;
    *index = static_cast<size_t>(k < 0.0 ? k + dn : k);
    return true;
}

// The two neighbours of a linear read along one axis and the weight of the
// second; weight 0 means only the first is used.
struct LinearAxis {
    size_t lo, hi;
    double t;
};

inline LinearAxis linearAxis(float p, int32_t n)
{
    const double last = static_cast<double>(n - 1);
    const double f = std::floor(static_cast<double>(p));
    if (!std::isfinite(f)) {
        const size_t edge = f < 0.0 ? 0 : static_cast<size_t>(n - 1);
        return {edge, edge, 0.0};
    }
    const size_t lo = f <= 0.0 ? 0 : (f >= last ? static_cast<size_t>(n - 1) : static_cast<size_t>(f));
    const double g = f + 1.0;
    const size_t hi = g <= 0.0 ? 0 : (g >= last ? static_cast<size_t>(n - 1) : static_cast<size_t>(g));
    // Both neighbours the same edge pixel: the value is that pixel exactly.
    return {lo, hi, lo == hi ? 0.0 : static_cast<double>(p) - f};
}

inline double lerp(double a, double b, double t)
{
    return t == 0.0 ? a : a * (1.0 - t) + b * t;
}

double readLinear(const Storage* s, const char* pixels, float x, float y, float z)
{
    const LinearAxis ax = linearAxis(x, s->nx);
    const LinearAxis ay = linearAxis(y, s->ny);
    const LinearAxis az = linearAxis(z, s->nz);
    auto at = [&](size_t ix, size_t iy, size_t iz) {
        return loadValue(s, pixels, pixelIndex(s, ix, iy, iz));
    };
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

double readSlow(const Storage* s, const char* pixels, float x, float y, float z, int part, int how)
{
    if (s->pixels == 0) return 0.0;
    if (std::isnan(x) || std::isnan(y) || std::isnan(z)) return 0.0;
    if (s->bands == 1) {
        if (part != 0) return 0.0;
        if (how == kMethodLinear) return readLinear(s, pixels, x, y, z);
        const size_t index =
            pixelIndex(s, nearestClamped(x, s->nx), nearestClamped(y, s->ny), nearestClamped(z, s->nz));
        return loadValue(s, pixels, index);
    }
    if (part != 0 && part != 1) return 0.0;
    size_t ix, iy, iz;
    if (!nearestInside(x, s->nx, &ix) || !frequencyInside(y, s->ny, &iy) ||
        !frequencyInside(z, s->nz, &iz))
        return 0.0;
    return loadValue(s, pixels, 2 * pixelIndex(s, ix, iy, iz) + static_cast<size_t>(part));
}

void writeSlow(const Storage* s, char* pixels, float x, float y, float z, double data, int part)
{
    size_t ix, iy, iz;
    if (s->bands == 1) {
        if (part != 0) return;
        if (!nearestInside(x, s->nx, &ix) || !nearestInside(y, s->ny, &iy) ||
            !nearestInside(z, s->nz, &iz))
            return;
        storeValue(s, pixels, pixelIndex(s, ix, iy, iz), data);
        return;
    }
    if (part != 0 && part != 1) return;
    if (!nearestInside(x, s->nx, &ix) || !frequencyInside(y, s->ny, &iy) ||
        !frequencyInside(z, s->nz, &iz))
        return;
    storeValue(s, pixels, 2 * pixelIndex(s, ix, iy, iz) + static_cast<size_t>(part), data);
}

// Whole-number position inside a float image's storage: its element index.
// The range test comes first, so the conversions below are always defined.
inline bool wholeInside(const Storage* s, float x, float y, float z, size_t* index)
{
    if (!(x >= 0.0f && x < s->fnx && y >= 0.0f && y < s->fny && z >= 0.0f && z < s->fnz))
        return false;
    const int32_t ix = static_cast<int32_t>(x);
    const int32_t iy = static_cast<int32_t>(y);
    const int32_t iz = static_cast<int32_t>(z);
    if (static_cast<float>(ix) != x || static_cast<float>(iy) != y || static_cast<float>(iz) != z)
        return false;
    *index = pixelIndex(s, static_cast<size_t>(ix), static_cast<size_t>(iy), static_cast<size_t>(iz));
    return true;
}

// Everything but the quick path, kept out of line so that the quick path
// needs no stack frame.
__attribute__((noinline)) double getSlow(const mrcImage* mrc, float x, float y, float z,
                                         double* data, int part, int how)
{
    const Storage* s = storageOf(mrc);
    const double value = s != nullptr ? readSlow(s, mrc->Image, x, y, z, part, how) : 0.0;
    if (data != nullptr) *data = value;
    return value;
}

__attribute__((noinline)) void setSlow(mrcImage* mrc, float x, float y, float z, double data, int part)
{
    if (const Storage* s = storageOf(mrc)) writeSlow(s, mrc->Image, x, y, z, data, part);
}

}  // namespace

extern "C" double mrcPixelDataGet(const mrcImage* mrc, mrcImageParaTypeReal x,
                                  mrcImageParaTypeReal y, mrcImageParaTypeReal z,
                                  double* data, int part, int how)
{
    const Storage* s = storageOf(mrc);
    size_t index;
    if (s != nullptr && s->mode == mrcFloatImage && part == 0 && wholeInside(s, x, y, z, &index)) {
        const double value = mrc->ImageFloatImage[index];
        if (data != nullptr) *data = value;
        return value;
    }
    return getSlow(mrc, x, y, z, data, part, how);
}

extern "C" void mrcPixelDataSet(mrcImage* mrc, mrcImageParaTypeReal x, mrcImageParaTypeReal y,
                                mrcImageParaTypeReal z, double data, int part)
{
    const Storage* s = storageOf(mrc);
    size_t index;
    if (s != nullptr && s->mode == mrcFloatImage && part == 0 && wholeInside(s, x, y, z, &index)) {
        mrc->ImageFloatImage[index] = static_cast<float>(data);
        return;
    }
    setSlow(mrc, x, y, z, data, part);
}
