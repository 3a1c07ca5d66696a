// search: an r x r reference planted with noise in an n x n noise image,
// searched over the offsets 0 .. w - 1 on both axes, w = n / 4, so the
// window grows with the image (it stays inside the image: no offset wraps,
// and OpenCV sees the same pairs).  r is 32 at 512 and 64 above.
// ours: the SSDA search from an infinite threshold; ours_seeded: the jobs
// library's lmrcImageSearch, which gives the same offset and sum; OpenCV:
// matchTemplate TM_SQDIFF and minMaxLoc.
#include "mrcImageSearch.h"
#include "support/bench_image.h"
#include "support/inputs.h"
#include "support/plain.h"
#include "support/suite.h"

#if MRCOPS_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <cmath>
#include <map>

namespace bench {
namespace {

struct Scene {
    int n, r, w, px, py;
    std::vector<float> image, ref;
};

const Scene& scene(int n) {
    static std::map<int, Scene> scenes;
    auto it = scenes.find(n);
    if (it != scenes.end()) return it->second;
    const int r = n <= 512 ? 32 : 64, w = n / 4;
    Scene s{n, r, w, (3 * w) / 8 + 1, (5 * w) / 8 + 1, {}, {}};
    s.ref.resize(static_cast<size_t>(r) * static_cast<size_t>(r));
    for (int y = 0; y < r; ++y)
        for (int x = 0; x < r; ++x) {
            const float dx = static_cast<float>(x - r / 2), dy = static_cast<float>(y - (7 * r) / 16);
            const float radius = 0.3f * static_cast<float>(r);
            s.ref[static_cast<size_t>(y) * static_cast<size_t>(r) + static_cast<size_t>(x)] =
                (dx * dx + dy * dy < radius * radius ? 40.0f : 0.0f) + 0.5f * static_cast<float>(x);
        }
    s.image = uniformPixels(n, 13, 0.0f, 40.0f);
    Uniform u(14);
    for (int y = 0; y < r; ++y)
        for (int x = 0; x < r; ++x)
            s.image[static_cast<size_t>(s.py + y) * static_cast<size_t>(n) + static_cast<size_t>(s.px + x)] =
                s.ref[static_cast<size_t>(y) * static_cast<size_t>(r) + static_cast<size_t>(x)] + 2.0f * u.next();
    return scenes.emplace(n, std::move(s)).first->second;
}

struct Records {
    Image image, ref;
};

Records records(const Scene& s) { return {floatImage(s.image, s.n, s.n), floatImage(s.ref, s.r, s.r)}; }

Match searchOurs(const Records& rec, int w) {
    lmrcImageSSDAInfo info{};
    info.Threshold = HUGE_VAL;
    info.smax = {static_cast<float>(w - 1), static_cast<float>(w - 1), 0.0f};
    lmrcImageSSDAAutomaticThresholdAndFineSearch(rec.image.get(), rec.ref.get(), &info, 0);
    return {info.optimump.x, info.optimump.y, info.Threshold};
}

Match searchSeeded(const Records& rec, int w) {
    lmrcImageSearchInfo info;
    lmrcImageSearchInfoInit(&info, rec.image.get());
    info.smax = {static_cast<float>(w - 1), static_cast<float>(w - 1), 0.0f};
    lmrcImageSearchResult r;
    if (lmrcImageSearch(&r, rec.image.get(), rec.ref.get(), &info, nullptr, nullptr, 0) != mrcImageJobDone)
        return {NAN, NAN, NAN};
    return {r.optimump.x, r.optimump.y, r.sum};
}

const Match& reference(const Scene& s) {
    return cached<Match>("search" + std::to_string(s.n), [&s] { return searchOurs(records(s), s.w); });
}

void markMatch(benchmark::State& state, const Scene& s, const Match& m, bool compareSum) {
    mark(state, "found", m.x == static_cast<float>(s.px) && m.y == static_cast<float>(s.py));
    const Match& ours = reference(s);
    bool same = m.x == ours.x && m.y == ours.y;
    if (compareSum) same = same && std::memcmp(&m.sum, &ours.sum, sizeof m.sum) == 0;
    mark(state, "identical", same);
}

void runOurs(benchmark::State& state, int n) {
    const Scene& s = scene(n);
    const Records rec = records(s);
    markMatch(state, s, reference(s), true);
    for (auto _ : state) benchmark::DoNotOptimize(searchOurs(rec, s.w));
}

void runSeeded(benchmark::State& state, int n) {
    const Scene& s = scene(n);
    const Records rec = records(s);
    markMatch(state, s, searchSeeded(rec, s.w), true);
    for (auto _ : state) benchmark::DoNotOptimize(searchSeeded(rec, s.w));
}

void runPlain(benchmark::State& state, int n) {
    const Scene& s = scene(n);
    markMatch(state, s, searchPlain(s.image, s.n, s.ref, s.r, s.w), true);
    for (auto _ : state) benchmark::DoNotOptimize(searchPlain(s.image, s.n, s.ref, s.r, s.w));
}

#if MRCOPS_BENCH_OPENCV
Match searchOpenCV(const Scene& s, const cv::Mat& image, const cv::Mat& ref) {
    const int span = s.w + s.r - 1;
    cv::Mat scores;
    cv::matchTemplate(image(cv::Rect(0, 0, span, span)), ref, scores, cv::TM_SQDIFF);
    double least;
    cv::Point at;
    cv::minMaxLoc(scores, &least, nullptr, &at, nullptr);
    return {static_cast<float>(at.x), static_cast<float>(at.y), least};
}

void runOpenCV(benchmark::State& state, int n) {
    Scene s = scene(n);
    const cv::Mat image(n, n, CV_32F, s.image.data()), ref(s.r, s.r, CV_32F, s.ref.data());
    markMatch(state, s, searchOpenCV(s, image, ref), false);
    for (auto _ : state) benchmark::DoNotOptimize(searchOpenCV(s, image, ref));
}
#endif

}  // namespace

void registerSearch() {
    for (int n : {512, 1024, 2048, 4096}) {
        const std::string job = "search/" + std::to_string(n);
        add(job + "/ours", [n](benchmark::State& st) { runOurs(st, n); });
        add(job + "/ours_seeded", [n](benchmark::State& st) { runSeeded(st, n); });
        add(job + "/plain", [n](benchmark::State& st) { runPlain(st, n); });
#if MRCOPS_BENCH_OPENCV
        addOpenCV(job, [n](benchmark::State& st) { runOpenCV(st, n); });
#endif
    }
}

}  // namespace bench
