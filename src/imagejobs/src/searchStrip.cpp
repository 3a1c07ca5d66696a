/*
 * Copies the image pixels that a search window can reach into a periodic strip and finds the
 * visited cell where the reference differs least. gather plans both axes and fills the strip;
 * likelyCell scores the cells from it, taking the squares by running sums and the cross term by
 * FFT. It yields cell indices, which the axes' visits turn back into offsets. thresholdAbove works
 * on the images themselves and sums one such offset without the FFT's rounding. likelyCell relies
 * on a strip that gather filled successfully.
 */
#include "searchStrip.h"

#include "fftwPlan.h"

#include <cmath>
#include <cstddef>

namespace imagejobs {
namespace {

double pixel(const mrcImage* image, float x, float y) {
    double value;
    mrcPixelDataGet(image, x, y, 0.0f, &value, 0, 0);
    return value;
}

// Smallest length >= n whose only prime factors are 2, 3, 5 and 7: FFTW is
// fastest on those.
long fastLength(long n) {
    // n must be at least 1, since 0 would be divided for ever. For n = 11, 11 leaves a rest of 11,
    // while 12 divides down to 1 and is returned.
    for (long m = n;; ++m) {
        long rest = m;
        for (long p : {2L, 3L, 5L, 7L})
            while (rest % p == 0) rest /= p;
        if (rest == 1) return m;
    }
}

// Visits are appended and counted against n, so the axis must come in empty. With first = -2, last
// = 2, n = 100 and r = 7 there are 5 visits, base is 98, and the 11 cells 98, 99, 0 .. 8 are
// padded to a length of 12.
bool planAxis(float first, float last, int n, int r, Axis* axis) {
    if (!std::isfinite(first) || !std::isfinite(last) || n <= 0 || r <= 0 || r > n) return false;
    float v = first;
    // The cap at n also ends the loop where a float is so large that adding 1 leaves it unchanged.
    for (; v <= last && axis->visits.size() < static_cast<size_t>(n); v += 1.0f) axis->visits.push_back(v);
    if (axis->visits.empty()) return false;
    axis->complete = !(v <= last);
    // Halves round up. fmod keeps the sign of its first argument, so a negative start needs one
    // period added.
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

}  // namespace

void runSums(const double* values, long length, long stride, long w, long count, double* out, long outStride) {
    double sum = 0.0;
    for (long k = 0; k < w; ++k) sum += values[(k % length) * stride];
    // Rounding errors build up along the run, and once a NaN or infinity has entered, every later
    // sum stays non-finite.
    for (long i = 0; i < count; ++i) {
        out[i * outStride] = sum;
        sum += values[((i + w) % length) * stride] - values[(i % length) * stride];
    }
}

bool gather(const mrcImage* image, const mrcImage* ref, const lmrcImageSearchInfo& window, Strip* s) {
    const _mrcImageHeader& hi = image->Header.Cont;
    const _mrcImageHeader& hr = ref->Header.Cont;
    if (!planAxis(window.smin.x, window.smax.x, hi.N.x, hr.N.x, &s->ax) ||
        !planAxis(window.smin.y, window.smax.y, hi.N.y, hr.N.y, &s->ay))
        return false;
    s->rx = hr.N.x;
    s->ry = hr.N.y;
    const long lx = s->ax.length;
    // The zeros matter: only the cells are copied below, but the FFT reads the padding as well.
    s->image.assign(static_cast<size_t>(lx) * static_cast<size_t>(s->ay.length), 0.0);
    for (long v = 0; v < s->ay.cells; ++v) {
        const float iy = static_cast<float>((s->ay.base + v) % s->ay.n);
        for (long u = 0; u < s->ax.cells; ++u)
            s->image[static_cast<size_t>(v * lx + u)] = pixel(image, static_cast<float>((s->ax.base + u) % s->ax.n), iy);
    }
    s->ref.resize(static_cast<size_t>(s->rx) * static_cast<size_t>(s->ry));
    for (long v = 0; v < s->ry; ++v)
        for (long u = 0; u < s->rx; ++u)
            s->ref[static_cast<size_t>(v * s->rx + u)] = pixel(ref, static_cast<float>(u), static_cast<float>(v));
    return true;
}

// The sum of squared differences at a cell is the sum of the strip's
// squares under the reference less twice the correlation sum over r of
// ref(r) strip(c + r), which an FFT gives at every cell (the constant sum
// of ref^2 left out).  The first in visiting order on ties.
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
    // Two passes make the box sums: runs of rx along each strip row, then runs of ry down the
    // columns of those results.
    for (long v = 0; v < ly; ++v) runSums(&squares[static_cast<size_t>(v * lx)], lx, 1, s.rx, nx, &rows[static_cast<size_t>(v * nx)], 1);
    for (long u = 0; u < nx; ++u) runSums(&rows[static_cast<size_t>(u)], ly, nx, s.ry, ny, &energy[static_cast<size_t>(u)], nx);

    {
        const int rowsN = static_cast<int>(ly), columnsN = static_cast<int>(lx);
        const FftwPlan forwardA([&] { return fftw_plan_dft_r2c_2d(rowsN, columnsN, a.get(), af.get(), FFTW_ESTIMATE); });
        const FftwPlan forwardT([&] { return fftw_plan_dft_r2c_2d(rowsN, columnsN, t.get(), tf.get(), FFTW_ESTIMATE); });
        const FftwPlan backward([&] { return fftw_plan_dft_c2r_2d(rowsN, columnsN, af.get(), a.get(), FFTW_ESTIMATE); });
        if (!forwardA || !forwardT || !backward) return false;
        // Filling comes after planning, which keeps the data intact even under a planner flag that
        // overwrites its arrays.
        for (size_t i = 0; i < realSize; ++i) {
            a.get()[i] = s.image[i];
            t.get()[i] = 0.0;
        }
        // The reference lies in the corner at cell 0. On a cut strip a visit plus a reference
        // index stays below the length, so the circular correlation never wraps; on a whole axis
        // the wrap is the image's own period.
        for (long v = 0; v < s.ry; ++v)
            for (long u = 0; u < s.rx; ++u) t.get()[v * lx + u] = s.ref[static_cast<size_t>(v * s.rx + u)];
        forwardA.execute();
        forwardT.execute();
        // conj(T) * A: the transform of the correlation.
        for (size_t i = 0; i < complexSize; ++i) {
            const double ar = af.get()[i][0], ai = af.get()[i][1];
            const double tr = tf.get()[i][0], ti = tf.get()[i][1];
            af.get()[i][0] = tr * ar + ti * ai;
            af.get()[i][1] = tr * ai - ti * ar;
        }
        backward.execute();
    }

    const double scale = 2.0 / static_cast<double>(realSize);  // the round trip is unnormalised
    double best = kInfinity;
    *bestU = -1;
    for (long u = 0; u < nx; ++u)
        for (long v = 0; v < ny; ++v) {
            const double score = energy[static_cast<size_t>(v * nx + u)] - scale * a.get()[v * lx + u];
            // With u in the outer loop, equal scores go to the smallest u, then the smallest v. A
            // NaN fails the comparison and is passed over.
            if (score < best) {
                best = score;
                *bestU = u;
                *bestV = v;
            }
        }
    return *bestU >= 0;  // every score NaN: non-finite pixels
}

// The infinite threshold is there so that no partial sum can exceed it. Stepping to the next
// double keeps the offset's own sum strictly below the returned value.
double thresholdAbove(const mrcImage* image, const mrcImage* ref, float x, float y) {
    lmrcImageSSDAInfo info{};
    info.Threshold = kInfinity;
    info.p = {x, y, 0.0f};
    __lmrcImageResidualDifferenceAdditionForSSDA(image, ref, &info, 0);
    if (std::isnan(info.Error)) return kInfinity;
    return std::nextafter(info.Error, kInfinity);
}

}  // namespace imagejobs
