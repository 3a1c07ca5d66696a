/*
 * mrcImageModes.h: the pixel modes the image core stores, in one table.
 *
 * One row per mode: its name in mrcImageRecord.h, the bytes of one part, the parts
 * of a pixel (2 for the complex modes, which hold Fourier transforms), how a
 * part is encoded, and a name for people.  The storage mrcInit sizes, the
 * conversions of the pixel services, the file reader's checks and the tool's
 * descriptions all come from these rows; a mode is known exactly when it has
 * a row.
 *
 * MRC_IMAGE_MODE_TABLE(ROW) expands ROW(mode, bytesPerPart, parts, kind,
 * name) once per row, for code that needs the table at compile time;
 * mrcImageModeTable holds the same rows at run time.
 *
 * Compiles as C99 and as C++.
 */
#ifndef MRCIMAGEMODES_H
#define MRCIMAGEMODES_H

#include <stddef.h>

#include "mrcImageRecord.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How one part of a pixel is encoded. */
typedef enum mrcImageModeKind {
    mrcImageModeSigned = 0,   /* two's-complement integer */
    mrcImageModeUnsigned = 1, /* unsigned integer */
    mrcImageModeIEEE = 2      /* IEEE 754 binary16 or binary32 */
} mrcImageModeKind;

/*      mode               bytes parts kind                  name */
#define MRC_IMAGE_MODE_TABLE(ROW)                                                  \
    ROW(mrcCharImage,      1,    1,    mrcImageModeSigned,   "8-bit signed")         \
    ROW(mrcShortImage,     2,    1,    mrcImageModeSigned,   "16-bit signed")        \
    ROW(mrcFloatImage,     4,    1,    mrcImageModeIEEE,     "32-bit float")         \
    ROW(mrcComplexShortFT, 2,    2,    mrcImageModeSigned,   "complex 16-bit")       \
    ROW(mrcComplexFloatFT, 4,    2,    mrcImageModeIEEE,     "complex 32-bit float") \
    ROW(mrcUShortImage,    2,    1,    mrcImageModeUnsigned, "16-bit unsigned")      \
    ROW(mrcHalfFloatImage, 2,    1,    mrcImageModeIEEE,     "16-bit half float")

typedef struct mrcImageModeInfo {
    mrcImageMode     mode;
    int32_t          bytesPerPart;
    int32_t          parts;   /* 1 real, 2 complex */
    mrcImageModeKind kind;
    const char*      name;
} mrcImageModeInfo;

extern const mrcImageModeInfo mrcImageModeTable[];
extern const size_t mrcImageModeCount;

/* The row of a mode, or NULL when the core does not know it. */
const mrcImageModeInfo* mrcImageModeFind(mrcImageMode mode);

/* 1 for a complex mode (a Fourier transform), 0 for a real or unknown one. */
int mrcImageModeIsComplex(mrcImageMode mode);

#ifdef __cplusplus
}
#endif

#endif /* MRCIMAGEMODES_H */
