// The transform of a real single-section image, unnormalised, stored in the
// core's half-plane complex layout.
#include "mrcImageFourier.h"

#include "fourierLayout.h"
#include "fourierPlane.h"
#include "fourierSections.h"
#include "jobImages.h"
#include "jobReport.h"

#include <cstddef>
#include <new>

// Checks that the input is a real single plane, loads it into a FourierPlane, transforms it there
// and writes the spectrum to a new complex image. The job is told of progress after each of the
// three steps and can stop the work after the first two. The caller's record is filled just at the
// end, so a refusal or a stop leaves it alone.
extern "C" int lmrcImageFourierForward(mrcImage* out, const mrcImage* in, const mrcImageJob* job,
                                       char* message, size_t size) {
    using namespace imagejobs;
    if (out == nullptr || in == nullptr)
        return fail(mrcImageJobBadInput, message, size, "the transform needs an image and a record for its result");
    const int plane = checkPlane(in, message, size);
    if (plane != mrcImageJobDone) return plane;
    if (isTransform(in)) return fail(mrcImageJobBadInput, message, size, "the image is already a Fourier transform");
    const _mrcImageHeader& h = in->Header.Cont;
    const int threads = threadsOf(job);
    try {
        FourierPlane fourier(h.N.x, h.N.y);
        if (!fourier.ready())
            return fail(mrcImageJobNoMemory, message, size, "no memory or FFTW plan for a %d x %d transform", h.N.x, h.N.y);
        readPlane(fourier, in, 0, threads);
        if (stepDone(job, 1, 3)) return mrcImageJobStopped;
        fourier.forward(threads);
        if (stepDone(job, 2, 3)) return mrcImageJobStopped;
        // Made only now, so a job stopped earlier never allocates the result.
        OwnedImage transform;
        if (!makeLike(transform.get(), in, mrcComplexFloatFT))
            return fail(mrcImageJobNoMemory, message, size, "cannot allocate the Fourier transform");
        writeSpectrum(transform.get(), fourier, threads);
        transform.handOver(out);
    } catch (const std::bad_alloc&) {
        return fail(mrcImageJobNoMemory, message, size, "out of memory for the Fourier transform");
    }
    // The result already belongs to the caller, so a request to stop at this point is ignored.
    stepDone(job, 3, 3);
    return mrcImageJobDone;
}
