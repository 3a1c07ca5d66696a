#include "jobImages.h"

#include <cstring>

namespace imagejobs {

bool isTransform(const mrcImage* image) {
    const mrcImageMode mode = image->Header.Cont.Mode;
    return mode == mrcComplexShortFT || mode == mrcComplexFloatFT;
}

bool makeLike(mrcImage* out, const mrcImage* like, int mode) {
    std::memset(out, 0, sizeof *out);
    std::memcpy(&out->Header, &like->Header, sizeof(mrcImageHeader));
    out->Header.Cont.Mode = mode;
    return mrcInit(out, nullptr) == 0;
}

}  // namespace imagejobs
