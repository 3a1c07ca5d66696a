// fitCentred (numerics.h).  The shifted-back intercept's variance takes
// cov(a_u, b) = -m var b, m the (weighted) mean of the t the fit saw;
// shifting y moves no variance.
#include "numerics.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace {

// Beyond the float range a value is infinite (a plain conversion would be
// undefined there).
float single(double v) {
    // NaN fails both comparisons and reaches the cast, which keeps it NaN.
    if (v > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (v < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

}  // namespace

extern "C" int fitCentred(const double x[], const float y[], int32_t n, const float sigma[], int32_t flagWeight,
                          float* intercept, float* slope, float* sigmaIntercept, float* sigmaSlope,
                          float* chiSquare, float* goodness) {
    if (n < 3) return fitCentredTooFewPoints;
    const bool weighted = flagWeight != 0;
    const int64_t last = n;
    // A zero sigma would give an infinite weight and turn the means into NaN.
    if (weighted)
        for (int64_t i = 1; i <= last; i++)
            if (sigma[i] == 0.0f) return fitCentredZeroSigma;
    auto weight = [&](int64_t i) { return weighted ? 1.0 / (static_cast<double>(sigma[i]) * sigma[i]) : 1.0; };
    double sumW = 0.0, sumWX = 0.0, sumWY = 0.0;
    for (int64_t i = 1; i <= last; i++) {
        sumW += weight(i);
        sumWX += weight(i) * x[i];
        sumWY += weight(i) * y[i];
    }
    const double c = sumWX / sumW, d = sumWY / sumW;
    std::vector<float> t, u;
    try {
        // One extra element keeps the 1..n indexing that fit expects.
        t.assign(static_cast<size_t>(last) + 1, 0.0f);
        u.assign(static_cast<size_t>(last) + 1, 0.0f);
    } catch (const std::bad_alloc&) {
        return fitCentredNoMemory;
    }
    double sumWT = 0.0;
    bool spread = false;
    for (int64_t i = 1; i <= last; i++) {
        t[i] = single(x[i] - c);
        u[i] = single(y[i] - d);
        sumWT += weight(i) * t[i];
        // Tested on the rounded values, because fit divides by their spread: abscissae 0, 1e-50
        // and 2e-50 differ in double, yet every t becomes zero. A NaN compares unequal and so
        // counts as spread.
        spread = spread || t[i] != t[1];
    }
    if (!spread) return fitCentredNoSpread;
    // Rounding t to float can leave its mean slightly off zero, so m is measured rather than
    // assumed zero.
    const double m = sumWT / sumW;
    float interceptT, b, sigmaInterceptT, sigmaB, chi, q;
    fit(t.data(), u.data(), n, sigma, flagWeight, &interceptT, &b, &sigmaInterceptT, &sigmaB, &chi, &q);
    const double varB = static_cast<double>(sigmaB) * sigmaB;
    // For x = 100000, 100001, 100002 and y = 5, 7, 9, c is 100001 and d is 7; fit sees slope 2 and
    // intercept 0, so a = 0 - 200002 + 7 = -199995.
    const double a = interceptT - static_cast<double>(b) * c + d;
    // With m = 0, c = 100 and deviations 0.1 and 0.02, this is 0.01 + 10000 * 0.0004 = 4.01: far
    // from the origin, the slope's error dominates.
    const double varA = static_cast<double>(sigmaInterceptT) * sigmaInterceptT + c * c * varB + 2.0 * c * m * varB;
    *intercept = single(a);
    *slope = b;
    *sigmaIntercept = single(std::sqrt(varA > 0.0 ? varA : 0.0));
    *sigmaSlope = sigmaB;
    *chiSquare = chi;
    *goodness = q;
    return fitCentredDone;
}
