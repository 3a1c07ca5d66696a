// Binning: each output pixel the mean of a block of whole input pixels.
#include "mrcImageResample.h"

#include "jobImages.h"
#include "jobReport.h"
#include "pixelRows.h"
#include "resampleGrid.h"

#include <cstdint>
#include <new>
#include <vector>

extern "C" int lmrcImageBin(mrcImage* out, const mrcImage* in, const lmrcImageBinInfo* info, const mrcImageJob* job,
                            char* message, size_t size) {
    using namespace imagejobs;
    int stack = 0;
    int status = checkResampleInput(out, in, info, info != nullptr ? info->stack : lmrcImageStackAuto, &stack,
                                    message, size);
    if (status != mrcImageJobDone) return status;
    Grid grid;
    int f[3];
    status = binGrid(in, info->factor, stack != 0, &grid, f, message, size);
    if (status != mrcImageJobDone) return status;
    const int nx = in->Header.Cont.N.x;
    const int mx = grid.n[0], my = grid.n[1];
    const double count = static_cast<double>(f[0]) * f[1] * f[2];
    try {
        // Output section z' is the mean over input sections f z' .. f z' + f - 1
        // (a stack: f 1), summed section by section, row by row, x fastest:
        // each sum takes its block's values in that order.  The rows come a
        // block at a time; the last nx mod f columns and ny mod f rows are
        // read by no block.
        return runBySections(
            out, in, grid, stack != 0, job,
            [&](mrcImage* result, long zOut, char*, std::size_t) {
                std::vector<double> sums(static_cast<std::size_t>(mx) * static_cast<std::size_t>(my), 0.0);
                std::vector<double> rows = rowBlock(nx);
                const int used = my * f[1];
                for (int dz = 0; dz < f[2]; ++dz)
                    forEachRowBlock(nx, used, [&](int y0, int count) {
                        readRows(in, static_cast<int>(zOut) * f[2] + dz, y0, count, nx, rows.data());
                        for (int j = 0; j < count; ++j) {
                            const double* row = rows.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(nx);
                            double* sum = sums.data() + static_cast<std::size_t>((y0 + j) / f[1]) * static_cast<std::size_t>(mx);
                            for (int bx = 0; bx < mx; ++bx) {
                                double s = sum[bx];
                                for (int k = 0; k < f[0]; ++k) s += row[bx * f[0] + k];
                                sum[bx] = s;
                            }
                        }
                    });
                for (double& s : sums) s /= count;
                writeSection(result, static_cast<int>(zOut), sums.data());
                return static_cast<int>(mrcImageJobDone);
            },
            message, size);
    } catch (const std::bad_alloc&) {
        return fail(mrcImageJobNoMemory, message, size, "out of memory for the binning");
    }
}
