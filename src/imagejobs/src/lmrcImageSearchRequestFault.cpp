// lmrcImageSearchRequestFault: the refusals the programs that search make of
// a request, beyond the search's own, in one place for all of them.
#include "mrcImageSearch.h"

extern "C" int lmrcImageSearchRequestFault(const mrcImage* image, const mrcImage* ref, const lmrcImageSearchInfo* info) {
    const _mrcImageHeader& hi = image->Header.Cont;
    const _mrcImageHeader& hr = ref->Header.Cont;
    if (hr.N.x > hi.N.x || hr.N.y > hi.N.y) return lmrcImageSearchRequestLargerReference;
    if (info->smax.x < info->smin.x || info->smax.y < info->smin.y) return lmrcImageSearchRequestEmptyWindow;
    if (info->smax.x - info->smin.x > LMRCIMAGESEARCH_WINDOW_LIMIT ||
        info->smax.y - info->smin.y > LMRCIMAGESEARCH_WINDOW_LIMIT)
        return lmrcImageSearchRequestWideWindow;
    return lmrcImageSearchRequestFine;
}
