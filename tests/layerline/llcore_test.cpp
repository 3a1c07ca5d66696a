// The layer-line core on its own: the arrays it hands out and releases, the
// radial bookkeeping, interpolation, amplitude and phase.
#include "llData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// A record with one layer line per entry of `Rs`, its points at those R.
llData makeData(const std::vector<std::vector<float>>& Rs) {
    // Follows the order the core needs: the layer-line count before llDataHeaderInit, each
    // numPoint before llDataDataInit, and only then the points. Limits, step and values stay zero
    // until a test sets them. The caller releases the arrays with llDataFree.
    llData ll{};
    ll.numLayerLine = static_cast<int32_t>(Rs.size());
    llDataHeaderInit(&ll);
    for (size_t i = 0; i < Rs.size(); i++) ll.LayerLine[i].numPoint = static_cast<int32_t>(Rs[i].size());
    llDataDataInit(&ll);
    for (size_t i = 0; i < Rs.size(); i++) {
        for (size_t k = 0; k < Rs[i].size(); k++) ll.LayerLine[i].Point[k].R = Rs[i][k];
    }
    return ll;
}

// Walks one record through init, data init and two releases. The pointers are preset to stack
// arrays, so an init that freed or kept what it found there would show up.
TEST(LlCoreArrays, InitGivesFreshZeroedArraysAndFreeReleasesThem) {
    llDataLayerLine foreign[2] = {};
    llDataPoint foreignPoints[2] = {};
    llData ll{};
    ll.numLayerLine = 3;
    ll.LayerLine = foreign;  // as after a record copy: not the core's to free
    llDataHeaderInit(&ll);
    ASSERT_NE(ll.LayerLine, nullptr);
    ASSERT_NE(ll.LayerLine, foreign);
    EXPECT_EQ(ll.numLayerLine, 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(ll.LayerLine[i].Point, nullptr);
        EXPECT_EQ(ll.LayerLine[i].numPoint, 0);
        EXPECT_EQ(ll.LayerLine[i].dR, 0.0f);
    }

    // Only the first count is positive and gets an array. Zero and -2 must both end with a null
    // Point in place of the preset one, and -2 itself is left as it was.
    const int32_t counts[3] = {4, 0, -2};
    for (int i = 0; i < 3; i++) {
        ll.LayerLine[i].numPoint = counts[i];
        ll.LayerLine[i].Point = foreignPoints;
    }
    llDataDataInit(&ll);
    ASSERT_NE(ll.LayerLine[0].Point, nullptr);
    EXPECT_NE(ll.LayerLine[0].Point, foreignPoints);
    for (int k = 0; k < 4; k++) {
        const llDataPoint& p = ll.LayerLine[0].Point[k];
        EXPECT_EQ(p.R, 0.0f);
        EXPECT_EQ(p.Value1, 0.0f);
        EXPECT_EQ(p.Value2, 0.0f);
        EXPECT_EQ(p.F, 0.0f);
    }
    EXPECT_EQ(ll.LayerLine[1].Point, nullptr);
    EXPECT_EQ(ll.LayerLine[2].Point, nullptr);
    EXPECT_EQ(ll.LayerLine[2].numPoint, -2);

    llDataFree(&ll);
    EXPECT_EQ(ll.LayerLine, nullptr);
    EXPECT_EQ(ll.numLayerLine, 0);
    llDataFree(&ll);  // a second release does nothing

    // With no layer lines the stale pointer is replaced by null while the count keeps its value,
    // even -4. The later calls must then cope with a null LayerLine.
    for (int32_t n : {0, -4}) {
        llData none{};
        none.numLayerLine = n;
        none.LayerLine = foreign;
        llDataHeaderInit(&none);
        EXPECT_EQ(none.LayerLine, nullptr);
        EXPECT_EQ(none.numLayerLine, n);
        llDataDataInit(&none);
        llDataRRInfoSet(&none);
        llDataFandPHISet(&none);
        llDataFree(&none);
    }
}

// dRBefore is the step stored before the call; it matters where the points alone give no step. The
// members after it are the expected results.
struct RRCase {
    const char* name;
    std::vector<float> R;
    float dRBefore;
    float RMin, RMax, dR;
    int32_t iRMin, iRMax;
};

// An index is the limit divided by the step: the grid from 0.25 to 1.0 has step 0.25 and indices 1
// and 4. A single point at 0.5 has no spacing, so its stored step of 0.25 is used and gives index
// 2. With a zero step both indices are 0, as there is nothing to divide by.
TEST(LlCoreRRInfoSet, LimitsStepAndIndicesFollowThePoints) {
    const std::vector<RRCase> cases = {
        {"grid", {0.25f, 0.5f, 0.75f, 1.0f}, 9.0f, 0.25f, 1.0f, 0.25f, 1, 4},
        {"negative R", {-0.5f, 0.0f, 0.5f}, 9.0f, -0.5f, 0.5f, 0.5f, -1, 1},
        {"one point keeps its step", {0.5f}, 0.25f, 0.5f, 0.5f, 0.25f, 2, 2},
        {"one point without a step", {0.5f}, 0.0f, 0.5f, 0.5f, 0.0f, 0, 0},
        {"all points at one R", {0.5f, 0.5f}, 9.0f, 0.5f, 0.5f, 0.0f, 0, 0},
        {"no points: stale values stay", {}, 9.0f, -1.0f, -2.0f, 9.0f, -3, -4},
    };
    for (const RRCase& c : cases) {
        SCOPED_TRACE(c.name);
        llData ll = makeData({c.R});
        llDataLayerLine& line = ll.LayerLine[0];
        line.dR = c.dRBefore;
        // Impossible limits and indices, so a member that was not updated cannot pass for a
        // result. The case without points expects exactly these values back.
        line.RMin = -1.0f;
        line.RMax = -2.0f;
        line.iRMin = -3;
        line.iRMax = -4;
        llDataRRInfoSet(&ll);
        EXPECT_EQ(line.RMin, c.RMin);
        EXPECT_EQ(line.RMax, c.RMax);
        EXPECT_EQ(line.dR, c.dR);
        EXPECT_EQ(line.iRMin, c.iRMin);
        EXPECT_EQ(line.iRMax, c.iRMax);
        llDataFree(&ll);
    }
}

// The result is 0 for an R within the points, 1 for an R outside them or a layer line without
// points, and -1 for a layer number that does not exist.
struct ValueCase {
    int layer;
    double R;
    int result;
    double re, im;
};

TEST(LlCoreValueGet, InterpolatesLinearlyInRAndIsZeroBeyond) {
    // Unevenly spaced points, so a look-up that trusts a regular grid misses.
    llData ll = makeData({{0.5f, 0.75f, 1.5f, 3.5f, 4.0f}, {}, {2.0f}});
    // R 2.0 lies a quarter of the way from 1.5 to 3.5, so (4, 3) and (0, -5) give (3, 1). At a
    // point's own R the stored values come back unchanged.
    const float values[5][2] = {{2, -1}, {4, 1}, {4, 3}, {0, -5}, {8, 0}};
    for (int k = 0; k < 5; k++) {
        ll.LayerLine[0].Point[k].Value1 = values[k][0];
        ll.LayerLine[0].Point[k].Value2 = values[k][1];
    }
    ll.LayerLine[2].Point[0].Value1 = 6.0f;
    ll.LayerLine[2].Point[0].Value2 = -6.0f;
    // NaN compares false with both limits, so a range check written as two rejections would let it
    // through.
    const double nan = std::numeric_limits<double>::quiet_NaN();

    const std::vector<ValueCase> cases = {
        {0, 0.5, 0, 2, -1},        {0, 0.625, 0, 3, 0},   {0, 0.75, 0, 4, 1},
        {0, 1.125, 0, 4, 2},       {0, 2.0, 0, 3, 1},     {0, 3.75, 0, 4, -2.5},
        {0, 4.0, 0, 8, 0},         {0, std::nextafter(0.5, 0.0), 1, 0, 0},
        {0, std::nextafter(4.0, 5.0), 1, 0, 0},           {0, -1.0, 1, 0, 0},
        {0, nan, 1, 0, 0},         {0, INFINITY, 1, 0, 0},
        {1, 0.0, 1, 0, 0},         // no points
        {2, 2.0, 0, 6, -6},        {2, 2.5, 1, 0, 0},     // one point
        {-1, 1.0, -1, 0, 0},       {3, 1.0, -1, 0, 0},    // no such layer line
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE("layer " + std::to_string(c.layer) + " R " + std::to_string(c.R));
        // Start values that no case expects, which proves that both outputs are set to zero when
        // the look-up returns 1 or -1.
        double re = 123.0;
        double im = 456.0;
        EXPECT_EQ(llDataValueGet(&ll, c.layer, c.R, &re, &im), c.result);
        EXPECT_EQ(re, c.re);
        EXPECT_EQ(im, c.im);
    }
    llDataFree(&ll);
}

// F is the length of (Value1, Value2) and PHI its angle in radians, from atan2. The cases cover
// the axes, where a plain quotient would divide by zero, and the origin, where both results are 0.
TEST(LlCoreFandPHISet, AmplitudeAndPhaseOfEveryPoint) {
    struct Case {
        float re, im, F, PHI;
    };
    const std::vector<Case> cases = {
        {3.0f, 4.0f, 5.0f, static_cast<float>(std::atan2(4.0, 3.0))},
        {0.0f, 2.0f, 2.0f, static_cast<float>(M_PI / 2)},
        {-1.0f, 0.0f, 1.0f, static_cast<float>(M_PI)},
        {0.0f, -0.5f, 0.5f, static_cast<float>(-M_PI / 2)},
        {1.0f, 1.0f, static_cast<float>(M_SQRT2), static_cast<float>(M_PI / 4)},
        {0.0f, 0.0f, 0.0f, 0.0f},
    };
    // All R are 0 because amplitude and phase depend on the two values alone. The second layer
    // line has no points.
    llData ll = makeData({std::vector<float>(cases.size(), 0.0f), {}});
    for (size_t k = 0; k < cases.size(); k++) {
        ll.LayerLine[0].Point[k].Value1 = cases[k].re;
        ll.LayerLine[0].Point[k].Value2 = cases[k].im;
    }
    // A stale maximum: a layer line without points must end at 0, not keep the 9.
    ll.LayerLine[1].FMax = 9.0f;
    llDataFandPHISet(&ll);
    for (size_t k = 0; k < cases.size(); k++) {
        SCOPED_TRACE("point " + std::to_string(k));
        EXPECT_EQ(ll.LayerLine[0].Point[k].F, cases[k].F);
        EXPECT_EQ(ll.LayerLine[0].Point[k].PHI, cases[k].PHI);
        EXPECT_EQ(ll.LayerLine[0].Point[k].Value1, cases[k].re);
    }
    // The largest amplitude comes from the first case, (3, 4).
    EXPECT_EQ(ll.LayerLine[0].FMax, 5.0f);
    EXPECT_EQ(ll.LayerLine[1].FMax, 0.0f);
    llDataFree(&ll);
}

}  // namespace
