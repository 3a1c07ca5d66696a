// Band-limited resampling: the Fourier transform of each section of a stack,
// or of the volume, cropped or padded to the new grid and transformed back.
#include "mrcImageResample.h"

#include "fourierCrop.h"
#include "fourierSections.h"
#include "jobImages.h"
#include "jobReport.h"
#include "pixelRows.h"
#include "resampleGrid.h"

#include <cmath>
#include <cstdint>
#include <new>

namespace imagejobs {
namespace {

// Resamples by cropping or padding Fourier transforms, a volume as a whole and a stack one section
// at a time. The entry point checks the input, settles stack or volume, makes the grid from pixel
// sizes or pixel counts, and picks the path. In the volume path the result is built in an
// OwnedImage and reaches the caller's image only once it is complete.
int resampleVolume(mrcImage* result, const mrcImage* in, const Grid& grid, const mrcImageJob* job, char* message,
                   std::size_t size) {
    const _mrcImageHeader& h = in->Header.Cont;
    const int n[3] = {h.N.x, h.N.y, h.N.z};
    OwnedImage out;
    bool made = true;
    const VolumeCrop done = fourierCropVolume(
        [&](int z, FourierPlane& plane, int threads) { readPlane(plane, in, z, threads); }, n,
        [&](int z, FourierPlane& plane, double scale, int threads) { writePlane(out.get(), z, plane, scale, threads); },
        grid.n, threadsOf(job),
        [&](int stage) {
            // A true answer from stepDone asks to stop, and is looked at before the result's
            // memory is taken at stage 2; until then out has no pixels to write to.
            if (stepDone(job, stage, 3)) return false;
            if (stage == 2) made = makeResampled(out.get(), in, grid, false);
            return made;
        });
    // The stage callback returns false both for a stop and for a result that could not be made, so
    // made is tested first to tell them apart.
    if (!made)
        return fail(mrcImageJobNoMemory, message, size, "cannot make the %d x %d x %d result", grid.n[0], grid.n[1],
                    grid.n[2]);
    if (done == VolumeCrop::stopped) return mrcImageJobStopped;
    if (done == VolumeCrop::noMemory)
        return fail(mrcImageJobNoMemory, message, size, "no memory for the Fourier transforms of %d x %d x %d pixels",
                    n[0], n[1], n[2]);
    mrcStatDataSet(out.get(), 0);
    out.handOver(result);
    // The result is already handed over, so a request to stop made at this last step is ignored.
    stepDone(job, 3, 3);
    return mrcImageJobDone;
}

int resampleStack(mrcImage* result, const mrcImage* in, const Grid& grid, const mrcImageJob* job, char* message,
                  std::size_t size) {
    const int threads = threadsPerSection(job, grid.n[2]);
    return runBySections(
        result, in, grid, true, job,
        [&](mrcImage* out, long z, char* line, std::size_t lineSize) {
            if (!fourierCropSection(out, in, static_cast<int>(z), threads))
                return fail(mrcImageJobNoMemory, line, lineSize, "no memory for the Fourier transforms of section %ld", z);
            // The cast gives both returns of the lambda the type int, which they must share as no
            // return type is declared.
            return static_cast<int>(mrcImageJobDone);
        },
        message, size);
}

}  // namespace
}  // namespace imagejobs

extern "C" int lmrcImageFourierResample(mrcImage* out, const mrcImage* in, const lmrcImageFourierResampleInfo* info,
                                        const mrcImageJob* job, char* message, size_t size) {
    using namespace imagejobs;
    int stack = 0;
    // info is read here before it has been checked, hence the test for null; the later uses of
    // info->L and info->N rely on this check.
    int status = checkResampleInput(out, in, info, info != nullptr ? info->stack : lmrcImageStackAuto, &stack,
                                    message, size);
    if (status != mrcImageJobDone) return status;
    Grid grid;
    status = fourierGrid(in, info->L, info->N, stack != 0, &grid, message, size);
    if (status != mrcImageJobDone) return status;
    try {
        return stack ? resampleStack(out, in, grid, job, message, size) : resampleVolume(out, in, grid, job, message, size);
    } catch (const std::bad_alloc&) {
        return fail(mrcImageJobNoMemory, message, size, "out of memory for the resampling");
    }
}
