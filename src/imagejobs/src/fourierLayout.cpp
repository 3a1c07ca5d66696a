/*
 * Screens images for the transforms: x and y sizes must be positive and z exactly 1, so a 64 x 64
 * x 2 stack gets mrcImageJobBadInput.
 */
#include "fourierLayout.h"

#include "jobReport.h"

namespace imagejobs {

int checkPlane(const mrcImage* image, char* message, std::size_t size) {
    const _mrcImageHeader& h = image->Header.Cont;
    if (h.N.x <= 0 || h.N.y <= 0 || h.N.z != 1)
        return fail(mrcImageJobBadInput, message, size,
                    "Fourier transforms are made of single-section images with pixels (this one is %d x %d x %d)",
                    static_cast<int>(h.N.x), static_cast<int>(h.N.y), static_cast<int>(h.N.z));
    return mrcImageJobDone;
}

}  // namespace imagejobs
