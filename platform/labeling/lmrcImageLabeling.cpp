// lmrcImageLabeling: face-connected regions of the non-zero pixels of `in`,
// numbered in first-met order (x fastest) into a float image of in's size.
// Reads and writes pixels through the image core only: with the project's
// own core through its batch services, a block of the scan at a time (the
// same reads, then the same writes in the same order), with any other core
// one call per pixel.
#include "lmrcImageLabeling.h"

#include "labelFaceConnected.hpp"
#include "mrcFailure.h"
#include "mrcPixelDataBatch.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>

namespace {

template <typename Index>
int labelThroughCore(mrcImage* label, const mrcImage* in, std::size_t nx, std::size_t ny,
                     std::size_t nz) {
    const Index regions = labeling::labelFaceConnected<Index>(
        nx, ny, nz,
        [in](std::size_t x, std::size_t y, std::size_t z) {
            double value;
            mrcPixelDataGet(in, static_cast<mrcImageParaTypeReal>(x),
                            static_cast<mrcImageParaTypeReal>(y),
                            static_cast<mrcImageParaTypeReal>(z), &value, 0, 0);
            return value != 0.0;  // NaN is non-zero
        },
        [label](std::size_t x, std::size_t y, std::size_t z, Index l) {
            mrcPixelDataSet(label, static_cast<mrcImageParaTypeReal>(x),
                            static_cast<mrcImageParaTypeReal>(y),
                            static_cast<mrcImageParaTypeReal>(z), static_cast<double>(l), 0);
        });
    // The result is an int: a count beyond its range (only possible with
    // more than 2^32 pixels) is reported as its largest value.
    return regions > static_cast<Index>(INT32_MAX) ? INT32_MAX : static_cast<int>(regions);
}

// A stretch of the scan (x fastest, then y, then z) that is one tile: rows
// whole when a block holds some, else a piece of one row.
class ScanBlock {
public:
    static constexpr std::size_t kValues = std::size_t{1} << 16;

    ScanBlock(std::size_t nx, std::size_t ny) : nx_(nx), ny_(ny), values_(new (std::nothrow) double[kValues]) {}
    bool ready() const { return values_ != nullptr; }

    bool holds(std::size_t x, std::size_t y, std::size_t z) const {
        return z == z_ && y >= y_ && y - y_ < rows_ && x >= x_ && x - x_ < width_;
    }
    double& at(std::size_t x, std::size_t y) { return values_[(y - y_) * width_ + (x - x_)]; }

    // Makes the block start at (x, y, z) and returns it as a tile.
    mrcPixelTile startAt(std::size_t x, std::size_t y, std::size_t z) {
        x_ = x;
        y_ = y;
        z_ = z;
        if (x == 0 && nx_ <= kValues) {
            width_ = nx_;
            rows_ = std::min(ny_ - y, kValues / nx_);
        } else {
            width_ = std::min(nx_ - x, kValues);
            rows_ = 1;
        }
        return tile();
    }
    mrcPixelTile tile() const {
        // Whole-number positions, exact in float up to 2^24.
        return mrcPixelTile{{width_, nullptr, static_cast<mrcImageParaTypeReal>(x_)},
                            {rows_, nullptr, static_cast<mrcImageParaTypeReal>(y_)},
                            {1, nullptr, static_cast<mrcImageParaTypeReal>(z_)}};
    }
    double* values() { return values_.get(); }
    bool empty() const { return width_ == 0; }

private:
    std::size_t nx_, ny_;
    std::size_t x_ = 0, y_ = 0, z_ = 0, width_ = 0, rows_ = 0;
    std::unique_ptr<double[]> values_;
};

template <typename Index>
int labelThroughBatch(const mrcPixelDataBatch& batch, ScanBlock& reads, ScanBlock& writes, mrcImage* label,
                      const mrcImage* in, std::size_t nx, std::size_t ny, std::size_t nz) {
    auto flush = [&] {
        if (writes.empty()) return;
        const mrcPixelTile tile = writes.tile();
        batch.setTile(label, &tile, writes.values(), 0);
    };
    const Index regions = labeling::labelFaceConnected<Index>(
        nx, ny, nz,
        [&](std::size_t x, std::size_t y, std::size_t z) {
            if (!reads.holds(x, y, z)) {
                const mrcPixelTile tile = reads.startAt(x, y, z);
                batch.getTile(in, &tile, reads.values(), 0, 0);
            }
            return reads.at(x, y) != 0.0;  // NaN is non-zero
        },
        [&](std::size_t x, std::size_t y, std::size_t z, Index l) {
            if (!writes.holds(x, y, z)) {
                flush();
                writes.startAt(x, y, z);
            }
            writes.at(x, y) = static_cast<double>(l);
        });
    flush();
    return regions > static_cast<Index>(INT32_MAX) ? INT32_MAX : static_cast<int>(regions);
}

template <typename Index>
int labelRegions(mrcImage* label, const mrcImage* in, std::size_t nx, std::size_t ny, std::size_t nz) {
    if (const mrcPixelDataBatch* batch = mrcPixelDataBatchOfLinkedCore()) {
        ScanBlock reads(nx, ny), writes(nx, ny);
        if (reads.ready() && writes.ready())
            return labelThroughBatch<Index>(*batch, reads, writes, label, in, nx, ny, nz);
    }
    return labelThroughCore<Index>(label, in, nx, ny, nz);
}

}  // namespace

extern "C" int lmrcImageLabeling(mrcImage* label, mrcImage* in, int /*mode*/) {
    label->Header = in->Header;
    label->Header.Cont.Mode = mrcFloatImage;
    if (mrcInit(label, nullptr) != 0) {
        mrcFailureReport("lmrcImageLabeling",
                         "lmrcImageLabeling: the image core gave no storage for the %d x %d x %d label image",
                         in->Header.Cont.N.x, in->Header.Cont.N.y, in->Header.Cont.N.z);
        return 0;
    }
    const _mrcImageHeader& h = in->Header.Cont;
    if (h.N.x <= 0 || h.N.y <= 0 || h.N.z <= 0) {
        mrcStatDataSet(label, 0);
        return 0;
    }
    // mrcInit has just stored this many float pixels, so the product fits.
    const std::size_t nx = static_cast<std::size_t>(h.N.x);
    const std::size_t ny = static_cast<std::size_t>(h.N.y);
    const std::size_t nz = static_cast<std::size_t>(h.N.z);
    const std::size_t pixels = nx * ny * nz;

    int regions;
    try {
        regions = pixels < UINT32_MAX ? labelRegions<std::uint32_t>(label, in, nx, ny, nz)
                                      : labelRegions<std::uint64_t>(label, in, nx, ny, nz);
    } catch (const std::exception&) {
        // Nothing has been written yet; the half-made label image goes, as
        // when mrcInit cannot make it.
        mrcImageFree(label);
        mrcFailureReport("lmrcImageLabeling",
                         "lmrcImageLabeling: cannot allocate working memory for %zu pixels", pixels);
        return 0;
    }
    mrcStatDataSet(label, 0);
    return regions;
}
