/*
 * Computes, for a whole column of offsets at once, a cheap floor under the sum of absolute
 * differences. init does what does not depend on the offset: it sums the reference over at most 4
 * x 4 tiles and stores, per tile column, the image's row sums over that tile's width. column then
 * only adds those row sums downwards and compares them with the tiles. Call init once per object,
 * since it appends to its tables, and column only after it returned true. column writes a member
 * buffer, so threads cannot share an object.
 */
#include "searchBound.h"

#include <cfloat>
#include <cmath>
#include <cstddef>

namespace imagejobs {

bool LowerBound::init(const Strip& s) {
    if (!s.ax.whole || !s.ay.whole || !s.ax.complete || !s.ay.complete) return false;
    lx_ = s.ax.length;
    ly_ = s.ay.length;
    ny_ = static_cast<long>(s.ay.visits.size());
    gx_ = s.rx < kGrid ? s.rx : kGrid;
    gy_ = s.ry < kGrid ? s.ry : kGrid;
    // The product is formed in doubles so that it cannot overflow; 4 tile columns over a 4096 x
    // 2048 strip just fit.
    if (static_cast<double>(gx_) * static_cast<double>(lx_) * static_cast<double>(ly_) > kMaxRowSums)
        return false;
    // Integer division spreads the remainder: rx = 10 in 4 tiles gives edges 0, 2, 5, 7, 10. As
    // gx_ is at most rx, no tile is empty.
    for (long i = 0; i <= gx_; ++i) edgeX_.push_back(i * s.rx / gx_);
    for (long j = 0; j <= gy_; ++j) edgeY_.push_back(j * s.ry / gy_);

    double magnitude = 0.0, largest = 0.0;
    for (double r : s.ref) magnitude += std::fabs(r);
    for (double a : s.image) largest = std::fmax(largest, std::fabs(a));
    const double pairs = static_cast<double>(s.rx) * static_cast<double>(s.ry);
    // Every partial sum of either side is at most M = sum |ref| + pairs *
    // max |image|, so all roundings together stay below their count *
    // eps * M: the search's (pairs + 1), the running sums' (4 per step
    // over a row and a column), the tiles'.
    magnitude += pairs * largest;
    const double roundings = pairs + 4.0 * static_cast<double>(lx_ + ly_) +
                             static_cast<double>(s.rx + s.ry + gx_ * gy_) + 16.0;
    margin_ = 2.0 * roundings * DBL_EPSILON * magnitude;
    // An infinity in either image, or a NaN in the reference, ends up here.
    if (!std::isfinite(margin_)) return false;

    for (long j = 0; j < gy_; ++j)
        for (long i = 0; i < gx_; ++i) {
            double sum = 0.0;
            for (long y = edgeY_[j]; y < edgeY_[j + 1]; ++y)
                for (long x = edgeX_[i]; x < edgeX_[i + 1]; ++x) sum += s.ref[static_cast<size_t>(y * s.rx + x)];
            refTiles_.push_back(sum);
        }
    rows_.resize(static_cast<size_t>(gx_));
    for (long i = 0; i < gx_; ++i) {
        rows_[static_cast<size_t>(i)].resize(static_cast<size_t>(lx_) * static_cast<size_t>(ly_));
        for (long v = 0; v < ly_; ++v)
            runSums(&s.image[static_cast<size_t>(v * lx_)], lx_, 1, edgeX_[i + 1] - edgeX_[i], lx_,
                    &rows_[static_cast<size_t>(i)][static_cast<size_t>(v * lx_)], 1);
    }
    columnSums_.resize(static_cast<size_t>(ly_));
    return true;
}

void LowerBound::column(long u, std::vector<double>& out) {
    out.assign(static_cast<size_t>(ny_), -margin_);
    for (long i = 0; i < gx_; ++i) {
        // The tile's left edge wraps round the strip: with lx_ = 100, u = 98 and an edge at 5,
        // reading starts at 3.
        const double* rows = &rows_[static_cast<size_t>(i)][static_cast<size_t>((u + edgeX_[i]) % lx_)];
        for (long j = 0; j < gy_; ++j) {
            runSums(rows, ly_, lx_, edgeY_[j + 1] - edgeY_[j], ly_, columnSums_.data(), 1);
            // Reference values 3 and 1 over image values 1 and 2 add |4 - 3| = 1 here, against an
            // exact 3.
            const double tile = refTiles_[static_cast<size_t>(j * gx_ + i)];
            for (long v = 0; v < ny_; ++v)
                out[static_cast<size_t>(v)] += std::fabs(tile - columnSums_[static_cast<size_t>((v + edgeY_[j]) % ly_)]);
        }
    }
}

}  // namespace imagejobs
