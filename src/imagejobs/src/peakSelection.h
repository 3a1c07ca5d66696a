// The best few offsets of a search, pairwise a minimum distance apart, from
// the scored offsets one pass meets: greedy non-maximum suppression in order
// of (score, visiting order) over a bounded set of candidates, and the bound
// below which the pass must keep every offset for the picks to be exact
// (docs/reference-search.md, "The N best offsets").
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace imagejobs {
namespace search {

// An offset of the window (vx, vy, 0-based) and its key: the score, lower
// first (ncc's negated), then the visiting order, x outer.
struct Scored {
    double key = std::numeric_limits<double>::infinity();
    int32_t vx = -1, vy = -1;
};

// Whether a comes before b.  Never for a NaN key.
inline bool before(const Scored& a, const Scored& b) {
    return a.key < b.key || (a.key == b.key && (a.vx < b.vx || (a.vx == b.vx && a.vy < b.vy)));
}

// The periodic distance of two offsets' values on an axis of n pixels,
// |a - b| mod n or n less that, in double.
double valueDistance(float a, float b, long n);

// Where the window's offsets lie on the periodic image, and how far apart
// peaks keep: offset vx lies on image column (firstX + vx) mod nx, and two
// offsets are near when their periodic distances along x and along y are
// both below dx and dy.  Offsets that are not whole numbers (atX, atY: the
// value of each, as the search's float steps make them) are near by their
// values' distances, |a - b| mod n.
struct PeakGeometry {
    long nx = 1, ny = 1;
    long firstX = 0, firstY = 0;
    long dx = 1, dy = 1;
    const float* atX = nullptr;
    const float* atY = nullptr;

    bool near(long ax, long ay, long bx, long by) const;
};

// The peaks chosen so far, found by cell: near() looks at the few cells
// around an offset.  `expected`: about how many peaks it will hold.
class PeakGrid {
public:
    PeakGrid(const PeakGeometry& g, size_t expected);
    void add(const Scored& peak);
    bool near(long vx, long vy) const;
    const std::vector<Scored>& peaks() const { return peaks_; }

private:
    long cellOf(long position, long n, long cells) const { return position * cells / n; }
    long columnOf(long vx) const;
    long rowOf(long vy) const;

    PeakGeometry g_;
    long cellsX_, cellsY_;
    std::vector<std::vector<int32_t>> cells_;  // indices into peaks_
    std::vector<Scored> peaks_;
};

// The candidates of a pass for the `count` best peaks.  A pass offers every
// offset that comes before bound() (with its exact score); the set keeps
// them, lowering the bound as it can: to the last of `count` kept offsets
// pairwise far apart (the picks of a greedy pass over the set), and, past
// `capacity` kept offsets, to the first of those it then drops.  The greedy
// picks over the offsets kept are those of all offsets up to the bound (the
// pass kept every one of them), so wherever they reach `count` peaks before
// it, those are the peaks; where they do not (offsets arriving later may
// suppress some of those far-apart ones), the first picks are still exact and
// complete() says that the rest need more.  With count 1 the set is the best
// offset alone.  Not thread-safe.
class CandidateSet {
public:
    CandidateSet(const PeakGeometry& g, int count, size_t capacity, double startBound);

    const Scored& bound() const { return bound_; }
    void offer(const Scored& c);

    // The peaks the kept offsets give, best first: all `count` of them, or
    // every peak there is below the start bound, when complete(); otherwise
    // the first peaks only, exact, and the rest lie beyond what was kept.
    std::vector<Scored> peaks();
    bool complete() const { return !lowered_ || picked_ >= count_; }
    size_t size() const { return kept_.size(); }
    int count() const { return count_; }
    // Lowers the bound now from what is kept (offer() does it from time to time).
    void tighten();

private:
    void lowerBound(const Scored& b);

    PeakGeometry g_;
    int count_;
    size_t capacity_, nextTighten_;
    Scored bound_;
    bool lowered_ = false;  // the bound is no longer the start's
    int picked_ = 0;
    std::vector<Scored> kept_;
};

// Room for the candidates of `count` peaks: far more than the peaks'
// neighbourhoods hold below the last peak's score in practice.
inline size_t candidateRoom(int count) {
    const size_t wanted = 256 * static_cast<size_t>(count > 0 ? count : 1);
    return wanted < 65536 ? 65536 : wanted > (size_t{1} << 22) ? size_t{1} << 22 : wanted;
}

// Greedy non-maximum suppression over candidates sorted by before(): each
// in turn is a peak unless near an earlier peak, until `most` are chosen.
std::vector<Scored> pickPeaks(const std::vector<Scored>& sorted, const PeakGeometry& g, size_t most);

}  // namespace search
}  // namespace imagejobs
