// The reference search: the SSDA routine over a window of offsets, started
// from a threshold just above the exact sum at the offset that an FFT
// cross-correlation points to, and skipping offsets whose sum provably
// cannot beat the threshold.  Neither changes the answer.
#include "fftw_buffer.h"
#include "find.h"

#include <fftw3.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

namespace mrcops {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Smallest length >= n whose only prime factors are 2, 3, 5 and 7: FFTW is
// fastest on those.
long fastLength(long n) {
    for (long m = n;; ++m) {
        long rest = m;
        for (long p : {2L, 3L, 5L, 7L})
            while (rest % p == 0) rest /= p;
        if (rest == 1) return m;
    }
}

// One axis of the window.  The search visits first, first + 1, ... (float
// steps) up to last; cell u of the gathered strip is image pixel
// (base + u) mod n, and visit i lies over cell i.  When the visits and the
// reference together span less than the period, the strip is cut to them
// and zero-padded beyond, where no visited footprint reaches; otherwise the
// strip is the whole periodic axis.
struct Axis {
    std::vector<float> visits;  // at most one period of them: the rest repeat cells
    bool complete = false;      // the visits are all the search makes
    bool whole = false;         // visit i reads exactly the image pixels of cell i on
    long n = 0, r = 0, base = 0, cells = 0, length = 0;
};

bool planAxis(float first, float last, int n, int r, Axis* axis) {
    if (!std::isfinite(first) || !std::isfinite(last) || n <= 0 || r <= 0 || r > n) return false;
    float v = first;
    for (; v <= last && axis->visits.size() < static_cast<size_t>(n); v += 1.0f) axis->visits.push_back(v);
    if (axis->visits.empty()) return false;
    axis->complete = !(v <= last);
    double base = std::fmod(std::floor(static_cast<double>(first) + 0.5), static_cast<double>(n));
    if (base < 0.0) base += n;
    axis->n = n;
    axis->r = r;
    axis->base = static_cast<long>(base);
    // From a whole-number start at or above -n, below 2^24 everywhere, the
    // search's wrapped positions are exact whole numbers: cell i + k is the
    // pixel that visit i compares with reference pixel k.
    axis->whole = first == std::floor(first) && first >= -static_cast<float>(n) &&
                  static_cast<double>(axis->visits.back()) + r + n < 16777216.0;
    const long spanned = static_cast<long>(axis->visits.size()) + r - 1;
    axis->cells = spanned < n ? spanned : n;
    axis->length = spanned < n ? fastLength(spanned) : n;
    return true;
}

// Sums of every run of w consecutive values of a circular sequence of
// `length` values (stride apart), for the first `count` starts, as a
// running sum: one addition and one subtraction per step.
void runSums(const double* values, long length, long stride, long w, long count, double* out, long outStride) {
    double sum = 0.0;
    for (long k = 0; k < w; ++k) sum += values[(k % length) * stride];
    for (long i = 0; i < count; ++i) {
        out[i * outStride] = sum;
        sum += values[((i + w) % length) * stride] - values[(i % length) * stride];
    }
}

// The image pixels every visited offset meets, and the reference.
struct Strip {
    Axis ax, ay;
    long rx = 0, ry = 0;
    std::vector<double> image;  // ay.length rows of ax.length, zero beyond the cells
    std::vector<double> ref;    // ry rows of rx
};

bool gather(const Image& image, const Image& ref, const FindWindow& window, Strip* s) {
    const _mrcImageHeader& hi = image.header();
    const _mrcImageHeader& hr = ref.header();
    if (!planAxis(window.x0, window.x1, hi.N.x, hr.N.x, &s->ax) ||
        !planAxis(window.y0, window.y1, hi.N.y, hr.N.y, &s->ay))
        return false;
    s->rx = hr.N.x;
    s->ry = hr.N.y;
    const long lx = s->ax.length;
    s->image.assign(static_cast<size_t>(lx) * static_cast<size_t>(s->ay.length), 0.0);
    for (long v = 0; v < s->ay.cells; ++v) {
        const float iy = static_cast<float>((s->ay.base + v) % s->ay.n);
        for (long u = 0; u < s->ax.cells; ++u)
            s->image[static_cast<size_t>(v * lx + u)] = image.at(static_cast<float>((s->ax.base + u) % s->ax.n), iy);
    }
    s->ref.resize(static_cast<size_t>(s->rx) * static_cast<size_t>(s->ry));
    for (long v = 0; v < s->ry; ++v)
        for (long u = 0; u < s->rx; ++u)
            s->ref[static_cast<size_t>(v * s->rx + u)] = ref.at(static_cast<float>(u), static_cast<float>(v));
    return true;
}

// The visited cell (u, v) with the least sum of squared differences: the sum
// of the strip's squares under the reference less twice the correlation
// sum over r of ref(r) strip(c + r), which an FFT gives at every cell (the
// constant sum of ref^2 left out).  The first in visiting order on ties.
bool likelyCell(const Strip& s, long* bestU, long* bestV) {
    const long lx = s.ax.length, ly = s.ay.length, cx = lx / 2 + 1;
    const size_t realSize = static_cast<size_t>(lx) * static_cast<size_t>(ly);
    const size_t complexSize = static_cast<size_t>(cx) * static_cast<size_t>(ly);
    FftwBuffer<double> a(fftw_alloc_real(realSize)), t(fftw_alloc_real(realSize));
    FftwBuffer<fftw_complex> af(fftw_alloc_complex(complexSize)), tf(fftw_alloc_complex(complexSize));
    if (!a || !t || !af || !tf) return false;

    const long nx = static_cast<long>(s.ax.visits.size()), ny = static_cast<long>(s.ay.visits.size());
    std::vector<double> squares(realSize), rows(static_cast<size_t>(nx) * static_cast<size_t>(ly)),
        energy(static_cast<size_t>(nx) * static_cast<size_t>(ny));
    for (size_t i = 0; i < realSize; ++i) squares[i] = s.image[i] * s.image[i];
    for (long v = 0; v < ly; ++v) runSums(&squares[static_cast<size_t>(v * lx)], lx, 1, s.rx, nx, &rows[static_cast<size_t>(v * nx)], 1);
    for (long u = 0; u < nx; ++u) runSums(&rows[static_cast<size_t>(u)], ly, nx, s.ry, ny, &energy[static_cast<size_t>(u)], nx);

    fftw_plan forwardA = fftw_plan_dft_r2c_2d(static_cast<int>(ly), static_cast<int>(lx), a.get(), af.get(), FFTW_ESTIMATE);
    fftw_plan forwardT = fftw_plan_dft_r2c_2d(static_cast<int>(ly), static_cast<int>(lx), t.get(), tf.get(), FFTW_ESTIMATE);
    fftw_plan backward = fftw_plan_dft_c2r_2d(static_cast<int>(ly), static_cast<int>(lx), af.get(), a.get(), FFTW_ESTIMATE);
    const bool planned = forwardA != nullptr && forwardT != nullptr && backward != nullptr;
    if (planned) {
        for (size_t i = 0; i < realSize; ++i) {
            a.get()[i] = s.image[i];
            t.get()[i] = 0.0;
        }
        for (long v = 0; v < s.ry; ++v)
            for (long u = 0; u < s.rx; ++u) t.get()[v * lx + u] = s.ref[static_cast<size_t>(v * s.rx + u)];
        fftw_execute(forwardA);
        fftw_execute(forwardT);
        // conj(T) * A: the transform of the correlation.
        for (size_t i = 0; i < complexSize; ++i) {
            const double ar = af.get()[i][0], ai = af.get()[i][1];
            const double tr = tf.get()[i][0], ti = tf.get()[i][1];
            af.get()[i][0] = tr * ar + ti * ai;
            af.get()[i][1] = tr * ai - ti * ar;
        }
        fftw_execute(backward);
    }
    for (fftw_plan p : {forwardA, forwardT, backward})
        if (p != nullptr) fftw_destroy_plan(p);
    if (!planned) return false;

    const double scale = 2.0 / static_cast<double>(realSize);  // the round trip is unnormalised
    double best = kInfinity;
    *bestU = -1;
    for (long u = 0; u < nx; ++u)
        for (long v = 0; v < ny; ++v) {
            const double score = energy[static_cast<size_t>(v * nx + u)] - scale * a.get()[v * lx + u];
            if (score < best) {
                best = score;
                *bestU = u;
                *bestV = v;
            }
        }
    return *bestU >= 0;  // every score NaN: non-finite pixels
}

// A lower bound of the search's sum at the visited offsets, from a grid of
// G x G tiles of the reference: the sum over tiles t of |ref sum on t -
// image sum under t|, which the triangle inequality keeps at or below the
// exact sum of |ref - image| (successive elimination).  It is reduced by a
// margin that covers every rounding of the bound's sums and of the search's
// own sum, so an offset whose bound reaches the threshold has a computed sum
// that does too, and the search would not accept it.
class LowerBound {
public:
    static constexpr long kGrid = 4;
    // Row sums of the strip for each tile width: a memory cap, in doubles.
    static constexpr double kMaxRowSums = 33554432.0;

    bool init(const Strip& s) {
        if (!s.ax.whole || !s.ay.whole || !s.ax.complete || !s.ay.complete) return false;
        lx_ = s.ax.length;
        ly_ = s.ay.length;
        ny_ = static_cast<long>(s.ay.visits.size());
        gx_ = s.rx < kGrid ? s.rx : kGrid;
        gy_ = s.ry < kGrid ? s.ry : kGrid;
        if (static_cast<double>(gx_) * static_cast<double>(lx_) * static_cast<double>(ly_) > kMaxRowSums)
            return false;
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

    // Bounds of column u of visits, margin taken off, into out[0 .. ny).
    void column(long u, std::vector<double>& out) {
        out.assign(static_cast<size_t>(ny_), -margin_);
        for (long i = 0; i < gx_; ++i) {
            const double* rows = &rows_[static_cast<size_t>(i)][static_cast<size_t>((u + edgeX_[i]) % lx_)];
            for (long j = 0; j < gy_; ++j) {
                runSums(rows, ly_, lx_, edgeY_[j + 1] - edgeY_[j], ly_, columnSums_.data(), 1);
                const double tile = refTiles_[static_cast<size_t>(j * gx_ + i)];
                for (long v = 0; v < ny_; ++v)
                    out[static_cast<size_t>(v)] += std::fabs(tile - columnSums_[static_cast<size_t>((v + edgeY_[j]) % ly_)]);
            }
        }
    }

private:
    long lx_ = 0, ly_ = 0, ny_ = 0, gx_ = 0, gy_ = 0;
    double margin_ = 0.0;
    std::vector<long> edgeX_, edgeY_;
    std::vector<double> refTiles_;
    std::vector<std::vector<double>> rows_;  // per tile column: strip sums over its width
    std::vector<double> columnSums_;
};

}  // namespace

bool likelyOffset(const Image& image, const Image& ref, const FindWindow& window, float* x, float* y) {
    Strip s;
    long u, v;
    if (!gather(image, ref, window, &s) || !likelyCell(s, &u, &v)) return false;
    *x = s.ax.visits[static_cast<size_t>(u)];
    *y = s.ay.visits[static_cast<size_t>(v)];
    return true;
}

namespace {

double thresholdAbove(const Image& image, const Image& ref, float x, float y) {
    lmrcImageSSDAInfo info{};
    info.Threshold = kInfinity;
    info.p = {x, y, 0.0f};
    __lmrcImageResidualDifferenceAdditionForSSDA(image.get(), ref.get(), &info, 0);
    if (std::isnan(info.Error)) return kInfinity;
    return std::nextafter(info.Error, kInfinity);
}

}  // namespace

double seedThreshold(const Image& image, const Image& ref, const FindWindow& window) {
    float x, y;
    if (!likelyOffset(image, ref, window, &x, &y)) return kInfinity;
    return thresholdAbove(image, ref, x, y);
}

FindResult findReference(const Image& image, const Image& ref, const FindWindow& window,
                         double threshold, bool showProgress) {
    Strip strip;
    LowerBound bound;
    bool skipping = false;
    if (threshold == kInfinity && gather(image, ref, window, &strip)) {
        long u, v;
        if (likelyCell(strip, &u, &v))
            threshold = thresholdAbove(image, ref, strip.ax.visits[static_cast<size_t>(u)],
                                       strip.ay.visits[static_cast<size_t>(v)]);
        skipping = bound.init(strip);
    }
    lmrcImageSSDAInfo info{};
    info.Threshold = threshold;
    info.optimump = {std::nanf(""), std::nanf(""), 0.0f};
    info.smin = {window.x0, window.y0, 0.0f};
    info.smax = {window.x1, window.y1, 0.0f};
    // One call per column of offsets (or per run of offsets in a column that
    // the bound leaves): the search carries its threshold and best offset
    // from call to call, so this decides exactly as a single call over the
    // whole window does, and lets progress be shown.
    const long columns = static_cast<long>(std::floor(window.x1 - window.x0)) + 1;
    Progress progress("find", showProgress ? columns : 0);
    long done = 0;
    const std::vector<float>& ys = strip.ay.visits;
    const long ny = static_cast<long>(ys.size());
    std::vector<double> bounds;
    long column = 0;
    for (float x = window.x0; x <= window.x1; x += 1.0f, ++column) {
        info.smin.x = x;
        info.smax.x = x;
        if (!skipping) {
            lmrcImageSSDAAutomaticThresholdAndFineSearch(image.get(), ref.get(), &info, 0);
        } else {
            // Runs of offsets whose bound stays below the threshold as it
            // stood at the column's start; it only falls, so a skipped offset
            // would still not be accepted when the search reached it.
            const double limit = info.Threshold;
            bound.column(column, bounds);
            for (long v = 0; v < ny;) {
                if (bounds[static_cast<size_t>(v)] >= limit) {
                    ++v;
                    continue;
                }
                long end = v;
                while (end + 1 < ny && bounds[static_cast<size_t>(end + 1)] < limit) ++end;
                info.smin.y = ys[static_cast<size_t>(v)];
                info.smax.y = ys[static_cast<size_t>(end)];
                lmrcImageSSDAAutomaticThresholdAndFineSearch(image.get(), ref.get(), &info, 0);
                v = end + 1;
            }
        }
        progress.step(++done);
    }
    FindResult result;
    result.found = !std::isnan(info.optimump.x);
    result.x = info.optimump.x;
    result.y = info.optimump.y;
    result.sum = info.Threshold;
    return result;
}

}  // namespace mrcops
