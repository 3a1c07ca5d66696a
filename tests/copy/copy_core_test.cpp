// lmrcImageCopy with the real image core.
#include "mrcImage.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Returns an initialised image that the caller must release with mrcImageFree. A failed mrcInit is
// recorded as a test failure, but the test carries on.
mrcImage makeImage(int nx, int ny, int nz, int mode) {
    mrcImage image;
    std::memset(&image, 0, sizeof image);
    image.Header.Cont.N = {nx, ny, nz};
    image.Header.Cont.Mode = mode;
    image.Header.Cont.Length = {1.0f, 1.0f, 1.0f};
    EXPECT_EQ(mrcInit(&image, nullptr), 0);
    return image;
}

// Reads one stored value; part 0 is the real part and part 1 the imaginary part of a complex
// image.
double get(const mrcImage& image, float x, float y, float z, int part = 0) {
    double v;
    mrcPixelDataGet(&image, x, y, z, &v, part, 0);
    return v;
}

TEST(CopyCore, PasteIntoLargerImageLeavesOtherPixelsAlone) {
    mrcImage src = makeImage(3, 2, 2, mrcFloatImage);
    mrcImage dst = makeImage(7, 6, 4, mrcFloatImage);
    // The background of -1 lies outside the source values, which run from 0 to 112, so a pixel
    // written by mistake shows up.
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 7; ++x) mrcPixelDataSet(&dst, x, y, z, -1.0, 0);
    // Each source value spells out its own position: 112 is z 1, y 1, x 2.
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) mrcPixelDataSet(&src, x, y, z, 100 * z + 10 * y + x, 0);

    lmrcImageCopy(&dst, &src, mrcImageParaTypeRealCoord{2, 3, 1});

    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 7; ++x) {
                // The box is the source size shifted by (2, 3, 1). Its last pixel, (4, 4, 2), must
                // hold source pixel (2, 1, 1), which is 100 + 10 + 2 = 112.
                const bool inside = x >= 2 && x < 5 && y >= 3 && y < 5 && z >= 1 && z < 3;
                const double want = inside ? 100 * (z - 1) + 10 * (y - 3) + (x - 2) : -1.0;
                EXPECT_EQ(get(dst, x, y, z), want) << x << " " << y << " " << z;
            }
    mrcImageFree(&src);
    mrcImageFree(&dst);
}

// Positions beyond the destination are the core's to drop; nothing else moves.
TEST(CopyCore, PasteHangingOverTheEdgeWritesOnlyWhatFits) {
    mrcImage src = makeImage(4, 4, 1, mrcFloatImage);
    mrcImage dst = makeImage(4, 4, 1, mrcFloatImage);
    // Values start at 1, so a 0 in the destination can only mean that the pixel was not written.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) mrcPixelDataSet(&src, x, y, 0, 1 + x + 4 * y, 0);
    lmrcImageCopy(&dst, &src, mrcImageParaTypeRealCoord{2, -2, 0});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Destination (x, y) takes source (x - 2, y + 2), so only the 2 by 2 corner overlaps.
            // Pixel (2, 0) takes source (0, 2), which is 1 + 0 + 8 = 9.
            const double want = (x >= 2 && y < 2) ? 1 + (x - 2) + 4 * (y + 2) : 0.0;
            EXPECT_EQ(get(dst, x, y, 0), want) << x << " " << y;
        }
    mrcImageFree(&src);
    mrcImageFree(&dst);
}

TEST(CopyCore, ComplexImagesCopyTheRealPartOnly) {
    mrcImage src = makeImage(4, 4, 1, mrcComplexFloatFT);
    mrcImage dst = makeImage(4, 4, 1, mrcComplexFloatFT);
    // A 4 by 4 transform stores columns 0 to 2 and is addressed by rows -2 to 1. The four fill
    // values differ in purpose: 99 would reveal a copied imaginary part, and a remaining -5 a real
    // part that was missed.
    for (float y = -2; y < 2; ++y)
        for (float x = 0; x <= 2; ++x) {
            mrcPixelDataSet(&src, x, y, 0, 10 * x + y, 0);
            mrcPixelDataSet(&src, x, y, 0, 99.0, 1);
            mrcPixelDataSet(&dst, x, y, 0, -5.0, 0);
            mrcPixelDataSet(&dst, x, y, 0, 7.0, 1);
        }
    lmrcImageCopy(&dst, &src, mrcImageParaTypeRealCoord{0, 0, 0});
    // The copy's columns 0..3 cover the stored 0..2 (column 3 is not stored:
    // the core reads 0 there and drops the write); its rows 2 and 3 are the
    // negative frequencies -2 and -1.
    for (float y = -2; y < 2; ++y)
        for (float x = 0; x <= 2; ++x) {
            EXPECT_EQ(get(dst, x, y, 0, 0), 10 * x + y) << x << " " << y;
            // The destination keeps its own imaginary 7 while its real part is replaced.
            EXPECT_EQ(get(dst, x, y, 0, 1), 7.0) << x << " " << y;
        }
    mrcImageFree(&src);
    mrcImageFree(&dst);
}

// Values pass through double and are fitted to the signed byte on writing: 2.6 rounds to 3, while
// 1000 and -1000 stop at the limits 127 and -128.
TEST(CopyCore, DifferentModesConvertThroughDouble) {
    mrcImage src = makeImage(3, 1, 1, mrcFloatImage);
    mrcImage dst = makeImage(3, 1, 1, mrcCharImage);
    mrcPixelDataSet(&src, 0, 0, 0, 2.6, 0);
    mrcPixelDataSet(&src, 1, 0, 0, 1000.0, 0);
    mrcPixelDataSet(&src, 2, 0, 0, -1000.0, 0);
    lmrcImageCopy(&dst, &src, mrcImageParaTypeRealCoord{0, 0, 0});
    EXPECT_EQ(get(dst, 0, 0, 0), 3.0);
    EXPECT_EQ(get(dst, 1, 0, 0), 127.0);
    EXPECT_EQ(get(dst, 2, 0, 0), -128.0);
    mrcImageFree(&src);
    mrcImageFree(&dst);
}

}  // namespace
