// The transforms against a direct discrete Fourier transform in long double
// on odd and even sizes, their round trip, the records they make, what they
// refuse and their progress steps.
#include "mrcImageFourier.h"

#include "job_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

namespace {

using jobtest::Image;
using jobtest::makeImage;
using jobtest::record;
using jobtest::Reports;

// Checks the forward and inverse Fourier transforms against a slow reference sum, against each
// other and across thread counts. The FourierSizes tests run on each listed size: the forward
// result is compared with dft() coefficient by coefficient, and the inverse must return the input
// image. FourierRefusal covers inputs that are turned away, and the FourierJob tests cover
// threads, progress reports and stopping. The pixels come from realImage(), whose values depend
// only on position, so repeated runs see the same image.
struct Size {
    int nx, ny;
};

// GoogleTest finds this function through the namespace of Size when it prints a parameter, so the
// two have to stay in the same namespace.
void PrintTo(const Size& s, std::ostream* os) { *os << s.nx << "x" << s.ny; }

// Values with no symmetry, some large, some negative.
Image realImage(int nx, int ny, int mode = mrcFloatImage) {
    // The pixel size 1.5 differs from makeImage's default of 1, so a transform that fails to carry
    // it over is caught by the Length check.
    Image image = makeImage(nx, ny, 1, mode, 1.5f);
    // The pixels are whole numbers from -100 to 400, which a short image holds exactly, so the
    // round trip in that mode starts without loss. Column 1 is raised by 300; an image one pixel
    // wide has no such column.
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
            image.set(static_cast<float>(x), static_cast<float>(y), 0.0f,
                      std::round(100.0 * std::sin(0.7 * x + 1.3 * y * y + 0.2)) + (x == 1 ? 300.0 : 0.0));
    return image;
}

// sum over x, y of a(x, y) exp(-2 pi i (X x / nx + Y y / ny)).
std::complex<long double> dft(const Image& image, int X, int Y) {
    const int nx = image.header().N.x, ny = image.header().N.y;
    const long double pi = 3.141592653589793238462643383279502884L;
    std::complex<long double> sum = 0;
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            // The casts come before the divisions, since X * x / nx in integers would drop the
            // fraction. For nx 5, X 2 and x 1 the x part is -2 pi times 0.4.
            const long double phase = -2 * pi * (static_cast<long double>(X) * x / nx + static_cast<long double>(Y) * y / ny);
            sum += static_cast<long double>(image.at(static_cast<float>(x), static_cast<float>(y))) *
                   std::complex<long double>(std::cos(phase), std::sin(phase));
        }
    return sum;
}

// The sum of the absolute pixel values. No coefficient can be larger, because each one adds the
// pixels times factors of modulus 1, so the tolerances are scaled by it.
double magnitude(const Image& image) {
    double sum = 0;
    for (int y = 0; y < image.header().N.y; ++y)
        for (int x = 0; x < image.header().N.x; ++x) sum += std::fabs(image.at(static_cast<float>(x), static_cast<float>(y)));
    return sum;
}

class FourierSizes : public ::testing::TestWithParam<Size> {};

// Every stored coefficient, X 0 .. nx/2 and Y from -(ny/2) up, is the DFT
// rounded to float: within a float's rounding of the largest coefficient.
TEST_P(FourierSizes, ForwardIsTheDiscreteFourierTransform) {
    const Size z = GetParam();
    const Image in = realImage(z.nx, z.ny);
    Image out;
    char message[200] = "";
    ASSERT_EQ(lmrcImageFourierForward(out.get(), in.get(), nullptr, message, sizeof message), mrcImageJobDone)
        << message;
    const _mrcImageHeader& h = out.header();
    EXPECT_EQ(h.Mode, mrcComplexFloatFT);
    // The header keeps the width of the real image although only X 0 to nx / 2 is stored. Widths 4
    // and 5 both store 3 columns, so the inverse could not tell them apart without it.
    EXPECT_EQ(h.N.x, z.nx);
    EXPECT_EQ(h.N.y, z.ny);
    EXPECT_EQ(h.N.z, 1);
    EXPECT_EQ(h.Length.x, 1.5f);
    // Rounding to float costs at most about 6e-8 of a value, so 4e-7 of the largest possible
    // coefficient leaves room for several such roundings.
    const double tolerance = 4e-7 * magnitude(in);
    // The bounds give ny rows for odd and even sizes alike: ny 5 runs from -2 to 2, ny 6 from -3
    // to 2.
    for (int Y = -(z.ny / 2); Y < z.ny - z.ny / 2; ++Y)
        for (int X = 0; X <= z.nx / 2; ++X) {
            const std::complex<long double> want = dft(in, X, Y);
            const float fx = static_cast<float>(X), fy = static_cast<float>(Y);
            // The last argument of at() selects the part of the complex value, 0 for real and 1
            // for imaginary.
            EXPECT_NEAR(out.at(fx, fy, 0.0f, 0), static_cast<double>(want.real()), tolerance) << X << ", " << Y;
            EXPECT_NEAR(out.at(fx, fy, 0.0f, 1), static_cast<double>(want.imag()), tolerance) << X << ", " << Y;
        }
}

// The inverse undoes the forward transform, and states its statistics.
TEST_P(FourierSizes, InverseGivesTheImageBack) {
    const Size z = GetParam();
    // The input holds shorts while the result must come back as floats, so this also covers the
    // reading of an integer mode.
    const Image in = realImage(z.nx, z.ny, mrcShortImage);
    Image transform, back;
    ASSERT_EQ(lmrcImageFourierForward(transform.get(), in.get(), nullptr, nullptr, 0), mrcImageJobDone);
    ASSERT_EQ(lmrcImageFourierInverse(back.get(), transform.get(), nullptr, nullptr, 0), mrcImageJobDone);
    const _mrcImageHeader& h = back.header();
    EXPECT_EQ(h.Mode, mrcFloatImage);
    EXPECT_EQ(h.N.x, z.nx);
    EXPECT_EQ(h.N.y, z.ny);
    double lo = HUGE_VAL, hi = -HUGE_VAL, sum = 0;
    // For the 1 x 1 image the only pixel is round(100 sin 0.2) = 20, so the tolerance is about
    // 2e-5. The added 1e-9 keeps it above zero for an image of zeros.
    const double tolerance = 1e-6 * magnitude(in) / std::sqrt(static_cast<double>(z.nx) * z.ny) + 1e-9;
    for (int y = 0; y < z.ny; ++y)
        for (int x = 0; x < z.nx; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            const double v = back.at(fx, fy);
            EXPECT_NEAR(v, in.at(fx, fy), tolerance) << x << ", " << y;
            lo = std::fmin(lo, v);
            hi = std::fmax(hi, v);
            sum += v;
        }
    // The extremes are recomputed from the returned pixels and not from the input, so they must
    // match exactly. The mean below gets a tolerance because its value depends on how the sum was
    // rounded.
    EXPECT_EQ(h.AMin, static_cast<float>(lo));
    EXPECT_EQ(h.AMax, static_cast<float>(hi));
    EXPECT_NEAR(h.AMean, sum / (z.nx * z.ny), 1e-4 * (std::fabs(hi) + std::fabs(lo)));
}

INSTANTIATE_TEST_SUITE_P(OddAndEven, FourierSizes,
                         ::testing::Values(Size{1, 1}, Size{2, 1}, Size{1, 5}, Size{5, 7}, Size{8, 6},
                                           Size{6, 9}, Size{16, 15}, Size{9, 4}, Size{40, 35}, Size{33, 16}),
                         [](const ::testing::TestParamInfo<Size>& info) {
                             // A test name may hold only letters, digits and underscores, so the
                             // size is joined with an x.
                             return std::to_string(info.param.nx) + "x" + std::to_string(info.param.ny);
                         });

using Transform = int (*)(mrcImage*, const mrcImage*, const mrcImageJob*, char*, size_t);

// Compares bytes and not values, so 0 and -0 count as different. The lengths are checked first,
// which keeps memcmp within both buffers.
bool sameStorage(const Image& a, const Image& b) {
    return a.get()->BytePerImage == b.get()->BytePerImage &&
           std::memcmp(a.get()->Image, b.get()->Image, static_cast<size_t>(a.get()->BytePerImage)) == 0;
}

// The transforms go through fixed blocks of rows and columns, however many
// threads share them: every thread count gives the same bits, on sizes of
// several blocks with a shorter last one, of one block, and of less.
TEST(FourierJob, TheThreadsChangeNoBit) {
    for (const Size z : {Size{40, 35}, Size{33, 16}, Size{17, 50}, Size{2, 40}, Size{70, 3}}) {
        const Image in = realImage(z.nx, z.ny);
        Image transform, back;
        ASSERT_EQ(lmrcImageFourierForward(transform.get(), in.get(), nullptr, nullptr, 0), mrcImageJobDone);
        ASSERT_EQ(lmrcImageFourierInverse(back.get(), transform.get(), nullptr, nullptr, 0), mrcImageJobDone);
        // 64 is more threads than any of these images has rows, so some threads may find nothing
        // to do.
        for (int threads : {2, 3, 7, 64}) {
            const mrcImageJob job{nullptr, nullptr, threads};
            Image t, b;
            ASSERT_EQ(lmrcImageFourierForward(t.get(), in.get(), &job, nullptr, 0), mrcImageJobDone);
            // The inverse starts from the reference transform and not from t, so a fault in the
            // threaded forward transform does not show up here as well.
            ASSERT_EQ(lmrcImageFourierInverse(b.get(), transform.get(), &job, nullptr, 0), mrcImageJobDone);
            EXPECT_TRUE(sameStorage(t, transform)) << z.nx << "x" << z.ny << " on " << threads << " threads";
            EXPECT_TRUE(sameStorage(b, back)) << z.nx << "x" << z.ny << " on " << threads << " threads";
        }
    }
}

// One refused input: the function, the image to make for it and the full message. The name becomes
// part of the test's name, so it must be unique and alphanumeric.
struct Refusal {
    const char* name;
    Transform transform;
    int nx, ny, nz, mode;
    const char* message;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class FourierRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(FourierRefusal, LeavesTheOutputAloneAndSaysWhy) {
    const Refusal& r = GetParam();
    const Image in = makeImage(r.nx, r.ny, r.nz, r.mode);
    mrcImage out;
    // A pattern other than zero also exposes a transform that merely clears its output. The
    // pointers in out are part of the pattern, so out must not be freed.
    std::memset(&out, 0x5a, sizeof out);
    const mrcImage before = out;
    char message[200] = "";
    EXPECT_EQ(r.transform(&out, in.get(), nullptr, message, sizeof message), mrcImageJobBadInput);
    EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
    EXPECT_STREQ(message, r.message);
}

// The cases with a bad size use a mode their function accepts, so the size alone causes the
// refusal.
INSTANTIATE_TEST_SUITE_P(
    Inputs, FourierRefusal,
    ::testing::Values(
        Refusal{"ForwardOfATransform", lmrcImageFourierForward, 4, 4, 1, mrcComplexFloatFT,
                "the image is already a Fourier transform"},
        Refusal{"ForwardOfAShortTransform", lmrcImageFourierForward, 4, 4, 1, mrcComplexShortFT,
                "the image is already a Fourier transform"},
        Refusal{"InverseOfARealImage", lmrcImageFourierInverse, 4, 4, 1, mrcFloatImage,
                "the image is not a Fourier transform"},
        Refusal{"ForwardOfAVolume", lmrcImageFourierForward, 4, 3, 2, mrcFloatImage,
                "Fourier transforms are made of single-section images with pixels (this one is 4 x 3 x 2)"},
        Refusal{"ForwardWithoutPixels", lmrcImageFourierForward, 0, 3, 1, mrcFloatImage,
                "Fourier transforms are made of single-section images with pixels (this one is 0 x 3 x 1)"},
        Refusal{"InverseWithoutRows", lmrcImageFourierInverse, 4, 0, 1, mrcComplexFloatFT,
                "Fourier transforms are made of single-section images with pixels (this one is 4 x 0 x 1)"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Three steps each; told to stop after the first or second, a transform
// leaves its output as it was; after the third it is done.
TEST(FourierJob, ReportsThreeStepsAndStopsWhenTold) {
    const Image in = realImage(6, 5);
    Image transform;
    ASSERT_EQ(lmrcImageFourierForward(transform.get(), in.get(), nullptr, nullptr, 0), mrcImageJobDone);
    for (Transform t : {lmrcImageFourierForward, lmrcImageFourierInverse}) {
        const mrcImage* from = t == lmrcImageFourierForward ? in.get() : transform.get();
        // -1 matches no step and lets the job run through. A stop asked for at step 3 comes when
        // the result is complete, so that run counts as done.
        for (long stopAfter : {-1L, 1L, 2L, 3L}) {
            Reports reports;
            reports.stopAfter = stopAfter;
            mrcImageJob job{record, &reports, 0};
            Image out;
            const int status = t(out.get(), from, &job, nullptr, 0);
            const bool stopped = stopAfter == 1 || stopAfter == 2;
            EXPECT_EQ(status, stopped ? mrcImageJobStopped : mrcImageJobDone);
            EXPECT_EQ(out.get()->Image == nullptr, stopped);
            std::vector<long> steps;
            // Told to stop after step 2, the job must have reported {1, 2}; a run that finishes
            // must have reported {1, 2, 3}.
            for (long i = 1; i <= (stopped ? stopAfter : 3); ++i) steps.push_back(i);
            EXPECT_EQ(reports.done, steps);
            EXPECT_EQ(reports.total, std::vector<long>(reports.done.size(), 3));
        }
    }
}

}  // namespace
