// The CTF weight library against the weak-phase-object model worked out here
// independently: wavelength from the textbook relativistic formula, the first
// zero where the phase shift reaches pi, the weights of every mode, and the
// astigmatic 2-D form.
#include "ctfWeight.h"
#include "ctfWeightBatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;

// lambda = 12.26426 / sqrt(V (1 + 0.978476e-6 V)) Angstrom, V in volts.
double wavelength(double kV) {
    const double V = kV * 1000.0;
    // The bracket is the relativistic correction: at 300 kV it is 1.2935, which gives about 0.0197
    // Angstrom.
    return 12.26426 / std::sqrt(V * (1.0 + 0.978476e-6 * V));
}

// Phase in radians for defocus in Angstrom and R in 1/Angstrom; Cs comes in millimetres and is
// scaled by 1e7 to match. Positive defocus raises the phase and the Cs term lowers it, so with
// both present the phase climbs to a maximum and then falls.
double phaseShift(double kV, double csMillimetre, double defocus, double R) {
    const double lambda = wavelength(kV);
    const double cs = csMillimetre * 1e7;
    return kPi * lambda * defocus * R * R - kPi / 2.0 * cs * lambda * lambda * lambda * R * R * R * R;
}

// At R = 0 the phase is 0, so only the amplitude term is left and the result is the amplitude
// itself.
double transfer(double kV, double cs, double defocus, double amplitude, double R) {
    const double chi = phaseShift(kV, cs, defocus, R);
    return std::sin(chi) + amplitude * std::cos(chi);
}

// Smallest R > 0 where the phase shift is pi.
double firstZero(double kV, double cs, double defocus) {
    const double lambda = wavelength(kV);
    // The closed form below divides by a, which is 0 without Cs; the phase is then pi * lambda *
    // defocus * R^2 and reaches pi at this radius.
    if (cs == 0.0) return 1.0 / std::sqrt(lambda * defocus);
    const double a = cs * 1e7 * lambda * lambda * lambda;
    const double b = lambda * defocus;
    // With u = R^2, setting the phase to pi gives a u^2 - 2 b u + 2 = 0, and the minus sign picks
    // the smaller root. It needs b^2 >= 2a: below that the phase peaks before pi and the inner
    // square root is NaN, so a new entry in kMicroscopes must meet this.
    return std::sqrt((b - std::sqrt(b * b - 2.0 * a)) / a);
}

// Clears the whole record first, so the astigmatism axis and the fields not set here are 0. Equal
// 2-D defoci make the result free of astigmatism until a test changes them, and the
// noise-to-signal ratio starts at 0.25.
ctfInfo makeCtf(float kV, float cs, float defocus, float amplitude = 0.0f) {
    ctfInfo ctf;
    std::memset(&ctf, 0, sizeof ctf);
    ctf.kV = kV;
    ctf.Cs = cs;
    ctf.defocus = defocus;
    ctf.defocus2D[0] = ctf.defocus2D[1] = defocus;
    ctf.ratioOfAmpToPhase = amplitude;
    ctf.Isignal = 1.0f;
    ctf.Inoise = 0.25f;
    return ctf;
}

struct Microscope {
    float kV, cs, defocus;
};

// Low and high voltage, with and without spherical aberration; the 2000 A
// case at Cs 2.7 mm moves the zero by 4 % from where defocus alone puts it.
const Microscope kMicroscopes[] = {
    {100.0f, 0.0f, 10000.0f},
    {200.0f, 2.0f, 20000.0f},
    {300.0f, 2.7f, 15000.0f},
    {300.0f, 2.7f, 2000.0f},
    {120.0f, 6.3f, 30000.0f},
};

TEST(CtfWeight, FirstZeroWherePhaseShiftReachesPi) {
    for (const Microscope& m : kMicroscopes) {
        SCOPED_TRACE(testing::Message() << m.kV << " kV, Cs " << m.cs << ", df " << m.defocus);
        ctfInfo ctf = makeCtf(m.kV, m.cs, m.defocus);
        const double zero = firstZero(m.kV, m.cs, m.defocus);
        // Checks the root found here against the phase formula first, so a mistake in firstZero
        // stops the test before the library is judged by it.
        ASSERT_NEAR(phaseShift(m.kV, m.cs, m.defocus, zero), kPi, 1e-9);

        EXPECT_NEAR(ctfWeightForCorrection(&ctf, static_cast<float>(zero), 1), 0.0, 1e-4);
        // One percent is enough to make the sign clear: without Cs the phase goes as R^2, so these
        // radii sit at about 0.98 pi and 1.02 pi, where the sine is near 0.06 and -0.06. The
        // amplitude is 0 here, so nothing else shifts the crossing.
        const float inside = static_cast<float>(zero * 0.99), outside = static_cast<float>(zero * 1.01);
        EXPECT_GT(ctfWeightForCorrection(&ctf, inside, 1), 0.0f);
        EXPECT_LT(ctfWeightForCorrection(&ctf, outside, 1), 0.0f);
        // Phase flipping follows the sign: first lobe kept, second flipped.
        EXPECT_EQ(ctfWeightForCorrection(&ctf, static_cast<float>(zero * 0.5), 0), 1.0f);
        EXPECT_EQ(ctfWeightForCorrection(&ctf, inside, 0), 1.0f);
        EXPECT_EQ(ctfWeightForCorrection(&ctf, outside, 0), -1.0f);
    }
}

TEST(CtfWeight, CtfMultiplicationIsTheWeakPhaseTransfer) {
    for (const Microscope& m : kMicroscopes) {
        for (float amplitude : {0.0f, 0.07f, 0.35f}) {
            SCOPED_TRACE(testing::Message() << m.kV << " kV, Cs " << m.cs << ", df " << m.defocus
                                            << ", A " << amplitude);
            ctfInfo ctf = makeCtf(m.kV, m.cs, m.defocus, amplitude);
            // Exact equality is fair at R = 0: the sine is 0 and the cosine 1, so no rounding
            // enters.
            EXPECT_EQ(ctfWeightForCorrection(&ctf, 0.0f, 1), amplitude);
            for (float R = 0.01f; R < 0.4f; R += 0.0137f)
                EXPECT_NEAR(ctfWeightForCorrection(&ctf, R, 1), transfer(m.kV, m.cs, m.defocus, amplitude, R), 2e-5)
                    << "R " << R;
        }
    }
}

// R where the phase shift is chi, below the Cs-dominated region.
float radiusOfPhase(const ctfInfo& ctf, double chi) {
    const double lambda = wavelength(ctf.kV);
    // Inverts the phase with the Cs term left out, so it is exact only for records with Cs 0, such
    // as the one in the Wiener test.
    return static_cast<float>(std::sqrt(chi / (kPi * lambda * ctf.defocus)));
}

TEST(CtfWeight, WienerFilterAtKnownSignalToNoise) {
    ctfInfo ctf = makeCtf(300.0f, 0.0f, 10000.0f);
    ctf.Isignal = 4.0f;
    ctf.Inoise = 1.0f;  // N/S = 1/4
    struct WienerCase {
        double chi, weight;  // T = sin chi; w = T / (T^2 + 1/4)
    };
    // For T = 1 the weight is 1 / 1.25 = 0.8, and for T = 0.5 it is 0.5 / (0.25 + 0.25) = 1. The
    // second is the filter's peak, reached where T^2 equals N/S; the last two cases mirror both
    // with T negative.
    for (const WienerCase& c : {WienerCase{kPi / 2, 0.8}, WienerCase{kPi / 6, 1.0}, WienerCase{3 * kPi / 2, -0.8},
                                WienerCase{7 * kPi / 6, -1.0}}) {
        EXPECT_NEAR(ctfWeightForCorrection(&ctf, radiusOfPhase(ctf, c.chi), 2), c.weight, 1e-5) << c.chi;
    }
    // Neither transfer nor noise at R = 0 without amplitude contrast.
    ctf.Inoise = 0.0f;
    // Numerator and denominator are both 0 here, and the weight must come out as 0 and not as NaN.
    EXPECT_EQ(ctfWeightForCorrection(&ctf, 0.0f, 2), 0.0f);
}

// States the rule of each mode in terms of the transfer T. A T of exactly 0 counts as positive, so
// the sign is never 0.
double expectedWeight(double T, long mode, double noiseToSignal) {
    const double m = CTF_WEIGHT_MIN_TRANSFER;
    const double sign = T < 0 ? -1.0 : 1.0;
    switch (mode) {
        case 0: case 7: case 8: case 9: return sign;
        case 1: return T;
        case 2: return T / (T * T + noiseToSignal);
        // Modes 3 and 4 differ only below the threshold m: mode 3 holds the gain at 1/m with the
        // sign of T, mode 4 drops the coefficient. With the threshold at 0.1, T = -0.05 gives -10
        // in mode 3 and 0 in mode 4.
        case 3: return std::fabs(T) >= m ? 1.0 / T : sign / m;
        case 4: return std::fabs(T) >= m ? 1.0 / T : 0.0;
        case 5: return std::fabs(T) >= m ? sign : 0.0;
        // Mode 6 and numbers outside 0 to 9 land here and leave the coefficient unchanged.
        default: return 1.0;
    }
}

TEST(CtfWeight, EveryModeAppliesItsCorrectionToTheTransfer) {
    ctfInfo ctf = makeCtf(200.0f, 2.0f, 12000.0f, 0.07f);
    ctf.Isignal = 2.0f;
    ctf.Inoise = 0.1f;
    int nearZeros = 0;
    for (long mode : {0L, 1L, 2L, 3L, 4L, 5L, 6L, 7L, 8L, 9L, -1L, 10L, 1000L}) {
        for (float R = 0.0f; R < 0.35f; R += 0.0031f) {
            const double T = transfer(200.0, 2.0, 12000.0, 0.07f, R);
            // Keep clear of the clipping threshold, where rounding may pick either side.
            if (std::fabs(std::fabs(T) - CTF_WEIGHT_MIN_TRANSFER) < 1e-4) continue;
            // Counted in mode 3 alone, so each radius enters the count once and not once per mode.
            nearZeros += mode == 3 && std::fabs(T) < CTF_WEIGHT_MIN_TRANSFER;
            // The 0.05 is Inoise / Isignal of the record above, 0.1 / 2, and has to follow any
            // change to those two.
            const double expected = expectedWeight(T, mode, 0.05);
            // The relative part of the tolerance serves the inverse modes, whose weights reach 10
            // and magnify small errors in T; the absolute part serves expected weights of 0.
            EXPECT_NEAR(ctfWeightForCorrection(&ctf, R, mode), expected, 1e-4 * std::fabs(expected) + 1e-6)
                << "mode " << mode << ", R " << R << ", T " << T;
        }
    }
    EXPECT_GT(nearZeros, 3);  // the sampling reaches the clipped region
    // The clip at R = 0, where T is the amplitude contrast alone.
    ctf.ratioOfAmpToPhase = 0.05f;
    // T is 0.05, under the threshold, so mode 3 gives its limit of 1 / 0.1 while modes 4 and 5
    // give 0.
    EXPECT_EQ(ctfWeightForCorrection(&ctf, 0.0f, 3), 10.0f);
    EXPECT_EQ(ctfWeightForCorrection(&ctf, 0.0f, 4), 0.0f);
    EXPECT_EQ(ctfWeightForCorrection(&ctf, 0.0f, 5), 0.0f);
    ctf.ratioOfAmpToPhase = 0.0f;
    // With T exactly 0 the sign is taken as positive, so the clipped gain is +10 and the phase
    // flip is +1.
    EXPECT_EQ(ctfWeightForCorrection(&ctf, 0.0f, 3), 10.0f);
    EXPECT_EQ(ctfWeightForCorrection(&ctf, 0.0f, 0), 1.0f);
}

// Dyadic Pythagorean points: sqrt(X^2 + Y^2) is exactly a float.
struct Point {
    float x, y, r;
};
// The radius is listed beside each point so that the 1-D form gets the same R the 2-D form
// derives, which lets the test ask for exact equality. 3/64 and 4/64, for instance, give
// sqrt(25/4096) = 5/64 without rounding; the signs put points in several quadrants.
const Point kExactRadii[] = {
    {3.0f / 64, 4.0f / 64, 5.0f / 64},      {-5.0f / 256, 12.0f / 256, 13.0f / 256},
    {-8.0f / 128, -15.0f / 128, 17.0f / 128}, {20.0f / 128, -21.0f / 128, 29.0f / 128},
    {0.125f, 0.0f, 0.125f},                  {0.0f, -0.3f, 0.3f},
    {0.0f, 0.0f, 0.0f},
};

TEST(CtfWeight, TwoDimensionalFormWithEqualDefociIsTheOneDimensional) {
    for (float axis : {0.0f, 0.7f, -2.0f}) {
        ctfInfo ctf = makeCtf(300.0f, 2.7f, 15000.0f, 0.1f);
        // With equal defoci the cos^2 and sin^2 shares add up to the same defocus in every
        // direction, so the axis must not change a single bit.
        ctf.defocus0axis = axis;
        for (long mode = 0; mode <= 9; ++mode)
            for (const Point& p : kExactRadii)
                EXPECT_EQ(ctfWeightForCorrection2D(&ctf, p.x, p.y, mode), ctfWeightForCorrection(&ctf, p.r, mode))
                    << "axis " << axis << ", mode " << mode << ", (" << p.x << ", " << p.y << ")";
    }
}

TEST(CtfWeight, AstigmaticDefocusFollowsTheAxis) {
    const float along = 18000.0f, across = 12000.0f;
    // The plain defocus stays 0, so a 2-D weight that took it in place of defocus2D would disagree
    // with the 1-D records below.
    ctfInfo astigmatic = makeCtf(200.0f, 2.0f, 0.0f, 0.07f);
    astigmatic.defocus2D[0] = along;
    astigmatic.defocus2D[1] = across;
    ctfInfo alongOnly = makeCtf(200.0f, 2.0f, along, 0.07f);
    ctfInfo acrossOnly = makeCtf(200.0f, 2.0f, across, 0.07f);

    // Axis 0: the x axis sees defocus2D[0], the y axis defocus2D[1], exactly.
    for (float r : {0.05f, 0.125f, 0.3f}) {
        for (long mode : {0L, 1L, 2L}) {
            EXPECT_EQ(ctfWeightForCorrection2D(&astigmatic, r, 0.0f, mode), ctfWeightForCorrection(&alongOnly, r, mode));
            EXPECT_EQ(ctfWeightForCorrection2D(&astigmatic, -r, 0.0f, mode), ctfWeightForCorrection(&alongOnly, r, mode));
            EXPECT_EQ(ctfWeightForCorrection2D(&astigmatic, 0.0f, r, mode), ctfWeightForCorrection(&acrossOnly, r, mode));
        }
    }

    // Any axis, any direction: the defocus interpolated as cos^2 / sin^2 of the
    // angle to the axis, worked out here.
    for (double axis : {0.0, 0.6, 2.5, -1.2}) {
        astigmatic.defocus0axis = static_cast<float>(axis);
        for (double angle = -3.1; angle < 3.2; angle += 0.37) {
            for (double r : {0.04, 0.11, 0.23}) {
                const float X = static_cast<float>(r * std::cos(angle)), Y = static_cast<float>(r * std::sin(angle));
                // The angle is taken back from the rounded floats X and Y, and the axis from its
                // float, so the expectation rests on the very inputs the library receives and not
                // on the loop's doubles.
                const double c = std::cos(std::atan2(Y, X) - static_cast<double>(astigmatic.defocus0axis));
                const double s = std::sin(std::atan2(Y, X) - static_cast<double>(astigmatic.defocus0axis));
                // Along the axis this is 18000 and at right angles to it 12000; at 45 degrees it
                // is 0.5 * 18000 + 0.5 * 12000 = 15000.
                const double defocus = along * c * c + across * s * s;
                const double R = std::hypot(static_cast<double>(X), static_cast<double>(Y));
                EXPECT_NEAR(ctfWeightForCorrection2D(&astigmatic, X, Y, 1), transfer(200.0, 2.0, defocus, 0.07f, R), 2e-5)
                    << "axis " << axis << ", angle " << angle << ", r " << r;
                // Friedel mates share the weight.
                EXPECT_NEAR(ctfWeightForCorrection2D(&astigmatic, -X, -Y, 1), ctfWeightForCorrection2D(&astigmatic, X, Y, 1),
                            1e-6);
            }
        }
    }
}

// The row forms give each single call's weight bit for bit, for every mode,
// ordinary and astigmatic parameters, and NaN or infinite ones.
TEST(CtfWeight, RowsAreTheSingleCallsBitForBit) {
    const ctfWeightBatch* batch = ctfWeightBatchOfLinkedLibrary();
    ASSERT_NE(batch, nullptr);
    // The table must name the same functions that are called directly below, or the comparison
    // would be between two different libraries.
    EXPECT_EQ(batch->weight, &ctfWeightForCorrection);
    EXPECT_EQ(batch->weight2D, &ctfWeightForCorrection2D);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float> X, Y, R;
    // The grid mixes ordinary frequencies with NaN, infinities and the subnormal 1e-40. A y of
    // 1e30 is finite itself, but its square is past the float range, so the 1-D form also gets
    // infinite radii.
    for (float x : {0.0f, 0.01f, 0.1f, 0.333f, -0.2f, 1.0f, nan, inf, -inf, 1e-40f})
        for (float y : {0.0f, -0.05f, 0.25f, nan, 1e30f}) {
            X.push_back(x);
            Y.push_back(y);
            R.push_back(std::sqrt(x * x + y * y));
        }
    std::vector<ctfInfo> records;
    records.push_back(makeCtf(300.0f, 2.7f, 15000.0f, 0.07f));
    records.push_back(makeCtf(200.0f, 0.0f, -8000.0f, 0.1f));
    records.push_back(makeCtf(nan, 2.0f, nan, nan));
    records.push_back(makeCtf(300.0f, inf, 20000.0f, 0.0f));
    for (ctfInfo ctf : records) {
        ctf.Inoise = 0.2f;
        ctf.Isignal = 1.0f;
        ctf.defocus2D[0] = 12000.0f;
        // The self-comparison is false only for NaN, so the NaN record gets a NaN here as well,
        // while the others become astigmatic with 12000 and 16000.
        ctf.defocus2D[1] = ctf.defocus == ctf.defocus ? 16000.0f : nan;
        ctf.defocus0axis = 0.4f;
        // Runs one past each end of the modes 0 to 9, so the row forms must treat unknown modes as
        // the single calls do.
        for (long mode = -1; mode <= 10; ++mode) {
            std::vector<float> row(R.size()), row2D(R.size());
            batch->weights(&ctf, R.data(), R.size(), row.data(), mode);
            batch->weights2D(&ctf, X.data(), Y.data(), X.size(), row2D.data(), mode);
            for (size_t i = 0; i < R.size(); ++i) {
                const float one = ctfWeightForCorrection(&ctf, R[i], mode);
                const float two = ctfWeightForCorrection2D(&ctf, X[i], Y[i], mode);
                // Compares bytes because == would reject two equal NaNs and accept 0 against -0.
                EXPECT_EQ(std::memcmp(&row[i], &one, sizeof one), 0) << "mode " << mode << " R " << R[i];
                EXPECT_EQ(std::memcmp(&row2D[i], &two, sizeof two), 0)
                    << "mode " << mode << " X " << X[i] << " Y " << Y[i];
            }
        }
    }
}

}  // namespace
