// Rows of pixels between images and the jobs' buffers, at whole positions,
// part 0 unless said, nearest pixel.  With the project's own core (the
// linked core offers its batch services, mrcPixelDataBatch.h) a block of
// rows is one call; with any other core the same values go through one
// single call each, in row order, x fastest.  The rows themselves are the
// image core's companion's (mrcImageCore.hpp).
#pragma once

#include "mrcImage.h"
#include "mrcImageCore.hpp"
#include "mrcPixelDataBatch.h"

#include <cstddef>
#include <vector>

namespace imagejobs {

// The linked core's batch services, or null: the single calls then.
inline const mrcPixelDataBatch* pixelBatch() { return mrcPixelDataBatchOfLinkedCore(); }

using mrcimage::forEachRowBlock;
using mrcimage::readRows;
using mrcimage::rowBlock;
using mrcimage::writeRows;

// For every (x, y) of an nx x ny section, row by row:
//     v = src(x, y, fromZ); dst(x, y, toZ) = v.
void copySection(mrcImage* dst, int toZ, const mrcImage* src, int fromZ, int nx, int ny);

// For every (x, y) of an nx x ny section, row by row:
//     v = src(x, y, fromZ); dst(x, y, toZ) = f(v).
// dst and src are images of their own (the batch path reads a block of rows
// before it writes them).
template <typename F>
void mapSection(mrcImage* dst, int toZ, const mrcImage* src, int fromZ, int nx, int ny, const F& f) {
    if (pixelBatch() == nullptr) {
        double v;
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const float fx = static_cast<float>(x), fy = static_cast<float>(y);
                mrcPixelDataGet(src, fx, fy, static_cast<float>(fromZ), &v, 0, 0);
                mrcPixelDataSet(dst, fx, fy, static_cast<float>(toZ), f(v), 0);
            }
        return;
    }
    const std::size_t width = static_cast<std::size_t>(nx);
    std::vector<double> values = rowBlock(nx);
    forEachRowBlock(nx, ny, [&](int y, int rows) {
        readRows(src, fromZ, y, rows, nx, values.data());
        for (std::size_t i = 0; i < width * static_cast<std::size_t>(rows); ++i) values[i] = f(values[i]);
        writeRows(dst, toZ, y, rows, nx, values.data());
    });
}

}  // namespace imagejobs
