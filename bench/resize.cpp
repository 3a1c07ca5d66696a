// resize_nearest, resize_linear: lmrcImageSamplingUnitChange from pixel
// size 1 to 0.75 (about 4/3 as many pixels a side, read at x / k with
// k = 1 / 0.75 in float) / resize with INTER_NEAREST or INTER_LINEAR.
// Every side makes its new output inside the timed loop and releases it.
#include "support/bench_image.h"
#include "support/inputs.h"
#include "support/plain.h"
#include "support/suite.h"

#if MRCOPS_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace bench {
namespace {

// Each side resizes the pixels of input(n) by the same ratio, with method 0 for nearest and 1 for
// linear. ours holds the routine's output for a size and method, and the other sides compare one
// untimed result with it before their loops start. The plain loop is run in two variants, chosen
// by routineOrder, and each is checked separately.
constexpr float kNewPixel = 0.75f;

float ratio() { return 1.0f / kNewPixel; }

std::vector<float> input(int n) { return uniformPixels(n, 12, -512.0f, 512.0f); }

lmrcImageSamplingUnitChangeInfo info(int method) {
    // The braces zero every field that is not set below.
    lmrcImageSamplingUnitChangeInfo i{};
    i.L = {kNewPixel, kNewPixel, 0.0f};
    i.SamplingMethodMode = method;
    return i;
}

const std::vector<float>& ours(int n, int method) {
    // Size and method are both in the key, with a slash between them so that their digits cannot
    // run together.
    return cached<std::vector<float>>("resize" + std::to_string(n) + "/" + std::to_string(method), [n, method] {
        const Image in = floatImage(input(n), n, n);
        // The output is passed in without a size or mode; the routine sets it up from the input
        // and the info.
        Image out;
        lmrcImageSamplingUnitChange(out.get(), in.get(), 0, info(method));
        return pixelsOf(out.get());
    });
}

void runOurs(benchmark::State& state, int n, int method) {
    const Image in = floatImage(input(n), n, n);
    for (auto _ : state) {
        // Declared inside the loop so that creating and releasing the output count towards the
        // time.
        Image out;
        lmrcImageSamplingUnitChange(out.get(), in.get(), 0, info(method));
        benchmark::DoNotOptimize(out.get()->Image);
    }
}

void runPlain(benchmark::State& state, int n, int method, bool routineOrder) {
    const std::vector<float> in = input(n);
    mark(state, "identical", sameBits(resizePlain(in, n, ratio(), method, routineOrder), ours(n, method)));
    // The returned vector lives until the end of the statement, so the pointer is still valid
    // here, and its release is timed as well.
    for (auto _ : state) benchmark::DoNotOptimize(resizePlain(in, n, ratio(), method, routineOrder).data());
}

#if MRCOPS_BENCH_OPENCV
void runOpenCV(benchmark::State& state, int n, int method) {
    std::vector<float> in = input(n);
    const cv::Mat s(n, n, CV_32F, in.data());
    const int m = resizedSize(n, ratio());
    const int interpolation = method == 0 ? cv::INTER_NEAREST : cv::INTER_LINEAR;
    cv::Mat d;
    // With both factors 0, OpenCV takes the scale from the two sizes, m / n, and not from ratio();
    // where m was rounded the two differ slightly.
    cv::resize(s, d, cv::Size(m, m), 0, 0, interpolation);
    // resize allocated d itself, so its rows are contiguous and can be copied as one range of
    // total() floats.
    mark(state, "identical", sameBits(std::vector<float>(d.ptr<float>(), d.ptr<float>() + d.total()), ours(n, method)));
    for (auto _ : state) {
        cv::Mat out;
        cv::resize(s, out, cv::Size(m, m), 0, 0, interpolation);
        benchmark::DoNotOptimize(out.data);
    }
}
#endif

}  // namespace

void registerResize() {
    // Methods form the outer loop, so all sizes of nearest are registered before linear.
    for (int method : {0, 1})
        for (int n : kSizes) {
            const std::string job = (method == 0 ? "resize_nearest/" : "resize_linear/") + std::to_string(n);
            add(job + "/ours", [n, method](benchmark::State& st) { runOurs(st, n, method); });
            add(job + "/plain", [n, method](benchmark::State& st) { runPlain(st, n, method, false); });
            add(job + "/plain_routine_order", [n, method](benchmark::State& st) { runPlain(st, n, method, true); });
#if MRCOPS_BENCH_OPENCV
            addOpenCV(job, [n, method](benchmark::State& st) { runOpenCV(st, n, method); });
#endif
        }
}

}  // namespace bench
