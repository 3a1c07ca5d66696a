// mnbrak: brackets a minimum of f, starting from x1 and x2, by golden-ratio
// steps downhill and parabolic vertices through the last three points, until
// f(x2) <= f(x1) and f(x2) <= f(x3) with x2 between the two.  Single precision
// throughout except the steps that place a new abscissa, which are done in
// double and rounded once.
#include "numerics.h"

#include <cmath>

namespace {

// The six-decimal value, not (1 + sqrt 5) / 2: results depend on it.
constexpr double kGolden = 1.618034;
constexpr double kStepLimit = 100.0;
constexpr float kTiny = 1e-20f;

// q + golden (q - p): the difference in single precision, the rest in double.
float goldenStep(float p, float q) {
    const float d = q - p;
    return static_cast<float>(static_cast<double>(q) + kGolden * static_cast<double>(d));
}

}  // namespace

extern "C" void mnbrak(float* x1p, float* x2p, float* x3p, float* f1p, float* f2p, float* f3p,
                       float (*f)(float)) {
    // The search runs on the caller's variables, as callers see them.
    float& x1 = *x1p;
    float& x2 = *x2p;
    float& x3 = *x3p;
    float& f1 = *f1p;
    float& f2 = *f2p;
    float& f3 = *f3p;

    f1 = f(x1);
    f2 = f(x2);
    if (f2 > f1) {
        const float x = x1;
        x1 = x2;
        x2 = x;
        const float v = f1;
        f1 = f2;
        f2 = v;
    }
    x3 = goldenStep(x1, x2);
    f3 = f(x3);

    // NaN fails every comparison below: the loop ends once f2 or f3 is NaN,
    // and a NaN vertex falls through to the default step.
    while (f2 > f3) {
        const float pa = (x2 - x1) * (f2 - f3);
        const float pc = (x2 - x3) * (f2 - f1);
        const float num = (x2 - x3) * pc - (x2 - x1) * pa;
        const float diff = pc - pa;
        const float magnitude = std::fabs(diff) > kTiny ? std::fabs(diff) : kTiny;
        // A zero diff counts as negative.
        const double den = diff > 0.0f ? 2.0 * static_cast<double>(magnitude)
                                       : -2.0 * static_cast<double>(magnitude);
        float xt = static_cast<float>(static_cast<double>(x2) - static_cast<double>(num) / den);
        const float xlim = static_cast<float>(static_cast<double>(x2) +
                                              kStepLimit * static_cast<double>(x3 - x2));
        float ft;
        if ((x2 - xt) * (xt - x3) > 0.0f) {
            ft = f(xt);
            if (ft < f3) {
                x1 = x2;
                x2 = xt;
                f1 = f2;
                f2 = ft;
                return;
            }
            if (ft > f2) {
                x3 = xt;
                f3 = ft;
                return;
            }
            xt = goldenStep(x2, x3);
            ft = f(xt);
        } else if ((x3 - xt) * (xt - xlim) > 0.0f) {
            ft = f(xt);
            if (ft < f3) {
                x2 = x3;
                x3 = xt;
                f2 = f3;
                f3 = ft;
                xt = goldenStep(x2, x3);
                ft = f(xt);
            }
        } else if ((xt - xlim) * (xlim - x3) >= 0.0f) {
            xt = xlim;
            ft = f(xlim);
        } else {
            xt = goldenStep(x2, x3);
            ft = f(xt);
        }
        x1 = x2;
        x2 = x3;
        x3 = xt;
        f1 = f2;
        f2 = f3;
        f3 = ft;
    }
}
