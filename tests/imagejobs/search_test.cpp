// lmrcImageSearch prunes offsets by lower bounds of their sums (block sums
// with rounding margins) from a threshold it finds itself, and on fractional
// windows seeds the SSDA search with a threshold just above the exact sum at
// an FFT-picked offset.  Whatever threshold it starts from, the answer
// (offset and sum, bit for bit) must be the one the search gives from an
// infinite threshold: the first offset in visiting order (x outer, y inner)
// with the least sum.  Bounds that meet the sum up to rounding are the
// cases where a short margin would skip the answer.
#include "search_calls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using jobtest::Found;
using jobtest::Image;
using jobtest::infoFor;
using jobtest::kInf;
using jobtest::makeImage;
using jobtest::routine;
using jobtest::sameBits;
using jobtest::sumAt;
using jobtest::Window;

Found findReference(const Image& image, const Image& ref, const Window& w, double threshold) {
    const lmrcImageSearchInfo info = infoFor(image, w, threshold);
    lmrcImageSearchResult r;
    char message[256] = "";
    EXPECT_EQ(lmrcImageSearch(&r, image.get(), ref.get(), &info, nullptr, message, sizeof message),
              mrcImageJobDone)
        << message;
    Found result;
    result.found = r.flagFound != 0;
    result.x = r.optimump.x;
    result.y = r.optimump.y;
    result.sum = r.sum;
    return result;
}

bool likelyOffset(const Image& image, const Image& ref, const Window& w, float* x, float* y) {
    const lmrcImageSearchInfo info = infoFor(image, w, kInf);
    mrcImageParaTypeRealCoord at;
    if (!lmrcImageSearchLikelyOffset(&at, image.get(), ref.get(), &info)) return false;
    *x = at.x;
    *y = at.y;
    return true;
}

double seedThreshold(const Image& image, const Image& ref, const Window& w) {
    const lmrcImageSearchInfo info = infoFor(image, w, kInf);
    return lmrcImageSearchSeedThreshold(image.get(), ref.get(), &info);
}

// Deterministic uniform values in [0, 1).
class Uniform {
public:
    explicit Uniform(uint64_t seed) : state_(seed) {}
    double next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state_ >> 11) / 9007199254740992.0;
    }

private:
    uint64_t state_;
};

Image noiseImage(int nx, int ny, double amplitude, uint64_t seed) {
    Image image = makeImage(nx, ny, 1, mrcFloatImage);
    Uniform u(seed);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
            image.set(static_cast<float>(x), static_cast<float>(y), 0.0f, amplitude * u.next());
    return image;
}

// A pattern without symmetry, so shifted copies match it poorly.
Image pattern(int n) {
    Image ref = makeImage(n, n, 1, mrcFloatImage);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double dx = x - 0.4 * n, dy = y - 0.55 * n;
            const double ring = std::fabs(std::sqrt(dx * dx + dy * dy) - 0.3 * n) < 1.2 ? 20.0 : 0.0;
            ref.set(static_cast<float>(x), static_cast<float>(y), 0.0f, ring + 0.7 * x + 0.2 * y * y);
        }
    return ref;
}

// ref + noise * [0, 1) pasted with its first pixel at (px, py), wrapping
// over the image's edges.
void plant(Image& image, const Image& ref, int px, int py, double noise, uint64_t seed) {
    Uniform u(seed);
    const int nx = image.header().N.x, ny = image.header().N.y;
    for (int y = 0; y < ref.header().N.y; ++y)
        for (int x = 0; x < ref.header().N.x; ++x)
            image.set(static_cast<float>((px + x) % nx), static_cast<float>((py + y) % ny), 0.0f,
                      ref.at(static_cast<float>(x), static_cast<float>(y)) + noise * u.next());
}

void expectSameAnswer(const Found& got, const Found& want) {
    ASSERT_TRUE(want.found);
    EXPECT_TRUE(got.found);
    EXPECT_TRUE(sameBits(got.x, want.x)) << got.x << " vs " << want.x;
    EXPECT_TRUE(sameBits(got.y, want.y)) << got.y << " vs " << want.y;
    EXPECT_TRUE(sameBits(got.sum, want.sum)) << got.sum << " vs " << want.sum;
}

struct Scene {
    std::string name;
    std::function<Image()> image;
    std::function<Image()> ref;
    Window window;
    // The offset the answer must be, when the scene fixes it (NaN: any).
    float x, y;
};

// gtest names a failing case by its scene.
void PrintTo(const Scene& s, std::ostream* os) { *os << s.name; }

const float kAny = std::nanf("");

// Two copies of pattern(10): at (6, 6) with one pixel 200 too high (least
// absolute sum, about 200), at (35, 35) with every pixel 3 too high (least
// squared sum, 900 against 40000).
Image outlierImage() {
    Image image = noiseImage(56, 56, 30.0, 15);
    plant(image, pattern(10), 6, 6, 0.0, 0);
    image.set(8.0f, 9.0f, 0.0f, image.at(8.0f, 9.0f) + 200.0);
    plant(image, pattern(10), 35, 35, 0.0, 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const float fx = static_cast<float>(35 + x), fy = static_cast<float>(35 + y);
            image.set(fx, fy, 0.0f, image.at(fx, fy) + 3.0);
        }
    return image;
}

std::vector<Scene> scenes() {
    return {
        {"ExactMatch",
         [] {
             Image image = noiseImage(64, 48, 30.0, 1);
             plant(image, pattern(12), 21, 9, 0.0, 0);
             return image;
         },
         [] { return pattern(12); }, {0, 0, 63, 47}, 21, 9},
        {"NoisyMatch",
         [] {
             Image image = noiseImage(64, 64, 30.0, 2);
             plant(image, pattern(16), 40, 13, 4.0, 3);
             return image;
         },
         [] { return pattern(16); }, {0, 0, 63, 63}, 40, 13},
        {"NoisyMatchOverTheEdges",
         [] {
             Image image = noiseImage(48, 40, 30.0, 4);
             plant(image, pattern(12), 42, 35, 3.0, 5);
             return image;
         },
         [] { return pattern(12); }, {0, 0, 47, 39}, 42, 35},
        {"SmallWindowAwayFromTheMatch",
         [] {
             Image image = noiseImage(64, 64, 30.0, 6);
             plant(image, pattern(10), 50, 50, 0.0, 0);
             return image;
         },
         [] { return pattern(10); }, {5, 8, 20, 17}, kAny, kAny},
        {"WindowStartingBelowZero",
         [] {
             Image image = noiseImage(40, 40, 30.0, 7);
             plant(image, pattern(10), 37, 2, 2.0, 8);
             return image;
         },
         [] { return pattern(10); }, {-10, -6, 12, 9}, -3, 2},
        {"FractionalWindow",
         [] {
             Image image = noiseImage(40, 36, 30.0, 9);
             plant(image, pattern(8), 11, 20, 1.0, 10);
             return image;
         },
         [] { return pattern(8); }, {0.5f, 0.25f, 30.5f, 30.25f}, kAny, kAny},
        // Two exact copies (sum 0): at x = 10 and x = 30, visited in that
        // order although the second has the lower y.
        {"EqualMinimaFirstColumnWins",
         [] {
             Image image = noiseImage(48, 48, 30.0, 11);
             plant(image, pattern(10), 30, 2, 0.0, 0);
             plant(image, pattern(10), 10, 25, 0.0, 0);
             return image;
         },
         [] { return pattern(10); }, {0, 0, 47, 47}, 10, 25},
        // Two copies in one column: the lower y is visited first.
        {"EqualMinimaFirstRowWins",
         [] {
             Image image = noiseImage(48, 48, 30.0, 12);
             plant(image, pattern(10), 17, 30, 0.0, 0);
             plant(image, pattern(10), 17, 6, 0.0, 0);
             return image;
         },
         [] { return pattern(10); }, {0, 0, 47, 47}, 17, 6},
        // The same noisy copy three times: equal non-zero least sums.
        {"EqualNoisyMinima",
         [] {
             Image image = noiseImage(60, 60, 30.0, 13);
             plant(image, pattern(10), 40, 3, 2.0, 14);
             plant(image, pattern(10), 5, 44, 2.0, 14);
             plant(image, pattern(10), 22, 22, 2.0, 14);
             return image;
         },
         [] { return pattern(10); }, {0, 0, 59, 59}, 5, 44},
        // A flat image: every offset has the same sum, so the first one wins.
        {"EverySumEqual",
         [] {
             Image image = makeImage(24, 20, 1, mrcFloatImage);
             for (int y = 0; y < 20; ++y)
                 for (int x = 0; x < 24; ++x) image.set(static_cast<float>(x), static_cast<float>(y), 0.0f, 3.0);
             return image;
         },
         [] { return pattern(6); }, {2, 3, 23, 19}, 2, 3},
        // Copies raised or lowered by a constant: every difference under a
        // copy has one sign, so a block bound there equals the sum up to
        // rounding, and only its margin keeps the offset from being skipped.
        {"BoundAsTightAsTheSum",
         [] {
             Image image = noiseImage(50, 50, 30.0, 16);
             plant(image, pattern(10), 30, 4, 0.0, 0);
             plant(image, pattern(10), 12, 33, 0.0, 0);
             for (int y = 0; y < 10; ++y)
                 for (int x = 0; x < 10; ++x) {
                     const float ax = static_cast<float>(30 + x), ay = static_cast<float>(4 + y);
                     const float bx = static_cast<float>(12 + x), by = static_cast<float>(33 + y);
                     image.set(ax, ay, 0.0f, image.at(ax, ay) + 0.1);
                     image.set(bx, by, 0.0f, image.at(bx, by) - 0.1);
                 }
             return image;
         },
         [] { return pattern(10); }, {0, 0, 49, 49}, kAny, kAny},
        // Pixels from 1e-3 to 1e6: the roundings of the bound's sums are far
        // larger than the smallest differences.
        {"WideDynamicRange",
         [] {
             Image image = noiseImage(40, 40, 1.0, 17);
             for (int y = 0; y < 40; ++y)
                 for (int x = 0; x < 40; ++x) {
                     const float fx = static_cast<float>(x), fy = static_cast<float>(y);
                     image.set(fx, fy, 0.0f, image.at(fx, fy) * ((x * 7 + y) % 3 == 0 ? 1e6 : 1e-3));
                 }
             for (int y = 0; y < 8; ++y)
                 for (int x = 0; x < 8; ++x)
                     image.set(static_cast<float>(20 + x), static_cast<float>(9 + y), 0.0f,
                               image.at(static_cast<float>(20 + x), static_cast<float>(9 + y)) + 1e-4);
             return image;
         },
         [] {
             Image image = noiseImage(40, 40, 1.0, 17);
             Image ref = makeImage(8, 8, 1, mrcFloatImage);
             for (int y = 0; y < 8; ++y)
                 for (int x = 0; x < 8; ++x) {
                     const int ix = 20 + x, iy = 9 + y;
                     ref.set(static_cast<float>(x), static_cast<float>(y), 0.0f,
                             image.at(static_cast<float>(ix), static_cast<float>(iy)) * ((ix * 7 + iy) % 3 == 0 ? 1e6 : 1e-3));
                 }
             return ref;
         },
         {0, 0, 39, 39}, 20, 9},
        // A 16-bit integer image searched for a float reference.
        {"ShortImage",
         [] {
             Image noise = noiseImage(40, 32, 300.0, 18);
             Image image = makeImage(40, 32, 1, mrcShortImage);
             for (int y = 0; y < 32; ++y)
                 for (int x = 0; x < 40; ++x)
                     image.set(static_cast<float>(x), static_cast<float>(y), 0.0f,
                               noise.at(static_cast<float>(x), static_cast<float>(y)));
             plant(image, pattern(9), 25, 20, 3.0, 19);
             return image;
         },
         [] { return pattern(9); }, {0, 0, 39, 31}, 25, 20},
        // A few outliers make the squared-difference pick differ from the
        // absolute-difference answer.
        {"SquaresPointElsewhere", outlierImage, [] { return pattern(10); }, {0, 0, 55, 55}, 6, 6},
    };
}

class FindEquivalence : public ::testing::TestWithParam<Scene> {};

TEST_P(FindEquivalence, SeededSearchGivesTheAnswerFromInfinity) {
    const Scene& s = GetParam();
    const Image image = s.image();
    const Image ref = s.ref();
    const Found want = routine(image, ref, s.window);
    if (!std::isnan(s.x)) {
        EXPECT_EQ(want.x, s.x);
        EXPECT_EQ(want.y, s.y);
    }
    expectSameAnswer(findReference(image, ref, s.window, kInf), want);
}

TEST_P(FindEquivalence, SeedIsAVisitedOffsetJustAboveItsSum) {
    const Scene& s = GetParam();
    const Image image = s.image();
    const Image ref = s.ref();
    float x, y;
    ASSERT_TRUE(likelyOffset(image, ref, s.window, &x, &y));
    // Visited: the window start plus whole float steps, inside the window.
    float vx = s.window.x0, vy = s.window.y0;
    while (vx < x) vx += 1.0f;
    while (vy < y) vy += 1.0f;
    EXPECT_TRUE(sameBits(vx, x) && x <= s.window.x1) << x;
    EXPECT_TRUE(sameBits(vy, y) && y <= s.window.y1) << y;
    const double seed = seedThreshold(image, ref, s.window);
    EXPECT_TRUE(sameBits(seed, std::nextafter(sumAt(image, ref, x, y), kInf)));
    EXPECT_GT(seed, routine(image, ref, s.window).sum);
}

// Started just above the sum of any offset of the window, later or earlier
// than the answer, tied with it or not, the search gives the same answer.
TEST_P(FindEquivalence, AnyThresholdAboveTheLeastSumGivesTheSameAnswer) {
    const Scene& s = GetParam();
    const Image image = s.image();
    const Image ref = s.ref();
    const Found want = routine(image, ref, s.window);
    std::vector<std::pair<float, float>> seeds = {{want.x, want.y}, {s.window.x0, s.window.y0}};
    if (!std::isnan(s.x)) {
        // Every offset tied with the answer, found by a full scan.
        for (float x = s.window.x0; x <= s.window.x1; x += 1.0f)
            for (float y = s.window.y0; y <= s.window.y1; y += 1.0f)
                if (sumAt(image, ref, x, y) == want.sum) seeds.emplace_back(x, y);
    }
    for (const auto& seed : seeds) {
        SCOPED_TRACE("seeded at (" + std::to_string(seed.first) + ", " + std::to_string(seed.second) + ")");
        const double threshold = std::nextafter(sumAt(image, ref, seed.first, seed.second), kInf);
        expectSameAnswer(findReference(image, ref, s.window, threshold), want);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, FindEquivalence, ::testing::ValuesIn(scenes()),
                         [](const ::testing::TestParamInfo<Scene>& info) { return info.param.name; });

// A copy of the reference shifted by a constant c: every difference has one
// sign, so an exact block bound there equals the exact sum, and whether the
// computed bound lands above or below the computed sum is down to rounding.
// The answer must be the copy for every c.
class ShiftedCopy : public ::testing::TestWithParam<double> {};

TEST_P(ShiftedCopy, IsFoundAlthoughItsBoundMeetsItsSum) {
    const double c = GetParam();
    Image image = noiseImage(40, 40, 30.0, 31);
    const Image ref = pattern(12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            image.set(static_cast<float>(17 + x), static_cast<float>(11 + y), 0.0f,
                      ref.at(static_cast<float>(x), static_cast<float>(y)) - c);
    const Window window{0, 0, 39, 39};
    const Found want = routine(image, ref, window);
    EXPECT_EQ(want.x, 17.0f);
    EXPECT_EQ(want.y, 11.0f);
    expectSameAnswer(findReference(image, ref, window, kInf), want);
}

INSTANTIATE_TEST_SUITE_P(Shifts, ShiftedCopy,
                         ::testing::Values(0.1, 0.3, 0.7, 1.1, 1.3, 1.7, 0.01, 0.03, 0.07, 0.11, 0.13, 0.17,
                                           -0.1, -0.3, -0.7, -1.1, -1.3, -1.7, -0.01, -0.03, -0.07));

// The same with pixels from 1e-3 to 2e6 side by side: the float pixels no
// longer sum exactly in double, so the bound's block sums and the search's sum
// round differently, by far more than one step of the sum.  Each seed gives
// another reference.
class WideRangeShiftedCopy : public ::testing::TestWithParam<uint64_t> {};

TEST_P(WideRangeShiftedCopy, IsFoundAlthoughItsBoundRoundsAboveItsSum) {
    Uniform u(GetParam());
    Image ref = makeImage(8, 8, 1, mrcFloatImage);
    Image image = noiseImage(32, 32, 2e6, GetParam() + 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool big = (x + y) % 2 == 0;
            const float value = static_cast<float>(big ? 1e6 * (1.0 + u.next()) : 1e-3 * (1.0 + u.next()));
            // 1/8 is a step of floats near 1e6; 1e-7 is not exact near 1e-3.
            const float below = big ? value - 0.125f : static_cast<float>(value - 1e-7);
            ref.set(static_cast<float>(x), static_cast<float>(y), 0.0f, value);
            image.set(static_cast<float>(9 + x), static_cast<float>(20 + y), 0.0f, below);
        }
    const Window window{0, 0, 31, 31};
    const Found want = routine(image, ref, window);
    EXPECT_EQ(want.x, 9.0f);
    EXPECT_EQ(want.y, 20.0f);
    expectSameAnswer(findReference(image, ref, window, kInf), want);
}

INSTANTIATE_TEST_SUITE_P(Seeds, WideRangeShiftedCopy, ::testing::Range<uint64_t>(100, 116));

// The seed only speeds the search up: where it points to a worse offset, the
// answer is still the least absolute sum.
TEST(FindSeed, SeedAtAWorseOffsetStillGivesTheAnswer) {
    const Image image = outlierImage();
    const Image ref = pattern(10);
    const Window window{0, 0, 55, 55};
    float x, y;
    ASSERT_TRUE(likelyOffset(image, ref, window, &x, &y));
    EXPECT_EQ(x, 35.0f);
    EXPECT_EQ(y, 35.0f);
    const Found r = findReference(image, ref, window, kInf);
    EXPECT_EQ(r.x, 6.0f);
    EXPECT_EQ(r.y, 6.0f);
    expectSameAnswer(r, routine(image, ref, window));
}

// A threshold the user gives is the search's own: no seed replaces it.
TEST(FindThreshold, UserThresholdIsKept) {
    Image image = noiseImage(32, 32, 30.0, 21);
    plant(image, pattern(8), 9, 4, 0.0, 0);
    const Image ref = pattern(8);
    const Window window{0, 0, 31, 31};
    // An exact match sums to 0, which is not below a threshold of 0.
    EXPECT_FALSE(findReference(image, ref, window, 0.0).found);
    const Found r = findReference(image, ref, window, 1e300);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.x, 9.0f);
    EXPECT_EQ(r.y, 4.0f);
    EXPECT_EQ(r.sum, 0.0);
}

// Offsets whose sum is not a number are never accepted, seed or no seed.
TEST(FindThreshold, NaNPixelsGiveNoSeedAndTheSameAnswer) {
    Image image = noiseImage(32, 32, 30.0, 22);
    plant(image, pattern(8), 12, 12, 1.0, 23);
    image.set(3.0f, 3.0f, 0.0f, std::nan(""));
    const Image ref = pattern(8);
    const Window window{0, 0, 31, 31};
    expectSameAnswer(findReference(image, ref, window, kInf),
                     routine(image, ref, window));
}

TEST(FindThreshold, NoSeedWithoutAWindowOrForAnOversizedReference) {
    const Image image = noiseImage(16, 16, 1.0, 24);
    float x, y;
    EXPECT_FALSE(likelyOffset(image, pattern(8), {5, 0, 4, 15}, &x, &y));
    EXPECT_FALSE(likelyOffset(image, pattern(20), {0, 0, 15, 15}, &x, &y));
    EXPECT_FALSE(likelyOffset(image, pattern(8), {0, std::nanf(""), 15, 15}, &x, &y));
    EXPECT_EQ(seedThreshold(image, pattern(20), {0, 0, 15, 15}), kInf);
}

}  // namespace
