// The reference search's best offset: the first of its peaks.
#include "mrcImageSearch.h"

#include "jobReport.h"
#include "searchJob.h"

// Runs the shared peak search with room for a single peak, so the caller's one result record
// serves as the whole array.
extern "C" int lmrcImageSearch(lmrcImageSearchResult* result, const mrcImage* image, const mrcImage* ref,
                               const lmrcImageSearchInfo* info, const mrcImageJob* job,
                               char* message, size_t size) {
    using namespace imagejobs;
    if (result == nullptr)
        return fail(mrcImageJobBadInput, message, size, "the search needs a result, an image, a reference and its parameters");
    // searchPeaks reports how many peaks it found; that count is not passed on.
    int found;
    return searchPeaks(result, 1, &found, image, ref, info, job, message, size);
}
