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
#include "parallelBlocks.h"
#include "pixelRows.h"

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

std::vector<double> referenceValues(const mrcImage* ref) {
    const int nx = ref->Header.Cont.N.x, ny = ref->Header.Cont.N.y;
    std::vector<double> values(sz(nx) * sz(ny));
    readRows(ref, 0, 0, ny, nx, values.data());
    return values;
}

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
    std::vector<long> column, row;  // window column / row -> image column / row
};

// Rows of window offsets scored together: a fixed count, so that the running
// sums restart at the same rows on any number of threads.
long bandRows(long ry) { return std::max(64L, ry / 2); }

template <typename V>
class BandScorer {
public:
    BandScorer(const Scoring& s, const V* values)
        : s_(s), values_(values), s1_(sz(s.nx)), s2_(sz(s.nx)), bad_(sz(s.nx)), across_(sz(s.nx)),
          down_(sz(s.nx)) {}

    // Window rows j0 .. j1 - 1: their scores into the plane's real rows, at
    // the offsets' image positions, over the correlation found there.
    void score(long j0, long j1, FourierPlane& plane) {
        std::fill(s1_.begin(), s1_.end(), 0.0);
        std::fill(s2_.begin(), s2_.end(), 0.0);
        std::fill(bad_.begin(), bad_.end(), 0);
        std::fill(across_.begin(), across_.end(), 0);
        std::fill(down_.begin(), down_.end(), 0);
        const long y0 = s_.row[sz(j0)];
        for (long k = 0; k < s_.ry; ++k) addRow(wrapY(y0 + k), +1);
        for (long k = 0; k + 1 < s_.ry; ++k) addDown(wrapY(y0 + k), +1);
        for (long j = j0; j < j1; ++j) {
            const long y = s_.row[sz(j)];
            if (j > j0) {
                const long gone = wrapY(y - 1 + s_.ny);
                addRow(gone, -1);
                addRow(wrapY(y + s_.ry - 1), +1);
                if (s_.ry > 1) {
                    addDown(gone, -1);
                    addDown(wrapY(y + s_.ry - 2), +1);
                }
            }
            scoreRow(rowOf(y), plane.realRow(static_cast<int>(y)));
        }
    }

private:
    long wrapY(long y) const { return y % s_.ny; }
    long wrapX(long x) const { return x >= s_.nx ? x - s_.nx : x; }
    const V* rowOf(long y) const { return values_ + sz(y) * sz(s_.nx); }

    void addRow(long y, int sign) {
        const V* v = rowOf(y);
        const double c = s_.centre, w = sign;
        for (long x = 0; x < s_.nx; ++x) {
            const double value = static_cast<double>(v[x]);
            const bool finite = std::isfinite(value);
            const double centred = finite ? value - c : 0.0;
            s1_[sz(x)] += w * centred;
            s2_[sz(x)] += w * (centred * centred);
            bad_[sz(x)] += finite ? 0 : sign;
        }
        for (long x = 0; x < s_.nx; ++x) across_[sz(x)] += v[wrapX(x + 1)] != v[x] ? sign : 0;
    }

    // The unequal neighbours of row y and row y + 1.
    void addDown(long y, int sign) {
        const V* v = rowOf(y);
        const V* next = rowOf(wrapY(y + 1));
        for (long x = 0; x < s_.nx; ++x) down_[sz(x)] += next[x] != v[x] ? sign : 0;
    }

    // top: the image row of the footprints' first row.
    void scoreRow(const V* top, double* out) {
        const long rx = s_.rx, count = static_cast<long>(s_.column.size());
        const double n = static_cast<double>(rx * s_.ry);
        long x = s_.column[0];
        double s1 = 0.0, s2 = 0.0;
        long bad = 0, across = 0, down = 0;
        for (long k = 0; k < rx; ++k) {
            const long at = wrapX(x + k);
            s1 += s1_[sz(at)];
            s2 += s2_[sz(at)];
            bad += bad_[sz(at)];
            down += down_[sz(at)];
            if (k + 1 < rx) across += across_[sz(at)];
        }
        for (long i = 0; i < count; ++i) {
            if (i > 0) {
                const long in = wrapX(x + rx), inAcross = wrapX(x + rx - 1);
                s1 += s1_[sz(in)] - s1_[sz(x)];
                s2 += s2_[sz(in)] - s2_[sz(x)];
                bad += bad_[sz(in)] - bad_[sz(x)];
                down += down_[sz(in)] - down_[sz(x)];
                if (rx > 1) across += across_[sz(inAcross)] - across_[sz(x)];
                x = wrapX(x + 1);
            }
            const double c = out[x] * s_.scale;
            double score;
            if (bad > 0) {
                score = std::numeric_limits<double>::quiet_NaN();
            } else if (across == 0 && down == 0) {
                const double v = static_cast<double>(top[x]) - s_.centre;
                score = s_.normalised ? 0.0 : s_.refSquares - 2.0 * v * s_.refSum + n * (v * v);
            } else if (!s_.normalised) {
                score = std::max(0.0, s_.refSquares - 2.0 * c + s2);
            } else {
                const double spread = s2 - s1 * s1 / n;
                const double den = spread > 0.0 ? std::sqrt(s_.refSquares * spread) : 0.0;
                score = den > 0.0 ? std::max(-1.0, std::min(1.0, c / den)) : 0.0;
            }
            out[x] = score;
        }
    }

    const Scoring& s_;
    const V* values_;
    std::vector<double> s1_, s2_;
    std::vector<int32_t> bad_, across_, down_;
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
    void transformReference(FourierPlane& refPlane);
    void scoreAll(FourierPlane& plane);
    double keyAt(FourierPlane& plane, long i, long j) const;
    void pick(FourierPlane& plane);
    void pickOneByOne(FourierPlane& plane, std::vector<Scored>* peaks) const;

    const CorrelationRequest& q_;
    CorrelationResult result_;
    Scoring s_{};
    SectionValues values_;
};

// The section into the plane and into values_; the plane then holds the
// values less their mean, non-finite ones 0.  Sums by rows, then the rows in
// order: the mean does not depend on the threads.
void Correlation::readSection(FourierPlane& plane) {
    const long nx = s_.nx, ny = s_.ny;
    readPlane(plane, q_.image, q_.section, q_.threads);
    std::vector<double> rowSums(sz(ny));
    std::vector<long> rowCounts(sz(ny));
    std::atomic<bool> allFloats{true};
    forEachBlock(q_.threads, ny, [&](int, long y) {
        const double* r = plane.realRow(static_cast<int>(y));
        double sum = 0.0;
        long count = 0;
        bool floats = true;
        for (long x = 0; x < nx; ++x) {
            if (!std::isfinite(r[x])) continue;
            sum += r[x];
            ++count;
            floats = floats && std::fabs(r[x]) <= static_cast<double>(FLT_MAX) &&
                     static_cast<double>(static_cast<float>(r[x])) == r[x];
        }
        rowSums[sz(y)] = sum;
        rowCounts[sz(y)] = count;
        if (!floats) allFloats = false;
    });
    double sum = 0.0;
    long count = 0;
    for (long y = 0; y < ny; ++y) {
        sum += rowSums[sz(y)];
        count += rowCounts[sz(y)];
    }
    s_.centre = count > 0 ? sum / static_cast<double>(count) : 0.0;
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

void Correlation::transformReference(FourierPlane& refPlane) {
    const std::vector<double> ref = referenceValues(q_.ref);
    double mean = s_.centre;
    if (s_.normalised) {
        double total = 0.0;
        for (double v : ref) total += v;
        mean = total / static_cast<double>(ref.size());
    }
    double squares = 0.0, sum = 0.0;
    for (long y = 0; y < s_.ny; ++y) {
        double* row = refPlane.realRow(static_cast<int>(y));
        std::fill(row, row + s_.nx, 0.0);
        if (y >= s_.ry) continue;
        for (long x = 0; x < s_.rx; ++x) {
            const double v = ref[sz(y) * sz(s_.rx) + sz(x)] - mean;
            row[x] = v;
            squares += v * v;
            sum += v;
        }
    }
    s_.refSquares = squares;
    s_.refSum = sum;
    refPlane.forward(q_.threads);
}

void Correlation::scoreAll(FourierPlane& plane) {
    const long rows = q_.countY, band = bandRows(s_.ry);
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
                scorer->score(j0, std::min(rows, j0 + band), plane);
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

// The peaks from the scores: the best offset of each tile of 32 x 32 gives
// a bound below which every offset is gathered; greedy suppression over them.
void Correlation::pick(FourierPlane& plane) {
    constexpr long kTile = 32;
    const long tilesX = (q_.countX + kTile - 1) / kTile, tilesY = (q_.countY + kTile - 1) / kTile;
    std::vector<Scored> minima(sz(tilesX * tilesY));
    forEachBlock(q_.threads, tilesX * tilesY, [&](int, long t) {
        const long i0 = (t / tilesY) * kTile, j0 = (t % tilesY) * kTile;
        Scored b;
        b.key = q_.bound;
        for (long i = i0; i < std::min(q_.countX, i0 + kTile); ++i)
            for (long j = j0; j < std::min(q_.countY, j0 + kTile); ++j) {
                const Scored c{keyAt(plane, i, j), static_cast<int32_t>(i), static_cast<int32_t>(j)};
                if (search::before(c, b)) b = c;
            }
        minima[sz(t)] = b;
    });
    minima.erase(std::remove_if(minima.begin(), minima.end(), [](const Scored& b) { return b.vx < 0; }),
                 minima.end());
    std::sort(minima.begin(), minima.end(), [](const Scored& a, const Scored& b) { return search::before(a, b); });

    const PeakGeometry g{s_.nx, s_.ny, q_.firstX, q_.firstY, q_.distanceX, q_.distanceY};
    // 4 peaks - 3 tile minima pairwise far apart bound the last peak (see
    // CandidateSet): every offset up to the last of them, itself included,
    // is gathered by column and offered in visiting order.
    const size_t witnesses = 4 * sz(q_.peaks) - 3;
    const std::vector<Scored> spread = search::pickPeaks(minima, g, witnesses);
    Scored last;
    last.key = q_.bound;
    if (spread.size() >= witnesses) last = spread.back();
    std::vector<std::vector<Scored>> columns(sz(q_.countX));
    forEachBlock(q_.threads, q_.countX, [&](int, long i) {
        for (long j = 0; j < q_.countY; ++j) {
            const Scored c{keyAt(plane, i, j), static_cast<int32_t>(i), static_cast<int32_t>(j)};
            if (search::before(c, last) || (c.vx == last.vx && c.vy == last.vy)) columns[sz(i)].push_back(c);
        }
    });
    const size_t capacity = std::min<size_t>(std::max<size_t>(65536, 256 * sz(q_.peaks)), size_t{1} << 22);
    CandidateSet candidates(g, q_.peaks, capacity, q_.bound);
    for (const auto& column : columns)
        for (const Scored& c : column) candidates.offer(c);
    result_.peaks = candidates.peaks();
    if (!candidates.complete()) pickOneByOne(plane, &result_.peaks);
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
        FourierPlane refPlane(static_cast<int>(s_.nx), static_cast<int>(s_.ny));
        if (!refPlane.ready()) throw std::bad_alloc();
        transformReference(refPlane);
        if (report(0.55)) return result_;
        // conj(R) I: the transform of the correlation.
        forEachBlock(q_.threads, s_.ny, [&](int, long r) {
            fftw_complex* a = plane.spectrumRow(static_cast<int>(r));
            const fftw_complex* b = refPlane.spectrumRow(static_cast<int>(r));
            for (int x = 0; x < plane.columns(); ++x) {
                const double ar = a[x][0], ai = a[x][1], br = b[x][0], bi = b[x][1];
                a[x][0] = br * ar + bi * ai;
                a[x][1] = br * ai - bi * ar;
            }
        });
    }
    plane.inverse(q_.threads);
    if (report(0.8)) return result_;
    scoreAll(plane);
    if (result_.stopped) return result_;
    pick(plane);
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
    const std::vector<double> v = referenceValues(ref);
    return std::all_of(v.begin(), v.end(), [&](double x) { return x == v.front(); });
}

bool finiteReference(const mrcImage* ref) {
    const std::vector<double> v = referenceValues(ref);
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

CorrelationResult correlationSearch(const CorrelationRequest& request) {
    Correlation c(request);
    return c.run();
}

}  // namespace imagejobs
