// lmrcImageLabeling with the real image core: face connectivity, first-met
// numbering, what counts as a region, the label record it makes, and a
// region too large for any recursive fill.
#include "failure_recorder.h"
#include "lmrcImageLabeling.h"
#include "mrcImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <limits>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

mrcImage makeImage(int nx, int ny, int nz, int mode) {
    mrcImage image;
    std::memset(&image, 0, sizeof image);
    image.Header.Cont.N = {nx, ny, nz};
    image.Header.Cont.Mode = mode;
    return image;
}

// An image of the given values, x fastest, then y, then z.
mrcImage makeInput(int nx, int ny, int nz, int mode, const std::vector<double>& values) {
    mrcImage in = makeImage(nx, ny, nz, mode);
    _mrcImageHeader& h = in.Header.Cont;
    h.StartN = {5, -6, 7};
    h.Length = {1.5f, 2.5f, 3.5f};
    h.AMax = 1234.0f;
    h.LabelN = 1;
    std::strcpy(h.Label[0], "labelling input");
    EXPECT_EQ(mrcInit(&in, nullptr), 0);
    size_t i = 0;
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                mrcPixelDataSet(&in, static_cast<float>(x), static_cast<float>(y),
                                static_cast<float>(z), values.at(i++), 0);
    return in;
}

std::vector<double> readAll(const mrcImage& image) {
    const _mrcImageHeader& h = image.Header.Cont;
    std::vector<double> out;
    double v;
    for (int z = 0; z < h.N.z; ++z)
        for (int y = 0; y < h.N.y; ++y)
            for (int x = 0; x < h.N.x; ++x)
                out.push_back(mrcPixelDataGet(&image, static_cast<float>(x), static_cast<float>(y),
                                              static_cast<float>(z), &v, 0, 0));
    return out;
}

struct LabelCase {
    const char* name;
    int nx, ny, nz, mode;
    std::vector<double> in;      // x fastest
    std::vector<double> labels;  // expected
    int regions;
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

const LabelCase kCases[] = {
    {"Line1D", 9, 1, 1, mrcFloatImage,
     {1, 1, 0, 1, 0, 0, 1, 1, 1},
     {1, 1, 0, 2, 0, 0, 3, 3, 3}, 3},
    {"DiagonalsDoNotConnect", 3, 3, 1, mrcFloatImage,
     {1, 0, 1,
      0, 1, 0,
      1, 0, 1},
     {1, 0, 2,
      0, 3, 0,
      4, 0, 5}, 5},
    // The right arm starts a later provisional label than the middle column
    // and merges into the left arm only on the last row: the merged region
    // still takes label 1 and the middle column 2.
    {"LateMergeKeepsFirstMetOrder", 5, 4, 1, mrcFloatImage,
     {1, 0, 1, 0, 1,
      1, 0, 1, 0, 1,
      1, 0, 0, 0, 1,
      1, 1, 1, 1, 1},
     {1, 0, 2, 0, 1,
      1, 0, 2, 0, 1,
      1, 0, 0, 0, 1,
      1, 1, 1, 1, 1}, 2},
    // Numbered by first pixel in the scan, not by leftmost pixel.
    {"FirstMetIsScanOrder", 5, 3, 1, mrcFloatImage,
     {0, 0, 0, 0, 1,
      1, 0, 0, 0, 1,
      1, 0, 1, 0, 0},
     {0, 0, 0, 0, 1,
      2, 0, 0, 0, 1,
      2, 0, 3, 0, 0}, 3},
    // Joined only through z; (2,0,1) starts its own provisional label and
    // meets the region of (2,1,0) one pixel later.
    {"ConnectedThroughSections", 3, 2, 2, mrcFloatImage,
     {1, 0, 0,
      0, 0, 1,
      1, 0, 1,
      0, 0, 1},
     {1, 0, 0,
      0, 0, 2,
      1, 0, 2,
      0, 0, 2}, 2},
    // Any non-zero value is a region pixel: negative, NaN, tiny; -0 is not.
    {"NonZeroValues", 7, 1, 1, mrcFloatImage,
     {-1, kNaN, 0, -0.0, 1e-30, 0, 3},
     {1, 1, 0, 0, 2, 0, 3}, 3},
    {"IntegerModeInput", 5, 1, 1, mrcShortImage,
     {0, -3, 7, 0, 1},
     {0, 1, 1, 0, 2}, 2},
    {"NoRegions", 2, 2, 2, mrcFloatImage,
     std::vector<double>(8, 0.0), std::vector<double>(8, 0.0), 0},
};

class LabelingCases : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelingCases, LabelsAndRecord) {
    const LabelCase& c = GetParam();
    mrcImage in = makeInput(c.nx, c.ny, c.nz, c.mode, c.in);
    mrcImage label;
    std::memset(&label, 0, sizeof label);

    EXPECT_EQ(lmrcImageLabeling(&label, &in, 0), c.regions);

    const std::vector<double> got = readAll(label);
    ASSERT_EQ(got.size(), c.labels.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.labels[i]) << "pixel " << i;

    // in's header, as a float image, with statistics of the labels.
    EXPECT_EQ(label.Header.Cont.Mode, mrcFloatImage);
    for (size_t b = 0; b < MRC_HEADER_BYTES; ++b) {
        if ((b >= 12 && b < 16) || (b >= 76 && b < 88)) continue;
        ASSERT_EQ(label.Header.All[b], in.Header.All[b]) << "header byte " << b;
    }
    EXPECT_EQ(label.Header.Cont.AMax, static_cast<float>(c.regions));
    EXPECT_EQ(label.Header.Cont.AMin, 0.0f);

    mrcImageFree(&label);
    mrcImageFree(&in);
}

INSTANTIATE_TEST_SUITE_P(Table, LabelingCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LabelCase>& p) { return p.param.name; });

// A 3-D checkerboard: every set pixel is its own region (no shared face),
// numbered in scan order.
TEST(Labeling, CheckerboardIn3DHasOnlySingletons) {
    const int n = 5;
    std::vector<double> values, expected;
    double next = 0;
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const bool set = (x + y + z) % 2 == 0;
                values.push_back(set ? 1.0 : 0.0);
                expected.push_back(set ? ++next : 0.0);
            }
    mrcImage in = makeInput(n, n, n, mrcFloatImage, values), label;
    std::memset(&label, 0, sizeof label);
    EXPECT_EQ(lmrcImageLabeling(&label, &in, 0), 63);
    EXPECT_EQ(readAll(label), expected);
    mrcImageFree(&label);
    mrcImageFree(&in);
}

TEST(Labeling, ImageWithoutPixelsHasNoRegions) {
    mrcImage in = makeImage(4, 0, 3, mrcFloatImage), label;
    ASSERT_EQ(mrcInit(&in, nullptr), 0);
    std::memset(&label, 0, sizeof label);
    EXPECT_EQ(lmrcImageLabeling(&label, &in, 0), 0);
    EXPECT_EQ(label.Header.Cont.N.x, 4);
    EXPECT_EQ(label.Header.Cont.N.y, 0);
    EXPECT_EQ(label.Header.Cont.AMax, 0.0f);
    mrcImageFree(&label);
    mrcImageFree(&in);
}

// One failure, reported as such: mrcInit's own line says why, through the
// message hook, and under a handler that returns the label has no storage.
TEST(Labeling, LabelImageThatCannotBeMadeIsOneFailure) {
    mrcImage in = makeImage(-2, 3, 1, mrcFloatImage), label;
    std::memset(&label, 0, sizeof label);
    rec::FailureRecorder failures;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(lmrcImageLabeling(&label, &in, 0), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "mrcInit: negative size -2 x 3 x 1\n");
    EXPECT_EQ(failures.lines(), std::vector<std::string>{
                                    "lmrcImageLabeling: the image core gave no storage for the -2 x 3 x 1 label image"});
    EXPECT_EQ(label.Image, nullptr);
}

TEST(LabelingDeathTest, LabelImageThatCannotBeMadeEndsTheProcessByDefault) {
    mrcImage in = makeImage(-2, 3, 1, mrcFloatImage), label;
    std::memset(&label, 0, sizeof label);
    EXPECT_EXIT(lmrcImageLabeling(&label, &in, 0), ::testing::ExitedWithCode(1),
                "^mrcInit: negative size -2 x 3 x 1\n"
                "lmrcImageLabeling: the image core gave no storage for the -2 x 3 x 1 label image\n$");
}

// One region of 2^24 pixels: a recursive fill would need that many frames.
TEST(Labeling, LargeRegionNeedsNoDeepStack) {
    const int n = 4096;
    mrcImage in = makeImage(n, n, 1, mrcFloatImage), label;
    ASSERT_EQ(mrcInit(&in, nullptr), 0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            mrcPixelDataSet(&in, static_cast<float>(x), static_cast<float>(y), 0.0f, 1.0, 0);
    std::memset(&label, 0, sizeof label);
    EXPECT_EQ(lmrcImageLabeling(&label, &in, 0), 1);
    EXPECT_EQ(label.Header.Cont.AMin, 1.0f);
    EXPECT_EQ(label.Header.Cont.AMax, 1.0f);
    mrcImageFree(&label);
    mrcImageFree(&in);
}

}  // namespace
