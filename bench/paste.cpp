// paste: an n x n image pasted at (8, 8) into an (n + 16) x (n + 16) one
// that already exists (lmrcImageCopy never allocates) / copyTo into a
// region; paste_outside: an n x n image pasted at (n / 2, n / 2) into an
// n x n one, three quarters of it beyond the edges / copyTo of the part
// inside.
#include "support/bench_image.h"
#include "support/inputs.h"
#include "support/plain.h"
#include "support/suite.h"

#if MRCOPS_BENCH_OPENCV
#include <opencv2/core.hpp>
#endif

namespace bench {
namespace {

// Used both as the paste offset and as the margin on each side: for n = 1024 the destination is
// 1040 wide and the source covers columns 8 to 1031.
constexpr int kBorder = 8;

// Every side builds its own source from this one call, which is what makes a bit-for-bit
// comparison of their results meaningful.
std::vector<float> source(int n) { return uniformPixels(n, 11, -500.0f, 500.0f); }

// The library's result, which the plain loop and OpenCV are checked against. The key carries the
// size, and its prefix must differ from oursOutside's, or one job would be compared with the
// other's pixels.
const std::vector<float>& ours(int n) {
    return cached<std::vector<float>>("paste" + std::to_string(n), [n] {
        const Image src = floatImage(source(n), n, n);
        Image dst = makeImage(n + 2 * kBorder, n + 2 * kBorder, 1, mrcFloatImage);
        lmrcImageCopy(dst.get(), src.get(), {kBorder, kBorder, 0});
        return pixelsOf(dst.get());
    });
}

void runOurs(benchmark::State& state, int n) {
    const Image src = floatImage(source(n), n, n);
    Image dst = makeImage(n + 2 * kBorder, n + 2 * kBorder, 1, mrcFloatImage);
    for (auto _ : state) {
        // Each pass writes the same pixels to the same place, so the work doesn't change however
        // many iterations run.
        lmrcImageCopy(dst.get(), src.get(), {kBorder, kBorder, 0});
        benchmark::ClobberMemory();
    }
}

void runPlain(benchmark::State& state, int n) {
    const std::vector<float> src = source(n);
    const int m = n + 2 * kBorder;
    // The comparison below covers the whole m x m array, so the untouched border counts as well as
    // the pasted pixels.
    std::vector<float> dst(static_cast<size_t>(m) * static_cast<size_t>(m), 0.0f);
    // One paste ahead of the timed loop supplies the result to check, keeping the comparison out
    // of the measurement.
    pastePlain(src, n, dst, m, kBorder);
    mark(state, "identical", sameBits(dst, ours(n)));
    for (auto _ : state) {
        pastePlain(src, n, dst, m, kBorder);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

#if MRCOPS_BENCH_OPENCV
void runOpenCV(benchmark::State& state, int n) {
    std::vector<float> src = source(n);
    // The matrix only wraps the vector's memory, so src has to outlive it.
    const cv::Mat s(n, n, CV_32F, src.data());
    const int m = n + 2 * kBorder;
    std::vector<float> dst(static_cast<size_t>(m) * static_cast<size_t>(m), 0.0f);
    cv::Mat d(m, m, CV_32F, dst.data());
    const cv::Rect region(kBorder, kBorder, n, n);
    // d(region) is a view into dst with the source's size and type, so copyTo writes straight into
    // dst and allocates nothing.
    s.copyTo(d(region));
    mark(state, "identical", sameBits(dst, ours(n)));
    for (auto _ : state) {
        s.copyTo(d(region));
        benchmark::ClobberMemory();
    }
}
#endif

// Partly outside: the source's last n - n / 2 rows and columns land.
int outsideAt(int n) { return n / 2; }

const std::vector<float>& oursOutside(int n) {
    return cached<std::vector<float>>("paste_outside" + std::to_string(n), [n] {
        const Image src = floatImage(source(n), n, n);
        Image dst = makeImage(n, n, 1, mrcFloatImage);
        // Converted beforehand because braces reject narrowing a run-time int to float; the
        // constant kBorder can be passed as it is.
        const float at = static_cast<float>(outsideAt(n));
        lmrcImageCopy(dst.get(), src.get(), {at, at, 0});
        return pixelsOf(dst.get());
    });
}

void runOursOutside(benchmark::State& state, int n) {
    const Image src = floatImage(source(n), n, n);
    Image dst = makeImage(n, n, 1, mrcFloatImage);
    const float at = static_cast<float>(outsideAt(n));
    for (auto _ : state) {
        lmrcImageCopy(dst.get(), src.get(), {at, at, 0});
        benchmark::ClobberMemory();
    }
}

void runPlainOutside(benchmark::State& state, int n) {
    const std::vector<float> src = source(n);
    std::vector<float> dst(static_cast<size_t>(n) * static_cast<size_t>(n), 0.0f);
    pasteClippedPlain(src, n, dst, n, outsideAt(n));
    mark(state, "identical", sameBits(dst, oursOutside(n)));
    for (auto _ : state) {
        pasteClippedPlain(src, n, dst, n, outsideAt(n));
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

#if MRCOPS_BENCH_OPENCV
void runOpenCVOutside(benchmark::State& state, int n) {
    std::vector<float> src = source(n);
    const cv::Mat s(n, n, CV_32F, src.data());
    std::vector<float> dst(static_cast<size_t>(n) * static_cast<size_t>(n), 0.0f);
    cv::Mat d(n, n, CV_32F, dst.data());
    const int at = outsideAt(n), inside = n - at;
    // OpenCV rejects a region reaching outside its matrix, so the clipping is done by hand: both
    // rectangles are n - at wide, 3 for n = 5, where at is 2.
    s(cv::Rect(0, 0, inside, inside)).copyTo(d(cv::Rect(at, at, inside, inside)));
    mark(state, "identical", sameBits(dst, oursOutside(n)));
    for (auto _ : state) {
        s(cv::Rect(0, 0, inside, inside)).copyTo(d(cv::Rect(at, at, inside, inside)));
        benchmark::ClobberMemory();
    }
}
#endif

}  // namespace

void registerPaste() {
    // The lambdas run only after this function has returned, so they capture n by value.
    for (int n : kSizes) {
        const std::string job = "paste/" + std::to_string(n);
        add(job + "/ours", [n](benchmark::State& st) { runOurs(st, n); });
        add(job + "/plain", [n](benchmark::State& st) { runPlain(st, n); });
#if MRCOPS_BENCH_OPENCV
        addOpenCV(job, [n](benchmark::State& st) { runOpenCV(st, n); });
#endif
        const std::string outside = "paste_outside/" + std::to_string(n);
        add(outside + "/ours", [n](benchmark::State& st) { runOursOutside(st, n); });
        add(outside + "/plain", [n](benchmark::State& st) { runPlainOutside(st, n); });
#if MRCOPS_BENCH_OPENCV
        addOpenCV(outside, [n](benchmark::State& st) { runOpenCVOutside(st, n); });
#endif
    }
}

}  // namespace bench
