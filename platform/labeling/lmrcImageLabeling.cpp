// lmrcImageLabeling: face-connected regions of the non-zero pixels of `in`,
// numbered in first-met order (x fastest) into a float image of in's size.
// Reads and writes pixels through the image core only.
#include "lmrcImageLabeling.h"

#include "labelFaceConnected.hpp"
#include "mrcFailure.h"

#include <cstdint>
#include <cstdio>
#include <exception>

namespace {

template <typename Index>
int labelThroughCore(mrcImage* label, const mrcImage* in, std::size_t nx, std::size_t ny,
                     std::size_t nz) {
    const Index regions = labeling::labelFaceConnected<Index>(
        nx, ny, nz,
        [in](std::size_t x, std::size_t y, std::size_t z) {
            double value;
            mrcPixelDataGet(in, static_cast<mrcImageParaTypeReal>(x),
                            static_cast<mrcImageParaTypeReal>(y),
                            static_cast<mrcImageParaTypeReal>(z), &value, 0, 0);
            return value != 0.0;  // NaN is non-zero
        },
        [label](std::size_t x, std::size_t y, std::size_t z, Index l) {
            mrcPixelDataSet(label, static_cast<mrcImageParaTypeReal>(x),
                            static_cast<mrcImageParaTypeReal>(y),
                            static_cast<mrcImageParaTypeReal>(z), static_cast<double>(l), 0);
        });
    // The result is an int: a count beyond its range (only possible with
    // more than 2^32 pixels) is reported as its largest value.
    return regions > static_cast<Index>(INT32_MAX) ? INT32_MAX : static_cast<int>(regions);
}

}  // namespace

extern "C" int lmrcImageLabeling(mrcImage* label, mrcImage* in, int /*mode*/) {
    label->Header = in->Header;
    label->Header.Cont.Mode = mrcFloatImage;
    if (mrcInit(label, nullptr) != 0) {
        std::fprintf(stderr, "lmrcImageLabeling: no label image of %d x %d x %d pixels\n",
                     in->Header.Cont.N.x, in->Header.Cont.N.y, in->Header.Cont.N.z);
        std::fflush(stderr);
        return 0;
    }
    const _mrcImageHeader& h = in->Header.Cont;
    if (h.N.x <= 0 || h.N.y <= 0 || h.N.z <= 0) {
        mrcStatDataSet(label, 0);
        return 0;
    }
    // mrcInit has just stored this many float pixels, so the product fits.
    const std::size_t nx = static_cast<std::size_t>(h.N.x);
    const std::size_t ny = static_cast<std::size_t>(h.N.y);
    const std::size_t nz = static_cast<std::size_t>(h.N.z);
    const std::size_t pixels = nx * ny * nz;

    int regions;
    try {
        regions = pixels < UINT32_MAX ? labelThroughCore<std::uint32_t>(label, in, nx, ny, nz)
                                      : labelThroughCore<std::uint64_t>(label, in, nx, ny, nz);
    } catch (const std::exception&) {
        // Nothing has been written yet; the half-made label image goes, as
        // when mrcInit cannot make it.
        mrcImageFree(label);
        mrcFailureReport("lmrcImageLabeling",
                         "lmrcImageLabeling: cannot allocate working memory for %zu pixels", pixels);
        return 0;
    }
    mrcStatDataSet(label, 0);
    return regions;
}
