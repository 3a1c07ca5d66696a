/*
 * mrcImageConvert.h: an image stored in another MRC mode, through the image
 * core's own conversion (mrcPixelDataSet), its values as they are or a range
 * of them scaled onto an integer mode's, with a count of what the conversion
 * could not keep.  Compiles as C99 and as C++.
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
                        mode 12 as +-infinity (from +-65520 on: the largest half float,
                        65504, takes what rounds to it, 65505 included, and 65520, halfway
                        to 2^16, rounds to even, which is infinity), mode 2 likewise beyond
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

/* `in` in an integer mode (mrcCharImage 0, mrcShortImage 1, mrcUShortImage
 * 6) with the values from `low` to `high` mapped linearly onto the mode's
 * whole range, as IMOD's newstack -mode scales: low becomes the mode's least
 * value and high its greatest (mode 0: -128 and 127, 1: -32768 and 32767,
 * 6: 0 and 65535),
 *     v' = least + (v - low) (greatest - least) / (high - low),  in double,
 * and v' is stored as lmrcImageConvertMode stores a value: rounded to
 * nearest, saturated, NaN as 0.  Values beyond low .. high (infinities too)
 * end at the mode's ends and are counted as clipped.  Otherwise as
 * lmrcImageConvertMode (the same mode as in's is scaled too); refused besides
 * (mrcImageJobBadInput): a float mode (2, 12, which hold the values as they
 * are), a low or high that is not finite, low not below high, or a range so
 * wide or narrow that its scale is not a finite positive number. */
int lmrcImageConvertModeScaled(mrcImage* out, lmrcImageConvertCount* count, const mrcImage* in, int mode,
                               double low, double high, const mrcImageJob* job, char* message, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* MRCIMAGECONVERT_H */
