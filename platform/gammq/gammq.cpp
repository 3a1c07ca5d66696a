// gammq: Q(a, x), the regularized upper incomplete gamma function, evaluated
// in double precision and rounded once to single.  Callers are C code, so no
// error may leave as an exception: the domain is checked first and every
// remaining error policy is set to report through the returned value.
#include "gammq.h"

#include <cmath>
#include <limits>

#include <boost/math/policies/policy.hpp>
#include <boost/math/special_functions/gamma.hpp>

namespace {

using quiet_policy = boost::math::policies::policy<
    boost::math::policies::domain_error<boost::math::policies::ignore_error>,
    boost::math::policies::pole_error<boost::math::policies::ignore_error>,
    boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
    boost::math::policies::underflow_error<boost::math::policies::ignore_error>,
    boost::math::policies::denorm_error<boost::math::policies::ignore_error>,
    boost::math::policies::evaluation_error<boost::math::policies::ignore_error>,
    boost::math::policies::rounding_error<boost::math::policies::ignore_error>,
    boost::math::policies::indeterminate_result_error<boost::math::policies::ignore_error>>;

}  // namespace

extern "C" float gammq(float a, float x) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Written so that NaN fails the test too.  Boost has no value for an
    // infinite a either; an infinite x is fine (Q = 0).
    if (!(a > 0.0f) || !std::isfinite(a) || !(x >= 0.0f)) return nan;
    try {
        const double q = boost::math::gamma_q(static_cast<double>(a), static_cast<double>(x),
                                              quiet_policy());
        return static_cast<float>(q);
    } catch (...) {
        return nan;
    }
}
