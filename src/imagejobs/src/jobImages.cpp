#include "jobImages.h"

#include "mrcImageModes.h"
#include "mrcImageJob.h"

#include <cstring>

namespace imagejobs {

bool isTransform(const mrcImage* image) {
    return mrcImageModeIsComplex(image->Header.Cont.Mode) != 0;
}

bool makeLike(mrcImage* out, const mrcImage* like, int mode) {
    std::memset(out, 0, sizeof *out);
    std::memcpy(&out->Header, &like->Header, sizeof(mrcImageHeader));
    out->Header.Cont.Mode = mode;
    return mrcInit(out, nullptr) == 0;
}

OwnedImage::OwnedImage() { std::memset(&image_, 0, sizeof image_); }

OwnedImage::~OwnedImage() { mrcImageFree(&image_); }

void OwnedImage::handOver(mrcImage* to) {
    *to = image_;
    std::memset(&image_, 0, sizeof image_);
}

bool withinAxisLimit(const mrcImage* image) {
    const mrcImageParaTypeIntegerCoord& n = image->Header.Cont.N;
    return n.x <= MRCIMAGEJOB_AXIS_LIMIT && n.y <= MRCIMAGEJOB_AXIS_LIMIT && n.z <= MRCIMAGEJOB_AXIS_LIMIT;
}

bool hasPixels(const mrcImage* image) {
    const mrcImageParaTypeIntegerCoord& n = image->Header.Cont.N;
    return n.x > 0 && n.y > 0 && n.z > 0;
}

void readSection(const mrcImage* in, int z, double* values) {
    const int nx = in->Header.Cont.N.x, ny = in->Header.Cont.N.y;
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
            mrcPixelDataGet(in, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z),
                            &values[static_cast<std::size_t>(y) * static_cast<std::size_t>(nx) + static_cast<std::size_t>(x)], 0, 0);
}

void writeSection(mrcImage* out, int z, const double* values) {
    const int nx = out->Header.Cont.N.x, ny = out->Header.Cont.N.y;
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
            mrcPixelDataSet(out, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z),
                            values[static_cast<std::size_t>(y) * static_cast<std::size_t>(nx) + static_cast<std::size_t>(x)], 0);
}

bool sectionImage(mrcImage* out, const mrcImage* in, int z, int mode) {
    std::memset(out, 0, sizeof *out);
    std::memcpy(&out->Header, &in->Header, sizeof(mrcImageHeader));
    out->Header.Cont.N.z = 1;
    out->Header.Cont.Mode = mode;
    if (mrcInit(out, nullptr) != 0) return false;
    const int nx = in->Header.Cont.N.x, ny = in->Header.Cont.N.y;
    double value;
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            mrcPixelDataGet(in, fx, fy, static_cast<float>(z), &value, 0, 0);
            mrcPixelDataSet(out, fx, fy, 0.0f, value, 0);
        }
    return true;
}

}  // namespace imagejobs
