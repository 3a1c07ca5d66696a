#include "fourierPlane.h"

#include "parallelBlocks.h"

#include <algorithm>
#include <vector>

namespace imagejobs {
namespace {

// Rows per block of the row passes: an even count keeps every block as
// aligned as the first, so that the first block's plan serves them all.
constexpr int kRows = 16;
// Columns per block of the column passes, gathered into a strip of their own
// (contiguous columns), small enough to stay in a core's cache.
constexpr int kColumns = FourierPlane::kStripColumns;

std::size_t sz(long n) { return static_cast<std::size_t>(n); }

// Rows ahead whose piece the gather and the scatter ask the cache for: the
// rows lie a whole row apart, too far for the hardware to guess, and the
// waits for them were half the time of a column pass.
constexpr int kAhead = 8;

// The cache lines of row y's `count` coefficients from c0 on, for reading or
// for writing: all of them for a strip of kColumns (128 bytes, on three
// lines at most, since rows of an odd width start anywhere in a line).
template <int Write>
void prefetchRow(const fftw_complex* data, std::size_t width, int y, std::size_t c0, int count) {
    const fftw_complex* at = data + sz(y) * width + c0;
    __builtin_prefetch(at, Write);
    if (count > 4) __builtin_prefetch(at + 4, Write);
    __builtin_prefetch(at + (count - 1), Write);
}

}  // namespace

void gatherColumns(const fftw_complex* data, std::size_t width, int ny, std::size_t c0, int count, fftw_complex* strip) {
    for (int y = 0; y < ny; ++y) {
        if (y + kAhead < ny) prefetchRow<0>(data, width, y + kAhead, c0, count);
        const fftw_complex* from = data + sz(y) * width + c0;
        for (int j = 0; j < count; ++j) {
            strip[sz(j) * sz(ny) + sz(y)][0] = from[j][0];
            strip[sz(j) * sz(ny) + sz(y)][1] = from[j][1];
        }
    }
}

void scatterColumns(const fftw_complex* strip, std::size_t width, int ny, std::size_t c0, int count, fftw_complex* data) {
    for (int y = 0; y < ny; ++y) {
        if (y + kAhead < ny) prefetchRow<1>(data, width, y + kAhead, c0, count);
        fftw_complex* to = data + sz(y) * width + c0;
        for (int j = 0; j < count; ++j) {
            to[j][0] = strip[sz(j) * sz(ny) + sz(y)][0];
            to[j][1] = strip[sz(j) * sz(ny) + sz(y)][1];
        }
    }
}

// For each pass the plan of a full block and, when the size leaves one, of
// the last, shorter block.
struct FourierPlane::Plans {
    std::unique_ptr<FftwPlan> rows[2][2];     // [forward][tail]
    std::unique_ptr<FftwPlan> columns[2][2];  // [forward][tail]
};

FourierPlane::FourierPlane(int nx, int ny) : nx_(nx), ny_(ny), columns_(nx / 2 + 1) {
    const std::size_t width = sz(columns_);
    data_.reset(static_cast<fftw_complex*>(allocateReused(width * sz(ny) * sizeof(fftw_complex))));
    strip_.reset(fftw_alloc_complex(sz(std::min(kColumns, columns_)) * sz(ny)));
    if (!data_ || !strip_) return;
    plans_ = std::make_unique<Plans>();
    const int fullRows = std::min(kRows, ny), tailRows = ny % kRows;
    const int fullColumns = std::min(kColumns, columns_), tailColumns = columns_ % kColumns;
    auto rowPlan = [&](int rows, int first, bool forward) {
        int n[1] = {nx}, realEmbed[1] = {2 * columns_}, complexEmbed[1] = {columns_};
        fftw_complex* spectrum = row(first);
        double* real = reinterpret_cast<double*>(spectrum);
        return std::make_unique<FftwPlan>([&] {
            return forward ? fftw_plan_many_dft_r2c(1, n, rows, real, realEmbed, 1, 2 * columns_, spectrum,
                                                    complexEmbed, 1, columns_, FFTW_ESTIMATE)
                           : fftw_plan_many_dft_c2r(1, n, rows, spectrum, complexEmbed, 1, columns_, real, realEmbed,
                                                    1, 2 * columns_, FFTW_ESTIMATE);
        });
    };
    auto columnPlan = [&](int count, bool forward) {
        int n[1] = {ny};
        return std::make_unique<FftwPlan>([&] {
            return fftw_plan_many_dft(1, n, count, strip_.get(), nullptr, 1, ny, strip_.get(), nullptr, 1, ny,
                                      forward ? FFTW_FORWARD : FFTW_BACKWARD, FFTW_ESTIMATE);
        });
    };
    bool made = true;
    for (int f = 0; f < 2; ++f) {
        plans_->rows[f][0] = rowPlan(fullRows, 0, f == 1);
        plans_->columns[f][0] = columnPlan(fullColumns, f == 1);
        made = made && *plans_->rows[f][0] && *plans_->columns[f][0];
        if (ny > kRows && tailRows > 0) {
            plans_->rows[f][1] = rowPlan(tailRows, ny - tailRows, f == 1);
            made = made && *plans_->rows[f][1];
        }
        if (columns_ > kColumns && tailColumns > 0) {
            plans_->columns[f][1] = columnPlan(tailColumns, f == 1);
            made = made && *plans_->columns[f][1];
        }
    }
    ready_ = made;
}

// Defined here, where Plans is a complete type, because unique_ptr must be able to delete it.
FourierPlane::~FourierPlane() = default;

void FourierPlane::rowPass(int threads, bool forward) {
    const long blocks = (ny_ + kRows - 1) / kRows;
    const int f = forward ? 1 : 0;
    forEachBlock(threads, blocks, [&](int, long block) {
        const int first = static_cast<int>(block) * kRows;
        const FftwPlan& plan = *plans_->rows[f][first + kRows > ny_ && ny_ > kRows ? 1 : 0];
        fftw_complex* spectrum = row(first);
        double* real = reinterpret_cast<double*>(spectrum);
        if (forward)
            fftw_execute_dft_r2c(plan.get(), real, spectrum);
        else
            fftw_execute_dft_c2r(plan.get(), spectrum, real);
    });
}

void FourierPlane::columnPass(int threads, bool forward, const StripScale* scale) {
    const long blocks = (columns_ + kColumns - 1) / kColumns;
    const int workers = blockThreads(threads, blocks);
    // Worker 0 uses the plans' own strip; the others get one each, as many
    // as memory gives, and fewer workers share the blocks when it gives none.
    std::vector<FftwBuffer<fftw_complex>> strips;
    const std::size_t stripSize = sz(std::min(kColumns, columns_)) * sz(ny_);
    for (int w = 1; w < workers; ++w) {
        FftwBuffer<fftw_complex> strip(fftw_alloc_complex(stripSize));
        if (!strip) break;
        strips.push_back(std::move(strip));
    }
    const int f = forward ? 1 : 0;
    const std::size_t width = sz(columns_);
    forEachBlock(static_cast<int>(strips.size()) + 1, blocks, [&](int worker, long block) {
        const int first = static_cast<int>(block) * kColumns;
        const bool tail = first + kColumns > columns_ && columns_ > kColumns;
        const int count = std::min(kColumns, columns_ - first);
        fftw_complex* strip = worker == 0 ? strip_.get() : strips[sz(worker - 1)].get();
        gatherColumns(data_.get(), width, ny_, sz(first), count, strip);
        if (scale != nullptr) (*scale)(strip, sz(first), count);
        fftw_execute_dft(plans_->columns[f][tail ? 1 : 0]->get(), strip, strip);
        scatterColumns(strip, width, ny_, sz(first), count, data_.get());
    });
}

void FourierPlane::forward(int threads) {
    rowPass(threads, true);
    columnPass(threads, true);
}

void FourierPlane::inverse(int threads) {
    // Columns go first: only after their inverse is each stored row the half spectrum of a real
    // row, which the complex-to-real transform assumes.
    columnPass(threads, false);
    rowPass(threads, false);
}

void FourierPlane::inverseScaled(int threads, const StripScale& scale) {
    columnPass(threads, false, &scale);
    rowPass(threads, false);
}

}  // namespace imagejobs
