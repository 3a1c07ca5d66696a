#include "peakSelection.h"

#include <algorithm>
#include <cmath>

namespace imagejobs {
namespace search {
namespace {

long periodicDistance(long a, long b, long n) {
    const long d = std::labs(a - b) % n;
    return std::min(d, n - d);
}

// Cells per axis: at least the distance wide (so that near offsets lie in
// neighbouring cells), and no more of them in all than a few per peak.
long cellsAlong(long n, long distance, long most) {
    return std::max(1L, std::min(n / std::max(1L, distance), most));
}

}  // namespace

double valueDistance(float a, float b, long n) {
    const double period = static_cast<double>(n);
    const double d = std::fmod(std::fabs(static_cast<double>(a) - static_cast<double>(b)), period);
    return std::min(d, period - d);
}

bool PeakGeometry::near(long ax, long ay, long bx, long by) const {
    if (atX != nullptr)
        return valueDistance(atX[ax], atX[bx], nx) < static_cast<double>(dx) &&
               valueDistance(atY[ay], atY[by], ny) < static_cast<double>(dy);
    return periodicDistance(ax, bx, nx) < dx && periodicDistance(ay, by, ny) < dy;
}

PeakGrid::PeakGrid(const PeakGeometry& g, size_t expected) : g_(g) {
    const long side = static_cast<long>(std::ceil(std::sqrt(static_cast<double>(std::max<size_t>(expected, 16) * 4))));
    // Offsets' values stray from whole steps by far less than a pixel: cells
    // a pixel wider keep near ones in neighbouring cells.
    const long slack = g.atX != nullptr ? 1 : 0;
    cellsX_ = cellsAlong(g.nx, g.dx + slack, side);
    cellsY_ = cellsAlong(g.ny, g.dy + slack, side);
    cells_.resize(static_cast<size_t>(cellsX_ * cellsY_));
}

long PeakGrid::columnOf(long vx) const { return (((g_.firstX + vx) % g_.nx) + g_.nx) % g_.nx * cellsX_ / g_.nx; }
long PeakGrid::rowOf(long vy) const { return (((g_.firstY + vy) % g_.ny) + g_.ny) % g_.ny * cellsY_ / g_.ny; }

void PeakGrid::add(const Scored& peak) {
    cells_[static_cast<size_t>(rowOf(peak.vy) * cellsX_ + columnOf(peak.vx))].push_back(
        static_cast<int32_t>(peaks_.size()));
    peaks_.push_back(peak);
}

bool PeakGrid::near(long vx, long vy) const {
    if (peaks_.empty()) return false;
    const long cx = columnOf(vx), cy = rowOf(vy);
    // The neighbouring cells, each once where there are fewer than three.
    const long spanX = std::min(3L, cellsX_), spanY = std::min(3L, cellsY_);
    for (long j = 0; j < spanY; ++j) {
        const long row = (cy - (spanY == 3 ? 1 : 0) + j + cellsY_) % cellsY_;
        for (long i = 0; i < spanX; ++i) {
            const long column = (cx - (spanX == 3 ? 1 : 0) + i + cellsX_) % cellsX_;
            for (int32_t k : cells_[static_cast<size_t>(row * cellsX_ + column)]) {
                const Scored& p = peaks_[static_cast<size_t>(k)];
                if (g_.near(vx, vy, p.vx, p.vy)) return true;
            }
        }
    }
    return false;
}

std::vector<Scored> pickPeaks(const std::vector<Scored>& sorted, const PeakGeometry& g, size_t most) {
    PeakGrid grid(g, most);
    for (const Scored& c : sorted) {
        if (grid.peaks().size() >= most) break;
        if (!grid.near(c.vx, c.vy)) grid.add(c);
    }
    return grid.peaks();
}

CandidateSet::CandidateSet(const PeakGeometry& g, int count, size_t capacity, double startBound)
    : g_(g), count_(std::max(1, count)), capacity_(std::max<size_t>(capacity, 1)), nextTighten_(1024) {
    bound_.key = startBound;
}

void CandidateSet::lowerBound(const Scored& b) {
    if (!before(b, bound_)) return;
    bound_ = b;
    lowered_ = true;
}

void CandidateSet::offer(const Scored& c) {
    if (!before(c, bound_)) return;
    if (count_ == 1) {
        kept_.assign(1, c);
        bound_ = c;  // the pick itself: never short of it
        return;
    }
    kept_.push_back(c);
    if (kept_.size() >= nextTighten_) tighten();
}

void CandidateSet::tighten() {
    if (count_ == 1) return;
    std::sort(kept_.begin(), kept_.end(), [](const Scored& a, const Scored& b) { return before(a, b); });
    const std::vector<Scored> picks = pickPeaks(kept_, g_, static_cast<size_t>(count_));
    if (picks.size() >= static_cast<size_t>(count_)) lowerBound(picks.back());
    // What lies beyond the bound can no longer be a peak: the bound itself
    // (an offset that was kept) stays.
    const auto beyond = std::find_if(kept_.begin(), kept_.end(), [&](const Scored& c) { return before(bound_, c); });
    kept_.erase(beyond, kept_.end());
    if (kept_.size() > capacity_) {
        bound_ = kept_[capacity_];
        kept_.resize(capacity_);
        lowered_ = true;
    }
    nextTighten_ = std::min(std::max(2 * kept_.size(), kept_.size() + 1024), 2 * capacity_);
}

std::vector<Scored> CandidateSet::peaks() {
    tighten();
    const std::vector<Scored> picks = pickPeaks(kept_, g_, static_cast<size_t>(count_));
    picked_ = static_cast<int>(picks.size());
    return picks;
}

}  // namespace search
}  // namespace imagejobs
