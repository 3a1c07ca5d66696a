#include "jobs.h"

#include "errorStream.h"
#include "mrcImageFourier.h"
#include "mrcImageSearch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace mrcops {

namespace {

// The steps of each section's search shown as "find" on a terminal, and,
// for the exact sums, one line when the rest of the run looks long: the
// rate of the search's steps (its share of the work) over a second, from
// the first report half a second into the section on, which leaves out the
// section's reading and planes.
class FindProgress {
public:
    FindProgress(bool estimate, int sections) : estimate_(estimate), sections_(sections) {}

    mrcImageJob job(int section, int threads) {
        section_ = section;
        sectionStart_ = std::chrono::steady_clock::now();
        startShare_ = -1.0;
        progress_.reset();
        what_ = sections_ > 1 ? "find, section " + std::to_string(section) + " of " + std::to_string(sections_) : "find";
        mrcImageJob job{};
        job.progress = step;
        job.progressData = this;
        job.threads = threads;
        return job;
    }

private:
    static int step(void* data, long done, long total) {
        FindProgress& p = *static_cast<FindProgress*>(data);
        if (!p.progress_) p.progress_ = std::make_unique<Progress>(p.what_.c_str(), total);
        p.progress_->step(done);
        if (p.estimate_ && !p.judged_ && done > 0 && total > 0) p.judge(static_cast<double>(done) / static_cast<double>(total));
        return 0;
    }

    void judge(double share) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - sectionStart_).count();
        if (elapsed < 0.5) return;
        if (startShare_ < 0.0) {
            startShare_ = share;
            startTime_ = elapsed;
            return;
        }
        if (elapsed < startTime_ + 1.0) return;
        judged_ = true;
        if (!(share > startShare_)) return;
        const double rate = (share - startShare_) / (elapsed - startTime_);  // of a section, a second
        const double left = ((1.0 - share) + static_cast<double>(sections_ - section_ - 1)) / rate;
        if (left < 10.0) return;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.0f", left);
        errorLine(std::string("mrcops: find: about ") + seconds +
                  " s more at this rate: the bounds of the exact sums drop few offsets in this image; --metric ncc "
                  "takes a fraction of that");
    }

    bool estimate_;
    int sections_, section_ = 0;
    bool judged_ = false;
    double startShare_ = -1.0, startTime_ = 0.0;  // the first report past half a second
    std::chrono::steady_clock::time_point sectionStart_;
    std::string what_;
    std::unique_ptr<Progress> progress_;
};

lmrcImageSearchInfo infoFor(const Image& image, const FindRequest& request) {
    lmrcImageSearchInfo info;
    lmrcImageSearchInfoInit(&info, image.get());
    info.smin = {request.window.x0, request.window.y0, 0.0f};
    info.smax = {request.window.x1, request.window.y1, 0.0f};
    info.Threshold = request.threshold;
    info.metric = request.metric;
    info.minDistance = {request.minDistance, request.minDistance, 0.0f};
    return info;
}

// The score map of one section into the maps of all: the section's own when
// there is one, else pasted into a float stack of the window's size.
void keepScores(FindSections& out, Image& map, const Image& image, int section, int sections) {
    if (sections == 1) {
        out.scores = std::move(map);
        return;
    }
    if (section == 0) {
        const _mrcImageHeader& h = map.header();
        out.scores = makeImage(h.N.x, h.N.y, sections, mrcFloatImage);
        out.scores.header().Length = image.header().Length;
        out.scores.header().ISPG = 0;  // a stack: one map per section
    }
    reported([&] { lmrcImageCopy(out.scores.get(), map.get(), {0.0f, 0.0f, static_cast<float>(section)}); });
}

FindSections search(const Image& image, const Image& ref, const FindRequest& request, int sections) {
    lmrcImageSearchInfo info = infoFor(image, request);
    // No more room than the window can give peaks (the count alone may be
    // any number).
    const long most = lmrcImageSearchPeaksMost(image.get(), ref.get(), &info);
    const int slots = static_cast<int>(std::max<long>(1, std::min<long>(request.peaks, most)));
    std::vector<lmrcImageSearchResult> found(static_cast<size_t>(slots));
    FindProgress progress(request.metric == lmrcImageSearchSAD, sections);
    FindSections out;
    for (int z = 0; z < sections; ++z) {
        info.section = z;
        Image map;
        info.scores = request.wantScores ? map.get() : nullptr;
        const mrcImageJob quiet{nullptr, nullptr, request.threads};
        const mrcImageJob shown = progress.job(z, request.threads);
        int count = 0;
        char message[256];
        if (lmrcImageSearchPeaks(found.data(), slots, &count, image.get(), ref.get(), &info,
                                 request.showProgress ? &shown : &quiet, message, sizeof message) != mrcImageJobDone)
            throw Failure(message);
        std::vector<FindResult> peaks;
        for (int k = 0; k < count; ++k) {
            const lmrcImageSearchResult& f = found[static_cast<size_t>(k)];
            peaks.push_back({true, f.optimump.x, f.optimump.y, f.sum});
        }
        out.peaks.push_back(std::move(peaks));
        if (request.wantScores) keepScores(out, map, image, z, sections);
    }
    return out;
}

}  // namespace

FindSections findInSections(const Image& image, const Image& ref, const FindRequest& request) {
    return search(image, ref, request, std::max(1, image.header().N.z));
}

std::vector<FindResult> findPeaks(const Image& image, const Image& ref, const FindRequest& request) {
    return search(image, ref, request, 1).peaks.front();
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
