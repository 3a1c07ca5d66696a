/*
 * mrcImageFourier.h: Fourier transforms between a real single-section image
 * and the image core's half-plane complex layout (columns X 0 .. N.x/2, rows
 * by signed frequency Y from -(N.y/2) up, a negative index wrapping to
 * N.y + Y), computed by FFTW in double precision and stored as complex float.
 * The 1-D transforms of rows and columns go in blocks of a fixed size, on
 * job->threads threads (mrcImageJob.h): the result depends on the image
 * alone, never on the threads.
 *
 * Each job makes a new image in `out` (header copied from `in`, Mode changed,
 * storage from mrcInit) that the caller releases with mrcImageFree; `out`
 * must be a record without storage and not `in` itself.  On a failure `out`
 * is unchanged.  Progress: three steps (pixels read, transform made, result
 * stored).  Compiles as C99 and as C++.
 */
#ifndef MRCIMAGEFOURIER_H
#define MRCIMAGEFOURIER_H

#include "mrcImage.h"
#include "mrcImageJob.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The unnormalised transform of real image `in` (read by nearest pixel),
 * sum over x, y of in(x, y) exp(-2 pi i (X x / N.x + Y y / N.y)), as a
 * mrcComplexFloatFT image whose N and Length are those of `in`.
 * Refused (mrcImageJobBadInput): an image that is a transform already, or
 * that is not a single section with pixels (N.x, N.y > 0, N.z == 1). */
int lmrcImageFourierForward(mrcImage* out, const mrcImage* in, const mrcImageJob* job,
                            char* message, size_t size);

/* The real image whose transform is `in`, normalised so that the inverse of
 * the forward transform gives the image back up to rounding, as a
 * mrcFloatImage with its statistics (AMin, AMax, AMean) set.
 * Refused (mrcImageJobBadInput): an image that is not a transform, or not a
 * single section with pixels. */
int lmrcImageFourierInverse(mrcImage* out, const mrcImage* in, const mrcImageJob* job,
                            char* message, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* MRCIMAGEFOURIER_H */
