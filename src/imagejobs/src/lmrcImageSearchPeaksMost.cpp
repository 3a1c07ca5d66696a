// How many peaks a window can give: no more than its offsets, nor than fit
// a minimum distance apart on the periodic image.
#include "mrcImageSearch.h"

#include "searchJob.h"

extern "C" long lmrcImageSearchPeaksMost(const mrcImage* image, const mrcImage* ref, const lmrcImageSearchInfo* info) {
    return imagejobs::peaksMost(image, ref, info);
}
