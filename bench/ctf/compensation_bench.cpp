// CTF compensation of a 4096 x 4096 transform (1-D weights, phase flipping so
// repeated runs keep the values as they are) through the image core, against
// plain loops over a complex array applying the same weights: one computing
// each weight as the routine does, one with the weights computed beforehand.
#include "ctfWeight.h"
#include "mrcImage.h"

#include "../support/bench_inputs.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

namespace {

// Three benchmarks multiply a half transform of kColumns by kSize complex values by a windowed
// weight that depends only on the distance R from the origin. The first goes through
// lmrcImageCTFCompensation; the other two hold the coefficients in a flat array and get each
// weight from ctfWeightForCorrection followed by windowed. All start from the value 1 - 1i and
// work in place, so each iteration takes the output of the one before. Size, mode, pixel size and
// the ctfInfo settings are shared, and must stay so for the times to be comparable.
constexpr int kSize = 4096;
constexpr long kMode = 0;

ctfInfo benchCtf() { return benchinputs::phaseFlipCtf(); }

// The window as the routine applies it.
float windowed(const ctfInfo& ctf, float R, float weight) {
    // Between the cuts a half cosine takes the weight down smoothly: t = 0 would give a factor of
    // 1, t = 0.5 gives 0.5 and t = 1 would give 0. The product is formed in double and narrowed
    // once at the end.
    if (ctf.CutLow < R && R < ctf.CutHigh) {
        const float t = (R - ctf.CutLow) / (ctf.CutHigh - ctf.CutLow);
        return static_cast<float>(static_cast<double>(weight) * (std::cos(static_cast<double>(t) * 3.141592653589793) + 1.0) * 0.5);
    }
    return R > ctf.CutHigh ? 0.0f : weight;
}

constexpr float kPixel = 1.5f;
// 4096 / 2 + 1 = 2049 columns, x from 0 to 2048: the other half of a real image's transform
// follows by symmetry.
constexpr int kColumns = kSize / 2 + 1;

void BM_CompensationThroughCore(benchmark::State& state) {
    mrcImage image;
    std::memset(&image, 0, sizeof image);
    image.Header.Cont.N.x = kSize;
    image.Header.Cont.N.y = kSize;
    image.Header.Cont.N.z = 1;
    image.Header.Cont.Mode = mrcComplexFloatFT;
    image.Header.Cont.Length.x = image.Header.Cont.Length.y = image.Header.Cont.Length.z = kPixel;
    // On failure the benchmark is reported as an error and left before any pixel is set or the
    // timed loop starts.
    if (mrcInit(&image, "bench") != 0) {
        state.SkipWithError("mrcInit failed");
        return;
    }
    for (int y = -kSize / 2; y < kSize / 2; ++y)
        for (int x = 0; x < kColumns; ++x) {
            // The last argument picks the part: 0 is real, 1 is imaginary.
            mrcPixelDataSet(&image, static_cast<float>(x), static_cast<float>(y), 0.0f, 1.0, 0);
            mrcPixelDataSet(&image, static_cast<float>(x), static_cast<float>(y), 0.0f, -1.0, 1);
        }
    ctfInfo ctf = benchCtf();
    for (auto _ : state) {
        lmrcImageCTFCompensation(&image, &ctf, kMode);
        benchmark::ClobberMemory();
    }
    // The cast comes before the multiplication by kSize, so the count is formed in 64 bits; one
    // iteration counts 2049 * 4096 = 8392704 coefficients.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kColumns) * kSize);
    mrcImageFree(&image);
}

// Rows in the routine's order (Y from -N/2), stored with negative rows wrapped.
void BM_PlainLoopComputingWeights(benchmark::State& state) {
    std::vector<std::complex<float>> data(static_cast<size_t>(kColumns) * kSize, {1.0f, -1.0f});
    ctfInfo ctf = benchCtf();
    // Frequency step per row or column: 1 / (4096 * 1.5) = 1 / 6144, so column 2048 on row 0 lies
    // at R = 1/3.
    const float d = 1.0f / (static_cast<float>(kSize) * kPixel);
    for (auto _ : state) {
        for (int y = -kSize / 2; y < kSize / 2; ++y) {
            // Row y = -1 is stored at 4095 and y = -2048 at 2048, while rows from 0 up keep their
            // own index.
            std::complex<float>* row = &data[static_cast<size_t>(y < 0 ? y + kSize : y) * kColumns];
            for (int x = 0; x < kColumns; ++x) {
                const float fx = static_cast<float>(x) * d, fy = static_cast<float>(y) * d;
                const float R = std::sqrt(fx * fx + fy * fy);
                const double w = windowed(ctf, R, ctfWeightForCorrection(&ctf, R, kMode));
                // Both parts are computed from the old value before the assignment, in double
                // because w is double.
                row[x] = {static_cast<float>(row[x].real() * w), static_cast<float>(w * row[x].imag())};
            }
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(data.data());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kColumns) * kSize);
}

void BM_PlainLoopPrecomputedWeights(benchmark::State& state) {
    std::vector<std::complex<float>> data(static_cast<size_t>(kColumns) * kSize, {1.0f, -1.0f});
    std::vector<float> weights(data.size());
    ctfInfo ctf = benchCtf();
    const float d = 1.0f / (static_cast<float>(kSize) * kPixel);
    for (int y = -kSize / 2; y < kSize / 2; ++y)
        for (int x = 0; x < kColumns; ++x) {
            const float fx = static_cast<float>(x) * d, fy = static_cast<float>(y) * d;
            const float R = std::sqrt(fx * fx + fy * fy);
            // Weights use the same wrapped layout as data, so the timed loop can walk both arrays
            // with one index.
            weights[static_cast<size_t>(y < 0 ? y + kSize : y) * kColumns + static_cast<size_t>(x)] =
                windowed(ctf, R, ctfWeightForCorrection(&ctf, R, kMode));
        }
    for (auto _ : state) {
        // Only this multiplication is timed; a real weight scales both parts of the coefficient.
        for (size_t i = 0; i < data.size(); ++i) data[i] *= weights[i];
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(data.data());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kColumns) * kSize);
}

// Each benchmark runs for at least four seconds, which steadies the mean of these long iterations.
BENCHMARK(BM_CompensationThroughCore)->Unit(benchmark::kMillisecond)->MinTime(4.0);
BENCHMARK(BM_PlainLoopComputingWeights)->Unit(benchmark::kMillisecond)->MinTime(4.0);
BENCHMARK(BM_PlainLoopPrecomputedWeights)->Unit(benchmark::kMillisecond)->MinTime(4.0);

}  // namespace

BENCHMARK_MAIN();
