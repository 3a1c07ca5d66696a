#include "jobs.h"

#include "mrcImageFourier.h"
#include "mrcImageSearch.h"

#include <memory>

namespace mrcops {
namespace {

// The search's steps (columns of offsets) shown as "find: NN%".
int showFindProgress(void* data, long done, long total) {
    auto& progress = *static_cast<std::unique_ptr<Progress>*>(data);
    if (!progress) progress = std::make_unique<Progress>("find", total);
    progress->step(done);
    return 0;
}

}  // namespace

FindResult findReference(const Image& image, const Image& ref, const FindWindow& window,
                         double threshold, bool showProgress) {
    lmrcImageSearchInfo info;
    lmrcImageSearchInfoInit(&info, image.get());
    info.smin = {window.x0, window.y0, 0.0f};
    info.smax = {window.x1, window.y1, 0.0f};
    info.Threshold = threshold;
    std::unique_ptr<Progress> progress;
    mrcImageJob job{};
    if (showProgress) {
        job.progress = showFindProgress;
        job.progressData = &progress;
    }
    lmrcImageSearchResult found;
    char message[256];
    if (lmrcImageSearch(&found, image.get(), ref.get(), &info, &job, message, sizeof message) != mrcImageJobDone)
        throw Failure(message);
    FindResult result;
    result.found = found.flagFound != 0;
    result.x = found.optimump.x;
    result.y = found.optimump.y;
    result.sum = found.sum;
    return result;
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
