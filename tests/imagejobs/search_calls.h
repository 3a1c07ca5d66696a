// The search's window and answer, and the SSDA routine's own calls, on
// owned images: what the tests of lmrcImageSearch compare it with.
#pragma once

#include "mrcImageSearch.h"

#include "job_image.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace jobtest {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Window {
    float x0, y0, x1, y1;  // inclusive offsets
};

struct Found {
    bool found = false;
    float x = 0, y = 0;
    double sum = 0;
};

inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline lmrcImageSearchInfo infoFor(const Image& image, const Window& w, double threshold) {
    lmrcImageSearchInfo info;
    lmrcImageSearchInfoInit(&info, image.get());
    info.smin = {w.x0, w.y0, 0.0f};
    info.smax = {w.x1, w.y1, 0.0f};
    info.Threshold = threshold;
    return info;
}

// The routine over the whole window from the threshold.
inline Found routine(const Image& image, const Image& ref, const Window& w, double threshold = kInf) {
    lmrcImageSSDAInfo info{};
    info.Threshold = threshold;
    info.optimump = {std::nanf(""), std::nanf(""), 0.0f};
    info.smin = {w.x0, w.y0, 0.0f};
    info.smax = {w.x1, w.y1, 0.0f};
    lmrcImageSSDAAutomaticThresholdAndFineSearch(image.get(), ref.get(), &info, 0);
    return {!std::isnan(info.optimump.x), info.optimump.x, info.optimump.y, info.Threshold};
}

// The routine's sum at one offset.
inline double sumAt(const Image& image, const Image& ref, float x, float y) {
    lmrcImageSSDAInfo info{};
    info.Threshold = kInf;
    info.p = {x, y, 0.0f};
    __lmrcImageResidualDifferenceAdditionForSSDA(image.get(), ref.get(), &info, 0);
    return info.Error;
}

}  // namespace jobtest
