// lmrcImageSamplingUnitChange with the real image core: the pixel values that
// linear (method 1) and nearest-pixel (method 0) resampling produce, and an
// output the core cannot give storage.
#include "mrcFailure.h"
#include "mrcImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

// Under AddressSanitizer a core that asks for more than memory holds must
// see the null result instead of the sanitizer's report.
extern "C" __attribute__((used)) const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

namespace {

struct Image {
    mrcImage record;
    Image() { std::memset(&record, 0, sizeof record); }
    ~Image() { mrcImageFree(&record); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
};

// A float image of nx x ny x 1 pixels of the given sizes, filled by f.
void makeInput(Image& in, int nx, int ny, mrcImageParaTypeRealCoord length,
               const std::function<double(int, int)>& f) {
    _mrcImageHeader& h = in.record.Header.Cont;
    h.N = {nx, ny, 1};
    h.Mode = mrcFloatImage;
    h.Length = length;
    ASSERT_EQ(mrcInit(&in.record, nullptr), 0);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
            mrcPixelDataSet(&in.record, static_cast<float>(x), static_cast<float>(y), 0.0f, f(x, y), 0);
}

double pixel(const Image& image, int x, int y) {
    double v = 0.0;
    mrcPixelDataGet(&image.record, static_cast<float>(x), static_cast<float>(y), 0.0f, &v, 0, 0);
    return v;
}

lmrcImageSamplingUnitChangeInfo infoOf(mrcImageParaTypeRealCoord l, int method) {
    lmrcImageSamplingUnitChangeInfo info;
    info.L = l;
    info.N = {0, 0, 0};
    info.SamplingMethodMode = method;
    return info;
}

// v(x, y) = 4 x + 64 y: every linear interpolation of it is exact in float.
double ramp(int x, int y) { return 4.0 * x + 64.0 * y; }

TEST(SamplingUnitChangeWithCore, LinearResamplingKeepsARampAtTheNewSlope) {
    // Pixel size 1 -> 0.5 along x (twice the pixels), 1 -> 2 along y; z has
    // no size on either side and keeps its single section.
    Image in, out;
    makeInput(in, 8, 6, {1, 1, 0}, ramp);
    lmrcImageSamplingUnitChange(&out.record, &in.record, 0, infoOf({0.5f, 2, 0}, 1));

    const _mrcImageHeader& h = out.record.Header.Cont;
    ASSERT_EQ(h.N.x, 16);
    ASSERT_EQ(h.N.y, 3);
    ASSERT_EQ(h.N.z, 1);
    EXPECT_EQ(h.Mode, mrcFloatImage);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 16; ++x) {
            SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ")");
            // Read at (x / 2, 2 y): slope 2 along x, 128 per row along y.  The
            // last column lies half a pixel beyond the input and takes its
            // edge pixel.
            const double expected = x < 15 ? 2.0 * x + 128.0 * y : ramp(7, 2 * y);
            EXPECT_EQ(pixel(out, x, y), expected);
        }
    }
}

TEST(SamplingUnitChangeWithCore, LinearDownsamplingReadsWholeInputPixels) {
    Image in, out;
    makeInput(in, 100, 1, {1, 1, 1}, ramp);
    lmrcImageSamplingUnitChange(&out.record, &in.record, 0, infoOf({3, 0, 0}, 1));
    ASSERT_EQ(out.record.Header.Cont.N.x, 33);
    for (int x = 0; x < 33; ++x) EXPECT_EQ(pixel(out, x, 0), ramp(3 * x, 0)) << "x " << x;
}

TEST(SamplingUnitChangeWithCore, NearestPixelMethodPicksInputPixels) {
    // Squares, so any blending of neighbours would show.
    auto squares = [](int x, int y) { return 1.0 + x * x + 100.0 * y; };
    Image in, out;
    makeInput(in, 8, 2, {2, 1, 1}, squares);
    lmrcImageSamplingUnitChange(&out.record, &in.record, 0, infoOf({1, 0, 0}, 0));

    ASSERT_EQ(out.record.Header.Cont.N.x, 16);
    ASSERT_EQ(out.record.Header.Cont.N.y, 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Read at x / 2; a half-integer rounds up, and 7.5 rounds to the
            // missing pixel 8, which edge extension replaces by pixel 7.
            const int nearest = std::min((x + 1) / 2, 7);
            EXPECT_EQ(pixel(out, x, y), squares(nearest, y)) << "(" << x << ", " << y << ")";
        }
    }
}

std::string g_seen;

// 2 x 2 x 2 pixels of 1 A resampled to 1e-6 A: 8e12 pixels that no core
// gives storage for.  The operation reports it at once (it used to read
// every pixel of the image that is not there, for hours), and out is as it
// was.
TEST(SamplingUnitChangeWithCore, OutputWithoutStorageIsReportedAtOnce) {
    Image in, out;
    makeInput(in, 2, 2, {1, 1, 1}, ramp);
    in.record.Header.Cont.N.z = 2;
    mrcFailureHandler* previous = mrcFailureHandlerSet([](const char*, const char* m) { g_seen = m; });
    const mrcImage before = out.record;
    lmrcImageSamplingUnitChange(&out.record, &in.record, 0, infoOf({1e-6f, 1e-6f, 0}, 1));
    mrcFailureHandlerSet(previous);
    EXPECT_EQ(g_seen, "lmrcImageSamplingUnitChange: the image core gave no storage for the 2000000 x "
                      "2000000 x 2 output");
    EXPECT_EQ(std::memcmp(&out.record, &before, sizeof before), 0);
}

}  // namespace
