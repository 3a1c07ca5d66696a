// The default search: every offset of the image, no threshold of the caller's.
#include "mrcImageSearch.h"

#include <cmath>
#include <cstring>

extern "C" void lmrcImageSearchInfoInit(lmrcImageSearchInfo* info, const mrcImage* image) {
    std::memset(info, 0, sizeof *info);
    // In double: N - 1 of any stored size, however wild, cannot overflow.
    info->smax.x = static_cast<float>(static_cast<double>(image->Header.Cont.N.x) - 1.0);
    info->smax.y = static_cast<float>(static_cast<double>(image->Header.Cont.N.y) - 1.0);
    info->Threshold = HUGE_VAL;
}
