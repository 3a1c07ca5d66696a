// lmrcImageSearch and lmrcImageSearchPeaks on images of the core: the answer
// of the SSDA routine from an infinite threshold, bit for bit, on every
// real mode and at several thread counts; the peaks against their
// definition, worked out by repeated searches through the routine's own
// sums; the windows the fast search leaves to the routine; the peaks'
// steps and refusals.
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
using jobtest::record;
using jobtest::Reports;
using jobtest::routine;
using jobtest::sameBits;
using jobtest::sumAt;
using jobtest::Window;

// Every draw advances the one state, so a seed and the order of the draws together fix a whole
// scene. Adding, dropping or reordering a draw changes all the values after it.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    double uniform() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        // The top 53 bits over 2 to the 53rd fit a double exactly, so the largest value is one
        // step short of 1 and 1 itself never comes out.
        return static_cast<double>((z ^ (z >> 31)) >> 11) / 9007199254740992.0;
    }
    // For n above 0 the result is 0 to n - 1, since uniform() stays below 1 and the cast drops the
    // fraction: with n = 8, a draw of 0.99 gives 7.92 and so 7.
    long below(long n) { return static_cast<long>(uniform() * static_cast<double>(n)); }
    double gauss() {
        // Taking the draw from 1 puts u in (0, 1], which keeps the logarithm below finite. The two
        // declarators are evaluated left to right, so u takes the first draw and v the second.
        const double u = 1.0 - uniform(), v = uniform();
        // The Box-Muller transform, of which only the cosine half is used: each normal value costs
        // two uniform draws.
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }

private:
    uint64_t state_;
};

::testing::AssertionResult same(const Found& got, const Found& want) {
    if (got.found != want.found) return ::testing::AssertionFailure() << "found " << got.found << ", want " << want.found;
    // The sum is compared even when neither side found anything, because a search without a match
    // still reports one: the threshold it started from.
    if (!sameBits(got.sum, want.sum))
        return ::testing::AssertionFailure() << "sum " << got.sum << ", want " << want.sum;
    // Offsets count only for a match; without one they hold no position to compare.
    if (got.found && !(sameBits(got.x, want.x) && sameBits(got.y, want.y)))
        return ::testing::AssertionFailure() << "offset (" << got.x << ", " << got.y << "), want (" << want.x << ", "
                                             << want.y << ")";
    return ::testing::AssertionSuccess();
}

Found fromResult(const lmrcImageSearchResult& r) { return {r.flagFound != 0, r.optimump.x, r.optimump.y, r.sum}; }

Found search(const Image& image, const Image& ref, const Window& w, int threads, double threshold = kInf) {
    const lmrcImageSearchInfo info = infoFor(image, w, threshold);
    mrcImageJob job{};
    job.threads = threads;
    lmrcImageSearchResult r;
    char message[256] = "";
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so do
    // not compile in a function that returns one.
    EXPECT_EQ(lmrcImageSearch(&r, image.get(), ref.get(), &info, &job, message, sizeof message), mrcImageJobDone)
        << message;
    return fromResult(r);
}

std::vector<Found> searchPeaks(const Image& image, const Image& ref, const Window& w, int count, int threads,
                               double threshold = kInf) {
    const lmrcImageSearchInfo info = infoFor(image, w, threshold);
    mrcImageJob job{};
    job.threads = threads;
    std::vector<lmrcImageSearchResult> r(static_cast<size_t>(count));
    int found = -1;
    char message[256] = "";
    EXPECT_EQ(lmrcImageSearchPeaks(r.data(), count, &found, image.get(), ref.get(), &info, &job, message,
                                   sizeof message),
              mrcImageJobDone)
        << message;
    std::vector<Found> out;
    for (int k = 0; k < found; ++k) out.push_back(fromResult(r[static_cast<size_t>(k)]));
    for (int k = found; k < count; ++k) {
        // Past the peaks found: as a search that found nothing.
        EXPECT_FALSE(r[static_cast<size_t>(k)].flagFound);
        EXPECT_TRUE(std::isnan(r[static_cast<size_t>(k)].optimump.x));
        // Nothing got below the threshold, so the threshold itself stays as the sum.
        EXPECT_TRUE(sameBits(r[static_cast<size_t>(k)].sum, threshold));
    }
    return out;
}

// The peaks by their definition: each the first offset in visiting order
// with the least sum below the threshold among those whose periodic
// distance from every earlier peak reaches the reference's size on x or y.
std::vector<Found> peaksByDefinition(const Image& image, const Image& ref, const Window& w, int count,
                                     double threshold = kInf) {
    const double nx = image.header().N.x, ny = image.header().N.y;
    const double rx = ref.header().N.x, ry = ref.header().N.y;
    // Distance around a period of n, from 0 to n / 2. With n = 52, offsets 50 and 2 differ by 48
    // and are 4 apart. The fmod serves windows longer than a period: -3 and 60 differ by 63, which
    // leaves 11.
    auto distance = [](double a, double b, double n) {
        const double d = std::fmod(std::fabs(a - b), n);
        return std::min(d, n - d);
    };
    std::vector<Found> peaks;
    // Each pass scans the whole window again for one peak, so the cost grows with the count; this
    // is a plain check of the definition, not a fast search.
    while (static_cast<int>(peaks.size()) < count) {
        Found best;
        // Starting at the threshold makes a sum equal to it no match.
        best.sum = threshold;
        // x outside and y inside is the visiting order that settles ties, so the loops must not be
        // swapped. A fractional start keeps its fraction: from 0.25 up to 40 the last y is 39.25.
        for (float x = w.x0; x <= w.x1; x += 1.0f)
            for (float y = w.y0; y <= w.y1; y += 1.0f) {
                // With no peaks yet this stays true, which makes the first peak the plain search's
                // answer. Reaching the size on one axis is enough: for a 9 by 8 reference and a
                // peak at (10, 10), (19, 10) qualifies by its x distance of 9, while (18, 17), at
                // 8 and 7, does not.
                bool far = true;
                for (const Found& p : peaks) far = far && (distance(x, p.x, nx) >= rx || distance(y, p.y, ny) >= ry);
                if (!far) continue;
                const double e = sumAt(image, ref, x, y);
                // The strict comparison keeps the earliest of equal sums, and it is false for a
                // NaN sum, so such an offset is never taken.
                if (e < best.sum) best = {true, x, y, e};
            }
        // No offset is left that is both far enough and below the threshold, so the list ends
        // short of the count.
        if (!best.found) break;
        peaks.push_back(best);
    }
    return peaks;
}

Image imageOf(int nx, int ny, int mode, const std::function<double(int, int)>& value) {
    Image image = makeImage(nx, ny, 1, mode);
    // Rows outside, x inside: a value function that draws from a generator relies on this order to
    // give the same image each time.
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) image.set(static_cast<float>(x), static_cast<float>(y), 0.0f, value(x, y));
    return image;
}

// The reference: the image's pixels from (px, py) on, periodically, plus
// noise of sigma (rounded by the mode as it is stored).
Image cut(const Image& image, int px, int py, int rx, int ry, int mode, double sigma, Random& r) {
    const int nx = image.header().N.x, ny = image.header().N.y;
    return imageOf(rx, ry, mode, [&](int x, int y) {
        // The noise is drawn even when sigma is 0, where it adds nothing and leaves an exact copy.
        // The pixels are read back from the image, so the reference starts from what the mode
        // stored.
        return image.at(static_cast<float>((px + x) % nx), static_cast<float>((py + y) % ny)) + sigma * r.gauss();
    });
}

// The two are built together because one is usually derived from the other and both draw from the
// same generator.
struct Images {
    Image image, ref;
};

// Holds a recipe instead of the images, so listing the scenes for gtest builds no pixels and each
// test makes its own pair.
struct Scene {
    std::string name;
    std::function<Images()> make;
    Window window;
};

// gtest finds this by argument lookup and prints the name where it would otherwise dump the
// parameter's bytes.
void PrintTo(const Scene& s, std::ostream* os) { *os << s.name; }

Scene planted(std::string name, int mode, double scale, double offset, double sigma, Window w, uint64_t seed) {
    return {std::move(name),
            [=] {
                Random r(seed);
                // Pixels run from offset up to, but not including, offset + scale before the mode
                // rounds them: scale 250 and offset -125 stay within -125 to 125, which fits a
                // signed byte.
                Image image = imageOf(52, 41, mode, [&](int, int) { return offset + scale * r.uniform(); });
                // Columns 47 to 51 continue at 0 to 3, and rows 36 to 40 at 0 to 2.
                Image ref = cut(image, 47, 36, 9, 8, mode, sigma, r);  // across both edges
                return Images{std::move(image), std::move(ref)};
            },
            w};
}

std::vector<Scene> scenes() {
    const Window all{0, 0, 51, 40};
    std::vector<Scene> list = {
        planted("FloatNoisy", mrcFloatImage, 10.0, -5.0, 0.5, all, 1),
        planted("FloatExact", mrcFloatImage, 10.0, -5.0, 0.0, all, 2),
        planted("EightBit", mrcCharImage, 250.0, -125.0, 3.0, all, 3),
        planted("SixteenBitSigned", mrcShortImage, 60000.0, -30000.0, 100.0, all, 4),
        planted("SixteenBitUnsigned", mrcUShortImage, 65535.0, 0.0, 100.0, all, 5),
        planted("HalfFloat", mrcHalfFloatImage, 2.0, -1.0, 0.05, all, 6),
        planted("WindowBelowZero", mrcFloatImage, 10.0, 0.0, 0.2, {-52, -20, 10, 30}, 7),
        planted("WindowLongerThanAPeriod", mrcFloatImage, 10.0, 0.0, 0.2, {-3, -5, 60, 50}, 8),
    };
    list.push_back({"TwoExactCopiesTied",
                    [] {
                        Random r(9);
                        Image image = imageOf(48, 40, mrcFloatImage, [&](int, int) { return r.gauss(); });
                        Image ref = imageOf(7, 6, mrcFloatImage, [&](int, int) { return r.gauss(); });
                        for (int y = 0; y < 6; ++y)
                            for (int x = 0; x < 7; ++x) {
                                // Both copies take the value as the reference stores it, so both
                                // sums are exactly 0. The copy at (10, 30) comes first because x
                                // is the outer loop, and the one at (30, 3) is the second peak.
                                const double v = ref.at(static_cast<float>(x), static_cast<float>(y));
                                image.set(static_cast<float>(30 + x), static_cast<float>(3 + y), 0.0f, v);
                                image.set(static_cast<float>(10 + x), static_cast<float>(30 + y), 0.0f, v);
                            }
                        return Images{std::move(image), std::move(ref)};
                    },
                    {0, 0, 47, 39}});
    list.push_back({"Constant",
                    [] {
                        // Every offset of the whole-step window ties, so visiting order and
                        // distance alone choose the peaks. The first is (-7, 2); the next five go
                        // down that column in steps of 6 to y = 32, which fills the period of 36,
                        // and the last two are (1, 2) and (1, 8).
                        Random r(10);
                        return Images{imageOf(40, 36, mrcFloatImage, [](int, int) { return 2.5; }),
                                      imageOf(8, 6, mrcFloatImage, [&](int, int) { return r.gauss(); })};
                    },
                    {-7, 2, 39, 35}});
    list.push_back({"WideRange",
                    [] {
                        Random r(11);
                        // The magnitudes are so far apart that small terms vanish beside large
                        // ones in a double, so adding the same terms in another order can change
                        // the bits of the sum.
                        const double values[] = {1e30, -1e30, 1e-30, -1e-30, 0.0, 1.0, 3e29, 7e-31};
                        Image image = imageOf(44, 38, mrcFloatImage,
                                              [&](int, int) { return values[r.below(8)] * (1.0 + 0.1 * r.uniform()); });
                        Image ref = cut(image, 12, 30, 7, 9, mrcFloatImage, 0.0, r);
                        // Without this change the copy would match exactly with a sum of 0; a
                        // nonzero pixel scaled by 1.5 leaves a difference of half its size.
                        ref.set(3.0f, 3.0f, 0.0f, ref.at(3.0f, 3.0f) * 1.5);
                        return Images{std::move(image), std::move(ref)};
                    },
                    {0, 0, 43, 37}});
    list.push_back({"NaNPixels",
                    [] {
                        Random r(12);
                        Image image = imageOf(50, 40, mrcFloatImage, [&](int, int) { return r.gauss(); });
                        // The reference is cut before the NaNs go in, so it holds none itself.
                        Image ref = cut(image, 25, 20, 9, 8, mrcFloatImage, 0.2, r);
                        // Positions may repeat, so 40 is the most pixels that turn NaN. Any offset
                        // whose rectangle covers one has a NaN sum and drops out.
                        for (int k = 0; k < 40; ++k)
                            image.set(static_cast<float>(r.below(50)), static_cast<float>(r.below(40)), 0.0f,
                                      std::nan(""));
                        return Images{std::move(image), std::move(ref)};
                    },
                    {0, 0, 49, 39}});
    // The reference tiled over the image with a little noise: near-equal
    // matches exactly a reference size apart, and across the edges (52 is
    // no multiple of 9) closer than that.
    list.push_back({"Tiled",
                    [] {
                        Random r(13);
                        Image ref = imageOf(9, 8, mrcFloatImage, [&](int, int) { return r.gauss(); });
                        // The last tile starts at x = 45 and has only 7 of its 9 columns, so
                        // around the edge it lies 7 from the tile at 0.
                        Image image = imageOf(52, 41, mrcFloatImage, [&](int x, int y) {
                            return ref.at(static_cast<float>(x % 9), static_cast<float>(y % 8)) + 0.05 * r.gauss();
                        });
                        return Images{std::move(image), std::move(ref)};
                    },
                    {0, 0, 51, 40}});
    return list;
}

class ModesAndThreads : public ::testing::TestWithParam<Scene> {};

TEST_P(ModesAndThreads, SameAnswerAsTheRoutineFromInfinity) {
    const auto [image, ref] = GetParam().make();
    const Window& w = GetParam().window;
    const Found want = routine(image, ref, w);
    // Without a match here, two empty answers would agree and the test would show nothing.
    ASSERT_TRUE(want.found);
    for (int threads : {1, 2, 3, 8}) EXPECT_TRUE(same(search(image, ref, w, threads), want)) << threads << " threads";
}

// The first peak is the search's answer; the others follow their
// definition, on the fast search's windows and on a fractional one, which
// the routine searches itself.
TEST_P(ModesAndThreads, PeaksFollowTheirDefinition) {
    const auto [image, ref] = GetParam().make();
    Window w = GetParam().window;
    for (bool fractional : {false, true}) {
        // Only the start moves, so a window from 0 to 51 becomes 0.5 to 50.5 and has one column
        // fewer. The change stays in w, which is why the whole-step pass comes first.
        if (fractional) w = {w.x0 + 0.5f, w.y0 + 0.25f, w.x1, w.y1};
        const std::vector<Found> want = peaksByDefinition(image, ref, w, 8);
        for (int threads : {1, 3}) {
            const std::vector<Found> got = searchPeaks(image, ref, w, 8, threads);
            // Fatal, because the loop below indexes got by the size of want.
            ASSERT_EQ(got.size(), want.size()) << threads << " threads, fractional " << fractional;
            for (size_t k = 0; k < want.size(); ++k)
                EXPECT_TRUE(same(got[k], want[k])) << "peak " << k << ", " << threads << " threads, fractional "
                                                   << fractional;
        }
    }
}

// The list is evaluated while gtest registers the tests, and each scene's name becomes part of a
// test name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Scenes, ModesAndThreads, ::testing::ValuesIn(scenes()),
                         [](const ::testing::TestParamInfo<Scene>& i) { return i.param.name; });

// With a threshold, only the offsets below it count: fewer peaks than asked,
// and the rest say so.
TEST(SearchPeaks, AThresholdLeavesFewerPeaks) {
    Random r(20);
    const Image image = imageOf(40, 36, mrcFloatImage, [&](int, int) { return r.gauss(); });
    const Image ref = cut(image, 5, 6, 8, 8, mrcFloatImage, 0.1, r);
    const Window w{0, 0, 39, 35};
    const std::vector<Found> all = peaksByDefinition(image, ref, w, 3);
    ASSERT_EQ(all.size(), 3u);
    const double threshold = all[1].sum;  // the second peak's own sum is not below it
    const std::vector<Found> got = searchPeaks(image, ref, w, 3, 2, threshold);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(same(got[0], all[0]));
    // Sums of absolute differences cannot be negative, so none is below 0.
    EXPECT_TRUE(searchPeaks(image, ref, w, 3, 2, 0.0).empty());
}

// A reference as large as the image overlaps itself everywhere: one peak.
TEST(SearchPeaks, AReferenceAsLargeAsTheImageHasOnePeak) {
    Random r(21);
    const Image image = imageOf(12, 10, mrcFloatImage, [&](int, int) { return r.gauss(); });
    const Image ref = cut(image, 3, 4, 12, 10, mrcFloatImage, 0.1, r);
    // On periods of 12 and 10 no two offsets are more than 6 and 5 apart, short of the reference's
    // 12 and 10, so the first peak rules out all the others.
    const std::vector<Found> got = searchPeaks(image, ref, {0, 0, 11, 9}, 5, 2);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(same(got[0], routine(image, ref, {0, 0, 11, 9})));
}

// One step per column for all the peaks (one pass), each once and in
// order, on the fast path and on the routine's; stopped, the peaks are left
// alone.
TEST(SearchPeaks, StepsPerColumnAndStopping) {
    Random r(22);
    const Image image = imageOf(30, 20, mrcFloatImage, [&](int, int) { return r.gauss(); });
    const Image ref = cut(image, 4, 5, 5, 4, mrcFloatImage, 0.1, r);
    // A start at 0 takes the fast path, and 0.5 makes the window fractional and takes the
    // routine's.
    for (float x0 : {0.0f, 0.5f})
        for (long stopAfter : {-1L, 1L, 15L, 28L, 30L}) {
            lmrcImageSearchInfo info = infoFor(image, {x0, 0, 29, 19}, kInf);
            Reports reports;
            reports.stopAfter = stopAfter;
            mrcImageJob job{record, &reports, 4};
            std::vector<lmrcImageSearchResult> peaks(3);
            // A fill pattern that makes any write to the results show in the comparison after a
            // stopped run.
            std::memset(peaks.data(), 0x5a, sizeof(lmrcImageSearchResult) * peaks.size());
            const std::vector<lmrcImageSearchResult> before = peaks;
            int found = -7;
            const int status =
                lmrcImageSearchPeaks(peaks.data(), 3, &found, image.get(), ref.get(), &info, &job, nullptr, 0);
            // From 0 to 29 there are 30 columns; from 0.5 the last one is 28.5, which makes 29.
            const long total = x0 == 0.0f ? 30 : 29;
            const long steps = stopAfter < 0 ? total : std::min(stopAfter, total);
            ASSERT_EQ(reports.done.size(), static_cast<size_t>(steps)) << x0 << " " << stopAfter;
            for (long i = 0; i < steps; ++i) {
                EXPECT_EQ(reports.done[static_cast<size_t>(i)], i + 1);
                EXPECT_EQ(reports.total[static_cast<size_t>(i)], total);
            }
            // A stop asked for at the last step comes too late to stop anything: with 30 columns,
            // stopAfter 30 must end as done, while 28 stops both windows.
            if (stopAfter >= 0 && stopAfter < total) {
                EXPECT_EQ(status, mrcImageJobStopped);
                EXPECT_EQ(found, -7);
                EXPECT_EQ(std::memcmp(peaks.data(), before.data(), sizeof(lmrcImageSearchResult) * peaks.size()), 0);
            } else {
                EXPECT_EQ(status, mrcImageJobDone);
                EXPECT_EQ(found, 3);
            }
        }
}

TEST(SearchPeaks, RefusesWithoutRoomOrCount) {
    const Image image = makeImage(8, 8, 1, mrcFloatImage);
    const Image ref = makeImage(2, 2, 1, mrcFloatImage);
    lmrcImageSearchInfo info;
    lmrcImageSearchInfoInit(&info, image.get());
    lmrcImageSearchResult peaks[2];
    // A value no search would report, so a refused call that touched the count would show.
    int found = -7;
    char message[200];
    EXPECT_EQ(lmrcImageSearchPeaks(peaks, 0, &found, image.get(), ref.get(), &info, nullptr, message, sizeof message),
              mrcImageJobBadInput);
    EXPECT_STREQ(message, "the search needs a count of peaks of 1 or more");
    EXPECT_EQ(found, -7);
    EXPECT_EQ(lmrcImageSearchPeaks(nullptr, 2, &found, image.get(), ref.get(), &info, nullptr, message, sizeof message),
              mrcImageJobBadInput);
    EXPECT_STREQ(message, "the search for peaks needs room for them and for their count");
    EXPECT_EQ(lmrcImageSearchPeaks(peaks, 2, nullptr, image.get(), ref.get(), &info, nullptr, message, sizeof message),
              mrcImageJobBadInput);
    // The other calls share this record, so the threshold is spoiled only after they have run;
    // each call then has a single reason to be refused.
    info.Threshold = std::nan("");
    EXPECT_EQ(lmrcImageSearchPeaks(peaks, 2, &found, image.get(), ref.get(), &info, nullptr, message, sizeof message),
              mrcImageJobBadInput);
    EXPECT_STREQ(message, "the threshold is not a number");
}

// Any thread count, a negative one included (the usable CPUs), and no job
// record at all give the same answer.
TEST(SearchThreads, EveryCountGivesTheSameAnswer) {
    Random r(23);
    const Image image = imageOf(300, 140, mrcFloatImage, [&](int x, int y) { return std::sin(0.05 * x) * std::cos(0.07 * y) + r.gauss(); });
    const Image ref = cut(image, 211, 100, 20, 16, mrcFloatImage, 0.5, r);
    const Window w{0, 0, 299, 139};
    const Found want = search(image, ref, w, 1);
    // Pins the one-thread answer to the planted offset, so the comparisons that follow are against
    // a known position and not merely against each other.
    EXPECT_TRUE(same(want, {true, 211.0f, 100.0f, sumAt(image, ref, 211.0f, 100.0f)}));
    for (int threads : {-1, 0, 2, 5, 16}) EXPECT_TRUE(same(search(image, ref, w, threads), want)) << threads;
    const lmrcImageSearchInfo info = infoFor(image, w, kInf);
    lmrcImageSearchResult r0;
    ASSERT_EQ(lmrcImageSearch(&r0, image.get(), ref.get(), &info, nullptr, nullptr, 0), mrcImageJobDone);
    EXPECT_TRUE(same(fromResult(r0), want));
}

}  // namespace
