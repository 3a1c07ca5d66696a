/*
 * Both directions copy pixels through the image accessors into double-precision scratch buffers,
 * run FFTW there, and copy the result into a new image. Each starts with checkPlane and takes its
 * header from the source image, with the mode replaced before mrcInit. The shared rowFrequency
 * mapping keeps stored rows matched between the two directions. Bad input or a failed allocation
 * ends in a thrown Failure.
 */
#include "fourier.h"
#include "fftw_buffer.h"

#include "mrcImageModes.h"

#include <fftw3.h>

#include <cstring>
#include <memory>

namespace mrcops {
namespace {

// Signed frequency of stored row r of n rows: 0, 1, ..., then the negatives.
float rowFrequency(int r, int n) { return static_cast<float>(r <= (n - 1) / 2 ? r : r - n); }

// Positive sizes also keep the divisor of the inverse's scale above zero.
void checkPlane(const _mrcImageHeader& h) {
    if (h.N.x <= 0 || h.N.y <= 0 || h.N.z != 1)
        throw Failure("Fourier transforms are made of single-section images with pixels (this one is " +
                      std::to_string(h.N.x) + " x " + std::to_string(h.N.y) + " x " +
                      std::to_string(h.N.z) + ")");
}

}  // namespace

Image forwardTransform(const Image& real) {
    const _mrcImageHeader& h = real.header();
    checkPlane(h);
    if (mrcImageModeIsComplex(h.Mode))
        throw Failure("the image is already a Fourier transform");
    // Real input makes the remaining columns complex conjugates of these, so nx = 8 needs 5
    // columns and nx = 7 needs 4.
    const int nx = h.N.x, ny = h.N.y, cx = nx / 2 + 1;
    FftwBuffer<double> in(fftw_alloc_real(static_cast<size_t>(nx) * ny));
    FftwBuffer<fftw_complex> out(fftw_alloc_complex(static_cast<size_t>(cx) * ny));
    if (!in || !out) throw Failure("out of memory for the Fourier transform");
    // FFTW takes the slowest-varying dimension first, hence ny before nx. FFTW_ESTIMATE leaves the
    // arrays untouched while planning.
    fftw_plan plan = fftw_plan_dft_r2c_2d(ny, nx, in.get(), out.get(), FFTW_ESTIMATE);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
            in.get()[static_cast<size_t>(y) * nx + x] = real.at(static_cast<float>(x), static_cast<float>(y));
    fftw_execute(plan);
    fftw_destroy_plan(plan);

    Image transform;
    // N must keep the real width, because cx cannot give it back: widths 8 and 9 both have 5
    // columns.
    std::memcpy(&transform.get()->Header, &real.get()->Header, sizeof(mrcImageHeader));
    transform.header().Mode = mrcComplexFloatFT;
    if (mrcInit(transform.get(), nullptr) != 0) throw Failure("cannot allocate the Fourier transform");
    // For ny = 4, rows 0, 1, 2, 3 go to frequencies 0, 1, -2, -1.
    for (int r = 0; r < ny; ++r)
        for (int x = 0; x < cx; ++x) {
            const fftw_complex& c = out.get()[static_cast<size_t>(r) * cx + x];
            transform.set(static_cast<float>(x), rowFrequency(r, ny), 0.0f, c[0], 0);
            transform.set(static_cast<float>(x), rowFrequency(r, ny), 0.0f, c[1], 1);
        }
    return transform;
}

Image inverseTransform(const Image& transform) {
    const _mrcImageHeader& h = transform.header();
    checkPlane(h);
    const int nx = h.N.x, ny = h.N.y, cx = nx / 2 + 1;
    FftwBuffer<fftw_complex> in(fftw_alloc_complex(static_cast<size_t>(cx) * ny));
    FftwBuffer<double> out(fftw_alloc_real(static_cast<size_t>(nx) * ny));
    if (!in || !out) throw Failure("out of memory for the Fourier transform");
    fftw_plan plan = fftw_plan_dft_c2r_2d(ny, nx, in.get(), out.get(), FFTW_ESTIMATE);
    for (int r = 0; r < ny; ++r)
        for (int x = 0; x < cx; ++x) {
            fftw_complex& c = in.get()[static_cast<size_t>(r) * cx + x];
            c[0] = transform.at(static_cast<float>(x), rowFrequency(r, ny), 0.0f, 0);
            c[1] = transform.at(static_cast<float>(x), rowFrequency(r, ny), 0.0f, 1);
        }
    // A multidimensional complex-to-real run overwrites its input, here only the scratch copy.
    fftw_execute(plan);
    fftw_destroy_plan(plan);

    Image real;
    std::memcpy(&real.get()->Header, &transform.get()->Header, sizeof(mrcImageHeader));
    real.header().Mode = mrcFloatImage;
    if (mrcInit(real.get(), nullptr) != 0) throw Failure("cannot allocate the image");
    // A forward and backward pass multiplies each pixel by nx * ny, 16 for a 4 x 4 image.
    const double scale = 1.0 / (static_cast<double>(nx) * ny);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
            real.set(static_cast<float>(x), static_cast<float>(y), 0.0f,
                     out.get()[static_cast<size_t>(y) * nx + x] * scale);
    mrcStatDataSet(real.get(), 0);
    return real;
}

}  // namespace mrcops
