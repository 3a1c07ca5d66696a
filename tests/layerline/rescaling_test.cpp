// lllDataRescaling against the recording stand-in of the layer-line core:
// the calls it makes, the grid it lays out, the values it stores, and what it
// leaves alone.
#include "llData.h"
#include "recording_llcore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using llrec::Op;

// The input members that decide the output grid. Both limits are multiplied by RScale, divided by
// the step and rounded to an index; dR is used only while the requested step is zero.
struct LineLimits {
    float RMin, RMax, dR;
};

// An input record held in test memory.  Every member the routine should copy
// without reading has a distinct value, and the indices and point count are
// stale, so a forgotten write shows.
struct Input {
    // These vectors own what data points to: data.LayerLine refers to lines, and each Point to an
    // entry of points. A copy of an Input would still point into the original.
    std::vector<std::vector<llDataPoint>> points;
    std::vector<llDataLayerLine> lines;
    llData data{};

    // The count is passed separately, so that a record can claim 0 or -3 layer lines while real
    // ones sit behind its pointer.
    explicit Input(const std::vector<LineLimits>& limits, int32_t numLayerLine) {
        for (size_t i = 0; i < limits.size(); i++) {
            points.push_back({{0.5f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f}, {0.25f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}});
            llDataLayerLine line{};
            line.nn = 10 + static_cast<int32_t>(i);
            line.nl = -20 - static_cast<int32_t>(i);
            line.Z = 0.125f * static_cast<float>(i + 1);
            line.numPoint = 2;
            line.FMax = 99.0f;
            line.RMin = limits[i].RMin;
            line.iRMin = -77;
            line.RMax = limits[i].RMax;
            line.iRMax = -88;
            line.dR = limits[i].dR;
            line.Weight = 0.75f;
            lines.push_back(line);
        }
        // Pointers are taken only after both vectors are complete, as growing lines could move its
        // elements.
        for (size_t i = 0; i < lines.size(); i++) lines[i].Point = points[i].data();
        std::strcpy(data.Title, "helix 42");
        data.numLayerLine = numLayerLine;
        data.truePitch = 23.5f;
        data.LayerLine = lines.empty() ? nullptr : lines.data();
    }
};

class Rescaling : public ::testing::Test {
protected:
    void SetUp() override { llrec::reset(); }
    void TearDown() override { llrec::reset(); }
};

// Keeps the order of the calls and the double that was passed, so a test can check both the
// sequence and the precision of the look-ups.
std::vector<double> lookedUpR(int layer) {
    std::vector<double> Rs;
    for (const llrec::Call& c : llrec::callsOf(Op::ValueGet)) {
        if (c.layer == layer) Rs.push_back(c.R);
    }
    return Rs;
}

// Unlike ==, this accepts a NaN that matches itself and tells -0 from +0.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The four calls around the look-ups must happen even when there are no layer lines. The look-ups
// come between llDataDataInit, which provides the points to fill, and llDataFandPHISet, which
// needs their values.
TEST_F(Rescaling, CallsTheCoreInOrderForAnyLayerCount) {
    for (int32_t numLayerLine : {0, -3, 2}) {
        SCOPED_TRACE("numLayerLine " + std::to_string(numLayerLine));
        llrec::reset();
        // At step 0.25 the first layer line covers indices 0 to 3 and the second 1 to 4: four
        // look-ups each, eight in total.
        Input in({{0.0f, 0.75f, 0.25f}, {0.25f, 1.0f, 0.25f}}, numLayerLine);
        const llData before = in.data;
        llData out;
        // The output starts as garbage, since a caller need not initialise it; the routine must
        // overwrite it before passing it to the core.
        std::memset(static_cast<void*>(&out), 0x5A, sizeof out);
        lllDataRescaling(&out, &in.data, {0.25f, 1.0f});

        std::vector<Op> expected{Op::HeaderInit, Op::RRInfoSet, Op::DataInit};
        std::vector<int> layers;
        if (numLayerLine == 2) {
            expected.insert(expected.end(), 8, Op::ValueGet);
            layers = {0, 0, 0, 0, 1, 1, 1, 1};
        }
        expected.push_back(Op::FandPHISet);
        ASSERT_EQ(llrec::ops(), expected);

        const std::vector<llrec::Call>& calls = llrec::calls();
        // Limits are refreshed and values looked up in the input; the arrays, and amplitude and
        // phase, belong to the output.
        EXPECT_EQ(calls.front().ll, &out);
        EXPECT_EQ(calls[1].ll, &in.data);
        EXPECT_EQ(calls[2].ll, &out);
        EXPECT_EQ(calls.back().ll, &out);
        std::vector<int> seen;
        for (const llrec::Call& c : llrec::callsOf(Op::ValueGet)) {
            EXPECT_EQ(c.ll, &in.data);
            seen.push_back(c.layer);
        }
        EXPECT_EQ(seen, layers);
        // llDataHeaderInit gets an exact copy of the input's record,
        // LayerLine pointer included.
        EXPECT_EQ(std::memcmp(&calls.front().record, &before, sizeof before), 0);
    }
}

// The expected limits are the indices times the step, not the limits of the input, and numPoint is
// iRMax - iRMin + 1 where that can be represented.
struct GridCase {
    const char* name;
    LineLimits line;
    lllDataRescalingInfo info;
    int32_t iRMin, iRMax;
    float RMin, RMax;
    int32_t numPoint;
    std::vector<float> R;  // the points' R, each looked up in the input
};

// An index is limit * RScale / dR rounded to the nearest integer, with halves going up: 0.125 /
// 0.25 = 0.5 gives 1, and -0.625 / 0.25 = -2.5 gives -2. Rounding halves away from zero would give
// -3.
TEST_F(Rescaling, LaysOutTheGridAndLooksUpEachPoint) {
    const float big = 2147483520.0f;  // the largest float below 2^31
    // The positive value is the first float too large for an int32 index, whereas its negative is
    // exactly the smallest index. Using both limits together gives two valid indices whose count,
    // 4294967169, does not fit.
    const float two31 = 2147483648.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<GridCase> cases = {
        {"halves round up", {0.125f, 0.875f, 0.5f}, {0.25f, 1.0f}, 1, 4, 0.25f, 1.0f, 4, {0.25f, 0.5f, 0.75f, 1.0f}},
        {"RScale 2 widens the range only", {0.125f, 0.875f, 0.5f}, {0.25f, 2.0f}, 1, 7, 0.25f, 1.75f, 7,
         {0.25f, 0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 1.75f}},
        {"range from 0", {0.0f, 1.0f, 0.5f}, {0.25f, 1.0f}, 0, 4, 0.0f, 1.0f, 5, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}},
        {"negative halves round toward +inf", {-0.625f, -0.125f, 0.5f}, {0.25f, 1.0f}, -2, 0, -0.5f, 0.0f, 3,
         {-0.5f, -0.25f, 0.0f}},
        {"negative RScale gives no points", {0.125f, 0.875f, 0.5f}, {0.25f, -1.0f}, 0, -3, 0.0f, -0.75f, -2, {}},
        // R_k = RMin + k * dR with product and sum each rounded to float:
        // k = 6 gives 0x1.666668p-1, where one rounding (or none) gives 0.7f.
        {"points in single precision", {0.1f, 0.8f, 0.5f}, {0.1f, 1.0f}, 1, 8, 0.1f, 0.8f, 8,
         {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0x1.666668p-1f, 0.8f}},
        // 0.35f / 0.1f and 0.45f / 0.1f are 3.5 and 4.5 in float, just
        // below in double: the quotient is single precision.
        {"quotient in single precision", {0.35f, 0.45f, 0.5f}, {0.1f, 1.0f}, 4, 5, 0x1.99999ap-2f, 0.5f, 2,
         {0x1.99999ap-2f, 0.5f}},
        {"largest index", {big, big, 1.0f}, {1.0f, 1.0f}, 2147483520, 2147483520, big, big, 1, {big}},
        {"smallest index", {-two31, -two31, 1.0f}, {1.0f, 1.0f}, INT32_MIN, INT32_MIN, -two31, -two31, 1, {-two31}},
        // The sound answer where no index or count exists: no points.
        {"count beyond int32", {-two31, big, 1.0f}, {1.0f, 1.0f}, INT32_MIN, 2147483520, -two31, big, 0, {}},
        {"index beyond int32", {0.0f, two31, 1.0f}, {1.0f, 1.0f}, 0, 0, 0.0f, 0.0f, 0, {}},
        {"huge quotient", {0.0f, 1e30f, 1.0f}, {0.25f, 1.0f}, 0, 0, 0.0f, 0.0f, 0, {}},
        {"zero step everywhere", {0.125f, 0.875f, 0.0f}, {0.0f, 1.0f}, 0, 0, 0.0f, 0.0f, 0, {}},
        {"NaN limit", {nan, 0.875f, 0.25f}, {0.25f, 1.0f}, 0, 0, 0.0f, 0.0f, 0, {}},
        {"infinite RScale", {0.125f, 0.875f, 0.25f}, {0.25f, INFINITY}, 0, 0, 0.0f, 0.0f, 0, {}},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the look-ups of the previous case, which lookedUpR would otherwise count again.
        llrec::reset();
        Input in({c.line}, 1);
        llData out{};
        lllDataRescaling(&out, &in.data, c.info);

        const llDataLayerLine& line = out.LayerLine[0];
        // The requested step is stored even when the layer line gets no points.
        EXPECT_TRUE(sameBits(line.dR, c.info.dR));
        EXPECT_EQ(line.iRMin, c.iRMin);
        EXPECT_EQ(line.iRMax, c.iRMax);
        EXPECT_TRUE(sameBits(line.RMin, c.RMin)) << line.RMin;
        EXPECT_TRUE(sameBits(line.RMax, c.RMax)) << line.RMax;
        // The count may be negative, as with a negative RScale: indices 0 and -3 give -2. Such a
        // layer line has no points and causes no look-ups.
        EXPECT_EQ(line.numPoint, c.numPoint);

        // The floats are widened without rounding, so equality requires the look-up to use the
        // same single-precision R that is stored in the point, not a more exact product in double.
        std::vector<double> expectedR(c.R.begin(), c.R.end());
        EXPECT_EQ(lookedUpR(0), expectedR);
        if (c.R.empty()) continue;
        ASSERT_NE(line.Point, nullptr);
        for (size_t k = 0; k < c.R.size(); k++) {
            const llDataPoint& p = line.Point[k];
            EXPECT_TRUE(sameBits(p.R, c.R[k])) << "point " << k;
            // The answers are doubles that float cannot hold, so this also checks that they are
            // narrowed once, on storing.
            EXPECT_EQ(p.Value1, static_cast<float>(llrec::value1(0, c.R[k]))) << "point " << k;
            EXPECT_EQ(p.Value2, static_cast<float>(llrec::value2(0, c.R[k]))) << "point " << k;
        }
    }
}

// The steps and counts are listed per layer line, in order, because the step found for one carries
// over to those after it.
struct StepCase {
    const char* name;
    float infoDR;
    std::vector<float> inputDR;
    std::vector<float> outputDR;
    std::vector<int32_t> numPoint;  // over R from 0 to 1
};

// While the step is still zero, each layer line supplies its own; the first non-zero one then
// serves the rest. With input steps 0, 0.25 and 0.5, the first line gets no points, and the second
// and third both use 0.25 and get five. The third line's own 0.5 is ignored.
TEST_F(Rescaling, ZeroStepTakesTheFirstNonZeroInputStep) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<StepCase> cases = {
        {"first layer line's step serves all", 0.0f, {0.1f, 0.2f}, {0.1f, 0.1f}, {11, 11}},
        {"negative zero is zero", -0.0f, {0.1f, 0.2f}, {0.1f, 0.1f}, {11, 11}},
        {"each zero step offers the next", 0.0f, {0.0f, 0.25f, 0.5f}, {0.0f, 0.25f, 0.25f}, {0, 5, 5}},
        {"non-zero request wins", 0.5f, {0.1f, 0.0f}, {0.5f, 0.5f}, {3, 3}},
        {"NaN is not zero", nan, {0.1f, 0.2f}, {nan, nan}, {0, 0}},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        llrec::reset();
        std::vector<LineLimits> limits;
        // With R from 0 to 1, the count is 1 / step + 1: 11 points for 0.1, 5 for 0.25 and 3 for
        // 0.5.
        for (float dR : c.inputDR) limits.push_back({0.0f, 1.0f, dR});
        Input in(limits, static_cast<int32_t>(limits.size()));
        llData out{};
        lllDataRescaling(&out, &in.data, {c.infoDR, 1.0f});
        for (size_t i = 0; i < limits.size(); i++) {
            SCOPED_TRACE("layer line " + std::to_string(i));
            // Compared by bits because the NaN step must come through unchanged, and NaN never
            // equals itself.
            EXPECT_TRUE(sameBits(out.LayerLine[i].dR, c.outputDR[i])) << out.LayerLine[i].dR;
            EXPECT_EQ(out.LayerLine[i].numPoint, c.numPoint[i]);
            EXPECT_EQ(lookedUpR(static_cast<int>(i)).size(), static_cast<size_t>(c.numPoint[i]));
        }
    }
}

// The hook changes the input during llDataRRInfoSet, so results based on the earlier values would
// differ. Snapshots then show that the routine itself leaves the input's layer lines and points as
// they were.
TEST_F(Rescaling, ReadsTheInputOnlyAfterRRInfoSetAndNeverWritesIt) {
    Input in({{0.0f, 0.5f, 0.5f}, {0.5f, 1.0f, 0.5f}}, 2);
    std::vector<llDataLayerLine> afterRRInfoSet;
    llrec::setRRInfoSet([&](llData* ll) {
        // Limits and step as the core would bring them up to date.
        ll->LayerLine[0].dR = 0.25f;
        ll->LayerLine[1].RMin = 0.0f;
        ll->LayerLine[1].RMax = 1.5f;
        // Taken after the hook's own edits, so any later difference in the layer lines comes from
        // the routine.
        afterRRInfoSet.assign(ll->LayerLine, ll->LayerLine + ll->numLayerLine);
    });
    const std::vector<std::vector<llDataPoint>> pointsBefore = in.points;
    llData out{};
    // A step of 0 makes the routine take the first layer line's step, which the hook has just
    // changed from 0.5 to 0.25.
    lllDataRescaling(&out, &in.data, {0.0f, 1.0f});

    ASSERT_EQ(in.lines.size(), afterRRInfoSet.size());
    for (size_t i = 0; i < in.lines.size(); i++) {
        EXPECT_EQ(std::memcmp(&in.lines[i], &afterRRInfoSet[i], sizeof(llDataLayerLine)), 0) << "layer line " << i;
        EXPECT_EQ(std::memcmp(in.points[i].data(), pointsBefore[i].data(), 2 * sizeof(llDataPoint)), 0);
    }
    // Stale values would give step 0.5 and indices 1 to 2 in layer line 1.
    EXPECT_EQ(out.LayerLine[0].dR, 0.25f);
    // 0.5 / 0.25 gives index 2. The second layer line now ends at 1.5, so its last index is 6 and
    // it has seven points, counting index 0.
    EXPECT_EQ(out.LayerLine[0].iRMax, 2);
    EXPECT_EQ(out.LayerLine[1].dR, 0.25f);
    EXPECT_EQ(out.LayerLine[1].iRMin, 0);
    EXPECT_EQ(out.LayerLine[1].iRMax, 6);
    EXPECT_EQ(out.LayerLine[1].numPoint, 7);

    // The record-level members come over; the arrays are the core's new ones.
    EXPECT_STREQ(out.Title, "helix 42");
    EXPECT_EQ(out.truePitch, 23.5f);
    EXPECT_EQ(out.numLayerLine, 2);
    EXPECT_NE(out.LayerLine, in.data.LayerLine);

    // llDataDataInit sees every numPoint already set, with the input's point
    // arrays that the copy brought along.
    const std::vector<llrec::Call> init = llrec::callsOf(Op::DataInit);
    // The size is asserted first because the checks below index into the logged call.
    ASSERT_EQ(init.size(), 1u);
    ASSERT_EQ(init[0].lines.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(init[0].lines[i].numPoint, out.LayerLine[i].numPoint);
        EXPECT_EQ(init[0].lines[i].Point, in.lines[i].Point);
    }

    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE("layer line " + std::to_string(i));
        const llDataLayerLine& o = out.LayerLine[i];
        const llDataLayerLine& n = in.lines[i];
        EXPECT_EQ(o.nn, n.nn);
        EXPECT_EQ(o.nl, n.nl);
        EXPECT_EQ(o.Z, n.Z);
        EXPECT_EQ(o.FMax, n.FMax);
        EXPECT_EQ(o.Weight, n.Weight);
        // The copied pointer must have been replaced, or writing the new points would overwrite
        // the input's.
        EXPECT_NE(o.Point, n.Point);
        for (int32_t k = 0; k < o.numPoint; k++) {
            // Sigma, F and PHI still hold what llDataDataInit put there, so the routine writes
            // only R and the two values of a point.
            EXPECT_EQ(o.Point[k].Sigma, llrec::kSigma);
            EXPECT_EQ(o.Point[k].F, llrec::kF);
            EXPECT_EQ(o.Point[k].PHI, llrec::kPHI);
        }
    }
}

}  // namespace
