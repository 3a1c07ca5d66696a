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

// Each value is a whole number from -200 to 200, so it fits the short mode exactly. The factor z +
// 1 makes the sections differ, so a section compensated with another's data or defocus would show;
// only column x = 0 is the same in all of them. The x * y term keeps the pattern from being a
// plain sum of a row and a column wave. A pixel of 0 or 1.3e-4 is passed on purpose by the refusal
// test.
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
    // The copy is a float image although the stack is short, so the forward transform here starts
    // from float data.
    Image section = makeImage(h.N.x, h.N.y, 1, mrcFloatImage, h.Length.x);
    // Replaces the whole Length that makeImage set from the x value alone, so that y and z match
    // the stack as well.
    section.header().Length = h.Length;
    for (int y = 0; y < h.N.y; ++y)
        for (int x = 0; x < h.N.x; ++x)
            section.set(static_cast<float>(x), static_cast<float>(y), 0.0f, in.at(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)));
    Image transform, back;
    char message[256] = "";
    // EXPECT and not ASSERT, because a fatal googletest assertion can only be used in a function
    // returning void and this one returns an Image.
    EXPECT_EQ(lmrcImageFourierForward(transform.get(), section.get(), nullptr, message, sizeof message), mrcImageJobDone);
    // The compensation takes a pointer to a ctfInfo that is not const, while the caller's
    // parameters are const, so it works on a local copy.
    ctfInfo ctf = parameters;
    lmrcImageCTFCompensation(transform.get(), &ctf, mode);
    EXPECT_EQ(lmrcImageFourierInverse(back.get(), transform.get(), nullptr, message, sizeof message), mrcImageJobDone);
    return back;
}

// Compares one section of a stack with a single image, pixel by pixel and without tolerance: the
// job has to do the same arithmetic, not merely come close. The loop bounds come from the single
// image. ASSERT leaves only this helper at the first differing pixel, so a bad section gives one
// message and the calling test goes on.
void expectSection(const Image& out, int z, const Image& single) {
    const _mrcImageHeader& h = single.header();
    for (int y = 0; y < h.N.y; ++y)
        for (int x = 0; x < h.N.x; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            ASSERT_EQ(out.at(fx, fy, static_cast<float>(z)), single.at(fx, fy)) << x << ", " << y << ", " << z;
        }
}

// Runs the job where success is expected. A failure is recorded with the job's message, but the
// image is returned all the same, so the pixel comparisons in the caller still run. Without a job
// argument the call gets a null job, which must work too.
Image compensate(const Image& in, const lmrcImageCTFInfo& info, const mrcImageJob* job = nullptr) {
    Image out;
    char message[256] = "";
    EXPECT_EQ(lmrcImageCTFCompensate(out.get(), in.get(), &info, job, message, sizeof message), mrcImageJobDone) << message;
    return out;
}

TEST(CTFCompensate, EachSectionIsThatImageCompensatedAlone) {
    // Both sides are odd, 17 by 15, where a transform's half-row and centre handling differs from
    // that of even sizes.
    const Image in = micrographs(17, 15, 3, 1.4f);
    // The three sections have different defocus values, and only the middle one is astigmatic, so
    // an entry applied to the wrong section, or astigmatism carried over into the next one,
    // changes pixels.
    const lmrcImageCTFDefocus defocus[3] = {{12000, 12000, 0}, {20000, 16000, 30}, {8000, 8000, 0}};
    lmrcImageCTFInfo info;
    // The defaults go in first and the test then overwrites some of them. The amplitude contrast
    // is left alone, which is why the reference below uses a ratio of 0.1.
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
    // Compares the bytes of the whole Length, so every component must be carried over exactly.
    EXPECT_EQ(std::memcmp(&out.header().Length, &in.header().Length, sizeof in.header().Length), 0);
    for (int z = 0; z < 3; ++z) {
        // Built by hand in the older structure's terms, to be independent of the job's own
        // conversion. The braces zero the fields not set below, the astigmatism flag among them.
        ctfInfo ctf{};
        ctf.kV = 300.0f;
        ctf.Cs = 2.7f;
        ctf.ratioOfAmpToPhase = 0.1f;
        // The job takes a single noise-to-signal ratio while this structure holds both numbers: a
        // signal of 1 and a noise of 0.3 give the ratio 0.3.
        ctf.Isignal = 1.0f;
        ctf.Inoise = 0.3f;
        ctf.flagWin = 1;
        ctf.CutLow = 0.1f;
        ctf.CutHigh = 0.3f;
        ctf.defocus = defocus[z].defocus1;
        // Only section 1 has two unequal defocus values. The job's angle is in degrees and this
        // structure's in radians, so 30 becomes about 0.5236.
        if (z == 1) {
            ctf.flagAstigmatism = 1;
            ctf.defocus2D[0] = 20000.0f;
            ctf.defocus2D[1] = 16000.0f;
            ctf.defocus0axis = static_cast<float>(30.0 * M_PI / 180.0);
        }
        expectSection(out, z, alone(in, z, ctf, 2));
    }
    // The range is recomputed over all three sections, from start values that any pixel replaces.
    // The header must hold the extremes of the whole stack; those of the last section alone would
    // fail here.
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
    // The same defocus is given once for all four sections and then as four equal entries. Both
    // runs must agree in every pixel.
    const lmrcImageCTFDefocus one = {15000, 15000, 0};
    const lmrcImageCTFDefocus each[4] = {one, one, one, one};
    lmrcImageCTFInfo info;
    lmrcImageCTFInfoInit(&info);
    info.mode = 1;
    // The info holds only a pointer, so the defocus entries must outlive the call that reads them.
    info.defocus = &one;
    info.defocusCount = 1;
    info.amplitudeKind = lmrcImageCTFAmplitudeAsFraction;
    info.amplitudeContrast = 0.07f;
    const Image shared = compensate(in, info);
    // The second run changes two things together, the list and the way the amplitude is given. The
    // fraction 0.07 is the ratio 0.07 / sqrt(1 - 0.0049), about 0.0701721, so the result must stay
    // the same.
    info.defocus = each;
    info.defocusCount = 4;
    info.amplitudeKind = lmrcImageCTFAmplitudeAsRatio;
    info.amplitudeContrast = lmrcImageCTFAmplitudeRatio(0.07f);
    const Image listed = compensate(in, info);
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) {
                const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
                ASSERT_EQ(shared.at(fx, fy, fz), listed.at(fx, fy, fz));
            }
}

// The corrections by the names the tool and the module take, or by number.
TEST(CTFCorrectionOfName, TheToolsAndTheModulesNames) {
    // A name must match exactly: a trailing space, a capital letter or a similar name gives -1.
    // Numbers are taken as text from 0 to 9, so "10" is refused. As no correction has a negative
    // number, -1 can stand for "not known".
    const std::pair<const char*, long> cases[] = {
        {"flip", 0}, {"multiply", 1}, {"wiener", 2}, {"clipped-division", 3}, {"cut-division", 4}, {"cut-flip", 5},
        {"none", 6}, {"0", 0}, {"7", 7}, {"9", 9}, {"10", -1}, {"-1", -1}, {"", -1}, {"flip ", -1}, {"Wiener", -1},
        {"phase-flip", -1}};
    for (const auto& [name, mode] : cases) EXPECT_EQ(lmrcImageCTFCorrectionOfName(name), mode) << '"' << name << '"';
    EXPECT_EQ(lmrcImageCTFCorrectionOfName(nullptr), -1);
}

// The ranges of real data, at their ends, for every quantity.
TEST(CheckQuantity, RealDataInItsUnits) {
    // The upper end for a ratio is the fraction limit 0.5 converted: 0.5 / sqrt(1 - 0.25), about
    // 0.577. Both forms therefore stop at the same contrast.
    const double ratioMax = 0.5 / std::sqrt(0.75);
    // The values sit in pairs on and just beyond each limit, which shows that the limits
    // themselves are accepted. Defocus has a gap: 0 is allowed, but values nearer to it than 100
    // on either side are not, and the overfocus side ends at -50000 where underfocus goes to
    // 200000. The last entry, 99, is a quantity that does not exist and must be refused like a bad
    // value.
    const struct {
        int quantity;
        double value;
        bool accepted;
    } cases[] = {
        {mrcImageJobPixelSize, 0.01, true},        {mrcImageJobPixelSize, 0.0099, false},
        {mrcImageJobPixelSize, 100000.0, true},    {mrcImageJobPixelSize, 100001.0, false},
        {mrcImageJobPixelSize, 0.0, false},        {mrcImageJobPixelSize, NAN, false},
        {mrcImageJobDefocus, 0.0, true},           {mrcImageJobDefocus, 99.9, false},
        {mrcImageJobDefocus, 100.0, true},         {mrcImageJobDefocus, 200000.0, true},
        {mrcImageJobDefocus, 200001.0, false},     {mrcImageJobDefocus, -100.0, true},
        {mrcImageJobDefocus, -99.0, false},        {mrcImageJobDefocus, -50000.0, true},
        {mrcImageJobDefocus, -50001.0, false},     {mrcImageJobDefocus, INFINITY, false},
        {mrcImageJobVoltage, 60.0, true},          {mrcImageJobVoltage, 59.9, false},
        {mrcImageJobVoltage, 1000.0, true},        {mrcImageJobVoltage, 1000.5, false},
        {mrcImageJobSphericalAberration, 0.0, true}, {mrcImageJobSphericalAberration, 10.0, true},
        {mrcImageJobSphericalAberration, -0.01, false}, {mrcImageJobSphericalAberration, 10.01, false},
        {mrcImageJobAmplitudeFraction, 0.0, true}, {mrcImageJobAmplitudeFraction, 0.5, true},
        {mrcImageJobAmplitudeFraction, 0.51, false}, {mrcImageJobAmplitudeFraction, -0.01, false},
        {mrcImageJobAmplitudeRatio, ratioMax, true}, {mrcImageJobAmplitudeRatio, ratioMax * 1.001, false},
        {mrcImageJobAmplitudeRatio, -0.001, false}, {99, 1.0, false},
    };
    for (const auto& c : cases) {
        char message[512] = "";
        EXPECT_EQ(mrcImageJobCheckQuantity(c.quantity, c.value, "--x", message, sizeof message) == mrcImageJobDone,
                  c.accepted)
            << c.quantity << " " << c.value << ": " << message;
        if (!c.accepted) {
            // rfind with position 0 tests for a prefix: every refusal, even that of the unknown
            // quantity, starts with the name the caller passed.
            EXPECT_EQ(std::string(message).rfind("--x ", 0), 0u) << message;
        }
    }
    char message[512] = "";
    // With no name given, the message starts with the quantity's own word, "defocus". The value
    // 2.5 also draws the hint that it may be micrometres, 2.5 * 10000 = 25000 Angstrom.
    mrcImageJobCheckQuantity(mrcImageJobDefocus, 2.5, nullptr, message, sizeof message);
    EXPECT_STREQ(message, "defocus 2.5: expected a defocus in Angstrom, positive for underfocus: 0, or from 100 to 200000 "
                          "(20 um) underfocus or -100 to -50000 overfocus (2.5 looks like micrometres: 25000 Angstrom)");
    // 2e-10 is refused without a hint about units, since the full text is compared.
    mrcImageJobCheckQuantity(mrcImageJobPixelSize, 2e-10, "--pixel", message, sizeof message);
    EXPECT_STREQ(message, "--pixel 2e-10: expected a pixel size in Angstrom, from 0.01 to 100000");
}

// A defocus file's microscope fills what the caller was not given and must
// agree with what it was.
TEST(CTFInfoTakeMicroscope, TheFileFillsAndMustAgree) {
    lmrcImageCTFDefocusList file{};
    file.hasMicroscope = 1;
    file.kV = 300.0f;
    file.Cs = 2.7f;
    file.amplitudeContrast = 0.07f;
    // NaN marks a value the caller was not given; such a field is filled from the file and not
    // compared with it.
    const float none = NAN;
    // The disagreeing cases each set one value and leave the others NaN, so the message can only
    // come from that one. The caller's amplitude is compared in its own kind: the ratio 0.0701721
    // agrees with the file's fraction 0.07, while a ratio of 0.1 is reported beside the file's
    // value in both forms.
    const struct {
        const char* name;
        float kV, Cs, amplitude;
        int kind;
        const char* says;  // null: taken
    } cases[] = {
        {"nothing given", none, none, none, lmrcImageCTFAmplitudeAsRatio, nullptr},
        {"all agree", 300.0f, 2.7f, 0.07f, lmrcImageCTFAmplitudeAsFraction, nullptr},
        {"the ratio the fraction makes", 300.0f, none, lmrcImageCTFAmplitudeRatio(0.07f), lmrcImageCTFAmplitudeAsRatio,
         nullptr},
        {"another voltage", 200.0f, none, none, lmrcImageCTFAmplitudeAsRatio,
         "diag.txt gives an acceleration voltage of 300 kV, not the 200 kV given"},
        {"another Cs", none, 2.0f, none, lmrcImageCTFAmplitudeAsRatio,
         "diag.txt gives a spherical aberration of 2.7 mm, not the 2 mm given"},
        {"another fraction", none, none, 0.1f, lmrcImageCTFAmplitudeAsFraction,
         "diag.txt gives an amplitude contrast of 0.07, not the 0.1 given"},
        {"a ratio", none, none, 0.1f, lmrcImageCTFAmplitudeAsRatio,
         "diag.txt gives an amplitude contrast of 0.07 (as a ratio 0.0701721), not the ratio 0.1 given"},
    };
    for (const auto& c : cases) {
        lmrcImageCTFInfo info;
        lmrcImageCTFInfoInit(&info);
        info.kV = c.kV;
        info.Cs = c.Cs;
        info.amplitudeContrast = c.amplitude;
        info.amplitudeKind = c.kind;
        // Kept to prove that a refusal changes nothing, including fields that could have been
        // filled before the disagreement was found.
        const lmrcImageCTFInfo before = info;
        char message[256] = "";
        const int status = lmrcImageCTFInfoTakeMicroscope(&info, &file, "diag.txt", message, sizeof message);
        if (c.says != nullptr) {
            EXPECT_EQ(status, mrcImageJobBadInput) << c.name;
            EXPECT_STREQ(message, c.says) << c.name;
            // Bytes are compared because NaN is unequal to itself, so comparing the fields would
            // fail even when they are untouched.
            EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << c.name;
            continue;
        }
        ASSERT_EQ(status, mrcImageJobDone) << c.name << ": " << message;
        EXPECT_EQ(info.kV, 300.0f) << c.name;
        EXPECT_EQ(info.Cs, 2.7f) << c.name;
        // The kind may end up as a fraction or as a ratio, depending on the case. Converting a
        // fraction to a ratio first lets one expected value serve both.
        const bool fraction = info.amplitudeKind == lmrcImageCTFAmplitudeAsFraction;
        EXPECT_EQ(fraction ? lmrcImageCTFAmplitudeRatio(info.amplitudeContrast) : info.amplitudeContrast,
                  lmrcImageCTFAmplitudeRatio(0.07f))
            << c.name;
    }
    // A file without a microscope leaves every field, NaN included.
    lmrcImageCTFDefocusList plain{};
    lmrcImageCTFInfo info;
    lmrcImageCTFInfoInit(&info);
    info.kV = none;
    char message[256] = "";
    // The name may be null here, as no message has to mention the file.
    ASSERT_EQ(lmrcImageCTFInfoTakeMicroscope(&info, &plain, nullptr, message, sizeof message), mrcImageJobDone);
    EXPECT_TRUE(std::isnan(info.kV));
    EXPECT_EQ(info.Cs, 2.0f);
}

TEST(CTFCompensate, AmplitudeFractionAndDefaults) {
    // The ratio is a / sqrt(1 - a * a), with the root taken in double and only the result rounded
    // to float. The comparison is exact, so a version computed wholly in float could fail in the
    // last bit.
    EXPECT_EQ(lmrcImageCTFAmplitudeRatio(0.07f), static_cast<float>(0.07f / std::sqrt(1.0 - 0.07f * static_cast<double>(0.07f))));
    EXPECT_NEAR(lmrcImageCTFAmplitudeRatio(0.07f), 0.0701721, 1e-7);
    EXPECT_EQ(lmrcImageCTFAmplitudeRatio(0.0f), 0.0f);
    // A fraction of 1 would divide by zero, and negative or non-finite ones have no meaning as a
    // fraction. All of them come back as NaN.
    for (const float bad : {1.0f, -0.01f, NAN, INFINITY}) EXPECT_TRUE(std::isnan(lmrcImageCTFAmplitudeRatio(bad))) << bad;
    lmrcImageCTFInfo info;
    // Filling the structure with a byte pattern first makes any checked field that the initialiser
    // forgets stand out; memory that happened to be zero could hide a missing null or 0.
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
    const Image micrometrePixels = micrographs(8, 8, 1, 1.3e-4f);
    // Two entries fit neither accepted count for the three-section stack, which is one for all or
    // one for each.
    const lmrcImageCTFDefocus two[2] = {{1e4f, 1e4f, 0}, {1e4f, 1e4f, 0}};
    const lmrcImageCTFDefocus three[3] = {{1e4f, 1e4f, 0}, {1e4f, NAN, 0}, {1e4f, 1e4f, 0}};
    const lmrcImageCTFDefocus fine = {1e4f, 1e4f, 0};
    struct Case {
        const char* name;
        const Image* in;
        // The lambdas capture nothing, so they convert to this plain function pointer. Each one
        // spoils a single aspect of an otherwise valid info.
        void (*change)(lmrcImageCTFInfo*);
        const char* says;
    };
    const Case cases[] = {
        {"no defocus", &stack, [](lmrcImageCTFInfo* i) { i->defocus = nullptr; }, "no defocus"},
        {"kV 0", &stack, [](lmrcImageCTFInfo* i) { i->kV = 0.0f; }, "kV 0: expected an accelerating voltage in kV, from 60 to 1000"},
        {"kV in volts", &stack, [](lmrcImageCTFInfo* i) { i->kV = 300000.0f; }, "(300000 looks like volts: 300 kV)"},
        {"Cs inf", &stack, [](lmrcImageCTFInfo* i) { i->Cs = INFINITY; }, "Cs inf: expected a spherical aberration in mm"},
        {"Cs in um", &stack, [](lmrcImageCTFInfo* i) { i->Cs = 2700.0f; }, "(2700 looks like micrometres: 2.7 mm)"},
        {"Cs negative", &stack, [](lmrcImageCTFInfo* i) { i->Cs = -1.0f; }, "Cs -1: expected"},
        {"fraction 1", &stack, [](lmrcImageCTFInfo* i) { i->amplitudeKind = lmrcImageCTFAmplitudeAsFraction; i->amplitudeContrast = 1.0f; }, "the amplitude contrast 1: expected an amplitude contrast as a fraction, from 0 to 0.5"},
        {"ratio NaN", &stack, [](lmrcImageCTFInfo* i) { i->amplitudeContrast = NAN; }, "ratio nan: expected"},
        {"ratio negative", &stack, [](lmrcImageCTFInfo* i) { i->amplitudeContrast = -0.1f; }, "ratio -0.1: expected"},
        {"defocus in um", &stack, [](lmrcImageCTFInfo* i) { static const lmrcImageCTFDefocus d = {1.5f, 1.5f, 0}; i->defocus = &d; },
         "section 0: defocus1 1.5: expected a defocus in Angstrom"},
        {"defocus2 of section 1", &stack,
         [](lmrcImageCTFInfo* i) {
             // Static because the info keeps the address after the lambda has returned; a local
             // array would be gone by the time the job reads it. Three entries match the stack's
             // three sections, so the count is right and only the second value of the middle entry
             // is at fault.
             static const lmrcImageCTFDefocus d[3] = {{1e4f, 1e4f, 0}, {1e4f, 3e5f, 0}, {1e4f, 1e4f, 0}};
             i->defocus = d;
             i->defocusCount = 3;
         },
         "section 1: defocus2 300000: expected"},
        {"kind 5", &stack, [](lmrcImageCTFInfo* i) { i->amplitudeKind = 5; }, "kind 5"},
        {"mode 10", &stack, [](lmrcImageCTFInfo* i) { i->mode = 10; }, "mode 10"},
        {"mode -1", &stack, [](lmrcImageCTFInfo* i) { i->mode = -1; }, "mode -1"},
        {"noise", &stack, [](lmrcImageCTFInfo* i) { i->noiseToSignal = -0.5f; }, "noise-to-signal ratio -0.5"},
        {"window", &stack, [](lmrcImageCTFInfo* i) { i->flagWindow = 1; i->windowLow = 0.3f; i->windowHigh = 0.3f; }, "0 <= low < high"},
        {"transform", &transform, [](lmrcImageCTFInfo*) {}, "not a Fourier transform"},
        {"pixel size", &noPixel, [](lmrcImageCTFInfo*) {}, "pixel size (0 x 0"},
        {"pixel size in um", &micrometrePixels, [](lmrcImageCTFInfo*) {}, "the pixel size along x 0.00013: expected a pixel size in Angstrom, from 0.01 to 100000"},
    };
    for (const Case& c : cases) {
        lmrcImageCTFInfo info;
        lmrcImageCTFInfoInit(&info);
        info.defocus = &fine;
        info.defocusCount = 1;
        c.change(&info);
        // A bare mrcImage with a recognisable byte pattern instead of an image. The comparison
        // after the call then shows that a refused job has not written to any part of the result.
        mrcImage out;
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
    info.defocus = two;
    info.defocusCount = 2;
    EXPECT_EQ(lmrcImageCTFCompensate(out.get(), stack.get(), &info, nullptr, message, sizeof message), mrcImageJobBadInput);
    EXPECT_NE(std::string(message).find("2 defocus values for 3 sections"), std::string::npos) << message;
    // Only the middle entry holds a NaN. Sections are counted from 0 in messages, so it is
    // reported as section 1.
    info.defocus = three;
    info.defocusCount = 3;
    EXPECT_EQ(lmrcImageCTFCompensate(out.get(), stack.get(), &info, nullptr, message, sizeof message), mrcImageJobBadInput);
    EXPECT_NE(std::string(message).find("section 1"), std::string::npos) << message;
    EXPECT_EQ(lmrcImageCTFCompensate(out.get(), stack.get(), nullptr, nullptr, message, sizeof message), mrcImageJobBadInput);
}

TEST(CTFCompensate, ThreadsProgressAndStop) {
    const Image in = micrographs(20, 18, 6, 1.2f);
    std::vector<lmrcImageCTFDefocus> defocus;
    // The values run from 9000 / 9000 at 0 degrees for section 0 to 16500 / 14000 at 50 degrees
    // for section 5, so threads that mixed up their sections would give other pixels.
    for (int z = 0; z < 6; ++z) defocus.push_back({9000.0f + 1500.0f * z, 9000.0f + 1000.0f * z, 10.0f * z});
    lmrcImageCTFInfo info;
    lmrcImageCTFInfoInit(&info);
    info.defocus = defocus.data();
    info.defocusCount = 6;
    Reports one, many;
    // The members are the progress callback, the data handed to it and the number of threads.
    mrcImageJob single{record, &one, 1}, threaded{record, &many, 4};
    const Image a = compensate(in, info, &single);
    const Image b = compensate(in, info, &threaded);
    // Progress counts finished sections, 1 to 6, and must arrive in that order with four threads
    // just as with one.
    EXPECT_EQ(one.done, (std::vector<long>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(many.done, one.done);
    for (int z = 0; z < 6; ++z)
        for (int y = 0; y < 18; ++y)
            for (int x = 0; x < 20; ++x) {
                const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
                ASSERT_EQ(a.at(fx, fy, fz), b.at(fx, fy, fz));
            }
    // One section: the threads share its transforms, to the same bits.
    const Image micrograph = micrographs(40, 35, 1, 1.2f);
    // The pointer still leads to the six entries, but with a count of 1 only the first, 9000 /
    // 9000, applies.
    info.defocusCount = 1;
    // Threads can be asked for without a progress callback.
    const mrcImageJob sharing{nullptr, nullptr, 5};
    const Image c = compensate(micrograph, info), d = compensate(micrograph, info, &sharing);
    for (int y = 0; y < 35; ++y)
        for (int x = 0; x < 40; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            ASSERT_EQ(c.at(fx, fy), d.at(fx, fy));
        }
    // Back to one entry per section, as the stack of six is used again.
    info.defocusCount = 6;
    Reports stopping;
    // The recorder asks for a stop after three reports, halfway through the six sections.
    stopping.stopAfter = 3;
    mrcImageJob stop{record, &stopping, 2};
    Image out;
    char message[256] = "";
    EXPECT_EQ(lmrcImageCTFCompensate(out.get(), in.get(), &info, &stop, message, sizeof message), mrcImageJobStopped);
    // A stopped job hands out no partly filled stack: the result still has no pixel data.
    EXPECT_EQ(out.get()->Image, nullptr);
}

}  // namespace
