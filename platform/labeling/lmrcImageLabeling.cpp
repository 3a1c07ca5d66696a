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

// The result is an int: a count beyond its range (only possible with more
// than 2^32 pixels) is reported as its largest value.
template <typename Index>
int regionsAsInt(Index regions) {
    return regions > static_cast<Index>(INT32_MAX) ? INT32_MAX : static_cast<int>(regions);
}

template <typename Index>
int labelThroughCore(mrcImage* label, const mrcImage* in, std::size_t nx, std::size_t ny,
                     std::size_t nz) {
    const Index regions = labeling::labelFaceConnected<Index>(
        nx, ny, nz,
        [in, nx](std::size_t y, std::size_t z, std::uint8_t* flags) {
            for (std::size_t x = 0; x < nx; ++x) {
                double value;
                mrcPixelDataGet(in, static_cast<mrcImageParaTypeReal>(x),
                                static_cast<mrcImageParaTypeReal>(y),
                                static_cast<mrcImageParaTypeReal>(z), &value, 0, 0);
                flags[x] = value != 0.0;  // NaN is non-zero
            }
        },
        [label, nx](std::size_t y, std::size_t z, const Index* labels) {
            for (std::size_t x = 0; x < nx; ++x)
                mrcPixelDataSet(label, static_cast<mrcImageParaTypeReal>(x),
                                static_cast<mrcImageParaTypeReal>(y),
                                static_cast<mrcImageParaTypeReal>(z), static_cast<double>(labels[x]), 0);
        });
    return regionsAsInt(regions);
}

// A stretch of the scan (x fastest, then y, then z) that is one tile: rows
// whole when a block holds some, else a piece of one row.
class ScanBlock {
public:
    static constexpr std::size_t kValues = std::size_t{1} << 16;

    ScanBlock(std::size_t nx, std::size_t ny) : nx_(nx), ny_(ny), values_(new (std::nothrow) double[kValues]) {}
    bool ready() const { return values_ != nullptr; }

    // Whether the block holds the whole of row y of section z.
    bool holdsRow(std::size_t y, std::size_t z) const {
        return z == z_ && y >= y_ && y - y_ < rows_ && x_ == 0 && width_ == nx_;
    }
    // The values of row y, which the block holds, from the block's x on.
    double* row(std::size_t y) { return values_.get() + (y - y_) * width_; }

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
    std::size_t width() const { return width_; }
    double* values() { return values_.get(); }
    // Whether the block ends with row y.
    bool endsWith(std::size_t y) const { return y - y_ + 1 == rows_; }

private:
    std::size_t nx_, ny_;
    std::size_t x_ = 0, y_ = 0, z_ = 0, width_ = 0, rows_ = 0;
    std::unique_ptr<double[]> values_;
};

template <typename Index>
int labelThroughBatch(const mrcPixelDataBatch& batch, ScanBlock& reads, ScanBlock& writes, mrcImage* label,
                      const mrcImage* in, std::size_t nx, std::size_t ny, std::size_t nz) {
    const Index regions = labeling::labelFaceConnected<Index>(
        nx, ny, nz,
        [&](std::size_t y, std::size_t z, std::uint8_t* flags) {
            if (reads.holdsRow(y, z)) {
                const double* v = reads.row(y);
                for (std::size_t x = 0; x < nx; ++x) flags[x] = v[x] != 0.0;  // NaN is non-zero
                return;
            }
            // Rows whole a block at a time, or a row longer than a block in pieces.
            for (std::size_t x0 = 0; x0 < nx; x0 += reads.width()) {
                const mrcPixelTile tile = reads.startAt(x0, y, z);
                batch.getTile(in, &tile, reads.values(), 0, 0);
                const double* v = reads.row(y);
                for (std::size_t x = 0; x < reads.width(); ++x) flags[x0 + x] = v[x] != 0.0;
            }
        },
        [&](std::size_t y, std::size_t z, const Index* labels) {
            for (std::size_t x0 = 0; x0 < nx; x0 += writes.width()) {
                if (x0 != 0 || !writes.holdsRow(y, z)) writes.startAt(x0, y, z);
                double* v = writes.row(y);
                for (std::size_t x = 0; x < writes.width(); ++x) v[x] = static_cast<double>(labels[x0 + x]);
                if (writes.endsWith(y)) {
                    const mrcPixelTile tile = writes.tile();
                    batch.setTile(label, &tile, writes.values(), 0);
                }
            }
        });
    return regionsAsInt(regions);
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
