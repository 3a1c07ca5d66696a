// The threshold that seeds the search: just above the exact sum at the
// likely offset.
#include "mrcImageSearch.h"

#include "searchStrip.h"

extern "C" double lmrcImageSearchSeedThreshold(const mrcImage* image, const mrcImage* ref,
                                               const lmrcImageSearchInfo* info) {
    mrcImageParaTypeRealCoord at;
    if (!lmrcImageSearchLikelyOffset(&at, image, ref, info)) return imagejobs::kInfinity;
    return imagejobs::thresholdAbove(image, ref, at.x, at.y);
}
