/*
 * mrcImageArea.h: the connected regions of an image, a stack or a volume as
 * an area map (every pixel of a region holds its region's size in pixels,
 * as lmrcImageCalcArea makes it), a label image and a table of regions with
 * the statistics of OpenCV's connectedComponentsWithStats.
 *
 * Regions are the non-zero pixels (NaN included), or with a threshold the
 * pixels above it, connected through shared faces (lmrcImageLabeling.h).
 * A stack (mrcImageStack.h) is measured section by section: a region never
 * reaches into the next section.  A volume is measured in 3-D.
 *
 * Labels are 1, 2, ... over the whole image, unique across a stack: each
 * section's regions are numbered in the order their first pixel is met
 * (x fastest, then y) and the sections follow one another, so the regions of
 * section z come after those of every earlier section.  In a volume the
 * numbering runs x fastest, then y, then z.  Both are the numbering of
 * scipy.ndimage.label (a volume with its default structure, a stack with the
 * in-plane cross alone).  With a least area the regions smaller than it are
 * gone, as if never found: the others keep their order and are numbered
 * 1, 2, ... without gaps.  Compiles as C99 and as C++.
 */
#ifndef MRCIMAGEAREA_H
#define MRCIMAGEAREA_H

#include "mrcImage.h"
#include "mrcImageJob.h"
#include "mrcImageStack.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How to find the regions.  Zero the record (= {0}) and set what you need:
 * zero in any field keeps the default, and fields may be added at the end.
 * A null pointer in its place takes every default. */
typedef struct lmrcImageAreaInfo {
    int                stack;          /* an lmrcImageStackMode; default lmrcImageStackAuto */
    int                flagThreshold;  /* non-zero: regions are the pixels whose value is
                                          above threshold (NaN is not); 0: the non-zero
                                          pixels */
    double             threshold;      /* finite */
    long               minArea;        /* regions of fewer pixels are dropped from
                                          the area map, the labels and the table,
                                          and the rest renumbered 1, 2, ... in
                                          their order; 0 or 1: none is dropped */
} lmrcImageAreaInfo;

/* One region.  Positions in pixels from 0, x the column, y the row, z the
 * section. */
typedef struct lmrcImageAreaRegion {
    long   label;        /* its value in the label image, 1 upwards */
    long   section;      /* a stack: the section holding it; a volume: -1 */
    long   area;         /* pixels */
    long   x, y, z;      /* bounding box: first column, row, section ... */
    long   width, height, depth;  /* ... and its extent (a stack: depth 1) */
    double centroidX, centroidY, centroidZ;  /* mean position of its pixels */
} lmrcImageAreaRegion;

typedef struct lmrcImageAreaTable {
    long                 count;    /* regions, labels 1 .. count */
    lmrcImageAreaRegion* regions;  /* regions[i] has label i + 1; release with
                                      lmrcImageAreaTableFree */
} lmrcImageAreaTable;

/* The regions of the real image `in`, into whichever of `area`, `label` and
 * `table` is not NULL (at least one):
 *   area   a new mrcFloatImage with `in`'s header, Mode mrcFloatImage and its
 *          statistics: each region's pixels hold its area (exact up to 2^24
 *          pixels, the float's limit; the table's area is exact beyond),
 *          every other pixel 0;
 *   label  a new mrcFloatImage, likewise, holding the labels (0 outside);
 *   table  the regions by label.
 * The images have no extended header of their own (NSYMBT copied); release
 * them with mrcImageFree and the table with lmrcImageAreaTableFree.  Each
 * image record must be without storage and none may be `in`; on any status
 * other than mrcImageJobDone all three are unchanged.
 *
 * Refused (mrcImageJobBadInput): `in` NULL, or all three results NULL; a
 * Fourier transform (complex mode); an image without pixels or with an axis
 * beyond MRCIMAGEJOB_AXIS_LIMIT; a stack mode that leaves the image undecided
 * (lmrcImageIsStack -1); a threshold not finite; a negative minArea; more
 * than 2^24 regions in a section or a volume, or kept in all (the float
 * label image would not hold them exactly).
 * mrcImageJobNoMemory: no memory for the images or the table.
 * lmrcImageCalcArea announces "lmrcImageCalcArea Start" through the message
 * hook (mrcFailure.h) once per section of a stack, once for a volume.  The
 * label image or the working memory that the labelling routine it calls
 * cannot have is reported through the failure handler (by default the
 * process ends; under a handler that returns: mrcImageJobRoutineFailed).
 * Progress: a stack one step per section (sections may run on job->threads
 * threads); a volume two steps (regions labelled, table made). */
int lmrcImageAreaMap(mrcImage* area, mrcImage* label, lmrcImageAreaTable* table, const mrcImage* in,
                     const lmrcImageAreaInfo* info, const mrcImageJob* job, char* message, size_t size);

/* Releases the regions and empties the table; a zeroed or emptied table is
 * left as it is. */
void lmrcImageAreaTableFree(lmrcImageAreaTable* table);

#ifdef __cplusplus
}
#endif

#endif /* MRCIMAGEAREA_H */
