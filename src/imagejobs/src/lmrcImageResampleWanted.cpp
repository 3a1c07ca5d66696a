// What a resampling request asks along each axis: its pixel sizes as given,
// or one pixel size or binning factor spread over the axes the image is
// resampled along.
#include "mrcImageResample.h"

#include "jobReport.h"

#include <cmath>

// Turns a request into pixel sizes and binning factors per axis. A request may use one of three
// forms or none; with none, L stays zero and the factors stay 1. Either output pointer may be
// null, and nothing is written on a refusal.
extern "C" int lmrcImageResampleWanted(mrcImageParaTypeRealCoord* L, mrcImageParaTypeIntegerCoord* factor,
                                       const mrcImage* in, const lmrcImageResampleInfo* info, char* message,
                                       size_t size) {
    using namespace imagejobs;
    if (in == nullptr || info == nullptr)
        return fail(mrcImageJobBadInput, message, size, "a resampling request needs an image and its parameters");
    const float pixel = info->pixel;
    const int bin = info->bin;
    // NaN would pass a plain test for a negative size, so finiteness is tested too.
    if (!std::isfinite(pixel) || pixel < 0.0f)
        return fail(mrcImageJobBadInput, message, size, "pixel size %g: it must be positive (0: one per axis)",
                    static_cast<double>(pixel));
    if (bin < 0) return fail(mrcImageJobBadInput, message, size, "a binning factor of %d", bin);
    const bool perAxis = info->L.x != 0.0f || info->L.y != 0.0f || info->L.z != 0.0f;
    // Each form counts as 0 or 1: a pixel size of 2.0 with a binning factor of 2 adds up to 2 and
    // is refused.
    if ((pixel > 0.0f) + (bin > 0) + perAxis > 1)
        return fail(mrcImageJobBadInput, message, size,
                    "give one pixel size, pixel sizes per axis or a binning factor, not more than one of them");
    if (bin > 0 && info->method != lmrcImageResampleAuto && info->method != lmrcImageResampleBin)
        return fail(mrcImageJobBadInput, message, size,
                    "a binning factor bins by block means: resampling method %d makes its pixels another way",
                    info->method);
    mrcImageParaTypeRealCoord wanted = info->L;
    mrcImageParaTypeIntegerCoord factors{1, 1, 1};
    if (pixel > 0.0f || bin > 0) {
        const _mrcImageHeader& h = in->Header.Cont;
        const int stack = lmrcImageIsStack(in, info->stack);
        // A single section needs no decision, as its z is kept either way.
        if (stack < 0 && h.N.z > 1)
            return fail(mrcImageJobBadInput, message, size,
                        "ISPG %d says neither an image stack nor a volume, so one %s leaves z in doubt: say which "
                        "it is",
                        h.ISPG, bin > 0 ? "binning factor" : "pixel size");
        // A volume's z goes with x and y; a stack's sections, and a single
        // one, keep theirs.
        const bool alongZ = stack == 0 && h.N.z > 1;
        // A factor of 2 gives 2, 2, 2 for a volume of several sections and 2, 2, 1 for a stack; a
        // pixel size of 3.0 gives a stack 3, 3, 0, where 0 keeps z.
        if (bin > 0)
            factors = {bin, bin, alongZ ? bin : 1};
        else
            wanted = {pixel, pixel, alongZ ? pixel : 0.0f};
    }
    if (L != nullptr) *L = wanted;
    if (factor != nullptr) *factor = factors;
    return mrcImageJobDone;
}
