// fitCentred with the real fit and gammq against GSL's double-precision
// least squares, on random lines whose abscissae sit 0, 1e4 and 1e5 away from
// x = 0 with a spread of 10, and whose ordinates sit 0 or 5e5 away from y = 0:
// the centred fit keeps single-precision accuracy at every offset, where fit
// alone loses the slope.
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

TEST(FitCentredAgainstGsl, LinesFarFromZero) {
    gsl_set_error_handler_off();
    std::mt19937 gen(77);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (const auto& [offset, yOffset] : {std::pair{0.0, 0.0}, std::pair{1.0e4, 0.0}, std::pair{1.0e5, 0.0},
                                          std::pair{0.0, 5.0e5}, std::pair{1.0e5, 5.0e5}}) {
        double worstPlainSlope = 0.0;
        for (int set = 0; set < 60; set++) {
            const int n = 3 + static_cast<int>(gen() % 300);
            // y = yOffset + a + b (x - offset) + noise: ill-conditioned
            // along x, along y, or both.
            const double a = 10.0 * uniform(gen) - 5.0, b = 6.0 * uniform(gen) - 3.0;
            std::vector<double> x(n + 1, std::nan("")), xd(n), yd(n), wd(n);
            std::vector<float> y(n + 1, NAN), s(n + 1, NAN), xf(n + 1, NAN);
            for (int i = 1; i <= n; i++) {
                x[i] = offset + 10.0 * uniform(gen);
                s[i] = static_cast<float>(0.5 + 1.5 * uniform(gen));
                y[i] = static_cast<float>(yOffset + a + b * (x[i] - offset) + s[i] * noise(gen));
                xf[i] = static_cast<float>(x[i]);
                xd[i - 1] = x[i];
                yd[i - 1] = y[i];
                wd[i - 1] = 1.0 / (static_cast<double>(s[i]) * s[i]);
            }
            for (int32_t flag : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "offset " << offset << " y offset " << yOffset << " set " << set
                                                << " n " << n << " flag " << flag);
                float ia, sl, sia, ssl, chi, good;
                ASSERT_EQ(fitCentred(x.data(), y.data(), n, s.data(), flag, &ia, &sl, &sia, &ssl, &chi, &good),
                          fitCentredDone);
                double c0, c1, cov00, cov01, cov11, chiRef;
                if (flag == 0)
                    gsl_fit_linear(xd.data(), 1, yd.data(), 1, n, &c0, &c1, &cov00, &cov01, &cov11, &chiRef);
                else
                    gsl_fit_wlinear(xd.data(), 1, wd.data(), 1, yd.data(), 1, n, &c0, &c1, &cov00, &cov01, &cov11,
                                    &chiRef);
                // The intercept lies offset * slope away: its rounding scales
                // with that, the rest with the data's own sizes.
                const double xMax = offset + 10.0;
                expectClose("intercept", ia, c0, std::fabs(c0) + (std::fabs(c1) + std::sqrt(cov11)) * xMax + 10.0);
                expectClose("slope", sl, c1, std::fabs(c1) + std::sqrt(cov11));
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
                float pa, ps, psa, pss, pchi, pgood;
                fit(xf.data(), y.data(), n, s.data(), flag, &pa, &ps, &psa, &pss, &pchi, &pgood);
                worstPlainSlope = std::fmax(worstPlainSlope, std::fabs(ps - c1) / (std::fabs(c1) + std::sqrt(cov11)));
            }
        }
        // The same points through fit alone: far from 0 its slope misses by
        // far more than the centred fit's tolerance.
        if (offset >= 1.0e4 || yOffset > 0.0) {
            EXPECT_GT(worstPlainSlope, 100.0 * kTolerance) << "offset " << offset << " y offset " << yOffset;
        }
    }
}

}  // namespace
