// Amplitude contrast as a fraction w of the transfer, sqrt(1 - w^2) sin chi +
// w cos chi, turned into the ratio A of sin chi + A cos chi.
#include "mrcImageCTF.h"

#include <cmath>
#include <limits>

extern "C" float lmrcImageCTFAmplitudeRatio(float fraction) {
    const double w = fraction;
    if (!(w >= 0.0 && w < 1.0)) return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(w / std::sqrt(1.0 - w * w));
}
