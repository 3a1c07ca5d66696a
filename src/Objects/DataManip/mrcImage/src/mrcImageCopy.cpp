// lmrcImageCopy (mrcImage.h).  With the project's own core the whole paste
// is one batch copy: the same reads and writes, in the same order, each read
// followed by its write.
#include "floatCounters.h"
#include "mrcFailure.h"
#include "mrcImage.h"
#include "pixelTiles.h"

extern "C" void lmrcImageCopy(mrcImage* dst, const mrcImage* src, mrcImageParaTypeRealCoord to) {
    const mrcImageParaTypeIntegerCoord& n = src->Header.Cont.N;
    // Sizes go in loop order, outermost first, because an axis inside an empty one is never
    // stepped: N.z = 0 lets even an oversized N.x through.
    if (!floatCountersStepThrough(n.z, n.y, n.x)) {
        mrcFailureReport("lmrcImageCopy",
                         "lmrcImageCopy: cannot visit every pixel of a %d x %d x %d source: "
                         "float counters step through at most %d pixels per axis",
                         n.x, n.y, n.z, MRC_FLOAT_COUNT_MAX);
        return;
    }
    if (const mrcPixelDataBatch* batch = mrcPixelDataBatchOfLinkedCore()) {
        // A size of 0 or less becomes zero passes, matching the loops below, which then never
        // start.
        const mrcPixelTile from{tiles::run(tiles::passes(n.x), 0.0f), tiles::run(tiles::passes(n.y), 0.0f),
                                tiles::run(tiles::passes(n.z), 0.0f)};
        // These runs carry only the start offsets; their count of 0 is no extent, since the source
        // tile sets how many pixels move.
        const mrcPixelTile at{tiles::run(0, to.x), tiles::run(0, to.y), tiles::run(0, to.z)};
        batch->copyTile(dst, &at, src, &from, 0, 0);
        return;
    }
    const mrcImageParaTypeReal nx = static_cast<mrcImageParaTypeReal>(n.x);
    const mrcImageParaTypeReal ny = static_cast<mrcImageParaTypeReal>(n.y);
    const mrcImageParaTypeReal nz = static_cast<mrcImageParaTypeReal>(n.z);
    double data;
    // Ends only because of the check above: at 2^24 adding 1.0f leaves a float unchanged.
    for (mrcImageParaTypeReal iz = 0.0f; iz < nz; iz += 1.0f) {
        for (mrcImageParaTypeReal iy = 0.0f; iy < ny; iy += 1.0f) {
            for (mrcImageParaTypeReal ix = 0.0f; ix < nx; ix += 1.0f) {
                mrcPixelDataGet(src, ix, iy, iz, &data, 0, 0);
                // Written before the next read, so with dst == src and to = (1, 0, 0) pixel 0's
                // value spreads along its row.
                mrcPixelDataSet(dst, to.x + ix, to.y + iy, to.z + iz, data, 0);
            }
        }
    }
}
