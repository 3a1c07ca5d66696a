/*
 * Vets a resampling request, builds an empty float image on the new grid and fills it one output
 * section at a time. The checks stop at the first problem and return the status that fail gives.
 * runBySections does not repeat them, so its grid must already have passed checkGrid. The new
 * image stays with a local owner until every section is done, and a failed or stopped run leaves
 * the caller's result record as it was.
 */
#include "resampleGrid.h"

#include "jobImages.h"
#include "jobReport.h"
#include "sectionRunner.h"

#include <cstring>

namespace imagejobs {

int checkResampleInput(mrcImage* out, const mrcImage* in, const void* info, int mode,
                       int* stack, char* message, std::size_t size) {
    if (out == nullptr || in == nullptr || info == nullptr)
        return fail(mrcImageJobBadInput, message, size, "resampling needs an image, its parameters and a record for the result");
    if (out == in) return fail(mrcImageJobBadInput, message, size, "the result cannot replace the image it is made from");
    if (isTransform(in))
        return fail(mrcImageJobBadInput, message, size, "resampling works on real images, not Fourier transforms");
    const int sized = checkSize(in, message, size);
    if (sized != mrcImageJobDone) return sized;
    *stack = lmrcImageIsStack(in, mode);
    // A negative answer is already stored in *stack when the refusal returns, so *stack means
    // something only after mrcImageJobDone.
    if (*stack < 0)
        return fail(mrcImageJobBadInput, message, size,
                    "ISPG %d does not say whether the sections are a stack or a volume: choose one",
                    in->Header.Cont.ISPG);
    return mrcImageJobDone;
}

int checkGrid(const Grid& grid, char* message, std::size_t size) {
    static const char axes[] = "xyz";
    for (int a = 0; a < 3; ++a) {
        if (grid.n[a] <= 0)
            return fail(mrcImageJobBadInput, message, size, "resampling leaves no pixels along %c", axes[a]);
        if (grid.n[a] > MRCIMAGEJOB_AXIS_LIMIT)
            return fail(mrcImageJobBadInput, message, size, "resampling gives %d pixels along %c, more than %d",
                        grid.n[a], axes[a], MRCIMAGEJOB_AXIS_LIMIT);
    }
    return mrcImageJobDone;
}

bool makeResampled(mrcImage* out, const mrcImage* in, const Grid& grid, bool stack) {
    std::memset(out, 0, sizeof *out);
    // Only the header is copied onto the zeroed record, so no pixel pointer is shared with `in`.
    // Fields not overwritten below, such as ISPG, carry over.
    std::memcpy(&out->Header, &in->Header, sizeof(mrcImageHeader));
    _mrcImageHeader& h = out->Header.Cont;
    h.N = {grid.n[0], grid.n[1], grid.n[2]};
    h.Length = {grid.length[0], grid.length[1], grid.length[2]};
    h.StartN = {grid.start[0], grid.start[1], grid.start[2]};
    h.M.x = grid.n[0];
    h.M.y = grid.n[1];
    // A volume resampled to 50 sections gets M.z 50. A stack with ISPG 0 gets 1, and a stack with
    // any other ISPG keeps the M.z copied from `in`.
    if (!stack)
        h.M.z = grid.n[2];
    else if (h.ISPG == 0)
        h.M.z = 1;
    h.Mode = mrcFloatImage;
    return mrcInit(out, nullptr) == 0;
}

int runBySections(mrcImage* result, const mrcImage* in, const Grid& grid, bool stack, const mrcImageJob* job,
                  const std::function<int(mrcImage* out, long z, char* message, std::size_t size)>& work,
                  char* message, std::size_t size) {
    OwnedImage out;
    if (!makeResampled(out.get(), in, grid, stack))
        return fail(mrcImageJobNoMemory, message, size, "cannot make the %d x %d x %d result", grid.n[0], grid.n[1],
                    grid.n[2]);
    mrcImage* target = out.get();
    // Sections may run on several threads at once against the same target, so work must write to
    // section z alone.
    const int status = forEachSection(
        job, grid.n[2], [&](long z, char* line, std::size_t lineSize) { return work(target, z, line, lineSize); },
        message, size);
    if (status != mrcImageJobDone) return status;
    // The statistics need every section filled, and must be set before handOver gives the image
    // away.
    mrcStatDataSet(out.get(), 0);
    out.handOver(result);
    return mrcImageJobDone;
}

}  // namespace imagejobs
