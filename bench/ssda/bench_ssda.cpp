// SSDA search of a 64 x 64 reference in a 1024 x 1024 float image over a
// 256 x 256 window, through the image core, against a plain loop over the two
// float arrays doing the same early-abandoning sum in the same order.  Both
// must give the same optimum, threshold, last Error and last n; the ratio of
// their times is printed after the run.
#include "mrcImage.h"

#include "../support/ratio_main.h"

#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kImage = 1024;
constexpr int kRef = 64;
constexpr int kWindow = 256;
constexpr int kParticleX = 97;  // inside the window, found part-way through it
constexpr int kParticleY = 161;

struct Result {
    mrcImageParaTypeRealCoord optimump;
    double threshold;
    double error;
    int32_t n;
    int64_t pairs;  // pixel pairs summed over the whole search
};

// Row-major float arrays and the same pixels in two image records.
struct Scene {
    std::vector<float> image, ref;
    mrcImage in, reference;

    Scene() : image(static_cast<size_t>(kImage) * kImage), ref(static_cast<size_t>(kRef) * kRef) {
        uint64_t state = 12345;
        auto uniform = [&state] {  // [0, 1)
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<float>(state >> 40) / 16777216.0f;
        };
        for (int y = 0; y < kRef; ++y)
            for (int x = 0; x < kRef; ++x) {
                const float dx = static_cast<float>(x - 32), dy = static_cast<float>(y - 28);
                ref[static_cast<size_t>(y) * kRef + x] = (dx * dx + dy * dy < 400.0f ? 40.0f : 0.0f) + 0.5f * static_cast<float>(x);
            }
        for (float& v : image) v = 40.0f * uniform();
        for (int y = 0; y < kRef; ++y)
            for (int x = 0; x < kRef; ++x)
                image[static_cast<size_t>(kParticleY + y) * kImage + (kParticleX + x)] =
                    ref[static_cast<size_t>(y) * kRef + x] + 2.0f * uniform();
        in = record(image, kImage);
        reference = record(ref, kRef);
    }
    ~Scene() {
        mrcImageFree(&in);
        mrcImageFree(&reference);
    }

    static mrcImage record(const std::vector<float>& pixels, int n) {
        mrcImage image;
        std::memset(&image, 0, sizeof image);
        image.Header.Cont.N = {n, n, 1};
        image.Header.Cont.Mode = mrcFloatImage;
        mrcInit(&image, nullptr);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                mrcPixelDataSet(&image, static_cast<float>(x), static_cast<float>(y), 0.0f,
                                pixels[static_cast<size_t>(y) * n + x], 0);
        return image;
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

lmrcImageSSDAInfo startInfo() {
    lmrcImageSSDAInfo info;
    std::memset(&info, 0, sizeof info);
    info.Threshold = DBL_MAX;
    info.smin = {0, 0, 0};
    info.smax = {kWindow - 1, kWindow - 1, 0};
    return info;
}

Result searchThroughCore(Scene& s) {
    lmrcImageSSDAInfo info = startInfo();
    lmrcImageSSDAAutomaticThresholdAndFineSearch(&s.in, &s.reference, &info, 0);
    return {info.optimump, info.Threshold, info.Error, info.n, 0};
}

// The same search on the arrays; the window lies inside the image, so the
// wrap is a plain integer remainder.
Result searchPlain(const Scene& s) {
    const float* image = s.image.data();
    const float* ref = s.ref.data();
    Result r{{0, 0, 0}, DBL_MAX, 0.0, 0, 0};
    for (int px = 0; px < kWindow; ++px) {
        for (int py = 0; py < kWindow; ++py) {
            double error = 0.0;
            int32_t n = 0;
            for (int x = 0; x < kRef; ++x) {
                const int ox = (px + x) % kImage;
                for (int y = 0; y < kRef; ++y) {
                    const int oy = (py + y) % kImage;
                    const double a2 = image[static_cast<size_t>(oy) * kImage + ox];
                    const double a1 = ref[static_cast<size_t>(y) * kRef + x];
                    ++n;
                    error = std::fabs(a1 - a2) + error;
                    if (error > r.threshold) goto done;
                }
            }
        done:
            r.pairs += n;
            r.error = error;
            r.n = n;
            if (r.threshold > error) {
                r.optimump = {static_cast<float>(px), static_cast<float>(py), 0.0f};
                r.threshold = error;
            }
        }
    }
    return r;
}

// Checked once: both searches agree bit for bit.  The pair count comes from
// the plain loop, which sums exactly the same pairs when they agree.
const Result* verified() {
    static const Result* result = [] {
        static Result plain = searchPlain(scene());
        const Result core = searchThroughCore(scene());
        const bool same = core.optimump.x == plain.optimump.x && core.optimump.y == plain.optimump.y &&
                          core.threshold == plain.threshold && core.error == plain.error &&
                          core.n == plain.n;
        if (!same)
            std::fprintf(stderr,
                         "search through the core (%g, %g) T=%.17g E=%.17g n=%d differs from the "
                         "plain loop (%g, %g) T=%.17g E=%.17g n=%d\n",
                         core.optimump.x, core.optimump.y, core.threshold, core.error, core.n,
                         plain.optimump.x, plain.optimump.y, plain.threshold, plain.error, plain.n);
        else
            std::fprintf(stderr, "optimum (%g, %g), threshold %.17g, %lld pixel pairs per search\n",
                         plain.optimump.x, plain.optimump.y, plain.threshold,
                         static_cast<long long>(plain.pairs));
        return same ? &plain : nullptr;
    }();
    return result;
}

void reportPairs(benchmark::State& state, const Result& r) {
    state.counters["pairs/s"] = benchmark::Counter(static_cast<double>(r.pairs) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}

void BM_SsdaSearch(benchmark::State& state) {
    const Result* r = verified();
    if (r == nullptr) {
        state.SkipWithError("search through the core differs from the plain loop");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(searchThroughCore(scene()));
    reportPairs(state, *r);
}

void BM_PlainLoopSsda(benchmark::State& state) {
    const Result* r = verified();
    if (r == nullptr) {
        state.SkipWithError("search through the core differs from the plain loop");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(searchPlain(scene()));
    reportPairs(state, *r);
}

BENCHMARK(BM_SsdaSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoopSsda)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return benchinputs::runWithRatio(argc, argv, "BM_SsdaSearch", "BM_PlainLoopSsda", "SSDA search / plain loop");
}
