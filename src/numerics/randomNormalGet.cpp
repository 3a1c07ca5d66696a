// randomNormalGet: one standard normal deviate from the process-wide rand():
// method 0 sums twelve uniform deviates and subtracts 6; method 1 (Box-Muller)
// and method 2 (Marsaglia's polar method) make a pair and hand out its second
// deviate on the next call of either; any other method repeats the last
// result.  All in double precision.
#include "numerics.h"

#include <cmath>
#include <cstdlib>

namespace {

// Module state: zero at start, never reset, shared by every caller.
double lastResult = 0.0;
bool pairPending = false;  // one flag for both pair methods
double radius = 0.0;       // method 1: t
double angle = 0.0;        // method 1: u
double pointX = 0.0;       // method 2: r1
double pointY = 0.0;       // method 2: r2
double pointScale = 0.0;   // method 2: s, the squared radius until accepted

// A fixed 2^-31, not 1 / RAND_MAX: the deviate is exact and lies in [0, 1)
// for generator values up to 2^31 - 1.
double uniformDeviate() {
    return static_cast<double>(std::rand()) * 0x1p-31;
}

constexpr double kTwoPi = 6.283185307179586;

}  // namespace

extern "C" double randomNormalGet(long method) {
    switch (method) {
    case 0: {
        double sum = 0.0;
        for (int k = 0; k < 12; k++) sum += uniformDeviate();
        sum += -6.0;
        lastResult = sum;
        break;
    }
    case 1:
        if (!pairPending) {
            pairPending = true;
            // 1 - U lies in (0, 1], so the logarithm is finite.
            radius = std::sqrt(-2.0 * std::log(1.0 - uniformDeviate()));
            angle = uniformDeviate() * kTwoPi;
            lastResult = std::cos(angle) * radius;
        } else {
            pairPending = false;
            lastResult = std::sin(angle) * radius;
        }
        break;
    case 2:
        if (!pairPending) {
            pairPending = true;
            do {
                pointX = 2.0 * uniformDeviate() - 1.0;
                pointY = 2.0 * uniformDeviate() - 1.0;
                pointScale = pointX * pointX + pointY * pointY;
            } while (pointScale > 1.0 || pointScale == 0.0);
            pointScale = std::sqrt((-2.0 * std::log(pointScale)) / pointScale);
            lastResult = pointX * pointScale;
        } else {
            pairPending = false;
            lastResult = pointY * pointScale;
        }
        break;
    default:
        break;
    }
    return lastResult;
}
