// search: every offset of an n x n micrograph (white noise, N(0, 1)) for an
// r x r reference cut from it at (3n/8 + 1, 5n/8 + 1) with N(0, 0.5) noise
// added, 1024² / 32² and 4096² / 64², and the same reference in a constant
// image, where every offset ties.  The image is periodic, so OpenCV gets it
// padded periodically to n + r - 1 and compares the same pixel pairs.
//   find, find_1, find_2, find_4  lmrcImageSearch on every core, on 1, 2, 4
//   ssda                           the SSDA routine from an infinite threshold (1024² only)
//   plain                          the routine's loop on the raw arrays, one core (1024² only)
//   opencv, opencv_threads         matchTemplate TM_SQDIFF + minMaxLoc, one thread, its pool
//   memory                         one lmrcImageSearch on every core: the process's peak
//                                  resident size over it, beyond what it held before (4096²
//                                  only: smaller blocks come back from the heap unseen)
// Counters: found (the planted offset; (0, 0) in the constant image, where
// the first offset wins), exact (the sum is bit for bit the residual
// routine's at that offset) and, at 1024², identical (offset and sum bit for
// bit those of the routine's loop on the arrays over every offset, which the
// ssda row shows to be the routine's own).
#include "mrcImageSearch.h"
#include "support/bench_image.h"
#include "support/inputs.h"
#include "support/plain.h"
#include "support/search.h"
#include "support/suite.h"

#if MRCOPS_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <cmath>
#include <fstream>
#include <map>
#include <string>

namespace bench {
namespace {

struct Scene {
    int n, r, px, py;
    bool constant;
    std::vector<float> image, ref;
};

const Scene& scene(int n, bool constant) {
    static std::map<std::pair<int, bool>, Scene> scenes;
    const auto key = std::make_pair(n, constant);
    auto it = scenes.find(key);
    if (it != scenes.end()) return it->second;
    const int r = n >= 4096 ? 64 : 32;
    Scene s{n, r, (3 * n) / 8 + 1, (5 * n) / 8 + 1, constant, {}, {}};
    Gauss g(static_cast<uint64_t>(n) * 7919u + static_cast<uint64_t>(r));
    s.image.resize(static_cast<size_t>(n) * static_cast<size_t>(n));
    if (constant) {
        for (float& v : s.image) v = 1.5f;
    } else {
        for (float& v : s.image) v = g.next();
    }
    s.ref.resize(static_cast<size_t>(r) * static_cast<size_t>(r));
    for (int y = 0; y < r; ++y)
        for (int x = 0; x < r; ++x)
            s.ref[static_cast<size_t>(y) * static_cast<size_t>(r) + static_cast<size_t>(x)] =
                s.image[static_cast<size_t>((s.py + y) % n) * static_cast<size_t>(n) + static_cast<size_t>((s.px + x) % n)] +
                0.5f * g.next();
    return scenes.emplace(key, std::move(s)).first->second;
}

std::string sceneName(bool constant) { return constant ? "search_constant" : "search"; }

struct Records {
    Image image, ref;
};

Records records(const Scene& s) { return {floatImage(s.image, s.n, s.n), floatImage(s.ref, s.r, s.r)}; }

Match searchFind(const Records& rec, int threads) {
    return searchPeaksOf(rec.image, rec.ref, lmrcImageSearchSAD, threads, 1).front();
}

Match searchRoutine(const Records& rec, int n) {
    lmrcImageSSDAInfo info{};
    info.Threshold = HUGE_VAL;
    info.optimump = {NAN, NAN, 0.0f};
    info.smax = {static_cast<float>(n - 1), static_cast<float>(n - 1), 0.0f};
    lmrcImageSSDAAutomaticThresholdAndFineSearch(rec.image.get(), rec.ref.get(), &info, 0);
    return {info.optimump.x, info.optimump.y, info.Threshold};
}

// The answer every side is checked against at 1024²: the routine's loop on
// the arrays (far too slow at 4096²).
constexpr int kCheckedSize = 1024;

const Match& reference(const Scene& s) {
    return cached<Match>(sceneName(s.constant) + std::to_string(s.n),
                         [&s] { return searchPlain(s.image, s.n, s.ref, s.r, s.n); });
}

void markMatch(benchmark::State& state, const Scene& s, const Records& rec, const Match& m) {
    const float wantX = s.constant ? 0.0f : static_cast<float>(s.px), wantY = s.constant ? 0.0f : static_cast<float>(s.py);
    mark(state, "found", m.x == wantX && m.y == wantY);
    const double exact = residualSum(rec.image, rec.ref, m.x, m.y);
    mark(state, "exact", std::memcmp(&m.sum, &exact, sizeof exact) == 0);
    if (s.n > kCheckedSize) return;
    const Match& plain = reference(s);
    mark(state, "identical", m.x == plain.x && m.y == plain.y && std::memcmp(&m.sum, &plain.sum, sizeof m.sum) == 0);
}

void runFind(benchmark::State& state, const Scene& s, int threads) {
    const Records rec = records(s);
    markMatch(state, s, rec, searchFind(rec, threads));
    for (auto _ : state) benchmark::DoNotOptimize(searchFind(rec, threads));
    state.counters["threads"] = mrcImageJobThreadCount(threads);
}

void runRoutine(benchmark::State& state, const Scene& s) {
    const Records rec = records(s);
    Match m{};
    for (auto _ : state) m = searchRoutine(rec, s.n);
    markMatch(state, s, rec, m);
}

void runPlain(benchmark::State& state, const Scene& s) {
    const Records rec = records(s);
    Match m{};
    for (auto _ : state) m = searchPlain(s.image, s.n, s.ref, s.r, s.n);
    markMatch(state, s, rec, m);
}

// Resident sizes of this process in KiB (VmRSS, VmHWM).
long residentKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
    return -1;
}

// The peak over one search, beyond what the process held before it (the
// image's record among that): writing 5 to clear_refs resets VmHWM to the
// current size.
void runMemory(benchmark::State& state, const Scene& s) {
    const Records rec = records(s);
    double extraMiB = 0.0;
    for (auto _ : state) {
        const long before = residentKiB("VmRSS");
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        reset.close();
        if (!reset || before < 0) {
            state.SkipWithError("no /proc/self/clear_refs to reset the peak resident size");
            return;
        }
        benchmark::DoNotOptimize(searchFind(rec, 0));
        extraMiB = static_cast<double>(residentKiB("VmHWM") - before) / 1024.0;
    }
    const double imageMiB = static_cast<double>(s.n) * static_cast<double>(s.n) * sizeof(float) / 1048576.0;
    state.counters["extra_MiB"] = extraMiB;
    state.counters["image_MiB"] = imageMiB;
}

#if MRCOPS_BENCH_OPENCV
cv::Mat periodic(const Scene& s) { return periodicMat(s.image, s.n, s.r); }

Match searchOpenCV(const cv::Mat& image, const cv::Mat& ref) {
    cv::Mat scores;
    cv::matchTemplate(image, ref, scores, cv::TM_SQDIFF);
    double least;
    cv::Point at;
    cv::minMaxLoc(scores, &least, nullptr, &at, nullptr);
    return {static_cast<float>(at.x), static_cast<float>(at.y), least};
}

void runOpenCV(benchmark::State& state, const Scene& s) {
    const cv::Mat image = periodic(s);
    std::vector<float> refPixels = s.ref;
    const cv::Mat ref(s.r, s.r, CV_32F, refPixels.data());
    // Squared differences: a minimum among ties, not the absolute sum; the
    // planted offset is what it must find.
    const Match m = searchOpenCV(image, ref);
    mark(state, "found", s.constant || (m.x == static_cast<float>(s.px) && m.y == static_cast<float>(s.py)));
    for (auto _ : state) benchmark::DoNotOptimize(searchOpenCV(image, ref));
    state.counters["threads"] = cv::getNumThreads();
}
#endif

}  // namespace

void registerSearch() {
    for (bool constant : {false, true})
        for (int n : {1024, 4096}) {
            const std::string job = sceneName(constant) + "/" + std::to_string(n);
            add(job + "/find", [=](benchmark::State& st) { runFind(st, scene(n, constant), 0); });
            for (int threads : {1, 2, 4})
                add(job + "/find_" + std::to_string(threads),
                    [=](benchmark::State& st) { runFind(st, scene(n, constant), threads); });
            if (n <= kCheckedSize) {
                benchmark::RegisterBenchmark((job + "/ssda").c_str(), [=](benchmark::State& st) {
                    runRoutine(st, scene(n, constant));
                })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
                benchmark::RegisterBenchmark((job + "/plain").c_str(), [=](benchmark::State& st) {
                    runPlain(st, scene(n, constant));
                })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
            }
            if (n > kCheckedSize)
                benchmark::RegisterBenchmark((job + "/memory").c_str(), [=](benchmark::State& st) {
                    runMemory(st, scene(n, constant));
                })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
#if MRCOPS_BENCH_OPENCV
            addOpenCV(job, [=](benchmark::State& st) { runOpenCV(st, scene(n, constant)); });
#endif
        }
}

}  // namespace bench
