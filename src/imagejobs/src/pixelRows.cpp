/*
 * Moves rectangles of pixels between images and double buffers, or straight from one image to
 * another. For the batch services a rectangle becomes a tile of three axis runs; the fallback
 * loops step through the same positions, so both branches have to agree on the layout x + nx * j.
 * forEachRowBlock splits a section into pieces that fit a buffer from rowBlock.
 */
#include "pixelRows.h"

#include <algorithm>

namespace imagejobs {
namespace {

// Whole positions from `first` on: a float counter's run, exact below 2^24.
mrcPixelAxis run(int n, int first) {
    // A negative n must become 0 before the cast, or it would wrap to a huge count.
    return mrcPixelAxis{static_cast<std::size_t>(n > 0 ? n : 0), nullptr, static_cast<float>(first)};
}

mrcPixelTile rowsTile(int z, int y, int rows, int nx) { return mrcPixelTile{run(nx, 0), run(rows, y), run(1, z)}; }

// Widened before multiplying, so a large block cannot overflow int.
std::size_t at(int x, int j, int nx) { return static_cast<std::size_t>(j) * static_cast<std::size_t>(nx) + static_cast<std::size_t>(x); }

}  // namespace

void readRows(const mrcImage* image, int z, int y, int rows, int nx, double* values, int part) {
    if (const mrcPixelDataBatch* batch = pixelBatch()) {
        const mrcPixelTile tile = rowsTile(z, y, rows, nx);
        batch->getTile(image, &tile, values, part, 0);
        return;
    }
    for (int j = 0; j < rows; ++j)
        for (int x = 0; x < nx; ++x)
            mrcPixelDataGet(image, static_cast<float>(x), static_cast<float>(y + j), static_cast<float>(z),
                            &values[at(x, j, nx)], part, 0);
}

void writeRows(mrcImage* image, int z, int y, int rows, int nx, const double* values, int part) {
    if (const mrcPixelDataBatch* batch = pixelBatch()) {
        const mrcPixelTile tile = rowsTile(z, y, rows, nx);
        batch->setTile(image, &tile, values, part);
        return;
    }
    for (int j = 0; j < rows; ++j)
        for (int x = 0; x < nx; ++x)
            mrcPixelDataSet(image, static_cast<float>(x), static_cast<float>(y + j), static_cast<float>(z),
                            values[at(x, j, nx)], part);
}

void copySection(mrcImage* dst, int toZ, const mrcImage* src, int fromZ, int nx, int ny) {
    if (const mrcPixelDataBatch* batch = pixelBatch()) {
        const mrcPixelTile from = rowsTile(fromZ, 0, ny, nx), to = rowsTile(toZ, 0, ny, nx);
        batch->copyTile(dst, &to, src, &from, 0, 0);
        return;
    }
    // Each pixel is written before the next is read, so no row buffer is needed.
    double value;
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            mrcPixelDataGet(src, fx, fy, static_cast<float>(fromZ), &value, 0, 0);
            mrcPixelDataSet(dst, fx, fy, static_cast<float>(toZ), value, 0);
        }
}

void forEachRowBlock(int nx, int ny, const std::function<void(int y, int rows)>& work) {
    // At least 1, since the next line divides by it.
    const std::size_t width = nx > 0 ? static_cast<std::size_t>(nx) : 1;
    // For nx = 1000 and ny = 40, 16384 / 1000 gives 16 rows, so the calls get 16, 16 and 8. For nx
    // = 20000 the quotient is 0 and is raised to 1, without which the loop would never advance.
    const int block = static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(kBlockValues / width, static_cast<std::size_t>(ny > 0 ? ny : 1))));
    for (int y = 0; y < ny; y += block) work(y, std::min(block, ny - y));
}

}  // namespace imagejobs
