// Whether a physical quantity lies in the range real data has, in its unit.
#include "mrcImageJob.h"

#include "jobReport.h"

#include <cmath>
#include <cstdio>

namespace {

// Compared in single precision, as the jobs hold the values: 0.01 typed is
// the float nearest 0.01, a little below the double.
bool within(double v, double low, double high) {
    // The bounds are narrowed along with the value, so one typed equal to a bound passes: 0.1
    // becomes a float slightly above the double 0.1, and would fail against an upper bound of 0.1
    // left in double.
    const float f = static_cast<float>(v);
    return f >= static_cast<float>(low) && f <= static_cast<float>(high);
}

// Zero is a case of its own, since both ranges start at the nearest defocus. Negating the
// overfocus limits swaps their order, so the larger magnitude becomes the low end.
bool plausibleDefocus(double d) {
    return d == 0.0 || within(d, MRCIMAGEJOB_DEFOCUS_NEAREST, MRCIMAGEJOB_UNDERFOCUS_MAX) ||
           within(d, -MRCIMAGEJOB_OVERFOCUS_MAX, -MRCIMAGEJOB_DEFOCUS_NEAREST);
}

}  // namespace

// Success returns without touching message; a refusal writes the value and the accepted range
// there. A null name falls back to the quantity's own wording.
extern "C" int mrcImageJobCheckQuantity(int quantity, double value, const char* name, char* message, size_t size) {
    using imagejobs::fail;
    // A fraction f of the total contrast, with phase part sqrt(1 - f^2), is the ratio f / sqrt(1 -
    // f^2): 0.6 would give 0.6 / 0.8 = 0.75. This needs a maximum fraction below 1.
    const double ratioMax =
        MRCIMAGEJOB_AMPLITUDE_FRACTION_MAX / std::sqrt(1.0 - MRCIMAGEJOB_AMPLITUDE_FRACTION_MAX * MRCIMAGEJOB_AMPLITUDE_FRACTION_MAX);
    // Tested ahead of each range check, so NaN and infinities are refused before any conversion to
    // float.
    const bool finite = std::isfinite(value);
    switch (quantity) {
        case mrcImageJobPixelSize:
            if (finite && within(value, MRCIMAGEJOB_PIXEL_SIZE_MIN, MRCIMAGEJOB_PIXEL_SIZE_MAX)) return mrcImageJobDone;
            return fail(mrcImageJobBadInput, message, size, "%s %g: expected a pixel size in Angstrom, from %g to %g",
                        name != nullptr ? name : "pixel size", value, MRCIMAGEJOB_PIXEL_SIZE_MIN,
                        MRCIMAGEJOB_PIXEL_SIZE_MAX);
        case mrcImageJobDefocus: {
            if (finite && plausibleDefocus(value)) return mrcImageJobDone;
            // A few micrometres typed for Angstrom: say what they would be.
            char hint[96] = "";
            // The hint only extends the message; the value is still refused, not converted. For
            // 1.5 it appears if 15000 Angstrom is plausible, and a negative value is tried as
            // overfocus in the same way.
            if (finite && value != 0.0 && plausibleDefocus(value * 1e4))
                std::snprintf(hint, sizeof hint, " (%g looks like micrometres: %g Angstrom)", value, value * 1e4);
            return fail(mrcImageJobBadInput, message, size,
                        "%s %g: expected a defocus in Angstrom, positive for underfocus: 0, or from %g to %g (%g um) "
                        "underfocus or %g to %g overfocus%s",
                        name != nullptr ? name : "defocus", value, MRCIMAGEJOB_DEFOCUS_NEAREST,
                        MRCIMAGEJOB_UNDERFOCUS_MAX, MRCIMAGEJOB_UNDERFOCUS_MAX / 1e4, -MRCIMAGEJOB_DEFOCUS_NEAREST,
                        -MRCIMAGEJOB_OVERFOCUS_MAX, hint);
        }
        case mrcImageJobVoltage: {
            if (finite && within(value, MRCIMAGEJOB_VOLTAGE_MIN, MRCIMAGEJOB_VOLTAGE_MAX)) return mrcImageJobDone;
            char hint[80] = "";
            // Only a value already refused as kV gets here: 300000 is tried as 300 kV.
            if (finite && within(value / 1000.0, MRCIMAGEJOB_VOLTAGE_MIN, MRCIMAGEJOB_VOLTAGE_MAX))
                std::snprintf(hint, sizeof hint, " (%g looks like volts: %g kV)", value, value / 1000.0);
            return fail(mrcImageJobBadInput, message, size,
                        "%s %g: expected an accelerating voltage in kV, from %g to %g%s",
                        name != nullptr ? name : "accelerating voltage", value, MRCIMAGEJOB_VOLTAGE_MIN,
                        MRCIMAGEJOB_VOLTAGE_MAX, hint);
        }
        case mrcImageJobSphericalAberration: {
            if (finite && within(value, 0.0, MRCIMAGEJOB_CS_MAX)) return mrcImageJobDone;
            char hint[80] = "";
            // The floor of 0.1 mm keeps the hint from unlikely readings: 2700 is tried as 2.7 mm,
            // but a refused 20 would be 0.02 mm and gets no hint.
            if (finite && within(value / 1000.0, 0.1, MRCIMAGEJOB_CS_MAX))
                std::snprintf(hint, sizeof hint, " (%g looks like micrometres: %g mm)", value, value / 1000.0);
            return fail(mrcImageJobBadInput, message, size, "%s %g: expected a spherical aberration in mm, from 0 to %g%s",
                        name != nullptr ? name : "spherical aberration", value, MRCIMAGEJOB_CS_MAX, hint);
        }
        case mrcImageJobAmplitudeFraction:
            if (finite && within(value, 0.0, MRCIMAGEJOB_AMPLITUDE_FRACTION_MAX)) return mrcImageJobDone;
            return fail(mrcImageJobBadInput, message, size,
                        "%s %g: expected an amplitude contrast as a fraction, from 0 to %g",
                        name != nullptr ? name : "amplitude contrast", value, MRCIMAGEJOB_AMPLITUDE_FRACTION_MAX);
        case mrcImageJobAmplitudeRatio:
            if (finite && within(value, 0.0, ratioMax)) return mrcImageJobDone;
            return fail(mrcImageJobBadInput, message, size,
                        "%s %g: expected an amplitude contrast as a ratio to the phase contrast, from 0 to %.5g (the "
                        "fraction %g)",
                        name != nullptr ? name : "amplitude contrast ratio", value, ratioMax,
                        MRCIMAGEJOB_AMPLITUDE_FRACTION_MAX);
    }
    // Each case above returns, so only a quantity without a case arrives here, and it is refused
    // whatever its value.
    return fail(mrcImageJobBadInput, message, size, "%s %g: not a quantity the jobs know (%d)",
                name != nullptr ? name : "value", value, quantity);
}
