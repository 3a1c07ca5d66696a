// Images past 2 GiB, the size of an ordinary tomogram: sized in 64 bits,
// addressed beyond the 2^31st byte, written and read back whole.  Heavy
// (2 GiB of memory and of disk at a time), so not run under the sanitizers.
#include "core_files.h"
#include "core_image.h"
#include "mrcImageFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace {

using coretest::Image;
using coretest::ScratchDir;

#ifdef MRCOPS_SANITIZED_BUILD
#define SKIP_WHEN_SANITIZED() GTEST_SKIP() << "2 GiB images are not run under the sanitizers"
#else
#define SKIP_WHEN_SANITIZED() (void)0
#endif

// A value for pixel i, exact as a float, that repeats only every 2^24 - 3
// pixels: a misplaced block of data cannot match.
float pattern(uint64_t i) { return static_cast<float>(i % 16777213u); }

// 1024 x 1024 x 512 floats: 2 GiB, one byte more than INT32_MAX.
TEST(LargeImage, FloatVolumeRoundTripsThroughAFile)
{
    SKIP_WHEN_SANITIZED();
    constexpr int nx = 1024, ny = 1024, nz = 512;
    constexpr uint64_t pixels = uint64_t{nx} * ny * nz, bytes = 4 * pixels;
    ScratchDir dir;
    const std::string path = dir.file("tomogram.mrc");
    {
        Image volume(nx, ny, nz, mrcFloatImage);
        ASSERT_NE(volume.m.Image, nullptr);
        EXPECT_EQ(volume.m.BytePerImage, INT32_MAX) << "the 32-bit count saturates";
        EXPECT_EQ(volume.m.PixelPerImage, static_cast<int32_t>(pixels));
        for (uint64_t i = 0; i < pixels; ++i) volume.m.ImageFloatImage[i] = pattern(i);
        // The last pixel lies past byte 2^31: through the pixel services too.
        EXPECT_EQ(volume.get(nx - 1, ny - 1, nz - 1), pattern(pixels - 1));
        volume.set(nx - 2, ny - 1, nz - 1, 0.5);
        EXPECT_EQ(volume.m.ImageFloatImage[pixels - 2], 0.5f);
        char message[256];
        ASSERT_EQ(mrcFileWrite(&volume.m, path.c_str(), message, sizeof message), 0) << message;
    }
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(static_cast<uint64_t>(info.st_size), MRC_HEADER_BYTES + bytes);

    mrcImage back;
    char message[256];
    ASSERT_EQ(mrcFileRead(&back, path.c_str(), message, sizeof message), 0) << message;
    EXPECT_EQ(back.Header.Cont.N.x, nx);
    EXPECT_EQ(back.Header.Cont.N.y, ny);
    EXPECT_EQ(back.Header.Cont.N.z, nz);
    uint64_t wrong = 0;
    for (uint64_t i = 0; i < pixels; ++i)
        if (back.ImageFloatImage[i] != (i == pixels - 2 ? 0.5f : pattern(i))) ++wrong;
    EXPECT_EQ(wrong, 0u);
    double v;
    EXPECT_EQ(mrcPixelDataGet(&back, nx - 1, ny - 1, nz - 1, &v, 0, 1), pattern(pixels - 1));
    mrcImageFree(&back);
}

// More than INT32_MAX pixels of one byte: both 32-bit counts saturate, and
// pixel indices past 2^31 reach their own bytes.
TEST(LargeImage, CharImageOfMoreThanTwoGigapixels)
{
    SKIP_WHEN_SANITIZED();
    constexpr int nx = 2048, ny = 1024, nz = 1025;
    Image image(nx, ny, nz, mrcCharImage);
    ASSERT_NE(image.m.Image, nullptr);
    EXPECT_EQ(image.m.BytePerImage, INT32_MAX);
    EXPECT_EQ(image.m.PixelPerImage, INT32_MAX);
    image.set(nx - 1, ny - 1, nz - 1, -7);
    image.set(0, 0, nz - 1, 5);
    EXPECT_EQ(image.get(nx - 1, ny - 1, nz - 1), -7.0);
    EXPECT_EQ(image.get(0, 0, nz - 1), 5.0);
    const uint64_t last = uint64_t{nx} * ny * nz - 1;
    EXPECT_EQ(static_cast<signed char>(image.m.Image[last]), -7);
    EXPECT_EQ(image.m.Image[last - (nx * uint64_t{ny} - 1)], 5);
}

}  // namespace
