// lllDataRescaling with the real layer-line core.  Run under the sanitizer
// build, the leak checker also proves that llDataFree releases all the
// rescaled output.
#include "llData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct Linear {
    float RMin, dR;
    int32_t numPoint;
    float a1, b1, a2, b2;  // Value1 = a1 + b1 R, Value2 = a2 + b2 R
};

// Input as a caller would make it: only points filled, the radial
// bookkeeping left for llDataRRInfoSet.
llData makeLinear(const std::vector<Linear>& lines) {
    llData ll{};
    ll.numLayerLine = static_cast<int32_t>(lines.size());
    llDataHeaderInit(&ll);
    for (size_t i = 0; i < lines.size(); i++) {
        ll.LayerLine[i].numPoint = lines[i].numPoint;
        ll.LayerLine[i].nl = static_cast<int32_t>(i);
    }
    llDataDataInit(&ll);
    for (size_t i = 0; i < lines.size(); i++) {
        const Linear& s = lines[i];
        for (int32_t k = 0; k < s.numPoint; k++) {
            llDataPoint& p = ll.LayerLine[i].Point[k];
            p.R = s.RMin + static_cast<float>(k) * s.dR;
            p.Value1 = s.a1 + s.b1 * p.R;
            p.Value2 = s.a2 + s.b2 * p.R;
        }
    }
    return ll;
}

TEST(LayerLineRescaling, FinerStepReproducesLinearLayerLinesExactly) {
    // Dyadic values throughout, so every interpolation is exact.
    const std::vector<Linear> lines = {
        {0.0f, 0.5f, 9, 0.0f, 0.75f, 0.0f, 1.0f},  // F = 1.25 R, PHI = atan2(4, 3)
        {1.0f, 0.25f, 9, 2.0f, -1.0f, -1.0f, 0.5f},
    };
    llData in = makeLinear(lines);
    llData out{};
    lllDataRescaling(&out, &in, {0.125f, 1.0f});

    ASSERT_EQ(out.numLayerLine, 2);
    ASSERT_NE(out.LayerLine, in.LayerLine);
    const int32_t iRMin[2] = {0, 8};
    const int32_t iRMax[2] = {32, 24};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE("layer line " + std::to_string(i));
        const llDataLayerLine& line = out.LayerLine[i];
        EXPECT_EQ(line.nl, i);
        EXPECT_EQ(line.dR, 0.125f);
        EXPECT_EQ(line.iRMin, iRMin[i]);
        EXPECT_EQ(line.iRMax, iRMax[i]);
        ASSERT_EQ(line.numPoint, iRMax[i] - iRMin[i] + 1);
        ASSERT_NE(line.Point, in.LayerLine[i].Point);
        for (int32_t k = 0; k < line.numPoint; k++) {
            const llDataPoint& p = line.Point[k];
            const float R = static_cast<float>(iRMin[i] + k) * 0.125f;
            EXPECT_EQ(p.R, R) << "point " << k;
            EXPECT_EQ(p.Value1, lines[i].a1 + lines[i].b1 * R) << "point " << k;
            EXPECT_EQ(p.Value2, lines[i].a2 + lines[i].b2 * R) << "point " << k;
        }
    }
    // The input's bookkeeping was brought up to date from its points.
    EXPECT_EQ(in.LayerLine[1].RMin, 1.0f);
    EXPECT_EQ(in.LayerLine[1].RMax, 3.0f);
    EXPECT_EQ(in.LayerLine[1].dR, 0.25f);

    // Amplitude and phase follow the new values.
    const llDataLayerLine& first = out.LayerLine[0];
    for (int32_t k = 1; k < first.numPoint; k++) {
        EXPECT_EQ(first.Point[k].F, 1.25f * first.Point[k].R) << "point " << k;
        EXPECT_EQ(first.Point[k].PHI, static_cast<float>(std::atan2(4.0, 3.0))) << "point " << k;
    }
    EXPECT_EQ(first.FMax, 5.0f);

    llDataFree(&out);
    llDataFree(&in);
}

TEST(LayerLineRescaling, WiderRangeReadsZeroBeyondTheInput) {
    llData in = makeLinear({{0.5f, 0.25f, 3, 1.0f, 2.0f, 0.0f, -1.0f}});  // R 0.5 to 1.0
    llData out{};
    lllDataRescaling(&out, &in, {0.25f, 2.0f});

    const llDataLayerLine& line = out.LayerLine[0];
    EXPECT_EQ(line.iRMin, 4);
    EXPECT_EQ(line.iRMax, 8);
    ASSERT_EQ(line.numPoint, 5);
    EXPECT_EQ(line.Point[0].R, 1.0f);
    EXPECT_EQ(line.Point[0].Value1, 3.0f);  // the input's last point
    EXPECT_EQ(line.Point[0].Value2, -1.0f);
    for (int32_t k = 1; k < 5; k++) {
        EXPECT_EQ(line.Point[k].Value1, 0.0f) << "point " << k;
        EXPECT_EQ(line.Point[k].Value2, 0.0f) << "point " << k;
        EXPECT_EQ(line.Point[k].F, 0.0f) << "point " << k;
    }
    llDataFree(&out);
    llDataFree(&in);
}

TEST(LayerLineRescaling, ZeroStepLayerLineComesOutEmptyAndFreesCleanly) {
    llData in = makeLinear({{0.25f, 0.0f, 1, 1.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.5f, 3, 1.0f, 0.0f, 0.0f, 0.0f}});
    llData out{};
    lllDataRescaling(&out, &in, {0.0f, 1.0f});
    EXPECT_EQ(out.LayerLine[0].numPoint, 0);
    EXPECT_EQ(out.LayerLine[0].Point, nullptr);
    EXPECT_EQ(out.LayerLine[1].dR, 0.5f);
    EXPECT_EQ(out.LayerLine[1].numPoint, 3);
    llDataFree(&out);
    llDataFree(&in);
}

}  // namespace
