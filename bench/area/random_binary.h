// The benchmarks' input: an n x n binary image with about half the pixels
// set, as raw floats (x fastest), the same for every run; and the plain
// loops' statistics.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <vector>

inline std::vector<float> randomBinaryImage(int n) {
    std::mt19937 rng(20240611u);
    std::vector<float> pixels(static_cast<size_t>(n) * static_cast<size_t>(n));
    for (float& p : pixels) p = static_cast<float>(rng() & 1u);
    return pixels;
}

// What the plain loops do in place of the core's statistics: minimum,
// maximum and sum of the pixels, kept from being optimised away.
inline void plainStatistics(const std::vector<float>& pixels) {
    float lo = pixels[0], hi = pixels[0];
    double sum = 0.0;
    for (float v : pixels) {
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
        sum += v;
    }
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
    benchmark::DoNotOptimize(sum);
}
