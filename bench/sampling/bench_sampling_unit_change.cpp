// A 2048 x 2048 float image resampled from pixel size 1 to 0.5 (linear, method
// 1) and to 2 (nearest, method 0): lmrcImageSamplingUnitChange through the real
// image core, against a plain loop over the arrays that reads at the same
// float quotients with the same edge extension, so both give identical pixels
// (checked before the loop is timed).  Items are output pixels.
#include "mrcImage.h"

#include "../support/bench_inputs.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Side of the square input, used for both axes, so one table of read positions can serve rows and
// columns alike.
constexpr int kSize = 2048;

struct Input {
    mrcImage image;
    std::vector<float> pixels;  // the same values, row-major
};

const Input& input() {
    // Built on the first call and never deleted, so every benchmark shares one input that stays
    // valid until the process ends.
    static Input* in = [] {
        Input* made = new Input;
        // The header starts from zero, and size, mode and pixel length are filled in before
        // mrcInit receives the record.
        std::memset(&made->image, 0, sizeof made->image);
        _mrcImageHeader& h = made->image.Header.Cont;
        h.N = {kSize, kSize, 1};
        h.Mode = mrcFloatImage;
        h.Length = {1, 1, 1};
        mrcInit(&made->image, nullptr);
        made->pixels.resize(static_cast<size_t>(kSize) * kSize);
        uint32_t seed = 12345u;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                seed = seed * 1664525u + 1013904223u;
                // seed >> 8 leaves 24 bits, which a float holds exactly; dividing by 16384 and
                // subtracting 512 gives values in [-512, 512) without rounding.
                const float v = static_cast<float>(seed >> 8) / 16384.0f - 512.0f;
                made->pixels[static_cast<size_t>(y) * kSize + x] = v;
                mrcPixelDataSet(&made->image, static_cast<float>(x), static_cast<float>(y), 0.0f, v, 0);
            }
        }
        return made;
    }();
    return *in;
}

lmrcImageSamplingUnitChangeInfo infoOf(float length, int method) {
    lmrcImageSamplingUnitChangeInfo info;
    // Only the new pixel size is given and N stays zero; BM_ArrayLoop expects the output size to
    // follow from the length, 4096 for 0.5 and 1024 for 2.
    info.L = {length, length, 0};
    info.N = {0, 0, 0};
    info.SamplingMethodMode = method;
    return info;
}

// The neighbours of a read along one axis and the weight of the second, with
// edge extension: the core's rule for linear reads.
struct Axis {
    // Both indices are already clamped to the input, so the loops can use them unchecked.
    size_t lo, hi;
    double t;
};

using benchinputs::clampIndex;

std::vector<Axis> linearAxis(int outN, float k, int inN) {
    std::vector<Axis> axis(static_cast<size_t>(outN));
    for (int i = 0; i < outN; ++i) {
        // The division is done in float and only then widened, since a quotient taken in double
        // could round differently and break the bitwise match.
        const float p = static_cast<float>(i) / k;
        const double f = std::floor(static_cast<double>(p));
        const size_t lo = clampIndex(f, inN);
        const size_t hi = clampIndex(f + 1.0, inN);
        // With k = 2, i = 3 reads at 1.5: lo 1, hi 2, t 0.5. The last, i = 4095, reads at 2047.5,
        // where both neighbours clamp to 2047 and t becomes 0.
        axis[static_cast<size_t>(i)] = {lo, hi, lo == hi ? 0.0 : static_cast<double>(p) - f};
    }
    return axis;
}

std::vector<size_t> nearestAxis(int outN, float k, int inN) {
    std::vector<size_t> axis(static_cast<size_t>(outN));
    for (int i = 0; i < outN; ++i) {
        const float p = static_cast<float>(i) / k;
        // Adding 0.5 before the floor rounds halves upward. With k = 0.5, i = 3 gives p = 6 and
        // reads pixel 6.
        axis[static_cast<size_t>(i)] = clampIndex(std::floor(static_cast<double>(p) + 0.5), inN);
    }
    return axis;
}

// A zero weight returns a untouched; the full formula could turn -0.0 into +0.0 or let a
// non-finite b spoil the result.
double lerp(double a, double b, double t) { return t == 0.0 ? a : a * (1.0 - t) + b * t; }

// Output size and ratio of one axis, as the routine computes them.
int outSize(float newLength, float* k) {
    *k = 1.0f / newLength;
    // The cast truncates, so a fractional product loses its last partial pixel.
    return static_cast<int>(static_cast<float>(kSize) * *k);
}

void arrayLinear(const std::vector<float>& in, float newLength, std::vector<float>& out, int* n) {
    float k;
    *n = outSize(newLength, &k);
    const std::vector<Axis> ax = linearAxis(*n, k, kSize);
    // Refills the vector on each call but reuses its capacity, so repeated timed passes at one
    // size need no new allocation.
    out.assign(static_cast<size_t>(*n) * *n, 0.0f);
    for (int y = 0; y < *n; ++y) {
        const Axis& ay = ax[static_cast<size_t>(y)];
        const float* lo = &in[ay.lo * kSize];
        const float* hi = &in[ay.hi * kSize];
        float* row = &out[static_cast<size_t>(y) * *n];
        for (int x = 0; x < *n; ++x) {
            const Axis& a = ax[static_cast<size_t>(x)];
            const double vlo = lerp(lo[a.lo], lo[a.hi], a.t);
            // Interpolates along x in both rows, then along y, all in double with a single
            // rounding to float at the end. The second row is skipped when its weight is zero.
            row[x] = static_cast<float>(ay.t == 0.0 ? vlo : lerp(vlo, lerp(hi[a.lo], hi[a.hi], a.t), ay.t));
        }
    }
}

void arrayNearest(const std::vector<float>& in, float newLength, std::vector<float>& out, int* n) {
    float k;
    *n = outSize(newLength, &k);
    const std::vector<size_t> ax = nearestAxis(*n, k, kSize);
    out.assign(static_cast<size_t>(*n) * *n, 0.0f);
    for (int y = 0; y < *n; ++y) {
        const float* src = &in[ax[static_cast<size_t>(y)] * kSize];
        float* row = &out[static_cast<size_t>(y) * *n];
        for (int x = 0; x < *n; ++x) row[x] = src[ax[static_cast<size_t>(x)]];
    }
}

using ArrayLoop = void (*)(const std::vector<float>&, float, std::vector<float>&, int*);

void BM_Routine(benchmark::State& state, float newLength, int method) {
    const Input& in = input();
    mrcImage out;
    std::memset(&out, 0, sizeof out);
    for (auto _ : state) {
        lmrcImageSamplingUnitChange(&out, &in.image, 0, infoOf(newLength, method));
        benchmark::ClobberMemory();
        // Freeing the output is kept out of the measured time.
        state.PauseTiming();
        mrcImageFree(&out);
        state.ResumeTiming();
    }
    float k;
    const int n = outSize(newLength, &k);
    state.SetItemsProcessed(state.iterations() * n * n);
}

void BM_ArrayLoop(benchmark::State& state, float newLength, int method, ArrayLoop loop) {
    const Input& in = input();
    std::vector<float> expected;
    int n = 0;
    loop(in.pixels, newLength, expected, &n);

    mrcImage out;
    std::memset(&out, 0, sizeof out);
    lmrcImageSamplingUnitChange(&out, &in.image, 0, infoOf(newLength, method));
    // A size mismatch makes same false at once, so the loops below never index expected with the
    // wrong dimensions.
    bool same = out.Header.Cont.N.x == n && out.Header.Cont.N.y == n && out.Header.Cont.N.z == 1;
    for (int y = 0; same && y < n; ++y) {
        for (int x = 0; same && x < n; ++x) {
            double v;
            mrcPixelDataGet(&out, static_cast<float>(x), static_cast<float>(y), 0.0f, &v, 0, 0);
            const float got = static_cast<float>(v);
            // Compares bits rather than values, so 0.0 and -0.0 count as different.
            same = std::memcmp(&got, &expected[static_cast<size_t>(y) * n + x], sizeof got) == 0;
        }
    }
    mrcImageFree(&out);
    if (!same) {
        state.SkipWithError("the array loop and the routine disagree");
        return;
    }

    std::vector<float> result;
    for (auto _ : state) {
        loop(in.pixels, newLength, result, &n);
        benchmark::DoNotOptimize(result.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n * n);
}

// Method and array loop must be changed together: method 1 pairs with arrayLinear and 0 with
// arrayNearest, or the check stops the run with an error.
BENCHMARK_CAPTURE(BM_Routine, linear_1_to_0_5, 0.5f, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ArrayLoop, linear_1_to_0_5, 0.5f, 1, arrayLinear)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Routine, nearest_1_to_2, 2.0f, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ArrayLoop, nearest_1_to_2, 2.0f, 0, arrayNearest)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
