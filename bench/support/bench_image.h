// Owned images for the benchmarks: an mrcImage released when it goes.
#ifndef MRCOPS_BENCH_IMAGE_H
#define MRCOPS_BENCH_IMAGE_H

#include "mrcImage.h"

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace bench {

class Image {
public:
    Image() { std::memset(&image_, 0, sizeof image_); }
    ~Image() { mrcImageFree(&image_); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    Image(Image&& other) noexcept : image_(other.image_) { std::memset(&other.image_, 0, sizeof other.image_); }

    mrcImage* get() { return &image_; }
    const mrcImage* get() const { return &image_; }
    _mrcImageHeader& header() { return image_.Header.Cont; }
    const _mrcImageHeader& header() const { return image_.Header.Cont; }

    double at(float x, float y, float z = 0.0f, int part = 0) const {
        double value;
        mrcPixelDataGet(&image_, x, y, z, &value, part, 0);
        return value;
    }
    void set(float x, float y, float z, double value, int part = 0) { mrcPixelDataSet(&image_, x, y, z, value, part); }

private:
    mrcImage image_;
};

// A zeroed image of the given size and mode, pixel size `pixel`.
inline Image makeImage(int nx, int ny, int nz, int mode, float pixel = 1.0f) {
    Image image;
    _mrcImageHeader& h = image.header();
    h.N = {nx, ny, nz};
    h.Mode = mode;
    h.M = {nx, ny, nz};
    h.Length = {pixel, pixel, pixel};
    if (mrcInit(image.get(), nullptr) != 0) throw std::runtime_error("mrcInit failed");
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
