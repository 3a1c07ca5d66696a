// Images of the project's image core, for running the SSDA routine itself
// beside the fast search on the same values.
#pragma once

#include "search_brute_force.h"
#include "mrcImage.h"

#include <vector>

class CoreImage {
public:
    // nx x ny pixels of `mode`, each set from values (row-major) through
    // mrcPixelDataSet; the values the core then reads back are values().
    CoreImage(int nx, int ny, int mode, const std::vector<double>& values);
    ~CoreImage();
    CoreImage(const CoreImage&) = delete;
    CoreImage& operator=(const CoreImage&) = delete;

    const mrcImage* get() const { return &image_; }
    const std::vector<double>& values() const { return values_; }
    imagejobs::SearchImage view() const {
        imagejobs::SearchImage v;
        v.values = values_.data();
        v.nx = nx_;
        v.ny = ny_;
        return v;
    }

private:
    mrcImage image_{};
    std::vector<double> values_;
    long nx_, ny_;
};

// lmrcImageSSDAAutomaticThresholdAndFineSearch over the window from the
// threshold, optimump starting as NaN.
BruteAnswer routineSearch(const CoreImage& image, const CoreImage& ref, const imagejobs::SearchWindow& window,
                          double threshold);
