// mrcStatDataSet: minimum, maximum and mean from the stored values (NaN
// when one is NaN), and not one other header byte.
#include "core_image.h"

#include <limits>
#include <string>
#include <vector>

using coretest::Image;

namespace {

// Fills the header with a pattern so that any stray write shows.
void poisonHeader(mrcImage& m)
{
    // The size and mode are saved here and put back after the fill, since the pixel buffer was
    // laid out for them and the statistics have to read it by them.
    const mrcImageParaTypeIntegerCoord n = m.Header.Cont.N;
    const mrcImageMode mode = m.Header.Cont.Mode;
    // 31 is odd, so the cast to a byte gives 256 different values before the pattern repeats: byte
    // 0 holds 5, byte 8 holds 253 and byte 9 wraps to 28.
    for (int i = 0; i < MRC_HEADER_BYTES; ++i) m.Header.All[i] = static_cast<unsigned char>(31 * i + 5);
    m.Header.Cont.N = n;
    m.Header.Cont.Mode = mode;
}

// Bytes 76 to 87 are the three 4-byte floats AMin, AMax and AMean, the one part of the header
// allowed to differ.
void expectOnlyStatisticsChanged(const mrcImageHeader& before, const mrcImageHeader& after)
{
    for (int i = 0; i < MRC_HEADER_BYTES; ++i)
        if (i < 76 || i >= 88) {
            ASSERT_EQ(before.All[i], after.All[i]) << "header byte " << i;
        }
}

struct StatCase {
    const char* name;
    int mode;
    std::vector<double> values;  // written from pixel 0 on; the rest stay 0
    int nx;
    float min, max, mean;
};

class Statistics : public ::testing::TestWithParam<StatCase> {};

TEST_P(Statistics, DescribeThePixels)
{
    const StatCase& c = GetParam();
    Image image(c.nx, 1, 1, c.mode);
    const bool complex = c.mode == mrcComplexShortFT || c.mode == mrcComplexFloatFT;
    for (size_t i = 0; i < c.values.size(); ++i) {
        if (complex)
            image.set(static_cast<float>(i / 2), 0, 0, c.values[i], static_cast<int>(i % 2));
        else
            image.set(static_cast<float>(i), 0, 0, c.values[i]);
    }
    poisonHeader(image.m);
    const mrcImageHeader before = image.m.Header;
    mrcStatDataSet(&image.m, 0);
    // NaN expected is NaN found.
    auto same = [](float found, float expected) { return found == expected || (found != found && expected != expected); };
    EXPECT_PRED2(same, image.m.Header.Cont.AMin, c.min);
    EXPECT_PRED2(same, image.m.Header.Cont.AMax, c.max);
    EXPECT_PRED2(same, image.m.Header.Cont.AMean, c.mean);
    expectOnlyStatisticsChanged(before, image.m.Header);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Images, Statistics,
    ::testing::Values(
        StatCase{"float", mrcFloatImage, {3, -2, 7, 0}, 4, -2, 7, 2},
        // A float sum would lose the two 1s next to 2^24.
        StatCase{"mean_in_double", mrcFloatImage, {16777216, 1, 1}, 3, 1, 16777216, 5592406},
        // A NaN anywhere makes all three NaN, as numpy's min, max and mean.
        StatCase{"nan_first", mrcFloatImage, {kNaN, 4, kNaN, -4, 3}, 5, kNaNf, kNaNf, kNaNf},
        StatCase{"nan_last", mrcFloatImage, {-4, 4, kNaN}, 3, kNaNf, kNaNf, kNaNf},
        StatCase{"all_nan", mrcFloatImage, {kNaN, kNaN}, 2, kNaNf, kNaNf, kNaNf},
        StatCase{"complex_nan", mrcComplexFloatFT, {3, 4, 0, kNaN}, 4, kNaNf, kNaNf, kNaNf},
        // Infinities are values: the extremes hold them, the mean is IEEE's.
        StatCase{"infinity", mrcFloatImage, {kInf, 1}, 2, 1, kInff, kInff},
        StatCase{"both_infinities", mrcFloatImage, {kInf, -kInf, 2}, 3, -kInff, kInff, kNaNf},
        StatCase{"signed_char", mrcCharImage, {-128, 127, 1}, 3, -128, 127, 0},
        StatCase{"unsigned_short", mrcUShortImage, {65535, 1}, 3, 0, 65535, static_cast<float>(65536.0 / 3)},
        StatCase{"half", mrcHalfFloatImage, {0.5, -0.25}, 2, -0.25f, 0.5f, 0.125f},
        // Complex images: of the amplitudes.
        StatCase{"complex_amplitude", mrcComplexFloatFT, {3, 4, 0, -2, 6, 8}, 4, 2, 10, static_cast<float>(17.0 / 3)},
        StatCase{"complex_short", mrcComplexShortFT, {-5, 12}, 1, 13, 13, 13},
        StatCase{"no_pixels", mrcFloatImage, {}, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<StatCase>& info) { return std::string(info.param.name); });

}  // namespace
