// Resampling by a method named or chosen: the request checked and the new
// grid's size and memory foreseen here, then the work done by one of
// lmrcImageFourierResample, lmrcImageBin and lmrcImageSamplingUnitChange.
// The machine's memory is its physical memory (sysconf); an allocation past
// it may be promised and then taken back at its first touch.
#include "mrcImageResample.h"

#include "mrcFailure.h"
#include "mrcImageModes.h"

#include "jobImages.h"
#include "jobReport.h"
#include "resampleGrid.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace imagejobs {
namespace {

// Settles what a resampling request leaves open, then passes the work to the routine for its
// method. lmrcImageResampleWanted gives the pixel sizes or factors per axis, stackOf decides
// between sections and volume, methodOf picks the method and newGrid the size; the order matters,
// as each step uses the answers before it. The memory estimate is compared with the machine's
// before the work begins. A wanted pixel size of 0 leaves that axis as it is.
bool zChanges(const mrcImage* in, const mrcImageParaTypeRealCoord& L) {
    return L.z != 0.0f && L.z != in->Header.Cont.Length.z;
}

// *stack 1 section by section, 0 as a volume, for the wanted pixel sizes L;
// or a refusal.
int stackOf(const mrcImage* in, const lmrcImageResampleInfo& info, const mrcImageParaTypeRealCoord& L, int* stack,
            char* message, std::size_t size) {
    // A negative answer means that neither the request nor the header decides. That is refused
    // only when z would change; otherwise the image is taken section by section, which leaves z
    // alone.
    const int decided = lmrcImageIsStack(in, info.stack);
    if (decided < 0 && zChanges(in, L))
        return fail(mrcImageJobBadInput, message, size,
                    "ISPG %d says neither an image stack nor a volume: to resample along z, say which it is",
                    in->Header.Cont.ISPG);
    if (decided == 1 && zChanges(in, L))
        return fail(mrcImageJobBadInput, message, size,
                    "an image stack is resampled section by section and keeps its z axis: leave its z pixel size, "
                    "or resample it as a volume");
    *stack = decided < 0 ? 1 : decided;
    return mrcImageJobDone;
}

// A binning factor comes first, then a method asked for by name. Left to choose, it takes Fourier
// as soon as one axis gets coarser pixels, since the frequencies the new grid cannot hold must be
// cut off or they alias, and linear otherwise. From 1.0 on each axis, wanted sizes of 2.0, 0.5 and
// 0 give Fourier because of x; 0.5, 0.5 and 0 give linear.
int methodOf(const mrcImage* in, const lmrcImageResampleInfo& info, const mrcImageParaTypeRealCoord& L) {
    if (info.bin > 0) return lmrcImageResampleBin;
    if (info.method != lmrcImageResampleAuto) return info.method;
    const mrcImageParaTypeRealCoord& length = in->Header.Cont.Length;
    const float old[3] = {length.x, length.y, length.z}, wanted[3] = {L.x, L.y, L.z};
    for (int a = 0; a < 3; ++a)
        if (wanted[a] != 0.0f && wanted[a] > old[a]) return lmrcImageResampleFourier;
    return lmrcImageResampleLinear;
}

// The new grid as the method makes it, checked; for bin the factors too,
// those asked for or those that give the wanted pixel sizes L.
int newGrid(const mrcImage* in, const lmrcImageResampleInfo& info, const mrcImageParaTypeRealCoord& L, int method,
            bool stack, Grid* grid, mrcImageParaTypeIntegerCoord* factor, char* message, std::size_t size) {
    // Nearest and linear take their grid from fourierGrid too; the zero counts leave the size to
    // be worked out from L.
    if (method != lmrcImageResampleBin) return fourierGrid(in, L, {0, 0, 0}, stack, grid, message, size);
    // With info.bin set, factor already holds the values from lmrcImageResampleWanted; otherwise
    // the ones found here replace its 1, 1, 1.
    const int status = info.bin > 0 ? mrcImageJobDone : lmrcImageBinFactor(factor, in, L, message, size);
    if (status != mrcImageJobDone) return status;
    int used[3];
    return binGrid(in, *factor, stack, grid, used, message, size);
}

// The bytes the result of n pixels per axis and the method's work take.
double bytesNeeded(const mrcImage* in, int method, bool stack, const int n[3], int threads) {
    const _mrcImageHeader& h = in->Header.Cont;
    // The cast comes first so that the whole product is in double: 2000 x 2000 x 2000 pixels are
    // 8e9, too many for a 32-bit int.
    const double pixels = static_cast<double>(n[0]) * n[1] * n[2];
    if (method == lmrcImageResampleNearest || method == lmrcImageResampleLinear) {
        // These two methods are counted in the input's own mode, at 4 bytes a pixel when the mode
        // is unknown; the others are counted as float.
        const mrcImageModeInfo* mode = mrcImageModeFind(h.Mode);
        return pixels * (mode != nullptr ? mode->bytesPerPart * mode->parts : 4);
    }
    double bytes = pixels * sizeof(float);
    if (method == lmrcImageResampleFourier) {
        const double columns = std::max(h.N.x, n[0]) / 2 + 1, rows = std::max(h.N.y, n[1]);
        // A stack needs one half transform per section in work, at the larger of the old and new
        // sizes, and no more of them than there are sections. From 4096 x 4096 to 2048 x 2048 that
        // is 16 x 2049 x 4096 = 134283264 bytes for each, so 8 threads on 3 sections count three
        // of them.
        bytes += stack ? 16.0 * columns * rows * std::min<double>(threads, n[2])
                       : 16.0 * (n[0] / 2 + 1) * n[1] * std::max(h.N.z, n[2]);
    }
    return bytes;
}

// When sysconf cannot tell, the answer is infinite, so the comparison with it refuses nothing.
double machineMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page) : HUGE_VAL;
}

// lmrcImageSamplingUnitChange, its result on the new grid's M.
int sampled(mrcImage* result, const mrcImage* in, const mrcImageParaTypeRealCoord& L, int how, bool stack,
            char* message, std::size_t size) {
    lmrcImageSamplingUnitChangeInfo info{};
    info.L = L;
    info.SamplingMethodMode = how;
    OwnedImage out;
    // The routine called next returns no status here; its failure is seen by the count having
    // moved, so the count must be read before the call.
    const unsigned long before = mrcFailureCount();
    lmrcImageSamplingUnitChange(out.get(), in, 0, info);
    int failed;
    if (routineFailedSince(before, &failed, message, size)) return failed;
    samplingOfGrid(out.header(), stack);
    // The statistics come from the finished pixels, before out gives them up to result.
    mrcStatDataSet(out.get(), 0);
    out.handOver(result);
    return mrcImageJobDone;
}

}  // namespace
}  // namespace imagejobs

extern "C" int lmrcImageResample(mrcImage* out, const mrcImage* in, const lmrcImageResampleInfo* info,
                                 const mrcImageJob* job, char* message, size_t size) {
    using namespace imagejobs;
    int status = checkResampleImages(out, in, info, message, size);
    if (status != mrcImageJobDone) return status;
    if (info->method < lmrcImageResampleAuto || info->method > lmrcImageResampleLinear)
        return fail(mrcImageJobBadInput, message, size, "resampling method %d is none of lmrcImageResampleMethod's",
                    info->method);
    if (info->stack != lmrcImageStackAuto && info->stack != lmrcImageStackSections &&
        info->stack != lmrcImageStackVolume)
        return fail(mrcImageJobBadInput, message, size, "stack mode %d is none of lmrcImageStackMode's", info->stack);
    mrcImageParaTypeRealCoord L;
    mrcImageParaTypeIntegerCoord factor;
    status = lmrcImageResampleWanted(&L, &factor, in, info, message, size);
    if (status != mrcImageJobDone) return status;
    int stack = 0;
    status = stackOf(in, *info, L, &stack, message, size);
    if (status != mrcImageJobDone) return status;
    const int method = methodOf(in, *info, L);
    Grid grid;
    status = newGrid(in, *info, L, method, stack != 0, &grid, &factor, message, size);
    if (status != mrcImageJobDone) return status;
    const int* n = grid.n;
    const double bytes = bytesNeeded(in, method, stack != 0, n, threadsOf(job)), memory = machineMemory();
    if (bytes > memory)
        return fail(mrcImageJobNoMemory, message, size,
                    "resampling gives a %d x %d x %d image, which with its work takes %.6g bytes, more than this "
                    "machine's memory (%.6g bytes)",
                    n[0], n[1], n[2], bytes, memory);
    // The decision is passed on as an explicit mode, so an image whose header leaves it open is
    // treated by the called routine as it was here.
    const int stackMode = stack ? lmrcImageStackSections : lmrcImageStackVolume;
    switch (method) {
        case lmrcImageResampleFourier: {
            // The pixel counts stay zero, as in newGrid, so the size follows from L and matches
            // the grid checked above.
            lmrcImageFourierResampleInfo fourier{};
            fourier.L = L;
            fourier.stack = stackMode;
            return lmrcImageFourierResample(out, in, &fourier, job, message, size);
        }
        case lmrcImageResampleBin: {
            lmrcImageBinInfo bin{};
            bin.factor = factor;
            bin.stack = stackMode;
            return lmrcImageBin(out, in, &bin, job, message, size);
        }
        default:
            // This branch is not given the job, so it neither reports progress nor can be stopped.
            return sampled(out, in, L, method == lmrcImageResampleNearest ? 0 : 1, stack != 0, message, size);
    }
}
