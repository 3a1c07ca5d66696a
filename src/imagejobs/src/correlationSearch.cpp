// ncc and ssd at every periodic offset.  With I the section less its mean c
// (non-finite values 0 and flagged), R the reference less its own mean
// (ncc) or less c (ssd), and C(p) = sum_k R(k) I(p + k) the periodic
// cross-correlation from FFTs of the whole section, every footprint's sums
// S1 = sum I and S2 = sum I^2 give
//     ssd(p) = sum R^2 - 2 C(p) + S2(p)                 (shifting both by c changes nothing)
//     ncc(p) = C(p) / sqrt(sum R^2 (S2(p) - S1(p)^2 / n))  (sum R = 0, so C is the centred sum)
// A footprint of one value v (its count of unequal neighbours along x and
// along y is 0) scores ncc 0 and ssd sum R^2 - 2 (v - c) sum R + n (v - c)^2
// exactly as written, so that such footprints of one value tie exactly.
// Every step runs in fixed blocks, so that the scores do not depend on the
// threads.
#include "correlationSearch.h"

#include "fourierPlane.h"
#include "fourierSections.h"
#include "jobImages.h"
#include "parallelBlocks.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

namespace imagejobs {
namespace {

using search::CandidateSet;
using search::PeakGeometry;
using search::PeakGrid;
using search::Scored;

std::size_t sz(long n) { return static_cast<std::size_t>(n); }

// The section's values as the core gives them: floats when every one is a
// float (the core's own modes always are), else doubles.
struct SectionValues {
    std::vector<float> floats;
    std::vector<double> doubles;
};

// Offsets (window coordinates) of the window's columns and rows on the image.
std::vector<long> positions(long first, long count, long n) {
    std::vector<long> at(sz(count));
    long p = ((first % n) + n) % n;
    for (long i = 0; i < count; ++i) {
        at[sz(i)] = p;
        if (++p == n) p = 0;
    }
    return at;
}

struct Scoring {
    long nx, ny, rx, ry;
    double centre, refSquares, refSum, scale;  // scale: 1 / (nx ny), the round trip's
    bool normalised;
    bool finite;     // every value of the section is a finite number
    bool constancy;  // some neighbours are equal: a footprint may be of one value
    std::vector<long> column, row;  // window column / row -> image column / row
};

// The scores' tiles of offsets whose best ones start the peaks' bound.
constexpr long kTile = 32;

// Rows of window offsets scored together: a fixed count, so that the running
// sums restart at the same rows on any number of threads, and whole rows of
// tiles, so that each tile is one thread's.
long bandRows(long ry) { return (std::max(64L, ry / 2) + kTile - 1) / kTile * kTile; }

template <typename V>
class BandScorer {
public:
    BandScorer(const Scoring& s, const V* values)
        : s_(s), values_(values), span_(sz(s.nx + s.rx)), s1_(span_), s2_(span_), bad_(span_), across_(span_),
          down_(span_) {}

    // Window rows j0 .. j1 - 1: their scores into the plane's real rows, at
    // the offsets' image positions, over the correlation found there; the
    // best of each tile into minima (rows of tiles, tilesX each).
    void score(long j0, long j1, FourierPlane& plane, Scored* minima, long tilesX) {
        std::fill(s1_.begin(), s1_.end(), 0.0);
        std::fill(s2_.begin(), s2_.end(), 0.0);
        std::fill(bad_.begin(), bad_.end(), 0);
        std::fill(across_.begin(), across_.end(), 0);
        std::fill(down_.begin(), down_.end(), 0);
        const long y0 = s_.row[sz(j0)];
        for (long k = 0; k < s_.ry; ++k) moveRow(wrapY(y0 + k), -1);
        if (s_.constancy)
            for (long k = 0; k + 1 < s_.ry; ++k) moveDown(wrapY(y0 + k), -1);
        for (long j = j0; j < j1; ++j) {
            const long y = s_.row[sz(j)];
            if (j > j0) {
                // The footprints move down a row: row y - 1 leaves, row
                // y + ry - 1 comes in.
                const long gone = wrapY(y - 1 + s_.ny);
                moveRow(wrapY(y + s_.ry - 1), gone);
                if (s_.constancy && s_.ry > 1) moveDown(wrapY(y + s_.ry - 2), gone);
            }
            repeatColumns();
            scoreRow(rowOf(y), plane.realRow(static_cast<int>(y)), j, minima + (j / kTile) * tilesX);
        }
    }

private:
    long wrapY(long y) const { return y % s_.ny; }
    const V* rowOf(long y) const { return values_ + sz(y) * sz(s_.nx); }
    static double centred(double value, double c) { return std::isfinite(value) ? value - c : 0.0; }

    // Row `in` added to the column sums, row `out` (-1: none) taken off.
    void moveRow(long in, long out) {
        const V* a = rowOf(in);
        const double c = s_.centre;
        const long nx = s_.nx;
        if (out < 0) {
            for (long x = 0; x < nx; ++x) {
                const double v = s_.finite ? static_cast<double>(a[x]) - c : centred(static_cast<double>(a[x]), c);
                s1_[sz(x)] += v;
                s2_[sz(x)] += v * v;
            }
        } else {
            const V* b = rowOf(out);
            for (long x = 0; x < nx; ++x) {
                const double v = s_.finite ? static_cast<double>(a[x]) - c : centred(static_cast<double>(a[x]), c);
                const double w = s_.finite ? static_cast<double>(b[x]) - c : centred(static_cast<double>(b[x]), c);
                s1_[sz(x)] += v - w;
                s2_[sz(x)] += v * v - w * w;
            }
        }
        if (!s_.finite) {
            for (long x = 0; x < nx; ++x) bad_[sz(x)] += std::isfinite(static_cast<double>(a[x])) ? 0 : 1;
            if (out >= 0)
                for (long x = 0; x < nx; ++x) bad_[sz(x)] -= std::isfinite(static_cast<double>(rowOf(out)[x])) ? 0 : 1;
        }
        if (!s_.constancy) return;
        auto unequal = [&](const V* v, long x) { return v[x + 1 < nx ? x + 1 : 0] != v[x] ? 1 : 0; };
        for (long x = 0; x < nx; ++x) across_[sz(x)] += unequal(a, x);
        if (out >= 0)
            for (long x = 0; x < nx; ++x) across_[sz(x)] -= unequal(rowOf(out), x);
    }

    // The unequal neighbours of row y and row y + 1 added, and those of
    // row `out` and the next (-1: none) taken off.
    void moveDown(long in, long out) {
        const V* a = rowOf(in);
        const V* a1 = rowOf(wrapY(in + 1));
        for (long x = 0; x < s_.nx; ++x) down_[sz(x)] += a1[x] != a[x] ? 1 : 0;
        if (out < 0) return;
        const V* b = rowOf(out);
        const V* b1 = rowOf(wrapY(out + 1));
        for (long x = 0; x < s_.nx; ++x) down_[sz(x)] -= b1[x] != b[x] ? 1 : 0;
    }

    // The first rx columns again past the last, so that no footprint's
    // columns wrap.
    void repeatColumns() {
        for (long x = 0; x < s_.rx; ++x) {
            s1_[sz(s_.nx + x)] = s1_[sz(x)];
            s2_[sz(s_.nx + x)] = s2_[sz(x)];
            bad_[sz(s_.nx + x)] = bad_[sz(x)];
            across_[sz(s_.nx + x)] = across_[sz(x)];
            down_[sz(s_.nx + x)] = down_[sz(x)];
        }
    }

    // top: the image row of the footprints' first row; j: the window row;
    // tiles: its row of tiles.  The footprints' sums go along the window's
    // columns first (a running sum each), the scores then in runs of
    // consecutive image columns, which the compiler can vectorise.
    void scoreRow(const V* top, double* out, long j, Scored* tiles) {
        const long rx = s_.rx, count = static_cast<long>(s_.column.size());
        const double n = static_cast<double>(rx * s_.ry);
        rowS1_.resize(sz(count));
        rowS2_.resize(sz(count));
        special_.resize(sz(count));
        double s1 = 0.0, s2 = 0.0;
        long bad = 0, across = 0, down = 0;
        long x = -1;
        for (long i = 0; i < count; ++i) {
            const long next = s_.column[sz(i)];
            if (i == 0 || next != x + 1) {
                // The first footprint, or the window wrapped: its sums afresh.
                s1 = s2 = 0.0;
                bad = across = down = 0;
                for (long k = 0; k < rx; ++k) {
                    s1 += s1_[sz(next + k)];
                    s2 += s2_[sz(next + k)];
                    bad += bad_[sz(next + k)];
                    down += down_[sz(next + k)];
                    if (k + 1 < rx) across += across_[sz(next + k)];
                }
            } else {
                s1 += s1_[sz(x + rx)] - s1_[sz(x)];
                s2 += s2_[sz(x + rx)] - s2_[sz(x)];
                if (!s_.finite) bad += bad_[sz(x + rx)] - bad_[sz(x)];
                if (s_.constancy) {
                    down += down_[sz(x + rx)] - down_[sz(x)];
                    if (rx > 1) across += across_[sz(x + rx - 1)] - across_[sz(x)];
                }
            }
            x = next;
            rowS1_[sz(i)] = s1;
            rowS2_[sz(i)] = s2;
            special_[sz(i)] = bad > 0 ? kNoScore : s_.constancy && across == 0 && down == 0 ? kOneValue : 0;
        }
        // Runs of window columns on consecutive image columns (two at most:
        // the window wraps once).
        for (long i0 = 0; i0 < count;) {
            long i1 = i0 + 1;
            while (i1 < count && s_.column[sz(i1)] == s_.column[sz(i1 - 1)] + 1) ++i1;
            double* o = out + s_.column[sz(i0)];
            const double* a = rowS1_.data() + i0;
            const double* b = rowS2_.data() + i0;
            const long len = i1 - i0;
            const double scale = s_.scale, squares = s_.refSquares, inverseN = 1.0 / n;
            if (s_.normalised) {
                for (long k = 0; k < len; ++k) {
                    const double c = o[k] * scale;
                    const double den = squares * (b[k] - a[k] * a[k] * inverseN);
                    const double score = den > 0.0 ? c / std::sqrt(den) : 0.0;
                    o[k] = score < -1.0 ? -1.0 : score > 1.0 ? 1.0 : score;
                }
            } else {
                for (long k = 0; k < len; ++k) {
                    const double score = squares - 2.0 * (o[k] * scale) + b[k];
                    o[k] = score > 0.0 ? score : 0.0;
                }
            }
            i0 = i1;
        }
        if (!s_.finite || s_.constancy)
            for (long i = 0; i < count; ++i) {
                if (special_[sz(i)] == 0) continue;
                const long at = s_.column[sz(i)];
                if (special_[sz(i)] == kNoScore) {
                    out[at] = std::numeric_limits<double>::quiet_NaN();
                } else {
                    const double v = static_cast<double>(top[at]) - s_.centre;
                    out[at] = s_.normalised ? 0.0 : s_.refSquares - 2.0 * v * s_.refSum + n * (v * v);
                }
            }
        // The best of each tile (NaN never counts).
        for (long i = 0; i < count; ++i) {
            const double score = out[s_.column[sz(i)]];
            const Scored scored{s_.normalised ? -score : score, static_cast<int32_t>(i), static_cast<int32_t>(j)};
            if (search::before(scored, tiles[i / kTile])) tiles[i / kTile] = scored;
        }
    }

    static constexpr int8_t kNoScore = 1, kOneValue = 2;
    const Scoring& s_;
    const V* values_;
    size_t span_;  // the columns, and the first rx of them again
    std::vector<double> s1_, s2_;
    std::vector<int32_t> bad_, across_, down_;
    std::vector<double> rowS1_, rowS2_;  // one row's footprint sums
    std::vector<int8_t> special_;        // and which of its footprints score apart
};

// The transform of the reference padded with zeros to the section's size,
// a strip of columns at a time: its ry rows (those past are zero) are
// transformed once, each strip's columns when the inverse transform wants
// them, so that no plane of the section's size holds it.  A strip comes out
// the same whoever asks, on any thread.
class ReferenceSpectrum {
public:
    // values: ry rows of rx, as they go into the correlation.
    ReferenceSpectrum(const std::vector<double>& values, long nx, long ny, long rx, long ry)
        : ny_(ny), ry_(ry), width_(nx / 2 + 1),
          rows_(fftw_alloc_complex(sz(ry) * sz(width_))),
          scratch_(fftw_alloc_complex(sz(ny) * sz(FourierPlane::kStripColumns))) {
        if (!rows_ || !scratch_) return;
        for (long y = 0; y < ry; ++y) {
            double* row = reinterpret_cast<double*>(rows_.get() + sz(y) * sz(width_));
            std::fill(row, row + 2 * width_, 0.0);
            std::copy_n(values.data() + sz(y) * sz(rx), rx, row);
        }
        int n[1] = {static_cast<int>(nx)}, realEmbed[1] = {static_cast<int>(2 * width_)},
            complexEmbed[1] = {static_cast<int>(width_)};
        double* real = reinterpret_cast<double*>(rows_.get());
        const FftwPlan rowsPlan([&] {
            return fftw_plan_many_dft_r2c(1, n, static_cast<int>(ry), real, realEmbed, 1, static_cast<int>(2 * width_),
                                          rows_.get(), complexEmbed, 1, static_cast<int>(width_), FFTW_ESTIMATE);
        });
        if (!rowsPlan) return;
        rowsPlan.execute();
        for (int count = 1; count <= FourierPlane::kStripColumns; ++count) {
            int m[1] = {static_cast<int>(ny)};
            columns_[count] = std::make_unique<FftwPlan>([&] {
                return fftw_plan_many_dft(1, m, count, scratch_.get(), nullptr, 1, static_cast<int>(ny), scratch_.get(),
                                          nullptr, 1, static_cast<int>(ny), FFTW_FORWARD, FFTW_ESTIMATE);
            });
            if (!*columns_[count]) return;
        }
        ready_ = true;
    }

    bool ready() const { return ready_; }

    // Columns first .. first + count - 1 of the transform, column after
    // column (ny apart), into out (FFTW's alignment, count <= kStripColumns).
    void columns(std::size_t first, int count, fftw_complex* out) const {
        for (int j = 0; j < count; ++j) {
            fftw_complex* column = out + sz(j) * sz(ny_);
            for (long y = 0; y < ry_; ++y) {
                column[y][0] = rows_.get()[sz(y) * sz(width_) + first + sz(j)][0];
                column[y][1] = rows_.get()[sz(y) * sz(width_) + first + sz(j)][1];
            }
            std::fill(reinterpret_cast<double*>(column + ry_), reinterpret_cast<double*>(column + ny_), 0.0);
        }
        fftw_execute_dft(columns_[count]->get(), out, out);
    }

private:
    long ny_, ry_, width_;
    FftwBuffer<fftw_complex> rows_, scratch_;  // scratch_: the plans' own array
    std::unique_ptr<FftwPlan> columns_[FourierPlane::kStripColumns + 1];
    bool ready_ = false;
};

class Correlation {
public:
    explicit Correlation(const CorrelationRequest& q) : q_(q) {}
    CorrelationResult run();

private:
    bool report(double share) {
        if (q_.progress && q_.progress(share)) result_.stopped = true;
        return result_.stopped;
    }
    void readSection(FourierPlane& plane);
    std::vector<double> centredReference();
    void scoreAll(FourierPlane& plane, std::vector<Scored>* minima);
    double keyAt(FourierPlane& plane, long i, long j) const;
    void pick(FourierPlane& plane, std::vector<Scored> minima);
    void pickOneByOne(FourierPlane& plane, std::vector<Scored>* peaks) const;

    const CorrelationRequest& q_;
    CorrelationResult result_;
    Scoring s_{};
    SectionValues values_;
};

// The section into the plane and into values_; the plane then holds the
// values less their mean, non-finite ones 0.  Sums by rows, then the rows in
// order: the mean does not depend on the threads.  Whether any value is not
// finite, and whether any two neighbours are equal (else no footprint of
// more than one pixel is of one value), spare the scoring those counts.
void Correlation::readSection(FourierPlane& plane) {
    const long nx = s_.nx, ny = s_.ny;
    readPlane(plane, q_.image, q_.section, q_.threads);
    std::vector<double> rowSums(sz(ny));
    std::vector<long> rowCounts(sz(ny));
    std::atomic<bool> allFloats{true}, equalNeighbours{false};
    forEachBlock(q_.threads, ny, [&](int, long y) {
        const double* r = plane.realRow(static_cast<int>(y));
        const double* below = plane.realRow(static_cast<int>((y + 1) % ny));
        double sum = 0.0;
        long count = 0;
        bool floats = true, equal = false;
        for (long x = 0; x < nx; ++x) {
            equal = equal || r[x] == r[x + 1 < nx ? x + 1 : 0] || r[x] == below[x];
            if (!std::isfinite(r[x])) continue;
            sum += r[x];
            ++count;
            floats = floats && std::fabs(r[x]) <= static_cast<double>(FLT_MAX) &&
                     static_cast<double>(static_cast<float>(r[x])) == r[x];
        }
        rowSums[sz(y)] = sum;
        rowCounts[sz(y)] = count;
        if (!floats) allFloats = false;
        if (equal) equalNeighbours = true;
    });
    double sum = 0.0;
    long count = 0;
    for (long y = 0; y < ny; ++y) {
        sum += rowSums[sz(y)];
        count += rowCounts[sz(y)];
    }
    s_.centre = count > 0 ? sum / static_cast<double>(count) : 0.0;
    s_.finite = count == nx * ny;
    // A single pixel is a footprint of one value whatever its neighbours.
    s_.constancy = equalNeighbours || s_.rx * s_.ry == 1;
    if (allFloats)
        values_.floats.resize(sz(nx) * sz(ny));
    else
        values_.doubles.resize(sz(nx) * sz(ny));
    forEachBlock(q_.threads, ny, [&](int, long y) {
        double* r = plane.realRow(static_cast<int>(y));
        for (long x = 0; x < nx; ++x) {
            const std::size_t i = sz(y) * sz(nx) + sz(x);
            if (allFloats)
                values_.floats[i] = static_cast<float>(r[x]);  // NaN and infinities stay what they were
            else
                values_.doubles[i] = r[x];
            r[x] = std::isfinite(r[x]) ? r[x] - s_.centre : 0.0;
        }
    });
}

// The reference as it goes into the correlation: less its own mean (ncc)
// or the section's (ssd); its sums of squares and of values.
std::vector<double> Correlation::centredReference() {
    std::vector<double> ref = sectionValues(q_.ref, 0);
    double mean = s_.centre;
    if (s_.normalised) {
        double total = 0.0;
        for (double v : ref) total += v;
        mean = total / static_cast<double>(ref.size());
    }
    double squares = 0.0, sum = 0.0;
    for (double& v : ref) {
        v -= mean;
        squares += v * v;
        sum += v;
    }
    s_.refSquares = squares;
    s_.refSum = sum;
    return ref;
}

void Correlation::scoreAll(FourierPlane& plane, std::vector<Scored>* minima) {
    const long rows = q_.countY, band = bandRows(s_.ry);
    const long tilesX = (q_.countX + kTile - 1) / kTile, tilesY = (q_.countY + kTile - 1) / kTile;
    Scored none;
    none.key = q_.bound;
    minima->assign(sz(tilesX * tilesY), none);
    const long bands = (rows + band - 1) / band;
    // A few rounds of bands, so that the caller's thread can report between.
    constexpr long kRounds = 8;
    const long perRound = (bands + kRounds - 1) / kRounds;
    auto run = [&](const auto* values) {
        using V = std::remove_const_t<std::remove_pointer_t<decltype(values)>>;
        std::vector<std::unique_ptr<BandScorer<V>>> scorers(sz(blockThreads(q_.threads, perRound)));
        for (long first = 0; first < bands && !result_.stopped; first += perRound) {
            const long count = std::min(perRound, bands - first);
            forEachBlock(q_.threads, count, [&](int worker, long b) {
                auto& scorer = scorers[sz(worker)];
                if (!scorer) scorer = std::make_unique<BandScorer<V>>(s_, values);
                const long j0 = (first + b) * band;
                scorer->score(j0, std::min(rows, j0 + band), plane, minima->data(), tilesX);
            });
            report(0.8 + 0.15 * static_cast<double>(first + count) / static_cast<double>(bands));
        }
    };
    if (!values_.floats.empty())
        run(static_cast<const float*>(values_.floats.data()));
    else
        run(static_cast<const double*>(values_.doubles.data()));
}

double Correlation::keyAt(FourierPlane& plane, long i, long j) const {
    const double score = plane.realRow(static_cast<int>(s_.row[sz(j)]))[s_.column[sz(i)]];
    return s_.normalised ? -score : score;
}

// The next best offset away from every peak so far, one scan each: for the
// rare set of candidates that overflowed.
void Correlation::pickOneByOne(FourierPlane& plane, std::vector<Scored>* peaks) const {
    PeakGeometry g{s_.nx, s_.ny, q_.firstX, q_.firstY, q_.distanceX, q_.distanceY};
    PeakGrid grid(g, sz(q_.peaks));
    for (const Scored& p : *peaks) grid.add(p);
    while (static_cast<int>(peaks->size()) < q_.peaks) {
        std::vector<Scored> best(sz(std::max<long>(1, q_.countX)));
        forEachBlock(q_.threads, q_.countX, [&](int, long i) {
            Scored b;
            b.key = q_.bound;
            for (long j = 0; j < q_.countY; ++j) {
                const Scored c{keyAt(plane, i, j), static_cast<int32_t>(i), static_cast<int32_t>(j)};
                if (search::before(c, b) && !grid.near(i, j)) b = c;
            }
            best[sz(i)] = b;
        });
        Scored next;
        next.key = q_.bound;
        for (const Scored& b : best)
            if (b.vx >= 0 && search::before(b, next)) next = b;
        if (next.vx < 0) break;
        grid.add(next);
        peaks->push_back(next);
    }
}

// The peaks from the scores: the best offsets of the tiles (minima, from
// the scoring) give a bound below which every offset is gathered, along
// the rows of the scores; greedy suppression over them.
void Correlation::pick(FourierPlane& plane, std::vector<Scored> minima) {
    minima.erase(std::remove_if(minima.begin(), minima.end(), [](const Scored& b) { return b.vx < 0; }),
                 minima.end());
    std::sort(minima.begin(), minima.end(), [](const Scored& a, const Scored& b) { return search::before(a, b); });
    // One peak: the best of the tiles' best.
    if (q_.peaks == 1) {
        if (!minima.empty()) result_.peaks.assign(1, minima.front());
        return;
    }

    const PeakGeometry g{s_.nx, s_.ny, q_.firstX, q_.firstY, q_.distanceX, q_.distanceY};
    // As many tile minima pairwise far apart as peaks: every offset up to the
    // last of them, itself included, is gathered and offered; should the
    // greedy picks over those fall short of it (see CandidateSet), the rest
    // come one scan each.
    const std::vector<Scored> spread = search::pickPeaks(minima, g, sz(q_.peaks));
    Scored last;
    last.key = q_.bound;
    if (spread.size() >= sz(q_.peaks)) last = spread.back();
    std::vector<std::vector<Scored>> rows(sz(q_.countY));
    forEachBlock(q_.threads, q_.countY, [&](int, long j) {
        const double* scores = plane.realRow(static_cast<int>(s_.row[sz(j)]));
        for (long i = 0; i < q_.countX; ++i) {
            const double score = scores[s_.column[sz(i)]];
            const Scored c{s_.normalised ? -score : score, static_cast<int32_t>(i), static_cast<int32_t>(j)};
            if (search::before(c, last) || (c.vx == last.vx && c.vy == last.vy)) rows[sz(j)].push_back(c);
        }
    });
    CandidateSet candidates(g, q_.peaks, q_.candidates > 0 ? q_.candidates : search::candidateRoom(q_.peaks), q_.bound);
    for (const auto& row : rows)
        for (const Scored& c : row) candidates.offer(c);
    result_.peaks = candidates.peaks();
    const bool gatheredAll = last.vx < 0;  // no bound of the minima: every offset was offered
    if (!candidates.complete() || (!gatheredAll && static_cast<int>(result_.peaks.size()) < q_.peaks))
        pickOneByOne(plane, &result_.peaks);
}

CorrelationResult Correlation::run() {
    const _mrcImageHeader& hi = q_.image->Header.Cont;
    const _mrcImageHeader& hr = q_.ref->Header.Cont;
    s_.nx = hi.N.x;
    s_.ny = hi.N.y;
    s_.rx = hr.N.x;
    s_.ry = hr.N.y;
    s_.normalised = q_.normalised;
    s_.scale = 1.0 / (static_cast<double>(s_.nx) * static_cast<double>(s_.ny));
    s_.column = positions(q_.firstX, q_.countX, s_.nx);
    s_.row = positions(q_.firstY, q_.countY, s_.ny);

    FourierPlane plane(static_cast<int>(s_.nx), static_cast<int>(s_.ny));
    if (!plane.ready()) throw std::bad_alloc();
    readSection(plane);
    if (report(0.1)) return result_;
    plane.forward(q_.threads);
    if (report(0.35)) return result_;
    {
        const ReferenceSpectrum reference(centredReference(), s_.nx, s_.ny, s_.rx, s_.ry);
        if (!reference.ready()) throw std::bad_alloc();
        // conj(R) I, the transform of the correlation, made strip by strip
        // as the inverse transform gathers the columns.
        const std::size_t ny = sz(s_.ny);
        std::atomic<bool> noRoom{false};
        plane.inverseScaled(q_.threads, [&](fftw_complex* strip, std::size_t first, int count) {
            FftwBuffer<fftw_complex> r(fftw_alloc_complex(sz(count) * ny));
            if (!r) {
                noRoom = true;
                return;
            }
            reference.columns(first, count, r.get());
            for (std::size_t k = 0; k < sz(count) * ny; ++k) {
                fftw_complex& a = strip[k];
                const double ar = a[0], ai = a[1], br = r.get()[k][0], bi = r.get()[k][1];
                a[0] = br * ar + bi * ai;
                a[1] = br * ai - bi * ar;
            }
        });
        if (noRoom) throw std::bad_alloc();
    }
    if (report(0.8)) return result_;
    std::vector<Scored> minima;
    scoreAll(plane, &minima);
    if (result_.stopped) return result_;
    pick(plane, std::move(minima));
    if (q_.wantScores) {
        result_.scores.resize(sz(q_.countX) * sz(q_.countY));
        forEachBlock(q_.threads, q_.countY, [&](int, long j) {
            const double* row = plane.realRow(static_cast<int>(s_.row[sz(j)]));
            float* out = result_.scores.data() + sz(j) * sz(q_.countX);
            for (long i = 0; i < q_.countX; ++i) out[i] = static_cast<float>(row[s_.column[sz(i)]]);
        });
    }
    return result_;
}

}  // namespace

bool constantReference(const mrcImage* ref) {
    const std::vector<double> v = sectionValues(ref, 0);
    return std::all_of(v.begin(), v.end(), [&](double x) { return x == v.front(); });
}

bool finiteReference(const mrcImage* ref) {
    const std::vector<double> v = sectionValues(ref, 0);
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

CorrelationResult correlationSearch(const CorrelationRequest& request) {
    Correlation c(request);
    return c.run();
}

}  // namespace imagejobs
