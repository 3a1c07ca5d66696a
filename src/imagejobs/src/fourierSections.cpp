#include "fourierSections.h"

#include "parallelBlocks.h"
#include "pixelRows.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace imagejobs {
namespace {

constexpr int kRowsPerBlock = 16;

// Threads that have rows to do: one block each at least.
int useful(int threads, int rows) { return std::max(1, std::min(threads, (rows + kRowsPerBlock - 1) / kRowsPerBlock)); }

// work(worker, row) for every row below `rows`, on up to `threads` threads.
template <typename Work>
void rowsOnThreads(int threads, int rows, const Work& work) {
    forEachBlock(threads, (rows + kRowsPerBlock - 1) / kRowsPerBlock, [&](int worker, long block) {
        const int first = static_cast<int>(block) * kRowsPerBlock;
        for (int r = first; r < std::min(rows, first + kRowsPerBlock); ++r) work(worker, r);
    });
}

// Signed frequency of stored row r of n rows, as mrcImageFourier.h lays them.
int frequencyOf(int r, int n) { return r <= (n - 1) / 2 ? r : r - n; }

// Room for both parts of a row, one for each thread.
struct PartRows {
    PartRows(int threads, int columns)
        : n(static_cast<std::size_t>(columns)), values(static_cast<std::size_t>(threads) * 2 * n) {}
    double* re(int worker) { return values.data() + static_cast<std::size_t>(worker) * 2 * n; }
    double* im(int worker) { return re(worker) + n; }
    std::size_t n;
    std::vector<double> values;
};

}  // namespace

int threadsOf(const mrcImageJob* job) { return job != nullptr && job->threads > 1 ? job->threads : 1; }

void readPlane(FourierPlane& plane, const mrcImage* in, int z, int threads) {
    const int nx = plane.nx();
    if (pixelBatch() == nullptr) threads = 1;
    rowsOnThreads(threads, plane.ny(), [&](int, int y) { readRows(in, z, y, 1, nx, plane.realRow(y)); });
}

void writeSpectrum(mrcImage* transform, FourierPlane& plane, int threads) {
    const int ny = plane.ny(), columns = plane.columns();
    if (pixelBatch() == nullptr) {
        for (int r = 0; r < ny; ++r) {
            const float fy = static_cast<float>(frequencyOf(r, ny));
            const fftw_complex* c = plane.spectrumRow(r);
            for (int x = 0; x < columns; ++x) {
                mrcPixelDataSet(transform, static_cast<float>(x), fy, 0.0f, c[x][0], 0);
                mrcPixelDataSet(transform, static_cast<float>(x), fy, 0.0f, c[x][1], 1);
            }
        }
        return;
    }
    // Each coefficient is a pixel of its own, so the parts may go row by row.
    threads = useful(threads, ny);
    PartRows parts(threads, columns);
    rowsOnThreads(threads, ny, [&](int worker, int r) {
        const fftw_complex* c = plane.spectrumRow(r);
        double *re = parts.re(worker), *im = parts.im(worker);
        for (int x = 0; x < columns; ++x) {
            re[x] = c[x][0];
            im[x] = c[x][1];
        }
        writeRows(transform, 0, frequencyOf(r, ny), 1, columns, re, 0);
        writeRows(transform, 0, frequencyOf(r, ny), 1, columns, im, 1);
    });
}

void readSpectrum(FourierPlane& plane, const mrcImage* transform, int threads) {
    const int ny = plane.ny(), columns = plane.columns();
    if (pixelBatch() == nullptr) {
        for (int r = 0; r < ny; ++r) {
            const float fy = static_cast<float>(frequencyOf(r, ny));
            fftw_complex* c = plane.spectrumRow(r);
            for (int x = 0; x < columns; ++x) {
                mrcPixelDataGet(transform, static_cast<float>(x), fy, 0.0f, &c[x][0], 0, 0);
                mrcPixelDataGet(transform, static_cast<float>(x), fy, 0.0f, &c[x][1], 1, 0);
            }
        }
        return;
    }
    threads = useful(threads, ny);
    PartRows parts(threads, columns);
    rowsOnThreads(threads, ny, [&](int worker, int r) {
        double *re = parts.re(worker), *im = parts.im(worker);
        readRows(transform, 0, frequencyOf(r, ny), 1, columns, re, 0);
        readRows(transform, 0, frequencyOf(r, ny), 1, columns, im, 1);
        fftw_complex* c = plane.spectrumRow(r);
        for (int x = 0; x < columns; ++x) {
            c[x][0] = re[x];
            c[x][1] = im[x];
        }
    });
}

void writePlane(mrcImage* out, int z, FourierPlane& plane, double scale, int threads) {
    const int nx = plane.nx();
    if (pixelBatch() == nullptr) threads = 1;
    rowsOnThreads(threads, plane.ny(), [&](int, int y) {
        double* row = plane.realRow(y);
        for (int x = 0; x < nx; ++x) row[x] *= scale;
        writeRows(out, z, y, 1, nx, row);
    });
}

}  // namespace imagejobs
