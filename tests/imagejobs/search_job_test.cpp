// lmrcImageSearch as a job: what it refuses (and that it then leaves the
// result alone), its default window, its progress reports and stopping.
// The answers themselves are search_test.cpp's.
#include "mrcImageSearch.h"

#include "job_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using jobtest::Image;
using jobtest::makeImage;
using jobtest::record;
using jobtest::Reports;

// An image with a 3 x 3 pattern at (5, 2) and a copy of the pattern.
struct Scene {
    Image image = makeImage(12, 8, 1, mrcFloatImage);
    Image ref = makeImage(3, 3, 1, mrcFloatImage);
    Scene() {
        // The background stays below 5, while the pattern written over it runs from 10 to 20. Any
        // offset other than (5, 2) therefore lays at least one pattern value on a background
        // pixel, more than 5 away, and only the planted place can sum to 0.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x)
                image.set(static_cast<float>(x), static_cast<float>(y), 0.0f, std::fmod(x * 7.3 + y * 3.1, 5.0));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                // The rows come out as 10 11 14, 13 14 17 and 16 17 20. These are whole numbers
                // that a float holds exactly, so the planted copy differs from the reference by
                // exactly 0.
                const double v = 10.0 + x * x + 3 * y;
                ref.set(static_cast<float>(x), static_cast<float>(y), 0.0f, v);
                // This has to follow the background fill, which would otherwise overwrite it. The
                // copy covers columns 5 to 7 and rows 2 to 4, well inside 12 x 8, so finding it
                // needs no wrap round an edge.
                image.set(static_cast<float>(5 + x), static_cast<float>(2 + y), 0.0f, v);
            }
    }
};

// Starts each test from the defaults, so that a test states only the fields it changes.
lmrcImageSearchInfo everyOffset(const Image& image) {
    lmrcImageSearchInfo info;
    lmrcImageSearchInfoInit(&info, image.get());
    return info;
}

TEST(SearchInfo, InitCoversEveryOffsetWithoutAThreshold) {
    const Image image = makeImage(12, 8, 1, mrcFloatImage);
    const lmrcImageSearchInfo info = everyOffset(image);
    EXPECT_EQ(info.smin.x, 0.0f);
    EXPECT_EQ(info.smin.y, 0.0f);
    // The corners are inclusive, so a width of 12 ends at offset 11. The reference's size does not
    // shorten the window, because a reference that overhangs an edge wraps round to the other
    // side.
    EXPECT_EQ(info.smax.x, 11.0f);
    EXPECT_EQ(info.smax.y, 7.0f);
    EXPECT_EQ(info.Threshold, HUGE_VAL);
}

TEST(SearchJob, FindsThePlantedPatternWithoutAJobRecord) {
    const Scene s;
    const lmrcImageSearchInfo info = everyOffset(s.image);
    lmrcImageSearchResult r;
    // The job record and the message buffer are both optional: null, with a length of 0 for the
    // buffer, is accepted.
    ASSERT_EQ(lmrcImageSearch(&r, s.image.get(), s.ref.get(), &info, nullptr, nullptr, 0), mrcImageJobDone);
    EXPECT_EQ(r.flagFound, 1);
    EXPECT_EQ(r.optimump.x, 5.0f);
    EXPECT_EQ(r.optimump.y, 2.0f);
    EXPECT_EQ(r.optimump.z, 0.0f);
    EXPECT_EQ(r.sum, 0.0);
}

TEST(SearchJob, NothingBelowTheThresholdIsNotFound) {
    const Scene s;
    lmrcImageSearchInfo info = everyOffset(s.image);
    info.Threshold = 0.0;  // an exact match sums to 0, which is not below 0
    lmrcImageSearchResult r;
    ASSERT_EQ(lmrcImageSearch(&r, s.image.get(), s.ref.get(), &info, nullptr, nullptr, 0), mrcImageJobDone);
    EXPECT_EQ(r.flagFound, 0);
    // A miss puts NaN in the coordinates, so callers have to look at flagFound before using them.
    EXPECT_TRUE(std::isnan(r.optimump.x) && std::isnan(r.optimump.y));
    // On a miss, sum holds the threshold the search started from: 0.0 here, and HUGE_VAL for the
    // empty window below.
    EXPECT_EQ(r.sum, 0.0);

    // Starting afresh also puts the threshold back to HUGE_VAL, so the second miss comes from the
    // window alone.
    info = everyOffset(s.image);
    info.smin.x = 4.0f;
    // With the start at 4 and the end at 3 there is no column to visit. That counts as a finished
    // search that found nothing, not as bad input.
    info.smax.x = 3.0f;  // empty
    ASSERT_EQ(lmrcImageSearch(&r, s.image.get(), s.ref.get(), &info, nullptr, nullptr, 0), mrcImageJobDone);
    EXPECT_EQ(r.flagFound, 0);
    EXPECT_EQ(r.sum, HUGE_VAL);
}

struct Refusal {
    // Also becomes the last part of the generated test's name, so it has to be unique in the list
    // and made only of letters, digits and underscores.
    const char* name;
    // Breaks one thing in an otherwise acceptable request. It is a plain function pointer, so the
    // lambdas in the list cannot capture anything.
    void (*spoil)(lmrcImageSearchInfo& info, Image& image, Image& ref);
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Refusal. Without it a failing case would be printed as the raw bytes of three pointers.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class SearchRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(SearchRefusal, LeavesTheResultAloneAndSaysWhy) {
    // Not const, unlike in the other tests, because spoil may edit the headers and pixels. Each
    // case builds its own scene, so the damage does not carry over.
    Scene s;
    lmrcImageSearchInfo info = everyOffset(s.image);
    GetParam().spoil(info, s.image, s.ref);
    lmrcImageSearchResult r, before;
    // A nonzero fill makes a stray write visible even when it stores 0.
    std::memset(&r, 0x5a, sizeof r);
    before = r;
    char message[200];
    // The buffer starts with no terminator in it, so the string comparison below also relies on
    // the job writing one.
    std::memset(message, 'x', sizeof message);
    EXPECT_EQ(lmrcImageSearch(&r, s.image.get(), s.ref.get(), &info, nullptr, message, sizeof message),
              mrcImageJobBadInput);
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
    EXPECT_STREQ(message, GetParam().message);
    // A short buffer gets the start of the line, terminated.
    char shortMessage[8];
    // Eight bytes leave room for seven characters and the terminator: "the search works on..." is
    // cut to "the sea". The inputs are still spoiled, so this second call is refused for the same
    // reason.
    lmrcImageSearch(&r, s.image.get(), s.ref.get(), &info, nullptr, shortMessage, sizeof shortMessage);
    EXPECT_EQ(std::string(shortMessage), std::string(GetParam().message).substr(0, 7));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SearchRefusal,
    ::testing::Values(
        Refusal{"ComplexImage", [](lmrcImageSearchInfo&, Image& image, Image&) { image.header().Mode = mrcComplexFloatFT; },
                "the search works on real images, not Fourier transforms"},
        Refusal{"ComplexReference", [](lmrcImageSearchInfo&, Image&, Image& ref) { ref.header().Mode = mrcComplexShortFT; },
                "the search works on real images, not Fourier transforms"},
        Refusal{"NaNCorner", [](lmrcImageSearchInfo& info, Image&, Image&) { info.smax.y = std::nanf(""); },
                "the window's corners must be numbers within +-8388608"},
        Refusal{"CornerPast2To23", [](lmrcImageSearchInfo& info, Image&, Image&) { info.smax.x = 8388609.0f; },
                "the window's corners must be numbers within +-8388608"},
        Refusal{"InfiniteCorner", [](lmrcImageSearchInfo& info, Image&, Image&) { info.smin.x = -HUGE_VALF; },
                "the window's corners must be numbers within +-8388608"},
        Refusal{"StartBelowMinusWidth", [](lmrcImageSearchInfo& info, Image&, Image&) { info.smin.x = -12.5f; },
                "the window starts below minus the image size"},
        Refusal{"StartBelowMinusHeight", [](lmrcImageSearchInfo& info, Image&, Image&) { info.smin.y = -9.0f; },
                "the window starts below minus the image size"},
        Refusal{"NaNThreshold", [](lmrcImageSearchInfo& info, Image&, Image&) { info.Threshold = std::nan(""); },
                "the threshold is not a number"},
        Refusal{"ReferenceOfTwoSections", [](lmrcImageSearchInfo&, Image&, Image& ref) { ref.header().N.z = 2; },
                "the reference must be a single section (it has 2)"},
        Refusal{"SectionPastTheImage", [](lmrcImageSearchInfo& info, Image&, Image&) { info.section = 1; },
                "section 1 is not one of the image's 1"},
        Refusal{"NegativeSection", [](lmrcImageSearchInfo& info, Image&, Image&) { info.section = -1; },
                "section -1 is not one of the image's 1"},
        Refusal{"UnknownMetric", [](lmrcImageSearchInfo& info, Image&, Image&) { info.metric = 3; },
                "unknown metric 3 (0 sad, 1 ncc, 2 ssd)"},
        Refusal{"FractionalDistance", [](lmrcImageSearchInfo& info, Image&, Image&) { info.minDistance.x = 2.5f; },
                "the minimum distance must be 0 (the reference's size) or whole pixels from 1 to 16777216"},
        Refusal{"NegativeDistance", [](lmrcImageSearchInfo& info, Image&, Image&) { info.minDistance.y = -1.0f; },
                "the minimum distance must be 0 (the reference's size) or whole pixels from 1 to 16777216"},
        Refusal{"ScoresOfTheExactSums",
                [](lmrcImageSearchInfo& info, Image&, Image&) {
                    // Static because spoil returns before the search runs; a local record would
                    // leave info.scores dangling. The metric stays at its default, and that is
                    // what makes asking for a map a fault.
                    static mrcImage map;
                    info.scores = &map;
                },
                "a score map needs the metric ncc or ssd: sad leaves most sums uncomputed"},
        Refusal{"CorrelationOfAFractionalWindow",
                [](lmrcImageSearchInfo& info, Image&, Image&) {
                    info.metric = lmrcImageSearchNCC;
                    // The same half-pixel start is accepted by the sad metric, as
                    // ReportsOneStepPerColumn shows, so the metric has to be set for this refusal
                    // to appear.
                    info.smin.y = 0.5f;
                },
                "ncc and ssd score whole-pixel offsets: the window must start on whole pixels"},
        Refusal{"CorrelationOfALargerReference",
                [](lmrcImageSearchInfo& info, Image&, Image& ref) {
                    info.metric = lmrcImageSearchSSD;
                    // One axis is enough: 9 rows exceed the image's 8, though 3 columns fit easily
                    // in 12.
                    ref.header().N.y = 9;
                },
                "the reference (3 x 9) is larger than the image (12 x 8)"},
        Refusal{"CorrelationOfANonFiniteReference",
                [](lmrcImageSearchInfo& info, Image&, Image& ref) {
                    info.metric = lmrcImageSearchSSD;
                    // A single infinite pixel is enough. The metric here is ssd, so the check is
                    // not peculiar to ncc.
                    ref.set(1.0f, 2.0f, 0.0f, HUGE_VAL);
                },
                "the reference has a value that is not a finite number"},
        Refusal{"NormalisedCorrelationOfAConstantReference",
                [](lmrcImageSearchInfo& info, Image&, Image& ref) {
                    info.metric = lmrcImageSearchNCC;
                    // All nine pixels have to be overwritten, since the scene's pattern varies.
                    // With every value at 4.0 the deviations from the mean are 0, and normalising
                    // would divide by 0.
                    for (int y = 0; y < 3; ++y)
                        for (int x = 0; x < 3; ++x) ref.set(static_cast<float>(x), static_cast<float>(y), 0.0f, 4.0);
                },
                "the reference is one value everywhere: its normalised correlation is not defined"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(SearchJob, TheCornerLimitAndMinusTheSizeAreAccepted) {
    const Scene s;
    lmrcImageSearchInfo info = everyOffset(s.image);
    // Minus the size is the lowest start allowed; the refusals above begin just below it. Both
    // corners are equal, so the window holds one offset, and with no threshold its sum counts as
    // found.
    info.smin = {-12.0f, -8.0f, 0.0f};
    info.smax = {-12.0f, -8.0f, 0.0f};
    lmrcImageSearchResult r;
    EXPECT_EQ(lmrcImageSearch(&r, s.image.get(), s.ref.get(), &info, nullptr, nullptr, 0), mrcImageJobDone);
    EXPECT_EQ(r.flagFound, 1);
    // The upper limit is inclusive too. Only the status is checked here, not the place found.
    info.smin = {LMRCIMAGESEARCH_CORNER_LIMIT, LMRCIMAGESEARCH_CORNER_LIMIT, 0.0f};
    info.smax = info.smin;
    EXPECT_EQ(lmrcImageSearch(&r, s.image.get(), s.ref.get(), &info, nullptr, nullptr, 0), mrcImageJobDone);
}

// One step per column of offsets, seeded or not, whole or fractional, by
// every metric.
TEST(SearchJob, ReportsOneStepPerColumn) {
    const Scene s;
    for (int metric : {lmrcImageSearchSAD, lmrcImageSearchNCC, lmrcImageSearchSSD})
    for (double threshold : {HUGE_VAL, 1e30})
        for (float start : {0.0f, 0.5f}) {
            if (metric != lmrcImageSearchSAD && start != 0.0f) continue;  // whole pixels only
            lmrcImageSearchInfo info = everyOffset(s.image);
            info.metric = metric;
            info.smin.x = start;
            info.Threshold = threshold;
            Reports reports;
            // The record passes &reports to the callback, so reports has to live until the search
            // returns.
            mrcImageJob job{record, &reports, 0};
            lmrcImageSearchResult r;
            ASSERT_EQ(lmrcImageSearch(&r, s.image.get(), s.ref.get(), &info, &job, nullptr, 0), mrcImageJobDone);
            // From 0.5 the columns go up in whole steps to 10.5; the next, 11.5, is past the
            // inclusive end at 11, which leaves 11 instead of 12.
            const long columns = start == 0.0f ? 12 : 11;  // 0..11, or 0.5..10.5
            // The loop below indexes up to columns, so a wrong count has to end the test here.
            ASSERT_EQ(reports.done.size(), static_cast<size_t>(columns));
            for (long i = 0; i < columns; ++i) {
                // Steps are numbered from 1 and reported once finished, so the last report has
                // done equal to total.
                EXPECT_EQ(reports.done[static_cast<size_t>(i)], i + 1);
                EXPECT_EQ(reports.total[static_cast<size_t>(i)], columns);
            }
        }
}

// Told to stop after a column, the search makes no further report and
// leaves the result (and the score map's record) as it was, however far it
// got; told after the last column, it has done all its work.
TEST(SearchJob, StopsAfterTheStepItWasTold) {
    const Scene s;
    for (int metric : {lmrcImageSearchSAD, lmrcImageSearchNCC, lmrcImageSearchSSD})
    for (double threshold : {HUGE_VAL, 1e30})
        for (long stopAfter : {1L, 6L, 12L}) {
            lmrcImageSearchInfo info = everyOffset(s.image);
            info.metric = metric;
            // For ncc a higher score is better, so the threshold is a lower bound and its sign is
            // turned: -1e30 lets through every correlation, while +1e30 would admit none, as they
            // do not exceed 1.
            info.Threshold = metric == lmrcImageSearchNCC ? -threshold : threshold;
            mrcImage map;
            // The record holds garbage, its pointer included, and stays that way if the search
            // stops. It may therefore be freed only after a run that completed.
            std::memset(&map, 0x3c, sizeof map);
            const mrcImage untouched = map;
            // The sad metric gets no map, since asking for one would be refused before the first
            // column.
            if (metric != lmrcImageSearchSAD) info.scores = &map;
            Reports reports;
            reports.stopAfter = stopAfter;
            mrcImageJob job{record, &reports, 0};
            lmrcImageSearchResult r;
            std::memset(&r, 0x5a, sizeof r);
            const lmrcImageSearchResult before = r;
            const int status = lmrcImageSearch(&r, s.image.get(), s.ref.get(), &info, &job, nullptr, 0);
            EXPECT_EQ(reports.done.size(), static_cast<size_t>(stopAfter));
            // Twelve is the number of columns in the default window. A stop requested at the
            // twelfth report comes when no work is left, so the status is done and the result is
            // written.
            if (stopAfter < 12) {
                EXPECT_EQ(status, mrcImageJobStopped);
                EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
                EXPECT_EQ(std::memcmp(&map, &untouched, sizeof map), 0);
            } else {
                EXPECT_EQ(status, mrcImageJobDone);
                EXPECT_EQ(r.flagFound, 1);
                EXPECT_EQ(r.optimump.x, 5.0f);
                if (metric != lmrcImageSearchSAD) {
                    // The map has one score for each offset of the window, here columns 0 to 11
                    // and rows 0 to 7.
                    EXPECT_EQ(map.Header.Cont.N.x, 12);
                    EXPECT_EQ(map.Header.Cont.N.y, 8);
                    // A finished search leaves the map's pixels to the caller, who has to free
                    // them in every round of the loop.
                    mrcImageFree(&map);
                }
            }
        }
}

// The most peaks a window can give: its offsets, or the boxes of the
// minimum distance that fit on the image, whichever is fewer.
TEST(SearchJob, PeaksMostCountsWhatTheWindowCanGive) {
    const Scene s;  // 12 x 8 image, 3 x 3 reference
    lmrcImageSearchInfo info = everyOffset(s.image);
    // The division is by area and rounds down, 96 / 9 = 10. It is an upper bound rather than a
    // promise: a plain grid of 3 x 3 boxes on 12 x 8 would hold only 4 * 2 = 8.
    EXPECT_EQ(lmrcImageSearchPeaksMost(s.image.get(), s.ref.get(), &info), 10);  // 96 / 9 boxes
    info.minDistance = {1.0f, 1.0f, 0.0f};
    EXPECT_EQ(lmrcImageSearchPeaksMost(s.image.get(), s.ref.get(), &info), 96);
    // Columns 0 to 2 and rows 0 to 1 make 3 * 2 = 6 offsets, fewer than the 96 boxes of one pixel,
    // so now the window decides.
    info.smax = {2.0f, 1.0f, 0.0f};
    EXPECT_EQ(lmrcImageSearchPeaksMost(s.image.get(), s.ref.get(), &info), 6);
    info.smax.x = -1.0f;
    EXPECT_EQ(lmrcImageSearchPeaksMost(s.image.get(), s.ref.get(), &info), 0);  // empty
    info = everyOffset(s.image);
    // The window has 41 columns, but they wrap onto the image's 12, so the count is 12 * 4 = 48
    // and not 41 * 4 = 164.
    info.smax = {40.0f, 3.0f, 0.0f};  // past a period along x: each place once
    info.minDistance = {1.0f, 1.0f, 0.0f};
    EXPECT_EQ(lmrcImageSearchPeaksMost(s.image.get(), s.ref.get(), &info), 12 * 4);
    // A refused request and an empty window both give 0, so the count alone does not tell a caller
    // which of the two it was.
    info.Threshold = std::nan("");
    EXPECT_EQ(lmrcImageSearchPeaksMost(s.image.get(), s.ref.get(), &info), 0);  // refused
}

}  // namespace

namespace {

// What a program refuses before it searches: a reference larger than the
// image (on either axis), an empty window (on either axis), a window wider
// than the limit; the first fault that fits, in that order.
TEST(SearchRequestFault, TheProgramsRefusalsInOrder) {
    const Image image = makeImage(12, 8, 1, mrcFloatImage);
    // One row of the table: the reference's size, the window's inclusive corners and the fault
    // expected. The corners are floats because one case ends at 4.5.
    struct Case {
        const char* what;
        int rx, ry;
        float x0, y0, x1, y1;
        int fault;
    };
    const float wide = LMRCIMAGESEARCH_WINDOW_LIMIT;
    // The case with two faults, 9 rows against 8 and a window from 5 to 1, fixes the order: the
    // reference is reported first. The limit applies to the distance between the corners, not to
    // the number of offsets: -8 to wide - 8 spans exactly wide and passes, while -8 to wide - 7
    // spans one more and is refused. An end at 4.5 after a start at 5 is already empty.
    const Case cases[] = {
        {"every offset", 3, 3, 0, 0, 11, 7, lmrcImageSearchRequestFine},
        {"the image's own size", 12, 8, 0, 0, 11, 7, lmrcImageSearchRequestFine},
        {"wider", 13, 8, 0, 0, 11, 7, lmrcImageSearchRequestLargerReference},
        {"taller, and an empty window", 12, 9, 5, 0, 1, 7, lmrcImageSearchRequestLargerReference},
        {"empty along x", 3, 3, 5, 0, 4.5f, 7, lmrcImageSearchRequestEmptyWindow},
        {"empty along y", 3, 3, 0, 3, 11, 2, lmrcImageSearchRequestEmptyWindow},
        {"one offset", 3, 3, 4, 4, 4, 4, lmrcImageSearchRequestFine},
        {"the widest", 3, 3, -8, 0, wide - 8, 7, lmrcImageSearchRequestFine},
        {"wider than the limit", 3, 3, -8, 0, wide - 7, 7, lmrcImageSearchRequestWideWindow},
        {"taller than the limit", 3, 3, 0, 0, 11, wide + 1, lmrcImageSearchRequestWideWindow},
    };
    for (const Case& c : cases) {
        const Image ref = makeImage(c.rx, c.ry, 1, mrcFloatImage);
        lmrcImageSearchInfo info;
        // Fills in the section, metric and threshold with defaults, so that only the sizes and
        // corners from the table can cause a fault.
        lmrcImageSearchInfoInit(&info, image.get());
        info.smin = {c.x0, c.y0, 0.0f};
        info.smax = {c.x1, c.y1, 0.0f};
        // The label is printed on a mismatch, because the cases share one test and the values
        // alone would not show which row failed.
        EXPECT_EQ(lmrcImageSearchRequestFault(image.get(), ref.get(), &info), c.fault) << c.what;
    }
}

}  // namespace
