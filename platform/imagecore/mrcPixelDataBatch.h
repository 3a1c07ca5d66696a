/*
 * mrcPixelDataBatch.h: the image core's optional batch services, many
 * pixels in one call.
 *
 * Each service is defined as exactly what a sequence of single
 * mrcPixelDataGet / mrcPixelDataSet calls gives, in the order stated; the
 * core serves it with typed loops and without a call per pixel.  A core that
 * offers them publishes the table mrcPixelDataBatchTable beside its
 * mrcPixelDataGet, in the same object module, so that linking the pixel
 * services brings the table and a stand-in of them brings none.
 *
 * A caller asks mrcPixelDataBatchOfLinkedCore(): it returns the table only
 * when one is linked and its single-pixel entries are the very
 * mrcPixelDataGet and mrcPixelDataSet the caller calls; otherwise NULL, and
 * the caller makes the single calls, so that a stand-in or another core sees
 * exactly those.  The table is referenced weakly: a program without it links
 * and runs unchanged.
 *
 * Tiles.  A tile is the product of three axes: nx positions along x, ny
 * along y, nz along z.  Position (i, j, k) is (x_i, y_j, z_k); values and
 * calls go through a tile x fastest, then y, then z (value index
 * i + nx (j + ny k)).  An axis gives its positions as the list `at`, or,
 * when `at` is NULL, as the run start + (float) i, the sum formed in single
 * precision, which is what a float counter growing by 1.0 from 0 gives
 * added to start.  A count of 0 on any axis makes an empty tile.
 *
 * Compiles as C99 and as C++.
 */
#ifndef MRCPIXELDATABATCH_H
#define MRCPIXELDATABATCH_H

#include <math.h>
#include <stddef.h>

#include "mrcImageCore.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mrcPixelAxis {
    size_t                      n;
    const mrcImageParaTypeReal* at;    /* n positions, or NULL for the run */
    mrcImageParaTypeReal        start; /* the run's first position */
} mrcPixelAxis;

typedef struct mrcPixelTile {
    mrcPixelAxis x, y, z;
} mrcPixelTile;

typedef struct mrcPixelDataBatch {
    /* The single services this table belongs with. */
    double (*get)(const mrcImage* mrc, mrcImageParaTypeReal x, mrcImageParaTypeReal y,
                  mrcImageParaTypeReal z, double* data, int part, int how);
    void (*set)(mrcImage* mrc, mrcImageParaTypeReal x, mrcImageParaTypeReal y,
                mrcImageParaTypeReal z, double data, int part);

    /* values[i + nx (j + ny k)] = get(mrc, x_i, y_j, z_k, ., part, how).
     * Reads change nothing, so their order is the core's. */
    void (*getTile)(const mrcImage* mrc, const mrcPixelTile* tile, double* values, int part,
                    int how);

    /* set(mrc, x_i, y_j, z_k, values[i + nx (j + ny k)], part) for every
     * position in tile order: a later value for the same pixel wins. */
    void (*setTile)(mrcImage* mrc, const mrcPixelTile* tile, const double* values, int part);

    /* For every position of `from` in tile order:
     *     get(src, from(i, j, k), &v, part, how); set(dst, to(i, j, k), v, part);
     * each read at once followed by its write, so where dst and src share
     * storage a read sees every earlier write.  The counts are from's; `to`
     * gives positions only (its counts are not read). */
    void (*copyTile)(mrcImage* dst, const mrcPixelTile* to, const mrcImage* src,
                     const mrcPixelTile* from, int part, int how);

    /* For every position in tile order, w = (double) weights[index]:
     *     get(mrc, p, &re, 0, 0); get(mrc, p, &im, 1, 0);
     *     set(mrc, p, mrcPixelDataProduct(re, w), 0);
     *     set(mrc, p, mrcPixelDataProduct(w, im), 1);
     * a Fourier coefficient multiplied by a real weight, in place. */
    void (*scaleTile)(mrcImage* mrc, const mrcPixelTile* tile, const float* weights);
} mrcPixelDataBatch;

/* a * b, where both are NaN the first one's NaN: which of two NaNs a
 * product keeps is otherwise the compiler's choice of registers, and a
 * caller's own loop and the batch service must give the same bits. */
static inline double mrcPixelDataProduct(double a, double b)
{
    return isnan(a) && isnan(b) ? a + a : a * b;
}

#if defined(__GNUC__) && !defined(MRC_PIXEL_DATA_BATCH_DEFINING)
extern const mrcPixelDataBatch mrcPixelDataBatchTable __attribute__((weak));
#endif

static inline const mrcPixelDataBatch* mrcPixelDataBatchOfLinkedCore(void)
{
#if defined(__GNUC__) && !defined(MRC_PIXEL_DATA_BATCH_DEFINING)
    const mrcPixelDataBatch* table = &mrcPixelDataBatchTable;
    if (table != NULL && table->get == &mrcPixelDataGet && table->set == &mrcPixelDataSet)
        return table;
#endif
    return NULL;
}

#ifdef __cplusplus
}
#endif

#endif /* MRCPIXELDATABATCH_H */
