// The real image of a transform in the core's half-plane complex layout,
// normalised so that it undoes lmrcImageFourierForward.
#include "mrcImageFourier.h"

#include "fourierLayout.h"
#include "fourierPlane.h"
#include "fourierSections.h"
#include "jobImages.h"
#include "jobReport.h"

#include <cstddef>
#include <new>

// Runs the forward transform's steps the other way: the spectrum is loaded into a FourierPlane,
// transformed back and written as a new float image, with progress reported after each step. A
// stop is honoured after the first two steps, before the caller's record is touched.
extern "C" int lmrcImageFourierInverse(mrcImage* out, const mrcImage* in, const mrcImageJob* job,
                                       char* message, size_t size) {
    using namespace imagejobs;
    if (out == nullptr || in == nullptr)
        return fail(mrcImageJobBadInput, message, size, "the transform needs an image and a record for its result");
    const int plane = checkPlane(in, message, size);
    if (plane != mrcImageJobDone) return plane;
    if (!isTransform(in)) return fail(mrcImageJobBadInput, message, size, "the image is not a Fourier transform");
    const _mrcImageHeader& h = in->Header.Cont;
    const int threads = threadsOf(job);
    try {
        FourierPlane fourier(h.N.x, h.N.y);
        if (!fourier.ready())
            return fail(mrcImageJobNoMemory, message, size, "no memory or FFTW plan for a %d x %d transform", h.N.x, h.N.y);
        readSpectrum(fourier, in, threads);
        if (stepDone(job, 1, 3)) return mrcImageJobStopped;
        fourier.inverse(threads);
        if (stepDone(job, 2, 3)) return mrcImageJobStopped;
        OwnedImage image;
        if (!makeLike(image.get(), in, mrcFloatImage))
            return fail(mrcImageJobNoMemory, message, size, "cannot allocate the image");
        // FFTW scales neither direction, so a round trip multiplies each pixel by the pixel count:
        // 16 for a 4 x 4 image, undone here by 1/16. The product is taken in double because 50000
        // x 50000 would overflow an int.
        writePlane(image.get(), 0, fourier, 1.0 / (static_cast<double>(h.N.x) * h.N.y), threads);
        mrcStatDataSet(image.get(), 0);
        image.handOver(out);
    } catch (const std::bad_alloc&) {
        return fail(mrcImageJobNoMemory, message, size, "out of memory for the Fourier transform");
    }
    // The image is already handed over, so the answer to this last report is not used.
    stepDone(job, 3, 3);
    return mrcImageJobDone;
}
