/*
 * mrcImageSearch.h: where a reference best matches an image, and the best
 * few places, by one of three scores of every offset of a window:
 *
 *   sad  the sum of absolute differences, least best (the default).  The
 *        answer is that of the SSDA search
 *        (lmrcImageSSDAAutomaticThresholdAndFineSearch in mrcImage.h) over
 *        the window, bit for bit, found far sooner and on every core: lower
 *        bounds of the sums (sums of absolute differences of 2 x 2 block sums
 *        or of single pixels, in single precision or 16-bit whole numbers,
 *        with a margin for every rounding) drop the offsets they can, the
 *        sums left run on several offsets at once, each in the routine's own
 *        order, footprints of one constant value are settled at once
 *        (docs/reference-search.md has the proofs).  Windows that start at a
 *        fraction of a pixel (and images or windows whose positions pass
 *        2^24) are searched through the SSDA routine's own sums (same answer,
 *        one core, far later); so are windows with fewer pixel pairs to
 *        compare than the image has pixels, where the fast search's reading of
 *        the whole image would cost more.  Where nothing can be dropped (a
 *        faint particle in noise) the sums cost about N.x N.y times the
 *        reference's pixels, at about the rate of a brute force's SIMD loop.
 *   ncc  the zero-mean normalised cross-correlation, greatest best (OpenCV's
 *        TM_CCOEFF_NORMED on the periodic image):
 *            sum (r - mean r)(i - mean i) / sqrt(sum (r - mean r)^2 sum (i - mean i)^2)
 *        over the reference's pixels r and the image's pixels i under it,
 *        the means over the footprint; -1 to 1.
 *   ssd  the sum of squared differences sum (r - i)^2, least best (OpenCV's
 *        TM_SQDIFF on the periodic image).
 *
 * ncc and ssd come from FFTW cross-correlations of the whole periodic
 * section and sums over every footprint, in double precision, at a cost
 * that does not depend on the reference's size (about three transforms of
 * the image); their scores are exact up to rounding (about 1e-12 of the
 * footprint's sum of squares), so of offsets whose scores differ by less
 * than that the first found may not be the first visited.
 *
 * The image is periodic: a reference reaching past an edge continues on the
 * opposite one.  An offset (x, y) places the reference's pixel (0, 0), its
 * corner, on image pixel (x, y); the centre of the reference's box is then
 * at (x + (N.x - 1) / 2, y + (N.y - 1) / 2), the reference's N.  The image's
 * section info->section is searched as an image of its own (a stack's or a
 * volume's sections alike: the search is 2-D); the reference has one section.
 * The images are only read (the searches keep a copy of the section's values:
 * 4 bytes a pixel, 8 where a value is not a float; ncc and ssd also its
 * transform in double, 8 bytes a pixel, and the score map's 4 when asked
 * for).  Compiles as C99 and as C++.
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

/* The widest window a program's search takes: offsets along an axis
 * (lmrcImageSearchRequestFault). */
#define LMRCIMAGESEARCH_WINDOW_LIMIT 1e6f

/* How the offsets are scored (lmrcImageSearchInfo.metric). */
typedef enum lmrcImageSearchMetric {
    lmrcImageSearchSAD = 0,  /* sum of absolute differences, least best: the SSDA answer */
    lmrcImageSearchNCC = 1,  /* zero-mean normalised cross-correlation, greatest best */
    lmrcImageSearchSSD = 2   /* sum of squared differences, least best */
} lmrcImageSearchMetric;

/* What to search.  Fill it with lmrcImageSearchInfoInit, then change what
 * you need: fields may be added at the end in later versions, and the
 * initialiser gives each its default. */
typedef struct lmrcImageSearchInfo {
    mrcImageParaTypeRealCoord smin;  /* first offset (x, y; z unused) */
    mrcImageParaTypeRealCoord smax;  /* last offset, inclusive; offsets are smin + whole steps */
    double Threshold;  /* sad, ssd: only a score strictly below it counts; ncc: only one
                          strictly above it.  HUGE_VAL (the initialiser's): no bound, for
                          every metric (sad then seeds its own bound: same answer, sooner) */
    int metric;        /* an lmrcImageSearchMetric; the initialiser's: lmrcImageSearchSAD */
    int section;       /* the image's section searched (z), 0 .. N.z - 1; the initialiser's: 0 */
    mrcImageParaTypeRealCoord minDistance;  /* peaks: how far apart along x and y (z unused),
                          whole pixels; 0 (the initialiser's): the reference's N.x and N.y */
    mrcImage* scores;  /* ncc and ssd: NULL (the initialiser's), or a record without
                          storage that receives the score of every offset of the window
                          (see lmrcImageSearchPeaks); sad: must be NULL */
} lmrcImageSearchInfo;

/* Every offset of `image`, (0, 0) to (N.x - 1, N.y - 1), of its section 0,
 * scored by sad, no threshold, peaks a reference size apart, no score map. */
void lmrcImageSearchInfoInit(lmrcImageSearchInfo* info, const mrcImage* image);

typedef struct lmrcImageSearchResult {
    int                       flagFound;  /* 1: some offset's sum was below Threshold */
    mrcImageParaTypeRealCoord optimump;   /* that offset (z 0); NaN when none */
    double                    sum;        /* its score (the sum of absolute differences for sad, the
                                             correlation for ncc, the sum of squares for ssd);
                                             Threshold when none */
} lmrcImageSearchResult;

/* The first offset of the window, x outer and y inner, with the best score
 * of those that pass info->Threshold, and that score, into *result (sad:
 * the least sum of absolute differences |ref(x, y) - image((offset + (x, y))
 * mod N)|, as the SSDA search gives it).
 *
 * Threads: job->threads (0 or less, or a null job: the CPUs the process may
 * use, mrcImageJobUsableCpus, fewer for a small image or window; at most
 * 256); the answer does not depend on them.
 * Refused (mrcImageJobBadInput): a complex image or reference; a reference
 * of more than one section; a section outside the image; an unknown metric;
 * window corners not numbers or beyond +-LMRCIMAGESEARCH_CORNER_LIMIT; a
 * window starting below minus the image's size on x or y (the periodic wrap
 * holds from there up); a Threshold that is not a number; a minimum
 * distance that is neither 0 nor a whole number from 1 to 2^24; a score
 * map asked of sad.  ncc and ssd also refuse a window that does not start
 * on whole pixels, a reference larger than the image or with a value that
 * is not a finite number, and (ncc) a reference of one constant value, whose
 * correlation is not defined.  An empty window (smax below smin) is searched
 * and finds nothing.  ncc and ssd score an image footprint of one constant
 * value (ncc: 0) as any other, and give no score (NaN, never an answer) to
 * a footprint that meets a value that is not a finite number.
 * Memory (sad): besides its copy of the section's values the search holds
 * about 1.5 times the section's pixels as floats; without that memory it
 * takes a slower way (the exact sum at every offset, or the SSDA routine's
 * own sums when even the copy cannot be had: same answer, far later), and
 * memory that runs out once it has reported progress gives
 * mrcImageJobNoMemory, as does memory for ncc and ssd.
 * mrcImageJobRoutineFailed when the SSDA routine, searching a window the
 * fast search leaves to it, reports a failure (a reference beyond its float
 * counters).
 * Progress: one step per column of offsets (one x), called from the
 * caller's thread; the steps of the fast search and of ncc and ssd stand
 * for their share of the work rather than for the column itself.  Stopped
 * or refused, the search leaves *result (and info->scores) unchanged. */
int lmrcImageSearch(lmrcImageSearchResult* result, const mrcImage* image, const mrcImage* ref,
                    const lmrcImageSearchInfo* info, const mrcImageJob* job,
                    char* message, size_t size);

/* The `count` best offsets of the window, each with its score, pairwise at
 * least the minimum distance D (info->minDistance; by default the
 * reference's size) apart, into peaks[0 .. *found - 1]:
 *
 *   peaks[0] is lmrcImageSearch's answer;
 *   peaks[k] is the first offset in visiting order (x outer, y inner) with
 *   the best score passing info->Threshold among the offsets of the window
 *   far enough from peaks[0 .. k - 1], where offset p is far enough from
 *   offset q when its periodic distance from q along x,
 *       d = |p.x - q.x| mod N.x,  min(d, N.x - d)    (N: the image's size),
 *   is at least D.x, or that along y is at least D.y: at the default
 *   distance the two footprints share no pixel of the periodic image.
 *
 * This is greedy non-maximum suppression in order of (score, visiting
 * order).  Offsets a period apart are at distance 0: a window longer than
 * the image gives each place once.  *found counts the peaks found (the
 * search ends when no offset of the window far enough from all of them
 * passes the threshold); entries from *found to count - 1 are set as a
 * search that found nothing sets its result (flagFound 0, optimump NaN, sum
 * Threshold).  No more than lmrcImageSearchPeaksMost(...) peaks can be
 * found: a caller may size peaks (and count) by it.  The peaks cost about one
 * search: sad carries a bounded set of candidates with their exact sums
 * through its single pass (where the set overflows, a further pass per peak
 * left, which is rare), ncc and ssd pick them from the score map.
 *
 * With info->scores (ncc and ssd), once the job is done *scores is a new
 * image of mode mrcFloatImage (the caller releases it with mrcImageFree):
 * pixel (i, j) holds the score of offset (smin.x + i, smin.y + j), the window
 * cut to one period of the image along each axis, NaN where there is no
 * score; its pixel size is the image's, its other header fields are those
 * of a new image.  What *scores held before is not released; an empty
 * window makes no map and leaves *scores as it was.
 *
 * Refused as lmrcImageSearch, and when count is below 1 or peaks or found is
 * NULL.  Progress: as lmrcImageSearch's, one step per column of offsets.
 * Stopped or refused, peaks, *found and info->scores are left unchanged. */
int lmrcImageSearchPeaks(lmrcImageSearchResult* peaks, int count, int* found, const mrcImage* image,
                         const mrcImage* ref, const lmrcImageSearchInfo* info, const mrcImageJob* job,
                         char* message, size_t size);

/* What a program refuses of a request before it searches, beyond what the
 * search itself refuses (as the tool's find and the Python module's find
 * do): lmrcImageSearchRequestLargerReference, a reference larger than the
 * image along x or y (sad would lay it over itself round the periodic
 * image); lmrcImageSearchRequestEmptyWindow, smax below smin on x or y (the
 * search would find nothing); lmrcImageSearchRequestWideWindow, smax - smin
 * beyond LMRCIMAGESEARCH_WINDOW_LIMIT on x or y; in that order.  0
 * (lmrcImageSearchRequestFine) for a request none of these fit.  Each
 * program words the message for its own arguments. */
typedef enum lmrcImageSearchRequest {
    lmrcImageSearchRequestFine = 0,
    lmrcImageSearchRequestLargerReference = 1,
    lmrcImageSearchRequestEmptyWindow = 2,
    lmrcImageSearchRequestWideWindow = 3
} lmrcImageSearchRequest;
int lmrcImageSearchRequestFault(const mrcImage* image, const mrcImage* ref, const lmrcImageSearchInfo* info);

/* The most peaks lmrcImageSearchPeaks can find on this window: no more than
 * its offsets (one period of the image along each axis at most), nor than
 * the image's pixels over the minimum distance's box (peaks at that
 * distance have disjoint boxes on the periodic image).  0 for an empty
 * window, or one the search refuses. */
long lmrcImageSearchPeaksMost(const mrcImage* image, const mrcImage* ref, const lmrcImageSearchInfo* info);

/* An offset of the window whose sum is likely to be least, picked by the
 * least sum of squared differences from an FFT cross-correlation; it is one
 * of the offsets the search visits.  This and lmrcImageSearchSeedThreshold
 * serve the SSDA routine, which reads section 0 of either image: they read
 * the same, and of info only the window.  1 and the offset in *offset (z 0), or 0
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
