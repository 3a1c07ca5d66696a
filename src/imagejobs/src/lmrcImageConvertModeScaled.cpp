// An image stored in an integer mode with a range of its values mapped
// linearly onto the mode's whole range, as IMOD's newstack -mode scales.
#include "mrcImageConvert.h"

#include "convertValues.h"
#include "jobReport.h"

#include "mrcImageModes.h"

#include <cmath>

extern "C" int lmrcImageConvertModeScaled(mrcImage* out, lmrcImageConvertCount* count, const mrcImage* in, int mode,
                                          double low, double high, const mrcImageJob* job, char* message,
                                          size_t size) {
    using namespace imagejobs;
    const mrcImageModeInfo* info = mrcImageModeFind(mode);
    if (info == nullptr || info->parts != 1 || info->kind == mrcImageModeIEEE)
        return fail(mrcImageJobBadInput, message, size,
                    "mode %d: values are scaled onto the range of an integer mode, 0, 1 or 6 (the float modes "
                    "hold them as they are)",
                    mode);
    if (!std::isfinite(low) || !std::isfinite(high) || !(low < high))
        return fail(mrcImageJobBadInput, message, size,
                    "the range scaled, %g to %g, must be finite numbers, the first below the second", low, high);
    // The mode's least and greatest values from its bytes and signedness.
    const double levels = std::ldexp(1.0, 8 * info->bytesPerPart);
    const double least = info->kind == mrcImageModeSigned ? -levels / 2 : 0.0, greatest = least + levels - 1;
    const double width = high - low, scale = (greatest - least) / width;
    if (!std::isfinite(width) || !std::isfinite(scale) || !(scale > 0.0))
        return fail(mrcImageJobBadInput, message, size, "the range scaled, %g to %g, is too wide or too narrow to scale",
                    low, high);
    const LinearMap map{low, least, scale};
    return convertValues(out, count, in, mode, &map, job, message, size);
}
