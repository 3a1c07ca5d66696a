// The benchmarks' inputs: deterministic pixels and the CTF parameters, the
// same for every side of a job and every run.
#ifndef MRCOPS_BENCH_INPUTS_H
#define MRCOPS_BENCH_INPUTS_H

#include "mrcImage.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

// Uniform floats in [0, 1), 24 bits each, from a 64-bit linear congruential
// generator.
class Uniform {
public:
    explicit Uniform(uint64_t seed) : state_(seed) {}
    float next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<float>(state_ >> 40) / 16777216.0f;
    }

private:
    uint64_t state_;
};

// N(0, 1) by Box and Muller from two uniforms.
class Gauss {
public:
    explicit Gauss(uint64_t seed) : u_(seed) {}
    float next() {
        const double a = 1.0 - static_cast<double>(u_.next()), b = static_cast<double>(u_.next());
        return static_cast<float>(std::sqrt(-2.0 * std::log(a)) * std::cos(6.283185307179586 * b));
    }

private:
    Uniform u_;
};

// n x n values uniform in [low, high), x fastest.
inline std::vector<float> uniformPixels(int n, uint64_t seed, float low, float high) {
    Uniform u(seed);
    std::vector<float> pixels(static_cast<size_t>(n) * static_cast<size_t>(n));
    for (float& v : pixels) v = low + (high - low) * u.next();
    return pixels;
}

// An n x n binary image with about half the pixels set: many small
// face-connected regions.
inline std::vector<float> randomBinary(int n) {
    Uniform u(20240611u);
    std::vector<float> pixels(static_cast<size_t>(n) * static_cast<size_t>(n));
    for (float& v : pixels) v = u.next() < 0.5f ? 1.0f : 0.0f;
    return pixels;
}

// Phase flipping parameters of a 300 kV microscope, windowed from 0.25 to
// 0.3 per A.
inline ctfInfo phaseFlipCtf() {
    ctfInfo ctf;
    std::memset(&ctf, 0, sizeof ctf);
    ctf.kV = 300.0f;
    ctf.Cs = 2.7f;
    ctf.defocus = 15000.0f;
    ctf.ratioOfAmpToPhase = 0.07f;
    ctf.flagWin = 1;
    ctf.CutLow = 0.25f;
    ctf.CutHigh = 0.3f;
    return ctf;
}

}  // namespace bench

#endif
