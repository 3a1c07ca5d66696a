/*
 * mrcImageStack.h: whether a job treats the sections of an image as images
 * of their own (a stack) or as one volume.
 *
 * MRC2014 says it through the space group ISPG: 0 is a single image or a
 * stack of images, 1 to 230 a volume, 401 to 630 a stack of volumes.  The
 * jobs that can do either (mrcImageResample.h, mrcImageArea.h) take an
 * mode, one of lmrcImageStackMode's values (held in an int, as every record
 * of the jobs holds its enumerations), that follows ISPG or overrides it.
 * A file's name may say it too: RELION's ".mrcs" is a stack whatever its
 * ISPG (lmrcImageStackModeOfName).  Compiles as C99 and as C++.
 */
#ifndef MRCIMAGESTACK_H
#define MRCIMAGESTACK_H

#include "mrcImage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum lmrcImageStackMode {
    lmrcImageStackAuto     = 0,  /* as ISPG says: 0 a stack, 1 .. 400 a volume; a stack
                                    of volumes (ISPG 401 and above) or a negative ISPG
                                    is not decided */
    lmrcImageStackSections = 1,  /* every section an image of its own, whatever ISPG says */
    lmrcImageStackVolume   = 2   /* the sections together one 3-D image */
} lmrcImageStackMode;

/* 1 when `image` is to be treated section by section, 0 when as one volume,
 * -1 when `mode` leaves it undecided (see lmrcImageStackAuto) or is not one
 * of lmrcImageStackMode's values.  A single section (N.z 1) is decided like
 * any other image; while its z axis is left alone both ways give the same
 * result. */
int lmrcImageIsStack(const mrcImage* image, int mode);

/* The mode for an image read from file `filename`: lmrcImageStackSections
 * when `mode` is lmrcImageStackAuto and the name ends in ".mrcs" (in any
 * case), RELION's convention for a stack of particles or micrographs, which
 * often carries ISPG 1; `mode` otherwise (a caller's choice overrides the
 * name, and another name leaves the choice to ISPG).  A null filename
 * gives `mode`. */
int lmrcImageStackModeOfName(const char* filename, int mode);

#ifdef __cplusplus
}
#endif

#endif /* MRCIMAGESTACK_H */
