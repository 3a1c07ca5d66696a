// The CTF job beyond the numpy comparison: each section is what the
// transform, the operation and the inverse make of it alone (odd sizes
// too), one defocus serves every section, the amplitude contrast as a
// fraction, what is refused, threads, progress.
#include "mrcImageCTF.h"

#include "mrcImageFourier.h"
#include "job_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using jobtest::Image;
using jobtest::makeImage;
using jobtest::record;
using jobtest::Reports;

// The factor z + 1 gives every section its own pattern, so that mixed-up sections would show:
// pixel (1, 0) is 72 in section 0 and 135 in section 1. Values are rounded because the image
// stores shorts, and they stay within 200 of zero. A pixel size of 0 is allowed and is used below
// to provoke a refusal.
Image micrographs(int nx, int ny, int nz, float pixel) {
    Image image = makeImage(nx, ny, nz, mrcShortImage, pixel);
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                image.set(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z),
                          std::round(200.0 * std::sin(0.37 * x * (z + 1) + 0.91 * y + 0.13 * x * y)));
    return image;
}

// Section z of `in` through the pieces the job is made of, as the tool
// always ran them on one image.
Image alone(const Image& in, int z, const ctfInfo& parameters, long mode) {
    const _mrcImageHeader& h = in.header();
    Image section = makeImage(h.N.x, h.N.y, 1, mrcFloatImage, h.Length.x);
    // makeImage takes one pixel size, so the whole Length is copied over to give the section the
    // same sizes as the stack on every axis.
    section.header().Length = h.Length;
    for (int y = 0; y < h.N.y; ++y)
        for (int x = 0; x < h.N.x; ++x)
            section.set(static_cast<float>(x), static_cast<float>(y), 0.0f, in.at(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)));
    Image transform, back;
    char message[256] = "";
    // EXPECT and not ASSERT, because an ASSERT returns without a value and this function has to
    // return an image.
    EXPECT_EQ(lmrcImageFourierForward(transform.get(), section.get(), nullptr, message, sizeof message), mrcImageJobDone);
    // lmrcImageCTFCompensation takes a pointer to non-const, so it gets a copy and the caller's
    // parameters stay as they were.
    ctfInfo ctf = parameters;
    lmrcImageCTFCompensation(transform.get(), &ctf, mode);
    EXPECT_EQ(lmrcImageFourierInverse(back.get(), transform.get(), nullptr, message, sizeof message), mrcImageJobDone);
    return back;
}

// `single` holds one section and is read at z = 0. The comparison is exact: the job has to do the
// same arithmetic as the separate steps, not merely come close. The ASSERT leaves only this
// helper, at the first pixel that differs.
void expectSection(const Image& out, int z, const Image& single) {
    const _mrcImageHeader& h = single.header();
    for (int y = 0; y < h.N.y; ++y)
        for (int x = 0; x < h.N.x; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            ASSERT_EQ(out.at(fx, fy, static_cast<float>(z)), single.at(fx, fy)) << x << ", " << y << ", " << z;
        }
}

// Runs the job where success is expected. A failure is recorded with the job's message, and the
// image is returned all the same, so the caller's comparisons may then fail too.
Image compensate(const Image& in, const lmrcImageCTFInfo& info, const mrcImageJob* job = nullptr) {
    Image out;
    char message[256] = "";
    EXPECT_EQ(lmrcImageCTFCompensate(out.get(), in.get(), &info, job, message, sizeof message), mrcImageJobDone) << message;
    return out;
}

TEST(CTFCompensate, EachSectionIsThatImageCompensatedAlone) {
    // Both sides are odd, where a half transform does not tell by its width alone whether the
    // image was 16 or 17 wide (both store 9 columns).
    const Image in = micrographs(17, 15, 3, 1.4f);
    // Only the middle section is astigmatic, its two defocus values differing, with the axis at 30
    // degrees. Three different entries also show that entry z goes to section z.
    const lmrcImageCTFDefocus defocus[3] = {{12000, 12000, 0}, {20000, 16000, 30}, {8000, 8000, 0}};
    lmrcImageCTFInfo info;
    lmrcImageCTFInfoInit(&info);
    info.kV = 300.0f;
    info.Cs = 2.7f;
    info.mode = 2;
    info.noiseToSignal = 0.3f;
    info.flagWindow = 1;
    info.windowLow = 0.1f;
    info.windowHigh = 0.3f;
    info.defocus = defocus;
    info.defocusCount = 3;
    const Image out = compensate(in, info);
    EXPECT_EQ(out.header().Mode, mrcFloatImage);
    EXPECT_EQ(out.header().N.z, 3);
    EXPECT_EQ(std::memcmp(&out.header().Length, &in.header().Length, sizeof in.header().Length), 0);
    for (int z = 0; z < 3; ++z) {
        // The same settings written by hand in the form the single-image function takes. The
        // amplitude ratio 0.1 is not set in info above but is the default from
        // lmrcImageCTFInfoInit. A signal of 1 with noise 0.3 corresponds to noiseToSignal 0.3.
        ctfInfo ctf{};
        ctf.kV = 300.0f;
        ctf.Cs = 2.7f;
        ctf.ratioOfAmpToPhase = 0.1f;
        ctf.Isignal = 1.0f;
        ctf.Inoise = 0.3f;
        ctf.flagWin = 1;
        ctf.CutLow = 0.1f;
        ctf.CutHigh = 0.3f;
        ctf.defocus = defocus[z].defocus1;
        // Equal defocus values need only the single defocus and leave the astigmatism flag at 0.
        // For section 1 both values are given, and the axis changes from degrees to radians: 30
        // becomes about 0.5236.
        if (z == 1) {
            ctf.flagAstigmatism = 1;
            ctf.defocus2D[0] = 20000.0f;
            ctf.defocus2D[1] = 16000.0f;
            ctf.defocus0axis = static_cast<float>(30.0 * M_PI / 180.0);
        }
        expectSection(out, z, alone(in, z, ctf, 2));
    }
    // The header must describe the whole stack, so the extremes are gathered over all three
    // sections; taking them from the last one alone would not do.
    float lo = 1e30f, hi = -1e30f;
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 15; ++y)
            for (int x = 0; x < 17; ++x) {
                const float v = static_cast<float>(out.at(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)));
                lo = std::fmin(lo, v);
                hi = std::fmax(hi, v);
            }
    EXPECT_EQ(out.header().AMin, lo);
    EXPECT_EQ(out.header().AMax, hi);
}

TEST(CTFCompensate, OneDefocusServesEverySectionAndAFractionIsItsRatio) {
    const Image in = micrographs(16, 12, 4, 1.0f);
    // The two runs differ in two ways at once: one shared defocus against the same one listed four
    // times, and the contrast as a fraction against its ratio. Equal pixels require both pairs to
    // mean the same.
    const lmrcImageCTFDefocus one = {15000, 15000, 0};
    const lmrcImageCTFDefocus each[4] = {one, one, one, one};
    lmrcImageCTFInfo info;
    lmrcImageCTFInfoInit(&info);
    info.mode = 1;
    info.defocus = &one;
    info.defocusCount = 1;
    info.amplitudeKind = lmrcImageCTFAmplitudeAsFraction;
    info.amplitudeContrast = 0.07f;
    const Image shared = compensate(in, info);
    info.defocus = each;
    info.defocusCount = 4;
    info.amplitudeKind = lmrcImageCTFAmplitudeAsRatio;
    // The conversion is done by the library's own function, so the job must use the same float to
    // give identical pixels.
    info.amplitudeContrast = lmrcImageCTFAmplitudeRatio(0.07f);
    const Image listed = compensate(in, info);
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) {
                const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
                ASSERT_EQ(shared.at(fx, fy, fz), listed.at(fx, fy, fz));
            }
}

TEST(CTFCompensate, AmplitudeFractionAndDefaults) {
    // A fraction f becomes the ratio f / sqrt(1 - f * f), so 0.07 gives 0.07 / sqrt(0.9951), about
    // 0.0701721. The square and root are taken in double and only the quotient is narrowed to
    // float, which the exact comparison depends on.
    EXPECT_EQ(lmrcImageCTFAmplitudeRatio(0.07f), static_cast<float>(0.07f / std::sqrt(1.0 - 0.07f * static_cast<double>(0.07f))));
    EXPECT_NEAR(lmrcImageCTFAmplitudeRatio(0.07f), 0.0701721, 1e-7);
    EXPECT_EQ(lmrcImageCTFAmplitudeRatio(0.0f), 0.0f);
    // The fraction must be at least 0 and below 1, as at 1 the root in the divisor is 0. Anything
    // else gives NaN, which the job can then refuse.
    for (const float bad : {1.0f, -0.01f, NAN, INFINITY}) EXPECT_TRUE(std::isnan(lmrcImageCTFAmplitudeRatio(bad))) << bad;
    lmrcImageCTFInfo info;
    // Filled with a non-zero pattern first, so a checked field that lmrcImageCTFInfoInit did not
    // set would not pass as a zero default.
    std::memset(&info, 0x7f, sizeof info);
    lmrcImageCTFInfoInit(&info);
    EXPECT_EQ(info.kV, 200.0f);
    EXPECT_EQ(info.Cs, 2.0f);
    EXPECT_EQ(info.amplitudeContrast, 0.1f);
    EXPECT_EQ(info.amplitudeKind, lmrcImageCTFAmplitudeAsRatio);
    EXPECT_EQ(info.mode, 0);
    EXPECT_EQ(info.noiseToSignal, 0.1f);
    EXPECT_EQ(info.flagWindow, 0);
    EXPECT_EQ(info.defocus, nullptr);
    EXPECT_EQ(info.defocusCount, 0);
}

TEST(CTFCompensate, RefusalsNameTheFaultAndLeaveTheResultAlone) {
    const Image stack = micrographs(8, 8, 3, 1.0f);
    Image transform = makeImage(8, 8, 1, mrcComplexFloatFT);
    Image noPixel = micrographs(8, 8, 1, 0.0f);
    const lmrcImageCTFDefocus two[2] = {{1e4f, 1e4f, 0}, {1e4f, 1e4f, 0}};
    // Only the second defocus value of the middle entry is bad, so the check has to look at both
    // values of every entry.
    const lmrcImageCTFDefocus three[3] = {{1e4f, 1e4f, 0}, {1e4f, NAN, 0}, {1e4f, 1e4f, 0}};
    const lmrcImageCTFDefocus fine = {1e4f, 1e4f, 0};
    // `change` spoils one setting of an otherwise valid info. Lambdas without captures convert to
    // this plain function pointer. The last two cases change nothing, since their fault is in the
    // image.
    struct Case {
        const char* name;
        const Image* in;
        void (*change)(lmrcImageCTFInfo*);
        const char* says;
    };
    const Case cases[] = {
        {"no defocus", &stack, [](lmrcImageCTFInfo* i) { i->defocus = nullptr; }, "no defocus"},
        {"kV 0", &stack, [](lmrcImageCTFInfo* i) { i->kV = 0.0f; }, "voltage 0 kV"},
        {"Cs inf", &stack, [](lmrcImageCTFInfo* i) { i->Cs = INFINITY; }, "aberration inf"},
        {"fraction 1", &stack, [](lmrcImageCTFInfo* i) { i->amplitudeKind = lmrcImageCTFAmplitudeAsFraction; i->amplitudeContrast = 1.0f; }, "fraction 1 must lie"},
        {"ratio NaN", &stack, [](lmrcImageCTFInfo* i) { i->amplitudeContrast = NAN; }, "ratio nan"},
        {"kind 5", &stack, [](lmrcImageCTFInfo* i) { i->amplitudeKind = 5; }, "kind 5"},
        {"mode 10", &stack, [](lmrcImageCTFInfo* i) { i->mode = 10; }, "mode 10"},
        {"mode -1", &stack, [](lmrcImageCTFInfo* i) { i->mode = -1; }, "mode -1"},
        {"noise", &stack, [](lmrcImageCTFInfo* i) { i->noiseToSignal = -0.5f; }, "noise-to-signal ratio -0.5"},
        {"window", &stack, [](lmrcImageCTFInfo* i) { i->flagWindow = 1; i->windowLow = 0.3f; i->windowHigh = 0.3f; }, "0 <= low < high"},
        {"transform", &transform, [](lmrcImageCTFInfo*) {}, "not a Fourier transform"},
        {"pixel size", &noPixel, [](lmrcImageCTFInfo*) {}, "pixel size (0 x 0"},
    };
    for (const Case& c : cases) {
        lmrcImageCTFInfo info;
        lmrcImageCTFInfoInit(&info);
        info.defocus = &fine;
        info.defocusCount = 1;
        c.change(&info);
        mrcImage out;
        // `out` is a byte pattern, not an image. It has to come back unchanged, which means that
        // everything is checked before the result is touched.
        std::memset(&out, 0x42, sizeof out);
        const mrcImage before = out;
        char message[256] = "";
        EXPECT_EQ(lmrcImageCTFCompensate(&out, c.in->get(), &info, nullptr, message, sizeof message), mrcImageJobBadInput)
            << c.name;
        EXPECT_NE(std::string(message).find(c.says), std::string::npos) << c.name << ": " << message;
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << c.name;
    }
    lmrcImageCTFInfo info;
    lmrcImageCTFInfoInit(&info);
    char message[256] = "";
    Image out;
    // The number of defocus values must be 1 or the number of sections; two for three sections
    // could not be matched up.
    info.defocus = two;
    info.defocusCount = 2;
    EXPECT_EQ(lmrcImageCTFCompensate(out.get(), stack.get(), &info, nullptr, message, sizeof message), mrcImageJobBadInput);
    EXPECT_NE(std::string(message).find("2 defocus values for 3 sections"), std::string::npos) << message;
    info.defocus = three;
    info.defocusCount = 3;
    EXPECT_EQ(lmrcImageCTFCompensate(out.get(), stack.get(), &info, nullptr, message, sizeof message), mrcImageJobBadInput);
    // Sections are counted from 0 in the message, so the NaN in three[1] is reported as section 1.
    EXPECT_NE(std::string(message).find("section 1"), std::string::npos) << message;
    EXPECT_EQ(lmrcImageCTFCompensate(out.get(), stack.get(), nullptr, nullptr, message, sizeof message), mrcImageJobBadInput);
}

TEST(CTFCompensate, ThreadsProgressAndStop) {
    const Image in = micrographs(20, 18, 6, 1.2f);
    std::vector<lmrcImageCTFDefocus> defocus;
    // Section 0 gets 9000 twice and has no astigmatism. After that the two values move apart by
    // 500 per section: section 2 has 12000 and 11000 with the axis at 20 degrees.
    for (int z = 0; z < 6; ++z) defocus.push_back({9000.0f + 1500.0f * z, 9000.0f + 1000.0f * z, 10.0f * z});
    lmrcImageCTFInfo info;
    lmrcImageCTFInfoInit(&info);
    info.defocus = defocus.data();
    info.defocusCount = 6;
    Reports one, many;
    mrcImageJob single{record, &one, 1}, threaded{record, &many, 4};
    const Image a = compensate(in, info, &single);
    const Image b = compensate(in, info, &threaded);
    EXPECT_EQ(one.done, (std::vector<long>{1, 2, 3, 4, 5, 6}));
    // Four threads must report the same rising count as one, whatever order the sections finish
    // in.
    EXPECT_EQ(many.done, one.done);
    for (int z = 0; z < 6; ++z)
        for (int y = 0; y < 18; ++y)
            for (int x = 0; x < 20; ++x) {
                const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
                ASSERT_EQ(a.at(fx, fy, fz), b.at(fx, fy, fz));
            }
    // One section: the threads share its transforms, to the same bits.
    const Image micrograph = micrographs(40, 35, 1, 1.2f);
    // The image has one section, so the count drops to 1 and only the first entry of the vector is
    // used.
    info.defocusCount = 1;
    const mrcImageJob sharing{nullptr, nullptr, 5};
    const Image c = compensate(micrograph, info), d = compensate(micrograph, info, &sharing);
    for (int y = 0; y < 35; ++y)
        for (int x = 0; x < 40; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            ASSERT_EQ(c.at(fx, fy), d.at(fx, fy));
        }
    // The count goes back to 6 to match `in`; left at 1, the first defocus would serve all
    // sections.
    info.defocusCount = 6;
    Reports stopping;
    stopping.stopAfter = 3;
    mrcImageJob stop{record, &stopping, 2};
    Image out;
    char message[256] = "";
    EXPECT_EQ(lmrcImageCTFCompensate(out.get(), in.get(), &info, &stop, message, sizeof message), mrcImageJobStopped);
    // After a stop the result has no pixels, even though some sections were already compensated.
    EXPECT_EQ(out.get()->Image, nullptr);
}

}  // namespace
