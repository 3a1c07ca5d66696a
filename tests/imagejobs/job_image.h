// Owned images for the jobs' tests: an mrcImage released when it goes.
#pragma once

#include "owned_image.h"

#include <gtest/gtest.h>

namespace jobtest {

using owned::Image;

// A zeroed image of the given size and mode, pixel size `pixel`.
inline Image makeImage(int nx, int ny, int nz, int mode, float pixel = 1.0f) {
    Image image;
    EXPECT_EQ(owned::initImage(image, nx, ny, nz, mode, pixel), 0);
    return image;
}

}  // namespace jobtest
