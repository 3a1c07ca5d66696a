// The reference search's best offsets, pairwise at least a minimum distance
// apart.
#include "mrcImageSearch.h"

#include "jobReport.h"
#include "searchJob.h"

extern "C" int lmrcImageSearchPeaks(lmrcImageSearchResult* peaks, int count, int* found, const mrcImage* image,
                                    const mrcImage* ref, const lmrcImageSearchInfo* info, const mrcImageJob* job,
                                    char* message, size_t size) {
    using namespace imagejobs;
    // Both refusals here return before peaks or *found is written, so a caller must look at the
    // returned status before it reads the count. The image, reference, info and job go on
    // unchecked to searchPeaks.
    if (peaks == nullptr || found == nullptr)
        return fail(mrcImageJobBadInput, message, size, "the search for peaks needs room for them and for their count");
    if (count < 1) return fail(mrcImageJobBadInput, message, size, "the search needs a count of peaks of 1 or more");
    return searchPeaks(peaks, count, found, image, ref, info, job, message, size);
}
