#include "preview.h"

#include "mrcImageModes.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <vector>

namespace mrcops {

// A PNG reader's limit, and far beyond what a preview should be.
constexpr int kMaxPictureAxis = 1 << 16;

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

void checkPreviewable(const Image& image) {
    const _mrcImageHeader& h = image.header();
    if (mrcImageModeIsComplex(h.Mode)) throw Failure("png shows real images, not Fourier transforms");
    if (h.N.x <= 0 || h.N.y <= 0 || h.N.z <= 0) throw Failure("the image has no pixels to show");
}

Picture sectionPicture(const Image& image, int z, int shrink) {
    const _mrcImageHeader& h = image.header();
    if (z < 0 || z >= h.N.z)
        throw Failure("section " + std::to_string(z) + " is outside 0.." + std::to_string(h.N.z - 1));
    Picture p;
    p.width = static_cast<int>((static_cast<long>(h.N.x) + shrink - 1) / shrink);
    p.height = static_cast<int>((static_cast<long>(h.N.y) + shrink - 1) / shrink);
    if (p.width > kMaxPictureAxis || p.height > kMaxPictureAxis)
        throw Failure("the section is too large for a preview (" + std::to_string(p.width) + " x " +
                      std::to_string(p.height) + "): --shrink it");
    p.values.assign(static_cast<size_t>(p.width) * static_cast<size_t>(p.height), 0.0);
    const float fz = static_cast<float>(z);
    for (int row = 0; row < p.height; ++row) {
        const int y0 = (p.height - 1 - row) * shrink, y1 = std::min(y0 + shrink, h.N.y);
        for (int column = 0; column < p.width; ++column) {
            const int x0 = column * shrink, x1 = std::min(x0 + shrink, h.N.x);
            double sum = 0.0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) sum += image.at(static_cast<float>(x), static_cast<float>(y), fz);
            p.values[static_cast<size_t>(row) * p.width + column] =
                sum / (static_cast<double>(y1 - y0) * static_cast<double>(x1 - x0));
        }
    }
    return p;
}

Picture montage(const std::vector<Picture>& tiles) {
    Picture m;
    if (tiles.empty()) return m;
    const int n = static_cast<int>(tiles.size());
    const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    const int rows = (n + columns - 1) / columns;
    const int w = tiles[0].width, h = tiles[0].height;
    if (static_cast<long>(w) * columns > kMaxPictureAxis || static_cast<long>(h) * rows > kMaxPictureAxis)
        throw Failure("a montage of " + std::to_string(n) + " sections of " + std::to_string(w) + " x " +
                      std::to_string(h) + " is too large for a preview: --shrink it");
    m.width = w * columns;
    m.height = h * rows;
    m.values.assign(static_cast<size_t>(m.width) * static_cast<size_t>(m.height), NAN);
    for (int t = 0; t < n; ++t) {
        const int left = (t % columns) * w, top = (t / columns) * h;
        for (int row = 0; row < h; ++row)
            std::copy_n(tiles[t].values.begin() + static_cast<long>(row) * w, w,
                        m.values.begin() + static_cast<long>(top + row) * m.width + left);
    }
    return m;
}

namespace {

// numpy's percentile (method "linear") of sorted values, with its own
// arithmetic, so that the limits agree with it to the last bit.
double percentileOfSorted(const std::vector<double>& sorted, double percent) {
    const double q = percent / 100.0;
    const size_t last = sorted.size() - 1;
    const double index = static_cast<double>(last) * q;
    if (index >= static_cast<double>(last)) return sorted[last];
    const double below = std::floor(index);
    const size_t i = below <= 0.0 ? 0 : static_cast<size_t>(below);
    const double t = index - below;
    const double a = sorted[i], b = sorted[i + 1], d = b - a;
    return t >= 0.5 ? b - d * (1.0 - t) : a + d * t;
}

}  // namespace

Limits pictureLimits(const Picture& picture, double percent) {
    std::vector<double> finite;
    finite.reserve(picture.values.size());
    for (double v : picture.values)
        if (std::isfinite(v)) finite.push_back(v);
    if (finite.empty()) return {0.0, 0.0};
    if (percent <= 0.0) {
        const auto [lo, hi] = std::minmax_element(finite.begin(), finite.end());
        return {*lo, *hi};
    }
    std::sort(finite.begin(), finite.end());
    return {percentileOfSorted(finite, percent), percentileOfSorted(finite, 100.0 - percent)};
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

void writePng(const Picture& picture, Limits limits, const std::string& path) {
    if (picture.width <= 0 || picture.height <= 0) throw Failure("the image has no pixels to show");
    std::vector<unsigned char> grey(picture.values.size());
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = toGrey(picture.values[i], limits);
    Output out(path);
    std::string error;
    if (!encode(out, grey, picture.width, picture.height, error)) throw Failure(path + ": cannot write: " + error);
    out.commit();
}

void writePng(const Image& image, int z, Limits limits, const std::string& path) {
    checkPreviewable(image);
    writePng(sectionPicture(image, z, 1), limits, path);
}

}  // namespace mrcops
