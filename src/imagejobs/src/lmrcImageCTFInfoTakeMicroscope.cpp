// The microscope a defocus file names, for the values its caller was not
// given, and against those it was.
#include "mrcImageCTF.h"

#include "jobReport.h"

#include <cmath>

// Merges the microscope of a parsed defocus file into the CTF's parameters, where NaN marks a
// value the caller was not given. A value that is not NaN must equal the file's exactly, as a
// float. All three are compared before the first is written, so a refusal leaves info as it was. A
// list without a microscope changes nothing, so NaN may still be in info after mrcImageJobDone.
extern "C" int lmrcImageCTFInfoTakeMicroscope(lmrcImageCTFInfo* info, const lmrcImageCTFDefocusList* list,
                                              const char* source, char* message, size_t size) {
    using imagejobs::fail;
    if (info == nullptr || list == nullptr)
        return fail(mrcImageJobBadInput, message, size, "taking a defocus file's microscope needs the CTF's parameters and the list");
    if (list->hasMicroscope == 0) return mrcImageJobDone;
    const char* file = source != nullptr ? source : "the defocus file";
    if (!std::isnan(info->kV) && info->kV != list->kV)
        return fail(mrcImageJobBadInput, message, size, "%s gives an acceleration voltage of %g kV, not the %g kV given", file,
                    static_cast<double>(list->kV), static_cast<double>(info->kV));
    if (!std::isnan(info->Cs) && info->Cs != list->Cs)
        return fail(mrcImageJobBadInput, message, size, "%s gives a spherical aberration of %g mm, not the %g mm given", file,
                    static_cast<double>(list->Cs), static_cast<double>(info->Cs));
    if (!std::isnan(info->amplitudeContrast)) {
        const bool fraction = info->amplitudeKind == lmrcImageCTFAmplitudeAsFraction;
        // The file's contrast is a fraction; when info holds a ratio it is converted first, so
        // that both sides are compared in the same form.
        const float fileValue = fraction ? list->amplitudeContrast : lmrcImageCTFAmplitudeRatio(list->amplitudeContrast);
        if (info->amplitudeContrast != fileValue) {
            if (fraction)
                return fail(mrcImageJobBadInput, message, size, "%s gives an amplitude contrast of %g, not the %g given",
                            file, static_cast<double>(list->amplitudeContrast),
                            static_cast<double>(info->amplitudeContrast));
            return fail(mrcImageJobBadInput, message, size,
                        "%s gives an amplitude contrast of %g (as a ratio %.6g), not the ratio %g given", file,
                        static_cast<double>(list->amplitudeContrast), static_cast<double>(fileValue),
                        static_cast<double>(info->amplitudeContrast));
        }
    }
    // No test for NaN is needed: a given value that got this far equals the file's.
    info->kV = list->kV;
    info->Cs = list->Cs;
    // A given contrast keeps its value and kind; a missing one takes the file's fraction, and the
    // kind must change with it.
    if (std::isnan(info->amplitudeContrast)) {
        info->amplitudeContrast = list->amplitudeContrast;
        info->amplitudeKind = lmrcImageCTFAmplitudeAsFraction;
    }
    return mrcImageJobDone;
}
