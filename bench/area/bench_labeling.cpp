// lmrcImageLabeling of a 2048 x 2048 random binary image through the image
// core, against the same two-pass labelling over raw float arrays.
#include "labelFaceConnected.hpp"
#include "lmrcImageLabeling.h"
#include "mrcImage.h"
#include "random_binary.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

namespace {

// Times face-connected labelling of one 2048 x 2048 image by the library routine and by
// labelFaceConnected on float arrays. Both runs take the same pixels from randomBinaryImage, fill
// their input before the timed loop, and make and release the label output inside it.
constexpr int kSide = 2048;

void BM_LabelingThroughCore(benchmark::State& state) {
    const std::vector<float> pixels = randomBinaryImage(kSide);
    mrcImage in;
    std::memset(&in, 0, sizeof in);
    in.Header.Cont.N = {kSide, kSide, 1};
    in.Header.Cont.Mode = mrcFloatImage;
    // Size and mode are set first, as the call receives nothing else that tells the image's size.
    mrcInit(&in, nullptr);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            mrcPixelDataSet(&in, static_cast<float>(x), static_cast<float>(y), 0.0f,
                            pixels[static_cast<size_t>(y) * kSide + x], 0);
    for (auto _ : state) {
        mrcImage label;
        // Zeroed in every iteration, since a local struct starts with undefined contents.
        std::memset(&label, 0, sizeof label);
        benchmark::DoNotOptimize(lmrcImageLabeling(&label, &in, 0));
        mrcImageFree(&label);
    }
    // The 64-bit iteration count comes first, so the product is not computed in int; one iteration
    // counts 4194304 pixels.
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
    mrcImageFree(&in);
}

// Same algorithm, reading and writing plain arrays, plus the label
// statistics the routine also computes.
void BM_LabelingRawArrays(benchmark::State& state) {
    const std::vector<float> pixels = randomBinaryImage(kSide);
    const size_t side = kSide;
    for (auto _ : state) {
        std::vector<float> labels(side * side);
        const uint32_t regions = labeling::labelFaceConnected<uint32_t>(
            side, side, 1,
            [&](size_t x, size_t y, size_t) { return pixels[y * side + x] != 0.0f; },
            [&](size_t x, size_t y, size_t, uint32_t l) {
                labels[y * side + x] = static_cast<float>(l);
            });
        benchmark::DoNotOptimize(regions);
        plainStatistics(labels);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

BENCHMARK(BM_LabelingThroughCore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelingRawArrays)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
