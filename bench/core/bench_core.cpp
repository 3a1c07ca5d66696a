// Cost of one mrcPixelDataGet / mrcPixelDataSet call on a float image:
// whole-number positions inside the image (the quick path the operations
// hit once per pixel), fractional linear reads, and a plain array read and
// write for scale.  "per_call" is the time of one call.
#include "mrcImage.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

constexpr int kSide = 256;  // 256 KiB of floats: stays in cache, so the call cost shows

struct FloatImage {
    mrcImage m;
    FloatImage()
    {
        std::memset(&m, 0, sizeof m);
        m.Header.Cont.N = {kSide, kSide, 1};
        m.Header.Cont.Mode = mrcFloatImage;
        mrcInit(&m, nullptr);
        for (int i = 0; i < kSide * kSide; ++i) m.ImageFloatImage[i] = static_cast<float>(i % 97);
    }
    ~FloatImage() { mrcImageFree(&m); }
};

void perCall(benchmark::State& state)
{
    state.counters["per_call"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kSide * kSide,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_GetWhole(benchmark::State& state)
{
    FloatImage image;
    for (auto _ : state) {
        double sum = 0, v;
        for (float y = 0; y < kSide; y += 1.0f)
            for (float x = 0; x < kSide; x += 1.0f) sum += mrcPixelDataGet(&image.m, x, y, 0, &v, 0, 0);
        benchmark::DoNotOptimize(sum);
    }
    perCall(state);
}
BENCHMARK(BM_GetWhole);

void BM_SetWhole(benchmark::State& state)
{
    FloatImage image;
    double value = 1.0;
    for (auto _ : state) {
        for (float y = 0; y < kSide; y += 1.0f)
            for (float x = 0; x < kSide; x += 1.0f) mrcPixelDataSet(&image.m, x, y, 0, value, 0);
        value += 1.0;
        benchmark::ClobberMemory();
    }
    perCall(state);
}
BENCHMARK(BM_SetWhole);

void BM_GetLinearFractional(benchmark::State& state)
{
    FloatImage image;
    for (auto _ : state) {
        double sum = 0, v;
        for (float y = 0.5f; y < kSide; y += 1.0f)
            for (float x = 0.25f; x < kSide; x += 1.0f) sum += mrcPixelDataGet(&image.m, x, y, 0, &v, 0, 1);
        benchmark::DoNotOptimize(sum);
    }
    perCall(state);
}
BENCHMARK(BM_GetLinearFractional);

void BM_GetNearestFractional(benchmark::State& state)
{
    FloatImage image;
    for (auto _ : state) {
        double sum = 0, v;
        for (float y = 0.25f; y < kSide; y += 1.0f)
            for (float x = 0.75f; x < kSide; x += 1.0f) sum += mrcPixelDataGet(&image.m, x, y, 0, &v, 0, 0);
        benchmark::DoNotOptimize(sum);
    }
    perCall(state);
}
BENCHMARK(BM_GetNearestFractional);

// For scale: the same reads and writes straight on the array.
void BM_PlainArrayReadWrite(benchmark::State& state)
{
    FloatImage image;
    float* pixels = image.m.ImageFloatImage;
    for (auto _ : state) {
        for (int i = 0; i < kSide * kSide; ++i) {
            double v = pixels[i];
            benchmark::DoNotOptimize(v);
            pixels[i] = static_cast<float>(v + 1.0);
        }
        benchmark::ClobberMemory();
    }
    perCall(state);
}
BENCHMARK(BM_PlainArrayReadWrite);

}  // namespace

BENCHMARK_MAIN();
