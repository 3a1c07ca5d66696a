// Owned images for the jobs' tests, and a recorder of a job's progress.
#pragma once

#include "owned_image.h"

#include <gtest/gtest.h>

#include <vector>

namespace jobtest {

using owned::Image;

// A zeroed image of the given size and mode, pixel size `pixel`.
inline Image makeImage(int nx, int ny, int nz, int mode, float pixel = 1.0f) {
    Image image;
    EXPECT_EQ(owned::initImage(image, nx, ny, nz, mode, pixel), 0);
    return image;
}

// What a job reported, each report's done and total in order; record()
// stops the job once `stopAfter` steps are done.
struct Reports {
    std::vector<long> done, total;
    long stopAfter = -1;
};

inline int record(void* data, long done, long total) {
    Reports& r = *static_cast<Reports*>(data);
    r.done.push_back(done);
    r.total.push_back(total);
    return done == r.stopAfter;
}

}  // namespace jobtest
