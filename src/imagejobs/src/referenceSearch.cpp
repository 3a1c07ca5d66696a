// The SSDA search's answer from its start threshold, found without visiting
// most offsets.  The answer is the first offset in visiting order (x outer,
// y inner) among those with the least complete sum below the start
// threshold, so offsets may be examined in any order and on any thread as
// long as each one left out provably cannot come before the best one known:
//  - a tile whose footprints are all one constant value has one sum, and
//    only its first offset can win;
//  - a sum of block differences, in float or in 16-bit whole numbers, with
//    a margin for every rounding, is a lower bound of the search's sum; an
//    offset whose bound reaches the best sum (passes it, for an offset
//    visited before the best one) cannot win;
//  - everything else gets the search's own sum, in the search's order.
// A cheap first look finds a low sum to start from.  For several peaks the
// best known is the bound of a set of candidates (peakSelection.h), which
// one pass fills.  docs/reference-search.md has the proofs.
#include "referenceSearch.h"

#include "peakSelection.h"
#include "searchKernels.h"
#include "searchPlan.h"
#include "searchTeam.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>

namespace imagejobs {
namespace {

using namespace search;

constexpr long kTileWidth = 128;  // offsets; a multiple of kLanes
constexpr long kTileHeight = 32;
// A main pass's tile in progress units, a first look's being 1.
constexpr long kMainWeight = 49;
// Rows of a tile that always go through the bound, to see whether it drops
// offsets.
constexpr long kProbeRows = 4;
// The first look's terms: an eighth of the list, 16 to 64 of them.
long seedTerms(long terms) { return std::max(16L, std::min(64L, terms / 8)); }

// Offsets are kept in window coordinates (vx, vy), 0-based.
struct Best {
    double sum = 0;
    long vx = -1, vy = -1;
    bool found = false;
};

// The candidates' bound as a best offset: found once it is an offset.
Best bestOf(const Scored& s) {
    Best b;
    b.sum = s.key;
    b.vx = s.vx;
    b.vy = s.vy;
    b.found = s.vx >= 0;
    return b;
}

// Whether a complete sum e at (vx, vy) comes before b: lower, or equal and
// visited earlier.  Never for NaN; never equal to the start threshold.
inline bool before(double e, long vx, long vy, const Best& b) {
    if (e < b.sum) return true;
    return e == b.sum && b.found && (vx < b.vx || (vx == b.vx && vy < b.vy));
}

inline bool visitedBefore(long vx, long vy, const Best& b) {
    return b.found && (vx < b.vx || (vx == b.vx && vy < b.vy));
}

// The routine's offset value for window index k: first + k by float steps,
// which are exact; k = 0 keeps the sign of a first of -0.
inline float offsetValue(long first, float firstValue, long k) {
    return k == 0 ? firstValue : static_cast<float>(first + k);
}

struct Tile {
    long x0, y0, x1, y1;  // offsets x0 .. x1 - 1, y0 .. y1 - 1
};

// Tiles whose footprints read a single value: every offset in them has the
// same sum, bit for bit (equal values give equal differences).
struct ConstantTile {
    bool constant = false;
    double value = 0;
    double sum = 0;  // the search's sum over a footprint of that value
};

// A float bound: the plane of one block shape, the reference's terms in
// their order, and the margins.
struct FloatBound {
    int w = 0, h = 0;
    BlockPlane plane;
    TermList terms;
    BoundScale scale;
    double sampleMean = 0;  // mean of the whole bound over sampled offsets
    bool ready() const { return plane.data != nullptr && scale.usable; }
};

class Worker;

class Search {
public:
    Search(const SearchRequest& request, Team& team) : req_(request), team_(team) {}

    SearchResult run();

private:
    bool prepare();
    void buildBound();
    bool buildPixels();
    bool fillPlane(FloatBound& f, std::vector<ValueFacts>* parts);
    bool finishBound(FloatBound& f);
    void notePlanes() {
        peakBytes_ = std::max(peakBytes_, blocks_.plane.bytes() + pixels_.plane.bytes() + quantPlane_.bytes());
    }
    void chooseBound();
    void findConstantTiles();
    Tile tile(long index) const;
    ConstantTile constantTile(const Tile& t, long rowBegin = 0, long rowEnd = -1) const;
    template <typename Value>
    ConstantTile constantTileOf(const Value* image, const Tile& t, long rowBegin, long rowEnd) const;
    double constantSum(double value) const;
    bool suppressed(long vx, long vy) const { return zones_.near(vx, vy); }
    bool pass(int count);
    void findPeaks(int wanted);
    void addPeak(const Best& peak);
    void seedPass();
    void quantize();
    void mainPass();
    void visitTile(Worker& w, long i, bool zones);
    void startTiles(long weight);
    void tileLoop(int member, const std::function<void(long)>& visit);
    void report(long done, bool always = false);
    bool stopped() const { return stop_.load(std::memory_order_relaxed); }

    friend class Worker;

    const SearchRequest& req_;
    Team& team_;
    Plan plan_;
    std::vector<int32_t> colImage_, rowImage_;  // window column / row -> image column / row
    std::vector<double> refColumns_;
    FloatBound blocks_, pixels_;       // 2 x 2 blocks (or thinner), single pixels
    const FloatBound* active_ = nullptr;  // the main pass's float bound
    const FloatBound* seedBound_ = &blocks_;  // the first look's
    TermList seedTerms_;
    // The bound on whole numbers, once a threshold is known (see quantize).
    QuantPlane quantPlane_;
    QuantTerms quantTerms_;
    Quantizer quantizer_;
    QuantKernel quantKernel_ = nullptr;
    WideQuantKernel wideKernel_ = nullptr;
    bool quantized_ = false;
    bool wide_ = false;  // quantized with wide totals (wideKernel_)
    ExactView exact_;
    SadKernel kernel_ = nullptr;
    long tilesX_ = 0, tilesY_ = 0;
    std::vector<ConstantTile> constants_;
    std::vector<Best> peaks_;  // found so far; later passes keep away from them
    PeakGrid zones_{PeakGeometry{}, 1};

    PeakGeometry geometry_;
    std::mutex mutex_;
    CandidateSet candidates_{PeakGeometry{}, 1, 1, 0.0};  // the pass's; bound(): the best known
    std::atomic<long> nextTile_{0}, tilesDone_{0};
    // Progress: units are tiles of the first look, and kMainWeight units a
    // tile of the main pass, which costs far more; member 0 (the caller's
    // thread) reports.
    long progressTotal_ = 0, progressBase_ = 0, progressReported_ = -1, progressWeight_ = 1;
    std::chrono::steady_clock::time_point reported_;
    std::mutex doneMutex_;
    std::condition_variable allDone_;
    std::atomic<bool> stop_{false};
    std::atomic<long> constantOffsets_{0}, boundOffsets_{0}, exactOffsets_{0}, unboundOffsets_{0};
    double seedSeconds_ = 0, mainSeconds_ = 0;
    size_t peakBytes_ = 0;  // the planes at their largest
};

// One member's view of the search: a copy of the best offset, refreshed
// at each tile and whenever it finds a better one, and the float limits
// that copy gives.  A stale copy is never better than the shared one, so
// pruning against it is sound.
class Worker {
public:
    explicit Worker(Search& s) : s_(s) { sync(); }

    void sync() {
        std::lock_guard<std::mutex> lock(s_.mutex_);
        adopt(bestOf(s_.candidates_.bound()));
    }

    // Whether an offset with sum e at (vx, vy) may still count.
    bool wanted(double e, long vx, long vy) const { return before(e, vx, vy, known_); }

    void offer(double e, long vx, long vy) {
        if (!before(e, vx, vy, known_)) return;
        std::lock_guard<std::mutex> lock(s_.mutex_);
        s_.candidates_.offer({e, static_cast<int32_t>(vx), static_cast<int32_t>(vy)});
        adopt(bestOf(s_.candidates_.bound()));
    }

    // Limits for lanes vx .. vx + kLanes - 1 at row vy; 0 (nothing is below
    // it) for lanes outside the tile or suppressed.
    void fillLimits(const Tile& t, long vx, long vy, bool zones, float* limits) const {
        fillLanes(t, vx, vy, zones, strict_, loose_, limits);
    }
    void fillQuantLimits(const Tile& t, long vx, long vy, bool zones, uint16_t* limits) const {
        fillLanes(t, vx, vy, zones, quantStrict_, quantLoose_, limits);
    }
    void fillWideLimits(const Tile& t, long vx, long vy, bool zones, uint32_t* limits) const {
        fillLanes(t, vx, vy, zones, wideStrict_, wideLoose_, limits);
    }

    float limitFor(long cx, long vy) const { return visitedBefore(cx, vy, known_) ? loose_ : strict_; }
    uint16_t quantLimitFor(long cx, long vy) const {
        return visitedBefore(cx, vy, known_) ? quantLoose_ : quantStrict_;
    }
    uint32_t wideLimitFor(long cx, long vy) const { return visitedBefore(cx, vy, known_) ? wideLoose_ : wideStrict_; }

    double exactAt(long vx, long vy) {
        ++exact_;
        return exactSum(s_.exact_, vx, vy, known_.sum);
    }

    long exact_ = 0, bound_ = 0, unbound_ = 0;
    float laneLimits[kLanes], laneSums[kLanes];
    uint16_t quantLaneLimits[kLanes], quantLaneSums[kLanes];
    uint32_t wideLaneLimits[kLanes], wideLaneSums[kLanes];

private:
    // The lanes visited before the known best are a prefix of the call's:
    // the columns left of it, and its own column when the row is above it.
    template <typename Limit>
    void fillLanes(const Tile& t, long vx, long vy, bool zones, Limit strict, Limit loose, Limit* limits) const {
        long before = 0;
        if (known_.found) before = std::max(0L, std::min<long>(kLanes, known_.vx - vx + (vy < known_.vy ? 1 : 0)));
        const long inside = std::max(0L, std::min<long>(kLanes, t.x1 - vx));
        for (long l = 0; l < kLanes; ++l) limits[l] = l < inside ? (l < before ? loose : strict) : Limit{0};
        if (zones)
            for (long l = 0; l < inside; ++l)
                if (s_.suppressed(vx + l, vy)) limits[l] = Limit{0};
    }

    void adopt(const Best& b) {
        if (b.found == known_.found && b.sum == known_.sum && b.vx == known_.vx && b.vy == known_.vy &&
            haveLimits_)
            return;
        known_ = b;
        haveLimits_ = true;
        if (s_.active_ == nullptr) return;
        strict_ = s_.active_->scale.limit(b.sum);
        loose_ = std::nextafter(strict_, HUGE_VALF);
        if (s_.quantized_) {
            // The threshold only falls after quantize() chose the scale, so
            // these fit in 16 bits (wide: below 2^31).
            const long most = s_.wide_ ? 2147483647L : 65535L;
            const long strict = std::min(most, s_.quantizer_.limit(strict_, false));
            const long loose = std::min(most, s_.quantizer_.limit(strict_, true));
            quantStrict_ = static_cast<uint16_t>(std::min(65535L, strict));
            quantLoose_ = static_cast<uint16_t>(std::min(65535L, loose));
            wideStrict_ = static_cast<uint32_t>(strict);
            wideLoose_ = static_cast<uint32_t>(loose);
        }
    }

    Search& s_;
    Best known_;
    bool haveLimits_ = false;
    float strict_ = 0, loose_ = 0;
    uint16_t quantStrict_ = 0, quantLoose_ = 0;
    uint32_t wideStrict_ = 0, wideLoose_ = 0;
};

bool Search::prepare() {
    const SearchImage& im = req_.image;
    const SearchImage& rf = req_.ref;
    if (!im.present() || rf.values == nullptr) return false;
    if (!planAxis(req_.window.x0, req_.window.x1, im.nx, rf.nx, &plan_.ax) ||
        !planAxis(req_.window.y0, req_.window.y1, im.ny, rf.ny, &plan_.ay))
        return false;
    plan_.pixels = rf.nx * rf.ny;
    return true;
}

Tile Search::tile(long index) const {
    // Tiles in visiting order: x outer.
    const long tx = index / tilesY_, ty = index % tilesY_;
    Tile t;
    t.x0 = tx * kTileWidth;
    t.y0 = ty * kTileHeight;
    t.x1 = std::min(t.x0 + kTileWidth, plan_.ax.count);
    t.y1 = std::min(t.y0 + kTileHeight, plan_.ay.count);
    return t;
}

void Search::startTiles(long weight) {
    nextTile_ = 0;
    tilesDone_ = 0;
    progressWeight_ = weight;
}

void Search::report(long done, bool always) {
    if (req_.progress == nullptr || stopped()) return;
    const auto now = std::chrono::steady_clock::now();
    if (!always && std::chrono::duration<double>(now - reported_).count() < req_.progressSeconds) return;
    reported_ = now;
    progressReported_ = progressBase_ + done * progressWeight_;
    if (req_.progress(req_.progressUser, progressReported_, progressTotal_) != 0) stop_ = true;
}

// Pulls tiles until none is left (or the search is stopped).  Member 0 then
// waits for the others' last tiles, still reporting.
void Search::tileLoop(int member, const std::function<void(long)>& visit) {
    const long tiles = tilesX_ * tilesY_;
    for (long i; !stopped() && (i = nextTile_.fetch_add(1)) < tiles;) {
        visit(i);
        const long done = tilesDone_.fetch_add(1) + 1;
        if (done == tiles) {
            std::lock_guard<std::mutex> lock(doneMutex_);
            allDone_.notify_all();
        }
        if (member == 0) report(done);
    }
    if (member != 0 || req_.progress == nullptr) return;
    const auto wait = std::chrono::duration<double>(std::max(req_.progressSeconds, 0.001));
    std::unique_lock<std::mutex> lock(doneMutex_);
    while (!stopped() && tilesDone_.load() < tiles) {
        allDone_.wait_for(lock, wait);
        lock.unlock();
        report(tilesDone_.load());
        lock.lock();
    }
    lock.unlock();
    // The others may have taken every tile before this thread took one: the
    // pass's end is reported all the same.
    if (tilesDone_.load() == tiles && progressReported_ != progressBase_ + tiles * progressWeight_) report(tiles, true);
}

// f's plane of its block shape, its rows shared among the team; the facts
// of each member's values in parts.  false when there is no memory for it.
bool Search::fillPlane(FloatBound& f, std::vector<ValueFacts>* parts) {
    allocatePlane(plan_, f.w, f.h, &f.plane);
    if (!f.plane.data) return false;
    const int members = team_.size();
    parts->resize(static_cast<size_t>(members));
    team_.run([&](int m) {
        const long begin = f.plane.rows * m / members, end = f.plane.rows * (m + 1) / members;
        if (begin < end)
            fillPlaneRows(req_.image, colImage_.data(), rowImage_.data(), f.w, f.h, begin, end, &f.plane,
                          &(*parts)[static_cast<size_t>(m)]);
    });
    return true;
}

// f's margins and its terms in order; false (the plane dropped) when the
// margins cannot be trusted.
bool Search::finishBound(FloatBound& f) {
    f.scale = boundScale(plan_, f.w, f.h);
    if (!f.scale.usable) {
        f.plane = BlockPlane{};
        return false;
    }
    f.terms = orderTerms(blockTerms(req_.ref, f.w, f.h), f.plane, plan_.ax.count, plan_.ay.count, &f.sampleMean);
    return true;
}

// The block plane and what its values allow: whether float sums are safe,
// whether they are exact, and the margins.  Leaves kernel_ null (every
// offset gets the search's own sum) when the bound cannot be trusted.
void Search::buildBound() {
    FloatBound& f = blocks_;
    f.w = plan_.ax.r >= 2 ? 2 : 1;
    f.h = plan_.ay.r >= 2 ? 2 : 1;
    plan_.blockWidth = f.w;
    plan_.blockHeight = f.h;
    std::vector<ValueFacts> parts;
    if (!fillPlane(f, &parts)) return;  // no memory for it: every offset gets its sum
    for (const ValueFacts& p : parts) mergeFacts(&plan_.image, p);

    const double pixels = static_cast<double>(plan_.pixels);
    const double largest = plan_.ref.largest + plan_.image.largest;
    // No float sum of differences, blocks or limits can overflow.
    plan_.floatSafe = pixels * largest * 4.0 < static_cast<double>(FLT_MAX);
    // Multiples of q = 2^lowBit up to 2^24 q are floats, and so is every
    // difference and partial sum: all float arithmetic of the bound is then
    // exact, and equals the search's (exact) double sum.
    const int lowBit = std::min(plan_.ref.lowBit, plan_.image.lowBit);
    plan_.exactFloat = plan_.floatSafe && plan_.ref.floatExact && plan_.image.floatExact &&
                       (largest == 0.0 || pixels * largest <= std::ldexp(1.0, 24 + std::min(lowBit, 1000)));
    if (!finishBound(f)) return;
    seedTerms_ = firstTerms(f.terms, seedTerms(f.terms.size()));
    kernel_ = selectSadKernel();
}

// Single pixels: a bound as tight as the sum itself, for thresholds that
// block sums cannot reach (a threshold near the sums of unmatched offsets,
// as for the second and later peaks in noise).  Their values' facts are
// those the block plane already gave.
bool Search::buildPixels() {
    FloatBound& f = pixels_;
    f.w = f.h = 1;
    std::vector<ValueFacts> parts;
    return fillPlane(f, &parts) && finishBound(f);
}

// The main pass's bound for the threshold the first look found: blocks
// while their mean over the sample clears the limit well (most offsets
// then drop early), else single pixels.
void Search::chooseBound() {
    active_ = nullptr;
    if (kernel_ == nullptr) return;
    if (seedBound_ == &pixels_) {
        active_ = &pixels_;
        return;
    }
    active_ = &blocks_;
    const Best best = bestOf(candidates_.bound());
    if (!best.found || (blocks_.w == 1 && blocks_.h == 1)) return;  // single pixels already
    if (blocks_.sampleMean > 1.1 * static_cast<double>(blocks_.scale.limit(best.sum))) return;
    // Later peaks only have higher thresholds: pixels from now on, and the
    // block planes are done (freed first, to keep the peak of memory low).
    notePlanes();
    blocks_.plane = BlockPlane{};
    quantPlane_ = QuantPlane{};
    if (!buildPixels()) {
        kernel_ = nullptr;  // no memory: every offset gets its sum
        active_ = nullptr;
        return;
    }
    notePlanes();
    active_ = seedBound_ = &pixels_;
    seedTerms_ = firstTerms(pixels_.terms, seedTerms(pixels_.terms.size()));
    // The blocks could not reach the threshold: nearly every offset takes
    // nearly every pixel, best in the order the pixels lie in.
    byPosition(&pixels_.terms);
}

// Tiles read a single value everywhere when the whole image region does;
// otherwise each tile is looked at (most give up at their second pixel).
void Search::findConstantTiles() {
    const long tiles = tilesX_ * tilesY_;
    constants_.assign(static_cast<size_t>(tiles), ConstantTile{});
    Tile all;
    all.x0 = all.y0 = 0;
    all.x1 = plan_.ax.count;
    all.y1 = plan_.ay.count;
    const long rows = std::min(all.y1 + plan_.ay.r - 1, plan_.ay.n);
    std::atomic<bool> mixed{false};
    const int members = team_.size();
    team_.run([&](int m) {
        const long begin = rows * m / members, end = rows * (m + 1) / members;
        if (begin < end && !mixed && !constantTile(all, begin, end).constant) mixed = true;
    });
    if (!mixed) {
        ConstantTile whole = constantTile(all, 0, 1);
        if (whole.constant) {
            whole.sum = constantSum(whole.value);
            std::fill(constants_.begin(), constants_.end(), whole);
            constantOffsets_ = plan_.ax.count * plan_.ay.count;
            return;
        }
    }
    std::atomic<long> next{0};
    team_.run([&](int) {
        long settled = 0;
        for (long i; (i = next.fetch_add(1)) < tiles;) {
            const Tile t = tile(i);
            ConstantTile& c = constants_[static_cast<size_t>(i)];
            c = constantTile(t);
            if (!c.constant) continue;
            c.sum = constantSum(c.value);
            settled += (t.x1 - t.x0) * (t.y1 - t.y0);
        }
        constantOffsets_ += settled;
    });
}

// Whether the pixels under every footprint of the tile hold one value (not
// NaN), looking at the region's rows rowBegin .. rowEnd - 1 (all: -1).
// The value is compared with the region's first pixel.
ConstantTile Search::constantTile(const Tile& t, long rowBegin, long rowEnd) const {
    return req_.image.floats != nullptr ? constantTileOf(req_.image.floats, t, rowBegin, rowEnd)
                                        : constantTileOf(req_.image.values, t, rowBegin, rowEnd);
}

template <typename Value>
ConstantTile Search::constantTileOf(const Value* image, const Tile& t, long rowBegin, long rowEnd) const {
    ConstantTile c;
    const long cols = std::min(t.x1 - t.x0 + plan_.ax.r - 1, plan_.ax.n);
    const long rows = std::min(t.y1 - t.y0 + plan_.ay.r - 1, plan_.ay.n);
    if (rowEnd < 0) rowEnd = rows;
    const size_t nx = static_cast<size_t>(req_.image.nx);
    const Value v = image[static_cast<size_t>(rowImage_[static_cast<size_t>(t.y0)]) * nx +
                          static_cast<size_t>(colImage_[static_cast<size_t>(t.x0)])];
    if (std::isnan(v)) return c;
    for (long j = rowBegin; j < rowEnd; ++j) {
        const Value* row = image + static_cast<size_t>(rowImage_[static_cast<size_t>(t.y0 + j)]) * nx;
        const int32_t* cols0 = colImage_.data() + t.x0;
        for (long i = 0; i < cols; ++i)
            if (!(row[cols0[i]] == v)) return c;
    }
    c.constant = true;
    c.value = static_cast<double>(v);
    return c;
}

double Search::constantSum(double value) const {
    double error = 0.0;
    for (double a1 : refColumns_) error = std::fabs(a1 - value) + error;
    return error;
}

// A cheap first look at every offset, on a sparse subset of the terms, for
// offsets with a low sum: their exact sums become the candidates the main
// pass starts from (for one peak the least partial sum of each member, for
// several the least of each tile, far apart as the bound needs them).
// Constant tiles are settled here.
void Search::seedPass() {
    const bool zones = !peaks_.empty();
    const bool perTile = candidates_.count() > 1;
    startTiles(1);
    // The least partial sum any member has seen, shared so that all of them
    // drop offsets early: non-negative floats order as their bit patterns.
    std::atomic<uint32_t> shared{0x7f800000u};  // +inf
    team_.run([&](int member) {
        Worker w(*this);
        float bestPartial = HUGE_VALF;
        long px = -1, py = -1;
        auto offerBest = [&] {
            if (px < 0 || stopped()) return;
            w.sync();
            w.offer(w.exactAt(px, py), px, py);
            px = py = -1;
            bestPartial = HUGE_VALF;
        };
        tileLoop(member, [&](long i) {
            const Tile t = tile(i);
            const ConstantTile& c = constants_[static_cast<size_t>(i)];
            if (c.constant) {
                // One sum for every offset of the tile: the first ones in
                // visiting order count, as many as the candidates still want.
                w.sync();
                for (long vx = t.x0; vx < t.x1; ++vx)
                    for (long vy = t.y0; vy < t.y1; ++vy) {
                        if (zones && suppressed(vx, vy)) continue;
                        if (!w.wanted(c.sum, vx, vy)) return;
                        w.offer(c.sum, vx, vy);
                    }
                return;
            }
            if (kernel_ == nullptr) return;
            for (long vy = t.y0; vy < t.y1; ++vy)
                for (long vx = t.x0; vx < t.x1; vx += kLanes) {
                    float limit = bestPartial;
                    if (!perTile) {
                        const uint32_t seen = shared.load(std::memory_order_relaxed);
                        float known;
                        std::memcpy(&known, &seen, sizeof known);
                        limit = std::min(limit, known);
                    }
                    for (long l = 0; l < kLanes; ++l) {
                        const long cx = vx + l;
                        w.laneLimits[l] = cx < t.x1 && !(zones && suppressed(cx, vy)) ? limit : 0.0f;
                    }
                    uint32_t alive = kernel_(seedBound_->plane.view(), seedTerms_, vx, vy, w.laneLimits, w.laneSums);
                    bool lowered = false;
                    while (alive != 0) {
                        const int l = __builtin_ctz(alive);
                        alive &= alive - 1;
                        if (w.laneSums[l] < bestPartial) {
                            bestPartial = w.laneSums[l];
                            px = vx + l;
                            py = vy;
                            lowered = true;
                        }
                    }
                    if (lowered && !perTile) {
                        uint32_t mine;
                        std::memcpy(&mine, &bestPartial, sizeof mine);
                        uint32_t old = shared.load(std::memory_order_relaxed);
                        while (mine < old && !shared.compare_exchange_weak(old, mine, std::memory_order_relaxed)) {
                        }
                    }
                }
            if (perTile) offerBest();
        });
        offerBest();
        exactOffsets_ += w.exact_;
    });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        candidates_.tighten();
    }
    progressBase_ += tilesX_ * tilesY_;
}

// With a threshold known, the bound moves to 16-bit whole numbers, which
// go through the vector units several times faster than floats; the scale
// is the finest for which the threshold's limits fit: in 16-bit sums for
// blocks of a reference up to 128 x 128, else in wide totals (single
// pixels, larger references).
void Search::quantize() {
    quantized_ = false;
    const Best best = bestOf(candidates_.bound());
    if (active_ == nullptr || !best.found || req_.path != SearchPath::Automatic) return;
    const FloatBound& f = *active_;
    const float limit = f.scale.limit(best.sum);
    wide_ = active_ != &blocks_ || f.terms.size() > 4096;
    quantizer_ = wide_ ? chooseWideQuantizer(plan_, f.terms, limit, f.plane) : chooseQuantizer(plan_, f.terms, limit);
    if (!quantizer_.usable) return;
    if (!quantPlane_.data) allocateQuantPlane(f.plane, &quantPlane_);
    if (!quantPlane_.data) return;
    const int members = team_.size();
    team_.run([&](int m) {
        quantizeRows(f.plane, quantizer_, f.plane.rows * m / members, f.plane.rows * (m + 1) / members, &quantPlane_);
    });
    quantTerms_ = quantTerms(f.terms, quantizer_);
    quantKernel_ = selectQuantKernel();
    wideKernel_ = selectWideQuantKernel();
    quantized_ = true;
    // A single answer needs the float plane no more; later passes
    // requantize from it.
    notePlanes();
    if (req_.peaks <= 1) (active_ == &blocks_ ? blocks_ : pixels_).plane.data.reset();
}

void Search::mainPass() {
    const bool zones = !peaks_.empty();
    startTiles(kMainWeight);
    team_.run([&](int member) {
        Worker w(*this);
        tileLoop(member, [&](long i) {
            w.sync();
            visitTile(w, i, zones);
        });
        boundOffsets_ += w.bound_;
        exactOffsets_ += w.exact_;
        unboundOffsets_ += w.unbound_;
    });
    progressBase_ += kMainWeight * tilesX_ * tilesY_;
}

void Search::visitTile(Worker& w, long i, bool zones) {
    if (constants_[static_cast<size_t>(i)].constant) return;  // settled by the seed pass
    const Tile t = tile(i);
    // The lanes of one call that its bound lets through get their exact
    // sums; how many.
    auto through = [&](uint32_t alive, long vx, long vy, const auto* sums, auto limitFor) {
        long passed = 0;
        while (alive != 0) {
            const int l = __builtin_ctz(alive);
            alive &= alive - 1;
            // The copy may have improved since the limits were set: test
            // again before the costly sum.
            if (!(sums[l] < limitFor(vx + l, vy))) continue;
            ++passed;
            w.offer(w.exactAt(vx + l, vy), vx + l, vy);
        }
        return passed;
    };
    auto boundRow = [&](long vy, long* entered, long* passed) {
        for (long vx = t.x0; vx < t.x1; vx += kLanes) {
            const long lanes = std::min<long>(kLanes, t.x1 - vx);
            *entered += lanes;
            w.bound_ += lanes;
            if (quantized_ && wide_) {
                w.fillWideLimits(t, vx, vy, zones, w.wideLaneLimits);
                const uint32_t alive = wideKernel_(quantPlane_.view(), quantTerms_, vx, vy, w.wideLaneLimits, w.wideLaneSums);
                *passed += through(alive, vx, vy, w.wideLaneSums, [&](long cx, long y) { return w.wideLimitFor(cx, y); });
            } else if (quantized_) {
                w.fillQuantLimits(t, vx, vy, zones, w.quantLaneLimits);
                const uint32_t alive = quantKernel_(quantPlane_.view(), quantTerms_, vx, vy, w.quantLaneLimits, w.quantLaneSums);
                *passed += through(alive, vx, vy, w.quantLaneSums, [&](long cx, long y) { return w.quantLimitFor(cx, y); });
            } else {
                w.fillLimits(t, vx, vy, zones, w.laneLimits);
                const uint32_t alive = kernel_(active_->plane.view(), active_->terms, vx, vy, w.laneLimits, w.laneSums);
                *passed += through(alive, vx, vy, w.laneSums, [&](long cx, long y) { return w.limitFor(cx, y); });
            }
        }
    };
    long entered = 0, passed = 0;
    for (long vy = t.y0; vy < t.y1; ++vy) {
        // Once the tile's first rows show that the bound lets nearly every
        // offset through (a threshold above most sums), the rest of the tile
        // goes straight to the exact sums, whose first look costs less.
        if (kernel_ != nullptr && (vy - t.y0 < kProbeRows || passed * 10 < entered * 9)) {
            boundRow(vy, &entered, &passed);
            continue;
        }
        if (kernel_ != nullptr) w.unbound_ += t.x1 - t.x0;
        for (long vx = t.x0; vx < t.x1; ++vx)
            if (!(zones && suppressed(vx, vy))) w.offer(w.exactAt(vx, vy), vx, vy);
    }
}

// One pass over every offset for the `count` best offsets away from the
// zones of the peaks found before; false when stopped.
bool Search::pass(int count) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t capacity = req_.candidates > 0 ? req_.candidates : candidateRoom(count);
        candidates_ = CandidateSet(geometry_, count, capacity, req_.threshold);
    }
    // The 16-bit scale is chosen for the pass's first threshold; the first
    // look starts again from the caller's.
    quantized_ = false;
    const auto t0 = std::chrono::steady_clock::now();
    seedPass();
    chooseBound();
    quantize();
    const auto t1 = std::chrono::steady_clock::now();
    mainPass();
    seedSeconds_ += std::chrono::duration<double>(t1 - t0).count();
    mainSeconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    return !stopped();
}

void Search::findPeaks(int wanted) {
    if (!pass(wanted)) return;
    for (const Scored& p : candidates_.peaks()) addPeak(bestOf(p));
    if (candidates_.complete()) return;
    // The candidates overflowed: one more pass for each peak left.
    while (static_cast<int>(peaks_.size()) < wanted) {
        progressTotal_ += (1 + kMainWeight) * tilesX_ * tilesY_;
        if (!pass(1)) return;
        const std::vector<Scored> next = candidates_.peaks();
        if (next.empty()) return;
        addPeak(bestOf(next.front()));
    }
}

void Search::addPeak(const Best& peak) {
    peaks_.push_back(peak);
    zones_.add({peak.sum, static_cast<int32_t>(peak.vx), static_cast<int32_t>(peak.vy)});
}

SearchResult Search::run() {
    const auto start = std::chrono::steady_clock::now();
    SearchResult result;
    result.best.x = req_.window.x0;
    result.best.y = req_.window.y0;
    result.best.sum = req_.threshold;
    if (!prepare()) {
        result.outcome = SearchOutcome::Unsupported;
        return result;
    }
    result.outcome = SearchOutcome::NotFound;
    result.stats.threads = team_.size();
    // Nothing to visit; nothing below a start threshold of 0 or less (or
    // NaN); a reference with a non-finite value makes every sum NaN or
    // infinite.
    if (plan_.ax.empty || plan_.ay.empty || !(req_.threshold > 0.0)) return result;
    refColumns_.resize(static_cast<size_t>(plan_.pixels));
    for (long x = 0; x < req_.ref.nx; ++x)
        for (long y = 0; y < req_.ref.ny; ++y)
            refColumns_[static_cast<size_t>(x * req_.ref.ny + y)] =
                req_.ref.values[static_cast<size_t>(y * req_.ref.nx + x)];
    for (double r : refColumns_)
        if (!std::isfinite(r)) return result;

    // Tables long enough for every lane and every block the terms reach.
    colImage_ = wrapTable(plan_.ax.first, plan_.ax.n, plan_.laneColumns() + plan_.ax.r + 16);
    rowImage_ = wrapTable(plan_.ay.first, plan_.ay.n, plan_.ay.count + plan_.ay.r + 4);
    exact_ = {req_.image.values, req_.image.floats, req_.image.nx, colImage_.data(), rowImage_.data(),
              refColumns_.data(), req_.ref.values, req_.ref.nx, req_.ref.ny};
    plan_.ref = refFacts(req_.ref);
    tilesX_ = (plan_.ax.count + kTileWidth - 1) / kTileWidth;
    tilesY_ = (plan_.ay.count + kTileHeight - 1) / kTileHeight;
    geometry_ = {plan_.ax.n, plan_.ay.n, plan_.ax.first, plan_.ay.first,
                 req_.distanceX > 0 ? req_.distanceX : req_.ref.nx, req_.distanceY > 0 ? req_.distanceY : req_.ref.ny};
    zones_ = PeakGrid(geometry_, static_cast<size_t>(std::max(1, req_.peaks)));
    findConstantTiles();
    if (constantOffsets_ < plan_.ax.count * plan_.ay.count && req_.path != SearchPath::SumsOnly) buildBound();

    const double prepared = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    progressTotal_ = (1 + kMainWeight) * tilesX_ * tilesY_;
    reported_ = std::chrono::steady_clock::now();
    findPeaks(std::max(1, req_.peaks));
    if (stopped()) {
        result.outcome = SearchOutcome::Stopped;
    } else if (!peaks_.empty()) {
        result.outcome = SearchOutcome::Found;
        for (const Best& p : peaks_) {
            SearchPeak out;
            out.x = offsetValue(plan_.ax.first, req_.window.x0, p.vx);
            out.y = offsetValue(plan_.ay.first, req_.window.y0, p.vy);
            out.sum = p.sum;
            result.peaks.push_back(out);
        }
        result.best = result.peaks.front();
    }
    SearchStats& st = result.stats;
    st.offsets = plan_.ax.count * plan_.ay.count;
    st.constantOffsets = constantOffsets_;
    st.boundOffsets = boundOffsets_;
    st.exactOffsets = exactOffsets_;
    st.blockWidth = plan_.blockWidth;
    st.blockHeight = plan_.blockHeight;
    st.exactFloat = plan_.exactFloat;
    st.wideBound = quantized_ && wide_;
    st.unboundOffsets = unboundOffsets_;
    st.bytes = static_cast<long>(std::max(peakBytes_, blocks_.plane.bytes() + pixels_.plane.bytes() + quantPlane_.bytes()) +
                                 (colImage_.size() + rowImage_.size()) * sizeof(int32_t) +
                                 refColumns_.size() * sizeof(double) + constants_.size() * sizeof(ConstantTile));
    st.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    st.prepareSeconds = prepared;
    st.seedSeconds = seedSeconds_;
    st.mainSeconds = mainSeconds_;
    return result;
}

}  // namespace

bool searchSupports(const SearchRequest& request) {
    Axis ax, ay;
    return planAxis(request.window.x0, request.window.x1, request.image.nx, request.ref.nx, &ax) &&
           planAxis(request.window.y0, request.window.y1, request.image.ny, request.ref.ny, &ay);
}

namespace {

bool windowAxes(const SearchRequest& request, Axis* ax, Axis* ay) {
    return planAxis(request.window.x0, request.window.x1, request.image.nx, request.ref.nx, ax) &&
           planAxis(request.window.y0, request.window.y1, request.image.ny, request.ref.ny, ay) && !ax->empty &&
           !ay->empty;
}

}  // namespace

long searchOffsets(const SearchRequest& request) {
    Axis ax, ay;
    return windowAxes(request, &ax, &ay) ? ax.count * ay.count : 0;
}

long searchTiles(const SearchRequest& request) {
    Axis ax, ay;
    if (!windowAxes(request, &ax, &ay)) return 0;
    return (ax.count + kTileWidth - 1) / kTileWidth * ((ay.count + kTileHeight - 1) / kTileHeight);
}

SearchResult searchReference(const SearchRequest& request, Team& team) {
    Search search(request, team);
    return search.run();
}

SearchResult searchReference(const SearchRequest& request) {
    Team team(Team::membersFor(request.threads));
    return searchReference(request, team);
}

}  // namespace imagejobs
