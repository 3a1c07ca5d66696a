// picking: the search where particle pickers use it.  A 4096 x 4096
// micrograph of N(0, 1) noise with 200 faint particles (discs of radius r/4
// with a raised-cosine edge r/16 wide, amplitude 0.1 to 0.3, at random
// places), the clean particle (amplitude 0.2) as the r x r reference,
// r = 32, 64, 128, 256: no bound of blocks can drop an offset, and single
// pixels need nearly all their terms.  Every offset; the image is periodic
// (OpenCV gets it padded periodically to n + r - 1).
//   sad, sad_1                lmrcImageSearch by exact sums, every core / one
//   ncc, ncc_1, ssd, ssd_1    by the FFT metrics
//   sad_peaks5, ncc_peaks5, ssd_peaks5   lmrcImageSearchPeaks, 5 peaks a
//                             reference size apart, every core
//   opencv_ncc, opencv_ssd    matchTemplate TM_CCOEFF_NORMED / TM_SQDIFF +
//                             minMaxLoc, one thread (and _threads: its pool)
//   brute_force               sadBruteForce (support/plain.h) over 8 rows of
//                             4096 offsets, one core: pairs_per_second
// Counters: best_x, best_y (the best offset); opencv_offset (ncc, ssd: 1 when
// it is OpenCV's); exact (sad: 1 when its sum is bit for bit the residual
// routine's at its offset); same_as_1 (every core's answer is one core's).
// With MRCOPS_BENCH_PICKING naming a directory, each scene's image and
// reference go there as raw float32, x fastest (picking_image_R.f32,
// picking_ref_R.f32), for bench/picking_scipy.py.
#include "support/bench_image.h"
#include "support/inputs.h"
#include "support/plain.h"
#include "support/search.h"
#include "support/suite.h"

#if MRCOPS_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace bench {
namespace {

constexpr int kSide = 4096;
constexpr int kParticles = 200;
const int kReferences[] = {32, 64, 128, 256};

// A disc of radius r / 4 and an edge r / 16 wide, centred in r x r.
std::vector<float> particle(int r, float amplitude) {
    std::vector<float> p(static_cast<size_t>(r) * static_cast<size_t>(r));
    const double c = 0.5 * (r - 1), radius = r / 4.0, edge = r / 16.0;
    for (int y = 0; y < r; ++y)
        for (int x = 0; x < r; ++x) {
            const double d = std::hypot(x - c, y - c);
            const double t = std::min(1.0, std::max(0.0, (d - (radius - edge / 2.0)) / edge));
            p[static_cast<size_t>(y) * static_cast<size_t>(r) + static_cast<size_t>(x)] =
                static_cast<float>(amplitude * 0.5 * (1.0 + std::cos(3.141592653589793 * t)));
        }
    return p;
}

struct Scene {
    Scene(int size, std::vector<float> pixels, std::vector<float> reference)
        : r(size), image(std::move(pixels)), ref(std::move(reference)), imageRecord(floatImage(image, kSide, kSide)),
          refRecord(floatImage(ref, r, r)) {}
    int r;
    std::vector<float> image, ref;
    Image imageRecord, refRecord;
};

void writeRaw(const std::string& path, const std::vector<float>& values) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(values.data(), sizeof(float), values.size(), f);
    std::fclose(f);
}

// One scene at a time (4096 x 4096 twice over, and OpenCV's padded copy):
// the benchmarks of a reference size run one after the other.
const Scene& scene(int r) {
    static std::unique_ptr<Scene> current;
    if (current && current->r == r) return *current;
    current.reset();
    Gauss g(20261223u);
    std::vector<float> image(static_cast<size_t>(kSide) * static_cast<size_t>(kSide));
    for (float& v : image) v = g.next();
    const std::vector<float> shape = particle(r, 1.0f);
    Uniform u(77u + static_cast<uint64_t>(r));
    for (int k = 0; k < kParticles; ++k) {
        const int px = static_cast<int>(u.next() * kSide), py = static_cast<int>(u.next() * kSide);
        const float a = 0.1f + 0.2f * u.next();
        for (int y = 0; y < r; ++y)
            for (int x = 0; x < r; ++x)
                image[static_cast<size_t>((py + y) % kSide) * kSide + static_cast<size_t>((px + x) % kSide)] +=
                    a * shape[static_cast<size_t>(y) * static_cast<size_t>(r) + static_cast<size_t>(x)];
    }
    auto s = std::make_unique<Scene>(r, std::move(image), particle(r, 0.2f));
    if (const char* dir = std::getenv("MRCOPS_BENCH_PICKING")) {
        writeRaw(std::string(dir) + "/picking_image_" + std::to_string(r) + ".f32", s->image);
        writeRaw(std::string(dir) + "/picking_ref_" + std::to_string(r) + ".f32", s->ref);
    }
    current = std::move(s);
    return *current;
}

const char* metricName(int metric) {
    return metric == lmrcImageSearchNCC ? "ncc" : metric == lmrcImageSearchSSD ? "ssd" : "sad";
}

#if MRCOPS_BENCH_OPENCV
Match matchOpenCV(const cv::Mat& image, const cv::Mat& ref, int method) {
    cv::Mat scores;
    cv::matchTemplate(image, ref, scores, method);
    double least, most;
    cv::Point low, high;
    cv::minMaxLoc(scores, &least, &most, &low, &high);
    return method == cv::TM_SQDIFF ? Match{static_cast<float>(low.x), static_cast<float>(low.y), least}
                                   : Match{static_cast<float>(high.x), static_cast<float>(high.y), most};
}

// OpenCV's best offset for a metric, once per scene.
const Match& openCVBest(int r, int metric) {
    return cached<Match>("picking_opencv_" + std::to_string(r) + metricName(metric), [r, metric] {
        const Scene& s = scene(r);
        const cv::Mat image = periodicMat(s.image, kSide, r);
        std::vector<float> ref = s.ref;
        return matchOpenCV(image, cv::Mat(r, r, CV_32F, ref.data()), metric == lmrcImageSearchNCC ? cv::TM_CCOEFF_NORMED
                                                                                                  : cv::TM_SQDIFF);
    });
}
#endif

// The best offsets of one core, for the comparison of every core's.
const std::vector<Match>& oneCore(int r, int metric, int peaks) {
    return cached<std::vector<Match>>(
        "picking_one_" + std::to_string(r) + metricName(metric) + std::to_string(peaks),
        [r, metric, peaks] { return searchPeaksOf(scene(r).imageRecord, scene(r).refRecord, metric, 1, peaks); });
}

bool sameMatches(const std::vector<Match>& a, const std::vector<Match>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (!(a[k].x == b[k].x && a[k].y == b[k].y && std::memcmp(&a[k].sum, &b[k].sum, sizeof a[k].sum) == 0))
            return false;
    return true;
}

void runSearch(benchmark::State& state, int r, int metric, int threads, int peaks) {
    const Scene& s = scene(r);
    std::vector<Match> got;
    for (auto _ : state) got = searchPeaksOf(s.imageRecord, s.refRecord, metric, threads, peaks);
    state.counters["best_x"] = got.front().x;
    state.counters["best_y"] = got.front().y;
    state.counters["threads"] = threads;
    if (metric == lmrcImageSearchSAD && peaks == 1) {
        const double exact = residualSum(s.imageRecord, s.refRecord, got.front().x, got.front().y);
        mark(state, "exact", std::memcmp(&got.front().sum, &exact, sizeof exact) == 0);
    }
    // One core's answer, when this is another run (the one-core run is
    // itself when threads is 1; for five peaks by exact sums only where one
    // core takes seconds, not minutes).
    if (threads != 1) {
        if (peaks == 1 || metric != lmrcImageSearchSAD || r <= 64)
            mark(state, "same_as_1", sameMatches(got, oneCore(r, metric, peaks)));
    } else {
        cached<std::vector<Match>>("picking_one_" + std::to_string(r) + metricName(metric) + std::to_string(peaks),
                                   [&got] { return got; });
        mark(state, "same_as_1", true);
    }
#if MRCOPS_BENCH_OPENCV
    if (metric != lmrcImageSearchSAD) {
        const Match& theirs = openCVBest(r, metric);
        mark(state, "opencv_offset", got.front().x == theirs.x && got.front().y == theirs.y);
    }
#endif
}

#if MRCOPS_BENCH_OPENCV
void runOpenCV(benchmark::State& state, int r, int method) {
    const Scene& s = scene(r);
    const cv::Mat image = periodicMat(s.image, kSide, r);
    std::vector<float> ref = s.ref;
    const cv::Mat templ(r, r, CV_32F, ref.data());
    Match m{};
    for (auto _ : state) m = matchOpenCV(image, templ, method);
    state.counters["best_x"] = m.x;
    state.counters["best_y"] = m.y;
    state.counters["threads"] = cv::getNumThreads();
}
#endif

// Pixel pairs a second of the SIMD brute force, on one core, from rows of
// offsets enough for a tenth of a second or more.
void runBruteForce(benchmark::State& state, int r) {
    const Scene& s = scene(r);
    const int side = kSide + r - 1;
    const std::vector<float> padded = periodicPadding(s.image, kSide, r - 1);
    const int rows = std::max(1, 4 * 64 * 64 / r / r * 8);
    std::vector<float> sums;
    for (auto _ : state) {
        sadBruteForce(padded, side, s.ref, r, rows, sums);
        benchmark::DoNotOptimize(sums.data());
    }
    const double pairs = static_cast<double>(rows) * kBruteColumns * static_cast<double>(r) * static_cast<double>(r);
    state.counters["pairs_per_second"] = benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

void registerPicking() {
    for (int r : kReferences) {
        const std::string job = "picking/" + std::to_string(r);
        for (int metric : {lmrcImageSearchSAD, lmrcImageSearchNCC, lmrcImageSearchSSD}) {
            const std::string name = job + "/" + metricName(metric);
            // A second at least: a first call also pays for its fresh pages.
            add(name + "_1", [=](benchmark::State& st) { runSearch(st, r, metric, 1, 1); })->MinTime(1.0);
            add(name, [=](benchmark::State& st) { runSearch(st, r, metric, 0, 1); })->MinTime(1.0);
            add(name + "_peaks5", [=](benchmark::State& st) { runSearch(st, r, metric, 0, 5); })->MinTime(1.0);
        }
#if MRCOPS_BENCH_OPENCV
        addOpenCV(job, [=](benchmark::State& st) { runOpenCV(st, r, cv::TM_CCOEFF_NORMED); }, "opencv_ncc");
        addOpenCV(job, [=](benchmark::State& st) { runOpenCV(st, r, cv::TM_SQDIFF); }, "opencv_ssd");
#endif
        add(job + "/brute_force", [=](benchmark::State& st) { runBruteForce(st, r); });
    }
}

}  // namespace bench
