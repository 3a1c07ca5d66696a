// lmrcImageCalcArea (mrcImage.h).  Beyond what a well-formed label image
// needs:
// - a label whose table index (label + 0.5, truncated toward zero) falls
//   outside 0 .. maxLabel (below -1, NaN, or above maxLabel as the
//   statistics saw it) is neither counted nor looked up: its area is 0;
// - an AMax of -1.5 or below gives an empty table;
// - a count stops at INT32_MAX rather than overflow.
//
// With the project's own core both passes go in blocks of rows through its
// batch services, in row order: the counts do not depend on the order they
// are added in, and in the writing pass no write changes a read (label is
// another record than area, whose storage is fresh) and each write goes to a
// pixel of its own.
#include "mrcImage.h"

#include "floatCounters.h"
#include "lmrcImageLabeling.h"
#include "memoryAllocate.h"
#include "mrcFailure.h"
#include "pixelTiles.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// False, after reporting it, when the passes over in's pixels (x outer, z
// inner) cannot step through them.
bool countersReach(const mrcImage* in) {
    const mrcImageParaTypeIntegerCoord& n = in->Header.Cont.N;
    if (floatCountersStepThrough(n.x, n.y, n.z)) return true;
    mrcFailureReport("lmrcImageCalcArea",
                     "lmrcImageCalcArea: cannot visit every pixel of a %d x %d x %d image: "
                     "float counters step through at most %d pixels per axis",
                     n.x, n.y, n.z, MRC_FLOAT_COUNT_MAX);
    return false;
}

// Number of table entries, maxLabel + 1, from the label image's AMax; -1,
// after reporting it, when no 32-bit maxLabel holds it.
int64_t tableEntries(float amax) {
    const double top = static_cast<double>(amax) + 0.5;
    if (!(top < 2147483648.0)) {
        mrcFailureReport("lmrcImageCalcArea",
                         "lmrcImageCalcArea: label AMax %g gives no count table "
                         "(its largest label must be below 2147483647.5)",
                         static_cast<double>(amax));
        return -1;
    }
    if (top <= -2.0) return 0;  // maxLabel below -1: every label lies outside
    const int32_t maxLabel = static_cast<int32_t>(top);
    return static_cast<int64_t>(maxLabel) + 1;
}

// Table index of a label value, or -1 when it lies outside the table.
int64_t tableIndex(double data, int64_t entries) {
    const double t = data + 0.5;
    // Truncation toward zero maps (-1, entries) onto 0 .. entries - 1.
    if (!(t > -1.0 && t < static_cast<double>(entries))) return -1;
    return static_cast<int64_t>(t);
}

// Area value of a label value read: 0 outside every region, else its count.
double areaOf(double data, const int32_t* nLabel, int64_t entries) {
    if (std::fabs(data) < 1e-6) return 0.0;
    const int64_t i = tableIndex(data, entries);
    return i >= 0 ? static_cast<double>(nLabel[i]) : 0.0;
}

void count(double data, int32_t* nLabel, int64_t entries) {
    const int64_t i = tableIndex(data, entries);
    if (i >= 0 && nLabel[i] < INT32_MAX) ++nLabel[i];
}

// visit(tile, values, count) for the label values of every pixel of an
// image of size n, read from `label` a block of rows at a time into
// `values` (room for tiles::kValues).
template <typename Visit>
void byBlocks(const mrcPixelDataBatch& batch, const mrcImage* label, const mrcImageParaTypeIntegerCoord& n,
              double* values, Visit visit) {
    const size_t nx = tiles::passes(n.x), ny = tiles::passes(n.y), nz = tiles::passes(n.z);
    if (nx == 0 || ny == 0 || nz == 0) return;
    const size_t width = std::min(nx, tiles::kWidth);
    const size_t rows = std::min(ny, tiles::kValues / width);
    for (size_t z = 0; z < nz; ++z)
        for (size_t y0 = 0; y0 < ny; y0 += rows)
            for (size_t x0 = 0; x0 < nx; x0 += width) {
                // The counters' values: whole numbers, exact in float up to 2^24.
                const mrcPixelTile tile{tiles::run(std::min(width, nx - x0), static_cast<mrcImageParaTypeReal>(x0)),
                                        tiles::run(std::min(rows, ny - y0), static_cast<mrcImageParaTypeReal>(y0)),
                                        tiles::run(1, static_cast<mrcImageParaTypeReal>(z))};
                batch.getTile(label, &tile, values, 0, 0);
                visit(tile, values, tile.x.n * tile.y.n);
            }
}

}  // namespace

extern "C" void lmrcImageCalcArea(mrcImage* area, mrcImage* label, mrcImage* in,
                                  mrcImageParaTypeInteger /*mode*/) {
    mrcMessageReport("lmrcImageCalcArea", "lmrcImageCalcArea Start");
    if (!countersReach(in)) return;

    const unsigned long failures = mrcFailureCount();
    lmrcImageLabeling(label, in, 0);
    if (mrcFailureCount() != failures) return;
    mrcStatDataSet(label, 0);

    const int64_t entries = tableEntries(label->Header.Cont.AMax);
    if (entries < 0) return;
    int32_t* nLabel = static_cast<int32_t*>(memoryAllocate(
        static_cast<size_t>(entries) * sizeof(int32_t), "in lmrcImageCalcArea"));
    if (nLabel == nullptr) return;  // memoryAllocate has reported it
    for (int64_t i = 0; i < entries; ++i) nLabel[i] = 0;

    // Room for the blocks is had before anything is counted, so that both
    // passes take the same path.
    const mrcPixelDataBatch* batch = label != area ? mrcPixelDataBatchOfLinkedCore() : nullptr;
    const auto block = batch != nullptr ? tiles::room<double>(tiles::kValues) : nullptr;
    if (!block) batch = nullptr;
    double data;
    if (batch != nullptr) {
        byBlocks(*batch, label, label->Header.Cont.N, block.get(), [&](const mrcPixelTile&, const double* values, size_t n) {
            for (size_t i = 0; i < n; ++i) count(values[i], nLabel, entries);
        });
    } else {
        const mrcImageParaTypeReal nx = static_cast<mrcImageParaTypeReal>(label->Header.Cont.N.x);
        const mrcImageParaTypeReal ny = static_cast<mrcImageParaTypeReal>(label->Header.Cont.N.y);
        const mrcImageParaTypeReal nz = static_cast<mrcImageParaTypeReal>(label->Header.Cont.N.z);
        for (mrcImageParaTypeReal x = 0.0f; x < nx; x += 1.0f) {
            for (mrcImageParaTypeReal y = 0.0f; y < ny; y += 1.0f) {
                for (mrcImageParaTypeReal z = 0.0f; z < nz; z += 1.0f) {
                    mrcPixelDataGet(label, x, y, z, &data, 0, 0);
                    count(data, nLabel, entries);
                }
            }
        }
    }

    const mrcImage before = *area;
    area->Header = in->Header;
    if (mrcInit(area, nullptr) != 0) {
        *area = before;
        memoryFree(nLabel);
        mrcFailureReport("lmrcImageCalcArea",
                         "lmrcImageCalcArea: the image core gave no storage for the %d x %d x %d area image",
                         in->Header.Cont.N.x, in->Header.Cont.N.y, in->Header.Cont.N.z);
        return;
    }

    if (batch != nullptr) {
        byBlocks(*batch, label, area->Header.Cont.N, block.get(), [&](const mrcPixelTile& tile, double* values, size_t n) {
            // Equal values (0 and -0 too) have equal areas.
            double from = std::numeric_limits<double>::quiet_NaN(), to = 0.0;
            for (size_t i = 0; i < n; ++i) {
                if (!(values[i] == from)) {
                    from = values[i];
                    to = areaOf(from, nLabel, entries);
                }
                values[i] = to;
            }
            batch->setTile(area, &tile, values, 0);
        });
    } else {
        const mrcImageParaTypeReal nx = static_cast<mrcImageParaTypeReal>(area->Header.Cont.N.x);
        const mrcImageParaTypeReal ny = static_cast<mrcImageParaTypeReal>(area->Header.Cont.N.y);
        const mrcImageParaTypeReal nz = static_cast<mrcImageParaTypeReal>(area->Header.Cont.N.z);
        for (mrcImageParaTypeReal x = 0.0f; x < nx; x += 1.0f) {
            for (mrcImageParaTypeReal y = 0.0f; y < ny; y += 1.0f) {
                for (mrcImageParaTypeReal z = 0.0f; z < nz; z += 1.0f) {
                    mrcPixelDataGet(label, x, y, z, &data, 0, 0);
                    mrcPixelDataSet(area, x, y, z, areaOf(data, nLabel, entries), 0);
                }
            }
        }
    }

    mrcStatDataSet(area, 0);
    memoryFree(nLabel);
}
