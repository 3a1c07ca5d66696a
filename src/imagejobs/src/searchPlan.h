// What the fast reference search decides before it looks at any offset: the
// offsets of the window, facts about the values that settle which float
// sums are safe, and the rounding margins that turn the search's threshold
// into a limit on a float sum.
#pragma once

#include "referenceSearch.h"
#include "searchKernels.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace imagejobs {
namespace search {

// One axis of a supported window.  The search visits first, first + 1, ...,
// and offset first + k reads pixel (first + k + i) mod n for reference
// index i; offsets a period apart read the same pixels, so only the first
// `count` (at most n) can be the answer.
struct Axis {
    long first = 0, count = 0, n = 0, r = 0;
    bool empty = false;
};

// Whether the window is one the fast search reproduces (see
// searchSupports), and its axes.
bool planAxis(float first, float last, long n, long r, Axis* axis);

// Facts about finite values; the non-finite ones only ever make a sum NaN
// or infinite, which the search never accepts.
struct ValueFacts {
    bool finite = true;
    double largest = 0;       // max |v|
    bool floatExact = true;   // every value is a float
    double floatError = 0;    // max |v - float(v)|
    double floatErrorSum = 0; // sum |v - float(v)|, rounded up
    int lowBit = 100000;      // least exponent of a set bit in any nonzero value
};

// Facts over the reference.  Those over the image come with the plane.
ValueFacts refFacts(const SearchImage& ref);
void mergeFacts(ValueFacts* into, const ValueFacts& from);

// Turns a threshold T on the search's double sum into a float limit L with
//   float sum of any subset of block terms >= L  implies  search sum >= T,
// and the same with > for >.  L = up(factor * (T + additive)).
struct BoundScale {
    double factor = 1.0;
    double additive = 0.0;
    bool usable = false;

    float limit(double threshold) const;
};

// Everything fixed for one search.
struct Plan {
    Axis ax, ay;
    long pixels = 0;             // reference pixels
    ValueFacts image, ref;
    bool floatSafe = false;      // float sums can neither overflow nor mislead
    bool exactFloat = false;     // every float operation of the bound is exact
    int blockWidth = 1, blockHeight = 1;

    // Columns (window coordinates) the planes and tables cover: every lane
    // of every kernel call stays inside.
    long laneColumns() const;
};

// The rounding margins for blocks of w x h pixels.
BoundScale boundScale(const Plan& plan, int w, int h);

// Image column and row of window column c and row j (c, j >= 0).
std::vector<int32_t> wrapTable(long first, long n, long length);

// Sums of w x h blocks of the image, as floats: element (j, c) is the float
// sum over window rows j .. j + h - 1 and columns c .. c + w - 1 of
// float(pixel).  Every row the terms reach is stored, so rows repeat where
// the window and the reference together pass a period.
struct FreeDeleter {
    void operator()(float* p) const { std::free(p); }
};
using FloatBuffer = std::unique_ptr<float[], FreeDeleter>;

// Uninitialised floats, or null when memory runs out.
FloatBuffer allocateFloats(size_t count);

struct BlockPlane {
    FloatBuffer data;
    size_t stride = 0;
    long rows = 0;
    PlaneView view() const { return {data.get(), stride}; }
    size_t bytes() const { return data ? stride * static_cast<size_t>(rows) * sizeof(float) : 0; }
};

// Blocks are 1 or 2 pixels wide and high.  Fills stored rows
// rowBegin .. rowEnd - 1 and adds the facts (all but the
// sums) of every image pixel they read into facts.
void allocatePlane(const Plan& plan, int w, int h, BlockPlane* plane);
void fillPlaneRows(const SearchImage& image, const int32_t* colOf, const int32_t* rowOf, int w, int h,
                   long rowBegin, long rowEnd, BlockPlane* plane, ValueFacts* facts);

// The block plane on whole numbers: Q(x) = the nearest whole number to
// fl(x - c) s, s a power of two, clamped to +-32767 (NaN to -32767).  With
// c near the reference's values the clamp rarely bites, and
//   |Q(a) - Q(b)| <= s |a - b| + 1.004
// (each rounding to a whole number is within 0.5; the subtraction's rounding
// matters only unclamped, below 32768 uf = 0.002; the clamp only ever
// shrinks a difference), and <= s |a - b| when a - c and b - c are exact and
// s times them whole numbers.  Sums of the terms' |Q(a) - Q(b)| are thus at
// most s times the real block bound plus `correction`.
struct Quantizer {
    float center = 0;     // c
    float scale = 0;      // s
    long correction = 0;  // what the roundings can add over the whole term list
    bool usable = false;

    int16_t operator()(float x) const;
    // Lanes whose quantized sum reaches limit(L, false) have a real block
    // sum of at least L; limit(L, true) the same for "above L".
    long limit(float l, bool strict) const;
};

// The largest s for which the limits of the float limit `l` fit in 16 bits
// and the reference's blocks are not clamped; unusable when it is too
// coarse to prune.
Quantizer chooseQuantizer(const Plan& plan, const TermList& terms, float l);

// The same for the wide kernel (WideQuantKernel) over `plane`: the largest
// s for which the limits stay below 2^31 and a run of kWideChunk terms stays
// below 65535 where the plane's values lie as far from the centre as a
// spread sample of them does, with room to spare (clamped or saturated
// values only lower sums: the bound holds for every value); at most
// kWideTermsMost terms.
Quantizer chooseWideQuantizer(const Plan& plan, const TermList& terms, float l, const BlockPlane& plane);

struct ShortDeleter {
    void operator()(int16_t* p) const { std::free(p); }
};

struct QuantPlane {
    std::unique_ptr<int16_t[], ShortDeleter> data;
    size_t stride = 0;
    long rows = 0;
    QuantPlaneView view() const { return {data.get(), stride}; }
    size_t bytes() const { return data ? stride * static_cast<size_t>(rows) * sizeof(int16_t) : 0; }
};

void allocateQuantPlane(const BlockPlane& from, QuantPlane* plane);
void quantizeRows(const BlockPlane& from, const Quantizer& q, long rowBegin, long rowEnd, QuantPlane* plane);
QuantTerms quantTerms(const TermList& terms, const Quantizer& q);

// The reference's whole w x h blocks, each value the float of its double sum.
struct BlockTerm {
    int32_t dy = 0, dx = 0;
    float value = 0;
};
std::vector<BlockTerm> blockTerms(const SearchImage& ref, int w, int h);

// The terms laid out for the plane, in decreasing order of their mean over
// a spread sample of the window's offsets: sums then pass a threshold
// after fewer terms.  Any order is as sound as any other.  sampleMean gets
// the mean of the whole bound over the sample, which tells whether the
// bound can drop most offsets at a threshold.
TermList orderTerms(const std::vector<BlockTerm>& blocks, const BlockPlane& plane, long countX, long countY,
                    double* sampleMean = nullptr);

// The first `count` terms: the most telling ones, for the first look.
TermList firstTerms(const TermList& terms, long count);

// The terms in the order they lie in the plane: where nearly every offset
// takes every term (no order drops it early), neighbouring terms read
// neighbouring memory.
void byPosition(TermList* terms);

}  // namespace search
}  // namespace imagejobs
