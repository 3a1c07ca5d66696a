#include "preview.h"

#include "mrcImageModes.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <csetjmp>
#include <functional>
#include <new>
#include <vector>

namespace mrcops {

// A PNG reader's limit, and far beyond what a preview should be.
constexpr int kMaxPictureAxis = 1 << 16;

namespace {

// n values for a picture of width x height, or a Failure saying what could
// not be had.
template <typename T>
void allocate(std::vector<T>& values, size_t n, T value, const char* what, int width, int height) {
    try {
        values.assign(n, value);
    } catch (const std::bad_alloc&) {
        throw Failure("no memory for the " + std::string(what) + " of a " + std::to_string(width) + " x " +
                      std::to_string(height) + " preview");
    }
}

}  // namespace

void checkLimits(Limits limits) {
    if (!std::isfinite(limits.low) || !std::isfinite(limits.high))
        throw Failure("--limits: the limits must be finite numbers");
    if (!(limits.high > limits.low)) throw Failure("--limits: the high limit must exceed the low one");
}

void forEachSectionRow(const Image& image, int z, const std::function<void(int y, const double* row)>& work) {
    const _mrcImageHeader& h = image.header();
    if (h.N.x <= 0 || h.N.y <= 0) return;
    const size_t width = static_cast<size_t>(h.N.x);
    std::vector<double> values = mrcimage::rowBlock(h.N.x);
    mrcimage::forEachRowBlock(h.N.x, h.N.y, [&](int y, int rows) {
        mrcimage::readRows(image.get(), z, y, rows, h.N.x, values.data());
        for (int j = 0; j < rows; ++j) work(y + j, values.data() + static_cast<size_t>(j) * width);
    });
}

Limits sectionLimits(const Image& image, int z) {
    const int nx = image.header().N.x;
    Limits limits{0.0, 0.0};
    bool first = true;
    forEachSectionRow(image, z, [&](int, const double* row) {
        for (int x = 0; x < nx; ++x) {
            const double v = row[x];
            if (!std::isfinite(v)) continue;  // shown white (+inf) or black, not scaled
            if (first || v < limits.low) limits.low = v;
            if (first || v > limits.high) limits.high = v;
            first = false;
        }
    });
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
    allocate(p.values, static_cast<size_t>(p.width) * static_cast<size_t>(p.height), 0.0, "values", p.width, p.height);
    // Each block's sum gathers its rows from the bottom up and each row's
    // pixels left to right, as one loop over the block would.
    forEachSectionRow(image, z, [&](int y, const double* row) {
        double* sums = &p.values[static_cast<size_t>(p.height - 1 - y / shrink) * static_cast<size_t>(p.width)];
        for (int column = 0, x = 0; column < p.width; ++column)
            for (const long end = std::min<long>(static_cast<long>(x) + shrink, h.N.x); x < end; ++x)
                sums[column] += row[x];
    });
    for (int row = 0; row < p.height; ++row) {
        const int y0 = (p.height - 1 - row) * shrink, y1 = std::min(y0 + shrink, h.N.y);
        for (int column = 0; column < p.width; ++column) {
            const int x0 = column * shrink, x1 = std::min(x0 + shrink, h.N.x);
            p.values[static_cast<size_t>(row) * p.width + column] /=
                static_cast<double>(y1 - y0) * static_cast<double>(x1 - x0);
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
    allocate(m.values, static_cast<size_t>(m.width) * static_cast<size_t>(m.height), static_cast<double>(NAN),
             "values", m.width, m.height);
    for (int t = 0; t < n; ++t) {
        const int left = (t % columns) * w, top = (t / columns) * h;
        for (int row = 0; row < h; ++row)
            std::copy_n(tiles[t].values.begin() + static_cast<long>(row) * w, w,
                        m.values.begin() + static_cast<long>(top + row) * m.width + left);
    }
    return m;
}

namespace {

// The values of a vector by rank (0 the smallest), asked for in rising rank
// (or again for a rank already asked): each new one is put in place by
// selection among the values ranked above the last, as a sort would leave it.
class Ranks {
public:
    explicit Ranks(std::vector<double>& values) : v_(values) {}
    double operator[](size_t rank) {
        if (rank >= above_) {
            const auto at = v_.begin() + static_cast<long>(rank);
            if (rank == above_)
                std::iter_swap(at, std::min_element(at, v_.end()));
            else
                std::nth_element(v_.begin() + static_cast<long>(above_), at, v_.end());
            above_ = rank + 1;
        }
        return v_[rank];
    }

private:
    std::vector<double>& v_;
    size_t above_ = 0;  // v_[above_ ..] are the values of rank above_ and up
};

// The two ranks the percentile interpolates between (0 the smallest of
// count values), and its position between them.
struct Between {
    size_t lo, hi;
    double index, below;
};

Between ranksOf(size_t count, double percent) {
    const size_t last = count - 1;
    const double index = static_cast<double>(last) * (percent / 100.0);
    if (index >= static_cast<double>(last)) return {last, last, index, 0.0};
    const double below = std::floor(index);
    const size_t i = below <= 0.0 ? 0 : static_cast<size_t>(below);
    return {i, i + 1, index, below};
}

// numpy's percentile (method "linear") with its own arithmetic, so that the
// limits agree with it to the last bit.
template <typename Rank>
double percentileOf(Rank& rank, const Between& r) {
    if (r.lo == r.hi) return rank(r.lo);
    const double t = r.index - r.below;
    const double a = rank(r.lo), b = rank(r.hi), d = b - a;
    return t >= 0.5 ? b - d * (1.0 - t) : a + d * t;
}

// Both percentiles from the values beyond two thresholds taken from a
// regular sample: the few values below the low one hold the ranks up to the
// low percentile's, those above the high one the ranks from the high
// percentile's on.  False, and nothing set, when the counts show that the
// sample's thresholds do not hold them all.
bool tailLimits(const std::vector<double>& values, size_t count, const Between& low, const Between& high,
                Limits* limits) {
    constexpr size_t kSample = size_t{1} << 16;
    const size_t stride = std::max<size_t>(1, values.size() / kSample);
    std::vector<double> sample;
    for (size_t i = 0; i < values.size(); i += stride)
        if (std::isfinite(values[i])) sample.push_back(values[i]);
    if (sample.size() < kSample / 2) return false;
    std::sort(sample.begin(), sample.end());
    // A margin of several standard deviations of a sample's count.
    const double m = static_cast<double>(sample.size()), n = static_cast<double>(count);
    const double slack = 4.0 * std::sqrt(m) + 16.0;
    const double lowAt = std::ceil(static_cast<double>(low.hi + 1) / n * m + slack);
    const double highAt = std::floor(static_cast<double>(high.lo) / n * m - slack);
    if (!(lowAt < highAt) || highAt < 0.0 || lowAt >= m) return false;
    const double lowEdge = sample[static_cast<size_t>(lowAt)], highEdge = sample[static_cast<size_t>(highAt)];
    if (!(lowEdge < highEdge)) return false;
    std::vector<double> below, above;
    for (double v : values) {
        if (!std::isfinite(v)) continue;
        if (v < lowEdge)
            below.push_back(v);
        else if (v > highEdge)
            above.push_back(v);
    }
    // Every value outside `below` is at least lowEdge, above all of below's;
    // every one outside `above` at most highEdge.
    if (below.size() <= low.hi || above.size() < count - high.lo) return false;
    Ranks bottom(below), top(above);
    const size_t skipped = count - above.size();
    auto lowRank = [&](size_t k) { return bottom[k]; };
    auto highRank = [&](size_t k) { return top[k - skipped]; };
    const double lo = percentileOf(lowRank, low);
    *limits = {lo, percentileOf(highRank, high)};
    return true;
}

}  // namespace

Limits percentileLimits(const std::vector<double>& values, double percent) {
    size_t count = 0;
    for (double v : values) count += std::isfinite(v) ? 1 : 0;
    if (count == 0) return {0.0, 0.0};
    Limits limits;
    const Between low = ranksOf(count, percent), high = ranksOf(count, 100.0 - percent);
    if (percent > 0.0 && count >= (size_t{1} << 20) && tailLimits(values, count, low, high, &limits))
        return limits;
    std::vector<double> finite;
    try {
        finite.assign(count, 0.0);
    } catch (const std::bad_alloc&) {
        throw Failure("no memory to rank " + std::to_string(count) + " values for their percentiles");
    }
    size_t next = 0;
    for (double v : values)
        if (std::isfinite(v)) finite[next++] = v;
    if (percent <= 0.0) {
        const auto [lo, hi] = std::minmax_element(finite.begin(), finite.end());
        return {*lo, *hi};
    }
    // The lower percentile's ranks come first (percent is below 50).
    Ranks ranks(finite);
    auto rank = [&](size_t k) { return ranks[k]; };
    const double lo = percentileOf(rank, low);
    return {lo, percentileOf(rank, high)};
}

Limits pictureLimits(const Picture& picture, double percent) { return percentileLimits(picture.values, percent); }

unsigned scaledLevel(double v, Limits limits, unsigned top) {
    if (v == HUGE_VAL) return top;
    if (!(limits.high > limits.low)) return 0;
    const double t = (v - limits.low) / (limits.high - limits.low) * top;
    if (!(t > 0.0)) return 0;  // -inf and NaN too
    if (t >= top) return top;
    return static_cast<unsigned>(t + 0.5);
}

namespace {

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
    // Run-length deflate at the fastest level: a micrograph's noise leaves
    // nothing for a slower one to find, and smooth pictures shrink about as
    // well.
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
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
    std::vector<unsigned char> grey;
    allocate(grey, picture.values.size(), static_cast<unsigned char>(0), "grey levels", picture.width, picture.height);
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = static_cast<unsigned char>(scaledLevel(picture.values[i], limits, 255));
    Output out(path);
    std::string error;
    if (!encode(out, grey, picture.width, picture.height, error)) throw Failure(path + ": cannot write: " + error);
    out.commit();
}

void writePng(const Image& image, int z, Limits limits, const std::string& path) {
    checkPreviewable(image);
    writePng(sectionPicture(image, z, 1), limits, path);
}

bool completePng(const std::string& path, std::string* why) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The IEND chunk: no data, its type and its CRC.
    static const unsigned char end[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *why = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    unsigned char first[8], last[12];
    const bool read = std::fread(first, 1, 8, f) == 8 && std::fseek(f, -12, SEEK_END) == 0 &&
                      std::fread(last, 1, 12, f) == 12;
    std::fclose(f);
    if (!read || std::memcmp(first, signature, 8) != 0) {
        *why = "not a PNG file";
        return false;
    }
    if (std::memcmp(last, end, 12) != 0) {
        *why = "a PNG file cut short (no IEND chunk at its end)";
        return false;
    }
    return true;
}

}  // namespace mrcops
