#include "jobs.h"

#include "mrcImageFourier.h"
#include "mrcImageSearch.h"

#include <memory>
#include <vector>

namespace mrcops {
namespace {

// The search's steps (columns of offsets, for each peak) through Progress.
int showFindProgress(void* data, long done, long total) {
    auto& progress = *static_cast<std::unique_ptr<Progress>*>(data);
    if (!progress) progress = std::make_unique<Progress>("find", total);
    progress->step(done);
    return 0;
}

}  // namespace

std::vector<FindResult> findPeaks(const Image& image, const Image& ref, const FindRequest& request) {
    lmrcImageSearchInfo info;
    lmrcImageSearchInfoInit(&info, image.get());
    info.smin = {request.window.x0, request.window.y0, 0.0f};
    info.smax = {request.window.x1, request.window.y1, 0.0f};
    info.Threshold = request.threshold;
    std::unique_ptr<Progress> progress;
    mrcImageJob job{};
    job.threads = request.threads;
    if (request.showProgress) {
        job.progress = showFindProgress;
        job.progressData = &progress;
    }
    std::vector<lmrcImageSearchResult> found(static_cast<size_t>(request.peaks));
    int count = 0;
    char message[256];
    if (lmrcImageSearchPeaks(found.data(), request.peaks, &count, image.get(), ref.get(), &info, &job, message,
                             sizeof message) != mrcImageJobDone)
        throw Failure(message);
    std::vector<FindResult> results;
    for (int k = 0; k < count; ++k) {
        const lmrcImageSearchResult& f = found[static_cast<size_t>(k)];
        results.push_back({true, f.optimump.x, f.optimump.y, f.sum});
    }
    return results;
}

FindResult findReference(const Image& image, const Image& ref, const FindWindow& window,
                         double threshold, bool showProgress) {
    FindRequest request;
    request.window = window;
    request.threshold = threshold;
    request.showProgress = showProgress;
    const std::vector<FindResult> peaks = findPeaks(image, ref, request);
    if (!peaks.empty()) return peaks.front();
    FindResult none;
    none.sum = threshold;
    return none;
}

Image forwardTransform(const Image& real, int threads) {
    Image transform;
    char message[256];
    const mrcImageJob job{nullptr, nullptr, threads};
    if (lmrcImageFourierForward(transform.get(), real.get(), &job, message, sizeof message) != mrcImageJobDone)
        throw Failure(message);
    return transform;
}

Image inverseTransform(const Image& transform, int threads) {
    Image real;
    char message[256];
    const mrcImageJob job{nullptr, nullptr, threads};
    if (lmrcImageFourierInverse(real.get(), transform.get(), &job, message, sizeof message) != mrcImageJobDone)
        throw Failure(message);
    return real;
}

}  // namespace mrcops
