// randomNormalGet with the C library's rand(), seeded for a fixed sequence:
// 10^6 deviates of each method have the moments and the distribution they
// should (Kolmogorov-Smirnov), at bounds a correct generator passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "numerics.h"

namespace {

constexpr int kCount = 1000000;

double normalCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// The sum of twelve uniforms minus 6 is not normal: its exact law is the
// Irwin-Hall distribution of order 12, shifted.  Evaluated on the lower half
// and mirrored, which keeps the alternating sum's cancellation small.
double twelveUniformsCdf(double x) {
    const double s = x + 6.0;
    if (s <= 0.0) return 0.0;
    if (s >= 12.0) return 1.0;
    if (s > 6.0) return 1.0 - twelveUniformsCdf(-x);
    double sum = 0.0, binomial = 1.0;
    for (int k = 0; k <= static_cast<int>(s); k++) {
        sum += (k % 2 ? -1.0 : 1.0) * binomial * std::pow(s - k, 12);
        binomial = binomial * (12 - k) / (k + 1);
    }
    return sum / 479001600.0;  // 12!
}

struct Sample {
    double mean, variance, lagCorrelation, ks;
};

Sample describe(std::vector<double> v, const std::function<double(double)>& cdf) {
    const double n = static_cast<double>(v.size());
    double sum = 0.0;
    for (double d : v) sum += d;
    const double mean = sum / n;
    double m2 = 0.0, lag = 0.0;
    for (size_t i = 0; i < v.size(); i++) {
        m2 += (v[i] - mean) * (v[i] - mean);
        if (i > 0) lag += (v[i] - mean) * (v[i - 1] - mean);
    }
    std::sort(v.begin(), v.end());
    double ks = 0.0;
    for (size_t i = 0; i < v.size(); i++) {
        const double f = cdf(v[i]);
        ks = std::max({ks, (i + 1) / n - f, f - i / n});
    }
    return {mean, m2 / (n - 1.0), lag / m2, ks};
}

TEST(RandomNormalStatistics, EveryMethodWithTheRealGenerator) {
    const struct {
        long method;
        std::function<double(double)> cdf;
    } methods[] = {{0, twelveUniformsCdf}, {1, normalCdf}, {2, normalCdf}};
    const double n = kCount;
    for (const auto& m : methods) {
        SCOPED_TRACE(testing::Message() << "method " << m.method);
        std::srand(12345u);
        std::vector<double> v(kCount);
        for (double& d : v) d = randomNormalGet(m.method);
        const Sample s = describe(std::move(v), m.cdf);
        // Five standard errors for the moments; for D the 0.1% point,
        // 1.95 / sqrt(n).
        EXPECT_LT(std::fabs(s.mean), 5.0 / std::sqrt(n)) << s.mean;
        EXPECT_LT(std::fabs(s.variance - 1.0), 5.0 * std::sqrt(2.0 / n)) << s.variance;
        EXPECT_LT(std::fabs(s.lagCorrelation), 5.0 / std::sqrt(n)) << s.lagCorrelation;
        EXPECT_LT(s.ks, 1.95 / std::sqrt(n)) << s.ks;
    }
}

}  // namespace
