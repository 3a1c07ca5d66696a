// mrcImageCore.hpp: the image core for C++ callers, header-only: an image
// record released when it goes, rows of pixels through the core's batch
// services, the header's fields by name and the RMS deviation of the stored
// values.  C++17 only; no C header includes it.
//
// Header-only, so that every reader of rows decides in its own translation
// unit whether the linked core is the project's own
// (mrcPixelDataBatchOfLinkedCore, mrcPixelDataBatch.h): linked with a
// stand-in of the core, a caller makes exactly the single calls described
// below, in that order.
#ifndef MRCIMAGECORE_HPP
#define MRCIMAGECORE_HPP

#include "mrcImageCore.h"
#include "mrcImageModes.h"
#include "mrcPixelDataBatch.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mrcimage {

// ------------------------------------------------------------ owned image

// An mrcImage record, zeroed when made, whose storage mrcImageFree releases
// when it goes.
class Image {
public:
    Image() noexcept { std::memset(&image_, 0, sizeof image_); }
    ~Image() { mrcImageFree(&image_); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    Image(Image&& other) noexcept : image_(other.image_) { std::memset(&other.image_, 0, sizeof other.image_); }
    Image& operator=(Image&& other) noexcept {
        if (this != &other) {
            mrcImageFree(&image_);
            image_ = other.image_;
            std::memset(&other.image_, 0, sizeof other.image_);
        }
        return *this;
    }

    mrcImage* get() noexcept { return &image_; }
    const mrcImage* get() const noexcept { return &image_; }
    mrcImage* operator->() noexcept { return &image_; }
    const mrcImage* operator->() const noexcept { return &image_; }
    _mrcImageHeader& header() noexcept { return image_.Header.Cont; }
    const _mrcImageHeader& header() const noexcept { return image_.Header.Cont; }

    // mrcPixelDataGet (nearest pixel) and mrcPixelDataSet.
    double at(float x, float y, float z = 0.0f, int part = 0) const {
        double value;
        mrcPixelDataGet(&image_, x, y, z, &value, part, 0);
        return value;
    }
    void set(float x, float y, float z, double value, int part = 0) { mrcPixelDataSet(&image_, x, y, z, value, part); }

    // Moves the record into *to, whose fields are overwritten, not released;
    // this one is left empty.
    void handOver(mrcImage* to) noexcept {
        *to = image_;
        std::memset(&image_, 0, sizeof image_);
    }

private:
    mrcImage image_;
};

// The header of a fresh image: N and M nx x ny x nz, `mode`, pixel size
// `pixel` on every axis, right cell angles, axes 1 2 3; every other byte 0.
inline void freshHeader(mrcImageHeader& header, int nx, int ny, int nz, int mode, float pixel) {
    std::memset(&header, 0, sizeof header);
    _mrcImageHeader& h = header.Cont;
    h.N = {nx, ny, nz};
    h.Mode = mode;
    h.M = {nx, ny, nz};
    h.Length = {pixel, pixel, pixel};
    h.Alpha = h.Beta = h.Gamma = 90.0f;
    h.MAPC = 1;
    h.MAPR = 2;
    h.MAPS = 3;
}

// ------------------------------------------------------------ rows

// Values in a block of rows: about 128 KiB of doubles, enough for each batch
// call to decode its positions once for many pixels.
constexpr std::size_t kBlockValues = std::size_t{1} << 14;

// Rows of nx values in a block: kBlockValues / nx, 1 at least and ny at most
// (1 for an nx or ny of 0 or less).
inline int rowsPerBlock(int nx, int ny) {
    const std::size_t width = nx > 0 ? static_cast<std::size_t>(nx) : 1;
    const std::size_t rows = ny > 0 ? static_cast<std::size_t>(ny) : 1;
    return static_cast<int>(std::max<std::size_t>(1, std::min(kBlockValues / width, rows)));
}

// work(y, rows) for consecutive blocks of rowsPerBlock(nx, ny) rows (the
// last one shorter) covering 0 .. ny - 1, in order.
template <typename Work>
void forEachRowBlock(int nx, int ny, Work&& work) {
    const int block = rowsPerBlock(nx, ny);
    for (int y = 0; y < ny; y += block) work(y, std::min(block, ny - y));
}

// Room for any block of rows of nx values.
inline std::vector<double> rowBlock(int nx) {
    const std::size_t width = nx > 0 ? static_cast<std::size_t>(nx) : 1;
    return std::vector<double>(std::max(width, kBlockValues));
}

// The tile of rows y .. y + rows - 1 of section z, x from 0 to nx - 1: runs
// of whole positions, as a float counter gives them (exact below 2^24).
inline mrcPixelTile rowsTile(int z, int y, int rows, int nx) {
    return mrcPixelTile{{static_cast<std::size_t>(nx > 0 ? nx : 0), nullptr, 0.0f},
                        {static_cast<std::size_t>(rows > 0 ? rows : 0), nullptr, static_cast<float>(y)},
                        {1, nullptr, static_cast<float>(z)}};
}

namespace detail {

inline std::size_t at(int x, int j, int nx) {
    return static_cast<std::size_t>(j) * static_cast<std::size_t>(nx) + static_cast<std::size_t>(x);
}

}  // namespace detail

// values[x + nx j] = image(x, y + j, z), part `part`, nearest pixel, for
// x < nx, j < rows: one getTile of the linked core's batch services, or
// with another core one mrcPixelDataGet per value, row by row, x fastest.
inline void readRows(const mrcImage* image, int z, int y, int rows, int nx, double* values, int part = 0) {
    if (const mrcPixelDataBatch* batch = mrcPixelDataBatchOfLinkedCore()) {
        const mrcPixelTile tile = rowsTile(z, y, rows, nx);
        batch->getTile(image, &tile, values, part, 0);
        return;
    }
    for (int j = 0; j < rows; ++j)
        for (int x = 0; x < nx; ++x)
            mrcPixelDataGet(image, static_cast<float>(x), static_cast<float>(y + j), static_cast<float>(z),
                            &values[detail::at(x, j, nx)], part, 0);
}

// image(x, y + j, z) = values[x + nx j], part `part`, in that order: one
// setTile, or with another core one mrcPixelDataSet per value.
inline void writeRows(mrcImage* image, int z, int y, int rows, int nx, const double* values, int part = 0) {
    if (const mrcPixelDataBatch* batch = mrcPixelDataBatchOfLinkedCore()) {
        const mrcPixelTile tile = rowsTile(z, y, rows, nx);
        batch->setTile(image, &tile, values, part);
        return;
    }
    for (int j = 0; j < rows; ++j)
        for (int x = 0; x < nx; ++x)
            mrcPixelDataSet(image, static_cast<float>(x), static_cast<float>(y + j), static_cast<float>(z),
                            values[detail::at(x, j, nx)], part);
}

// ------------------------------------------------------------ header fields

// The MRC2014 header's fields that the record's own view (mrcImageRecord.h)
// does not name, by their names in the format: where they lie in
// mrcImageHeader.All and how many bytes they take.
struct HeaderField {
    std::size_t offset, bytes;
};
constexpr HeaderField kExtType{104, 4};  // EXTTYP: the extended header's type, 4 characters
constexpr HeaderField kVersion{108, 4};  // NVERSION: 20140 or 20141, an integer
constexpr HeaderField kOrigin{196, 12};  // ORIGIN: x, y, z in Angstrom, 3 floats
constexpr HeaderField kMap{208, 4};      // MAP: "MAP "
constexpr HeaderField kStamp{212, 4};    // MACHST: the machine stamp
constexpr HeaderField kRms{216, 4};      // RMS: deviation from the mean, a float

// The cell a file holds along an axis (bytes 40-51) for a pixel size and
// the axis's sampling M (0 or less counts as 1, as readers take it): their
// product in double, rounded once to a float.  A reader's pixel size is the
// cell over M; the jobs that make a new grid derive its pixel size from the
// cell the input's file would hold (its extent), never from a pixel size
// rounded twice, so that a cell of 130 comes back 130 whenever a float pixel
// size can give it.
inline float cellOf(double pixelSize, int m) { return static_cast<float>(pixelSize * (m > 0 ? m : 1)); }

// Item `index` (0 for a field of one value) of a field holding values of T.
template <typename T>
T headerValue(const mrcImageHeader& header, HeaderField field, int index = 0) {
    T value;
    std::memcpy(&value, header.All + field.offset + sizeof(T) * static_cast<std::size_t>(index), sizeof value);
    return value;
}

template <typename T>
void setHeaderValue(mrcImageHeader& header, HeaderField field, T value, int index = 0) {
    std::memcpy(header.All + field.offset + sizeof(T) * static_cast<std::size_t>(index), &value, sizeof value);
}

// ------------------------------------------------------------ statistics

// The RMS deviation from the mean of the stored values of an image of
// `columns` x `rows` x `sections` stored pixels of `parts` parts (2: a
// complex value), as MRC2014 keeps it in RMS: each part about its own mean,
// the squares of both parts summed together, all sums in double in storage
// order (x fastest, part 1 after part 0 of each pixel).  NaN when a value is
// NaN, 0 without pixels.  The values are read by readRows.
inline double rmsDeviation(const mrcImage* image, int columns, int rows, int sections, int parts) {
    const double pixels = static_cast<double>(columns) * rows * sections;
    if (!(columns > 0 && rows > 0 && sections > 0)) return 0.0;
    const std::size_t width = static_cast<std::size_t>(columns);
    std::vector<double> block = rowBlock(columns);
    std::vector<double> imaginary(parts == 2 ? block.size() : 0);
    // visit(re, im, n) for each block of stored values, im null when real.
    auto forEachBlock = [&](auto&& visit) {
        for (int z = 0; z < sections; ++z)
            forEachRowBlock(columns, rows, [&](int y, int count) {
                readRows(image, z, y, count, columns, block.data(), 0);
                if (parts == 2) readRows(image, z, y, count, columns, imaginary.data(), 1);
                visit(block.data(), parts == 2 ? imaginary.data() : nullptr, width * static_cast<std::size_t>(count));
            });
    };
    double mean[2] = {0.0, 0.0};
    forEachBlock([&](const double* re, const double* im, std::size_t n) {
        // Sums in locals of the loop, kept in registers.
        double m0 = mean[0], m1 = mean[1];
        for (std::size_t i = 0; i < n; ++i) m0 += re[i];
        if (im != nullptr)
            for (std::size_t i = 0; i < n; ++i) m1 += im[i];
        mean[0] = m0;
        mean[1] = m1;
    });
    mean[0] /= pixels;
    mean[1] /= pixels;
    double squares = 0.0;
    forEachBlock([&](const double* re, const double* im, std::size_t n) {
        double sum = squares;
        const double m0 = mean[0], m1 = mean[1];
        if (im == nullptr) {
            for (std::size_t i = 0; i < n; ++i) {
                const double d = re[i] - m0;
                sum += d * d;
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                const double d = re[i] - m0, e = im[i] - m1;
                sum += d * d;
                sum += e * e;
            }
        }
        squares = sum;
    });
    return std::sqrt(squares / pixels);
}

// The same of the pixels the header's N and Mode describe (a transform:
// N.x / 2 + 1 columns of complex values).
inline double rmsDeviation(const mrcImage* image) {
    const _mrcImageHeader& h = image->Header.Cont;
    const bool complex = mrcImageModeIsComplex(h.Mode) != 0;
    return rmsDeviation(image, complex ? h.N.x / 2 + 1 : h.N.x, h.N.y, h.N.z, complex ? 2 : 1);
}

}  // namespace mrcimage

#endif  // MRCIMAGECORE_HPP
