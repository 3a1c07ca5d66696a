/*
 * Runs the library's search and Fourier routines and turns their status codes into exceptions.
 * Each call hands the routine a local message buffer, whose text becomes the Failure when the
 * status is not mrcImageJobDone. findReference is a one-peak findPeaks, and both transforms share
 * one helper that takes the library routine as a pointer.
 */
#include "jobs.h"

#include "mrcImageFourier.h"
#include "mrcImageSearch.h"

#include <vector>

namespace mrcops {

std::vector<FindResult> findPeaks(const Image& image, const Image& ref, const FindRequest& request) {
    lmrcImageSearchInfo info;
    lmrcImageSearchInfoInit(&info, image.get());
    // z is 0 at both ends, so only x and y offsets are searched.
    info.smin = {request.window.x0, request.window.y0, 0.0f};
    info.smax = {request.window.x1, request.window.y1, 0.0f};
    info.Threshold = request.threshold;
    // The search's steps (columns of offsets, for each peak) shown as "find".
    JobRun progress("find", static_cast<unsigned>(request.threads));
    const mrcImageJob quiet{nullptr, nullptr, request.threads};
    // The quiet job carries the same thread count, so hiding progress does not change it.
    const mrcImageJob* job = request.showProgress ? progress.get() : &quiet;
    // Room for the most peaks asked for; only the first `count` entries are read back.
    std::vector<lmrcImageSearchResult> found(static_cast<size_t>(request.peaks));
    int count = 0;
    char message[256];
    if (lmrcImageSearchPeaks(found.data(), request.peaks, &count, image.get(), ref.get(), &info, job, message,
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
    // peaks keeps its default of 1, so front() below is the sole result.
    FindRequest request;
    request.window = window;
    request.threshold = threshold;
    request.showProgress = showProgress;
    const std::vector<FindResult> peaks = findPeaks(image, ref, request);
    if (!peaks.empty()) return peaks.front();
    // found stays false and x and y 0; an infinite threshold thus gives an infinite sum.
    FindResult none;
    none.sum = threshold;
    return none;
}

namespace {

using TransformJob = int (*)(mrcImage*, const mrcImage*, const mrcImageJob*, char*, size_t);

Image transformed(TransformJob transform, const Image& in, int threads) {
    Image out;
    char message[256];
    const mrcImageJob job{nullptr, nullptr, threads};
    if (transform(out.get(), in.get(), &job, message, sizeof message) != mrcImageJobDone) throw Failure(message);
    return out;
}

}  // namespace

Image forwardTransform(const Image& real, int threads) { return transformed(lmrcImageFourierForward, real, threads); }

Image inverseTransform(const Image& transform, int threads) {
    return transformed(lmrcImageFourierInverse, transform, threads);
}

}  // namespace mrcops
