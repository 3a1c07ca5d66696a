// SSDA search and residual against the recording image core: the offsets
// visited and their order, the exact positions read (wrap included), the
// double-precision sum and where it is abandoned, and what the record holds
// afterwards; windows and references the float counters cannot step
// through.
#include "failure_recorder.h"
#include "mrcImage.h"
#include "recording_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace {

using Position = std::pair<float, float>;
using rec::Op;

constexpr double kHuge = 1e300;
constexpr double kTwo53 = 9007199254740992.0;  // 2^53: spacing of doubles becomes 2 above it
const mrcImageParaTypeRealCoord kUnsetOptimum{-11.0f, -12.0f, -13.0f};
const mrcImageParaTypeRealCoord kPredict{21.0f, 22.0f, 23.0f};

lmrcImageSSDAInfo makeInfo(double threshold, mrcImageParaTypeRealCoord smin,
                           mrcImageParaTypeRealCoord smax) {
    lmrcImageSSDAInfo info;
    info.Threshold = threshold;
    info.Error = -7.0;  // sentinels: an empty window must leave them alone
    info.n = -5;
    info.p = {99.0f, 98.0f, 2.5f};
    info.optimump = kUnsetOptimum;
    info.smin = smin;
    info.smax = smax;
    info.predict = kPredict;
    return info;
}

void expectCoord(const mrcImageParaTypeRealCoord& actual, const mrcImageParaTypeRealCoord& expected) {
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.z, expected.z);
}

class SsdaRecording : public testing::Test {
protected:
    void SetUp() override { rec::reset(); }
    void TearDown() override { rec::reset(); }

    static void fill(mrcImage& image, int nx, int ny, const std::function<double(int, int)>& value) {
        image = rec::makeImage(nx, ny, 1);
        rec::attach(&image);
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) rec::put(&image, x, y, 0, value(x, y));
    }

    // Positions read from `image`, in call order.
    static std::vector<Position> readsOf(const mrcImage* image) {
        std::vector<Position> out;
        for (const rec::Call& c : rec::callsOf(Op::Get, image)) out.emplace_back(c.x, c.y);
        return out;
    }

    // Every call is a read at z 0, part 0, method 0, alternating image then
    // reference; nothing is written, allocated or freed.
    void expectPairedReadsOnly() const {
        const std::vector<rec::Call>& calls = rec::calls();
        ASSERT_EQ(calls.size() % 2, 0u);
        for (size_t i = 0; i < calls.size(); ++i) {
            const rec::Call& c = calls[i];
            ASSERT_EQ(c.op, Op::Get) << "call " << i;
            EXPECT_EQ(c.image, i % 2 == 0 ? &in : &ref) << "call " << i;
            EXPECT_EQ(c.z, 0.0f);
            EXPECT_EQ(c.part, 0);
            EXPECT_EQ(c.how, 0);
        }
    }

    mrcImage in;
    mrcImage ref;
};

struct WindowCase {
    const char* name;
    mrcImageParaTypeRealCoord smin, smax;
    std::vector<Position> offsets;
    Position finalP;
};

TEST_F(SsdaRecording, WindowVisitsEveryOffsetXOuterYInnerInclusive) {
    const WindowCase cases[] = {
        {"(0,0)-(2,1)", {0, 0, 0}, {2, 1, 0}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}, {3, 2}},
        {"smin = smax", {4, 3, 0}, {4, 3, 0}, {{4, 3}}, {5, 4}},
        // p.x stays at smin.x and p.y keeps whatever the record held.
        {"empty along x", {3, 1, 0}, {2, 5, 0}, {}, {3, 98}},
        {"empty along y", {1, 4, 0}, {2, 3, 0}, {}, {3, 4}},
        {"fractional smin", {0.5f, 1.25f, 0}, {1.5f, 1.25f, 0}, {{0.5f, 1.25f}, {1.5f, 1.25f}}, {2.5f, 2.25f}},
    };
    for (const WindowCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        rec::reset();
        fill(in, 8, 8, [](int, int) { return 0.0; });
        fill(ref, 1, 1, [](int, int) { return 1.0; });
        lmrcImageSSDAInfo info = makeInfo(kHuge, tc.smin, tc.smax);

        lmrcImageSSDAAutomaticThresholdAndFineSearch(&in, &ref, &info, 7);

        EXPECT_EQ(readsOf(&in), tc.offsets);
        EXPECT_EQ(readsOf(&ref), std::vector<Position>(tc.offsets.size(), Position{0, 0}));
        expectPairedReadsOnly();
        EXPECT_EQ(info.p.x, tc.finalP.first);
        EXPECT_EQ(info.p.y, tc.finalP.second);
        EXPECT_EQ(info.p.z, 2.5f);
        expectCoord(info.predict, kPredict);
        if (tc.offsets.empty()) {
            EXPECT_EQ(info.Threshold, kHuge);
            EXPECT_EQ(info.Error, -7.0);
            EXPECT_EQ(info.n, -5);
            expectCoord(info.optimump, kUnsetOptimum);
        } else {
            // Every offset sums to 1: the first one wins, ties do not replace it.
            EXPECT_EQ(info.Threshold, 1.0);
            EXPECT_EQ(info.Error, 1.0);
            EXPECT_EQ(info.n, 1);
            expectCoord(info.optimump, {tc.offsets[0].first, tc.offsets[0].second, 2.5f});
        }
    }
}

// Pairs at offset (1, 2), x outer: |2 - 3|, |0.5 - (-0.5)|, |-2^53 - 0|, |2 - 1|.
// Summed in that order the total is 2^53 + 4; with y outer it would round to 2^53.
struct ResidualCase {
    const char* name;
    double threshold;
    int n;
    double error;
};

TEST_F(SsdaRecording, ResidualSumsInOrderAndAbandonsOnlyAboveThreshold) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ResidualCase cases[] = {
        {"threshold above any sum", kHuge, 4, kTwo53 + 4.0},
        {"NaN threshold abandons nothing", nan, 4, kTwo53 + 4.0},
        {"exceeded by the second pair", 1.5, 2, 2.0},
        {"equal to a partial sum is not exceeded", 2.0, 3, kTwo53 + 2.0},
        {"zero", 0.0, 1, 1.0},
        {"negative", -1.0, 1, 1.0},
    };
    for (const ResidualCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        rec::reset();
        fill(in, 6, 5, [](int, int) { return 1e6; });  // poison: a misplaced read shows
        rec::put(&in, 1, 2, 0, 3.0);
        rec::put(&in, 1, 3, 0, -0.5);
        rec::put(&in, 2, 2, 0, 0.0);
        rec::put(&in, 2, 3, 0, 1.0);
        fill(ref, 2, 2, [](int x, int y) {
            const double v[2][2] = {{2.0, 0.5}, {-kTwo53, 2.0}};
            return v[x][y];
        });
        lmrcImageSSDAInfo info = makeInfo(tc.threshold, {0, 0, 0}, {0, 0, 0});
        info.p = {1.0f, 2.0f, 4.0f};
        const lmrcImageSSDAInfo before = info;

        __lmrcImageResidualDifferenceAdditionForSSDA(&in, &ref, &info, 0);

        EXPECT_EQ(info.n, tc.n);
        EXPECT_EQ(info.Error, tc.error);
        const std::vector<Position> inAll{{1, 2}, {1, 3}, {2, 2}, {2, 3}};
        const std::vector<Position> refAll{{0, 0}, {0, 1}, {1, 0}, {1, 1}};
        EXPECT_EQ(readsOf(&in), std::vector<Position>(inAll.begin(), inAll.begin() + tc.n));
        EXPECT_EQ(readsOf(&ref), std::vector<Position>(refAll.begin(), refAll.begin() + tc.n));
        expectPairedReadsOnly();
        // Only Error and n are written.
        if (std::isnan(tc.threshold)) {
            EXPECT_TRUE(std::isnan(info.Threshold));
        } else {
            EXPECT_EQ(info.Threshold, before.Threshold);
        }
        expectCoord(info.p, before.p);
        expectCoord(info.optimump, before.optimump);
        expectCoord(info.smin, before.smin);
        expectCoord(info.smax, before.smax);
        expectCoord(info.predict, before.predict);
    }
}

struct WrapCase {
    const char* name;
    mrcImageParaTypeRealCoord p;
    std::vector<float> columns;  // image column met by reference columns 0..3
    std::vector<float> rows;     // image row met by reference rows 0..1
};

TEST_F(SsdaRecording, ImagePositionsWrapPeriodically) {
    const WrapCase cases[] = {
        {"offset -3: first column meets column N.x - 3", {-3, 0, 0}, {7, 8, 9, 0}, {0, 1}},
        {"past the right and above the bottom edge", {8, -2, 0}, {8, 9, 0, 1}, {4, 5}},
        {"lowest allowed offset, -N", {-10, -6, 0}, {0, 1, 2, 3}, {0, 1}},
        {"reaching exactly one period on", {9, 5, 0}, {9, 0, 1, 2}, {5, 0}},
        {"more than one period on", {25, 13, 0}, {5, 6, 7, 8}, {1, 2}},
        // The sum and W + sum round to float before the remainder, so a
        // fractional offset lands a little off the value exact arithmetic gives.
        {"fractional offset", {0.7f, 0, 0},
         {0.69999980926513671875f, 1.6999998092651367188f, 2.6999998092651367188f,
          3.6999998092651367188f},
         {0, 1}},
        {"fractional offset wrapping", {7.7f, 0, 0},
         {7.700000762939453125f, 8.700000762939453125f, 9.700000762939453125f,
          0.700000762939453125f},
         {0, 1}},
    };
    for (const WrapCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        rec::reset();
        fill(in, 10, 6, [](int, int) { return 0.0; });
        fill(ref, 4, 2, [](int, int) { return 0.0; });
        lmrcImageSSDAInfo info = makeInfo(kHuge, {0, 0, 0}, {0, 0, 0});
        info.p = tc.p;

        __lmrcImageResidualDifferenceAdditionForSSDA(&in, &ref, &info, 0);

        std::vector<Position> expected;
        for (float column : tc.columns)
            for (float row : tc.rows) expected.emplace_back(column, row);
        EXPECT_EQ(readsOf(&in), expected);
        EXPECT_EQ(info.n, 8);
    }
}

// Image periodic along x with period 8 and otherwise distinct values, so the
// reference cut at (5, 7) sums to exactly 0 at (5, 7) and at (13, 7) only.
class SsdaCutReference : public SsdaRecording {
protected:
    void SetUp() override {
        SsdaRecording::SetUp();
        fill(in, 16, 16, [](int x, int y) { return (x % 8) * 16.0 + y * 1.25; });
        fill(ref, 3, 4, [this](int x, int y) { return rec::at(&in, 5 + x, 7 + y, 0); });
    }
};

struct CutCase {
    const char* name;
    mrcImageParaTypeRealCoord smin, smax;
    mrcImageParaTypeRealCoord optimum;
};

TEST_F(SsdaCutReference, FindsTheFirstZeroSumOffset) {
    const CutCase cases[] = {
        {"whole image: (5, 7) comes before (13, 7)", {0, 0, 0}, {15, 15, 0}, {5, 7, 2.5f}},
        {"window starting after (5, 7)", {6, 0, 0}, {15, 15, 0}, {13, 7, 2.5f}},
        {"window of (5, 7) alone", {5, 7, 0}, {5, 7, 0}, {5, 7, 2.5f}},
    };
    for (const CutCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        lmrcImageSSDAInfo info = makeInfo(kHuge, tc.smin, tc.smax);

        lmrcImageSSDAAutomaticThresholdAndFineSearch(&in, &ref, &info, 0);

        expectCoord(info.optimump, tc.optimum);
        EXPECT_EQ(info.Threshold, 0.0);

        // Error and n are those of the last offset, evaluated against the
        // threshold in force then (0), not those of the best one.
        lmrcImageSSDAInfo last = info;
        last.p = tc.smax;
        __lmrcImageResidualDifferenceAdditionForSSDA(&in, &ref, &last, 0);
        EXPECT_EQ(info.Error, last.Error);
        EXPECT_EQ(info.n, last.n);

        // A second search on the same record starts from its threshold of 0,
        // which no offset beats.
        info.smin = {0, 0, 0};
        info.smax = {15, 15, 0};
        info.p.z = 9.0f;
        lmrcImageSSDAAutomaticThresholdAndFineSearch(&in, &ref, &info, 0);
        expectCoord(info.optimump, tc.optimum);
        EXPECT_EQ(info.Threshold, 0.0);
    }
}

TEST_F(SsdaCutReference, InitialThresholdOfZeroFindsNothing) {
    lmrcImageSSDAInfo info = makeInfo(0.0, {0, 0, 0}, {15, 15, 0});

    lmrcImageSSDAAutomaticThresholdAndFineSearch(&in, &ref, &info, 0);

    expectCoord(info.optimump, kUnsetOptimum);
    EXPECT_EQ(info.Threshold, 0.0);
}

TEST_F(SsdaRecording, ThresholdBelowEverySumKeepsOptimumAndLeavesLastPartialSum) {
    fill(in, 8, 8, [](int, int) { return 0.0; });
    fill(ref, 2, 2, [](int, int) { return 1.0; });
    lmrcImageSSDAInfo info = makeInfo(2.5, {0, 0, 0}, {3, 2, 0});

    lmrcImageSSDAAutomaticThresholdAndFineSearch(&in, &ref, &info, 0);

    expectCoord(info.optimump, kUnsetOptimum);
    EXPECT_EQ(info.Threshold, 2.5);
    // Each offset stops after its third pair, (1, 0) of the reference; the
    // count includes the pair that crossed the threshold.
    EXPECT_EQ(info.Error, 3.0);
    EXPECT_EQ(info.n, 3);
    const std::vector<Position> reads = readsOf(&in);
    ASSERT_EQ(reads.size(), 12u * 3u);
    EXPECT_EQ(std::vector<Position>(reads.end() - 3, reads.end()),
              (std::vector<Position>{{3, 2}, {3, 3}, {4, 2}}));
}

// A searched axis (x; y when x is searched) whose offsets a float cannot
// step through is refused before any read, info untouched; a window axis
// that is not searched may lie anywhere.  2^24 = 16777216.
TEST_F(SsdaRecording, WindowBeyondTheCountersIsRefusedBeforeAnyRead) {
    const float kInf = std::numeric_limits<float>::infinity();
    struct RefusalCase {
        const char* name;
        mrcImageParaTypeRealCoord smin, smax;
        bool refused;
    };
    const RefusalCase cases[] = {
        {"x up to 2^24", {16777214, 0, 0}, {16777216, 0, 0}, true},
        {"x from below -2^24", {-16777218, 0, 0}, {-16777216, 0, 0}, true},
        {"x to infinity", {0, 0, 0}, {kInf, 0, 0}, true},
        {"x from minus infinity", {-kInf, 0, 0}, {0, 0, 0}, true},
        {"y up to 2^24", {0, 16777215, 0}, {0, 16777216, 0}, true},
        {"y beyond, x empty", {1, 0, 0}, {0, 3e7f, 0}, false},
        {"x beyond but empty", {3e7f, 0, 0}, {2e7f, 0, 0}, false},
        {"x just below 2^24", {16777213, 0, 0}, {16777215, 0, 0}, false},
        {"x from -2^24", {-16777216, 0, 0}, {-16777215, 0, 0}, false},
    };
    fill(in, 3, 2, [](int x, int y) { return x + 10.0 * y; });
    fill(ref, 1, 1, [](int, int) { return 4.0; });
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        rec::FailureRecorder failures;
        const size_t callsBefore = rec::calls().size();
        lmrcImageSSDAInfo info = makeInfo(kHuge, c.smin, c.smax);
        const lmrcImageSSDAInfo before = info;
        lmrcImageSSDAAutomaticThresholdAndFineSearch(&in, &ref, &info, 0);
        if (c.refused) {
            EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << "info changed";
            EXPECT_EQ(rec::calls().size(), callsBefore);
            ASSERT_EQ(failures.lines().size(), 1u);
            EXPECT_EQ(failures.lines()[0].rfind("lmrcImageSSDAAutomaticThresholdAndFineSearch: cannot step "
                                                "through the window x ",
                                                0),
                      0u)
                << failures.lines()[0];
        } else {
            EXPECT_TRUE(failures.lines().empty());
        }
    }
}

// A reference beyond the residual's counters (x outer, y inner) is refused
// by both routines; y may be long behind an empty x.
TEST_F(SsdaRecording, ReferenceBeyondTheCountersIsRefusedByBothRoutines) {
    fill(in, 3, 2, [](int x, int) { return x; });
    const char* kSearch = "lmrcImageSSDAAutomaticThresholdAndFineSearch";
    const char* kResidual = "__lmrcImageResidualDifferenceAdditionForSSDA";
    for (const auto& n : {std::pair<int, int>{16777217, 1}, std::pair<int, int>{1, 16777217}}) {
        SCOPED_TRACE(testing::Message() << n.first << " x " << n.second);
        ref = rec::makeImage(n.first, n.second, 1);
        rec::FailureRecorder failures;
        lmrcImageSSDAInfo info = makeInfo(kHuge, {0, 0, 0}, {1, 1, 0});
        const lmrcImageSSDAInfo before = info;
        lmrcImageSSDAAutomaticThresholdAndFineSearch(&in, &ref, &info, 0);
        __lmrcImageResidualDifferenceAdditionForSSDA(&in, &ref, &info, 0);
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << "info changed";
        EXPECT_TRUE(rec::calls().empty());
        const std::string size = std::to_string(n.first) + " x " + std::to_string(n.second);
        const std::string rest = ": cannot visit every pixel of a " + size +
                                 " reference: float counters step through at most 16777216 pixels per axis";
        EXPECT_EQ(failures.lines(), (std::vector<std::string>{kSearch + rest, kResidual + rest}));
    }
    ref = rec::makeImage(0, 16777217, 1);
    rec::FailureRecorder failures;
    lmrcImageSSDAInfo info = makeInfo(kHuge, {0, 0, 0}, {0, 0, 0});
    __lmrcImageResidualDifferenceAdditionForSSDA(&in, &ref, &info, 0);
    EXPECT_TRUE(failures.lines().empty());
    EXPECT_EQ(info.n, 0);
    EXPECT_EQ(info.Error, 0.0);
}

void searchUpTo(float smax) {
    mrcImage image = rec::makeImage(4, 4, 1), reference = rec::makeImage(1, 1, 1);
    lmrcImageSSDAInfo info = makeInfo(kHuge, {0, 0, 0}, {smax, 0, 0});
    lmrcImageSSDAAutomaticThresholdAndFineSearch(&image, &reference, &info, 0);
    std::exit(0);
}

TEST(SsdaRecordingDeathTest, DefaultHandlerEndsTheProcessWithStatusOne) {
    EXPECT_EXIT(searchUpTo(33554432.0f), ::testing::ExitedWithCode(1),
                "^lmrcImageSSDAAutomaticThresholdAndFineSearch: cannot step through the window x 0 .. "
                "3.35544e\\+07, y 0 .. 0: float offsets step by 1 only from -16777216 up to below "
                "16777216\n$");
}

}  // namespace
