#include "fourierSections.h"

#include "fourierLayout.h"
#include "parallelBlocks.h"
#include "pixelRows.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace imagejobs {
namespace {

constexpr int kRowsPerBlock = 16;

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// Threads that have rows to do: one block each at least.
int useful(int threads, int rows) { return blockThreads(threads, (rows + kRowsPerBlock - 1) / kRowsPerBlock); }

// work(worker, first, count) for blocks of rows that cover 0 .. rows - 1, on
// up to `threads` threads.
template <typename Work>
void blocksOnThreads(int threads, int rows, const Work& work) {
    forEachBlock(threads, (rows + kRowsPerBlock - 1) / kRowsPerBlock, [&](int worker, long block) {
        const int first = static_cast<int>(block) * kRowsPerBlock;
        work(worker, first, std::min(kRowsPerBlock, rows - first));
    });
}

// A block of rows for each thread: `parts` arrays of kRowsPerBlock rows of
// `width` values, and the rows' positions.
struct Blocks {
    Blocks(int threads, int width, int parts)
        : n(sz(kRowsPerBlock) * sz(width)), stride(n * sz(parts)), values(sz(threads) * stride),
          positions(sz(threads) * kRowsPerBlock) {}
    double* part(int worker, int p) { return values.data() + sz(worker) * stride + sz(p) * n; }
    float* rows(int worker) { return positions.data() + sz(worker) * kRowsPerBlock; }
    std::size_t n, stride;
    std::vector<double> values;
    std::vector<float> positions;
};

// A tile of `count` rows at positions y of section 0, x from 0 to width - 1.
mrcPixelTile rowsTile(int width, int count, const float* y) {
    return mrcPixelTile{{sz(width), nullptr, 0.0f}, {sz(count), y, 0.0f}, {1, nullptr, 0.0f}};
}

}  // namespace

// The real rows go through readRows and writeRows, a block of rows at a
// time: one batch call each with the batch services, the single calls in
// row order on the caller's thread without them.
void readPlane(FourierPlane& plane, const mrcImage* in, int z, int threads) {
    const int nx = plane.nx(), ny = plane.ny();
    threads = pixelBatch() != nullptr ? useful(threads, ny) : 1;
    Blocks blocks(threads, nx, 1);
    blocksOnThreads(threads, ny, [&](int worker, int first, int count) {
        double* values = blocks.part(worker, 0);
        readRows(in, z, first, count, nx, values);
        for (int j = 0; j < count; ++j) std::copy_n(values + sz(j) * sz(nx), nx, plane.realRow(first + j));
    });
}

void writeSpectrum(mrcImage* transform, FourierPlane& plane, int threads) {
    const int ny = plane.ny(), columns = plane.columns();
    const mrcPixelDataBatch* batch = pixelBatch();
    if (batch == nullptr) {
        for (int r = 0; r < ny; ++r) {
            const float fy = static_cast<float>(signedFrequency(r, ny));
            const fftw_complex* c = plane.spectrumRow(r);
            for (int x = 0; x < columns; ++x) {
                mrcPixelDataSet(transform, static_cast<float>(x), fy, 0.0f, c[x][0], 0);
                mrcPixelDataSet(transform, static_cast<float>(x), fy, 0.0f, c[x][1], 1);
            }
        }
        return;
    }
    // Each coefficient is a pixel of its own, so the parts may go one after
    // the other.
    threads = useful(threads, ny);
    Blocks blocks(threads, columns, 2);
    blocksOnThreads(threads, ny, [&](int worker, int first, int count) {
        double *re = blocks.part(worker, 0), *im = blocks.part(worker, 1);
        float* at = blocks.rows(worker);
        for (int j = 0; j < count; ++j) {
            at[j] = static_cast<float>(signedFrequency(first + j, ny));
            const fftw_complex* c = plane.spectrumRow(first + j);
            for (int x = 0; x < columns; ++x) {
                re[sz(j) * sz(columns) + sz(x)] = c[x][0];
                im[sz(j) * sz(columns) + sz(x)] = c[x][1];
            }
        }
        const mrcPixelTile tile = rowsTile(columns, count, at);
        batch->setTile(transform, &tile, re, 0);
        batch->setTile(transform, &tile, im, 1);
    });
}

void readSpectrum(FourierPlane& plane, const mrcImage* transform, int threads) {
    const int ny = plane.ny(), columns = plane.columns();
    const mrcPixelDataBatch* batch = pixelBatch();
    if (batch == nullptr) {
        for (int r = 0; r < ny; ++r) {
            const float fy = static_cast<float>(signedFrequency(r, ny));
            fftw_complex* c = plane.spectrumRow(r);
            for (int x = 0; x < columns; ++x) {
                mrcPixelDataGet(transform, static_cast<float>(x), fy, 0.0f, &c[x][0], 0, 0);
                mrcPixelDataGet(transform, static_cast<float>(x), fy, 0.0f, &c[x][1], 1, 0);
            }
        }
        return;
    }
    threads = useful(threads, ny);
    Blocks blocks(threads, columns, 2);
    blocksOnThreads(threads, ny, [&](int worker, int first, int count) {
        double *re = blocks.part(worker, 0), *im = blocks.part(worker, 1);
        float* at = blocks.rows(worker);
        for (int j = 0; j < count; ++j) at[j] = static_cast<float>(signedFrequency(first + j, ny));
        const mrcPixelTile tile = rowsTile(columns, count, at);
        batch->getTile(transform, &tile, re, 0, 0);
        batch->getTile(transform, &tile, im, 1, 0);
        for (int j = 0; j < count; ++j) {
            fftw_complex* c = plane.spectrumRow(first + j);
            for (int x = 0; x < columns; ++x) {
                c[x][0] = re[sz(j) * sz(columns) + sz(x)];
                c[x][1] = im[sz(j) * sz(columns) + sz(x)];
            }
        }
    });
}

void writePlane(mrcImage* out, int z, FourierPlane& plane, double scale, int threads) {
    const int nx = plane.nx(), ny = plane.ny();
    threads = pixelBatch() != nullptr ? useful(threads, ny) : 1;
    Blocks blocks(threads, nx, 1);
    blocksOnThreads(threads, ny, [&](int worker, int first, int count) {
        double* values = blocks.part(worker, 0);
        for (int j = 0; j < count; ++j) {
            const double* row = plane.realRow(first + j);
            for (int x = 0; x < nx; ++x) values[sz(j) * sz(nx) + sz(x)] = row[x] * scale;
        }
        writeRows(out, z, first, count, nx, values);
    });
}

}  // namespace imagejobs
