// The benchmarks' input: an n x n binary image with about half the pixels
// set, as raw floats (x fastest), the same for every run.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

inline std::vector<float> randomBinaryImage(int n) {
    std::mt19937 rng(20240611u);
    std::vector<float> pixels(static_cast<size_t>(n) * static_cast<size_t>(n));
    for (float& p : pixels) p = static_cast<float>(rng() & 1u);
    return pixels;
}
