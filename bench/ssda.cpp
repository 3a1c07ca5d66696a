// ssda: the SSDA routine itself from an infinite threshold over a window
// that grows with the image, offsets 0 .. w - 1 on both axes with w = n / 4
// (inside the image: no offset wraps), for an r x r reference (32 at 512,
// 64 above) planted with noise.  ours: the routine through the image core
// (the suite's batch path; bench_mrcops_single's single calls); plain: the
// same sums on the raw arrays.  The reference search job (search.cpp) gives
// the same answer over every offset far sooner.
#include "support/bench_image.h"
#include "support/inputs.h"
#include "support/plain.h"
#include "support/suite.h"

#include <cmath>
#include <cstring>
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

Match searchOurs(const Image& image, const Image& ref, int w) {
    lmrcImageSSDAInfo info{};
    info.Threshold = HUGE_VAL;
    info.smax = {static_cast<float>(w - 1), static_cast<float>(w - 1), 0.0f};
    lmrcImageSSDAAutomaticThresholdAndFineSearch(image.get(), ref.get(), &info, 0);
    return {info.optimump.x, info.optimump.y, info.Threshold};
}

const Match& reference(const Scene& s) {
    return cached<Match>("ssda" + std::to_string(s.n), [&s] { return searchPlain(s.image, s.n, s.ref, s.r, s.w); });
}

void markMatch(benchmark::State& state, const Scene& s, const Match& m) {
    mark(state, "found", m.x == static_cast<float>(s.px) && m.y == static_cast<float>(s.py));
    const Match& plain = reference(s);
    mark(state, "identical", m.x == plain.x && m.y == plain.y && std::memcmp(&m.sum, &plain.sum, sizeof m.sum) == 0);
}

void runOurs(benchmark::State& state, int n) {
    const Scene& s = scene(n);
    const Image image = floatImage(s.image, s.n, s.n), ref = floatImage(s.ref, s.r, s.r);
    Match m{};
    for (auto _ : state) benchmark::DoNotOptimize(m = searchOurs(image, ref, s.w));
    markMatch(state, s, m);
}

void runPlain(benchmark::State& state, int n) {
    const Scene& s = scene(n);
    Match m{};
    for (auto _ : state) benchmark::DoNotOptimize(m = searchPlain(s.image, s.n, s.ref, s.r, s.w));
    markMatch(state, s, m);
}

}  // namespace

void registerSsda() {
    for (int n : {2048, 4096}) {
        const std::string job = "ssda/" + std::to_string(n);
        add(job + "/ours", [n](benchmark::State& st) { runOurs(st, n); });
        add(job + "/plain", [n](benchmark::State& st) { runPlain(st, n); });
    }
}

}  // namespace bench
