// The whole binning factors that take an image to a wanted pixel size.
#include "mrcImageResample.h"

#include "jobReport.h"
#include "resampleGrid.h"

#include <cmath>

// Turns a wanted pixel size into whole block lengths by dividing it, axis by axis, by the image's
// own pixel size. The results gather in a local array and reach the caller's record only after the
// last axis passes, so a refused request leaves that record unchanged.
extern "C" int lmrcImageBinFactor(mrcImageParaTypeIntegerCoord* factor, const mrcImage* in,
                                  mrcImageParaTypeRealCoord L, char* message, size_t size) {
    using namespace imagejobs;
    if (factor == nullptr || in == nullptr)
        return fail(mrcImageJobBadInput, message, size, "binning factors need an image and a record for them");
    const float wanted[3] = {L.x, L.y, L.z};
    const float length[3] = {in->Header.Cont.Length.x, in->Header.Cont.Length.y, in->Header.Cont.Length.z};
    int result[3];
    for (int a = 0; a < 3; ++a) {
        // A zero skips the check of the image's own length too, so an axis without a usable pixel
        // size can still be kept.
        if (wanted[a] == 0.0f) {
            result[a] = 1;
            continue;
        }
        if (!(wanted[a] > 0.0f) || !std::isfinite(wanted[a]))
            return fail(mrcImageJobBadInput, message, size, "pixel size %g along %c: it must be positive (0 keeps the axis)",
                        static_cast<double>(wanted[a]), kAxes[a]);
        if (!(length[a] > 0.0f) || !std::isfinite(length[a]))
            return fail(mrcImageJobBadInput, message, size,
                        "the image's pixel size along %c is %g: binning to a pixel size needs a positive one",
                        kAxes[a], static_cast<double>(length[a]));
        const double ratio = static_cast<double>(wanted[a]) / static_cast<double>(length[a]);
        const double whole = std::round(ratio);
        // The tolerance is relative: 3.0 wanted from 1.5 gives 2 and passes, while 3.5 gives
        // 2.333, which is 0.333 from 2 and is refused. A ratio of 0.4 rounds to 0 and fails the
        // first test.
        if (!(whole >= 1.0) || whole > MRCIMAGEJOB_AXIS_LIMIT || std::fabs(ratio - whole) > 1e-3 * ratio)
            return fail(mrcImageJobBadInput, message, size,
                        "pixel size %g along %c is %g times the image's %g: binning needs a whole factor of at least 1",
                        static_cast<double>(wanted[a]), kAxes[a], ratio, static_cast<double>(length[a]));
        result[a] = static_cast<int>(whole);
    }
    *factor = {result[0], result[1], result[2]};
    return mrcImageJobDone;
}
