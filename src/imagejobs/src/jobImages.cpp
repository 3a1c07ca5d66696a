#include "jobImages.h"

#include "mrcImageModes.h"

#include <cstring>

namespace imagejobs {

bool isTransform(const mrcImage* image) {
    return mrcImageModeIsComplex(image->Header.Cont.Mode) != 0;
}

bool makeLike(mrcImage* out, const mrcImage* like, int mode) {
    std::memset(out, 0, sizeof *out);
    std::memcpy(&out->Header, &like->Header, sizeof(mrcImageHeader));
    out->Header.Cont.Mode = mode;
    return mrcInit(out, nullptr) == 0;
}

}  // namespace imagejobs
