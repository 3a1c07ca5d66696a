// gammq on its own: Q(a, x) against GSL's gsl_sf_gamma_inc_Q across small
// and large shapes and tails, and NaN outside the domain instead of an
// exception.
#include <gtest/gtest.h>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_sf_gamma.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "gammq.h"

namespace {

TEST(Gammq, AgreesWithGsl) {
    gsl_set_error_handler_off();
    const float shapes[] = {1e-3f, 0.5f, 1.0f, 1.5f, 2.5f, 7.0f, 30.5f, 100.0f, 1000.0f, 1e5f};
    const float points[] = {0.0f,  1e-6f, 0.01f, 0.5f,   1.0f,   2.0f,   5.0f, 10.0f,
                            29.0f, 31.0f, 99.0f, 100.0f, 500.0f, 980.0f, 1e5f, 1e6f};
    for (float a : shapes) {
        for (float x : points) {
            SCOPED_TRACE(testing::Message() << "a " << a << " x " << x);
            gsl_sf_result ref;
            const int status = gsl_sf_gamma_inc_Q_e(a, x, &ref);
            if (status == GSL_EUNDRFLW) ref.val = 0.0;
            else ASSERT_EQ(status, GSL_SUCCESS);
            const float got = gammq(a, x);
            const float want = static_cast<float>(ref.val);
            // A few units in the last place, or below the normal range.
            EXPECT_LE(std::fabs(got - want), 4.0f * FLT_EPSILON * want + FLT_MIN)
                << got << " against " << want;
        }
    }
}

TEST(Gammq, EdgesOfTheDomain) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(gammq(2.0f, 0.0f), 1.0f);
    EXPECT_EQ(gammq(2.0f, inf), 0.0f);
    EXPECT_EQ(gammq(1.0f, 1.0f), static_cast<float>(std::exp(-1.0)));

    const struct {
        float a, x;
    } outside[] = {{0.0f, 1.0f},  {-0.0f, 1.0f}, {-1.0f, 1.0f}, {-inf, 1.0f}, {inf, 1.0f},
                   {1.0f, -1.0f}, {1.0f, -inf},  {nan, 1.0f},   {1.0f, nan},  {nan, nan}};
    for (const auto& c : outside) {
        SCOPED_TRACE(testing::Message() << "a " << c.a << " x " << c.x);
        EXPECT_TRUE(std::isnan(gammq(c.a, c.x)));
    }
}

}  // namespace
