// Owned images for the benchmarks: an mrcImage released when it goes, and
// its pixels to and from arrays.
#ifndef MRCOPS_BENCH_IMAGE_H
#define MRCOPS_BENCH_IMAGE_H

#include "owned_image.h"

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace bench {

using owned::Image;

// A zeroed image of the given size and mode, pixel size `pixel`.
inline Image makeImage(int nx, int ny, int nz, int mode, float pixel = 1.0f) {
    Image image;
    if (owned::initImage(image, nx, ny, nz, mode, pixel) != 0) throw std::runtime_error("mrcInit failed");
    return image;
}

// A float image of nx x ny holding `pixels` (x fastest).
inline Image floatImage(const std::vector<float>& pixels, int nx, int ny, float pixel = 1.0f) {
    Image image = makeImage(nx, ny, 1, mrcFloatImage, pixel);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
            image.set(static_cast<float>(x), static_cast<float>(y), 0.0f,
                      pixels[static_cast<size_t>(y) * static_cast<size_t>(nx) + static_cast<size_t>(x)]);
    return image;
}

// The values of section 0 of a real image, x fastest.
inline std::vector<float> pixelsOf(const mrcImage* m) {
    const _mrcImageHeader& h = m->Header.Cont;
    std::vector<float> out(static_cast<size_t>(h.N.x) * static_cast<size_t>(h.N.y));
    double v;
    for (int y = 0; y < h.N.y; ++y)
        for (int x = 0; x < h.N.x; ++x) {
            mrcPixelDataGet(m, static_cast<float>(x), static_cast<float>(y), 0.0f, &v, 0, 0);
            out[static_cast<size_t>(y) * static_cast<size_t>(h.N.x) + static_cast<size_t>(x)] = static_cast<float>(v);
        }
    return out;
}

}  // namespace bench

#endif
