// The offset that an FFT cross-correlation points to: least sum of squared
// differences over the window.
#include "mrcImageSearch.h"

#include "searchStrip.h"

#include <new>

extern "C" int lmrcImageSearchLikelyOffset(mrcImageParaTypeRealCoord* offset, const mrcImage* image,
                                           const mrcImage* ref, const lmrcImageSearchInfo* info) {
    using namespace imagejobs;
    if (offset == nullptr || image == nullptr || ref == nullptr || info == nullptr) return 0;
    try {
        Strip s;
        long u, v;
        if (!gather(image, ref, *info, &s) || !likelyCell(s, &u, &v)) return 0;
        *offset = {s.ax.visits[static_cast<size_t>(u)], s.ay.visits[static_cast<size_t>(v)], 0.0f};
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}
