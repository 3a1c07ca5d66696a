// An image stored in another mode as the image core converts its values.
#include "mrcImageConvert.h"

#include "convertValues.h"

extern "C" int lmrcImageConvertMode(mrcImage* out, lmrcImageConvertCount* count, const mrcImage* in, int mode,
                                    const mrcImageJob* job, char* message, size_t size) {
    return imagejobs::convertValues(out, count, in, mode, nullptr, job, message, size);
}
