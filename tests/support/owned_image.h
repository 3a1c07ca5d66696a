// An mrcImage released when it goes, for the tests and the benchmarks alike
// (no test framework here: each side reports a failed mrcInit its own way):
// the image core's own, mrcImageCore.hpp.
#ifndef MRCOPS_OWNED_IMAGE_H
#define MRCOPS_OWNED_IMAGE_H

#include "mrcImage.h"
#include "mrcImageCore.hpp"

namespace owned {

using Image = mrcimage::Image;

// Gives `image` zeroed storage of the given size and mode, pixel size
// `pixel`, right angles, axes 1 2 3; mrcInit's status.
inline int initImage(Image& image, int nx, int ny, int nz, int mode, float pixel) {
    mrcimage::freshHeader(image->Header, nx, ny, nz, mode, pixel);
    return mrcInit(image.get(), nullptr);
}

}  // namespace owned

#endif
