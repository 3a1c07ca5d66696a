// CTF correction weights: w(T(R), mode) with the weak-phase-object transfer
// T = sin chi + A cos chi, chi = pi lambda R^2 (df - Cs lambda^2 R^2 / 2);
// the model, units and modes are described in ctfWeight.h.
#define CTF_WEIGHT_BATCH_DEFINING
#include "ctfWeightBatch.h"

#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;

// CODATA 2018 exact or recommended values, SI units.
constexpr double kPlanck = 6.62607015e-34;
constexpr double kElectronMass = 9.1093837015e-31;
constexpr double kElementaryCharge = 1.602176634e-19;
constexpr double kLightSpeed = 299792458.0;

constexpr double kAngstromPerMetre = 1e10;
constexpr double kAngstromPerMillimetre = 1e7;

// Relativistic de Broglie wavelength of an electron accelerated through kV
// kilovolts, in Angstrom.
__attribute__((noinline)) double electronWavelength(double kV) {
    const double volts = kV * 1000.0;
    const double eV = kElementaryCharge * volts;
    const double restEnergy = kElectronMass * kLightSpeed * kLightSpeed;
    const double momentum = std::sqrt(2.0 * kElectronMass * eV * (1.0 + eV / (2.0 * restEnergy)));
    return kPlanck / momentum * kAngstromPerMetre;
}

double transfer(const ctfInfo* ctf, double lambda, double R, double defocus) {
    const double cs = static_cast<double>(ctf->Cs) * kAngstromPerMillimetre;
    const double R2 = R * R;
    const double chi = kPi * lambda * R2 * (defocus - 0.5 * cs * lambda * lambda * R2);
    return std::sin(chi) + static_cast<double>(ctf->ratioOfAmpToPhase) * std::cos(chi);
}

double signOf(double T) { return T < 0.0 ? -1.0 : 1.0; }

double weightForTransfer(const ctfInfo* ctf, double T, long mode) {
    const double minTransfer = CTF_WEIGHT_MIN_TRANSFER;
    switch (mode) {
        case 0:
        case 7:
        case 8:
        case 9:
            return signOf(T);
        case 1:
            return T;
        case 2: {
            const double noiseToSignal = static_cast<double>(ctf->Inoise) / static_cast<double>(ctf->Isignal);
            const double denominator = T * T + noiseToSignal;
            // Neither transfer nor noise: nothing to restore, and 0/0 must not reach the image.
            return denominator > 0.0 ? T / denominator : 0.0;
        }
        case 3:
            return std::fabs(T) >= minTransfer ? 1.0 / T : signOf(T) / minTransfer;
        case 4:
            return std::fabs(T) >= minTransfer ? 1.0 / T : 0.0;
        case 5:
            return std::fabs(T) >= minTransfer ? signOf(T) : 0.0;
        default:
            return 1.0;
    }
}

// The weights at a given wavelength, out of line: a single call and a row
// run the same instructions, so they agree bit for bit even where NaN
// parameters meet.
__attribute__((noinline)) float weightAt(const ctfInfo* ctf, double lambda, float R, long mode) {
    const double T = transfer(ctf, lambda, R, ctf->defocus);
    return static_cast<float>(weightForTransfer(ctf, T, mode));
}

__attribute__((noinline)) float weight2DAt(const ctfInfo* ctf, double lambda, float X, float Y, long mode) {
    const double x = X, y = Y;
    // Squares of floats are exact in double, so a radius that is a float
    // comes out as that float and the 1-D and 2-D forms agree bit for bit.
    const double R = std::sqrt(x * x + y * y);
    const double d0 = ctf->defocus2D[0], d1 = ctf->defocus2D[1];
    const double direction = std::atan2(y, x) - static_cast<double>(ctf->defocus0axis);
    const double defocus = (d0 + d1) / 2.0 + (d0 - d1) / 2.0 * std::cos(2.0 * direction);
    const double T = transfer(ctf, lambda, R, defocus);
    return static_cast<float>(weightForTransfer(ctf, T, mode));
}

void weightsRow(ctfInfo* ctf, const float* R, size_t n, float* out, long mode) {
    const double lambda = electronWavelength(ctf->kV);
    for (size_t i = 0; i < n; ++i) out[i] = weightAt(ctf, lambda, R[i], mode);
}

void weights2DRow(ctfInfo* ctf, const float* X, const float* Y, size_t n, float* out, long mode) {
    const double lambda = electronWavelength(ctf->kV);
    for (size_t i = 0; i < n; ++i) out[i] = weight2DAt(ctf, lambda, X[i], Y[i], mode);
}

}  // namespace

extern "C" float ctfWeightForCorrection(ctfInfo* ctf, float R, long mode) {
    return weightAt(ctf, electronWavelength(ctf->kV), R, mode);
}

extern "C" float ctfWeightForCorrection2D(ctfInfo* ctf, float X, float Y, long mode) {
    return weight2DAt(ctf, electronWavelength(ctf->kV), X, Y, mode);
}

// The batch table, beside the functions so that linking them brings it; its
// single entries are local aliases, this module's own functions even where a
// shared library's weight functions are interposed.
// (The names as compiled: a test builds a second copy under other names.)
#define CTF_SYMBOL_NAME(name) CTF_SYMBOL_STRING(name)
#define CTF_SYMBOL_STRING(name) #name
static float singleWeight(ctfInfo* ctf, float R, long mode)
    __attribute__((alias(CTF_SYMBOL_NAME(ctfWeightForCorrection))));
static float singleWeight2D(ctfInfo* ctf, float X, float Y, long mode)
    __attribute__((alias(CTF_SYMBOL_NAME(ctfWeightForCorrection2D))));

extern "C" const ctfWeightBatch ctfWeightBatchTable = {singleWeight, singleWeight2D, weightsRow, weights2DRow};
