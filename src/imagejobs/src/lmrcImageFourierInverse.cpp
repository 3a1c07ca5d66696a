// The real image of a transform in the core's half-plane complex layout,
// normalised so that it undoes lmrcImageFourierForward.
#include "mrcImageFourier.h"

#include "fftwPlan.h"
#include "fourierLayout.h"
#include "jobImages.h"
#include "jobReport.h"

#include <cstddef>

extern "C" int lmrcImageFourierInverse(mrcImage* out, const mrcImage* in, const mrcImageJob* job,
                                       char* message, size_t size) {
    using namespace imagejobs;
    if (out == nullptr || in == nullptr)
        return fail(mrcImageJobBadInput, message, size, "the transform needs an image and a record for its result");
    const int plane = checkPlane(in, message, size);
    if (plane != mrcImageJobDone) return plane;
    if (!isTransform(in)) return fail(mrcImageJobBadInput, message, size, "the image is not a Fourier transform");
    const _mrcImageHeader& h = in->Header.Cont;
    const int nx = h.N.x, ny = h.N.y, cx = nx / 2 + 1;
    FftwBuffer<fftw_complex> complex(fftw_alloc_complex(static_cast<size_t>(cx) * static_cast<size_t>(ny)));
    FftwBuffer<double> real(fftw_alloc_real(static_cast<size_t>(nx) * static_cast<size_t>(ny)));
    if (!complex || !real) return fail(mrcImageJobNoMemory, message, size, "out of memory for the Fourier transform");
    const FftwPlan plan([&] { return fftw_plan_dft_c2r_2d(ny, nx, complex.get(), real.get(), FFTW_ESTIMATE); });
    if (!plan) return fail(mrcImageJobNoMemory, message, size, "FFTW cannot plan a %d x %d transform", nx, ny);
    for (int r = 0; r < ny; ++r)
        for (int x = 0; x < cx; ++x) {
            fftw_complex& c = complex.get()[static_cast<size_t>(r) * static_cast<size_t>(cx) + static_cast<size_t>(x)];
            mrcPixelDataGet(in, static_cast<float>(x), rowFrequency(r, ny), 0.0f, &c[0], 0, 0);
            mrcPixelDataGet(in, static_cast<float>(x), rowFrequency(r, ny), 0.0f, &c[1], 1, 0);
        }
    if (stepDone(job, 1, 3)) return mrcImageJobStopped;
    plan.execute();
    if (stepDone(job, 2, 3)) return mrcImageJobStopped;

    mrcImage image;
    if (!makeLike(&image, in, mrcFloatImage)) return fail(mrcImageJobNoMemory, message, size, "cannot allocate the image");
    const double scale = 1.0 / (static_cast<double>(nx) * ny);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
            mrcPixelDataSet(&image, static_cast<float>(x), static_cast<float>(y), 0.0f,
                            real.get()[static_cast<size_t>(y) * static_cast<size_t>(nx) + static_cast<size_t>(x)] * scale, 0);
    mrcStatDataSet(&image, 0);
    *out = image;
    stepDone(job, 3, 3);
    return mrcImageJobDone;
}
