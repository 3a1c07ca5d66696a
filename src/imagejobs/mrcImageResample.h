/*
 * mrcImageResample.h: resampling to a new pixel size without aliasing, for
 * single images, stacks and volumes.  (lmrcImageSamplingUnitChange in
 * mrcImage.h samples point by point: coarsening with it drops pixels.)
 *
 * - lmrcImageFourierResample crops or pads the Fourier transform (FFTW in
 *   double): band-limited, the field's usual way to downsample.
 * - lmrcImageBin averages blocks of whole pixels.
 * - lmrcImageResample takes a method by name (or chooses it) and a new
 *   pixel size, checks the request and foresees the result's size and
 *   memory, then runs one of the two, or lmrcImageSamplingUnitChange: what
 *   the tool's resample and the Python module's do.
 *
 * Stacks and volumes (mrcImageStack.h): a stack is resampled section by
 * section in x and y, its z axis untouched (N.z, StartN.z, Length.z); a
 * volume in 3-D.  The output's sections may run on job->threads threads;
 * the Fourier resampling of single sections (a stack's, or a volume of one
 * section) shares the threads beyond one per section among each section's
 * 2-D transforms (mrcImageFourier.h), and that of a volume shares them among
 * its sections' 2-D transforms and the 1-D transforms along z.  The result
 * does not depend on them.
 *
 * The result, in `out`, is a new mrcFloatImage (storage from mrcInit, release
 * it with mrcImageFree) with `in`'s header except:
 *   N, Length, StartN   as each job says;
 *   M                   a volume: N; a stack: M.x = N.x, M.y = N.y, and M.z 1
 *                       when ISPG is 0 (the stack convention), else as in `in`;
 *   Mode                mrcFloatImage;
 *   AMin, AMax, AMean   recomputed (mrcStatDataSet).
 * OriginX, OriginY, ISPG, labels and the rest are kept.  The record has no
 * extended header of its own (the header's NSYMBT is copied); the caller
 * decides what of `in`'s to carry over.  `out` must be a record without
 * storage and not `in`; on any status other than mrcImageJobDone it is
 * unchanged.
 *
 * Refused (mrcImageJobBadInput), for both jobs: a null argument, or `out`
 * the same record as `in`; a Fourier transform (complex mode) as `in`; an
 * image without pixels or with an axis beyond MRCIMAGEJOB_AXIS_LIMIT; a
 * stack mode that leaves the image undecided (lmrcImageIsStack -1); a
 * request that changes z of a stack; a request that leaves no pixels along
 * an axis.  mrcImageJobNoMemory: no memory for the work or the result (the
 * image core's mrcInit also says so through the message hook, mrcFailure.h).
 * Progress: one step per output section, except a Fourier-resampled volume:
 * three steps (sections read and transformed, z resampled, stored).  Compiles as C99 and as C++.
 */
#ifndef MRCIMAGERESAMPLE_H
#define MRCIMAGERESAMPLE_H

#include "mrcImage.h"
#include "mrcImageJob.h"
#include "mrcImageStack.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What lmrcImageFourierResample makes.  Zero the record (= {0}) and set what
 * you need: zero in any field keeps the default, and fields may be added at
 * the end in later versions. */
typedef struct lmrcImageFourierResampleInfo {
    mrcImageParaTypeRealCoord    L;      /* wanted pixel size per axis, in the unit of
                                            Length (Angstrom); 0 leaves the axis alone */
    mrcImageParaTypeIntegerCoord N;      /* wanted size per axis, pixels; wins over L;
                                            0: from L */
    int                          stack;  /* an lmrcImageStackMode; default lmrcImageStackAuto */
} lmrcImageFourierResampleInfo;

/* `in` band-limited to a new grid of N' pixels per axis over the same
 * periodic extent: its discrete Fourier transform (unnormalised, in double)
 * keeps the frequencies both grids hold, is zero beyond them when padding,
 * and goes back to real space scaled by N'/N per axis so that the mean
 * value is kept (a constant image stays that constant).
 *
 * Size and pixel size, per axis (z only for a volume):
 *   N'      = info->N when positive; else, when info->L is not 0, the size
 *             lmrcImageSamplingUnitChange gives: k = Length / L in float,
 *             N' = trunc(float(N) * k); else N.
 *   Length' = the pixel size the new grid really has, E / N', which is L
 *             itself only when N * Length / L is a whole number: E, the
 *             extent N * Length as a file's cell holds it (computed in
 *             double and rounded to a float, mrcimage::cellOf), divided in
 *             double and rounded once, so that the result's cell is the
 *             input's (130 stays 130) wherever a float pixel size can give
 *             it back.  Equal sizes keep Length unchanged.
 *   StartN' = StartN * N' / N, truncated toward zero, so pixel 0 stays at
 *             the same place (the sampling positions of both grids start at
 *             pixel 0's centre).
 * Frequencies: index k runs over -(n/2) .. n - n/2 - 1 on an axis of n.  An
 * even axis has a Nyquist index -n/2 that stands for +n/2 as well; it is
 * handled as the transform of a real signal requires, which makes padding
 * followed by cropping back give the image again (up to rounding):
 *   cropping to an even n'  the output Nyquist is the sum of the input's
 *                           coefficients at +n'/2 and -n'/2;
 *   padding from an even n  the input Nyquist is split in halves between the
 *                           output's +n/2 and -n/2;
 *   otherwise               a frequency is copied when both grids hold it.
 * Per axis these are what scipy.signal.resample does; the n-dimensional
 * result is theirs applied along each axis in turn.
 * Memory besides the two images: a volume's transform kept as (N'.x / 2 + 1)
 * x N'.y x max(N.z, N'.z) complex doubles (16 bytes each; the volume itself
 * is never held in double), and a few sections per thread.
 *
 * Refused besides (mrcImageJobBadInput): info null; an L not a number,
 * infinite or negative; a negative N; an L on an axis whose pixel size is not
 * positive and finite; an N' beyond MRCIMAGEJOB_AXIS_LIMIT.  In a stack a nonzero L.z other than Length.z, or N.z other than
 * N.z, changes z and is refused; equal values are accepted. */
int lmrcImageFourierResample(mrcImage* out, const mrcImage* in, const lmrcImageFourierResampleInfo* info,
                             const mrcImageJob* job, char* message, size_t size);

/* What lmrcImageBin makes.  Zero the record and set what you need, as
 * lmrcImageFourierResampleInfo. */
typedef struct lmrcImageBinInfo {
    mrcImageParaTypeIntegerCoord factor;  /* pixels per block along each axis; 0 or 1
                                             leaves the axis alone */
    int                          stack;   /* an lmrcImageStackMode; default lmrcImageStackAuto */
} lmrcImageBinInfo;

/* `in` binned by whole-pixel blocks: output pixel i (per axis) is the mean,
 * summed in double, of the f pixels f i .. f i + f - 1 of `in`.
 *   N'      = N / f (integer division): the last N mod f pixels of an axis,
 *             which fill no block, are left out;
 *   Length' = E * f / N, E the extent as for lmrcImageFourierResample (in
 *             double, rounded once): Length * f, and the input's cell kept
 *             when f divides N;
 *   StartN' = StartN / f, truncated toward zero.  Pixel i' lies at the
 *             centre of its block, (f - 1) / 2 input pixels after input
 *             pixel f i'; the header's whole-pixel StartN cannot say that.
 * Refused besides (mrcImageJobBadInput): info null; a negative factor; a
 * factor larger than the axis (nothing left); in a stack a factor.z other
 * than 0 or 1. */
int lmrcImageBin(mrcImage* out, const mrcImage* in, const lmrcImageBinInfo* info, const mrcImageJob* job,
                 char* message, size_t size);

/* The binning factors that take `in` to the pixel size L (0 in a component
 * leaves that axis, factor 1): L / Length rounded to the nearest whole number
 * on each axis, into *factor.  mrcImageJobBadInput (and *factor unchanged)
 * when a ratio lies farther than 1e-3 of its value from a whole number, or
 * is below 1 (binning only coarsens), or L or the axis's pixel size is not a
 * positive finite number; the message names the axis and both sizes. */
int lmrcImageBinFactor(mrcImageParaTypeIntegerCoord* factor, const mrcImage* in, mrcImageParaTypeRealCoord L,
                       char* message, size_t size);

/* How lmrcImageResample makes the new pixels. */
typedef enum lmrcImageResampleMethod {
    lmrcImageResampleAuto    = 0,  /* Fourier when any axis gets coarser, else linear:
                                      coarsening never drops pixels */
    lmrcImageResampleFourier = 1,  /* lmrcImageFourierResample */
    lmrcImageResampleBin     = 2,  /* lmrcImageBin, factors from lmrcImageBinFactor */
    lmrcImageResampleNearest = 3,  /* lmrcImageSamplingUnitChange, sampling method 0 */
    lmrcImageResampleLinear  = 4   /* lmrcImageSamplingUnitChange, sampling method 1 */
} lmrcImageResampleMethod;

/* What lmrcImageResample makes.  Zero the record and set what you need, as
 * lmrcImageFourierResampleInfo. */
typedef struct lmrcImageResampleInfo {
    mrcImageParaTypeRealCoord L;       /* wanted pixel size per axis, in the unit of
                                          Length (Angstrom); 0 leaves the axis alone */
    int                       method;  /* an lmrcImageResampleMethod; default auto */
    int                       stack;   /* an lmrcImageStackMode; default lmrcImageStackAuto */
    mrcImageParaTypeReal      pixel;   /* one wanted pixel size for every axis the image
                                          is resampled along (lmrcImageResampleWanted);
                                          0: L says it */
    int                       bin;     /* a whole binning factor for the same axes, by
                                          lmrcImageBin; 0: none */
} lmrcImageResampleInfo;

/* What info asks of `in` along each axis.  With info->pixel (above 0), that
 * pixel size along every axis the image is resampled along: x and y of a
 * stack (lmrcImageIsStack 1 after info->stack) and of a single section (N.z
 * 1), x, y and z of a volume of more sections; with info->bin (above 0), that
 * factor along the same axes; otherwise info->L as it is.  Into *L the wanted
 * pixel sizes (0 keeps an axis; all 0 for a binning factor, which needs no
 * pixel size) and into *factor the binning factors (1 keeps an axis; all 1
 * without info->bin); either may be NULL.  Both are unchanged on a refusal
 * (mrcImageJobBadInput): a null `in` or info; a pixel not a number, infinite
 * or negative; a negative bin; pixel, bin and a nonzero L given together (one
 * of them says the request); a bin with a method other than auto or bin; a
 * pixel or bin for an image of more than one section whose stack mode leaves
 * it undecided (a stack of volumes, ISPG 401 and above), which would leave z
 * in doubt. */
int lmrcImageResampleWanted(mrcImageParaTypeRealCoord* L, mrcImageParaTypeIntegerCoord* factor, const mrcImage* in,
                            const lmrcImageResampleInfo* info, char* message, size_t size);

/* `in` at the pixel sizes info asks for (lmrcImageResampleWanted: L, or
 * one pixel size along every axis the image is resampled along) by
 * info->method: "auto" is Fourier when an axis's wanted pixel size is larger
 * than its pixel size, linear otherwise; or binned by info->bin along those
 * axes (lmrcImageBin; auto is bin then).  Whether the sections are a stack
 * follows info->stack, except that an image the mode leaves undecided
 * (lmrcImageIsStack -1) is taken section by section while its z pixel size
 * stays (both ways give the same result then).
 *
 * Before anything is made it works out the new size per axis, as the method
 * will (Fourier and nearest or linear: trunc(float(N) * Length / L); bin:
 * N / factor) and refuses (mrcImageJobBadInput), besides what the method
 * and lmrcImageResampleWanted refuse: a null argument, out the same record
 * as in, a Fourier transform,
 * an image without pixels or with an axis beyond MRCIMAGEJOB_AXIS_LIMIT; a
 * method or stack mode not of the enumerations; an L negative or not
 * finite, or an L on an axis whose pixel size is not positive and finite; a
 * change of z in a stack, or in an undecided image; a new size of 0, or
 * beyond MRCIMAGEJOB_AXIS_LIMIT, on any axis.  mrcImageJobNoMemory: a
 * result that, with the method's work (Fourier: a complex double per
 * stored coefficient of the volume's transform, or of a section's per
 * thread), would take more bytes than the machine's memory, whatever
 * allocating it would promise; and memory that runs out.
 *
 * The result, in `out` (a record without storage, not `in`; unchanged on
 * any status but mrcImageJobDone): Fourier and bin as those jobs make it;
 * nearest and linear lmrcImageSamplingUnitChange's, in in's Mode, with M on
 * the new grid as the other two set it and statistics recomputed.  Progress
 * and threads are the method's (nearest and linear report none and use
 * one). */
int lmrcImageResample(mrcImage* out, const mrcImage* in, const lmrcImageResampleInfo* info, const mrcImageJob* job,
                      char* message, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* MRCIMAGERESAMPLE_H */
