/*
 * mrcImageCore.h: the image core's services on the image record
 * (mrcImageRecord.h), library imagecore: storage, pixel access, statistics
 * and release.
 *
 * The caller owns every record passed in; the storage belongs to the image
 * core (mrcInit, or a file read, mrcImageFile.h), or is the caller's, lent
 * (mrcImageBorrow), and is released with mrcImageFree.  Other services of the core: the mode table
 * (mrcImageModes.h), pixel access by tiles (mrcPixelDataBatch.h) and MRC2014
 * files (mrcImageFile.h).  Compiles as C99 and as C++.
 */
#ifndef MRCIMAGECORE_H
#define MRCIMAGECORE_H

#include "mrcImageRecord.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Allocates zeroed storage for N.x * N.y * N.z pixels of Mode (complex modes:
 * N.x / 2 + 1 columns of complex values); 0 on success.  Whatever the core
 * fields held before is ignored, neither read nor released.  On failure
 * (unknown mode, negative size, more than 2^62 bytes, which no memory holds,
 * or more than can be allocated) writes a line naming `name` (or mrcInit
 * when NULL) and the fault through the message hook (mrcFailure.h; by
 * default to standard error), returns -1 and leaves the record without
 * storage.  An axis of 0 gives an image without pixels. */
int    mrcInit(mrcImage* mrc, const char* name);
/* Gives the record the caller's pixels in place of storage of its own, so
 * that an image held elsewhere (a numpy array) is used without a copy:
 * `pixels` holds the N.x * N.y * N.z pixels of Mode that the header
 * describes, laid out as mrcInit's storage (x fastest, then y, then z; a
 * complex mode N.x / 2 + 1 columns of a real and an imaginary part), each
 * part in the machine's byte order and aligned to its size.  The services
 * read and write them as storage of the core's; with `writable` 0 they write
 * none of them: such a write is dropped and reported to the failure handler
 * (mrcFailure.h), naming the service.  The pixels stay the caller's:
 * mrcImageFree releases only what the core took to describe them, and they
 * must outlive the record's use.  Whatever the core fields held before is
 * ignored.  Returns 0; on failure (unknown mode, negative size, no or
 * misaligned pixels, no memory) writes a line naming `name` (or
 * mrcImageBorrow when NULL) through the message hook, returns -1 and leaves
 * the record without storage. */
int    mrcImageBorrow(mrcImage* mrc, void* pixels, int writable, const char* name);
/* Reads the value at (x, y, z) into *data and returns it.  part 0: real value
 * or real part, 1: imaginary part (0 for a real image).  how 0: nearest
 * pixel, floor(p + 0.5) per axis; 1: linear between floor(p) and floor(p) + 1;
 * others: nearest.  Real images: a neighbour beyond the stored pixels is the
 * edge pixel (so a read half a pixel past the end gives the last pixel), a
 * NaN position reads 0.  Complex images are addressed by frequency index,
 * X 0 .. N.x / 2, Y and Z from -N to N - 1 (negatives wrap), always at the
 * nearest index; outside reads 0.  No position touches memory outside the
 * storage; a record without storage reads 0. */
double mrcPixelDataGet(const mrcImage* mrc,
                       mrcImageParaTypeReal x, mrcImageParaTypeReal y, mrcImageParaTypeReal z,
                       double* data, int part, int how);
/* Writes data to the nearest pixel (complex: the nearest frequency index),
 * converted to the storage type: integer modes round to nearest (ties away
 * from zero) and saturate, NaN stores 0; float modes round as IEEE.  A write
 * outside the storage, of an unknown part, or to a record without storage is
 * dropped. */
void   mrcPixelDataSet(mrcImage* mrc,
                       mrcImageParaTypeReal x, mrcImageParaTypeReal y, mrcImageParaTypeReal z,
                       double data, int part);
/* Recomputes AMin, AMax and AMean from the stored values (complex: their
 * amplitudes), the mean summed in double: a NaN among them makes all three
 * NaN (numpy's min, max and mean; the file writer's RMS is then NaN too);
 * all three 0 without a value.  No other header byte changes.  mode is not
 * read. */
void   mrcStatDataSet(mrcImage* mrc, int mode);
/* Releases what mrcInit, mrcImageBorrow or a file read took, extended
 * header included (lent pixels stay the caller's), and leaves the record
 * without storage; harmless on such a record. */
void   mrcImageFree(mrcImage* mrc);

#ifdef __cplusplus
}
#endif

#endif /* MRCIMAGECORE_H */
