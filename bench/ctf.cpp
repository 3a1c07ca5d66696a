// ctf: phase flipping (mode 0) of an n x n transform in place, 1.5 A
// pixels, windowed from 0.25 to 0.3 per A / the weights computed by the same
// loop into an array and one multiply.  Phase flipping twice gives the
// transform back, so repeated runs keep the values.
#include "ctfWeight.h"
#include "support/bench_image.h"
#include "support/inputs.h"
#include "support/plain.h"
#include "support/suite.h"

#if MRCOPS_BENCH_OPENCV
#include <opencv2/core.hpp>
#endif

namespace bench {
namespace {

constexpr float kPixel = 1.5f;
constexpr long kMode = 0;

// The coefficients as the core stores them: n/2 + 1 columns of n rows,
// negative rows wrapped, (re, im) pairs.
std::vector<float> input(int n) {
    Uniform u(14);
    std::vector<float> c(static_cast<size_t>(n / 2 + 1) * static_cast<size_t>(n) * 2);
    for (float& v : c) v = 2.0f * u.next() - 1.0f;
    return c;
}

float storedRow(int r, int n) { return static_cast<float>(r < n / 2 ? r : r - n); }

Image record(const std::vector<float>& c, int n) {
    Image t = makeImage(n, n, 1, mrcComplexFloatFT, kPixel);
    const int columns = n / 2 + 1;
    for (int r = 0; r < n; ++r)
        for (int x = 0; x < columns; ++x)
            for (int part = 0; part < 2; ++part)
                t.set(static_cast<float>(x), storedRow(r, n), 0.0f,
                      c[(static_cast<size_t>(r) * static_cast<size_t>(columns) + static_cast<size_t>(x)) * 2 + static_cast<size_t>(part)], part);
    return t;
}

std::vector<float> contents(const Image& t, int n) {
    const int columns = n / 2 + 1;
    std::vector<float> c(static_cast<size_t>(columns) * static_cast<size_t>(n) * 2);
    for (int r = 0; r < n; ++r)
        for (int x = 0; x < columns; ++x)
            for (int part = 0; part < 2; ++part)
                c[(static_cast<size_t>(r) * static_cast<size_t>(columns) + static_cast<size_t>(x)) * 2 + static_cast<size_t>(part)] =
                    static_cast<float>(t.at(static_cast<float>(x), storedRow(r, n), 0.0f, part));
    return c;
}

const std::vector<float>& ours(int n) {
    return cached<std::vector<float>>("ctf" + std::to_string(n), [n] {
        Image t = record(input(n), n);
        ctfInfo ctf = phaseFlipCtf();
        lmrcImageCTFCompensation(t.get(), &ctf, kMode);
        return contents(t, n);
    });
}

void runOurs(benchmark::State& state, int n) {
    Image t = record(input(n), n);
    ctfInfo ctf = phaseFlipCtf();
    for (auto _ : state) {
        lmrcImageCTFCompensation(t.get(), &ctf, kMode);
        benchmark::ClobberMemory();
    }
}

void runPlain(benchmark::State& state, int n) {
    std::vector<float> c = input(n);
    ctfInfo ctf = phaseFlipCtf();
    ctfPlain(&ctf, n, kPixel, kMode, c);
    mark(state, "identical", sameBits(c, ours(n)));
    for (auto _ : state) {
        ctfPlain(&ctf, n, kPixel, kMode, c);
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
}

#if MRCOPS_BENCH_OPENCV
// What an OpenCV user writes: the weights into a two-channel array by the
// same loop, then one element-wise multiply.
void weighOpenCV(ctfInfo* ctf, int n, cv::Mat& transform, cv::Mat& weights) {
    ctfVisit(ctf, n, kPixel, kMode, [&weights](int row, int x, float weight) {
        weights.at<cv::Vec2f>(row, x) = cv::Vec2f(weight, weight);
    });
    cv::multiply(transform, weights, transform);
}

void runOpenCV(benchmark::State& state, int n) {
    std::vector<float> c = input(n);
    cv::Mat transform(n, n / 2 + 1, CV_32FC2, c.data());
    cv::Mat weights(n, n / 2 + 1, CV_32FC2);
    ctfInfo ctf = phaseFlipCtf();
    weighOpenCV(&ctf, n, transform, weights);
    mark(state, "identical", sameBits(c, ours(n)));
    for (auto _ : state) {
        weighOpenCV(&ctf, n, transform, weights);
        benchmark::ClobberMemory();
    }
}
#endif

}  // namespace

void registerCtf() {
    for (int n : kSizes) {
        const std::string job = "ctf/" + std::to_string(n);
        add(job + "/ours", [n](benchmark::State& st) { runOurs(st, n); });
        add(job + "/plain", [n](benchmark::State& st) { runPlain(st, n); });
#if MRCOPS_BENCH_OPENCV
        addOpenCV(job, [n](benchmark::State& st) { runOpenCV(st, n); });
#endif
    }
}

}  // namespace bench
