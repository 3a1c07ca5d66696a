// lmrcImageCopy of a 2048 x 2048 float image against a plain loop over the
// two arrays doing the same work; the ratio is printed after the run.
#include "mrcImage.h"

#include "../support/ratio_main.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Two benchmarks paste the same square of kSize pixels a side, at offset (8, 8), into a
// destination 16 pixels larger a side, which leaves a border of 8 untouched all round. Both fill
// their source and create their destination before the timed loop, so the loop measures the paste
// alone. main passes the two benchmark names as strings, so renaming a function means changing its
// string there too.
constexpr int kSize = 2048;

mrcImage makeFloatImage(int n) {
    mrcImage image;
    // Header fields not set below are zero when mrcInit runs. Size and mode go in first because
    // mrcInit gets them only through the header.
    std::memset(&image, 0, sizeof image);
    image.Header.Cont.N = {n, n, 1};
    image.Header.Cont.Mode = mrcFloatImage;
    mrcInit(&image, nullptr);
    return image;
}

void BM_lmrcImageCopy(benchmark::State& state) {
    mrcImage src = makeFloatImage(kSize);
    mrcImage dst = makeFloatImage(kSize + 16);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            mrcPixelDataSet(&src, static_cast<float>(x), static_cast<float>(y), 0.0f,
                            static_cast<double>((y * kSize + x) % 977), 0);
    // The last column written is 8 + 2047 = 2055, inside the 2064 of the destination.
    const mrcImageParaTypeRealCoord to = {8, 8, 0};
    for (auto _ : state) {
        lmrcImageCopy(&dst, &src, to);
        // Makes the compiler treat the written pixels as observed, so the copy cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
    mrcImageFree(&src);
    mrcImageFree(&dst);
}

// The same paste straight on the float arrays: the floor for this work.
void BM_PlainLoopCopy(benchmark::State& state) {
    std::vector<float> src(static_cast<size_t>(kSize) * kSize);
    std::vector<float> dst(static_cast<size_t>(kSize + 16) * (kSize + 16));
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(i % 977);
    for (auto _ : state) {
        for (int y = 0; y < kSize; ++y) {
            const float* s = &src[static_cast<size_t>(y) * kSize];
            // Row 0 starts at element 8 * 2064 + 8 = 16520.
            float* d = &dst[static_cast<size_t>(y + 8) * (kSize + 16) + 8];
            for (int x = 0; x < kSize; ++x) d[x] = s[x];
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

BENCHMARK(BM_lmrcImageCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoopCopy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return benchinputs::runWithRatio(argc, argv, "BM_lmrcImageCopy", "BM_PlainLoopCopy", "lmrcImageCopy / plain loop");
}
