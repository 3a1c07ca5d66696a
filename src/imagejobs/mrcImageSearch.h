/*
 * mrcImageSearch.h: where a reference best matches an image, and the best
 * few places.  The answer is that of the SSDA search
 * (lmrcImageSSDAAutomaticThresholdAndFineSearch in mrcImage.h) over a window
 * of offsets, bit for bit, found far sooner and on every core: lower bounds
 * of the sums (sums of absolute differences of 2 x 2 block sums or of single
 * pixels, in single precision or 16-bit whole numbers, with a margin for
 * every rounding) drop almost every offset, footprints of one constant value
 * are settled at once, and only the offsets left get the search's own sum in
 * its own order (docs/reference-search.md has the proofs).  Windows that
 * start at a fraction of a pixel (and images or windows whose positions
 * pass 2^24) are searched by the SSDA routine itself, seeded by an FFT
 * cross-correlation (same answer, one core, far later); so are windows with
 * fewer pixel pairs to compare than the image has pixels, where the fast
 * search's reading of the whole image would cost more.
 *
 * The image is periodic: a reference reaching past an edge continues on the
 * opposite one.  Only section 0 of either image takes part.  The images are
 * only read (the fast search keeps a copy of the image's values: 4 bytes a
 * pixel, 8 where a value is not a float).  Compiles as C99 and as C++.
 */
#ifndef MRCIMAGESEARCH_H
#define MRCIMAGESEARCH_H

#include "mrcImage.h"
#include "mrcImageJob.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Window corners are refused beyond +-2^23 pixels: from 2^24 on a float step
 * of 1 no longer moves, and the search would never end. */
#define LMRCIMAGESEARCH_CORNER_LIMIT 8388608.0f

/* What to search.  Fill it with lmrcImageSearchInfoInit, then change what
 * you need: fields may be added at the end in later versions, and the
 * initialiser gives each its default. */
typedef struct lmrcImageSearchInfo {
    mrcImageParaTypeRealCoord smin;  /* first offset (x, y; z unused) */
    mrcImageParaTypeRealCoord smax;  /* last offset, inclusive; offsets are smin + whole steps */
    double Threshold;  /* only a sum strictly below it counts; HUGE_VAL: no bound of the
                          caller's, the search seeds its own (same answer, sooner) */
} lmrcImageSearchInfo;

/* Every offset of `image`, (0, 0) to (N.x - 1, N.y - 1), and no threshold. */
void lmrcImageSearchInfoInit(lmrcImageSearchInfo* info, const mrcImage* image);

typedef struct lmrcImageSearchResult {
    int                       flagFound;  /* 1: some offset's sum was below Threshold */
    mrcImageParaTypeRealCoord optimump;   /* that offset (z 0); NaN when none */
    double                    sum;        /* its sum of absolute differences; Threshold when none */
} lmrcImageSearchResult;

/* The first offset of the window, x outer and y inner, whose sum of absolute
 * differences |ref(x, y) - image((offset + (x, y)) mod N)| is the least of
 * those below info->Threshold, and that sum, into *result.
 *
 * Threads: job->threads (0 or less, or a null job: every core, fewer for a
 * small image or window; at most 256); the answer does not depend on them.
 * Refused (mrcImageJobBadInput): a complex image or reference; window corners
 * not numbers or beyond +-LMRCIMAGESEARCH_CORNER_LIMIT; a window starting
 * below minus the image's size on x or y (the periodic wrap holds from there
 * up); a Threshold that is not a number.  An empty window (smax below smin)
 * is searched and finds nothing.  Memory: besides its copy of the image's
 * values the search holds about 1.5 times the image's pixels as floats;
 * without that memory it takes a slower way (the exact sum at every offset,
 * or the SSDA routine itself when even the copy cannot be had: same answer,
 * far later), and memory that runs out once it has reported progress gives
 * mrcImageJobNoMemory.  mrcImageJobRoutineFailed when the SSDA routine,
 * searching a window the fast search leaves to it, reports a failure (a
 * reference beyond its float counters).
 * Progress: one step per column of offsets (one x), called from the
 * caller's thread; the steps of the fast search stand for its share of the
 * work rather than for the column itself.  Stopped or refused, the search
 * leaves *result unchanged. */
int lmrcImageSearch(lmrcImageSearchResult* result, const mrcImage* image, const mrcImage* ref,
                    const lmrcImageSearchInfo* info, const mrcImageJob* job,
                    char* message, size_t size);

/* The `count` best offsets of the window, each with its exact sum, pairwise
 * at least a reference size apart, into peaks[0 .. *found - 1]:
 *
 *   peaks[0] is lmrcImageSearch's answer;
 *   peaks[k] is the first offset in visiting order (x outer, y inner) with
 *   the least sum below info->Threshold among the offsets of the window far
 *   enough from peaks[0 .. k - 1], where offset p is far enough from offset
 *   q when its periodic distance from q along x,
 *       d = |p.x - q.x| mod N.x,  min(d, N.x - d)    (N: the image's size),
 *   is at least the reference's N.x, or that along y is at least its N.y:
 *   the two footprints share no pixel of the periodic image.
 *
 * This is greedy non-maximum suppression in order of (sum, visiting order).
 * Offsets a period apart are at distance 0: a window longer than the image
 * gives each place once.  *found counts the peaks found (the search ends
 * when no offset of the window far enough from all of them has a sum below
 * the threshold); entries from *found to count - 1 are set as a search that
 * found nothing sets its result (flagFound 0, optimump NaN, sum Threshold).
 * Each peak after the first costs about one more search.
 * Refused as lmrcImageSearch, and when count is below 1 or peaks or found is
 * NULL.  Progress: one step per column of offsets and peak (count times the
 * columns).  Stopped or refused, peaks and *found are left unchanged. */
int lmrcImageSearchPeaks(lmrcImageSearchResult* peaks, int count, int* found, const mrcImage* image,
                         const mrcImage* ref, const lmrcImageSearchInfo* info, const mrcImageJob* job,
                         char* message, size_t size);

/* An offset of the window whose sum is likely to be least, picked by the
 * least sum of squared differences from an FFT cross-correlation; it is one
 * of the offsets the search visits.  1 and the offset in *offset (z 0), or 0
 * when none can be picked (empty or non-finite window, a reference larger
 * than the image, no memory).  Any window is safe here. */
int lmrcImageSearchLikelyOffset(mrcImageParaTypeRealCoord* offset, const mrcImage* image,
                                const mrcImage* ref, const lmrcImageSearchInfo* info);

/* A start threshold that cannot change the search's answer: the next double
 * above the exact sum at lmrcImageSearchLikelyOffset.  Any threshold above
 * the least sum leads to the same offset and sum, since the first offset
 * visited with the least sum is accepted and nothing later is strictly lower;
 * this one only lets the search abandon all other offsets early.  HUGE_VAL
 * when no offset can be picked or its sum is not a number. */
double lmrcImageSearchSeedThreshold(const mrcImage* image, const mrcImage* ref,
                                    const lmrcImageSearchInfo* info);

#ifdef __cplusplus
}
#endif

#endif /* MRCIMAGESEARCH_H */
