// fit with the real gammq against GSL's double-precision least squares on
// random data sets: the results must agree to single-precision accuracy,
// that is within a few dozen float epsilons of the size each error scales with.
#include <gtest/gtest.h>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_fit.h>
#include <gsl/gsl_sf_gamma.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "numerics.h"

namespace {

constexpr double kTolerance = 64.0 * FLT_EPSILON;

void expectClose(const char* what, double got, double want, double magnitude) {
    EXPECT_LE(std::fabs(got - want), kTolerance * magnitude)
        << what << ": " << got << " against " << want << " (magnitude " << magnitude << ")";
}

TEST(FitAgainstGsl, RandomDataSets) {
    gsl_set_error_handler_off();
    std::mt19937 gen(2024);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (int set = 0; set < 300; set++) {
        // Abscissae offset from 0 by up to twice their spread, so that the
        // centred sums cancel.
        const int n = 3 + static_cast<int>(gen() % 200);
        const float a = 10.0f * uniform(gen) - 5.0f, b = 6.0f * uniform(gen) - 3.0f;
        const float x0 = 40.0f * uniform(gen) - 20.0f;
        std::vector<float> x(n + 1, 0.0f), y(n + 1, 0.0f), s(n + 1, 1.0f);
        std::vector<double> xd(n), yd(n), wd(n);
        for (int i = 1; i <= n; i++) {
            x[i] = x0 + 10.0f * uniform(gen);
            s[i] = 0.5f + 1.5f * uniform(gen);
            y[i] = a + b * x[i] + s[i] * noise(gen);
            xd[i - 1] = x[i];
            yd[i - 1] = y[i];
            wd[i - 1] = 1.0 / (static_cast<double>(s[i]) * s[i]);
        }
        // Rounding in a and b grows with mean(x)^2 / var(x).
        double meanX = 0.0, varX = 0.0;
        for (double v : xd) meanX += v / n;
        for (double v : xd) varX += (v - meanX) * (v - meanX) / n;
        const double condition = 1.0 + meanX * meanX / varX;
        const double xMax = std::fabs(x0) + 10.0;

        for (int32_t flag : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "set " << set << " n " << n << " flag " << flag);
            float ia, sl, sia, ssl, chi, good;
            fit(x.data(), y.data(), n, s.data(), flag, &ia, &sl, &sia, &ssl, &chi, &good);

            double c0, c1, cov00, cov01, cov11, chiRef;
            if (flag == 0)
                gsl_fit_linear(xd.data(), 1, yd.data(), 1, n, &c0, &c1, &cov00, &cov01, &cov11,
                               &chiRef);
            else
                gsl_fit_wlinear(xd.data(), 1, wd.data(), 1, yd.data(), 1, n, &c0, &c1, &cov00,
                                &cov01, &cov11, &chiRef);
            expectClose("intercept", ia, c0, (std::fabs(c0) + std::fabs(c1) * xMax) * condition);
            expectClose("slope", sl, c1, (std::fabs(c1) + std::sqrt(cov11)) * condition);
            expectClose("sigmaIntercept", sia, std::sqrt(cov00), std::sqrt(cov00));
            expectClose("sigmaSlope", ssl, std::sqrt(cov11), std::sqrt(cov11));
            expectClose("chiSquare", chi, chiRef, chiRef + 1.0);
            if (flag == 0) {
                EXPECT_EQ(good, 1.0f);
            } else {
                gsl_sf_result q;
                ASSERT_EQ(gsl_sf_gamma_inc_Q_e(0.5 * (n - 2), 0.5 * chiRef, &q), GSL_SUCCESS);
                expectClose("goodness", good, q.val, 1.0);
            }
        }
    }
}

}  // namespace
