/*
 * Finds where a small reference best matches a periodic image by summing absolute pixel
 * differences at the offsets of a window. The window walk passes its best sum so far to the
 * residual as a limit, so hopeless offsets end early. A single search does one walk; the peak
 * search repeats it, handing back the offsets already chosen so that their surroundings are
 * skipped. Nothing is kept between calls.
 */
#include "search_brute_force.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

using imagejobs::SearchImage;
using imagejobs::SearchWindow;

namespace {

// The size is added first so that a slightly negative offset stays in range: -2 in 12 pixels gives
// 10, and 11 + 2 gives 1. Below minus one size the result is negative, and `pixel` aborts.
float wrap(float offset, float index, float size) {
    const float shifted = size + (offset + index);
    return static_cast<float>(std::fmod(static_cast<double>(shifted), static_cast<double>(size)));
}

double pixel(const SearchImage& im, float x, float y) {
    // Negating the whole condition also catches NaN, for which each comparison is false.
    if (!(x == std::floor(x) && y == std::floor(y) && x >= 0 && y >= 0 && x < static_cast<float>(im.nx) &&
          y < static_cast<float>(im.ny))) {
        std::fprintf(stderr, "brute force: position (%g, %g) is not a pixel\n", x, y);
        std::abort();
    }
    return im.values[static_cast<size_t>(y) * static_cast<size_t>(im.nx) + static_cast<size_t>(x)];
}

// One residual: returns Error, abandoned once above threshold.
double residual(const SearchImage& image, const SearchImage& ref, float px, float py, double threshold) {
    const float rnx = static_cast<float>(ref.nx), rny = static_cast<float>(ref.ny);
    const float inx = static_cast<float>(image.nx), iny = static_cast<float>(image.ny);
    double error = 0.0;
    for (float x = 0.0f; x < rnx; x += 1.0f) {
        const float ox = wrap(px, x, inx);
        for (float y = 0.0f; y < rny; y += 1.0f) {
            const float oy = wrap(py, y, iny);
            const double a2 = pixel(image, ox, oy);
            const double a1 = pixel(ref, x, y);
            error = std::fabs(a1 - a2) + error;
            // Terms are never negative, so a partial sum above the limit cannot recover. Equality
            // continues.
            if (error > threshold) return error;
        }
    }
    return error;
}

bool excluded(const std::vector<BruteAnswer>& chosen, float px, float py, const SearchImage& image,
              const SearchImage& ref) {
    for (const BruteAnswer& c : chosen) {
        double dx = std::fmod(std::fabs(static_cast<double>(px) - c.x), static_cast<double>(image.nx));
        double dy = std::fmod(std::fabs(static_cast<double>(py) - c.y), static_cast<double>(image.ny));
        // The shorter way round counts: 11 and 1 in 12 pixels are 2 apart, not 10.
        dx = std::fmin(dx, image.nx - dx);
        dy = std::fmin(dy, image.ny - dy);
        if (dx < ref.nx && dy < ref.ny) return true;
    }
    return false;
}

BruteAnswer searchAvoiding(const SearchImage& image, const SearchImage& ref, const SearchWindow& w,
                           double threshold, const std::vector<BruteAnswer>& chosen) {
    BruteAnswer best;
    // If nothing beats the threshold, `found` stays false and `sum` keeps the threshold.
    best.sum = threshold;
    for (float px = w.x0; px <= w.x1; px += 1.0f)
        for (float py = w.y0; py <= w.y1; py += 1.0f) {
            if (excluded(chosen, px, py, image, ref)) continue;
            const double e = residual(image, ref, px, py, best.sum);
            // Strict, so the first of equal offsets wins, x being the outer loop.
            if (best.sum > e) {
                best.found = true;
                best.x = px;
                best.y = py;
                best.sum = e;
            }
        }
    return best;
}

}  // namespace

BruteAnswer bruteForceSearch(const SearchImage& image, const SearchImage& ref, const SearchWindow& w,
                             double threshold) {
    return searchAvoiding(image, ref, w, threshold, {});
}

double bruteForceSum(const SearchImage& image, const SearchImage& ref, float px, float py) {
    return residual(image, ref, px, py, HUGE_VAL);
}

std::vector<BruteAnswer> bruteForcePeaks(const SearchImage& image, const SearchImage& ref, const SearchWindow& w,
                                         double threshold, int peaks) {
    std::vector<BruteAnswer> chosen;
    while (static_cast<int>(chosen.size()) < peaks) {
        const BruteAnswer next = searchAvoiding(image, ref, w, threshold, chosen);
        // The window may run out early, giving fewer peaks than asked.
        if (!next.found) break;
        chosen.push_back(next);
    }
    return chosen;
}
