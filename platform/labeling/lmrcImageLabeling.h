/*
 * lmrcImageLabeling.h: connected-component labelling of an image.
 *
 * lmrcImageLabeling(label, in, mode) labels the regions of `in`: a pixel
 * belongs to a region when its value (part 0) is non-zero, NaN included, and
 * two pixels of a region are connected through shared faces (2 neighbours
 * in 1-D, 4 in 2-D, 6 in 3-D).  Regions are numbered 1, 2, ... in the order
 * their first pixel is met in a scan with x fastest, then y, then z; pixels
 * outside every region get 0.
 *
 * `label` receives in's 1024-byte header with Mode 2 (float), storage made by
 * mrcInit (any storage it held before is not released: pass a fresh record or
 * free it first), the labels, and statistics of the labels.  Returns the
 * number of regions; 0 when in has no pixels.  A label image that mrcInit
 * cannot make (its line through the message hook says why) and working
 * memory that cannot be had are reported through the failure handler
 * (mrcFailure.h; by default a message and exit status 1, as memoryAllocate
 * does); under a host's handler that returns, label is left without storage
 * and the result is 0.  `mode` is not read.  Labels are exact in the float image up to 2^24
 * regions, and positions up to 2^24 pixels per axis.  Compiles as C99 and
 * as C++.
 */
#ifndef LMRCIMAGELABELING_H
#define LMRCIMAGELABELING_H

#include "mrcImageCore.h"

#ifdef __cplusplus
extern "C" {
#endif

int lmrcImageLabeling(mrcImage* label, mrcImage* in, int mode);

#ifdef __cplusplus
}
#endif

#endif /* LMRCIMAGELABELING_H */
