/*
 * Does image jobs directly on float arrays: statistics, pasting, sums of absolute differences,
 * resizing, labelling, region areas, reference search and CTF weighting. Pixel arrays are
 * row-major with x fastest, and their lengths are not checked against the dimensions passed, so
 * callers must size them. Resizing computes its neighbours and weights once per axis and then
 * samples with them. Areas build on the labelling, whose maximum sizes the count table, and both
 * end in the same statistics pass. No state is kept between calls.
 */
#include "plain.h"

#include "ctfWeight.h"
#include "labelFaceConnected.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace bench {

// Minimum, maximum and mean in one pass, summed in double. An empty array gives three zeros, which
// also avoids reading pixels[0] and dividing by zero.
Statistics plainStatistics(const std::vector<float>& pixels) {
    if (pixels.empty()) return {0.0f, 0.0f, 0.0};
    float lo = pixels[0], hi = pixels[0];
    double sum = 0.0;
    for (float v : pixels) {
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
        sum += v;
    }
    return {lo, hi, sum / static_cast<double>(pixels.size())};
}

// Copies an n x n square into an m x m one with its corner at (at, at). Nothing is clipped, so at
// must be at least 0 and at + n at most m.
void pastePlain(const std::vector<float>& src, int n, std::vector<float>& dst, int m, int at) {
    for (int y = 0; y < n; ++y) {
        const float* s = &src[static_cast<size_t>(y) * static_cast<size_t>(n)];
        float* d = &dst[static_cast<size_t>(y + at) * static_cast<size_t>(m) + static_cast<size_t>(at)];
        for (int x = 0; x < n; ++x) d[x] = static_cast<float>(static_cast<double>(s[x]));
    }
}

void pasteClippedPlain(const std::vector<float>& src, int n, std::vector<float>& dst, int m, int at) {
    // With n = 8, m = 6 and at = -1 this gives first = 1 and last = 7, so source rows 1 to 6 land
    // on rows 0 to 5. Without overlap the range is empty and nothing is written.
    const int first = std::max(0, -at), last = std::min(n, m - at);  // source rows and columns inside
    for (int y = first; y < last; ++y) {
        const float* s = &src[static_cast<size_t>(y) * static_cast<size_t>(n)];
        float* d = &dst[static_cast<size_t>(y + at) * static_cast<size_t>(m) + static_cast<size_t>(at)];
        for (int x = first; x < last; ++x) d[x] = static_cast<float>(static_cast<double>(s[x]));
    }
}

namespace {

typedef float Lanes8 __attribute__((vector_size(32)));
typedef int32_t Mask8 __attribute__((vector_size(32)));

// Sums |ref - padded| for 64 neighbouring x offsets at a time. kBruteColumns must be a multiple of
// 64, or the last block would write past its row of sums. Reads reach row rows + r - 2 and column
// kBruteColumns + r - 2, so padded must extend that far. Forced inlining lets each wrapper compile
// this body for its own instruction set.
inline __attribute__((always_inline)) void bruteBody(const float* padded, int side, const float* ref, int r,
                                                     int rows, float* sums) {
    // Clearing the sign bit gives the absolute value without a branch: -2.5 becomes 2.5.
    const Mask8 magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff,
                             0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    for (int y = 0; y < rows; ++y)
        for (int x0 = 0; x0 < kBruteColumns; x0 += 64) {
            Lanes8 acc[8] = {};
            for (int ky = 0; ky < r; ++ky) {
                const float* row = padded + static_cast<size_t>(y + ky) * static_cast<size_t>(side) + x0;
                for (int kx = 0; kx < r; ++kx) {
                    const float v = ref[ky * r + kx];
                    const Lanes8 rv = {v, v, v, v, v, v, v, v};
                    for (int g = 0; g < 8; ++g) {
                        Lanes8 p;
                        // The address moves by one float with kx, so it is rarely aligned to 32
                        // bytes; memcpy makes the unaligned load legal.
                        std::memcpy(&p, row + kx + 8 * g, sizeof p);
                        acc[g] += reinterpret_cast<Lanes8>(reinterpret_cast<Mask8>(rv - p) & magnitude);
                    }
                }
            }
            std::memcpy(sums + static_cast<size_t>(y) * kBruteColumns + x0, acc, sizeof acc);
        }
}

void brutePortable(const float* padded, int side, const float* ref, int r, int rows, float* sums) {
    bruteBody(padded, side, ref, r, rows, sums);
}

#if defined(__x86_64__)
// May run only on a processor with AVX2, hence the run-time test in sadBruteForce.
__attribute__((target("avx2"))) void bruteAvx2(const float* padded, int side, const float* ref, int r, int rows,
                                               float* sums) {
    bruteBody(padded, side, ref, r, rows, sums);
}
#endif

}  // namespace

void sadBruteForce(const std::vector<float>& padded, int side, const std::vector<float>& ref, int r, int rows,
                   std::vector<float>& sums) {
    sums.assign(static_cast<size_t>(rows) * kBruteColumns, 0.0f);
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return bruteAvx2(padded.data(), side, ref.data(), r, rows, sums.data());
#endif
    brutePortable(padded.data(), side, ref.data(), r, rows, sums.data());
}

namespace {

// The neighbours of a read along one axis and the weight of the second
// (nearest: one neighbour, weight 0), with the core's edge extension.
struct Tap {
    size_t lo, hi;
    double t;
};

size_t clampIndex(double f, int n) {
    if (f <= 0.0) return 0;
    if (f >= static_cast<double>(n - 1)) return static_cast<size_t>(n - 1);
    return static_cast<size_t>(f);
}

// Output i reads the input at p = i / k. For k = 2 and i = 3, p is 1.5: method 0 rounds half up to
// pixel 2, any other method blends pixels 1 and 2 with weight 0.5.
std::vector<Tap> axisTaps(int outN, int inN, float k, int method) {
    std::vector<Tap> taps(static_cast<size_t>(outN));
    for (int i = 0; i < outN; ++i) {
        const float p = static_cast<float>(i) / k;
        if (method == 0) {
            const size_t at = clampIndex(std::floor(static_cast<double>(p) + 0.5), inN);
            taps[static_cast<size_t>(i)] = {at, at, 0.0};
        } else {
            const double f = std::floor(static_cast<double>(p));
            const size_t lo = clampIndex(f, inN), hi = clampIndex(f + 1.0, inN);
            // Past the last pixel both neighbours clamp to the same index, so the weight is set to
            // 0 and the edge value is repeated exactly.
            taps[static_cast<size_t>(i)] = {lo, hi, lo == hi ? 0.0 : static_cast<double>(p) - f};
        }
    }
    return taps;
}

// Returning a at t = 0 keeps b out of the result; an infinite b times 0 would otherwise give NaN.
inline double lerp(double a, double b, double t) { return t == 0.0 ? a : a * (1.0 - t) + b * t; }

inline float sample(const float* in, int n, const Tap& ax, const Tap& ay) {
    const float* lo = in + ay.lo * static_cast<size_t>(n);
    const float* hi = in + ay.hi * static_cast<size_t>(n);
    const double a = lerp(lo[ax.lo], lo[ax.hi], ax.t);
    return static_cast<float>(ay.t == 0.0 ? a : lerp(a, lerp(hi[ax.lo], hi[ax.hi], ax.t), ay.t));
}

}  // namespace

// The cast truncates: 5 pixels at k = 0.5 give 2.
int resizedSize(int n, float k) { return static_cast<int>(static_cast<float>(n) * k); }

// Input and output are square, so one set of taps serves both axes. routineOrder only swaps the
// loops; each output pixel is computed independently, so the values are the same.
std::vector<float> resizePlain(const std::vector<float>& in, int n, float k, int method, bool routineOrder) {
    const int m = resizedSize(n, k);
    const std::vector<Tap> taps = axisTaps(m, n, k, method);
    std::vector<float> out(static_cast<size_t>(m) * static_cast<size_t>(m));
    const size_t side = static_cast<size_t>(m);
    if (routineOrder) {
        for (size_t x = 0; x < side; ++x)
            for (size_t y = 0; y < side; ++y) out[y * side + x] = sample(in.data(), n, taps[x], taps[y]);
    } else {
        for (size_t y = 0; y < side; ++y)
            for (size_t x = 0; x < side; ++x) out[y * side + x] = sample(in.data(), n, taps[x], taps[y]);
    }
    return out;
}

// Any non-zero pixel counts as set. Labels are stored as floats, which hold whole numbers exactly
// up to 16777216.
Labels labelPlain(const std::vector<float>& in, int n) {
    const size_t side = static_cast<size_t>(n);
    Labels result;
    result.labels.assign(side * side, 0.0f);
    std::vector<float>& labels = result.labels;
    labeling::labelFaceConnected<uint32_t>(
        side, side, 1,
        [&in, side](size_t y, size_t, uint8_t* flags) {
            for (size_t x = 0; x < side; ++x) flags[x] = in[y * side + x] != 0.0f;
        },
        [&labels, side](size_t y, size_t, const uint32_t* l) {
            for (size_t x = 0; x < side; ++x) labels[y * side + x] = static_cast<float>(l[x]);
        });
    result.statistics = plainStatistics(labels);
    return result;
}

// Counting must finish before any area is written, since a region's pixels may lie anywhere.
// Labels 0 1 1 2 give areas 0 2 2 1; label 0 is counted too but always maps to 0.
Areas areaPlain(const std::vector<float>& in, int n, bool routineOrder) {
    const Labels labeled = labelPlain(in, n);
    const std::vector<float>& labels = labeled.labels;
    const size_t side = static_cast<size_t>(n);
    // Labels are whole numbers from 0: the table index is the label.
    std::vector<int32_t> count(static_cast<size_t>(labeled.statistics.max) + 1, 0);
    Areas result;
    result.area.assign(side * side, 0.0f);
    std::vector<float>& area = result.area;
    auto areaOf = [&count](float l) { return l == 0.0f ? 0.0f : static_cast<float>(count[static_cast<size_t>(l)]); };
    if (routineOrder) {
        for (size_t x = 0; x < side; ++x)
            for (size_t y = 0; y < side; ++y) ++count[static_cast<size_t>(labels[y * side + x])];
        for (size_t x = 0; x < side; ++x)
            for (size_t y = 0; y < side; ++y) area[y * side + x] = areaOf(labels[y * side + x]);
    } else {
        for (float l : labels) ++count[static_cast<size_t>(l)];
        for (size_t i = 0; i < side * side; ++i) area[i] = areaOf(labels[i]);
    }
    result.statistics = plainStatistics(area);
    return result;
}

// Tries offsets with px outermost and keeps the smallest sum of absolute differences. Pixels are
// added x outer, y inner; another order could change the last bits of the sum, which the suite
// compares bytewise.
Match searchPlain(const std::vector<float>& image, int n, const std::vector<float>& ref, int r, int w) {
    const float* pixels = image.data();
    const float* reference = ref.data();
    Match best{0.0f, 0.0f, HUGE_VAL};
    for (int px = 0; px < w; ++px)
        for (int py = 0; py < w; ++py) {
            double error = 0.0;
            for (int x = 0; x < r; ++x) {
                const float* column = pixels + (px + x) % n;
                for (int y = 0; y < r; ++y) {
                    error = std::fabs(static_cast<double>(reference[static_cast<size_t>(y) * static_cast<size_t>(r) + static_cast<size_t>(x)]) -
                                      static_cast<double>(column[static_cast<size_t>((py + y) % n) * static_cast<size_t>(n)])) +
                            error;
                    // Terms are never negative, so a sum already above the best cannot recover.
                    // With a best of 10, a running 10.5 ends this offset.
                    if (error > best.sum) goto abandoned;
                }
            }
            // The strict comparison keeps the first offset found when sums tie.
            if (best.sum > error) best = {static_cast<float>(px), static_cast<float>(py), error};
        abandoned:;
        }
    return best;
}

float ctfWindowedWeight(ctfInfo* ctf, float R, long mode) {
    const float weight = ctfWeightForCorrection(ctf, R, mode);
    // A cosine edge takes the weight from full at CutLow to 0 at CutHigh. For cuts 0.25 and 0.3, R
    // = 0.275 gives t = 0.5 and half the weight. Equal cuts never enter this branch, so the
    // division is by a positive width.
    if (ctf->CutLow < R && R < ctf->CutHigh) {
        const float t = (R - ctf->CutLow) / (ctf->CutHigh - ctf->CutLow);
        return static_cast<float>(static_cast<double>(weight) * (std::cos(static_cast<double>(t) * 3.141592653589793) + 1.0) * 0.5);
    }
    return R >= ctf->CutHigh ? 0.0f : weight;
}

void ctfPlain(ctfInfo* ctf, int n, float pixel, long mode, std::vector<float>& transform) {
    const size_t columns = static_cast<size_t>(n / 2 + 1);
    ctfVisit(ctf, n, pixel, mode, [&transform, columns](int row, int x, float weight) {
        // Each row holds n / 2 + 1 complex values as adjacent float pairs. For n = 8 there are 5
        // columns, so row 1, x 2 starts at float 14.
        float* v = &transform[(static_cast<size_t>(row) * columns + static_cast<size_t>(x)) * 2];
        const double w = weight;
        v[0] = static_cast<float>(static_cast<double>(v[0]) * w);
        v[1] = static_cast<float>(w * static_cast<double>(v[1]));
    });
}

}  // namespace bench
