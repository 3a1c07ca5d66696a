/*
 * Turns a resampling request into a checked output grid, then into a finished image.
 * checkResampleImages or checkResampleInput comes first, because the later steps dereference the
 * input and divide by its sizes without testing for null or zero. fourierGrid or binGrid then
 * fills a Grid axis by axis and passes it through checkGrid; runBySections allocates the output
 * from that Grid and has the caller's work function fill it. Refusals travel back as a status with
 * a line in message, and the caller's result is filled only after a run succeeds.
 */
#include "resampleGrid.h"

#include "jobImages.h"
#include "jobReport.h"
#include "sectionRunner.h"

#include <cmath>
#include <cstring>

namespace imagejobs {

namespace {

// The new size along `axis` of n pixels of pixel size `length`, as
// mrcImageResample.h says for lmrcImageFourierResample.
int newAxisSize(int axis, int n, float length, float wanted, int wantedN, int* result, char* message,
                std::size_t size) {
    if (wantedN < 0)
        return fail(mrcImageJobBadInput, message, size, "a size of %d pixels along %c", wantedN, kAxes[axis]);
    // Tested before wantedN is used, so a NaN or negative pixel size is refused even when a pixel
    // count is given as well.
    if (!std::isfinite(wanted) || wanted < 0.0f)
        return fail(mrcImageJobBadInput, message, size, "pixel size %g along %c: it must be positive (0 keeps the axis)",
                    static_cast<double>(wanted), kAxes[axis]);
    // A count wins over a pixel size, and needs no valid input pixel size.
    if (wantedN > 0) {
        *result = wantedN;
        return mrcImageJobDone;
    }
    if (wanted == 0.0f) {
        *result = n;
        return mrcImageJobDone;
    }
    // Written as a negation so that NaN is refused too. Only this path divides by pixel sizes, so
    // an axis of length 0 can still be kept or given a count.
    if (!(length > 0.0f) || !std::isfinite(length))
        return fail(mrcImageJobBadInput, message, size,
                    "the image's pixel size along %c is %g: a new pixel size needs a positive one",
                    kAxes[axis], static_cast<double>(length));
    // 101 pixels of size 1.5 at a wanted size of 3 give k = 0.5 and 50.5, cut to 50. A result
    // below 1 becomes 0, which checkGrid refuses.
    const float k = length / wanted;
    const float scaled = static_cast<float>(n) * k;
    // Must precede the cast, since converting a float of 2^31 or more to int is undefined. The
    // negated test also catches infinity and NaN from an overflowing ratio.
    if (!(scaled < 2147483648.0f))
        return fail(mrcImageJobBadInput, message, size, "pixel size %g along %c gives more than %d pixels",
                    static_cast<double>(wanted), kAxes[axis], MRCIMAGEJOB_AXIS_LIMIT);
    *result = static_cast<int>(scaled);
    return mrcImageJobDone;
}

}  // namespace

int checkResampleImages(mrcImage* out, const mrcImage* in, const void* info, char* message, std::size_t size) {
    if (out == nullptr || in == nullptr || info == nullptr)
        return fail(mrcImageJobBadInput, message, size, "resampling needs an image, its parameters and a record for the result");
    if (out == in) return fail(mrcImageJobBadInput, message, size, "the result cannot replace the image it is made from");
    if (isTransform(in))
        return fail(mrcImageJobBadInput, message, size, "resampling works on real images, not Fourier transforms");
    return checkSize(in, message, size);
}

int checkResampleInput(mrcImage* out, const mrcImage* in, const void* info, int mode,
                       int* stack, char* message, std::size_t size) {
    const int checked = checkResampleImages(out, in, info, message, size);
    if (checked != mrcImageJobDone) return checked;
    *stack = lmrcImageIsStack(in, mode);
    // A negative answer means undecided; *stack then holds that value and must not be used as a
    // flag.
    if (*stack < 0)
        return fail(mrcImageJobBadInput, message, size,
                    "ISPG %d does not say whether the sections are a stack or a volume: choose one",
                    in->Header.Cont.ISPG);
    return mrcImageJobDone;
}

int checkGrid(const Grid& grid, char* message, std::size_t size) {
    for (int a = 0; a < 3; ++a) {
        if (grid.n[a] <= 0)
            return fail(mrcImageJobBadInput, message, size, "resampling leaves no pixels along %c", kAxes[a]);
        if (grid.n[a] > MRCIMAGEJOB_AXIS_LIMIT)
            return fail(mrcImageJobBadInput, message, size, "resampling gives %d pixels along %c, more than %d",
                        grid.n[a], kAxes[a], MRCIMAGEJOB_AXIS_LIMIT);
    }
    return mrcImageJobDone;
}

void samplingOfGrid(_mrcImageHeader& h, bool stack) {
    h.M.x = h.N.x;
    h.M.y = h.N.y;
    // A stack with a nonzero ISPG takes neither branch and keeps the M.z it came with.
    if (!stack)
        h.M.z = h.N.z;
    else if (h.ISPG == 0)
        h.M.z = 1;
}

bool makeResampled(mrcImage* out, const mrcImage* in, const Grid& grid, bool stack) {
    // Only the header is copied from the input, so the output starts with everything else zeroed
    // and shares none of the input's data pointers.
    std::memset(out, 0, sizeof *out);
    std::memcpy(&out->Header, &in->Header, sizeof(mrcImageHeader));
    _mrcImageHeader& h = out->Header.Cont;
    h.N = {grid.n[0], grid.n[1], grid.n[2]};
    h.Length = {grid.length[0], grid.length[1], grid.length[2]};
    h.StartN = {grid.start[0], grid.start[1], grid.start[2]};
    // Needs N already set, as M is derived from it.
    samplingOfGrid(h, stack);
    h.Mode = mrcFloatImage;
    return mrcInit(out, nullptr) == 0;
}

int runBySections(mrcImage* result, const mrcImage* in, const Grid& grid, bool stack, const mrcImageJob* job,
                  const std::function<int(mrcImage* out, long z, char* message, std::size_t size)>& work,
                  char* message, std::size_t size) {
    // The sections are built in a local image, so the early returns below leave *result untouched.
    OwnedImage out;
    if (!makeResampled(out.get(), in, grid, stack))
        return fail(mrcImageJobNoMemory, message, size, "cannot make the %d x %d x %d result", grid.n[0], grid.n[1],
                    grid.n[2]);
    mrcImage* target = out.get();
    const int status = forEachSection(
        job, grid.n[2], [&](long z, char* line, std::size_t lineSize) { return work(target, z, line, lineSize); },
        message, size);
    if (status != mrcImageJobDone) return status;
    // Runs after every section is written, because the statistics cover the whole image.
    mrcStatDataSet(out.get(), 0);
    out.handOver(result);
    return mrcImageJobDone;
}

int fourierGrid(const mrcImage* in, const mrcImageParaTypeRealCoord& L, const mrcImageParaTypeIntegerCoord& N, bool stack,
                Grid* grid, char* message, std::size_t size) {
    const _mrcImageHeader& h = in->Header.Cont;
    const int n[3] = {h.N.x, h.N.y, h.N.z};
    const float length[3] = {h.Length.x, h.Length.y, h.Length.z};
    const float wanted[3] = {L.x, L.y, L.z};
    const int wantedN[3] = {N.x, N.y, N.z};
    for (int a = 0; a < 3; ++a) {
        int status = newAxisSize(a, n[a], length[a], wanted[a], wantedN[a], &grid->n[a], message, size);
        if (status != mrcImageJobDone) return status;
        // Compares the resulting count, not the request: asking for a z size or pixel size that
        // yields the same number of sections is accepted.
        if (a == 2 && stack && grid->n[2] != n[2])
            return fail(mrcImageJobBadInput, message, size,
                        "a stack is resampled section by section: its z axis (%d sections) cannot change", n[2]);
        // An unchanged count keeps the old pixel size exactly, even if another was asked for: 100
        // pixels of 1.0 at a wanted 0.995 give 100.5, cut to 100, and stay at 1.0. A count of 0
        // skips both branches to avoid dividing by it, and checkGrid refuses it.
        if (grid->n[a] == n[a]) {
            grid->length[a] = length[a];
            grid->start[a] = (&h.StartN.x)[a];
        } else if (grid->n[a] > 0) {
            // From the extent as a file's cell holds it, in one rounding: a
            // grid over the input's extent keeps its cell (130 stays 130, not
            // 129.99998) wherever a float pixel size can give it back.
            grid->length[a] = static_cast<float>(static_cast<double>(mrcimage::cellOf(length[a], n[a])) / grid->n[a]);
            // The product is formed in 64 bits and clamped, since enlarging can push a start past
            // the 32-bit range. Division truncates toward zero: start -5 going from 100 to 50
            // pixels becomes -2.
            grid->start[a] = clampedStart(static_cast<int64_t>((&h.StartN.x)[a]) * grid->n[a] / n[a]);
        }
    }
    return checkGrid(*grid, message, size);
}

int binGrid(const mrcImage* in, const mrcImageParaTypeIntegerCoord& factors, bool stack, Grid* grid, int factor[3],
            char* message, std::size_t size) {
    const _mrcImageHeader& h = in->Header.Cont;
    const int n[3] = {h.N.x, h.N.y, h.N.z};
    const float length[3] = {h.Length.x, h.Length.y, h.Length.z};
    const int start[3] = {h.StartN.x, h.StartN.y, h.StartN.z};
    const int wanted[3] = {factors.x, factors.y, factors.z};
    for (int a = 0; a < 3; ++a) {
        if (wanted[a] < 0)
            return fail(mrcImageJobBadInput, message, size, "a binning factor of %d along %c", wanted[a], kAxes[a]);
        factor[a] = wanted[a] == 0 ? 1 : wanted[a];
        // Tests the factor after 0 has become 1, so both 0 and 1 are accepted along a stack's z.
        if (a == 2 && stack && factor[2] != 1)
            return fail(mrcImageJobBadInput, message, size,
                        "a stack is binned section by section: its z axis (%d sections) cannot be binned", n[2]);
        if (factor[a] > n[a])
            return fail(mrcImageJobBadInput, message, size, "a binning factor of %d along %c leaves none of its %d pixels",
                        factor[a], kAxes[a], n[a]);
        // Pixels that do not fill a block are dropped: 103 pixels by 4 give 25, leaving out 3. The
        // check above keeps the quotient at 1 or more.
        grid->n[a] = n[a] / factor[a];
        // From the extent, as fourierGrid's: binning a whole number of
        // blocks keeps the cell.
        grid->length[a] = factor[a] == 1 ? length[a]
                                         : static_cast<float>(static_cast<double>(mrcimage::cellOf(length[a], n[a])) *
                                                              factor[a] / n[a]);
        // Truncates toward zero, so -5 by 2 gives -2. No clamp is needed, as a factor of at least
        // 1 cannot increase the magnitude.
        grid->start[a] = start[a] / factor[a];
    }
    return checkGrid(*grid, message, size);
}

}  // namespace imagejobs
