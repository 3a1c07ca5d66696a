// fit: least-squares line y = a + b x through points 1..n, unweighted or with
// weights 1 / sigma^2; returns a, b, their standard deviations, chi-square and,
// when weighted, the chi-square probability Q((n - 2) / 2, chi2 / 2).
// Single precision except steps 7 and 8 (the standard deviations), whose
// sums, quotient and roots are done in double; every sum runs in index order.
#include "numerics.h"

#include <cmath>

extern "C" void fit(const float x[], const float y[], int32_t n, const float sigma[],
                    int32_t flagWeight, float* intercept, float* slope, float* sigmaIntercept,
                    float* sigmaSlope, float* chiSquare, float* goodness) {
    const bool weighted = flagWeight != 0;
    // A 64-bit index, so that n = INT32_MAX cannot overflow the counter.
    const int64_t last = n;

    *slope = 0.0f;
    float sumW = 0.0f;
    float sumX = 0.0f;
    float sumY = 0.0f;
    if (weighted) {
        for (int64_t i = 1; i <= last; i++) {
            const float w = 1.0f / (sigma[i] * sigma[i]);
            sumW += w;
            sumX += x[i] * w;
            sumY += y[i] * w;
        }
    } else {
        for (int64_t i = 1; i <= last; i++) {
            sumX += x[i];
            sumY += y[i];
        }
        sumW = static_cast<float>(n);
    }
    const float meanX = sumX / sumW;

    float sumDev2 = 0.0f;
    if (weighted) {
        for (int64_t i = 1; i <= last; i++) {
            const float dev = (x[i] - meanX) / sigma[i];
            sumDev2 += dev * dev;
            *slope += (dev * y[i]) / sigma[i];
        }
    } else {
        for (int64_t i = 1; i <= last; i++) {
            const float dev = x[i] - meanX;
            sumDev2 += dev * dev;
            *slope += dev * y[i];
        }
    }
    *slope = *slope / sumDev2;
    *intercept = (sumY - sumX * *slope) / sumW;

    const float ratio = (sumX * sumX) / (sumW * sumDev2);
    *sigmaIntercept = static_cast<float>(
        std::sqrt((1.0 + static_cast<double>(ratio)) / static_cast<double>(sumW)));
    *sigmaSlope = static_cast<float>(std::sqrt(1.0 / static_cast<double>(sumDev2)));

    *chiSquare = 0.0f;
    for (int64_t i = 1; i <= last; i++) {
        float residual = (y[i] - *intercept) - *slope * x[i];
        if (weighted) residual = residual / sigma[i];
        *chiSquare += residual * residual;
    }

    // n - 2 in 64 bits: no overflow whatever n the caller passes.
    const float freedom = static_cast<float>(last - 2);
    if (weighted) {
        *goodness = gammq(freedom / 2.0f, *chiSquare / 2.0f);
    } else {
        *goodness = 1.0f;
        const float scale = std::sqrt(*chiSquare / freedom);
        *sigmaIntercept = *sigmaIntercept * scale;
        *sigmaSlope = *sigmaSlope * scale;
    }
}
