// lmrcImageCalcArea's own work (label statistics, counting pass, area image,
// writing pass, area statistics) on a 2048 x 2048 random binary image,
// against a plain loop doing the same over raw arrays.  The labelling is
// done once beforehand; the stand-in below leaves that label image as it is.
#include "labelFaceConnected.hpp"
#include "mrcImage.h"
#include "random_binary.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" int lmrcImageLabeling(mrcImage*, mrcImage*, int) { return 0; }

namespace {

constexpr int kSide = 2048;

std::vector<float> rawLabels(const std::vector<float>& pixels) {
    const size_t side = kSide;
    std::vector<float> labels(side * side);
    labeling::labelFaceConnected<uint32_t>(
        side, side, 1, [&](size_t x, size_t y, size_t) { return pixels[y * side + x] != 0.0f; },
        [&](size_t x, size_t y, size_t, uint32_t l) { labels[y * side + x] = static_cast<float>(l); });
    return labels;
}

// The start message once per call would flood the benchmark's output.
class QuietStderr {
public:
    QuietStderr() : saved_(dup(2)) {
        std::fflush(stderr);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
    }
    ~QuietStderr() {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
    }

private:
    int saved_;
};

void BM_AreaPassesThroughCore(benchmark::State& state) {
    const std::vector<float> labels = rawLabels(randomBinaryImage(kSide));
    mrcImage in, label;
    std::memset(&in, 0, sizeof in);
    in.Header.Cont.N = {kSide, kSide, 1};
    in.Header.Cont.Mode = mrcFloatImage;
    mrcInit(&in, nullptr);
    std::memset(&label, 0, sizeof label);
    label.Header = in.Header;
    mrcInit(&label, nullptr);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            mrcPixelDataSet(&label, static_cast<float>(x), static_cast<float>(y), 0.0f,
                            labels[static_cast<size_t>(y) * kSide + x], 0);
    {
        QuietStderr quiet;
        for (auto _ : state) {
            mrcImage area;
            std::memset(&area, 0, sizeof area);
            lmrcImageCalcArea(&area, &label, &in, 0);
            benchmark::DoNotOptimize(area.Header.Cont.AMax);
            mrcImageFree(&area);
        }
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
    mrcImageFree(&label);
    mrcImageFree(&in);
}

// The plain loops, visiting pixels in the operation's order (x outermost,
// so each step strides a whole row: range(0) = 1) or in storage order
// (range(0) = 0), to tell the cost of the calls from that of the order.
void BM_AreaPassesRawArrays(benchmark::State& state) {
    const std::vector<float> labels = rawLabels(randomBinaryImage(kSide));
    const bool xOuter = state.range(0) != 0;
    const size_t side = kSide;
    auto visit = [&](auto&& body) {
        if (xOuter) {
            for (size_t x = 0; x < side; ++x)
                for (size_t y = 0; y < side; ++y) body(y * side + x);
        } else {
            for (size_t i = 0; i < side * side; ++i) body(i);
        }
    };
    auto index = [](float l) { return static_cast<size_t>(static_cast<double>(l) + 0.5); };
    for (auto _ : state) {
        float top = labels[0];
        for (float l : labels) top = l > top ? l : top;
        std::vector<int32_t> count(index(top) + 1, 0);
        visit([&](size_t i) { ++count[index(labels[i])]; });
        std::vector<float> area(labels.size());
        visit([&](size_t i) {
            area[i] = std::fabs(labels[i]) < 1e-6 ? 0.0f : static_cast<float>(count[index(labels[i])]);
        });
        plainStatistics(area);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

BENCHMARK(BM_AreaPassesThroughCore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AreaPassesRawArrays)->ArgName("xOuter")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
