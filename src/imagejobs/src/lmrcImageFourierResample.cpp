// Band-limited resampling: the Fourier transform of each section of a stack,
// or of the volume, cropped or padded to the new grid and transformed back.
#include "mrcImageResample.h"

#include "fourierCrop.h"
#include "jobImages.h"
#include "jobReport.h"
#include "pixelRows.h"
#include "resampleGrid.h"

#include <cmath>
#include <cstdint>
#include <new>

namespace imagejobs {
namespace {

// Works out the new grid axis by axis, then resamples either each section by itself or the volume
// as a whole. newSize picks a pixel count from the caller's request, and gridOf adds the matching
// pixel size and start and has the grid checked. Only then does resampleStack or resampleVolume
// build the result, which reaches the caller's record once all of it is done.
const char kAxes[] = "xyz";

// The new size along one axis, as mrcImageResample.h says; mrcImageJobDone
// or a refusal.
int newSize(int axis, int n, float length, float wanted, int wantedN, int* result, char* message, std::size_t size) {
    if (wantedN < 0)
        return fail(mrcImageJobBadInput, message, size, "a size of %d pixels along %c", wantedN, kAxes[axis]);
    if (!std::isfinite(wanted) || wanted < 0.0f)
        return fail(mrcImageJobBadInput, message, size, "pixel size %g along %c: it must be positive (0 keeps the axis)",
                    static_cast<double>(wanted), kAxes[axis]);
    // A size in pixels wins over a pixel size, though the pixel size has been checked by then and
    // a bad one is refused even when it would not be used.
    if (wantedN > 0) {
        *result = wantedN;
        return mrcImageJobDone;
    }
    if (wanted == 0.0f) {
        *result = n;
        return mrcImageJobDone;
    }
    if (!(length > 0.0f) || !std::isfinite(length))
        return fail(mrcImageJobBadInput, message, size,
                    "the image's pixel size along %c is %g: a new pixel size needs a positive one (give the size instead)",
                    kAxes[axis], static_cast<double>(length));
    // 100 pixels of 1.5 resampled to 2.0 give k = 0.75 and 75 pixels. A fraction is dropped: going
    // from 1.0 to 3.0 gives 33.3 and so 33 pixels.
    const float k = length / wanted;
    const float scaled = static_cast<float>(n) * k;
    // Tested before the cast, since converting a float of 2^31 or more to int is undefined. The
    // negation also catches NaN.
    if (!(scaled < 2147483648.0f))
        return fail(mrcImageJobBadInput, message, size, "pixel size %g along %c gives more than %d pixels",
                    static_cast<double>(wanted), kAxes[axis], MRCIMAGEJOB_AXIS_LIMIT);
    *result = static_cast<int>(scaled);
    return mrcImageJobDone;
}

int gridOf(const mrcImage* in, const lmrcImageFourierResampleInfo& info, bool stack, Grid* grid, char* message,
           std::size_t size) {
    const _mrcImageHeader& h = in->Header.Cont;
    const int n[3] = {h.N.x, h.N.y, h.N.z};
    const float length[3] = {h.Length.x, h.Length.y, h.Length.z};
    const float wanted[3] = {info.L.x, info.L.y, info.L.z};
    const int wantedN[3] = {info.N.x, info.N.y, info.N.z};
    for (int a = 0; a < 3; ++a) {
        int status = newSize(a, n[a], length[a], wanted[a], wantedN[a], &grid->n[a], message, size);
        if (status != mrcImageJobDone) return status;
        if (a == 2 && stack && grid->n[2] != n[2])
            return fail(mrcImageJobBadInput, message, size,
                        "a stack is resampled section by section: its z axis (%d sections) cannot change", n[2]);
        // An axis that keeps its size keeps its pixel size and start exactly, with no rounding.
        if (grid->n[a] == n[a]) {
            grid->length[a] = length[a];
            grid->start[a] = (&h.StartN.x)[a];
        } else if (grid->n[a] > 0) {
            // Keeps the axis's physical extent, so the pixel size can differ a little from the one
            // asked for: 100 pixels of 1.0 cut to 33 become pixels of about 3.03, not 3.0.
            grid->length[a] = static_cast<float>(static_cast<double>(length[a]) * n[a] / grid->n[a]);
            // The start scales with the size, in 64 bits so that the product cannot overflow, and
            // is cut towards zero: -50 on an axis going from 100 to 75 pixels becomes -37.
            grid->start[a] = clampedStart(static_cast<int64_t>((&h.StartN.x)[a]) * grid->n[a] / n[a]);
        }
    }
    // A size that came out as 0 skipped both branches above, with no division by it, and is left
    // to this check.
    return checkGrid(*grid, message, size);
}

int resampleVolume(mrcImage* result, const mrcImage* in, const Grid& grid, const mrcImageJob* job, char* message,
                   std::size_t size) {
    const _mrcImageHeader& h = in->Header.Cont;
    const int n[3] = {h.N.x, h.N.y, h.N.z};
    OwnedImage out;
    bool made = true;
    const VolumeCrop done = fourierCropVolume(
        [&](int z, int y, double* row) { readRows(in, z, y, 1, n[0], row); }, n,
        [&](int z, int y, const double* row) { writeRows(out.get(), z, y, 1, grid.n[0], row); }, grid.n, threadsOf(job),
        [&](int stage) {
            if (stepDone(job, stage, 3)) return false;
            // The result is allocated at this stage and not before, so the callback that writes
            // rows relies on running after it.
            if (stage == 2) made = makeResampled(out.get(), in, grid, false);
            return made;
        });
    // Tested before the crop's own outcome, because a failed allocation ends the crop by the same
    // false as a stop and would otherwise not be told apart from one.
    if (!made)
        return fail(mrcImageJobNoMemory, message, size, "cannot make the %d x %d x %d result", grid.n[0], grid.n[1],
                    grid.n[2]);
    if (done == VolumeCrop::stopped) return mrcImageJobStopped;
    if (done == VolumeCrop::noMemory)
        return fail(mrcImageJobNoMemory, message, size, "no memory for the Fourier transforms of %d x %d x %d pixels",
                    n[0], n[1], n[2]);
    mrcStatDataSet(out.get(), 0);
    out.handOver(result);
    stepDone(job, 3, 3);
    return mrcImageJobDone;
}

int resampleStack(mrcImage* result, const mrcImage* in, const Grid& grid, const mrcImageJob* job, char* message,
                  std::size_t size) {
    // The threads are shared out by the number of sections, as runBySections works on the sections
    // and each one's transforms take threads too.
    const int threads = threadsPerSection(job, grid.n[2]);
    return runBySections(
        result, in, grid, true, job,
        [&](mrcImage* out, long z, char* line, std::size_t lineSize) {
            // A failure is written to the section's own line buffer, not to the caller's message.
            if (!fourierCropSection(out, in, static_cast<int>(z), threads))
                return fail(mrcImageJobNoMemory, line, lineSize, "no memory for the Fourier transforms of section %ld", z);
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
    // info may still be null here, hence the guarded read of its stack field; it is dereferenced
    // below only after this check has passed.
    int status = checkResampleInput(out, in, info, info != nullptr ? info->stack : lmrcImageStackAuto, &stack,
                                    message, size);
    if (status != mrcImageJobDone) return status;
    Grid grid;
    status = gridOf(in, *info, stack != 0, &grid, message, size);
    if (status != mrcImageJobDone) return status;
    try {
        return stack ? resampleStack(out, in, grid, job, message, size) : resampleVolume(out, in, grid, job, message, size);
    } catch (const std::bad_alloc&) {
        return fail(mrcImageJobNoMemory, message, size, "out of memory for the resampling");
    }
}
