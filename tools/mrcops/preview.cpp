#include "preview.h"

#include "mrcImageModes.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <vector>

namespace mrcops {

void checkLimits(Limits limits) {
    if (!std::isfinite(limits.low) || !std::isfinite(limits.high))
        throw Failure("--limits: the limits must be finite numbers");
    if (!(limits.high > limits.low)) throw Failure("--limits: the high limit must exceed the low one");
}

Limits sectionLimits(const Image& image, int z) {
    const _mrcImageHeader& h = image.header();
    Limits limits{0.0, 0.0};
    bool first = true;
    for (int y = 0; y < h.N.y; ++y)
        for (int x = 0; x < h.N.x; ++x) {
            const double v = image.at(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
            if (!std::isfinite(v)) continue;  // shown white (+inf) or black, not scaled
            if (first || v < limits.low) limits.low = v;
            if (first || v > limits.high) limits.high = v;
            first = false;
        }
    return limits;
}

namespace {

unsigned char toGrey(double v, Limits limits) {
    if (v == HUGE_VAL) return 255;
    if (!(limits.high > limits.low)) return 0;
    const double t = (v - limits.low) / (limits.high - limits.low) * 255.0;
    if (!(t > 0.0)) return 0;  // -inf and NaN too
    if (t >= 255.0) return 255;
    return static_cast<unsigned char>(t + 0.5);
}

// A failed write is kept by the output and reported when it is committed.
void writeToOutput(png_structp png, png_bytep data, png_size_t length) {
    static_cast<Output*>(png_get_io_ptr(png))->write(data, length);
}

void flushNothing(png_structp) {}

bool encode(Output& out, const std::vector<unsigned char>& grey, int width, int height,
            std::string& error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        error = "libpng could not start";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "libpng failed";
        return false;
    }
    png_set_write_fn(png, &out, writeToOutput, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int row = 0; row < height; ++row)
        png_write_row(png, &grey[static_cast<size_t>(row) * static_cast<size_t>(width)]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void writePng(const Image& image, int z, Limits limits, const std::string& path) {
    const _mrcImageHeader& h = image.header();
    if (mrcImageModeIsComplex(h.Mode))
        throw Failure("png shows real images, not Fourier transforms");
    if (h.N.x <= 0 || h.N.y <= 0) throw Failure("the image has no pixels to show");
    if (z < 0 || z >= h.N.z)
        throw Failure("section " + std::to_string(z) + " is outside 0.." + std::to_string(h.N.z - 1));
    if (h.N.x > 1 << 16 || h.N.y > 1 << 16) throw Failure("the section is too large for a preview");
    const int width = h.N.x, height = h.N.y;
    std::vector<unsigned char> grey(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int row = 0; row < height; ++row) {
        const int y = height - 1 - row;
        for (int x = 0; x < width; ++x)
            grey[static_cast<size_t>(row) * width + x] =
                toGrey(image.at(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)), limits);
    }
    Output out(path);
    std::string error;
    if (!encode(out, grey, width, height, error)) throw Failure(path + ": cannot write: " + error);
    out.commit();
}

}  // namespace mrcops
