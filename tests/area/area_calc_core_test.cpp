// lmrcImageCalcArea with the real labelling, allocation and image core: the
// areas reach area's storage through the core's conversion to in's Mode;
// when the address space runs out, one failure and area untouched.
#include "mrcFailure.h"
#include "mrcImage.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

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

#ifdef MRCOPS_SANITIZED_BUILD
#define SKIP_WHEN_SANITIZED() GTEST_SKIP() << "the sanitizers' shadow memory needs an unlimited address space"
#else
#define SKIP_WHEN_SANITIZED() (void)0
#endif

std::vector<std::string> g_failures;

// The bytes of address space the process holds now.
rlim_t addressSpace() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 7, "VmSize:") == 0) return static_cast<rlim_t>(std::stoul(line.substr(7))) * 1024;
    return 0;
}

// A 2048 x 2048 float image of stripes, then room for what is left of the
// work but not for the 16 MiB label image: under a handler that returns,
// what reaches standard error, the failures and whether area is untouched.
void calcAreaWithoutRoomForTheLabels() {
    mrcImage in, label, area;
    std::memset(&in, 0, sizeof in);
    std::memset(&label, 0, sizeof label);
    std::memset(&area, 0x5c, sizeof area);
    const mrcImage areaBefore = area;
    in.Header.Cont.N = {2048, 2048, 1};
    in.Header.Cont.Mode = mrcFloatImage;
    if (mrcInit(&in, nullptr) != 0) std::exit(3);
    for (int y = 0; y < 2048; y += 2) mrcPixelDataSet(&in, 0.0f, static_cast<float>(y), 0.0f, 1.0, 0);
    mrcFailureHandlerSet([](const char*, const char* line) { g_failures.push_back(line); });
    const rlim_t room = addressSpace() + (8u << 20);
    const struct rlimit limit = {room, room};
    if (room == 8u << 20 || setrlimit(RLIMIT_AS, &limit) != 0) std::exit(4);
    lmrcImageCalcArea(&area, &label, &in, 0);
    for (const std::string& line : g_failures) std::fprintf(stderr, "failure: %s\n", line.c_str());
    std::fprintf(stderr, "area %s, label %s\n", std::memcmp(&area, &areaBefore, sizeof area) == 0 ? "untouched" : "changed",
                 label.Image == nullptr ? "without storage" : "with storage");
    std::exit(0);
}

TEST(CalcAreaOutOfMemoryDeathTest, LabelImageThatCannotBeHadIsOneFailureAndLeavesAreaUntouched) {
    SKIP_WHEN_SANITIZED();
    EXPECT_EXIT(calcAreaWithoutRoomForTheLabels(), ::testing::ExitedWithCode(0),
                "^lmrcImageCalcArea Start\n"
                "mrcInit: out of memory for 16777216 bytes of pixels\n"
                "failure: lmrcImageLabeling: the image core gave no storage for the 2048 x 2048 x 1 label image\n"
                "area untouched, label without storage\n$");
}

}  // namespace
