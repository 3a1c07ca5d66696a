// Private to the image core: the batch services behind mrcPixelDataBatchTable
// (mrcPixelDataBatch.h says what each one does).
#pragma once

#include "mrcPixelDataBatch.h"

namespace mrccore {

void getTile(const mrcImage* mrc, const mrcPixelTile* tile, double* values, int part, int how);
void setTile(mrcImage* mrc, const mrcPixelTile* tile, const double* values, int part);
void copyTile(mrcImage* dst, const mrcPixelTile* to, const mrcImage* src, const mrcPixelTile* from,
              int part, int how);
void scaleTile(mrcImage* mrc, const mrcPixelTile* tile, const float* weights);

}  // namespace mrccore
