// Private to the image core: how a position reaches a stored pixel, one
// axis at a time, shared by the single-pixel services and their batch forms
// so that both follow the same rules.
#pragma once

#include "mrcStorage.h"

namespace mrccore {

constexpr int kMethodLinear = 1;

inline size_t pixelIndex(const Storage* s, size_t ix, size_t iy, size_t iz)
{
    return ix + static_cast<size_t>(s->nx) * (iy + static_cast<size_t>(s->ny) * iz);
}

// Nearest stored index along an axis of n > 0 pixels, edge extended:
// floor(p + 0.5) clamped to 0 .. n - 1.  p is not NaN.  Compared before any
// conversion: floor(q) <= 0 exactly when q < 1, and floor(q) >= n - 1 exactly
// when q >= n - 1, and in between floor is truncation.
inline size_t nearestClamped(float p, int32_t n)
{
    const double q = static_cast<double>(p) + 0.5;
    if (q < 1.0) return 0;
    if (q >= static_cast<double>(n - 1)) return static_cast<size_t>(n - 1);
    return static_cast<size_t>(q);
}

// Whether the nearest index to p, floor(p + 0.5), lies inside an axis of n
// pixels, and that index (the quick path's insideAxis takes a whole index).
inline bool insideAxis(float p, int32_t n, size_t* index)
{
    const double k = std::floor(static_cast<double>(p) + 0.5);
    if (!(k >= 0.0 && k < static_cast<double>(n))) return false;
    *index = static_cast<size_t>(k);
    return true;
}

// Frequency index along a Y or Z axis of n: -n .. n-1, negatives wrapped;
// this one the nearest to p (the quick path's takes a whole index).
inline bool insideFrequency(float p, int32_t n, size_t* index)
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

// Below 0 both neighbours are pixel 0, from the last pixel on both are the
// last one: either way the read is that pixel exactly (weight 0).  In between
// the neighbours are floor(p) and floor(p) + 1, and floor is truncation.
// Infinite positions fall on the edges; p is not NaN.
inline LinearAxis linearAxis(float p, int32_t n)
{
    const double d = static_cast<double>(p);
    const double last = static_cast<double>(n - 1);
    if (d < 0.0) return {0, 0, 0.0};
    if (d >= last) return {static_cast<size_t>(n - 1), static_cast<size_t>(n - 1), 0.0};
    const size_t lo = static_cast<size_t>(d);
    return {lo, lo + 1, d - static_cast<double>(lo)};
}

// Where both terms are NaN the sum is the first one: which NaN an addition
// of two keeps is otherwise up to the compiler's choice of registers, and
// every path through the core must give the same bits.
inline double lerp(double a, double b, double t)
{
    if (t == 0.0) return a;
    const double u = a * (1.0 - t), v = b * t;
    return std::isnan(u) && std::isnan(v) ? u : u + v;
}

}  // namespace mrccore
