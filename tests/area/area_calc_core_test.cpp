// lmrcImageCalcArea with the real labelling, allocation and image core: the
// areas reach area's storage through the core's conversion to in's Mode.
#include "mrcImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

namespace {

struct ModeCase {
    int mode;
    double big;  // how the 40000-pixel region's area reads back
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << "mode " << c.mode; }

class CalcAreaModes : public ::testing::TestWithParam<ModeCase> {};

// Region A: x 0..199 of a 202 x 200 image (40000 pixels, label 1);
// region B: x 201, y 0..2 (3 pixels, label 2); column 200 and the rest of
// column 201 empty.
TEST_P(CalcAreaModes, AreasStoredInInputMode) {
    const ModeCase& c = GetParam();
    mrcImage in, label, area;
    std::memset(&in, 0, sizeof in);
    std::memset(&label, 0, sizeof label);
    std::memset(&area, 0, sizeof area);
    in.Header.Cont.N = {202, 200, 1};
    in.Header.Cont.Mode = c.mode;
    ASSERT_EQ(mrcInit(&in, nullptr), 0);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 202; ++x)
            if (x < 200 || (x == 201 && y < 3))
                mrcPixelDataSet(&in, static_cast<float>(x), static_cast<float>(y), 0.0f, 1.0, 0);

    ::testing::internal::CaptureStderr();
    lmrcImageCalcArea(&area, &label, &in, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "lmrcImageCalcArea Start\n");

    EXPECT_EQ(area.Header.Cont.Mode, c.mode);
    EXPECT_EQ(label.Header.Cont.AMax, 2.0f);
    double v;
    EXPECT_EQ(mrcPixelDataGet(&area, 0, 0, 0, &v, 0, 0), c.big);
    EXPECT_EQ(mrcPixelDataGet(&area, 199, 199, 0, &v, 0, 0), c.big);
    EXPECT_EQ(mrcPixelDataGet(&area, 200, 0, 0, &v, 0, 0), 0.0);
    EXPECT_EQ(mrcPixelDataGet(&area, 201, 2, 0, &v, 0, 0), 3.0);
    EXPECT_EQ(mrcPixelDataGet(&area, 201, 3, 0, &v, 0, 0), 0.0);
    EXPECT_EQ(area.Header.Cont.AMax, static_cast<float>(c.big));
    EXPECT_EQ(area.Header.Cont.AMin, 0.0f);

    mrcImageFree(&area);
    mrcImageFree(&label);
    mrcImageFree(&in);
}

INSTANTIATE_TEST_SUITE_P(Modes, CalcAreaModes,
                         ::testing::Values(ModeCase{mrcCharImage, 127.0},
                                           ModeCase{mrcShortImage, 32767.0},
                                           ModeCase{mrcUShortImage, 40000.0},
                                           ModeCase{mrcFloatImage, 40000.0},
                                           ModeCase{mrcHalfFloatImage, 40000.0}),
                         [](const ::testing::TestParamInfo<ModeCase>& p) {
                             return "Mode" + std::to_string(p.param.mode);
                         });

}  // namespace
