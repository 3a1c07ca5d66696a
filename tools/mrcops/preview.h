// 8-bit grey PNG previews of the sections of a real image.
#pragma once

#include "common.h"

#include <functional>
#include <string>
#include <vector>

namespace mrcops {

struct Limits {
    double low, high;
};

// Refuses limits given by the user that cannot scale: not finite, or high not
// above low.
void checkLimits(Limits limits);

// work(y, row) for every row of section z from y 0 up, row holding its N.x
// values (nearest pixel, part 0): through the image core's batch services
// when the linked core offers them, else one read per pixel.
void forEachSectionRow(const Image& image, int z, const std::function<void(int y, const double* row)>& work);

// Smallest and largest finite value of section z (0, 0 when it has none).
Limits sectionLimits(const Image& image, int z);

// Refuses an image that has no preview: a Fourier transform, or no pixels.
void checkPreviewable(const Image& image);

// What a preview shows, row 0 at the top.  Row N.y - 1 of the image is the
// top row, as in the plate viewer.
struct Picture {
    int width = 0, height = 0;
    std::vector<double> values;  // width * height, row by row
};

// Section z, each picture pixel the mean of a shrink x shrink block of image
// pixels (the blocks at the right and top edges hold what is left, and their
// mean is of that); shrink 1 shows every pixel.  A block with a NaN is NaN
// (black), one with +inf and no NaN or -inf is +inf (white).
Picture sectionPicture(const Image& image, int z, int shrink);

// The tiles side by side in a grid of ceil(sqrt(n)) columns, filled row by
// row from the top left; the grid's empty places are NaN (black).  The tiles
// are of one size.
Picture montage(const std::vector<Picture>& tiles);

// The `percent`-th and (100 - percent)-th percentiles of the finite values,
// interpolated linearly between ranks as numpy's percentile does; percent 0
// gives their smallest and largest.  (0, 0) when there is no finite value.
Limits percentileLimits(const std::vector<double>& values, double percent);

// Black and white at the percentiles of the picture's values.
Limits pictureLimits(const Picture& picture, double percent);

// v scaled from limits.low (0) to limits.high (top), rounded and clipped:
// +inf is top, -inf and NaN 0, and everything 0 when the limits are empty.
unsigned scaledLevel(double v, Limits limits, unsigned top);

// Writes the picture scaled so that `limits.low` is black and `limits.high`
// white (values beyond are clipped; +inf is white, -inf and NaN black).  The
// file is complete or absent.
void writePng(const Picture& picture, Limits limits, const std::string& path);

// Section z shown whole (shrink 1).
void writePng(const Image& image, int z, Limits limits, const std::string& path);

// Whether the file at path is a whole PNG file: its signature first and its
// IEND chunk last (--skip-existing); if not, why not.
bool completePng(const std::string& path, std::string* why);

}  // namespace mrcops
