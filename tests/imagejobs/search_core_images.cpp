/*
 * Builds one-section core images from row-major doubles and runs the SSDA routine on them, so that
 * its answer can be set beside another search's. The constructor writes the pixels through the
 * core and then reads them back, so values() holds what the mode really stored, rounding included,
 * and a search over view() works on the same numbers as the routine.
 */
#include "search_core_images.h"

#include <cmath>
#include <stdexcept>

CoreImage::CoreImage(int nx, int ny, int mode, const std::vector<double>& values) : nx_(nx), ny_(ny) {
    _mrcImageHeader& h = image_.Header.Cont;
    h.N.x = nx;
    h.N.y = ny;
    h.N.z = 1;
    h.Mode = mode;
    h.M = h.N;
    h.Length.x = h.Length.y = h.Length.z = 1.0f;
    h.Alpha = h.Beta = h.Gamma = 90.0f;
    h.MAPC = 1;
    h.MAPR = 2;
    h.MAPS = 3;
    if (mrcInit(&image_, nullptr) != 0) throw std::runtime_error("mrcInit failed");
    values_.resize(static_cast<size_t>(nx) * static_cast<size_t>(ny));
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
            mrcPixelDataSet(&image_, static_cast<float>(x), static_cast<float>(y), 0.0f,
                            values[static_cast<size_t>(y) * nx + x], 0);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
            mrcPixelDataGet(&image_, static_cast<float>(x), static_cast<float>(y), 0.0f,
                            &values_[static_cast<size_t>(y) * nx + x], 0, 0);
}

CoreImage::~CoreImage() { mrcImageFree(&image_); }

BruteAnswer routineSearch(const CoreImage& image, const CoreImage& ref, const imagejobs::SearchWindow& w,
                          double threshold) {
    lmrcImageSSDAInfo info{};
    info.Threshold = threshold;
    // A NaN that is still here after the call means nothing was found; 0 could not say so, being a
    // valid offset.
    info.optimump.x = info.optimump.y = std::nanf("");
    info.smin.x = w.x0;
    info.smin.y = w.y0;
    info.smax.x = w.x1;
    info.smax.y = w.y1;
    lmrcImageSSDAAutomaticThresholdAndFineSearch(image.get(), ref.get(), &info, 0);
    BruteAnswer a;
    a.found = !std::isnan(info.optimump.x);
    a.x = info.optimump.x;
    a.y = info.optimump.y;
    a.sum = info.Threshold;
    return a;
}
