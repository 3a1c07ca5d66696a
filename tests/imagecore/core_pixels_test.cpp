// The image core's storage and pixel access: conversions into each mode,
// positions inside, outside and wild, linear interpolation, complex
// frequency addressing, and records without storage.
#include "core_image.h"

#include <cfloat>
#include <cstdint>
#include <limits>
#include <vector>

using coretest::Image;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Values written into each mode and read back.

struct ModeValue {
    int mode;
    double written;
    double read;
};

class ModeValues : public ::testing::TestWithParam<ModeValue> {};

TEST_P(ModeValues, ReadBackAfterConversion)
{
    const ModeValue c = GetParam();
    Image image(2, 1, 1, c.mode);
    image.set(1, 0, 0, c.written);
    EXPECT_SAME_VALUE(image.get(1, 0, 0), c.read);
    EXPECT_SAME_VALUE(image.get(0, 0, 0), 0.0);  // the neighbour keeps its zero fill
    // Complex modes convert both parts alike, independently.
    if (c.mode == mrcComplexShortFT || c.mode == mrcComplexFloatFT) {
        image.set(1, 0, 0, c.written, 1);
        EXPECT_SAME_VALUE(image.get(1, 0, 0, 1), c.read);
        image.set(1, 0, 0, 7.0, 0);
        EXPECT_SAME_VALUE(image.get(1, 0, 0, 1), c.read);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ModeValues,
    ::testing::Values(
        // 8-bit signed: round half away from zero, saturate, NaN stores 0.
        ModeValue{mrcCharImage, 1.4, 1}, ModeValue{mrcCharImage, 1.5, 2},
        ModeValue{mrcCharImage, -1.5, -2}, ModeValue{mrcCharImage, -0.4, 0},
        ModeValue{mrcCharImage, 127.4, 127}, ModeValue{mrcCharImage, 127.5, 127},
        ModeValue{mrcCharImage, 300, 127}, ModeValue{mrcCharImage, -128.5, -128},
        ModeValue{mrcCharImage, -1e300, -128}, ModeValue{mrcCharImage, kInf, 127},
        ModeValue{mrcCharImage, -kInf, -128}, ModeValue{mrcCharImage, kNaN, 0},
        // 16-bit signed.
        ModeValue{mrcShortImage, 2.5, 3}, ModeValue{mrcShortImage, -2.5, -3},
        ModeValue{mrcShortImage, 32767.49, 32767}, ModeValue{mrcShortImage, 40000, 32767},
        ModeValue{mrcShortImage, -32768.4, -32768}, ModeValue{mrcShortImage, -1e20, -32768},
        ModeValue{mrcShortImage, 1e300, 32767}, ModeValue{mrcShortImage, kNaN, 0},
        // 16-bit unsigned.
        ModeValue{mrcUShortImage, -0.4, 0}, ModeValue{mrcUShortImage, -7, 0},
        ModeValue{mrcUShortImage, 0.5, 1}, ModeValue{mrcUShortImage, 65535.4, 65535},
        ModeValue{mrcUShortImage, 65536, 65535}, ModeValue{mrcUShortImage, kInf, 65535},
        ModeValue{mrcUShortImage, -kInf, 0}, ModeValue{mrcUShortImage, kNaN, 0},
        // 32-bit float: IEEE narrowing.
        ModeValue{mrcFloatImage, 0.1, static_cast<double>(0.1f)},
        ModeValue{mrcFloatImage, 1e300, kInf}, ModeValue{mrcFloatImage, -1e300, -kInf},
        ModeValue{mrcFloatImage, 1e-50, 0.0}, ModeValue{mrcFloatImage, -0.0, -0.0},
        ModeValue{mrcFloatImage, kNaN, kNaN}, ModeValue{mrcFloatImage, FLT_MAX, FLT_MAX},
        // 16-bit half float: nearest, ties to even, overflow to inf, subnormals.
        ModeValue{mrcHalfFloatImage, 1.0, 1.0},
        ModeValue{mrcHalfFloatImage, 0.1, 0.0999755859375},
        ModeValue{mrcHalfFloatImage, 1.0 + 0x1p-11, 1.0},                  // tie to even
        ModeValue{mrcHalfFloatImage, 1.0 + 3 * 0x1p-11, 1.0 + 0x1p-9},    // tie to even
        ModeValue{mrcHalfFloatImage, 1.0 + 0x1p-11 + 0x1p-40, 1.0 + 0x1p-10},
        ModeValue{mrcHalfFloatImage, 65504, 65504},
        ModeValue{mrcHalfFloatImage, 65519.99, 65504},
        ModeValue{mrcHalfFloatImage, 65520, kInf},
        ModeValue{mrcHalfFloatImage, -1e6, -kInf},
        ModeValue{mrcHalfFloatImage, 0x1p-24, 0x1p-24},                    // smallest subnormal
        ModeValue{mrcHalfFloatImage, 0x1p-25, 0.0},                        // tie to even zero
        ModeValue{mrcHalfFloatImage, 3 * 0x1p-25, 0x1p-23},                // tie to even 2
        ModeValue{mrcHalfFloatImage, 1023.5 * 0x1p-24, 0x1p-14},           // carry into normal
        ModeValue{mrcHalfFloatImage, -0.0, -0.0},
        ModeValue{mrcHalfFloatImage, kInf, kInf},
        ModeValue{mrcHalfFloatImage, kNaN, kNaN},
        // Complex parts take the conversion of their element type.
        ModeValue{mrcComplexShortFT, -2.5, -3}, ModeValue{mrcComplexShortFT, 1e9, 32767},
        ModeValue{mrcComplexShortFT, kNaN, 0},
        ModeValue{mrcComplexFloatFT, 0.1, static_cast<double>(0.1f)},
        ModeValue{mrcComplexFloatFT, -1e300, -kInf}));

// Every half-float bit pattern reads as its exact value and writes back to the
// same pattern; every midpoint between neighbours goes to the even one, and a
// hair to either side goes to the nearer one.
TEST(HalfFloat, EveryPatternRoundTripsAndMidpointsTieToEven)
{
    Image image(2, 1, 1, mrcHalfFloatImage);
    auto decode = [&](uint16_t bits) {
        image.m.ImageShortImage[0] = bits;
        return image.get(0, 0, 0);
    };
    auto encode = [&](double v) {
        image.set(1, 0, 0, v);
        return static_cast<uint16_t>(image.m.ImageShortImage[1]);
    };
    EXPECT_EQ(decode(0x3c00), 1.0);
    EXPECT_EQ(decode(0x7bff), 65504.0);
    EXPECT_EQ(decode(0x0001), 0x1p-24);
    EXPECT_EQ(decode(0xc000), -2.0);
    for (uint32_t bits = 0; bits < 0x10000; ++bits) {
        const uint16_t h = static_cast<uint16_t>(bits);
        const double v = decode(h);
        const bool nan = (h & 0x7c00) == 0x7c00 && (h & 0x3ff) != 0;
        ASSERT_EQ(std::isnan(v), nan) << std::hex << h;
        if (nan) {
            const uint16_t back = encode(v);
            ASSERT_TRUE((back & 0x7c00) == 0x7c00 && (back & 0x3ff) != 0) << std::hex << h;
            continue;
        }
        ASSERT_EQ(encode(v), h) << std::hex << h;
        // Midpoints towards the next larger magnitude, within the finite range.
        if ((h & 0x7fff) >= 0x7bff) continue;
        const uint16_t next = static_cast<uint16_t>(h + 1);
        const double w = decode(next);
        const double mid = (v + w) / 2;  // exact: halves have 11 significant bits
        ASSERT_EQ(encode(mid), (h & 1) ? next : h) << std::hex << h;
        ASSERT_EQ(encode(std::nextafter(mid, v)), h) << std::hex << h;
        ASSERT_EQ(encode(std::nextafter(mid, w)), next) << std::hex << h;
    }
}

// ---------------------------------------------------------------------------
// Storage extent recorded in the core's fields.

struct Extent {
    int nx, ny, nz, mode;
    int bytes, bytesPerBand, bands, pixels;
};

class StorageExtent : public ::testing::TestWithParam<Extent> {};

TEST_P(StorageExtent, CoreFieldsDescribeTheStorage)
{
    const Extent e = GetParam();
    Image image(e.nx, e.ny, e.nz, e.mode);
    EXPECT_EQ(image.m.BytePerImage, e.bytes);
    EXPECT_EQ(image.m.BytePerBand, e.bytesPerBand);
    EXPECT_EQ(image.m.BandPerPixel, e.bands);
    EXPECT_EQ(image.m.PixelPerImage, e.pixels);
    ASSERT_NE(image.m.Image, nullptr);
    for (int i = 0; i < e.bytes; ++i) ASSERT_EQ(image.m.Image[i], 0) << "byte " << i;
    EXPECT_EQ(static_cast<void*>(image.m.ImageFloatImage), static_cast<void*>(image.m.Image));
    EXPECT_EQ(static_cast<void*>(image.m.ImageShortImage), static_cast<void*>(image.m.Image));
    EXPECT_EQ(image.m.SymmetryOperator, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, StorageExtent,
    ::testing::Values(Extent{5, 3, 2, mrcCharImage, 30, 1, 1, 30},
                      Extent{5, 3, 2, mrcShortImage, 60, 2, 1, 30},
                      Extent{5, 3, 2, mrcFloatImage, 120, 4, 1, 30},
                      Extent{5, 3, 2, mrcUShortImage, 60, 2, 1, 30},
                      Extent{5, 3, 2, mrcHalfFloatImage, 60, 2, 1, 30},
                      // N.x/2 + 1 complex columns
                      Extent{5, 3, 2, mrcComplexShortFT, 72, 2, 2, 18},
                      Extent{6, 3, 2, mrcComplexFloatFT, 192, 4, 2, 24},
                      Extent{1, 1, 1, mrcComplexFloatFT, 8, 4, 2, 1},
                      // an axis of 0: valid, no pixels
                      Extent{0, 3, 2, mrcFloatImage, 0, 4, 1, 0},
                      Extent{0, 3, 2, mrcComplexFloatFT, 0, 4, 2, 0},
                      Extent{4, 3, 0, mrcShortImage, 0, 2, 1, 0}));

// ---------------------------------------------------------------------------
// Positions on a real image.

// 4 x 3 x 2 float image holding 1 + x + 10 y + 100 z.
struct RealImage : ::testing::Test {
    Image image{4, 3, 2, mrcFloatImage};
    static double value(int x, int y, int z) { return 1 + x + 10 * y + 100 * z; }
    void SetUp() override
    {
        for (int z = 0; z < 2; ++z)
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 4; ++x) image.set(x, y, z, value(x, y, z));
    }
    void expectUntouched()
    {
        for (int z = 0; z < 2; ++z)
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 4; ++x)
                    ASSERT_EQ(image.m.ImageFloatImage[x + 4 * (y + 3 * z)], value(x, y, z))
                        << x << " " << y << " " << z;
    }
};

TEST_F(RealImage, StorageIsXFastestThenYThenZ)
{
    EXPECT_EQ(image.m.ImageFloatImage[0], 1.0f);
    EXPECT_EQ(image.m.ImageFloatImage[1], 2.0f);
    EXPECT_EQ(image.m.ImageFloatImage[4], 11.0f);
    EXPECT_EQ(image.m.ImageFloatImage[12], 101.0f);
    EXPECT_EQ(image.m.ImageFloatImage[23], 124.0f);
}

struct PositionRead {
    float x, y, z;
    double want;
};

class RealNearestRead : public RealImage, public ::testing::WithParamInterface<PositionRead> {};

// floor(p + 0.5) on each axis, edge extension beyond the stored pixels.
TEST_P(RealNearestRead, NearestPixelWithEdgeExtension)
{
    const PositionRead c = GetParam();
    EXPECT_SAME_VALUE(image.get(c.x, c.y, c.z, 0, 0), c.want) << c.x << " " << c.y << " " << c.z;
}

constexpr float kFInf = std::numeric_limits<float>::infinity();
constexpr float kFNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Positions, RealNearestRead,
    ::testing::Values(PositionRead{0, 0, 0, 1}, PositionRead{3, 2, 1, 124},
                      PositionRead{0.49f, 0, 0, 1}, PositionRead{0.5f, 0, 0, 2},
                      PositionRead{1.5f, 1.5f, 0.5f, 1 + 2 + 20 + 100},
                      PositionRead{0.49999997f, 0, 0, 1},  // would round up in float
                      PositionRead{-0.5f, 0, 0, 1}, PositionRead{-0.51f, 0, 0, 1},
                      PositionRead{3.5f, 0, 0, 4}, PositionRead{-7, 5, 9, 1 + 20 + 100},
                      PositionRead{1e30f, -1e30f, 1e30f, 4 + 100}, PositionRead{FLT_MAX, FLT_MAX, FLT_MAX, 124},
                      PositionRead{-FLT_MAX, 0, 0, 1}, PositionRead{kFInf, 1, 0, 4 + 10},
                      PositionRead{-kFInf, -kFInf, kFInf, 1 + 100}, PositionRead{3e9f, 2.0f, 0, 4 + 20},
                      // NaN anywhere reads 0
                      PositionRead{kFNaN, 0, 0, 0}, PositionRead{0, kFNaN, 0, 0},
                      PositionRead{0, 0, kFNaN, 0}));

TEST_F(RealImage, UnknownMethodsSampleTheNearestPixel)
{
    for (int how : {-1, 2, 99}) {
        EXPECT_EQ(image.get(1.4f, 0.6f, 0, 0, how), value(1, 1, 0)) << how;
        EXPECT_EQ(image.get(9, 0, 0, 0, how), value(3, 0, 0)) << how;
    }
}

TEST_F(RealImage, ImaginaryPartOfRealImageReadsZeroAndIsNeverWritten)
{
    for (int part : {1, 2, -1}) {
        EXPECT_EQ(image.get(1, 1, 1, part), 0.0);
        EXPECT_EQ(image.get(1.5f, 1, 1, part, 1), 0.0);
        image.set(1, 1, 1, 999, part);
    }
    expectUntouched();
}

// Writes outside the storage, or at a NaN position, are dropped; nothing
// else in (or beyond) the storage changes.  ASan guards the "beyond".
TEST_F(RealImage, WritesOutsideTheStorageAreDropped)
{
    const float outside[][3] = {
        {-0.51f, 0, 0}, {3.5f, 0, 0}, {0, 2.5f, 0}, {0, -0.6f, 0}, {0, 0, 1.5f}, {0, 0, -1},
        {4, 0, 0}, {0, 3, 0}, {0, 0, 2}, {1e30f, 0, 0}, {-1e30f, 0, 0}, {FLT_MAX, FLT_MAX, FLT_MAX},
        {3e9f, 0, 0}, {-3e9f, 1, 1}, {kFInf, 0, 0}, {0, -kFInf, 0}, {0, 0, kFInf},
        {kFNaN, 0, 0}, {0, kFNaN, 0}, {0, 0, kFNaN}, {-1, 1, 0}, {4, 1, 1}, {16777216.0f, 0, 0}};
    for (const auto& p : outside) image.set(p[0], p[1], p[2], -5.0);
    expectUntouched();
}

TEST_F(RealImage, WritesGoToTheNearestPixel)
{
    image.set(-0.5f, 0, 0, 1000);        // floor(0.0) = 0
    image.set(3.49f, 2.4f, 1.4f, 2000);  // (3, 2, 1)
    image.set(1.5f, 0.5f, 0, 3000);      // (2, 1, 0)
    EXPECT_EQ(image.m.ImageFloatImage[0], 1000.0f);
    EXPECT_EQ(image.m.ImageFloatImage[23], 2000.0f);
    EXPECT_EQ(image.m.ImageFloatImage[2 + 4], 3000.0f);
}

// A whole-number position on an integer image reaches the same pixel as on a
// float image (the float image has its own quick path).
TEST(RealPositions, IntegerModesAddressLikeFloat)
{
    for (int mode : {mrcCharImage, mrcShortImage, mrcUShortImage, mrcHalfFloatImage}) {
        Image image(3, 2, 2, mode);
        image.set(2, 1, 1, 7);
        image.set(0.6f, 0.4f, 0, 5);
        image.set(3, 0, 0, 9);  // outside
        EXPECT_EQ(image.get(2, 1, 1), 7.0) << mode;
        EXPECT_EQ(image.get(1, 0, 0), 5.0) << mode;
        EXPECT_EQ(image.get(2, 0, 0), 0.0) << mode;
        EXPECT_EQ(image.get(40, 40, 40), 7.0) << mode;
    }
}

// ---------------------------------------------------------------------------
// Linear interpolation.

// A linear function is reproduced exactly by linear interpolation, so the
// expected values need no rounding model.
TEST(LinearRead, InterpolatesBetweenFloorAndFloorPlusOne)
{
    Image image(3, 2, 2, mrcFloatImage);
    auto f = [](double x, double y, double z) { return 4 * x + 16 * y + 64 * z; };
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) image.set(x, y, z, f(x, y, z));
    const struct {
        float x, y, z;
        double want;
    } cases[] = {
        {0.5f, 0, 0, f(0.5, 0, 0)},
        {1.25f, 0.5f, 0, f(1.25, 0.5, 0)},
        {0.5f, 0.5f, 0.5f, f(0.5, 0.5, 0.5)},
        {1.75f, 0.25f, 0.75f, f(1.75, 0.25, 0.75)},
        {2, 1, 1, f(2, 1, 1)},
        // beyond the last pixel the edge pixel stands in for the missing one
        {2.5f, 0, 0, f(2, 0, 0)},
        {2.99f, 1.5f, 1.9f, f(2, 1, 1)},
        {-0.5f, 0, 0, f(0, 0, 0)},
        {-0.25f, 0.5f, 0, f(0, 0.5, 0)},
        {1e30f, -1e30f, 0.5f, f(2, 0, 0.5)},
        {kFInf, 0.5f, -kFInf, f(2, 0.5, 0)},
        {-kFInf, kFInf, kFInf, f(0, 1, 1)},
        {kFNaN, 0, 0, 0.0},
        {0.5f, 0, kFNaN, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(image.get(c.x, c.y, c.z, 0, 1), c.want) << c.x << " " << c.y << " " << c.z;
}

TEST(LinearRead, ThinAxesAndNonFiniteNeighbours)
{
    // One section: any z reads that section alone.
    Image flat(2, 1, 1, mrcFloatImage);
    flat.set(0, 0, 0, 3);
    flat.set(1, 0, 0, kInf);
    EXPECT_EQ(flat.get(0, 0.3f, 0.7f, 0, 1), 3.0);
    // A whole-number position is the pixel itself, whatever its neighbour.
    EXPECT_EQ(flat.get(0, 0, 0, 0, 1), 3.0);
    EXPECT_EQ(flat.get(0.5f, 0, 0, 0, 1), kInf);
    // Edge extension of a non-finite edge keeps it instead of making NaN.
    EXPECT_EQ(flat.get(1.5f, 0, 0, 0, 1), kInf);
}

TEST(LinearRead, IntegerModesInterpolateTheirValues)
{
    Image image(2, 2, 1, mrcShortImage);
    image.set(0, 0, 0, -100);
    image.set(1, 0, 0, 100);
    image.set(0, 1, 0, 300);
    image.set(1, 1, 0, 500);
    EXPECT_EQ(image.get(0.5f, 0, 0, 0, 1), 0.0);
    EXPECT_EQ(image.get(0.25f, 0.5f, 0, 0, 1), -100 * 0.75 * 0.5 + 100 * 0.25 * 0.5 + 300 * 0.75 * 0.5 + 500 * 0.25 * 0.5);
    EXPECT_EQ(image.get(0.25f, 1.5f, 0, 0, 1), 350.0);
}

// ---------------------------------------------------------------------------
// Complex transforms: N.x/2 + 1 columns, frequency addressing.

struct Complex : ::testing::Test {
    // 6 x 4 x 1 real image: 4 columns x 4 rows.
    Image image{6, 4, 1, mrcComplexFloatFT};
    float re(int column, int row) const { return image.m.ImageFloatImage[2 * (column + 4 * row)]; }
    float im(int column, int row) const { return image.m.ImageFloatImage[2 * (column + 4 * row) + 1]; }
};

TEST_F(Complex, FrequencyIndexReachesItsStoredValue)
{
    const struct {
        float x, y;
        int column, row;
    } cases[] = {
        {0, 0, 0, 0}, {3, 0, 3, 0},     // X runs 0 .. N.x/2
        {1, 1, 1, 1}, {2, -1, 2, 3},    // negative Y wraps to N + Y
        {0, -2, 0, 2}, {1, 3, 1, 3},    // -N/2 and a plain stored row
        {2.4f, -1.6f, 2, 2}, {0.5f, -0.5f, 1, 0},  // nearest index, floor(p + 0.5)
        {1, -4, 1, 0},                  // -N is still inside
    };
    double v = 1;
    for (const auto& c : cases) {
        image.set(c.x, c.y, 0, v, 0);
        image.set(c.x, c.y, 0, -v, 1);
        EXPECT_EQ(re(c.column, c.row), v) << c.x << " " << c.y;
        EXPECT_EQ(im(c.column, c.row), -v) << c.x << " " << c.y;
        EXPECT_EQ(image.get(c.x, c.y, 0, 0), v);
        EXPECT_EQ(image.get(c.x, c.y, 0, 1), -v);
        EXPECT_EQ(image.get(c.x, c.y, 0, 1, 1), -v);  // linear samples the nearest index
        v += 1;
    }
}

TEST_F(Complex, OutsideTheTransformReadsZeroAndIsNotWritten)
{
    for (int i = 0; i < 32; ++i) image.m.ImageFloatImage[i] = static_cast<float>(i + 1);
    const float outside[][3] = {{4, 0, 0},   {-1, 0, 0},  {-0.51f, 0, 0}, {3.5f, 0, 0},
                                {0, 4, 0},   {0, -5, 0},  {0, -4.51f, 0}, {0, 3.5f, 0},
                                {0, 0, 1},   {0, 0, -2},  {1e30f, 0, 0},  {0, -1e30f, 0},
                                {kFInf, 0, 0}, {0, -kFInf, 0}, {kFNaN, 0, 0}, {0, 0, kFNaN}};
    for (const auto& p : outside) {
        for (int part : {0, 1}) {
            EXPECT_EQ(image.get(p[0], p[1], p[2], part), 0.0) << p[0] << " " << p[1] << " " << p[2];
            image.set(p[0], p[1], p[2], -1, part);
        }
    }
    for (int part : {2, -1}) {
        EXPECT_EQ(image.get(1, 1, 0, part), 0.0);
        image.set(1, 1, 0, -1, part);
    }
    for (int i = 0; i < 32; ++i) EXPECT_EQ(image.m.ImageFloatImage[i], i + 1.0f) << i;
    EXPECT_EQ(image.get(0, 0, -1), 1.0);  // Z = -1 wraps to the one section
}

// Odd N.y: the rows -N/2 .. N/2 - 1 arrive as half-integers and must each
// land on a distinct row.
TEST(ComplexOddRows, HalfIntegerIndicesCoverEveryRowOnce)
{
    Image image(5, 5, 1, mrcComplexShortFT);  // 3 columns x 5 rows
    const float ys[] = {-2.5f, -1.5f, -0.5f, 0.5f, 1.5f};
    const int rows[] = {3, 4, 0, 1, 2};
    for (int i = 0; i < 5; ++i) image.set(2, ys[i], 0, 10 + i, 0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(static_cast<int16_t>(image.m.ImageShortImage[2 * (2 + 3 * rows[i])]), 10 + i) << ys[i];
        EXPECT_EQ(image.get(2, ys[i], 0), 10.0 + i);
    }
}

TEST(ComplexSections, ZWrapsLikeY)
{
    Image image(2, 2, 4, mrcComplexFloatFT);  // 2 columns x 2 rows x 4 sections
    image.set(1, -1, -2, 5, 1);
    EXPECT_EQ(image.m.ImageFloatImage[2 * (1 + 2 * (1 + 2 * 2)) + 1], 5.0f);
    EXPECT_EQ(image.get(1, 1, 2, 1), 5.0);
}

// ---------------------------------------------------------------------------
// Records without storage, failed mrcInit, and headers that disagree with
// the storage.

struct InitFailure {
    int nx, ny, nz, mode;
    const char* message;
};

class FailedInit : public ::testing::TestWithParam<InitFailure> {};

TEST_P(FailedInit, RefusedWithMessageAndLeftWithoutStorage)
{
    const InitFailure c = GetParam();
    mrcImage m;
    // Whatever the core fields held is ignored, not freed or read.
    std::memset(&m, 0xab, sizeof m);
    m.Header.Cont.N = {c.nx, c.ny, c.nz};
    m.Header.Cont.Mode = c.mode;
    testing::internal::CaptureStderr();
    EXPECT_NE(mrcInit(&m, nullptr), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(m.Image, nullptr);
    EXPECT_EQ(m.ImageFloatImage, nullptr);
    EXPECT_EQ(m.SymmetryOperator, nullptr);
    EXPECT_EQ(m.BytePerImage, 0);
    EXPECT_EQ(m.PixelPerImage, 0);

    double v = 5;
    EXPECT_EQ(mrcPixelDataGet(&m, 0, 0, 0, &v, 0, 0), 0.0);
    EXPECT_EQ(v, 0.0);
    mrcPixelDataSet(&m, 0, 0, 0, 1.0, 0);
    m.Header.Cont.AMin = m.Header.Cont.AMax = m.Header.Cont.AMean = 9;
    mrcStatDataSet(&m, 0);
    EXPECT_EQ(m.Header.Cont.AMin, 0.0f);
    EXPECT_EQ(m.Header.Cont.AMax, 0.0f);
    EXPECT_EQ(m.Header.Cont.AMean, 0.0f);
    mrcImageFree(&m);
    mrcImageFree(&m);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, FailedInit,
    ::testing::Values(InitFailure{4, 4, 1, 5, "unknown mode 5"},
                      InitFailure{4, 4, 1, -1, "unknown mode -1"},
                      InitFailure{4, 4, 1, 101, "unknown mode 101"},
                      InitFailure{-1, 4, 1, mrcFloatImage, "negative size -1 x 4 x 1"},
                      InitFailure{4, 4, INT32_MIN, mrcCharImage, "negative size"},
                      // Sizes are 64-bit: only what memory cannot address is
                      // refused, also when the product would wrap 64 bits.
                      InitFailure{INT32_MAX, INT32_MAX, 2, mrcShortImage, "byte count overflow"},
                      InitFailure{INT32_MAX, INT32_MAX, 5, mrcShortImage, "byte count overflow"},
                      InitFailure{50331648, 33554432, 16777216, mrcCharImage, "byte count overflow"},
                      InitFailure{INT32_MAX, INT32_MAX, INT32_MAX, mrcComplexFloatFT,
                                  "byte count overflow"}));

TEST(NoStorage, ZeroedRecordIsSafeEverywhere)
{
    mrcImage m;
    std::memset(&m, 0, sizeof m);
    m.Header.Cont.N = {4, 4, 4};
    m.Header.Cont.Mode = mrcFloatImage;
    double v = 3;
    EXPECT_EQ(mrcPixelDataGet(&m, 1, 1, 1, &v, 0, 1), 0.0);
    EXPECT_EQ(v, 0.0);
    mrcPixelDataSet(&m, 1, 1, 1, 2.0, 0);
    mrcImageFree(&m);
    mrcImageFree(&m);
    EXPECT_EQ(m.Image, nullptr);
}

TEST(NoStorage, AxisOfZeroHasNoPixels)
{
    Image image(0, 3, 1, mrcFloatImage);
    image.set(0, 0, 0, 5);
    EXPECT_EQ(image.get(0, 0, 0), 0.0);
    EXPECT_EQ(image.get(0.5f, 0.5f, 0, 0, 1), 0.0);
    Image transform(4, 0, 1, mrcComplexFloatFT);
    transform.set(0, 0, 0, 5, 1);
    EXPECT_EQ(transform.get(0, 0, 0, 1), 0.0);
    // However large the other axes: no pixels, no bytes.
    Image wide(INT32_MAX, INT32_MAX, 0, mrcFloatImage);
    EXPECT_NE(wide.m.Image, nullptr);
    EXPECT_EQ(wide.m.BytePerImage, 0);
    EXPECT_EQ(wide.get(INT32_MAX - 1.0f, 0, 0), 0.0);
}

TEST(Lifecycle, InitIgnoresOldFieldsAndFreeReleasesEverything)
{
    mrcImage m;
    std::memset(&m, 0x5a, sizeof m);  // an uninitialised record
    m.Header.Cont.N = {3, 3, 1};
    m.Header.Cont.Mode = mrcShortImage;
    ASSERT_EQ(mrcInit(&m, nullptr), 0);
    EXPECT_EQ(m.SymmetryOperator, nullptr);
    EXPECT_EQ(m.Tailer, nullptr);
    EXPECT_EQ(m.numTailer, 0);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m.ImageShortImage[i], 0);
    mrcImageFree(&m);
    EXPECT_EQ(m.Image, nullptr);
    EXPECT_EQ(m.BytePerImage, 0);
    mrcImageFree(&m);
}

TEST(Lifecycle, InitLeavesTheHeaderAlone)
{
    mrcImage m;
    std::memset(&m, 0, sizeof m);
    for (int i = 0; i < MRC_HEADER_BYTES; ++i) m.Header.All[i] = static_cast<unsigned char>(i * 7);
    m.Header.Cont.N = {3, 2, 1};
    m.Header.Cont.Mode = mrcFloatImage;
    mrcImageHeader before = m.Header;
    ASSERT_EQ(mrcInit(&m, nullptr), 0);
    EXPECT_EQ(std::memcmp(&before, &m.Header, sizeof before), 0);
    mrcImageFree(&m);
}

// Callers copy whole headers onto records that already have storage: access
// keeps to the storage as it was made, whatever N and Mode say now.
TEST(Lifecycle, CopiedHeaderDoesNotMoveAccessOutOfTheStorage)
{
    Image image(2, 2, 1, mrcFloatImage);
    image.set(1, 1, 0, 4);
    mrcImage big;
    std::memset(&big, 0, sizeof big);
    big.Header.Cont.N = {1000, 1000, 1000};
    big.Header.Cont.Mode = mrcCharImage;
    std::memcpy(&image.m.Header, &big.Header, MRC_HEADER_BYTES);
    image.set(500, 500, 500, 9);
    image.set(1, 0, 0, 2.25);  // still a float pixel
    EXPECT_EQ(image.get(1, 0, 0), 2.25);
    EXPECT_EQ(image.get(500, 500, 500), 4.0);  // edge of the 2 x 2 x 1 storage
    mrcStatDataSet(&image.m, 0);
    EXPECT_EQ(image.m.Header.Cont.AMax, 4.0f);
}

}  // namespace
