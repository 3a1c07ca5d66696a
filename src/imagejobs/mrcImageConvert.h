/*
 * mrcImageConvert.h: an image stored in another MRC mode, through the image
 * core's own conversion (mrcPixelDataSet), with a count of what the
 * conversion could not keep.  Compiles as C99 and as C++.
 */
#ifndef MRCIMAGECONVERT_H
#define MRCIMAGECONVERT_H

#include "mrcImage.h"
#include "mrcImageJob.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a conversion changed beyond rounding. */
typedef struct lmrcImageConvertCount {
    long clipped;    /* values the mode cannot hold: integer modes stored them at the
                        nearest end of their range (saturation, infinities included),
                        mode 12 as +-infinity (beyond +-65504), mode 2 likewise beyond
                        the float range; counted as stored farther from the value than
                        rounding alone explains (integer modes: more than 0.5; the
                        float modes: a finite value stored infinite) */
    long nanToZero;  /* NaN values an integer mode stored as 0 (the float modes keep NaN) */
} lmrcImageConvertCount;

/* `in` in mode `mode` (mrcCharImage 0, mrcShortImage 1, mrcFloatImage 2,
 * mrcUShortImage 6, mrcHalfFloatImage 12): each value read as a double and
 * stored by the core, which rounds to nearest and saturates for the integer
 * modes and stores NaN there as 0.  Into `out` a new image (release it with
 * mrcImageFree) with `in`'s header, Mode `mode` and statistics recomputed;
 * into *count (unless NULL) what was clipped.  The same mode as `in` copies
 * it.  `out` must be a record without storage and not `in`; on any status
 * other than mrcImageJobDone `out` and *count are unchanged.
 *
 * Refused (mrcImageJobBadInput): `out` or `in` NULL; a Fourier transform
 * (complex mode) as `in` or as `mode`; any other mode; an image with an axis
 * beyond MRCIMAGEJOB_AXIS_LIMIT.  An image without pixels converts to one
 * without pixels.  mrcImageJobNoMemory: no memory for the result.
 * Progress: one step per section. */
int lmrcImageConvertMode(mrcImage* out, lmrcImageConvertCount* count, const mrcImage* in, int mode,
                         const mrcImageJob* job, char* message, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* MRCIMAGECONVERT_H */
