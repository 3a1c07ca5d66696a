// The reference search: the SSDA routine over a window of offsets, started
// from a threshold just above the exact sum at the offset that an FFT
// cross-correlation points to, and skipping offsets whose sum provably
// cannot beat the threshold.  Neither changes the answer.
#include "mrcImageSearch.h"

#include "jobImages.h"
#include "jobReport.h"
#include "searchBound.h"
#include "searchStrip.h"

#include <cmath>
#include <new>
#include <vector>

namespace imagejobs {
namespace {

bool acceptable(float corner) { return std::fabs(corner) <= LMRCIMAGESEARCH_CORNER_LIMIT; }

// Writes *result only when the search has run to its end.
int search(lmrcImageSearchResult* result, const mrcImage* image, const mrcImage* ref,
           const lmrcImageSearchInfo& window, const mrcImageJob* job) {
    Strip strip;
    LowerBound bound;
    bool skipping = false;
    double threshold = window.Threshold;
    if (threshold == kInfinity) {
        // The seed and the bound only make the search sooner: without the
        // memory for them it runs from infinity, to the same answer.
        try {
            if (gather(image, ref, window, &strip)) {
                long u, v;
                if (likelyCell(strip, &u, &v))
                    threshold = thresholdAbove(image, ref, strip.ax.visits[static_cast<size_t>(u)],
                                               strip.ay.visits[static_cast<size_t>(v)]);
                skipping = bound.init(strip);
            }
        } catch (const std::bad_alloc&) {
            threshold = window.Threshold;
            skipping = false;
        }
    }
    lmrcImageSSDAInfo info{};
    info.Threshold = threshold;
    info.optimump = {std::nanf(""), std::nanf(""), 0.0f};
    info.smin = {window.smin.x, window.smin.y, 0.0f};
    info.smax = {window.smax.x, window.smax.y, 0.0f};
    long columns = 0;
    for (float x = window.smin.x; x <= window.smax.x; x += 1.0f) ++columns;
    // One call per column of offsets (or per run of offsets in a column that
    // the bound leaves): the search carries its threshold and best offset
    // from call to call, so this decides exactly as a single call over the
    // whole window does, and lets progress be reported.
    const std::vector<float>& ys = strip.ay.visits;
    const long ny = static_cast<long>(ys.size());
    std::vector<double> bounds;
    bool stopped = false;
    long column = 0;
    for (float x = window.smin.x; x <= window.smax.x && !stopped; x += 1.0f) {
        info.smin.x = x;
        info.smax.x = x;
        if (!skipping) {
            lmrcImageSSDAAutomaticThresholdAndFineSearch(image, ref, &info, 0);
        } else {
            // Runs of offsets whose bound stays below the threshold as it
            // stood at the column's start; it only falls, so a skipped offset
            // would still not be accepted when the search reached it.
            const double limit = info.Threshold;
            bound.column(column, bounds);
            for (long v = 0; v < ny;) {
                if (bounds[static_cast<size_t>(v)] >= limit) {
                    ++v;
                    continue;
                }
                long end = v;
                while (end + 1 < ny && bounds[static_cast<size_t>(end + 1)] < limit) ++end;
                info.smin.y = ys[static_cast<size_t>(v)];
                info.smax.y = ys[static_cast<size_t>(end)];
                lmrcImageSSDAAutomaticThresholdAndFineSearch(image, ref, &info, 0);
                v = end + 1;
            }
        }
        ++column;
        stopped = stepDone(job, column, columns) && column < columns;
    }
    if (stopped) return mrcImageJobStopped;
    result->flagFound = !std::isnan(info.optimump.x);
    result->optimump = {info.optimump.x, info.optimump.y, 0.0f};
    result->sum = info.Threshold;
    return mrcImageJobDone;
}

}  // namespace
}  // namespace imagejobs

extern "C" int lmrcImageSearch(lmrcImageSearchResult* result, const mrcImage* image, const mrcImage* ref,
                               const lmrcImageSearchInfo* info, const mrcImageJob* job,
                               char* message, size_t size) {
    using namespace imagejobs;
    if (result == nullptr || image == nullptr || ref == nullptr || info == nullptr)
        return fail(mrcImageJobBadInput, message, size, "the search needs a result, an image, a reference and its parameters");
    if (isTransform(image) || isTransform(ref))
        return fail(mrcImageJobBadInput, message, size, "the search works on real images, not Fourier transforms");
    if (!acceptable(info->smin.x) || !acceptable(info->smin.y) || !acceptable(info->smax.x) ||
        !acceptable(info->smax.y))
        return fail(mrcImageJobBadInput, message, size, "the window's corners must be numbers within +-%.0f",
                    static_cast<double>(LMRCIMAGESEARCH_CORNER_LIMIT));
    if (info->smin.x < -static_cast<float>(image->Header.Cont.N.x) ||
        info->smin.y < -static_cast<float>(image->Header.Cont.N.y))
        return fail(mrcImageJobBadInput, message, size, "the window starts below minus the image size");
    if (std::isnan(info->Threshold)) return fail(mrcImageJobBadInput, message, size, "the threshold is not a number");
    try {
        return search(result, image, ref, *info, job);
    } catch (const std::bad_alloc&) {
        return fail(mrcImageJobNoMemory, message, size, "out of memory for the search");
    }
}
