/*
 * mrcImage.h: the image operations (library imageops) and their parameter
 * records.  It includes what a caller of them needs besides: the image
 * record and the image core's services (mrcImageCore.h, mrcImageRecord.h)
 * and the CTF parameters (ctfInfo.h).
 *
 * Operations read and write only the header and reach pixels through
 * mrcPixelDataGet and mrcPixelDataSet.  Units: Length holds the size of ONE
 * pixel in Angstrom, positions and offsets are in pixels from 0 at the first
 * pixel, spatial frequencies in 1/Angstrom.  Compiles as C99 and as C++.
 */
#ifndef MRCIMAGE_H
#define MRCIMAGE_H

#include <stddef.h>
#include <stdint.h>

#include "ctfInfo.h"
#include "mrcImageCore.h"
#include "mrcImageRecord.h"
#include "mrcopsVersion.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Parameter records of the operations.                                 */

/* The request of lmrcImageSamplingUnitChange. */
typedef struct lmrcImageSamplingUnitChangeInfo {
    mrcImageParaTypeRealCoord    L;  /* new pixel size per axis, in the unit of Length
                                        (Angstrom); 0 keeps the input's */
    mrcImageParaTypeIntegerCoord N;  /* not read */
    mrcImageParaTypeInteger      SamplingMethodMode;  /* mrcPixelDataGet's method for every
                                                         read: 0 nearest, 1 linear */
} lmrcImageSamplingUnitChangeInfo;

/* The state of an SSDA search (lmrcImageSSDAAutomaticThresholdAndFineSearch),
 * owned by the caller.  Offsets and positions are in pixels. */
typedef struct lmrcImageSSDAInfo {
    double                    Threshold;  /* in: only a complete sum strictly below it counts;
                                             out: the best sum found (as given if none) */
    double                    Error;      /* sum at the offset evaluated last (partial when
                                             abandoned) */
    mrcImageParaTypeRealCoord p;          /* offset being evaluated; z is never changed */
    mrcImageParaTypeRealCoord optimump;   /* best offset found (as given if none) */
    mrcImageParaTypeRealCoord smin;       /* window's lower corner, x and y */
    mrcImageParaTypeRealCoord smax;       /* window's upper corner, inclusive, x and y */
    mrcImageParaTypeRealCoord predict;    /* neither read nor written */
    mrcImageParaTypeInteger   n;          /* pixel pairs added into Error */
} lmrcImageSSDAInfo;


/* ------------------------------------------------------------------ */
/* Image operations (library imageops).                                 */

/* The operations keep pixel positions in float counters that grow by 1.0,
 * which reach every whole number up to 2^24 and no further.  An image or a
 * window that a counter cannot step through, a size beyond
 * MRC_FLOAT_COUNT_MAX on an axis that its loops reach (an axis is not
 * reached when one outside it in the operation's loop order has no pixels),
 * is refused before anything is changed: the operation reports it through
 * the failure handler (mrcFailure.h), which by default writes the line to
 * standard error and ends the process with exit status 1; under a host's
 * handler that returns, the operation returns with its outputs untouched
 * unless its own comment below says otherwise.
 *
 * Every operation reaches pixels only through mrcPixelDataGet and
 * mrcPixelDataSet, so it works on every mode of the core (mrcImageModes.h),
 * values passing between images as doubles.  None keeps state between calls;
 * calls on disjoint records may run in different threads. */
#define MRC_FLOAT_COUNT_MAX 16777216

/* Pastes src into dst: the src pixel at (x, y, z) goes to dst at
 * (x + to.x, y + to.y, z + to.z), so src's first pixel lands at `to`.
 *
 *   dst  an image with storage (mrcInit or a read); only its pixel values
 *        change: its header, statistics included, stays as it was (call
 *        mrcStatDataSet afterwards for statistics that describe the pixels).
 *   src  read only; its N alone decides what is copied.  May be dst, reads
 *        and writes then interleave in the loop order.
 *   to   offset in pixels, negative or fractional; a destination position
 *        goes to the nearest pixel and is dropped outside dst.
 *
 * Only value part 0 is copied (the real parts of complex images); each value
 * is converted to dst's mode by the core.  Loops z, y, x (x innermost).
 * Fails (reported, dst untouched) for a src beyond the float counters. */
void lmrcImageCopy(mrcImage* dst, const mrcImage* src, mrcImageParaTypeRealCoord to);

/* Resamples in to new pixel sizes into out.
 *
 *   out   receives in's whole header with, per axis a, Length.a = info.L.a
 *         (in's where info.L.a is 0), N.a = trunc(in.N.a * k.a) and
 *         StartN.a = trunc(in.StartN.a * in.Length.a / out.Length.a), where
 *         k.a = in.Length.a / out.Length.a (single precision throughout);
 *         then storage of in's Mode from mrcInit.  What out held before is
 *         overwritten, not released.  M, the statistics and the rest of the
 *         header stay in's: a caller that writes out sets M and calls
 *         mrcStatDataSet.
 *   in    read only; must not be out.  Pixel sizes must be positive for the
 *         result to mean anything (sizes of 0 on both sides keep the axis;
 *         a size product that is negative or NaN gives N 0, never a
 *         negative N).
 *   mode  not read.
 *   info  the new pixel sizes, and the sampling method of every read.
 *
 * out(x, y, z) = in read at (x / k.x, y / k.y, z / k.z): point sampling, no
 * averaging, so coarser pixels take every k-th input pixel.  Loops x, y, z
 * (z innermost).  Fails (reported) for an output beyond the counters (out
 * untouched) and when mrcInit gives out no storage (out put back as it was
 * before the call). */
void lmrcImageSamplingUnitChange(mrcImage* out, const mrcImage* in, long mode,
                                 lmrcImageSamplingUnitChangeInfo info);

/* Maps the connected regions of in to their areas.
 *
 *   area   receives in's header and storage of in's Mode: every pixel of a
 *          region holds the number of pixels of its region (a count, the
 *          pixel size is not applied; clipped by the mode's range), every
 *          other pixel 0; statistics recomputed.
 *   label  receives lmrcImageLabeling's label image: 0 outside the regions,
 *          1, 2, ... for the regions of non-zero pixels, face-connected in
 *          3-D; statistics recomputed.
 *   in     the image measured; its pixels are read by the labelling only.
 *   mode   not read.
 *
 * Writes the line "lmrcImageCalcArea Start" through the message hook
 * (mrcFailure.h; by default to standard error) on every call, first.  Loops
 * x, y, z (z innermost).  Fails (reported) for an in beyond the counters,
 * before the labelling, for a label AMax that gives no 32-bit count table,
 * and when mrcInit gives area no storage; a refusal, such a failure, or a
 * failure that a service it calls reports (lmrcImageLabeling's label image
 * or working memory, memoryAllocate's table), leaves area untouched; label
 * is then as the labelling left it. */
void lmrcImageCalcArea(mrcImage* area, mrcImage* label, mrcImage* in,
                       mrcImageParaTypeInteger mode);

/* Corrects, in place, a Fourier transform for the microscope's contrast
 * transfer function: each stored coefficient of section 0 is multiplied by
 * the weight at its frequency (X dX, Y dY), dX = 1 / (N.x Length.x) and
 * dY = 1 / (N.y Length.y) in 1/Angstrom.
 *
 *   dstfft  a complex transform (the half plane of mrcImageFourier.h's
 *           layout): N and Length are the real image's size and pixel size
 *           (Angstrom), which must be positive.  Its header is not changed.
 *   ctf     the microscope (ctfWeight.h): the weight is
 *           ctfWeightForCorrection(ctf, R, mode) at the radius R, or, when
 *           flagAstigmatism is non-zero, ctfWeightForCorrection2D(ctf, X dX,
 *           Y dY, mode).  With flagWin non-zero the weight is tapered by
 *           (cos(pi t) + 1) / 2, t = (R - CutLow) / (CutHigh - CutLow),
 *           strictly between CutLow and CutHigh, and is 0 from CutHigh on.
 *           ctf->mode is set to 1.
 *   mode    the weight's mode, 0 .. 9 (ctfWeight.h: 0 phase flip, 1 multiply
 *           by the CTF, 2 Wiener, 3 clipped division, 4 cut division, 5 cut
 *           phase flip, 6 none, 7 .. 9 as 0).
 *
 * Writes the line "Astigmatism N" (flagAstigmatism) through the message
 * hook (mrcFailure.h; by default to standard error) on every call, first.
 * Visits the rows -(N.y/2) .. N.y - N.y/2 - 1 (integer division) and, in
 * each, the columns 0 .. N.x/2; other sections are left as they are.
 * Fails (reported) for a mode outside 0 .. 9 and a transform whose
 * frequency counters would pass 2^24: N.y above 2 x MRC_FLOAT_COUNT_MAX, or
 * N.x of 2 x MRC_FLOAT_COUNT_MAX or more with rows to visit.  Neither the
 * image nor ctf->mode is changed then. */
void lmrcImageCTFCompensation(mrcImage* dstfft, ctfInfo* ctf, long mode);

/* Locates ref in in by the sequential similarity detection algorithm: for
 * every offset p of the window smin .. smax, inclusive, stepping by 1 (x
 * outer, y inner), the sum of |ref(x, y) - in(p + (x, y))| over ref's pixels,
 * in taken as periodic (a position wraps into 0 .. N - 1), is abandoned as
 * soon as it exceeds info->Threshold; a complete sum strictly below it
 * becomes the new Threshold and p the new optimump, so of equal sums the
 * first visited wins.
 *
 *   in, ref  read only; section 0 of each, any real mode.  The wrap is
 *            exact for offsets from -N of in upwards, and the positions are
 *            whole numbers while N + p + x stays at most 2^24 on each axis.
 *   info     in: smin, smax, Threshold (infinity searches every offset;
 *            lmrcImageSearch, mrcImageSearch.h, finds the same answer far
 *            sooner), optimump (kept when no offset beats Threshold) and
 *            p.z.  Out: optimump and Threshold, the best offset and its sum;
 *            Error and n of the last offset evaluated; p where the loops
 *            ended.
 *   mode     not read.
 *
 * Fails (reported, info untouched) for a window whose offsets a float cannot
 * step through (an axis that is searched, smin <= smax, x and then y, must
 * have smin >= -MRC_FLOAT_COUNT_MAX and smax < MRC_FLOAT_COUNT_MAX), and a
 * ref beyond the counters of the residual. */
void lmrcImageSSDAAutomaticThresholdAndFineSearch(const mrcImage* in, const mrcImage* ref,
                                                  lmrcImageSSDAInfo* info,
                                                  mrcImageParaTypeInteger mode);
/* The SSDA sum at the one offset info->p into info->Error (double precision,
 * x outer, y inner over ref's pixels) and the number of pixel pairs added into
 * info->n, stopping right after the pair that takes Error above
 * info->Threshold (a Threshold of infinity gives the complete sum).  Reads p
 * and Threshold, writes only Error and n; mode is not read.  Fails
 * (reported, Error and n untouched) for a ref beyond the counters. */
void __lmrcImageResidualDifferenceAdditionForSSDA(const mrcImage* in, const mrcImage* ref,
                                                  lmrcImageSSDAInfo* info,
                                                  mrcImageParaTypeInteger mode);

#ifdef __cplusplus
}
#endif

#endif /* MRCIMAGE_H */
