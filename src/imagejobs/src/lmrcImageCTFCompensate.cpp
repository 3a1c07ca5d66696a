// CTF compensation of a real-space image or stack: each section transformed,
// weighted with its own defocus by lmrcImageCTFCompensation, transformed back
// (the transforms of lmrcImageFourierForward and lmrcImageFourierInverse,
// read from the section and written into it directly).
#include "mrcImageCTF.h"

#include "mrcFailure.h"

#include "fourierPlane.h"
#include "fourierSections.h"
#include "jobImages.h"
#include "jobReport.h"
#include "sectionRunner.h"

#include <cmath>
#include <cstdio>
#include <new>

namespace imagejobs {
namespace {

constexpr double kPi = 3.141592653589793;

bool finite(float v) { return std::isfinite(v); }

// Checks the whole parameter record before a section is touched and stops at the first fault,
// whose status and message go back to the caller. On success ratio holds the amplitude contrast in
// the one form sectionCTF takes, whichever of the two kinds the caller gave.
int checkInfo(const lmrcImageCTFInfo& info, long sections, float* ratio, char* message, std::size_t size) {
    int status = mrcImageJobCheckQuantity(mrcImageJobVoltage, info.kV, "kV", message, size);
    if (status == mrcImageJobDone)
        status = mrcImageJobCheckQuantity(mrcImageJobSphericalAberration, info.Cs, "Cs", message, size);
    if (status != mrcImageJobDone) return status;
    if (info.amplitudeKind == lmrcImageCTFAmplitudeAsFraction) {
        // The range check comes before the conversion because lmrcImageCTFAmplitudeRatio answers
        // NaN outside 0 <= w < 1. A fraction of 0.6 becomes 0.6 / 0.8 = 0.75.
        status = mrcImageJobCheckQuantity(mrcImageJobAmplitudeFraction, info.amplitudeContrast,
                                          "the amplitude contrast", message, size);
        if (status != mrcImageJobDone) return status;
        *ratio = lmrcImageCTFAmplitudeRatio(info.amplitudeContrast);
    } else if (info.amplitudeKind == lmrcImageCTFAmplitudeAsRatio) {
        *ratio = info.amplitudeContrast;
        status = mrcImageJobCheckQuantity(mrcImageJobAmplitudeRatio, *ratio, "the amplitude contrast ratio", message, size);
        if (status != mrcImageJobDone) return status;
    } else {
        return fail(mrcImageJobBadInput, message, size, "amplitude contrast kind %d is neither a ratio (0) nor a fraction (1)",
                    static_cast<int>(info.amplitudeKind));
    }
    if (info.mode < 0 || info.mode > 9)
        return fail(mrcImageJobBadInput, message, size, "CTF mode %ld: the modes are 0 to 9", info.mode);
    // The comparison is negated so that NaN, which fails every ordering test, is refused along
    // with negative values.
    if (!(info.noiseToSignal >= 0.0f) || !finite(info.noiseToSignal))
        return fail(mrcImageJobBadInput, message, size, "the noise-to-signal ratio %g must be zero or positive",
                    static_cast<double>(info.noiseToSignal));
    // The limits are looked at only when the window is on, so unused ones may hold anything. The
    // low limit needs no finiteness test of its own, as it lies between zero and a finite high
    // limit.
    if (info.flagWindow != 0 &&
        !(info.windowLow >= 0.0f && info.windowLow < info.windowHigh && finite(info.windowHigh)))
        return fail(mrcImageJobBadInput, message, size, "the window %g .. %g 1/Angstrom must have 0 <= low < high",
                    static_cast<double>(info.windowLow), static_cast<double>(info.windowHigh));
    if (info.defocus == nullptr || info.defocusCount <= 0)
        return fail(mrcImageJobBadInput, message, size, "no defocus: the CTF needs one for every section");
    // The section loop relies on this rule when it indexes the array: a single value serves every
    // section, otherwise entry z must exist for each z.
    if (info.defocusCount != 1 && info.defocusCount != sections)
        return fail(mrcImageJobBadInput, message, size, "%ld defocus values for %ld sections: give one, or one per section",
                    info.defocusCount, sections);
    for (long z = 0; z < info.defocusCount; ++z) {
        const lmrcImageCTFDefocus& d = info.defocus[z];
        if (!finite(d.defocus1) || !finite(d.defocus2) || !finite(d.angle))
            return fail(mrcImageJobBadInput, message, size, "the defocus of section %ld (%g, %g, %g degrees) must be finite", z,
                        static_cast<double>(d.defocus1), static_cast<double>(d.defocus2), static_cast<double>(d.angle));
        for (int which = 0; which < 2; ++which) {
            char name[64];
            std::snprintf(name, sizeof name, "section %ld: defocus%d", z, which + 1);
            // The name carries the section and which of the two values is meant, so a message from
            // the shared check can be traced to one entry of a long list.
            status = mrcImageJobCheckQuantity(mrcImageJobDefocus, which == 0 ? d.defocus1 : d.defocus2, name, message, size);
            if (status != mrcImageJobDone) return status;
        }
    }
    return mrcImageJobDone;
}

// The weight function's record for one section.
ctfInfo sectionCTF(const lmrcImageCTFInfo& info, float ratio, const lmrcImageCTFDefocus& d) {
    // The empty braces zero every field, so the window and astigmatism flags stay off unless set
    // below.
    ctfInfo ctf{};
    ctf.kV = info.kV;
    ctf.Cs = info.Cs;
    ctf.ratioOfAmpToPhase = ratio;
    ctf.Isignal = 1.0f;
    ctf.Inoise = info.noiseToSignal;
    if (info.flagWindow != 0) {
        ctf.flagWin = 1;
        ctf.CutLow = info.windowLow;
        ctf.CutHigh = info.windowHigh;
    }
    ctf.defocus = d.defocus1;
    // With two equal values the defocus is the same in every direction, so the angle has no effect
    // and is not passed on.
    if (d.defocus1 != d.defocus2) {
        ctf.flagAstigmatism = 1;
        ctf.defocus2D[0] = d.defocus1;
        ctf.defocus2D[1] = d.defocus2;
        // The caller's angle is in degrees and is stored here in radians: 90 becomes about 1.5708.
        ctf.defocus0axis = static_cast<float>(d.angle * kPi / 180.0);
    }
    return ctf;
}

}  // namespace
}  // namespace imagejobs

// Works in three stages: every argument is checked, the sections are computed into an image owned
// by this function, and that image is handed to out at the end. Each failure returns before the
// handover, so out never receives a partly computed result.
extern "C" int lmrcImageCTFCompensate(mrcImage* out, const mrcImage* in, const lmrcImageCTFInfo* info,
                                      const mrcImageJob* job, char* message, size_t size) {
    using namespace imagejobs;
    if (out == nullptr || in == nullptr || info == nullptr)
        return fail(mrcImageJobBadInput, message, size, "the CTF compensation needs an image, its parameters and a record for the result");
    if (out == in) return fail(mrcImageJobBadInput, message, size, "the result cannot replace the image it is made from");
    if (isTransform(in))
        return fail(mrcImageJobBadInput, message, size, "the CTF compensation takes a real-space image, not a Fourier transform");
    const _mrcImageHeader& h = in->Header.Cont;
    const int sized = checkSize(in, message, size);
    if (sized != mrcImageJobDone) return sized;
    if (!(h.Length.x > 0.0f) || !(h.Length.y > 0.0f) || !std::isfinite(h.Length.x) || !std::isfinite(h.Length.y))
        return fail(mrcImageJobBadInput, message, size,
                    "the pixel size (%g x %g Angstrom) must be positive for frequencies to mean anything",
                    static_cast<double>(h.Length.x), static_cast<double>(h.Length.y));
    int status = mrcImageJobCheckQuantity(mrcImageJobPixelSize, h.Length.x, "the pixel size along x", message, size);
    if (status == mrcImageJobDone)
        status = mrcImageJobCheckQuantity(mrcImageJobPixelSize, h.Length.y, "the pixel size along y", message, size);
    if (status != mrcImageJobDone) return status;
    float ratio = 0.0f;
    // The section count goes in because the number of defocus values is judged against it.
    status = checkInfo(*info, h.N.z, &ratio, message, size);
    if (status != mrcImageJobDone) return status;
    try {
        OwnedImage result;
        if (!makeLike(result.get(), in, mrcFloatImage))
            return fail(mrcImageJobNoMemory, message, size, "cannot make the %d x %d x %d result", h.N.x, h.N.y, h.N.z);
        mrcImage* target = result.get();
        adviseWrittenWhole(target);
        // Threads beyond one per section share each section's transforms.
        const int transformThreads = threadsPerSection(job, h.N.z);
        // The factor writePlane applies to each section after the inverse transform, 1/4096 for 64
        // x 64 pixels. The cast makes the product a double, so large sections cannot overflow an
        // int.
        const double scale = 1.0 / (static_cast<double>(h.N.x) * h.N.y);
        status = forEachSection(
            job, h.N.z,
            [&](long z, char* line, std::size_t lineSize) {
                // Each call makes its own plane and one-section transform, so sections running at
                // the same time share no work buffers; each writes only its own section z of the
                // target.
                FourierPlane fourier(h.N.x, h.N.y);
                OwnedImage transform;
                if (!fourier.ready() || !makeSectionsLike(transform.get(), in, 1, mrcComplexFloatFT))
                    return fail(mrcImageJobNoMemory, line, lineSize, "no memory for the transform of section %ld", z);
                adviseWrittenWhole(transform.get());
                readPlane(fourier, in, static_cast<int>(z), transformThreads);
                fourier.forward(transformThreads);
                writeSpectrum(transform.get(), fourier, transformThreads);
                ctfInfo ctf = sectionCTF(*info, ratio, info->defocus[info->defocusCount == 1 ? 0 : z]);
                // The weighting call's outcome is read from the failure count, so the count must
                // be taken just before it; a later reading would hide a failure.
                const unsigned long before = mrcFailureCount();
                lmrcImageCTFCompensation(transform.get(), &ctf, info->mode);
                int done;
                if (routineFailedSince(before, &done, line, lineSize)) return done;
                // The weighting changed the transform image, not the plane, so the values must be
                // read back before the inverse; otherwise the section would return without its
                // correction.
                readSpectrum(fourier, transform.get(), transformThreads);
                fourier.inverse(transformThreads);
                writePlane(target, static_cast<int>(z), fourier, scale, transformThreads);
                return static_cast<int>(mrcImageJobDone);
            },
            message, size);
        if (status != mrcImageJobDone) return status;
        // Runs after the last section is written, since it works on the finished pixels, and
        // before the handover gives the image away.
        mrcStatDataSet(result.get(), 0);
        result.handOver(out);
        return mrcImageJobDone;
    } catch (const std::bad_alloc&) {
        return fail(mrcImageJobNoMemory, message, size, "out of memory for the CTF compensation");
    }
}
