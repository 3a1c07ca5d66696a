// An mrcImage released when it goes, for the tests and the benchmarks alike
// (no test framework here: each side reports a failed mrcInit its own way).
#ifndef MRCOPS_OWNED_IMAGE_H
#define MRCOPS_OWNED_IMAGE_H

#include "mrcImage.h"

#include <cstring>

namespace owned {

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

// Gives `image` zeroed storage of the given size and mode, pixel size
// `pixel`, right angles; mrcInit's status.
inline int initImage(Image& image, int nx, int ny, int nz, int mode, float pixel) {
    _mrcImageHeader& h = image.header();
    h.N = {nx, ny, nz};
    h.Mode = mode;
    h.M = {nx, ny, nz};
    h.Length = {pixel, pixel, pixel};
    h.Alpha = h.Beta = h.Gamma = 90.0f;
    return mrcInit(image.get(), nullptr);
}

}  // namespace owned

#endif
