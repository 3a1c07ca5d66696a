/*
 * mrcImageSearch.h: where a reference best matches an image.  The answer is
 * that of the SSDA search (lmrcImageSSDAAutomaticThresholdAndFineSearch in
 * mrcImage.h) over a window of offsets, bit for bit, found far sooner: an
 * FFT cross-correlation picks a likely offset whose exact sum seeds the
 * threshold, and offsets that a lower bound of their sum (tile sums of the
 * reference) already puts at or above the threshold are skipped.
 *
 * The image is periodic: a reference reaching past an edge continues on the
 * opposite one.  Only section 0 of either image takes part.  The images are
 * only read.  Compiles as C99 and as C++.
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
 * Refused (mrcImageJobBadInput): a complex image or reference; window corners
 * not numbers or beyond +-LMRCIMAGESEARCH_CORNER_LIMIT; a window starting
 * below minus the image's size on x or y (the periodic wrap holds from there
 * up); a Threshold that is not a number.  An empty window (smax below smin)
 * is searched and finds nothing.
 * Progress: one step per column of offsets (one x).  Stopped or refused,
 * the search leaves *result unchanged. */
int lmrcImageSearch(lmrcImageSearchResult* result, const mrcImage* image, const mrcImage* ref,
                    const lmrcImageSearchInfo* info, const mrcImageJob* job,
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
