// Inner loops of the reference search: single-precision and whole-number
// sums of absolute differences over many offsets at once, abandoned against
// per-offset limits, and the search's own double sum at one offset.  Each
// has a plain build and an AVX2 build (the wide whole-number sums an AVX-512
// one too) chosen at run time; all give the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imagejobs {
namespace search {

// Offsets handled by one kernel call: adjacent x offsets of one row.
constexpr int kLanes = 32;

// Lanes are tested against their limits after every this many terms.
constexpr int kCheckEvery = 16;

// A reference's terms against a plane: for the lane at window (vx + l, vy),
// term t compares value[t] with the plane element offset[t] places past
// element (vy, vx + l).  The order is free: the most telling terms first.
struct TermList {
    std::vector<int64_t> offset;
    std::vector<float> value;
    long size() const { return static_cast<long>(offset.size()); }
};

// Float values, one row per window row (rows repeat where the window and
// the reference together pass a period).
struct PlaneView {
    const float* data = nullptr;
    size_t stride = 0;
};

// For lanes vx .. vx + kLanes - 1 at window row vy: the float sums of
// |value - plane| over the terms, each lane dropped once its sum is no
// longer below limit[lane].  Returns the lanes still alive after the last
// row (bit l for lane l) and their sums in sums[]; 0 as soon as none is.
using SadKernel = uint32_t (*)(const PlaneView& plane, const TermList& terms, long vx, long vy,
                               const float* limit, float* sums);

// The search's sum at one offset: x outer, y inner, fabs(a1 - a2) + sum in
// double, stopped once it exceeds threshold (the value returned is then
// above threshold).  ref is column-major (refColumns[x * ry + y]) and
// row-major (refRows[y * rx + x]); image pixel (col, row) is
// image[row * nx + col] (or imageFloats[...], widened) with col = colOf[vx + x]
// and row = rowOf[vy + y].  Before the search's own order, a sum in another
// order (rows of the footprint, several at once) with a bound on what the
// orders can differ by settles most offsets that are above the threshold
// (docs/reference-search.md, "Exact sums").
struct ExactView {
    const double* image = nullptr;
    const float* imageFloats = nullptr;
    long nx = 0;
    const int32_t* colOf = nullptr;
    const int32_t* rowOf = nullptr;
    const double* refColumns = nullptr;
    const double* refRows = nullptr;
    long rx = 0, ry = 0;
};

double exactSum(const ExactView& view, long vx, long vy, double threshold);

// The sum of |ref - image| at one offset in row order, several terms at
// once: within a factor 1 +- 2 (n + 1) 2^-53 of the search's own sum for
// n terms (both are within (1 +- u)(1 +- gamma_n) of the real sum).
double reorderedSum(const ExactView& view, long vx, long vy);

// The same terms on whole numbers: q = Q(value) - Q(plane), both the
// 16-bit roundings of the float values, centred and scaled by a power of
// two (see Quantizer).
// Lane sums of |q| saturate at 65535, and a lane stays alive while its sum
// is below limit[lane]; 16-bit saturation only ever lowers a sum.
struct QuantTerms {
    std::vector<int64_t> offset;
    std::vector<int16_t> value;
};

struct QuantPlaneView {
    const int16_t* data = nullptr;
    size_t stride = 0;
};

using QuantKernel = uint32_t (*)(const QuantPlaneView& plane, const QuantTerms& terms, long vx, long vy,
                                 const uint16_t* limit, uint16_t* sums);

// The same on whole numbers with wide totals, for term lists too long for
// 16-bit sums (single pixels, references past 128 x 128): the |q| of each
// run of kWideChunk terms are added in 16 bits (saturating at 65535, which
// only lowers a sum), each run's sum then into a 32-bit total; a lane stays
// alive while its total is below limit[lane].  Totals stay below 2^31 for
// lists of at most kWideTermsMost terms.
constexpr int kWideChunk = 16;
constexpr long kWideTermsMost = long{1} << 19;
using WideQuantKernel = uint32_t (*)(const QuantPlaneView& plane, const QuantTerms& terms, long vx, long vy,
                                     const uint32_t* limit, uint32_t* sums);

// Facts gathered while converting pixels to float (see ValueFacts).
struct RunFacts {
    bool finite = true;
    double largest = 0;   // max |v| over finite values
    double error = 0;     // max |v - float(v)| over finite values
    int lowBit = 100000;  // least exponent of a set bit of any nonzero finite float(v)
};

// out[i] = float(src[i]) for i < count, finite values beyond the float
// range clamped to it (NaN stays NaN), and the facts of the run.
using ConvertKernel = void (*)(const double* src, long count, float* out, RunFacts* facts);
// The same from floats: a copy, and the facts (error 0).
using CopyKernel = void (*)(const float* src, long count, float* out, RunFacts* facts);

// out[i] = Q(in[i]) for i < count: the nearest whole number (halves away
// from 0) to (in[i] - center) * scale, clamped to +-32767, NaN to -32767.
using QuantizeKernel = void (*)(const float* in, long count, float center, float scale, int16_t* out);

SadKernel selectSadKernel();
ConvertKernel selectConvertKernel();
CopyKernel selectCopyKernel();
QuantizeKernel selectQuantizeKernel();
QuantKernel selectQuantKernel();
WideQuantKernel selectWideQuantKernel();

// The kernels by name, for tests that compare the two builds.
SadKernel portableSadKernel();
SadKernel avx2SadKernel();  // null where the processor lacks AVX2
QuantKernel portableQuantKernel();
QuantKernel scalarQuantKernel();
QuantKernel avx2QuantKernel();  // null where the processor lacks AVX2
WideQuantKernel scalarWideQuantKernel();
WideQuantKernel portableWideQuantKernel();
WideQuantKernel avx2WideQuantKernel();    // null where the processor lacks AVX2
WideQuantKernel avx512WideQuantKernel();  // null where the processor lacks AVX-512BW

}  // namespace search
}  // namespace imagejobs
