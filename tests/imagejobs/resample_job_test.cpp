// The resampling jobs beyond the numpy comparison: what survives a round
// trip through the Fourier grid, the header of the new grid, the sizes the
// pixel sizes give, what is refused (and left unchanged), threads, progress.
#include "mrcImageResample.h"

#include "job_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using jobtest::Image;
using jobtest::makeImage;

constexpr double kPi = 3.141592653589793;

// Repeatable noise from a linear congruential generator, x running fastest, so equal sizes and
// seed give equal pixels. The state has to be unsigned: its multiplication overflows as a matter
// of course, which is defined as wrapping there.
Image noise(int nx, int ny, int nz, unsigned seed) {
    Image image = makeImage(nx, ny, nz, mrcFloatImage);
    unsigned state = seed;
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                state = state * 1103515245u + 12345u;
                // The low bits of such a generator repeat after short periods, hence the shift by
                // 8. The remainder 0..2000 maps to -10.00..10.00 in steps of 0.01: 1500 gives 5.0.
                image.set(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z),
                          static_cast<double>((state >> 8) % 2001) / 100.0 - 10.0);
            }
    return image;
}

// Loop limits come from `a` alone, so `b` must have at least its size on each axis. Equal images
// give 0.
double largestDifference(const Image& a, const Image& b) {
    const _mrcImageHeader& h = a.header();
    double worst = 0.0;
    for (int z = 0; z < h.N.z; ++z)
        for (int y = 0; y < h.N.y; ++y)
            for (int x = 0; x < h.N.x; ++x) {
                const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
                worst = std::fmax(worst, std::fabs(a.at(fx, fy, fz) - b.at(fx, fy, fz)));
            }
    return worst;
}

// Resamples by pixel counts alone: `info.L` stays zero, and a count of 0 keeps that axis as it is.
// A failed job is recorded with its message, but `out` is still returned, since ASSERT_EQ cannot
// be used in a function with a return value.
Image fourier(const Image& in, int nx, int ny, int nz, int stack = lmrcImageStackAuto,
              const mrcImageJob* job = nullptr) {
    lmrcImageFourierResampleInfo info{};
    info.N = {nx, ny, nz};
    info.stack = stack;
    Image out;
    char message[256] = "";
    EXPECT_EQ(lmrcImageFourierResample(out.get(), in.get(), &info, job, message, sizeof message), mrcImageJobDone)
        << message;
    return out;
}

// Stricter than comparing values: memcmp tells -0 from +0, and a NaN matches its own bit pattern.
// Float pixels pass through double and back without loss. The header is compared whole, so the
// statistics must agree as well.
bool sameBits(const Image& a, const Image& b) {
    const _mrcImageHeader& h = a.header();
    for (int z = 0; z < h.N.z; ++z)
        for (int y = 0; y < h.N.y; ++y)
            for (int x = 0; x < h.N.x; ++x) {
                const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
                const float u = static_cast<float>(a.at(fx, fy, fz)), v = static_cast<float>(b.at(fx, fy, fz));
                if (std::memcmp(&u, &v, sizeof u) != 0) return false;
            }
    return std::memcmp(&a.get()->Header, &b.get()->Header, sizeof(mrcImageHeader)) == 0;
}

// Start size n and padded size m of one round trip. No m may be below its n, or the first step
// would crop and lose frequencies.
struct Trip {
    int nx, ny, nz, mx, my, mz;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case as 16x12x1-24x20x1
// rather than as raw bytes.
void PrintTo(const Trip& t, std::ostream* os) {
    *os << t.nx << "x" << t.ny << "x" << t.nz << "-" << t.mx << "x" << t.my << "x" << t.mz;
}

class PadThenCrop : public ::testing::TestWithParam<Trip> {};

// Padding puts an even Nyquist half at +n/2 and half at -n/2; cropping back
// sums them: any image, band-limited or not, comes back.
TEST_P(PadThenCrop, GivesTheImageBack) {
    const Trip t = GetParam();
    const Image in = noise(t.nx, t.ny, t.nz, 7u);
    // Forced to a volume because a stack refuses a new z size, and two of the cases take z from 7
    // to 10 and from 6 to 9.
    const int volume = lmrcImageStackVolume;
    const Image padded = fourier(in, t.mx, t.my, t.mz, volume);
    const Image back = fourier(padded, t.nx, t.ny, t.nz, volume);
    // Floats between 8 and 16 lie about 1e-6 apart, so for pixels up to 10 this allows some twenty
    // rounding steps.
    EXPECT_LT(largestDifference(in, back), 2e-5);
}

// The flat cases go from even to even, even to odd, odd to even and odd to odd sizes, since only
// an even size has a Nyquist term to split. The two volumes mix these parities over their axes.
INSTANTIATE_TEST_SUITE_P(Sizes, PadThenCrop,
                         ::testing::Values(Trip{16, 12, 1, 24, 20, 1}, Trip{16, 12, 1, 25, 19, 1},
                                           Trip{15, 13, 1, 24, 26, 1}, Trip{15, 13, 1, 21, 17, 1},
                                           Trip{6, 8, 7, 9, 12, 10}, Trip{7, 5, 6, 12, 11, 9}));

// An image with no frequency at or beyond the smaller grid's Nyquist is the
// same periodic function on both grids: cropping and padding back keeps it.
TEST(FourierResample, ABandLimitedImageSurvivesCropThenPad) {
    for (const int n : {32, 33}) {
        // The highest frequencies below are 7 in x and 5 in y, under the Nyquist of 8 that 16
        // pixels have. A term at 8 would break the premise of the test for m = 16.
        for (const int m : {16, 17}) {
            Image in = makeImage(n, n, 1, mrcFloatImage);
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    const double u = 2 * kPi * x / n, v = 2 * kPi * y / n;
                    // The constant checks the scale of the zero frequency and the phase of 1.0
                    // checks real and imaginary parts together. 7u - 5v and 7u + 2v lie at y
                    // frequencies of opposite sign, so a misplaced or mirrored row would show.
                    in.set(static_cast<float>(x), static_cast<float>(y), 0.0f,
                           1.5 + std::cos(3 * u + 1.0) + 0.5 * std::sin(7 * u - 5 * v) + 0.25 * std::cos(2 * v + 7 * u));
                }
            const Image small = fourier(in, m, m, 0);
            const Image back = fourier(small, n, n, 0);
            EXPECT_LT(largestDifference(in, back), 2e-6) << n << " -> " << m;
            // The grids sample one function: pixel k of the small grid lies at
            // k n / m of the large one, where the function is known exactly.
            const double u = 2 * kPi * (5.0 * n / m) / n, v = 2 * kPi * (2.0 * n / m) / n;
            EXPECT_NEAR(small.at(5.0f, 2.0f), 1.5 + std::cos(3 * u + 1.0) + 0.5 * std::sin(7 * u - 5 * v) + 0.25 * std::cos(2 * v + 7 * u),
                        2e-6);
        }
    }
}

// The header of a stack section grid: M.z 1 by the stack convention, z
// untouched, statistics of the new pixels, the pixel size the grid has.
TEST(FourierResample, HeaderOfAStackFollowsTheNewGrid) {
    Image in = noise(100, 60, 4, 3u);
    _mrcImageHeader& h = in.header();
    h.ISPG = 0;
    h.M = {100, 60, 4};  // as older tools wrote stacks
    h.StartN = {10, -7, 2};
    h.Length = {1.0f, 1.0f, 5.0f};
    h.OriginX = 12.5f;
    // Outside the range of the noise, so a maximum carried over from the input header cannot pass
    // the check on AMax below.
    h.AMax = 999.0f;
    lmrcImageFourierResampleInfo info{};
    // The zero along z asks for no change there: 4 sections of 5.0 stay.
    info.L = {3.0f, 2.0f, 0.0f};
    Image out;
    char message[256] = "";
    ASSERT_EQ(lmrcImageFourierResample(out.get(), in.get(), &info, nullptr, message, sizeof message), mrcImageJobDone)
        << message;
    const _mrcImageHeader& o = out.header();
    EXPECT_EQ(o.N.x, 33);  // trunc(100 * float(1/3))
    EXPECT_EQ(o.N.y, 30);
    EXPECT_EQ(o.N.z, 4);
    // 33 pixels cannot have the requested 3.0 and still span the same 100 units, so the header
    // must give 100 / 33 = 3.0303. Along y, 60 / 2 = 30 comes out whole and the request is met
    // exactly.
    EXPECT_EQ(o.Length.x, static_cast<float>(100.0 / 33.0));
    EXPECT_EQ(o.Length.y, 2.0f);
    EXPECT_EQ(o.Length.z, 5.0f);
    EXPECT_EQ(o.StartN.x, 3);   // 10 * 33 / 100
    EXPECT_EQ(o.StartN.y, -3);  // -7 * 30 / 60, toward zero
    EXPECT_EQ(o.StartN.z, 2);
    EXPECT_EQ(o.M.x, 33);
    EXPECT_EQ(o.M.y, 30);
    EXPECT_EQ(o.M.z, 1);
    EXPECT_EQ(o.Mode, mrcFloatImage);
    EXPECT_EQ(o.ISPG, 0);
    EXPECT_EQ(o.OriginX, 12.5f);
    // The maximum is recomputed from the output pixels, starting below any float, and rounded to
    // float as the header stores it.
    double top = -1e300;
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 33; ++x) top = std::fmax(top, out.at(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)));
    EXPECT_EQ(o.AMax, static_cast<float>(top));

    // Forced to sections, a volume keeps its own M.z.
    h.ISPG = 1;
    info.stack = lmrcImageStackSections;
    Image sections;
    ASSERT_EQ(lmrcImageFourierResample(sections.get(), in.get(), &info, nullptr, message, sizeof message), mrcImageJobDone);
    EXPECT_EQ(sections.header().M.z, 4);
    // As a volume, M follows N on every axis.
    info.stack = lmrcImageStackVolume;
    // Now z may change: 4 sections of 5.0 span 20, which at 10.0 gives 2.
    info.L.z = 10.0f;
    Image volume;
    ASSERT_EQ(lmrcImageFourierResample(volume.get(), in.get(), &info, nullptr, message, sizeof message), mrcImageJobDone);
    EXPECT_EQ(volume.header().N.z, 2);
    EXPECT_EQ(volume.header().M.z, 2);
    EXPECT_EQ(volume.header().Length.z, 10.0f);
}

// The sizes a pixel size gives are those of lmrcImageSamplingUnitChange,
// single-precision quirks included (10 pixels of 0.9 to 0.3 give 29).
TEST(FourierResample, SizesFromAPixelSizeAreThoseOfTheSamplingChange) {
    // Cases cover shrinking, enlarging, a factor of two each way and an unchanged size. Their
    // expected counts are not written down: the older routine computes them, so the two must agree
    // even where single precision drops a pixel.
    const struct {
        int n;
        float from, to;
    } cases[] = {{100, 1.0f, 3.0f}, {10, 0.9f, 0.3f}, {64, 1.06f, 2.12f}, {37, 1.3f, 0.65f}, {50, 1.7f, 1.7f}};
    for (const auto& c : cases) {
        Image in = noise(c.n, 4, 1, 1u);
        in.header().Length = {c.from, c.from, c.from};
        lmrcImageSamplingUnitChangeInfo old{};
        old.L = {c.to, 0.0f, 0.0f};
        Image sampled;
        lmrcImageSamplingUnitChange(sampled.get(), in.get(), 0, old);
        lmrcImageFourierResampleInfo info{};
        info.L = {c.to, 0.0f, 0.0f};
        Image out;
        char message[256] = "";
        ASSERT_EQ(lmrcImageFourierResample(out.get(), in.get(), &info, nullptr, message, sizeof message), mrcImageJobDone)
            << message;
        EXPECT_EQ(out.header().N.x, sampled.header().N.x) << c.n << " of " << c.from << " to " << c.to;
        EXPECT_EQ(out.header().N.y, 4);
    }
}

// What both jobs refuse, with the message saying why, `out` untouched.
TEST(Resample, RefusalsLeaveTheResultRecordAlone) {
    const Image image = noise(12, 10, 3, 5u);
    Image transform = makeImage(12, 10, 1, mrcComplexFloatFT);
    Image empty = makeImage(0, 10, 1, mrcFloatImage);
    Image volumeStack = noise(4, 4, 4, 5u);
    // Automatic mode accepts this ISPG neither as a stack nor as a volume, so the job must refuse
    // instead of choosing one.
    volumeStack.header().ISPG = 401;
    Image noPixelSize = noise(8, 8, 1, 5u);
    noPixelSize.header().Length = {0.0f, 0.0f, 0.0f};
    struct Case {
        const char* name;
        const Image* in;
        lmrcImageFourierResampleInfo info;
        const char* says;
    };
    // The braces hold L, then N, then the stack mode. `says` is matched as a part of the message,
    // so the wording around it is free. 16777217 is 2^24 + 1, one above the limit; 2^24 is also
    // where floats stop holding every whole number. The tiny L of 1e-30 reaches the same limit
    // through the computed size.
    const Case cases[] = {
        {"transform", &transform, {{2, 2, 0}, {0, 0, 0}, lmrcImageStackAuto}, "Fourier transforms"},
        {"no pixels", &empty, {{0, 0, 0}, {0, 0, 0}, lmrcImageStackAuto}, "no pixels"},
        {"volume stack", &volumeStack, {{0, 0, 0}, {2, 2, 0}, lmrcImageStackAuto}, "ISPG 401"},
        {"negative L", &image, {{-1, 0, 0}, {0, 0, 0}, lmrcImageStackAuto}, "pixel size -1"},
        {"NaN L", &image, {{NAN, 0, 0}, {0, 0, 0}, lmrcImageStackAuto}, "pixel size nan"},
        {"negative N", &image, {{0, 0, 0}, {0, -3, 0}, lmrcImageStackAuto}, "-3 pixels along y"},
        {"nothing left", &image, {{100, 0, 0}, {0, 0, 0}, lmrcImageStackAuto}, "no pixels along x"},
        {"too many", &image, {{0, 0, 0}, {16777217, 0, 0}, lmrcImageStackAuto}, "more than 16777216"},
        {"huge from L", &image, {{1e-30f, 0, 0}, {0, 0, 0}, lmrcImageStackAuto}, "gives more than"},
        {"stack z", &image, {{0, 0, 2}, {0, 0, 0}, lmrcImageStackAuto}, "z axis (3 sections)"},
        {"stack N.z", &image, {{0, 0, 0}, {0, 0, 5}, lmrcImageStackSections}, "z axis"},
        {"no pixel size", &noPixelSize, {{2, 0, 0}, {0, 0, 0}, lmrcImageStackAuto}, "pixel size along x is 0"},
    };
    for (const Case& c : cases) {
        mrcImage out;
        // A byte pattern instead of zeros makes a write to any field visible, even a write of zero
        // or null. The bare record has no destructor, so the patterned pointer is not acted on
        // afterwards.
        std::memset(&out, 0x5a, sizeof out);
        const mrcImage before = out;
        char message[256] = "";
        EXPECT_EQ(lmrcImageFourierResample(&out, c.in->get(), &c.info, nullptr, message, sizeof message),
                  mrcImageJobBadInput)
            << c.name;
        EXPECT_NE(std::string(message).find(c.says), std::string::npos) << c.name << ": " << message;
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << c.name;
    }
    char message[256] = "";
    Image out;
    lmrcImageFourierResampleInfo info{};
    // A null info or a null output record is answered with a status too, not with a crash.
    EXPECT_EQ(lmrcImageFourierResample(out.get(), image.get(), nullptr, nullptr, message, sizeof message), mrcImageJobBadInput);
    EXPECT_EQ(lmrcImageFourierResample(nullptr, image.get(), &info, nullptr, message, sizeof message), mrcImageJobBadInput);
    // Exactly the size already there, and L equal to Length.z in a stack, are accepted.
    info.L.z = 1.0f;
    info.N.z = 3;
    EXPECT_EQ(lmrcImageFourierResample(out.get(), image.get(), &info, nullptr, message, sizeof message), mrcImageJobDone)
        << message;
}

// A request to lmrcImageResample, every field named.
lmrcImageResampleInfo request(mrcImageParaTypeRealCoord L, int method, int stack, float pixel = 0.0f, int bin = 0) {
    lmrcImageResampleInfo info{};
    info.L = L;
    info.method = method;
    info.stack = stack;
    info.pixel = pixel;
    info.bin = bin;
    return info;
}

constexpr mrcImageParaTypeRealCoord kNoL{0.0f, 0.0f, 0.0f};

// lmrcImageResample: the method it chooses and runs gives what that job or
// the sampler gives itself, point sampling on the new grid's M.  One pixel
// size or binning factor reaches x and y of a stack and of a single section,
// and z too of a volume.
TEST(ResampleByMethod, RunsTheChosenJob) {
    Image stack = noise(13, 11, 3, 7u);  // ISPG 0: a stack
    Image volume = noise(9, 8, 6, 8u);
    volume.header().ISPG = 1;
    Image single = noise(9, 8, 1, 6u);
    single.header().ISPG = 1;
    Image ofVolumes = noise(10, 12, 2, 9u);
    ofVolumes.header().ISPG = 401;
    struct Case {
        const char* name;
        const Image* in;
        lmrcImageResampleInfo info;
        int job;  // which of the others gives the same: the method's number
        int stack;
        mrcImageParaTypeRealCoord L;           // what that one is given
        mrcImageParaTypeIntegerCoord factor;  // bin: the factors given, or 0: lmrcImageBinFactor's from L
    };
    const Case cases[] = {
        {"auto coarser", &stack, request({2, 2, 0}, lmrcImageResampleAuto, lmrcImageStackAuto),
         lmrcImageResampleFourier, 1, {2, 2, 0}, {}},
        {"auto finer", &stack, request({0.6f, 0.6f, 0}, lmrcImageResampleAuto, lmrcImageStackAuto),
         lmrcImageResampleLinear, 1, {0.6f, 0.6f, 0}, {}},
        {"auto one axis coarser", &volume, request({0.5f, 0.5f, 1.5f}, lmrcImageResampleAuto, lmrcImageStackAuto),
         lmrcImageResampleFourier, 0, {0.5f, 0.5f, 1.5f}, {}},
        {"fourier volume", &volume, request({1.5f, 2, 2}, lmrcImageResampleFourier, lmrcImageStackAuto),
         lmrcImageResampleFourier, 0, {1.5f, 2, 2}, {}},
        {"bin", &stack, request({2, 3, 0}, lmrcImageResampleBin, lmrcImageStackAuto), lmrcImageResampleBin, 1,
         {2, 3, 0}, {}},
        {"nearest", &volume, request({0.7f, 1.3f, 0.9f}, lmrcImageResampleNearest, lmrcImageStackAuto),
         lmrcImageResampleNearest, 0, {0.7f, 1.3f, 0.9f}, {}},
        {"undecided, z kept", &ofVolumes, request({2, 2, 0}, lmrcImageResampleFourier, lmrcImageStackAuto),
         lmrcImageResampleFourier, 1, {2, 2, 0}, {}},
        {"one pixel size, a stack", &stack, request(kNoL, lmrcImageResampleFourier, lmrcImageStackAuto, 2.0f),
         lmrcImageResampleFourier, 1, {2, 2, 0}, {}},
        {"one pixel size, a volume", &volume, request(kNoL, lmrcImageResampleAuto, lmrcImageStackAuto, 1.5f),
         lmrcImageResampleFourier, 0, {1.5f, 1.5f, 1.5f}, {}},
        {"one pixel size, a single section", &single, request(kNoL, lmrcImageResampleLinear, lmrcImageStackAuto, 0.5f),
         lmrcImageResampleLinear, 0, {0.5f, 0.5f, 0}, {}},
        {"one pixel size, undecided taken as a volume", &ofVolumes,
         request(kNoL, lmrcImageResampleFourier, lmrcImageStackVolume, 2.0f), lmrcImageResampleFourier, 0,
         {2, 2, 2}, {}},
        {"binning factor, a stack", &stack, request(kNoL, lmrcImageResampleAuto, lmrcImageStackAuto, 0.0f, 2),
         lmrcImageResampleBin, 1, kNoL, {2, 2, 1}},
        {"binning factor, a volume", &volume, request(kNoL, lmrcImageResampleBin, lmrcImageStackAuto, 0.0f, 2),
         lmrcImageResampleBin, 0, kNoL, {2, 2, 2}},
        {"binning factor, a volume by sections", &volume,
         request(kNoL, lmrcImageResampleBin, lmrcImageStackSections, 0.0f, 3), lmrcImageResampleBin, 1, kNoL,
         {3, 3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image got, expected;
        char message[256] = "";
        ASSERT_EQ(lmrcImageResample(got.get(), c.in->get(), &c.info, nullptr, message, sizeof message), mrcImageJobDone)
            << message;
        const int stackMode = c.stack ? lmrcImageStackSections : lmrcImageStackVolume;
        if (c.job == lmrcImageResampleFourier) {
            lmrcImageFourierResampleInfo info{};
            info.L = c.L;
            info.stack = stackMode;
            ASSERT_EQ(lmrcImageFourierResample(expected.get(), c.in->get(), &info, nullptr, message, sizeof message),
                      mrcImageJobDone);
        } else if (c.job == lmrcImageResampleBin) {
            lmrcImageBinInfo info{};
            info.factor = c.factor;
            if (c.factor.x == 0) {
                ASSERT_EQ(lmrcImageBinFactor(&info.factor, c.in->get(), c.L, message, sizeof message), mrcImageJobDone);
            }
            info.stack = stackMode;
            ASSERT_EQ(lmrcImageBin(expected.get(), c.in->get(), &info, nullptr, message, sizeof message), mrcImageJobDone);
        } else {
            lmrcImageSamplingUnitChangeInfo info{};
            info.L = c.L;
            info.SamplingMethodMode = c.job == lmrcImageResampleNearest ? 0 : 1;
            lmrcImageSamplingUnitChange(expected.get(), c.in->get(), 0, info);
            _mrcImageHeader& h = expected.header();
            h.M = {h.N.x, h.N.y, c.stack ? 1 : h.N.z};
            mrcStatDataSet(expected.get(), 0);
        }
        EXPECT_TRUE(sameBits(got, expected));
    }
}

// What a request asks along each axis, and what it cannot ask.
TEST(ResampleByMethod, WantedAlongEachAxis) {
    Image stack = noise(4, 4, 3, 1u);
    Image volume = noise(4, 4, 3, 1u);
    volume.header().ISPG = 1;
    mrcImageParaTypeRealCoord L;
    mrcImageParaTypeIntegerCoord factor;
    char message[256] = "";
    lmrcImageResampleInfo info = request({1, 2, 3}, lmrcImageResampleNearest, lmrcImageStackAuto);
    ASSERT_EQ(lmrcImageResampleWanted(&L, &factor, stack.get(), &info, message, sizeof message), mrcImageJobDone);
    EXPECT_EQ((std::vector<float>{L.x, L.y, L.z}), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ((std::vector<int>{factor.x, factor.y, factor.z}), (std::vector<int>{1, 1, 1}));
    info = request(kNoL, lmrcImageResampleAuto, lmrcImageStackAuto, 0.0f, 4);
    ASSERT_EQ(lmrcImageResampleWanted(&L, &factor, volume.get(), &info, message, sizeof message), mrcImageJobDone);
    EXPECT_EQ((std::vector<float>{L.x, L.y, L.z}), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ((std::vector<int>{factor.x, factor.y, factor.z}), (std::vector<int>{4, 4, 4}));
    info = request(kNoL, lmrcImageResampleAuto, lmrcImageStackAuto, 2.5f);
    ASSERT_EQ(lmrcImageResampleWanted(&L, nullptr, stack.get(), &info, message, sizeof message), mrcImageJobDone);
    EXPECT_EQ((std::vector<float>{L.x, L.y, L.z}), (std::vector<float>{2.5f, 2.5f, 0}));
}

// A binning factor needs no pixel size: an image without one is binned, and
// its result has none either.
TEST(ResampleByMethod, ABinningFactorNeedsNoPixelSize) {
    Image volume = noise(6, 6, 4, 3u);
    volume.header().ISPG = 1;
    volume.header().Length = {0.0f, 0.0f, 0.0f};
    const lmrcImageResampleInfo info = request(kNoL, lmrcImageResampleAuto, lmrcImageStackAuto, 0.0f, 2);
    Image out;
    char message[256] = "";
    ASSERT_EQ(lmrcImageResample(out.get(), volume.get(), &info, nullptr, message, sizeof message), mrcImageJobDone)
        << message;
    EXPECT_EQ((std::vector<int>{out.header().N.x, out.header().N.y, out.header().N.z}), (std::vector<int>{3, 3, 2}));
    EXPECT_EQ(out.header().Length.x, 0.0f);
}

// What lmrcImageResample refuses before any job runs, `out` untouched.
TEST(ResampleByMethod, RefusalsLeaveTheResultRecordAlone) {
    Image image = noise(12, 10, 3, 5u);  // a stack
    Image ofVolumes = noise(4, 4, 4, 5u);
    ofVolumes.header().ISPG = 401;
    Image tiny = noise(4, 4, 1, 5u);
    struct Case {
        const char* name;
        const Image* in;
        lmrcImageResampleInfo info;
        int status;
        const char* says;
    };
    const int autoMethod = lmrcImageResampleAuto, autoStack = lmrcImageStackAuto;
    const Case cases[] = {
        {"method", &image, request({2, 2, 0}, 9, autoStack), mrcImageJobBadInput, "method 9"},
        {"stack mode", &image, request({2, 2, 0}, autoMethod, 7), mrcImageJobBadInput, "stack mode 7"},
        {"stack z", &image, request({2, 2, 2}, lmrcImageResampleNearest, autoStack), mrcImageJobBadInput,
         "keeps its z axis"},
        {"undecided z", &ofVolumes, request({2, 2, 2}, lmrcImageResampleBin, autoStack), mrcImageJobBadInput,
         "ISPG 401 says neither"},
        {"nothing left", &image, request({100, 1, 0}, lmrcImageResampleLinear, autoStack), mrcImageJobBadInput,
         "no pixels along x"},
        {"beyond the counters", &tiny, request({1e-7f, 1, 0}, lmrcImageResampleNearest, autoStack),
         mrcImageJobBadInput, "more than 16777216"},
        {"no whole factor", &image, request({1.5f, 1, 0}, lmrcImageResampleBin, autoStack), mrcImageJobBadInput,
         "whole factor"},
        {"beyond memory", &tiny, request({1e-6f, 1e-6f, 0}, lmrcImageResampleFourier, autoStack),
         mrcImageJobNoMemory, "more than this machine's memory"},
        {"one pixel size and per axis", &image, request({2, 2, 0}, autoMethod, autoStack, 2.0f), mrcImageJobBadInput,
         "not more than one"},
        {"one pixel size and a factor", &image, request(kNoL, autoMethod, autoStack, 2.0f, 2), mrcImageJobBadInput,
         "not more than one"},
        {"a factor by Fourier", &image, request(kNoL, lmrcImageResampleFourier, autoStack, 0.0f, 2),
         mrcImageJobBadInput, "binning factor bins"},
        {"one pixel size, undecided", &ofVolumes, request(kNoL, autoMethod, autoStack, 2.0f), mrcImageJobBadInput,
         "ISPG 401 says neither an image stack nor a volume, so one pixel size"},
        {"a factor, undecided", &ofVolumes, request(kNoL, autoMethod, autoStack, 0.0f, 2), mrcImageJobBadInput,
         "so one binning factor"},
        {"negative pixel size", &image, request(kNoL, autoMethod, autoStack, -1.0f), mrcImageJobBadInput,
         "pixel size -1"},
        {"pixel size not a number", &image, request(kNoL, autoMethod, autoStack, NAN), mrcImageJobBadInput,
         "pixel size nan"},
        {"negative factor", &image, request(kNoL, autoMethod, autoStack, 0.0f, -2), mrcImageJobBadInput,
         "binning factor of -2"},
        {"factor beyond the image", &tiny, request(kNoL, autoMethod, autoStack, 0.0f, 5), mrcImageJobBadInput,
         "leaves none of its 4"},
    };
    for (const Case& c : cases) {
        mrcImage out;
        std::memset(&out, 0x5a, sizeof out);
        const mrcImage before = out;
        char message[256] = "";
        EXPECT_EQ(lmrcImageResample(&out, c.in->get(), &c.info, nullptr, message, sizeof message), c.status) << c.name;
        EXPECT_NE(std::string(message).find(c.says), std::string::npos) << c.name << ": " << message;
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << c.name;
    }
}

// The new pixel size comes from the input's extent as its file's cell holds
// it, rounded once: a 130 A cell of 100 pixels stays 130 on every grid the
// Fourier job makes over it (rounding a rounded pixel size gave 129.99998 on
// 51 of them), and on whole blocks of the binning.
TEST(Resample, TheCellStaysTheInputsCell) {
    Image in = noise(100, 4, 1, 2u);
    in.header().Length.x = 130.0f / 100.0f;  // as the reader takes it from the cell
    const float cell = mrcimage::cellOf(in.header().Length.x, 100);
    ASSERT_EQ(cell, 130.0f);
    std::vector<int> changed;
    for (int n = 2; n < 200; ++n) {
        const Image out = fourier(in, n, 0, 0);
        if (mrcimage::cellOf(out.header().Length.x, out.header().M.x) != cell) changed.push_back(n);
    }
    EXPECT_EQ(changed, std::vector<int>{});
    for (const int f : {2, 4, 5, 10, 20, 25, 50}) {  // whole blocks of the 100 pixels
        lmrcImageBinInfo info{};
        info.factor = {f, 1, 1};
        Image out;
        char message[256] = "";
        ASSERT_EQ(lmrcImageBin(out.get(), in.get(), &info, nullptr, message, sizeof message), mrcImageJobDone);
        EXPECT_EQ(mrcimage::cellOf(out.header().Length.x, out.header().M.x), cell) << f;
    }
}

TEST(Bin, HeaderAndRefusals) {
    Image in = noise(25, 13, 6, 9u);
    in.header().ISPG = 1;
    in.header().Length = {1.5f, 1.5f, 2.0f};
    in.header().StartN = {-7, 5, 3};
    lmrcImageBinInfo info{};
    // None of these factors divides its axis: 25 / 3 leaves 1 pixel, 13 / 2 leaves 1 and 6 / 4
    // leaves 2. The incomplete blocks are dropped, giving 8 x 6 x 1.
    info.factor = {3, 2, 4};
    Image out;
    char message[256] = "";
    ASSERT_EQ(lmrcImageBin(out.get(), in.get(), &info, nullptr, message, sizeof message), mrcImageJobDone) << message;
    const _mrcImageHeader& o = out.header();
    EXPECT_EQ(o.N.x, 8);
    EXPECT_EQ(o.N.y, 6);
    EXPECT_EQ(o.N.z, 1);
    // Pixel sizes grow by the factor itself, 1.5 * 3 and 2.0 * 4, whatever was dropped at the end.
    EXPECT_EQ(o.Length.x, 4.5f);
    EXPECT_EQ(o.Length.z, 8.0f);
    // Starts are divided with truncation toward zero: -7 / 3 gives -2, not -3, and 3 / 4 gives 0.
    EXPECT_EQ(o.StartN.x, -2);
    EXPECT_EQ(o.StartN.y, 2);
    EXPECT_EQ(o.StartN.z, 0);
    EXPECT_EQ(o.M.x, 8);
    EXPECT_EQ(o.M.z, 1);
    // Block (1, 2, 0): x 3..5, y 4..5, z 0..3.
    double sum = 0.0;
    for (int z = 0; z < 4; ++z)
        for (int y = 4; y < 6; ++y)
            for (int x = 3; x < 6; ++x) sum += in.at(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    // The mean of the 3 * 2 * 4 = 24 pixels is rounded to float once; the expected value takes the
    // same rounding, so exact equality can be asked.
    EXPECT_EQ(out.at(1.0f, 2.0f, 0.0f), static_cast<double>(static_cast<float>(sum / 24.0)));

    // The last row has to force sections: with ISPG 1 the image would count as a volume, where
    // binning along z is allowed.
    const struct {
        mrcImageParaTypeIntegerCoord factor;
        int stack;
        const char* says;
    } bad[] = {{{-2, 1, 1}, lmrcImageStackAuto, "factor of -2 along x"},
               {{26, 1, 1}, lmrcImageStackAuto, "leaves none of its 25"},
               {{1, 1, 2}, lmrcImageStackSections, "cannot be binned"}};
    for (const auto& b : bad) {
        mrcImage record;
        std::memset(&record, 0x33, sizeof record);
        const mrcImage before = record;
        lmrcImageBinInfo wrong{};
        wrong.factor = b.factor;
        wrong.stack = b.stack;
        EXPECT_EQ(lmrcImageBin(&record, in.get(), &wrong, nullptr, message, sizeof message), mrcImageJobBadInput);
        EXPECT_NE(std::string(message).find(b.says), std::string::npos) << message;
        EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
    }
}

TEST(Bin, FactorsFromAPixelSize) {
    Image in = noise(8, 8, 1, 1u);
    in.header().Length = {1.06f, 1.0f, 2.0f};
    // The nines make sure that every axis is written, z included, where a pixel size of 0 must
    // yield a factor of 1.
    mrcImageParaTypeIntegerCoord f{9, 9, 9};
    char message[256] = "";
    ASSERT_EQ(lmrcImageBinFactor(&f, in.get(), {2.12f, 3.0f, 0.0f}, message, sizeof message), mrcImageJobDone) << message;
    EXPECT_EQ(f.x, 2);
    EXPECT_EQ(f.y, 3);
    EXPECT_EQ(f.z, 1);
    // 1.59 / 1.06 is 1.5, not a whole factor, and 0.53 / 1.06 is 0.5, which would mean enlarging.
    const struct {
        mrcImageParaTypeRealCoord L;
        const char* says;
    } bad[] = {{{1.59f, 0, 0}, "1.5"}, {{0.53f, 0, 0}, "at least 1"}, {{-2.0f, 0, 0}, "pixel size -2"},
               {{0, INFINITY, 0}, "pixel size inf"}};
    for (const auto& b : bad) {
        mrcImageParaTypeIntegerCoord kept{7, 7, 7};
        EXPECT_EQ(lmrcImageBinFactor(&kept, in.get(), b.L, message, sizeof message), mrcImageJobBadInput);
        EXPECT_NE(std::string(message).find(b.says), std::string::npos) << message;
        EXPECT_EQ(kept.x, 7);
    }
    // With a pixel size of 0 in the header there is no ratio to form, so a valid request is
    // refused as well.
    in.header().Length.x = 0.0f;
    EXPECT_EQ(lmrcImageBinFactor(&f, in.get(), {2.0f, 0, 0}, message, sizeof message), mrcImageJobBadInput);
    EXPECT_NE(std::string(message).find("along x is 0"), std::string::npos) << message;
}

TEST(Resample, StackModesFollowIspgOrTheCaller) {
    Image image = makeImage(2, 2, 3, mrcFloatImage);
    // The expected answer is 1 for a stack, 0 for a volume and -1 for undecided. ISPG counts only
    // in automatic mode: 401 is undecided there but a stack once sections are forced. Mode 7 is
    // not a known mode, so even ISPG 0 gives -1.
    const struct {
        int ispg;
        int mode;
        int stack;
    } cases[] = {{0, lmrcImageStackAuto, 1},     {1, lmrcImageStackAuto, 0},      {230, lmrcImageStackAuto, 0},
                 {401, lmrcImageStackAuto, -1},  {-1, lmrcImageStackAuto, -1},    {401, lmrcImageStackSections, 1},
                 {0, lmrcImageStackVolume, 0},   {0, 7, -1}};
    for (const auto& c : cases) {
        image.header().ISPG = c.ispg;
        EXPECT_EQ(lmrcImageIsStack(image.get(), c.mode), c.stack) << c.ispg << " " << c.mode;
    }
}

// What the progress callback saw. The default `stopAt` of -1 matches no step, since steps count
// from 1.
struct Reports {
    std::vector<long> done;
    long total = 0;
    long stopAt = -1;
};

// Progress callback; `data` must point to a Reports. A nonzero return asks the job to stop. No
// lock guards the vector, so this relies on the job making its calls one at a time, whatever its
// thread count.
int record(void* data, long done, long total) {
    Reports* r = static_cast<Reports*>(data);
    r->done.push_back(done);
    r->total = total;
    return done == r->stopAt ? 1 : 0;
}

// Sections on several threads give the same bits as one thread; each
// finished section is one step, rising by one; a stop leaves `out` alone.
TEST(Resample, ThreadsProgressAndStop) {
    const Image stack = noise(30, 22, 7, 11u);
    for (const bool binning : {false, true}) {
        auto run = [&](int threads, Reports* reports, Image* out) {
            mrcImageJob job{record, reports, threads};
            char message[256] = "";
            if (binning) {
                lmrcImageBinInfo info{};
                info.factor = {2, 3, 0};
                return lmrcImageBin(out->get(), stack.get(), &info, &job, message, sizeof message);
            }
            lmrcImageFourierResampleInfo info{};
            info.N = {17, 11, 0};
            return lmrcImageFourierResample(out->get(), stack.get(), &info, &job, message, sizeof message);
        };
        Reports one, four;
        Image a, b;
        ASSERT_EQ(run(1, &one, &a), mrcImageJobDone);
        ASSERT_EQ(run(4, &four, &b), mrcImageJobDone);
        EXPECT_TRUE(sameBits(a, b)) << binning;
        EXPECT_EQ(one.done, (std::vector<long>{1, 2, 3, 4, 5, 6, 7}));
        EXPECT_EQ(four.done, one.done);
        EXPECT_EQ(four.total, 7);
        Reports stopping;
        stopping.stopAt = 2;
        mrcImage out;
        std::memset(&out, 0x11, sizeof out);
        const mrcImage before = out;
        mrcImageJob job{record, &stopping, 3};
        char message[256] = "";
        lmrcImageBinInfo info{};
        info.factor = {2, 3, 0};
        lmrcImageFourierResampleInfo fourierInfo{};
        fourierInfo.N = {17, 11, 0};
        const int status = binning ? lmrcImageBin(&out, stack.get(), &info, &job, message, sizeof message)
                                   : lmrcImageFourierResample(&out, stack.get(), &fourierInfo, &job, message, sizeof message);
        EXPECT_EQ(status, mrcImageJobStopped);
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
    }
    // A volume: three steps; stopped after the first.
    Image volume = noise(10, 9, 8, 2u);
    volume.header().ISPG = 1;
    Reports steps;
    mrcImageJob job{record, &steps, 0};
    fourier(volume, 5, 5, 5, lmrcImageStackAuto, &job);
    EXPECT_EQ(steps.done, (std::vector<long>{1, 2, 3}));
    // Its sections and columns on threads: the same bits, z changed or kept
    // (blocks of columns along z and a shorter last one: 33 / 2 + 1 = 17 by 8).
    Image wide = noise(40, 9, 6, 3u);
    wide.header().ISPG = 1;
    for (const int nz : {6, 9, 4}) {
        const Image one = fourier(wide, 33, 8, nz, lmrcImageStackAuto, nullptr);
        mrcImageJob threads{nullptr, nullptr, 5};
        EXPECT_TRUE(sameBits(one, fourier(wide, 33, 8, nz, lmrcImageStackAuto, &threads))) << nz;
    }
    // A single section's transforms share every thread: the same bits as one.
    Image flat = noise(70, 66, 1, 4u);
    flat.header().ISPG = 1;
    mrcImageJob single{nullptr, nullptr, 1}, many{nullptr, nullptr, 7};
    EXPECT_TRUE(sameBits(fourier(flat, 35, 41, 1, lmrcImageStackAuto, &single),
                         fourier(flat, 35, 41, 1, lmrcImageStackAuto, &many)));
    Reports stopping;
    stopping.stopAt = 1;
    mrcImageJob stop{record, &stopping, 0};
    lmrcImageFourierResampleInfo info{};
    info.N = {5, 5, 5};
    Image out;
    char message[256] = "";
    EXPECT_EQ(lmrcImageFourierResample(out.get(), volume.get(), &info, &stop, message, sizeof message), mrcImageJobStopped);
    EXPECT_EQ(out.get()->Image, nullptr);
}

}  // namespace
