// The reference search as the benchmarks call it, and the periodically
// padded image that OpenCV compares the same pixel pairs in.
#ifndef MRCOPS_BENCH_SEARCH_H
#define MRCOPS_BENCH_SEARCH_H

#include "bench_image.h"
#include "mrcImageSearch.h"
#include "plain.h"

#if MRCOPS_BENCH_OPENCV
#include <opencv2/core.hpp>
#endif

#include <cmath>
#include <vector>

namespace bench {

// lmrcImageSearchPeaks over every offset on `threads` threads (0: the
// usable CPUs): `peaks` matches (fewer when fewer are found); one NaN match when
// the search fails.
inline std::vector<Match> searchPeaksOf(const Image& image, const Image& ref, int metric, int threads, int peaks) {
    lmrcImageSearchInfo info;
    lmrcImageSearchInfoInit(&info, image.get());
    info.metric = metric;
    mrcImageJob job{};
    job.threads = threads;
    std::vector<lmrcImageSearchResult> r(static_cast<size_t>(peaks));
    int found = 0;
    if (lmrcImageSearchPeaks(r.data(), peaks, &found, image.get(), ref.get(), &info, &job, nullptr, 0) !=
            mrcImageJobDone ||
        found == 0)
        return {{NAN, NAN, NAN}};
    std::vector<Match> out;
    for (int k = 0; k < found; ++k) out.push_back({r[static_cast<size_t>(k)].optimump.x, r[static_cast<size_t>(k)].optimump.y, r[static_cast<size_t>(k)].sum});
    return out;
}

// The residual routine's complete sum at one offset: what the search's sum
// must equal bit for bit.
inline double residualSum(const Image& image, const Image& ref, float x, float y) {
    lmrcImageSSDAInfo info{};
    info.Threshold = HUGE_VAL;
    info.p = {x, y, 0.0f};
    __lmrcImageResidualDifferenceAdditionForSSDA(image.get(), ref.get(), &info, 0);
    return info.Error;
}

// An n x n image padded periodically to n + pad on each axis, x fastest.
inline std::vector<float> periodicPadding(const std::vector<float>& image, int n, int pad) {
    const int side = n + pad;
    std::vector<float> out(static_cast<size_t>(side) * static_cast<size_t>(side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            out[static_cast<size_t>(y) * static_cast<size_t>(side) + static_cast<size_t>(x)] =
                image[static_cast<size_t>(y % n) * static_cast<size_t>(n) + static_cast<size_t>(x % n)];
    return out;
}

#if MRCOPS_BENCH_OPENCV
// The same as an OpenCV matrix of its own, padded by r - 1 for an r x r
// reference: every offset's footprint lies inside.
inline cv::Mat periodicMat(const std::vector<float>& image, int n, int r) {
    const int side = n + r - 1;
    std::vector<float> padded = periodicPadding(image, n, r - 1);
    return cv::Mat(side, side, CV_32F, padded.data()).clone();
}
#endif

}  // namespace bench

#endif
