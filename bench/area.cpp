// labeling: lmrcImageLabeling, face-connected regions of a random binary
// image numbered into a new float label image with its statistics /
// connectedComponents.
// area: lmrcImageCalcArea, the labelling and then each region pixel's
// region area in a new image with its statistics /
// connectedComponentsWithStats and a lookup.
// About half the pixels are set: many small regions.
#include "lmrcImageLabeling.h"
#include "support/bench_image.h"
#include "support/inputs.h"
#include "support/plain.h"
#include "support/suite.h"

#if MRCOPS_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <cstdint>

namespace bench {
namespace {

// Times region labelling and region area at each size in kSizes, by the library routine, by plain
// array loops and, when MRCOPS_BENCH_OPENCV is set, by OpenCV. Each variant asks randomBinary for
// its input, and the comparisons rely on getting the same pixels every time. The plain and OpenCV
// runs first compare one result with the routine's, which oursLabels and oursArea obtain through
// cached, and record the "identical" counter before timing starts. The two register functions at
// the end bind size and variant into lambdas.
const std::vector<float>& oursLabels(int n) {
    return cached<std::vector<float>>("labels" + std::to_string(n), [n] {
        Image in = floatImage(randomBinary(n), n, n);
        Image label;
        lmrcImageLabeling(label.get(), in.get(), 0);
        return pixelsOf(label.get());
    });
}

// The key prefix keeps areas apart from the labels of the same size, as both are requested as the
// same type.
const std::vector<float>& oursArea(int n) {
    return cached<std::vector<float>>("area" + std::to_string(n), [n] {
        Image in = floatImage(randomBinary(n), n, n);
        Image label, area;
        lmrcImageCalcArea(area.get(), label.get(), in.get(), 0);
        return pixelsOf(area.get());
    });
}

void runLabelingOurs(benchmark::State& state, int n) {
    Image in = floatImage(randomBinary(n), n, n);
    for (auto _ : state) {
        // The label image is new in every iteration, so making and destroying it is part of the
        // timed work.
        Image label;
        benchmark::DoNotOptimize(lmrcImageLabeling(label.get(), in.get(), 0));
    }
}

void runLabelingPlain(benchmark::State& state, int n) {
    const std::vector<float> in = randomBinary(n);
    // Runs ahead of the loop, so neither this labelling nor the routine's reference result is
    // timed.
    mark(state, "identical", sameBits(labelPlain(in, n).labels, oursLabels(n)));
    for (auto _ : state) {
        const Labels labels = labelPlain(in, n);
        benchmark::DoNotOptimize(labels.labels.data());
        benchmark::DoNotOptimize(labels.statistics);
    }
}

void runAreaOurs(benchmark::State& state, int n) {
    Image in = floatImage(randomBinary(n), n, n);
    for (auto _ : state) {
        Image label, area;
        lmrcImageCalcArea(area.get(), label.get(), in.get(), 0);
        benchmark::DoNotOptimize(area.header().AMax);
    }
}

// Both values of routineOrder are checked against the same oursArea(n), because the visiting order
// must not change the areas.
void runAreaPlain(benchmark::State& state, int n, bool routineOrder) {
    const std::vector<float> in = randomBinary(n);
    mark(state, "identical", sameBits(areaPlain(in, n, routineOrder).area, oursArea(n)));
    for (auto _ : state) {
        const Areas areas = areaPlain(in, n, routineOrder);
        benchmark::DoNotOptimize(areas.area.data());
        benchmark::DoNotOptimize(areas.statistics);
    }
}

#if MRCOPS_BENCH_OPENCV
// Needs a CV_32S matrix because of at<int32_t>. Labels up to 16777216 convert to float exactly.
std::vector<float> asFloats(const cv::Mat& m) {
    std::vector<float> out;
    out.reserve(m.total());
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) out.push_back(static_cast<float>(m.at<int32_t>(y, x)));
    return out;
}

cv::Mat labelsOpenCV(const cv::Mat& in) {
    cv::Mat labels;
    // The comparison gives the 8-bit mask that connectedComponents requires, and 4 selects
    // neighbours across faces only.
    cv::connectedComponents(in != 0.0f, labels, 4, CV_32S);
    return labels;
}

cv::Mat areaOpenCV(const cv::Mat& in) {
    cv::Mat labels, stats, centroids;
    cv::connectedComponentsWithStats(in != 0.0f, labels, stats, centroids, 4, CV_32S);
    cv::Mat area(in.rows, in.cols, CV_32F);
    for (int y = 0; y < in.rows; ++y) {
        const int32_t* l = labels.ptr<int32_t>(y);
        float* a = area.ptr<float>(y);
        // Row 0 of stats describes the background, so without the test for label 0 unset pixels
        // would receive the background's size.
        for (int x = 0; x < in.cols; ++x)
            a[x] = l[x] == 0 ? 0.0f : static_cast<float>(stats.at<int32_t>(l[x], cv::CC_STAT_AREA));
    }
    return area;
}

void runLabelingOpenCV(benchmark::State& state, int n) {
    std::vector<float> in = randomBinary(n);
    // The matrix uses the vector's memory without copying it, so in has to outlive s.
    const cv::Mat s(n, n, CV_32F, in.data());
    mark(state, "identical", sameBits(asFloats(labelsOpenCV(s)), oursLabels(n)));
    for (auto _ : state) benchmark::DoNotOptimize(labelsOpenCV(s).data);
}

void runAreaOpenCV(benchmark::State& state, int n) {
    std::vector<float> in = randomBinary(n);
    const cv::Mat s(n, n, CV_32F, in.data());
    const cv::Mat area = areaOpenCV(s);
    // Reading the matrix as one pointer range works because a newly allocated cv::Mat has no gaps
    // between rows.
    mark(state, "identical", sameBits(std::vector<float>(area.ptr<float>(), area.ptr<float>() + area.total()), oursArea(n)));
    for (auto _ : state) benchmark::DoNotOptimize(areaOpenCV(s).data);
}
#endif

}  // namespace

void registerLabeling() {
    for (int n : kSizes) {
        const std::string job = "labeling/" + std::to_string(n);
        add(job + "/ours", [n](benchmark::State& st) { runLabelingOurs(st, n); });
        add(job + "/plain", [n](benchmark::State& st) { runLabelingPlain(st, n); });
#if MRCOPS_BENCH_OPENCV
        addOpenCV(job, [n](benchmark::State& st) { runLabelingOpenCV(st, n); });
#endif
    }
}

void registerArea() {
    for (int n : kSizes) {
        const std::string job = "area/" + std::to_string(n);
        add(job + "/ours", [n](benchmark::State& st) { runAreaOurs(st, n); });
        add(job + "/plain", [n](benchmark::State& st) { runAreaPlain(st, n, false); });
        add(job + "/plain_routine_order", [n](benchmark::State& st) { runAreaPlain(st, n, true); });
#if MRCOPS_BENCH_OPENCV
        addOpenCV(job, [n](benchmark::State& st) { runAreaOpenCV(st, n); });
#endif
    }
}

}  // namespace bench
