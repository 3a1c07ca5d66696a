// core: the cost of one mrcPixelDataGet / mrcPixelDataSet call on a 256 x
// 256 float image (small enough to stay in cache, so the call cost shows):
// whole-number positions inside the image (the quick path the operations
// hit once per pixel), fractional reads by both methods, and a plain array
// read and write for scale.  The counter per_call is the time of one call.
#include "support/bench_image.h"
#include "support/suite.h"

namespace bench {
namespace {

constexpr int kSide = 256;

Image filled() {
    Image image = makeImage(kSide, kSide, 1, mrcFloatImage);
    for (int i = 0; i < kSide * kSide; ++i) image.get()->ImageFloatImage[i] = static_cast<float>(i % 97);
    return image;
}

void perCall(benchmark::State& state) {
    state.counters["per_call"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSide * kSide,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void getWhole(benchmark::State& state) {
    const Image image = filled();
    for (auto _ : state) {
        double sum = 0, v;
        for (float y = 0; y < kSide; y += 1.0f)
            for (float x = 0; x < kSide; x += 1.0f) sum += mrcPixelDataGet(image.get(), x, y, 0, &v, 0, 0);
        benchmark::DoNotOptimize(sum);
    }
    perCall(state);
}

void setWhole(benchmark::State& state) {
    Image image = filled();
    double value = 1.0;
    for (auto _ : state) {
        for (float y = 0; y < kSide; y += 1.0f)
            for (float x = 0; x < kSide; x += 1.0f) mrcPixelDataSet(image.get(), x, y, 0, value, 0);
        value += 1.0;
        benchmark::ClobberMemory();
    }
    perCall(state);
}

void getFractional(benchmark::State& state, int how) {
    const Image image = filled();
    for (auto _ : state) {
        double sum = 0, v;
        for (float y = 0.25f; y < kSide; y += 1.0f)
            for (float x = 0.75f; x < kSide; x += 1.0f) sum += mrcPixelDataGet(image.get(), x, y, 0, &v, 0, how);
        benchmark::DoNotOptimize(sum);
    }
    perCall(state);
}

void plainReadWrite(benchmark::State& state) {
    Image image = filled();
    float* pixels = image.get()->ImageFloatImage;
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

}  // namespace

void registerCore() {
    benchmark::RegisterBenchmark("core/get_whole", getWhole);
    benchmark::RegisterBenchmark("core/set_whole", setWhole);
    benchmark::RegisterBenchmark("core/get_nearest_fractional", [](benchmark::State& st) { getFractional(st, 0); });
    benchmark::RegisterBenchmark("core/get_linear_fractional", [](benchmark::State& st) { getFractional(st, 1); });
    benchmark::RegisterBenchmark("core/plain_array_read_write", plainReadWrite);
}

}  // namespace bench
