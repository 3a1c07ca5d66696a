// lmrcImageSSDAAutomaticThresholdAndFineSearch and its residual
// (mrcImage.h).  Every read is mrcPixelDataGet's nearest pixel, method 0.
//
// With the project's own core the pixel pairs are read ahead in tiles
// through its batch services, the reference once per search, column by
// column as the sums first reach each column: reads change nothing, so
// reading past the pair where a sum is abandoned changes nothing either,
// and the pairs are added in the same order, so Error and n come out as the
// single calls give them.  Where the running sum and a pair's difference
// are both NaN the sum stays the first NaN, the same bits on either path.
#include "floatCounters.h"
#include "mrcFailure.h"
#include "mrcImage.h"
#include "pixelTiles.h"

#include <algorithm>
#include <cmath>

// Periodic wrap of a position into [0, size) for positions from -size up:
// float(fmod(size + (offset + index), size)), both sums in single precision and
// the remainder in double; which pixel a position wraps to depends on these
// exact roundings.  fmod is exact, so within one period above 0 its result is
// `shifted` itself and within the next it is shifted - size, which is exact in
// float too (Sterbenz: size <= shifted < 2 size).  These two cover every offset
// of an ordinary search and save the costly fmod call on each pixel pair;
// anything else (further out, NaN, a size of 0) goes to fmod and gets its value.
static inline mrcImageParaTypeReal ssdaWrap(mrcImageParaTypeReal offset, mrcImageParaTypeReal index,
                                            mrcImageParaTypeReal size) {
    const mrcImageParaTypeReal shifted = size + (offset + index);
    if (shifted >= 0.0f && shifted < size) return shifted;
    if (shifted >= size && shifted < size + size) return shifted - size;
    return static_cast<mrcImageParaTypeReal>(
        std::fmod(static_cast<double>(shifted), static_cast<double>(size)));
}

namespace {

// False, after reporting it for `routine`, when the counters over the
// reference's pixels cannot step through it.
bool referenceCountable(const mrcImage* ref, const char* routine) {
    const mrcImageParaTypeIntegerCoord& n = ref->Header.Cont.N;
    if (floatCountersStepThrough(n.x, n.y)) return true;
    mrcFailureReport(routine,
                     "%s: cannot visit every pixel of a %d x %d reference: float counters "
                     "step through at most %d pixels per axis",
                     routine, n.x, n.y, MRC_FLOAT_COUNT_MAX);
    return false;
}

// Whether p = first, first + 1, ... (in float) passes last: from
// -2^24 up to 2^24 every step moves p by at least half a pixel, and
// at 2^24 a step no longer moves it.
bool offsetsCountable(mrcImageParaTypeReal first, mrcImageParaTypeReal last) {
    return first >= -static_cast<mrcImageParaTypeReal>(MRC_FLOAT_COUNT_MAX) &&
           last < static_cast<mrcImageParaTypeReal>(MRC_FLOAT_COUNT_MAX);
}

// |a1 - a2| + error.
inline double addPair(double error, double a1, double a2) {
    const double d = std::fabs(a1 - a2);
    return std::isnan(d) && std::isnan(error) ? error : d + error;
}

// The residual through the batch services, for one search or one call.
class BatchResidual {
public:
    BatchResidual(const mrcPixelDataBatch& batch, const mrcImage* in, const mrcImage* ref)
        : batch_(batch), in_(in), ref_(ref), refNx_(tiles::passes(ref->Header.Cont.N.x)),
          refNy_(tiles::passes(ref->Header.Cont.N.y)),
          inNx_(static_cast<mrcImageParaTypeReal>(in->Header.Cont.N.x)),
          inNy_(static_cast<mrcImageParaTypeReal>(in->Header.Cont.N.y)) {
        if (refNx_ == 0 || refNy_ == 0) {
            ready_ = true;  // no pairs at all
            return;
        }
        if (refNx_ > kReference / refNy_) return;
        reference_ = tiles::room<double>(refNx_ * refNy_);
        oy_ = tiles::room<mrcImageParaTypeReal>(refNy_);
        ox_ = tiles::room<mrcImageParaTypeReal>(kTile);
        values_ = tiles::room<double>(kTile);
        ready_ = reference_ && oy_ && ox_ && values_;
    }

    // Whether there was room: if not, the caller makes the single calls.
    bool ready() const { return ready_; }

    // Error and n of the offset info->p; `ahead` is how many pairs to read
    // at first (the last sum's count predicts the next one's).
    void operator()(lmrcImageSSDAInfo* info, size_t ahead) {
        const mrcImageParaTypeReal px = info->p.x, py = info->p.y;
        const double threshold = info->Threshold;
        double error = 0.0;
        mrcImageParaTypeInteger n = 0;
        size_t wrapped = 0;  // rows of oy_ worked out
        size_t length = std::min(std::max(ahead, kFirstTile), kTile);
        // The next pair is reference pixel (x, y); a tile is the rest of a
        // column, or whole columns.  A reference without rows has no pairs.
        for (size_t x = 0, y = 0; x < refNx_ && refNy_ > 0;) {
            size_t columns = 1, rows = std::min(length, refNy_ - y);
            if (y == 0 && refNy_ < length) {
                columns = std::min(length / refNy_, refNx_ - x);
                rows = refNy_;
            }
            for (; wrapped < y + rows; ++wrapped)
                oy_[wrapped] = ssdaWrap(py, static_cast<mrcImageParaTypeReal>(wrapped), inNy_);
            for (size_t i = 0; i < columns; ++i)
                ox_[i] = ssdaWrap(px, static_cast<mrcImageParaTypeReal>(x + i), inNx_);
            readReference(x + columns);
            const mrcPixelTile tile{tiles::list(columns, ox_.get()), tiles::list(rows, oy_.get() + y),
                                    tiles::run(1, 0.0f)};
            batch_.getTile(in_, &tile, values_.get(), 0, 0);
            for (size_t i = 0; i < columns; ++i) {
                const double* a1 = reference_.get() + (x + i) * refNy_ + y;
                const double* a2 = values_.get() + i;
                const double start = error;
                // A NaN sum is never above the threshold and, by addPair,
                // stays the first NaN: plain sums first, and a column whose
                // sum turns NaN is summed again by the rule.
                if (!std::isnan(start)) {
                    for (size_t j = 0; j < rows; ++j) {
                        error = std::fabs(a1[j] - a2[j * columns]) + error;
                        if (error > threshold) {
                            info->n = n + static_cast<mrcImageParaTypeInteger>(j + 1);
                            info->Error = error;
                            return;
                        }
                    }
                    if (std::isnan(error)) {
                        error = start;
                        for (size_t j = 0; j < rows; ++j) error = addPair(error, a1[j], a2[j * columns]);
                    }
                }
                n += static_cast<mrcImageParaTypeInteger>(rows);
            }
            if (columns == 1 && y + rows < refNy_) {
                y += rows;
            } else {
                x += columns;
                y = 0;
            }
            length = std::min(2 * length, kTile);
        }
        info->n = n;
        info->Error = error;
    }

private:
    // The reference, column after column (y fastest), up to column `end`.
    void readReference(size_t end) {
        for (; read_ < end; ++read_) {
            const mrcPixelTile column{tiles::run(1, static_cast<mrcImageParaTypeReal>(read_)),
                                      tiles::run(refNy_, 0.0f), tiles::run(1, 0.0f)};
            batch_.getTile(ref_, &column, reference_.get() + read_ * refNy_, 0, 0);
        }
    }

    static constexpr size_t kReference = size_t{1} << 22;  // reference values kept at most
    static constexpr size_t kTile = 4096;                   // image values read ahead at most
    static constexpr size_t kFirstTile = 16;

    const mrcPixelDataBatch& batch_;
    const mrcImage* in_;
    const mrcImage* ref_;
    size_t refNx_, refNy_;
    mrcImageParaTypeReal inNx_, inNy_;
    bool ready_ = false;
    size_t read_ = 0;  // reference columns read
    std::unique_ptr<double[]> reference_, values_;
    std::unique_ptr<mrcImageParaTypeReal[]> oy_, ox_;
};

// Every offset of the window, x outer, y inner: residual() sets Error and n
// at info->p, and a sum strictly below Threshold takes its place.
template <typename Residual>
void searchWindow(lmrcImageSSDAInfo* info, Residual residual) {
    for (info->p.x = info->smin.x; info->p.x <= info->smax.x; info->p.x += 1.0f) {
        for (info->p.y = info->smin.y; info->p.y <= info->smax.y; info->p.y += 1.0f) {
            residual();
            if (info->Threshold > info->Error) {
                info->optimump.x = info->p.x;
                info->optimump.y = info->p.y;
                info->optimump.z = info->p.z;
                info->Threshold = info->Error;
            }
        }
    }
}

}  // namespace

// E(info->p) into info->Error and the number of pairs added into info->n,
// stopping right after the pair that takes Error above info->Threshold.
extern "C" void __lmrcImageResidualDifferenceAdditionForSSDA(const mrcImage* in, const mrcImage* ref,
                                                             lmrcImageSSDAInfo* info,
                                                             mrcImageParaTypeInteger /*mode*/) {
    if (!referenceCountable(ref, "__lmrcImageResidualDifferenceAdditionForSSDA")) return;
    const mrcImageParaTypeReal refNx = static_cast<mrcImageParaTypeReal>(ref->Header.Cont.N.x);
    const mrcImageParaTypeReal refNy = static_cast<mrcImageParaTypeReal>(ref->Header.Cont.N.y);
    const mrcImageParaTypeReal inNx = static_cast<mrcImageParaTypeReal>(in->Header.Cont.N.x);
    const mrcImageParaTypeReal inNy = static_cast<mrcImageParaTypeReal>(in->Header.Cont.N.y);
    if (const mrcPixelDataBatch* batch = mrcPixelDataBatchOfLinkedCore()) {
        BatchResidual residual(*batch, in, ref);
        if (residual.ready()) {
            residual(info, 0);
            return;
        }
    }
    double a1;
    double a2;

    info->n = 0;
    info->Error = 0.0;
    for (mrcImageParaTypeReal x = 0.0f; x < refNx; x += 1.0f) {
        const mrcImageParaTypeReal ox = ssdaWrap(info->p.x, x, inNx);
        for (mrcImageParaTypeReal y = 0.0f; y < refNy; y += 1.0f) {
            const mrcImageParaTypeReal oy = ssdaWrap(info->p.y, y, inNy);
            mrcPixelDataGet(in, ox, oy, 0.0f, &a2, 0, 0);
            mrcPixelDataGet(ref, x, y, 0.0f, &a1, 0, 0);
            info->n += 1;
            info->Error = addPair(info->Error, a1, a2);
            if (info->Error > info->Threshold) return;
        }
    }
}

// Threshold and optimump carry over from the caller (or an earlier search on
// the same record); p is the loop variable and is left where the loops end.
extern "C" void lmrcImageSSDAAutomaticThresholdAndFineSearch(const mrcImage* in, const mrcImage* ref,
                                                              lmrcImageSSDAInfo* info,
                                                              mrcImageParaTypeInteger mode) {
    const char* routine = "lmrcImageSSDAAutomaticThresholdAndFineSearch";
    // An axis is stepped through only when the one outside it is.
    const bool xSearched = info->smin.x <= info->smax.x;
    const bool ySearched = xSearched && info->smin.y <= info->smax.y;
    if ((xSearched && !offsetsCountable(info->smin.x, info->smax.x)) ||
        (ySearched && !offsetsCountable(info->smin.y, info->smax.y))) {
        mrcFailureReport(routine,
                         "%s: cannot step through the window x %g .. %g, y %g .. %g: float "
                         "offsets step by 1 only from %d up to below %d",
                         routine, static_cast<double>(info->smin.x), static_cast<double>(info->smax.x),
                         static_cast<double>(info->smin.y), static_cast<double>(info->smax.y),
                         -MRC_FLOAT_COUNT_MAX, MRC_FLOAT_COUNT_MAX);
        return;
    }
    if (ySearched && !referenceCountable(ref, routine)) return;
    if (const mrcPixelDataBatch* batch = ySearched ? mrcPixelDataBatchOfLinkedCore() : nullptr) {
        BatchResidual residual(*batch, in, ref);
        if (residual.ready()) {
            size_t ahead = 0;
            searchWindow(info, [&] {
                residual(info, ahead);
                ahead = static_cast<size_t>(info->n);
            });
            return;
        }
    }
    searchWindow(info, [&] { __lmrcImageResidualDifferenceAdditionForSSDA(in, ref, info, mode); });
}
