/*
 * Adds up absolute differences between reference terms and an image plane for kLanes neighbouring
 * window positions at once, in float, in saturating 16-bit or in 32-bit sums, and in double for
 * one window at a time. The lane kernels take one limit per lane and return a bit mask of the
 * lanes whose sum stayed below it; when a check finds no such lane they return 0 and leave the
 * sums unwritten. Other kernels prepare the data: they convert or copy runs to float while
 * collecting facts on the values, or quantize floats to 16 bits. Each family has a baseline form
 * and builds for wider instruction sets, and the functions at the end choose one by what the
 * processor supports.
 */
#include "searchKernels.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define IMAGEJOBS_X86 1
#endif

namespace imagejobs {
namespace search {
namespace {

// Eight lanes; the plain build splits them into what the baseline offers.
typedef float Float8 __attribute__((vector_size(32)));
// Eight 32-bit lanes, not 8-bit integers. It is also the type a Float8 comparison yields, with -1
// in a lane for true and 0 for false, which is why masks can be combined with & and | directly.
typedef int32_t Int8 __attribute__((vector_size(32)));
typedef float Float4 __attribute__((vector_size(16)));

// The vectors of eight floats that make up one batch of lanes. With the 32 lanes that wideAvx512
// insists on there are four, and their 8-bit masks fill a uint32_t exactly.
constexpr int kGroups = kLanes / 8;

// Packs a comparison result into one bit per lane. The x86 path reads only the sign bits, so the
// lanes must be -1 or 0 as comparisons leave them; any other nonzero value would pass the plain
// path but not this one. Lane 5 is lane 1 of the upper half, giving 2 << 4 = 32, bit 5.
inline __attribute__((always_inline)) uint32_t laneBits(const Int8& m) {
#if defined(IMAGEJOBS_X86)
    Float4 lo, hi;
    std::memcpy(&lo, &m, 16);
    std::memcpy(&hi, reinterpret_cast<const char*>(&m) + 16, 16);
    return static_cast<uint32_t>(_mm_movemask_ps(lo)) | static_cast<uint32_t>(_mm_movemask_ps(hi)) << 4;
#else
    uint32_t bits = 0;
    for (int l = 0; l < 8; ++l) bits |= (m[l] != 0 ? 1u : 0u) << l;
    return bits;
#endif
}

// Lane l of group g is offset vx + 8 g + l.  Subtraction, the sign bit
// cleared and addition are the same IEEE operations in every build, so the
// sums do not depend on the instruction set.
inline __attribute__((always_inline)) uint32_t sadBody(const PlaneView& plane, const TermList& terms, long vx,
                                                       long vy, const float* limit, float* sums) {
    // Clearing the top bit of an IEEE float gives its absolute value without a branch or a library
    // call, and keeps the work in the vector registers.
    const Int8 magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff,
                            0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    Float8 acc[kGroups], lim[kGroups];
    for (int g = 0; g < kGroups; ++g) {
        acc[g] = Float8{};
        std::memcpy(&lim[g], limit + 8 * g, sizeof(Float8));
    }
    const int64_t* offset = terms.offset.data();
    const float* value = terms.value.data();
    const long count = terms.size();
    // Address of lane 0's window origin. Each term's offset is one index relative to it, so row
    // and column are already folded together with the plane's stride. The kernel reads kLanes
    // values from there for each term, also for lanes whose limit is 0, so the plane must be
    // readable that far to the right.
    const float* base = plane.data + static_cast<size_t>(vy) * plane.stride + vx;
    for (long chunk = 0; chunk < count; chunk += kCheckEvery) {
        const long end = chunk + kCheckEvery < count ? chunk + kCheckEvery : count;
        for (long t = chunk; t < end; ++t) {
            const float v = value[t];
            const Float8 r = {v, v, v, v, v, v, v, v};
            const float* p = base + offset[t];
            for (int g = 0; g < kGroups; ++g) {
                Float8 x;
                // Loaded through memcpy because p moves with vx and the offset and so has no
                // particular alignment.
                std::memcpy(&x, p + 8 * g, sizeof x);
                const Float8 d = reinterpret_cast<Float8>(reinterpret_cast<Int8>(r - x) & magnitude);
                acc[g] = acc[g] + d;
            }
        }
        // Adding absolute values cannot make a sum fall, so once no lane is below its limit the
        // remaining terms cannot bring one back. The comparison is strict: a sum equal to its
        // limit is out, and so is a NaN sum. Testing once per chunk keeps the cost of the mask
        // away from the inner loop.
        Int8 alive = acc[0] < lim[0];
        for (int g = 1; g < kGroups; ++g) alive |= acc[g] < lim[g];
        if (laneBits(alive) == 0) return 0;
    }
    // The sums stored here are complete even for lanes whose bit is 0, since reaching this point
    // means the terms have run out. An empty term list also ends here, with sums of 0 and a bit
    // for each lane whose limit is above 0.
    uint32_t bits = 0;
    for (int g = 0; g < kGroups; ++g) {
        bits |= laneBits(acc[g] < lim[g]) << (8 * g);
        std::memcpy(sums + 8 * g, &acc[g], sizeof(Float8));
    }
    return bits;
}

uint32_t sadPortable(const PlaneView& plane, const TermList& terms, long vx, long vy, const float* limit,
                     float* sums) {
    return sadBody(plane, terms, vx, vy, limit, sums);
}

#if defined(IMAGEJOBS_X86)
// The always-inline body is compiled anew inside this function with AVX2 enabled, so a Float8 fits
// one register. It must only be called after the processor check in avx2Or, or it can stop on an
// illegal instruction.
__attribute__((target("avx2"))) uint32_t sadAvx2(const PlaneView& plane, const TermList& terms, long vx, long vy,
                                                 const float* limit, float* sums) {
    return sadBody(plane, terms, vx, vy, limit, sums);
}
#endif

// One lane of the whole-number kernel, exactly as the vector builds do it.
inline uint16_t saturatedAbsDiff(int16_t a, int16_t b) {
    // Clamps before taking the magnitude, as the vector subtraction does. 20000 and -20000 differ
    // by 40000 but give 32767; -32768 and 1 give -32769, clamped to -32768, hence 32768, which
    // still fits the unsigned result. The result is at most the true difference, so a lane ruled
    // out by it is ruled out by the true sum of the quantized terms as well.
    const int d = std::max(-32768, std::min(32767, static_cast<int>(a) - static_cast<int>(b)));
    return static_cast<uint16_t>(d < 0 ? -d : d);
}

// Sticks at 65535 instead of wrapping: 65000 + 1000 gives 65535, not 464. A 16-bit limit is at
// most 65535 and the tests are strict, so a saturated lane counts as out. Wrapping would bring a
// hopeless lane back below its limit.
inline uint16_t saturatedAdd(uint16_t a, uint16_t b) {
    const unsigned s = static_cast<unsigned>(a) + b;
    return static_cast<uint16_t>(s > 65535u ? 65535u : s);
}

// Terms t0 .. t1 - 1 added into the lanes' 16-bit sums, each build alike.
inline void addTermsScalar(const int16_t* base, const QuantTerms& terms, long t0, long t1, uint16_t* acc) {
    // Adds to what acc already holds. quantScalar keeps one acc for the whole window, while
    // wideScalar passes a zeroed one for each chunk.
    for (long t = t0; t < t1; ++t) {
        const int16_t* p = base + terms.offset[t];
        for (int l = 0; l < kLanes; ++l) acc[l] = saturatedAdd(acc[l], saturatedAbsDiff(terms.value[t], p[l]));
    }
}

// Plain form of the 16-bit kernel. The vector forms have to give the same bits and sums, so they
// check after the same kCheckEvery terms and use the same saturating steps in the same term order.
uint32_t quantScalar(const QuantPlaneView& plane, const QuantTerms& terms, long vx, long vy, const uint16_t* limit,
                     uint16_t* sums) {
    uint16_t acc[kLanes] = {};
    const long count = static_cast<long>(terms.offset.size());
    const int16_t* base = plane.data + static_cast<size_t>(vy) * plane.stride + vx;
    for (long chunk = 0; chunk < count; chunk += kCheckEvery) {
        const long end = std::min<long>(chunk + kCheckEvery, count);
        addTermsScalar(base, terms, chunk, end, acc);
        bool any = false;
        for (int l = 0; l < kLanes; ++l) any = any || acc[l] < limit[l];
        if (!any) return 0;
    }
    uint32_t bits = 0;
    for (int l = 0; l < kLanes; ++l) {
        if (acc[l] < limit[l]) bits |= 1u << l;
        sums[l] = acc[l];
    }
    return bits;
}

// Keeps short 16-bit runs and adds each to 32-bit totals, so a window may pass 65535 while most of
// the work stays in narrow lanes. A chunk whose differences exceed 65535 contributes just 65535,
// which makes the total too low, not too high. The chunk length is therefore part of the result:
// builds with different lengths could disagree.
uint32_t wideScalar(const QuantPlaneView& plane, const QuantTerms& terms, long vx, long vy, const uint32_t* limit,
                    uint32_t* sums) {
    uint32_t acc[kLanes] = {};
    const long count = static_cast<long>(terms.offset.size());
    const int16_t* base = plane.data + static_cast<size_t>(vy) * plane.stride + vx;
    for (long chunk = 0; chunk < count; chunk += kWideChunk) {
        const long end = std::min<long>(chunk + kWideChunk, count);
        // Has to start at zero for each chunk; carried over, earlier terms would be added to acc a
        // second time.
        uint16_t run[kLanes] = {};
        addTermsScalar(base, terms, chunk, end, run);
        bool any = false;
        for (int l = 0; l < kLanes; ++l) {
            acc[l] += run[l];
            any = any || acc[l] < limit[l];
        }
        if (!any) return 0;
    }
    uint32_t bits = 0;
    for (int l = 0; l < kLanes; ++l) {
        if (acc[l] < limit[l]) bits |= 1u << l;
        sums[l] = acc[l];
    }
    return bits;
}

#if defined(IMAGEJOBS_X86)
// Lanes whose sum is below the limit: limit - sum (saturated) is nonzero.
inline uint32_t aliveBits128(__m128i acc, __m128i lim) {
    // SSE2 has no unsigned 16-bit comparison, so the saturated difference stands in for one. With
    // a limit of 100, a sum of 99 leaves 1 and is alive; 100 or more leaves 0 and is dead.
    const __m128i dead = _mm_cmpeq_epi16(_mm_subs_epu16(lim, acc), _mm_setzero_si128());
    // Packing turns each 16-bit mask into a byte, so that movemask yields one bit per lane. Both
    // halves of the pack are the same vector, so the low 8 bits are enough and the rest is masked
    // off after the inversion.
    return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(dead, dead))) & 0xffu;
}

// SSE2: abs as max(d, -d), which maps -32768 to itself as pabsw does.
inline void addTermsSse2(const int16_t* base, const QuantTerms& terms, long t0, long t1, __m128i* acc) {
    for (long t = t0; t < t1; ++t) {
        const __m128i r = _mm_set1_epi16(terms.value[t]);
        const int16_t* p = base + terms.offset[t];
        for (int g = 0; g < kLanes / 8; ++g) {
            const __m128i d = _mm_subs_epi16(r, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * g)));
            const __m128i a = _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
            // A difference of -32768 is still the pattern 0x8000 here. The unsigned addition reads
            // it as 32768, the value saturatedAbsDiff gives; a signed addition would subtract it.
            acc[g] = _mm_adds_epu16(acc[g], a);
        }
    }
}

// Follows quantScalar step by step with eight lanes a register. The limits and sums are loaded and
// stored unaligned, so callers need not align their arrays.
uint32_t quantSse2(const QuantPlaneView& plane, const QuantTerms& terms, long vx, long vy, const uint16_t* limit,
                   uint16_t* sums) {
    constexpr int kVectors = kLanes / 8;
    __m128i acc[kVectors], lim[kVectors];
    for (int g = 0; g < kVectors; ++g) {
        acc[g] = _mm_setzero_si128();
        lim[g] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(limit + 8 * g));
    }
    const long count = static_cast<long>(terms.offset.size());
    const int16_t* base = plane.data + static_cast<size_t>(vy) * plane.stride + vx;
    for (long chunk = 0; chunk < count; chunk += kCheckEvery) {
        const long end = std::min<long>(chunk + kCheckEvery, count);
        addTermsSse2(base, terms, chunk, end, acc);
        uint32_t any = 0;
        for (int g = 0; g < kVectors; ++g) any |= aliveBits128(acc[g], lim[g]);
        if (any == 0) return 0;
    }
    uint32_t bits = 0;
    for (int g = 0; g < kVectors; ++g) {
        bits |= aliveBits128(acc[g], lim[g]) << (8 * g);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 8 * g), acc[g]);
    }
    return bits;
}

__attribute__((target("avx2"))) inline uint32_t aliveBits256(__m256i acc, __m256i lim) {
    const __m256i dead = _mm256_cmpeq_epi16(_mm256_subs_epu16(lim, acc), _mm256_setzero_si256());
    // Two bytes per lane in the byte mask: keep the even bits.
    const uint32_t bytes = ~static_cast<uint32_t>(_mm256_movemask_epi8(dead));
    uint32_t bits = 0;
    // Lane 3 owns mask bits 6 and 7; bit 6 is moved down to bit 3. Working on the byte mask avoids
    // a 256-bit pack, which handles the two 128-bit halves apart and would put the lanes out of
    // order.
    for (int l = 0; l < 16; ++l) bits |= ((bytes >> (2 * l)) & 1u) << l;
    return bits;
}

__attribute__((target("avx2"))) inline void addTermsAvx2(const int16_t* base, const QuantTerms& terms, long t0,
                                                          long t1, __m256i* acc) {
    for (long t = t0; t < t1; ++t) {
        const __m256i r = _mm256_set1_epi16(terms.value[t]);
        const int16_t* p = base + terms.offset[t];
        for (int g = 0; g < kLanes / 16; ++g) {
            const __m256i d = _mm256_subs_epi16(r, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16 * g)));
            // The vector abs leaves -32768 as 0x8000, which the unsigned addition takes as 32768,
            // in step with the scalar and SSE2 forms.
            acc[g] = _mm256_adds_epu16(acc[g], _mm256_abs_epi16(d));
        }
    }
}

__attribute__((target("avx2"))) uint32_t quantAvx2(const QuantPlaneView& plane, const QuantTerms& terms, long vx,
                                                   long vy, const uint16_t* limit, uint16_t* sums) {
    constexpr int kVectors = kLanes / 16;
    __m256i acc[kVectors], lim[kVectors];
    for (int g = 0; g < kVectors; ++g) {
        acc[g] = _mm256_setzero_si256();
        lim[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(limit + 16 * g));
    }
    const long count = static_cast<long>(terms.offset.size());
    const int16_t* base = plane.data + static_cast<size_t>(vy) * plane.stride + vx;
    for (long chunk = 0; chunk < count; chunk += kCheckEvery) {
        const long end = std::min<long>(chunk + kCheckEvery, count);
        addTermsAvx2(base, terms, chunk, end, acc);
        // Starts with all bits set and is narrowed by each register's dead mask, so it stays all
        // ones only if no lane in the batch is below its limit.
        __m256i dead = _mm256_set1_epi16(-1);
        for (int g = 0; g < kVectors; ++g)
            dead = _mm256_and_si256(dead, _mm256_cmpeq_epi16(_mm256_subs_epu16(lim[g], acc[g]), _mm256_setzero_si256()));
        // The mask has one bit for each of the 32 bytes, so -1 as an int means that all lanes are
        // dead.
        if (_mm256_movemask_epi8(dead) == -1) return 0;
    }
    uint32_t bits = 0;
    for (int g = 0; g < kVectors; ++g) {
        bits |= aliveBits256(acc[g], lim[g]) << (16 * g);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + 16 * g), acc[g]);
    }
    return bits;
}
// Both below 2^31, so that the signed comparison orders them.
inline uint32_t wideAlive128(__m128i acc, __m128i lim) {
    // A limit of 2^31 or more would be read as negative and rule out its lanes, whereas wideScalar
    // compares unsigned; the builds agree only while limits and sums stay under that bound.
    return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(lim, acc))));
}

uint32_t wideSse2(const QuantPlaneView& plane, const QuantTerms& terms, long vx, long vy, const uint32_t* limit,
                  uint32_t* sums) {
    // The same lanes need twice as many registers once widened: with 32 lanes, four registers of
    // 16-bit runs feed eight of 32-bit totals. Run g therefore belongs to totals 2 g and 2 g + 1.
    constexpr int kRuns = kLanes / 8, kTotals = kLanes / 4;
    __m128i acc[kTotals], lim[kTotals];
    for (int g = 0; g < kTotals; ++g) {
        acc[g] = _mm_setzero_si128();
        lim[g] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(limit + 4 * g));
    }
    const long count = static_cast<long>(terms.offset.size());
    const int16_t* base = plane.data + static_cast<size_t>(vy) * plane.stride + vx;
    const __m128i zero = _mm_setzero_si128();
    for (long chunk = 0; chunk < count; chunk += kWideChunk) {
        const long end = std::min<long>(chunk + kWideChunk, count);
        __m128i run[kRuns];
        for (int g = 0; g < kRuns; ++g) run[g] = zero;
        addTermsSse2(base, terms, chunk, end, run);
        uint32_t any = 0;
        for (int g = 0; g < kRuns; ++g) {
            // Interleaving with zero widens the lanes as unsigned numbers: the low half gives
            // lanes 8 g to 8 g + 3, the next line the four after them. Sign extension would turn a
            // run of 40000 into -25536 and lower the total.
            acc[2 * g] = _mm_add_epi32(acc[2 * g], _mm_unpacklo_epi16(run[g], zero));
            acc[2 * g + 1] = _mm_add_epi32(acc[2 * g + 1], _mm_unpackhi_epi16(run[g], zero));
            any |= wideAlive128(acc[2 * g], lim[2 * g]) | wideAlive128(acc[2 * g + 1], lim[2 * g + 1]);
        }
        if (any == 0) return 0;
    }
    uint32_t bits = 0;
    for (int g = 0; g < kTotals; ++g) {
        bits |= wideAlive128(acc[g], lim[g]) << (4 * g);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 4 * g), acc[g]);
    }
    return bits;
}

__attribute__((target("avx2"))) uint32_t wideAvx2(const QuantPlaneView& plane, const QuantTerms& terms, long vx,
                                                  long vy, const uint32_t* limit, uint32_t* sums) {
    constexpr int kRuns = kLanes / 16, kTotals = kLanes / 8;
    __m256i acc[kTotals], lim[kTotals];
    for (int g = 0; g < kTotals; ++g) {
        acc[g] = _mm256_setzero_si256();
        lim[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(limit + 8 * g));
    }
    const long count = static_cast<long>(terms.offset.size());
    const int16_t* base = plane.data + static_cast<size_t>(vy) * plane.stride + vx;
    for (long chunk = 0; chunk < count; chunk += kWideChunk) {
        const long end = std::min<long>(chunk + kWideChunk, count);
        __m256i run[kRuns];
        for (int g = 0; g < kRuns; ++g) run[g] = _mm256_setzero_si256();
        addTermsAvx2(base, terms, chunk, end, run);
        __m256i alive = _mm256_setzero_si256();
        for (int g = 0; g < kRuns; ++g) {
            // Lanes 16 g .. 16 g + 7 and 16 g + 8 .. 16 g + 15, in order.
            acc[2 * g] = _mm256_add_epi32(acc[2 * g], _mm256_cvtepu16_epi32(_mm256_castsi256_si128(run[g])));
            // The converting form keeps the lanes in order. A 256-bit unpack with zero, the
            // counterpart of the SSE2 step, would put lanes 0 to 3 and 8 to 11 into one register,
            // and totals would be compared with other lanes' limits.
            acc[2 * g + 1] = _mm256_add_epi32(acc[2 * g + 1], _mm256_cvtepu16_epi32(_mm256_extracti128_si256(run[g], 1)));
            alive = _mm256_or_si256(alive, _mm256_or_si256(_mm256_cmpgt_epi32(lim[2 * g], acc[2 * g]),
                                                           _mm256_cmpgt_epi32(lim[2 * g + 1], acc[2 * g + 1])));
        }
        if (_mm256_testz_si256(alive, alive)) return 0;
    }
    uint32_t bits = 0;
    for (int g = 0; g < kTotals; ++g) {
        bits |= static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(lim[g], acc[g]))))
                << (8 * g);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + 8 * g), acc[g]);
    }
    return bits;
}
// 32 lanes in one register: a third more lanes a cycle than AVX2 where the
// processor has the 512-bit integer instructions.
__attribute__((target("avx512bw,avx512f"))) uint32_t wideAvx512(const QuantPlaneView& plane, const QuantTerms& terms,
                                                                 long vx, long vy, const uint32_t* limit,
                                                                 uint32_t* sums) {
    // The code below has exactly one run register and two total registers, and its two 16-bit
    // masks fill the result. Another lane count would need a loop as in wideAvx2.
    static_assert(kLanes == 32, "one register of 16-bit lanes");
    __m512i lo = _mm512_setzero_si512(), hi = _mm512_setzero_si512();
    const __m512i limLo = _mm512_loadu_si512(limit), limHi = _mm512_loadu_si512(limit + 16);
    const long count = static_cast<long>(terms.offset.size());
    const int16_t* base = plane.data + static_cast<size_t>(vy) * plane.stride + vx;
    for (long chunk = 0; chunk < count; chunk += kWideChunk) {
        const long end = std::min<long>(chunk + kWideChunk, count);
        __m512i run = _mm512_setzero_si512();
        for (long t = chunk; t < end; ++t) {
            const __m512i d = _mm512_subs_epi16(_mm512_set1_epi16(terms.value[t]), _mm512_loadu_si512(base + terms.offset[t]));
            run = _mm512_adds_epu16(run, _mm512_abs_epi16(d));
        }
        // The halves through memory, widened with a zeroing mask: the plain
        // forms start from an undefined register, which the compiler takes
        // for an uninitialised value.
        alignas(64) uint16_t halves[kLanes];
        _mm512_store_si512(halves, run);
        const __m256i runLo = _mm256_load_si256(reinterpret_cast<const __m256i*>(halves));
        const __m256i runHi = _mm256_load_si256(reinterpret_cast<const __m256i*>(halves + 16));
        lo = _mm512_add_epi32(lo, _mm512_maskz_cvtepu16_epi32(0xffff, runLo));
        hi = _mm512_add_epi32(hi, _mm512_maskz_cvtepu16_epi32(0xffff, runHi));
        // Only whether a lane survives matters here, so the two masks are merged without shifting.
        // The final result shifts the upper one by 16: lane 20 is bit 4 of the upper mask and bit
        // 20 of the result.
        if ((_mm512_cmpgt_epi32_mask(limLo, lo) | _mm512_cmpgt_epi32_mask(limHi, hi)) == 0) return 0;
    }
    _mm512_storeu_si512(sums, lo);
    _mm512_storeu_si512(sums + 16, hi);
    return static_cast<uint32_t>(_mm512_cmpgt_epi32_mask(limLo, lo)) |
           static_cast<uint32_t>(_mm512_cmpgt_epi32_mask(limHi, hi)) << 16;
}
#endif

typedef double Double4 __attribute__((vector_size(32)));
// Same width as Double4, so it serves both as the mask type of its comparisons and as the view of
// its bits for clearing signs. Float4v and Int4 pair up in the same way for the narrowed values.
typedef int64_t Long4 __attribute__((vector_size(32)));
typedef float Float4v __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));
typedef int16_t Short8 __attribute__((vector_size(16)));

// One value of convertRun, the scalar tail and the reference for the lanes.
inline void convertOne(double v, float* out, RunFacts* f) {
    // Clamped before narrowing, since a double beyond the float range has no defined conversion.
    // 1e39 becomes FLT_MAX, and the gap enters the error below. A NaN fails both comparisons and
    // is written out as NaN.
    const double c = v > static_cast<double>(FLT_MAX) ? static_cast<double>(FLT_MAX) : v;
    const float x = static_cast<float>(c < -static_cast<double>(FLT_MAX) ? -static_cast<double>(FLT_MAX) : c);
    *out = x;
    const double a = std::fabs(v);
    // Written as a negated <= so that NaN is caught along with the infinities. Such a value only
    // clears the finite flag; letting it into largest or error would spoil those facts for the
    // whole run.
    if (!(a <= DBL_MAX)) {
        f->finite = false;
        return;
    }
    // The facts are merged into what f already holds, so several runs can share one RunFacts. The
    // caller must have initialised it.
    f->largest = std::max(f->largest, a);
    f->error = std::max(f->error, std::fabs(v - static_cast<double>(x)));
    if (x != 0.0f) {
        uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        const int biased = static_cast<int>((bits >> 23) & 0xffu);
        const uint32_t mantissa = (bits & 0x7fffffu) | (biased != 0 ? 0x800000u : 0u);
        // The exponent of the lowest set bit, so every finite float seen is a whole multiple of
        // 2^lowBit. For 1.5 the biased exponent is 127 and the mantissa 0xC00000 has 22 trailing
        // zeros: 127 - 150 + 22 = -1, and 1.5 is 3 times 2^-1. Subnormals have no hidden bit and
        // use exponent 1. Zero is skipped because it has no set bit, and __builtin_ctz(0) is
        // undefined.
        f->lowBit = std::min(f->lowBit, (biased != 0 ? biased : 1) - 150 + __builtin_ctz(mantissa));
    }
}

inline __attribute__((always_inline)) void convertBody(const double* src, long count, float* out, RunFacts* f) {
    const Double4 big = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
    const Double4 huge = {DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX};
    const Long4 magnitude = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
    Long4 finite = {-1, -1, -1, -1};
    Double4 largest = {}, error = {};
    // A neutral start for the minimum: the lowest bit of a finite float is at most 127, so 100000
    // stays only when no nonzero finite value was seen.
    Int4 lowBit = {100000, 100000, 100000, 100000};
    long i = 0;
    for (; i + 4 <= count; i += 4) {
        Double4 v;
        std::memcpy(&v, src + i, sizeof v);
        // The order of the comparisons matters for NaN: both are false for it, so it passes
        // through as in convertOne.
        Double4 c = v > big ? big : v;
        c = c < -big ? -big : c;
        const Float4v x = __builtin_convertvector(c, Float4v);
        std::memcpy(out + i, &x, sizeof x);
        const Double4 a = reinterpret_cast<Double4>(reinterpret_cast<Long4>(v) & magnitude);
        const Long4 ok = a <= huge;  // 0 for infinities and NaN
        finite &= ok;
        const Double4 zero = {};
        // Values that are not finite are replaced by 0, which cannot raise a maximum. This takes
        // the place of the early return in convertOne.
        const Double4 counted = ok ? a : zero;
        largest = counted > largest ? counted : largest;
        const Double4 d = v - __builtin_convertvector(x, Double4);
        const Double4 e = ok ? reinterpret_cast<Double4>(reinterpret_cast<Long4>(d) & magnitude) : zero;
        error = e > error ? e : error;
        const Int4 bits = reinterpret_cast<Int4>(x);
        // The shift is arithmetic and copies the sign bit downwards, so the mask is needed to
        // leave just the eight exponent bits.
        const Int4 biased = (bits >> 23) & 0xff;
        const Int4 mantissa = (bits & 0x7fffff) | (biased != 0 ? 0x800000 : 0);
        const Int4 lowest = mantissa & -mantissa;  // a power of two, or 0
        // Stands in for a trailing-zero count on vectors. A power of two converts to float
        // exactly, and its exponent field less 127 is the bit's position. For 1.5 the lowest bit
        // is 0x400000; as a float its exponent field is 149, so the position is 22, the same as
        // convertOne's count.
        const Int4 lowestBits = reinterpret_cast<Int4>(__builtin_convertvector(lowest, Float4v));
        const Int4 bit = (biased != 0 ? biased : 1) - 150 + ((lowestBits >> 23) & 0xff) - 127;
        const Int4 okNarrow = __builtin_convertvector(ok, Int4);
        const Int4 candidate = ((okNarrow != 0) & (lowest != 0)) ? bit : 100000;
        lowBit = candidate < lowBit ? candidate : lowBit;
    }
    // Folds the four lanes into f before the tail, which then updates the same facts for the up to
    // three values left.
    for (int l = 0; l < 4; ++l) {
        f->finite = f->finite && finite[l] != 0;
        f->largest = std::max(f->largest, largest[l]);
        f->error = std::max(f->error, error[l]);
        f->lowBit = std::min(f->lowBit, static_cast<int>(lowBit[l]));
    }
    for (; i < count; ++i) convertOne(src[i], out + i, f);
}

// The facts of a run of floats (see convertBody), and the run copied.
inline __attribute__((always_inline)) void copyBody(const float* src, long count, float* out, RunFacts* f) {
    const Int8 magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff,
                            0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    // The bits of FLT_MAX. With the sign cleared, a larger pattern is an infinity or a NaN, so one
    // integer comparison tests for finite values.
    const Int8 largestBits = {0x7f7fffff, 0x7f7fffff, 0x7f7fffff, 0x7f7fffff,
                              0x7f7fffff, 0x7f7fffff, 0x7f7fffff, 0x7f7fffff};
    Int8 finite = {-1, -1, -1, -1, -1, -1, -1, -1};
    Int8 largest = {};  // the bits of the largest finite magnitude: they order as the values
    Int8 lowBit = {100000, 100000, 100000, 100000, 100000, 100000, 100000, 100000};
    long i = 0;
    for (; i + 8 <= count; i += 8) {
        Int8 bits;
        std::memcpy(&bits, src + i, sizeof bits);
        // The raw bits are stored, so negative zeros and NaN patterns arrive unchanged. As nothing
        // is rounded, the vector part has no error to record and leaves f->error alone.
        std::memcpy(out + i, &bits, sizeof bits);
        const Int8 a = bits & magnitude;
        const Int8 ok = a <= largestBits;  // 0 for infinities and NaN
        finite &= ok;
        const Int8 counted = ok ? a : Int8{};
        largest = counted > largest ? counted : largest;
        const Int8 biased = (bits >> 23) & 0xff;
        const Int8 mantissa = (bits & 0x7fffff) | (biased != 0 ? 0x800000 : 0);
        const Int8 lowest = mantissa & -mantissa;  // a power of two, or 0
        const Int8 lowestBits = reinterpret_cast<Int8>(__builtin_convertvector(lowest, Float8));
        const Int8 bit = (biased != 0 ? biased : 1) - 150 + ((lowestBits >> 23) & 0xff) - 127;
        const Int8 candidate = ((ok != 0) & (lowest != 0)) ? bit : 100000;
        lowBit = candidate < lowBit ? candidate : lowBit;
    }
    for (int l = 0; l < 8; ++l) {
        f->finite = f->finite && finite[l] != 0;
        float v;
        const int32_t b = largest[l];
        std::memcpy(&v, &b, sizeof v);
        f->largest = std::max(f->largest, static_cast<double>(v));
        f->lowBit = std::min(f->lowBit, static_cast<int>(lowBit[l]));
    }
    for (; i < count; ++i) {
        float converted;  // the same as src[i] but for infinities, which it clamps
        convertOne(static_cast<double>(src[i]), &converted, f);
        // Copied from the source instead of taking convertOne's result, so that an infinity in the
        // tail stays one, as it does in the vector part.
        out[i] = src[i];
    }
}

inline int16_t quantizeOne(float x, float center, float scale) {
    // Centred, scaled, clamped and rounded with halves away from zero: with center 1 and scale 10,
    // 1.25 gives 2.5 and becomes 3, while 0.75 gives -2.5 and becomes -3. The clamp comes before
    // rounding, so the top is 32767.5 cut to 32767, and the output stays within -32767 to 32767.
    float y = (x - center) * scale;
    y = y >= -32767.0f ? (y <= 32767.0f ? y : 32767.0f) : -32767.0f;  // NaN to -32767
    return static_cast<int16_t>(static_cast<int32_t>(y >= 0.0f ? y + 0.5f : y - 0.5f));
}

inline __attribute__((always_inline)) void quantizeBody(const float* in, long count, float center, float scale,
                                                       int16_t* out) {
    const Float8 top = {32767.0f, 32767.0f, 32767.0f, 32767.0f, 32767.0f, 32767.0f, 32767.0f, 32767.0f};
    const Float8 half = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    const Float8 zero = {};
    long i = 0;
    for (; i + 8 <= count; i += 8) {
        Float8 x;
        std::memcpy(&x, in + i, sizeof x);
        Float8 y = (x - center) * scale;
        // Must test y >= -top first, as quantizeOne does: a NaN fails it and becomes -32767. The
        // clamp also guarantees that the narrowing to 16 bits two lines on loses nothing.
        y = y >= -top ? (y <= top ? y : top) : -top;
        y = y >= zero ? y + half : y - half;
        const Short8 q = __builtin_convertvector(__builtin_convertvector(y, Int8), Short8);
        std::memcpy(out + i, &q, sizeof q);
    }
    for (; i < count; ++i) out[i] = quantizeOne(in[i], center, scale);
}

void convertPortable(const double* src, long count, float* out, RunFacts* f) { convertBody(src, count, out, f); }
void copyPortable(const float* src, long count, float* out, RunFacts* f) { copyBody(src, count, out, f); }
void quantizePortable(const float* in, long count, float center, float scale, int16_t* out) {
    quantizeBody(in, count, center, scale, out);
}

#if defined(IMAGEJOBS_X86)
__attribute__((target("avx2"))) void convertAvx2(const double* src, long count, float* out, RunFacts* f) {
    convertBody(src, count, out, f);
}
__attribute__((target("avx2"))) void copyAvx2(const float* src, long count, float* out, RunFacts* f) {
    copyBody(src, count, out, f);
}
__attribute__((target("avx2"))) void quantizeAvx2(const float* in, long count, float center, float scale,
                                                  int16_t* out) {
    quantizeBody(in, count, center, scale, out);
}
#endif

// Adds up the window column by column in a single accumulator. Floating-point addition depends on
// its order, so this order has to stay if the result is to match the search's own sum to the last
// bit. The reference is stored by columns, the image by rows; rowOf and colOf turn window
// positions into image rows and columns. A result above the threshold may be a partial sum and
// only says that the window is out.
template <typename Value>
double exactSumOf(const Value* image, const ExactView& v, long vx, long vy, double threshold) {
    double error = 0.0;
    const int32_t* rows = v.rowOf + vy;
    for (long x = 0; x < v.rx; ++x) {
        const Value* column = image + v.colOf[vx + x];
        const double* ref = v.refColumns + x * v.ry;
        for (long y = 0; y < v.ry; ++y) {
            const double a2 = static_cast<double>(column[static_cast<size_t>(rows[y]) * static_cast<size_t>(v.nx)]);
            // Once a NaN enters, the sum stays NaN and the threshold test is false, so the loop
            // runs to its end and returns NaN.
            error = std::fabs(ref[y] - a2) + error;
        }
        // The sum never falls, so stopping at a column's end decides as
        // stopping at the pair that first passed the threshold.
        if (error > threshold) return error;
    }
    return error;
}

// Two overloads let reorderedBody serve float and double images with the same code. Widening a
// float to double is exact, so it adds no rounding of its own.
inline __attribute__((always_inline)) void widen(const float* p, Double4* out) {
    Float4v f;
    std::memcpy(&f, p, sizeof f);
    *out = __builtin_convertvector(f, Double4);
}

inline __attribute__((always_inline)) void widen(const double* p, Double4* out) { std::memcpy(out, p, sizeof *out); }

// Rows of the footprint, each a few runs of consecutive image columns (the
// window wraps at most once within a row), four terms a vector.
template <typename Value>
inline __attribute__((always_inline)) double reorderedBody(const Value* image, const ExactView& v, long vx, long vy) {
    // Two accumulators let additions overlap instead of each waiting for the one before. The price
    // is another order of addition, so the result can differ from exactSumOf in its last digits.
    Double4 acc0 = {}, acc1 = {};
    const Long4 magnitude = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
    double tail = 0.0;
    for (long y = 0; y < v.ry; ++y) {
        const Value* row = image + static_cast<size_t>(v.rowOf[vy + y]) * static_cast<size_t>(v.nx);
        const double* ref = v.refRows + y * v.rx;
        for (long x = 0; x < v.rx;) {
            const long col = v.colOf[vx + x];
            // The run stops at the window's edge or the image's last column. With nx 100, rx 10
            // and a first column of 97, it takes 3 columns, then looks up colOf again for the
            // other 7. Only a run's first column is looked up, so colOf must rise by one up to nx
            // - 1.
            const long run = std::min(v.rx - x, v.nx - col);
            const Value* from = row + col;
            const double* r = ref + x;
            long k = 0;
            for (; k + 8 <= run; k += 8) {
                Double4 a, b, p, q;
                std::memcpy(&a, r + k, sizeof a);
                std::memcpy(&b, r + k + 4, sizeof b);
                widen(from + k, &p);
                widen(from + k + 4, &q);
                acc0 += reinterpret_cast<Double4>(reinterpret_cast<Long4>(a - p) & magnitude);
                acc1 += reinterpret_cast<Double4>(reinterpret_cast<Long4>(b - q) & magnitude);
            }
            // Up to seven terms of each run end here, in a sum shared by all rows and added last.
            for (; k < run; ++k) tail += std::fabs(r[k] - static_cast<double>(from[k]));
            x += run;
        }
    }
    const Double4 acc = acc0 + acc1;
    return (acc[0] + acc[1]) + (acc[2] + acc[3]) + tail;
}

// A float image is used when there is one, otherwise the double image. exactSum makes the same
// choice, so its two sums are taken over the same values.
double reorderedPortable(const ExactView& v, long vx, long vy) {
    return v.imageFloats != nullptr ? reorderedBody(v.imageFloats, v, vx, vy) : reorderedBody(v.image, v, vx, vy);
}

#if defined(IMAGEJOBS_X86)
__attribute__((target("avx2"))) double reorderedAvx2(const ExactView& v, long vx, long vy) {
    return v.imageFloats != nullptr ? reorderedBody(v.imageFloats, v, vx, vy) : reorderedBody(v.image, v, vx, vy);
}
#endif

using ReorderedSum = double (*)(const ExactView&, long, long);

}  // namespace

double reorderedSum(const ExactView& v, long vx, long vy) {
#if defined(IMAGEJOBS_X86)
    // Chosen once, on the first call; C++ makes the initialisation of a local static thread-safe.
    // Later calls go straight through the pointer.
    static const ReorderedSum sum = __builtin_cpu_supports("avx2") ? reorderedAvx2 : reorderedPortable;
#else
    static const ReorderedSum sum = reorderedPortable;
#endif
    return sum(v, vx, vy);
}

// A cheap rejection comes first and the search's own order decides the rest. A value returned at
// or below the threshold therefore comes from exactSumOf and is the full sum in that order, while
// a rejected window may return the reordered one, fit only for comparing with the threshold.
double exactSum(const ExactView& v, long vx, long vy, double threshold) {
    // Worth it where the search's own order costs far more than the vectors
    // (a chain of dependent additions), and only against a finite threshold.
    const long n = v.rx * v.ry;
    if (n >= 256 && threshold < HUGE_VAL && v.refRows != nullptr) {
        // The search's sum E and the reordered Q are both within
        // (1 +- u)(1 +- gamma_n) of the real sum, so E >= (1 - 3 (n + 2) u)
        // (1 + u) Q; the factor below is smaller by more than its own and the
        // product's rounding: where the rounded product passes the
        // threshold, so does E.  A NaN term makes both NaN; an infinite Q
        // may be an overflow that E escapes, and proves nothing.
        const double q = reorderedSum(v, vx, vy);
        // For n = 256 this is about 1 - 1.15e-13, so a window is rejected early only if Q passes
        // the threshold by more than about that fraction. Closer cases fall through to the exact
        // loop.
        const double factor = 1.0 - 4.0 * (static_cast<double>(n) + 2.0) * 1.1102230246251565e-16;
        if (std::isnan(q) || (q < HUGE_VAL && q * factor > threshold)) return q;
    }
    return v.imageFloats != nullptr ? exactSumOf(v.imageFloats, v, vx, vy, threshold)
                                    : exactSumOf(v.image, v, vx, vy, threshold);
}

namespace {

// `avx2` where the processor has AVX2 (an x86 build that has the kernel),
// else `otherwise`.
template <typename Kernel>
Kernel avx2Or(Kernel avx2, Kernel otherwise) {
#if defined(IMAGEJOBS_X86)
    // Asks the running processor, not the build, so one binary can run on machines with and
    // without AVX2.
    if (__builtin_cpu_supports("avx2")) return avx2;
#else
    (void)avx2;
#endif
    return otherwise;
}

}  // namespace

#if defined(IMAGEJOBS_X86)
// Names a kernel that exists only in x86 builds. Elsewhere it becomes nullptr, so the functions
// below compile without referring to a missing name; avx2Or ignores the argument there.
#define IMAGEJOBS_AVX2_BUILD(kernel) kernel
#else
#define IMAGEJOBS_AVX2_BUILD(kernel) nullptr
#endif

SadKernel portableSadKernel() { return sadPortable; }
// Gives nullptr when the processor lacks AVX2, so callers must test the result; selectSadKernel
// always has a kernel to return. The template argument is spelled out because nullptr alone cannot
// tell the compiler the kernel type.
SadKernel avx2SadKernel() { return avx2Or<SadKernel>(IMAGEJOBS_AVX2_BUILD(sadAvx2), nullptr); }
ConvertKernel selectConvertKernel() { return avx2Or<ConvertKernel>(IMAGEJOBS_AVX2_BUILD(convertAvx2), convertPortable); }
CopyKernel selectCopyKernel() { return avx2Or<CopyKernel>(IMAGEJOBS_AVX2_BUILD(copyAvx2), copyPortable); }
QuantizeKernel selectQuantizeKernel() {
    return avx2Or<QuantizeKernel>(IMAGEJOBS_AVX2_BUILD(quantizeAvx2), quantizePortable);
}

QuantKernel scalarQuantKernel() { return quantScalar; }

QuantKernel portableQuantKernel() {
#if defined(IMAGEJOBS_X86)
    // Returned without a processor check: quantSse2 has no target attribute and relies on SSE2
    // being part of the x86 build's baseline.
    return quantSse2;
#else
    return quantScalar;
#endif
}

QuantKernel avx2QuantKernel() { return avx2Or<QuantKernel>(IMAGEJOBS_AVX2_BUILD(quantAvx2), nullptr); }

WideQuantKernel scalarWideQuantKernel() { return wideScalar; }

WideQuantKernel portableWideQuantKernel() {
#if defined(IMAGEJOBS_X86)
    return wideSse2;
#else
    return wideScalar;
#endif
}

WideQuantKernel avx2WideQuantKernel() { return avx2Or<WideQuantKernel>(IMAGEJOBS_AVX2_BUILD(wideAvx2), nullptr); }

WideQuantKernel avx512WideQuantKernel() {
#if defined(IMAGEJOBS_X86)
    // Both features are tested because wideAvx512 is compiled for both; the 16-bit arithmetic
    // belongs to the BW extension, the 32-bit part to the foundation set.
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512f")) return wideAvx512;
#endif
    return nullptr;
}

// Tries AVX-512, then AVX2, then the baseline kernel. With limits and sums below 2^31 they return
// the same bits and sums, so the choice affects speed alone.
WideQuantKernel selectWideQuantKernel() {
    if (const WideQuantKernel fastest = avx512WideQuantKernel()) return fastest;
    const WideQuantKernel fast = avx2WideQuantKernel();
    return fast != nullptr ? fast : portableWideQuantKernel();
}

QuantKernel selectQuantKernel() {
    const QuantKernel fast = avx2QuantKernel();
    return fast != nullptr ? fast : portableQuantKernel();
}

SadKernel selectSadKernel() {
    const SadKernel fast = avx2SadKernel();
    return fast != nullptr ? fast : sadPortable;
}

}  // namespace search
}  // namespace imagejobs
