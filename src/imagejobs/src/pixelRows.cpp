/*
 * Copies one z section between images, as a single tile when the linked core has batch services,
 * otherwise pixel by pixel through a double.
 */
#include "pixelRows.h"

namespace imagejobs {

void copySection(mrcImage* dst, int toZ, const mrcImage* src, int fromZ, int nx, int ny) {
    if (const mrcPixelDataBatch* batch = pixelBatch()) {
        const mrcPixelTile from = mrcimage::rowsTile(fromZ, 0, ny, nx), to = mrcimage::rowsTile(toZ, 0, ny, nx);
        batch->copyTile(dst, &to, src, &from, 0, 0);
        return;
    }
    double value;
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            // Whole coordinates stay exact as floats up to 2^24 = 16777216.
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            mrcPixelDataGet(src, fx, fy, static_cast<float>(fromZ), &value, 0, 0);
            mrcPixelDataSet(dst, fx, fy, static_cast<float>(toZ), value, 0);
        }
}

}  // namespace imagejobs
