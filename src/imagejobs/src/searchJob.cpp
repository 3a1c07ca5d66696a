#include "searchJob.h"

#include "correlationSearch.h"
#include "jobImages.h"
#include "jobReport.h"
#include "mrcFailure.h"
#include "peakSelection.h"
#include "pixelRows.h"
#include "referenceSearch.h"
#include "searchPlan.h"
#include "searchStrip.h"
#include "searchTeam.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

namespace imagejobs {
namespace {

using search::Team;

bool acceptable(float corner) { return std::fabs(corner) <= LMRCIMAGESEARCH_CORNER_LIMIT; }

// A minimum distance: 0 (the reference's size) or whole pixels up to 2^24.
bool acceptableDistance(float d) { return d == 0.0f || (d >= 1.0f && d <= 16777216.0f && d == std::floor(d)); }

long distanceOf(float d, int reference) { return d == 0.0f ? reference : static_cast<long>(d); }

bool correlated(int metric) { return metric == lmrcImageSearchNCC || metric == lmrcImageSearchSSD; }

// The job's steps, each reported once and in order.  The last one is only
// reported once the work is done (nothing is left to stop then).
class Steps {
public:
    Steps(const mrcImageJob* job, long total) : job_(job), total_(total) {}
    long total() const { return total_; }
    bool started() const { return reported_ > 0; }
    // Reports the steps up to `upTo`; true once the job is told to stop.
    bool reach(long upTo) {
        while (!stop_ && reported_ < upTo) {
            ++reported_;
            stop_ = stepDone(job_, reported_, total_);
        }
        return stop_;
    }
    // Up to just before the last step, as the work goes.
    bool progress(long upTo) { return reach(std::min(upTo, total_ - 1)); }
    // The share of the work done, as steps.
    bool share(double done) {
        return progress(static_cast<long>(std::min(1.0, std::max(0.0, done)) * static_cast<double>(total_)));
    }

private:
    const mrcImageJob* job_;
    long total_, reported_ = 0;
    bool stop_ = false;
};

struct Peak {
    float x = 0, y = 0;
    double sum = 0;
};

// What the job gives, written to the caller's records only when it is done.
struct Outcome {
    int status = mrcImageJobDone;
    std::vector<Peak> peaks;
    std::vector<float> scores;  // the window's score map, when asked
    long scoresX = 0, scoresY = 0;
};

// The fast search's share of its work as the job's steps.
int fastProgress(void* user, long done, long units) {
    Steps& steps = *static_cast<Steps*>(user);
    if (steps.total() == 0 || units <= 0) return 0;
    return steps.share(static_cast<double>(done) / static_cast<double>(units)) ? 1 : 0;
}

// Section z of an image as mrcPixelDataGet gives it at whole positions,
// rows shared among the team: floats when every value is one (a core's
// values always are), else doubles.
struct ImageValues {
    search::FloatBuffer floats;
    std::unique_ptr<double[]> doubles;
};

void readImage(const mrcImage* image, int z, Team& team, ImageValues* out) {
    const long nx = image->Header.Cont.N.x, ny = image->Header.Cont.N.y;
    const size_t count = static_cast<size_t>(nx) * static_cast<size_t>(ny);
    const int members = team.size();
    auto rows = [&](int m, auto&& visit) {
        for (long y = ny * m / members; y < ny * (m + 1) / members; ++y)
            for (long x = 0; x < nx; ++x) {
                double v;
                mrcPixelDataGet(image, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), &v, 0, 0);
                visit(static_cast<size_t>(y) * static_cast<size_t>(nx) + static_cast<size_t>(x), v);
            }
    };
    out->floats = search::allocateFloats(count);
    if (!out->floats) throw std::bad_alloc();
    std::atomic<bool> allFloats{true};
    team.run([&](int m) {
        float* floats = out->floats.get();
        bool exact = true;
        rows(m, [&](size_t i, double v) {
            // Finite values past the float range have no float to go to.
            if (std::fabs(v) > static_cast<double>(FLT_MAX) && std::isfinite(v)) {
                exact = false;
                return;
            }
            floats[i] = static_cast<float>(v);
            exact = exact && (static_cast<double>(floats[i]) == v || std::isnan(v));
        });
        if (!exact) allFloats = false;
    });
    if (allFloats) return;
    out->floats.reset();
    out->doubles.reset(new double[count]);
    team.run([&](int m) {
        double* doubles = out->doubles.get();
        rows(m, [&](size_t i, double v) { doubles[i] = v; });
    });
}

SearchRequest requestFor(const mrcImage* image, const mrcImage* ref, const lmrcImageSearchInfo& info, int count) {
    SearchRequest q;
    q.image.nx = image->Header.Cont.N.x;
    q.image.ny = image->Header.Cont.N.y;
    q.ref.nx = ref->Header.Cont.N.x;
    q.ref.ny = ref->Header.Cont.N.y;
    q.window = {info.smin.x, info.smin.y, info.smax.x, info.smax.y};
    q.threshold = info.Threshold;
    q.peaks = count;
    q.distanceX = distanceOf(info.minDistance.x, ref->Header.Cont.N.x);
    q.distanceY = distanceOf(info.minDistance.y, ref->Header.Cont.N.y);
    return q;
}

// Threads for the search: as many as asked, or the usable CPUs, no more than
// there is work for (tiles of offsets, and bands of 64 rows to read) when
// the count is left to the search.
int members(const SearchRequest& q, int threads) {
    if (threads > 0) return Team::membersFor(threads);
    const long work = std::max(searchTiles(q), (q.image.ny + 63) / 64);
    return static_cast<int>(std::min<long>(Team::membersFor(0), std::max(1L, work)));
}

// The fast search.  False, with nothing reported, when it cannot have the
// memory to start: the routine then does the work.
bool fastSearch(const mrcImage* image, const mrcImage* ref, const lmrcImageSearchInfo& info, int count,
                const mrcImageJob* job, Steps& steps, Outcome* outcome) {
    SearchRequest q = requestFor(image, ref, info, count);
    // Nothing below a threshold of 0 or less: every sum is at least 0.
    if (!(info.Threshold > 0.0)) return true;
    try {
        Team team(members(q, job != nullptr ? job->threads : 0));
        ImageValues values;
        readImage(image, info.section, team, &values);
        const std::vector<double> refValues = sectionValues(ref, 0);
        q.image.floats = values.floats.get();
        q.image.values = values.doubles.get();
        q.ref.values = refValues.data();
        q.progress = fastProgress;
        q.progressUser = &steps;
        q.progressSeconds = 0.1;
        const SearchResult r = searchReference(q, team);
        if (r.outcome == SearchOutcome::Stopped) {
            outcome->status = mrcImageJobStopped;
            return true;
        }
        for (const SearchPeak& p : r.peaks) outcome->peaks.push_back({p.x, p.y, p.sum});
        return true;
    } catch (const std::bad_alloc&) {
        if (steps.started()) throw;
        return false;
    }
}

// Whether the fast search takes the window: one it reproduces, with more
// pixel pairs to compare than the image has pixels (it reads them all
// first; the routine reads only the pairs, and an empty window costs it
// nothing).
bool fastSearchPays(const SearchRequest& q) {
    if (!searchSupports(q)) return false;
    const double pairs = static_cast<double>(searchOffsets(q)) * static_cast<double>(q.ref.nx) *
                         static_cast<double>(q.ref.ny);
    return pairs > static_cast<double>(q.image.nx) * static_cast<double>(q.image.ny);
}

// Whether offset (x, y) keeps at least the minimum distance from every
// peak, periodically (see lmrcImageSearchPeaks).
bool farEnough(float x, float y, const std::vector<Peak>& peaks, const mrcImage* image, double dx, double dy) {
    const long nx = image->Header.Cont.N.x, ny = image->Header.Cont.N.y;
    for (const Peak& p : peaks)
        if (search::valueDistance(x, p.x, nx) < dx && search::valueDistance(y, p.y, ny) < dy) return false;
    return true;
}

// The SSDA routine itself over the section, for the windows the fast search
// leaves to it.  One peak: one call per column of offsets, which carries its
// threshold and best offset from call to call and so decides exactly as one
// call over the whole window does, the search starting just above the exact
// sum at the FFT's likely offset when the caller gives no threshold (which
// changes nothing but the time).  More peaks: the routine's own sum at each
// offset of the window in one pass, cut short against the candidates' bound
// (peakSelection.h), and, should the candidates overflow, one pass per peak
// left, each as for one peak with the zones of the peaks found left out.
class RoutineSearch {
public:
    RoutineSearch(const mrcImage* image, const mrcImage* ref, const lmrcImageSearchInfo& window, int count,
                  Steps& steps, Outcome* outcome, char* message, std::size_t size)
        : image_(image), ref_(ref), window_(window), count_(count), steps_(steps), outcome_(outcome),
          message_(message), size_(size), failures_(mrcFailureCount()),
          dx_(distanceOf(window.minDistance.x, ref->Header.Cont.N.x)),
          dy_(distanceOf(window.minDistance.y, ref->Header.Cont.N.y)) {}

    void run() {
        if (count_ > 1) {
            if (!onePass()) return;
        }
        while (static_cast<int>(outcome_->peaks.size()) < count_)
            if (!nextPeak()) return;
    }

private:
    bool failed() { return routineFailedSince(failures_, &outcome_->status, message_, size_); }
    bool stepped(long column) {
        if (!steps_.progress(column)) return false;
        outcome_->status = mrcImageJobStopped;
        return true;
    }

    // False when the search is over (stopped, failed, or every peak found).
    bool onePass() {
        // The offsets as the routine's float steps make them.
        std::vector<float> xs, ys;
        for (float x = window_.smin.x; x <= window_.smax.x; x += 1.0f) xs.push_back(x);
        for (float y = window_.smin.y; y <= window_.smax.y; y += 1.0f) ys.push_back(y);
        search::PeakGeometry g{image_->Header.Cont.N.x, image_->Header.Cont.N.y, 0, 0, dx_, dy_, xs.data(), ys.data()};
        search::CandidateSet candidates(g, count_, search::candidateRoom(count_), window_.Threshold);
        lmrcImageSSDAInfo info{};
        for (size_t i = 0; i < xs.size(); ++i) {
            for (size_t j = 0; j < ys.size(); ++j) {
                info.Threshold = candidates.bound().key;
                info.p = {xs[i], ys[j], 0.0f};
                __lmrcImageResidualDifferenceAdditionForSSDA(image_, ref_, &info, 0);
                candidates.offer({info.Error, static_cast<int32_t>(i), static_cast<int32_t>(j)});
            }
            if (failed() || stepped(static_cast<long>(i) + 1)) return false;
        }
        for (const search::Scored& p : candidates.peaks())
            outcome_->peaks.push_back({xs[static_cast<size_t>(p.vx)], ys[static_cast<size_t>(p.vy)], p.key});
        return !candidates.complete();
    }

    bool nextPeak() {
        lmrcImageSSDAInfo info{};
        info.Threshold = window_.Threshold;
        info.optimump = {std::nanf(""), std::nanf(""), 0.0f};
        if (outcome_->peaks.empty() && window_.Threshold == kInfinity) {
            info.Threshold = lmrcImageSearchSeedThreshold(image_, ref_, &window_);
            if (failed()) return false;
        }
        long column = 0;
        for (float x = window_.smin.x; x <= window_.smax.x; x += 1.0f) {
            info.smin = {x, window_.smin.y, 0.0f};
            info.smax = {x, window_.smax.y, 0.0f};
            if (outcome_->peaks.empty()) {
                lmrcImageSSDAAutomaticThresholdAndFineSearch(image_, ref_, &info, 0);
            } else {
                float first = 0.0f, last = 0.0f;
                bool open = false;
                auto searchRun = [&] {
                    info.smin.y = first;
                    info.smax.y = last;
                    lmrcImageSSDAAutomaticThresholdAndFineSearch(image_, ref_, &info, 0);
                    open = false;
                };
                for (float y = window_.smin.y; y <= window_.smax.y; y += 1.0f) {
                    if (farEnough(x, y, outcome_->peaks, image_, static_cast<double>(dx_), static_cast<double>(dy_))) {
                        if (!open) first = y;
                        last = y;
                        open = true;
                    } else if (open) {
                        searchRun();
                        if (failed()) return false;
                    }
                }
                if (open) searchRun();
            }
            if (failed()) return false;
            // Passes after the first add no steps: their count is not known.
            if (count_ == 1 && stepped(++column)) return false;
        }
        if (std::isnan(info.optimump.x)) return false;
        outcome_->peaks.push_back({info.optimump.x, info.optimump.y, info.Threshold});
        return true;
    }

    const mrcImage* image_;
    const mrcImage* ref_;
    const lmrcImageSearchInfo& window_;
    int count_;
    Steps& steps_;
    Outcome* outcome_;
    char* message_;
    std::size_t size_;
    unsigned long failures_;
    long dx_, dy_;
};

// How many offsets the window visits along one axis from `first` in steps
// of 1 (one period at most); 0 for an empty window.
long windowCount(float first, float last, long n) {
    if (!(first <= last)) return 0;
    const double visits = std::floor(static_cast<double>(last) - static_cast<double>(first)) + 1.0;
    return static_cast<long>(std::min(visits, static_cast<double>(n)));
}

void correlatedSearch(const mrcImage* image, const mrcImage* ref, const lmrcImageSearchInfo& info, int count,
                      const mrcImageJob* job, Steps& steps, Outcome* outcome) {
    const _mrcImageHeader& hi = image->Header.Cont;
    CorrelationRequest q;
    q.image = image;
    q.section = info.section;
    q.ref = ref;
    q.normalised = info.metric == lmrcImageSearchNCC;
    q.firstX = static_cast<long>(info.smin.x);
    q.firstY = static_cast<long>(info.smin.y);
    q.countX = windowCount(info.smin.x, info.smax.x, hi.N.x);
    q.countY = windowCount(info.smin.y, info.smax.y, hi.N.y);
    // ncc's best is its greatest score: keys are its negation, and a
    // threshold of +-infinity bounds nothing.
    q.bound = !q.normalised ? info.Threshold : std::isinf(info.Threshold) ? kInfinity : -info.Threshold;
    q.distanceX = distanceOf(info.minDistance.x, ref->Header.Cont.N.x);
    q.distanceY = distanceOf(info.minDistance.y, ref->Header.Cont.N.y);
    q.peaks = count;
    q.threads = Team::membersFor(job != nullptr ? job->threads : 0);
    q.wantScores = info.scores != nullptr;
    q.progress = [&](double share) { return steps.share(share); };
    if (q.countX == 0 || q.countY == 0) return;
    CorrelationResult r = correlationSearch(q);
    if (r.stopped) {
        outcome->status = mrcImageJobStopped;
        return;
    }
    auto offsetAt = [](float first, int32_t k) { return k == 0 ? first : first + static_cast<float>(k); };
    for (const search::Scored& p : r.peaks)
        outcome->peaks.push_back({offsetAt(info.smin.x, p.vx), offsetAt(info.smin.y, p.vy), q.normalised ? -p.key : p.key});
    outcome->scores = std::move(r.scores);
    outcome->scoresX = q.countX;
    outcome->scoresY = q.countY;
}

// The score map as a new float image of the window's size, the image's
// pixel size.
bool makeScores(mrcImage* out, const mrcImage* image, const Outcome& outcome) {
    OwnedImage scores;
    mrcImage* s = scores.get();
    _mrcImageHeader& h = s->Header.Cont;
    const int nx = static_cast<int>(outcome.scoresX), ny = static_cast<int>(outcome.scoresY);
    h.N = {nx, ny, 1};
    h.Mode = mrcFloatImage;
    h.M = h.N;
    h.Length = image->Header.Cont.Length;
    h.Alpha = h.Beta = h.Gamma = 90.0f;
    h.MAPC = 1;
    h.MAPR = 2;
    h.MAPS = 3;
    if (mrcInit(s, nullptr) != 0) return false;
    std::vector<double> values(outcome.scores.begin(), outcome.scores.end());
    writeRows(s, 0, 0, ny, nx, values.data());
    mrcStatDataSet(s, 0);
    scores.handOver(out);
    return true;
}

// mrcImageJobDone for a request the search serves, else the refusal, its
// line in message.
int check(const mrcImage* image, const mrcImage* ref, const lmrcImageSearchInfo* info, char* message,
          std::size_t size) {
    if (image == nullptr || ref == nullptr || info == nullptr)
        return fail(mrcImageJobBadInput, message, size, "the search needs a result, an image, a reference and its parameters");
    const _mrcImageHeader& hi = image->Header.Cont;
    const _mrcImageHeader& hr = ref->Header.Cont;
    if (isTransform(image) || isTransform(ref))
        return fail(mrcImageJobBadInput, message, size, "the search works on real images, not Fourier transforms");
    if (hr.N.z > 1)
        return fail(mrcImageJobBadInput, message, size, "the reference must be a single section (it has %d)", hr.N.z);
    if (info->section < 0 || info->section >= std::max(1, hi.N.z))
        return fail(mrcImageJobBadInput, message, size, "section %d is not one of the image's %d", info->section,
                    std::max(1, hi.N.z));
    if (info->metric != lmrcImageSearchSAD && !correlated(info->metric))
        return fail(mrcImageJobBadInput, message, size, "unknown metric %d (0 sad, 1 ncc, 2 ssd)", info->metric);
    if (!acceptable(info->smin.x) || !acceptable(info->smin.y) || !acceptable(info->smax.x) ||
        !acceptable(info->smax.y))
        return fail(mrcImageJobBadInput, message, size, "the window's corners must be numbers within +-%.0f",
                    static_cast<double>(LMRCIMAGESEARCH_CORNER_LIMIT));
    if (info->smin.x < -static_cast<float>(hi.N.x) || info->smin.y < -static_cast<float>(hi.N.y))
        return fail(mrcImageJobBadInput, message, size, "the window starts below minus the image size");
    if (std::isnan(info->Threshold)) return fail(mrcImageJobBadInput, message, size, "the threshold is not a number");
    if (!acceptableDistance(info->minDistance.x) || !acceptableDistance(info->minDistance.y))
        return fail(mrcImageJobBadInput, message, size,
                    "the minimum distance must be 0 (the reference's size) or whole pixels from 1 to 16777216");
    if (!correlated(info->metric)) {
        if (info->scores != nullptr)
            return fail(mrcImageJobBadInput, message, size,
                        "a score map needs the metric ncc or ssd: sad leaves most sums uncomputed");
        return mrcImageJobDone;
    }
    if (info->smin.x != std::floor(info->smin.x) || info->smin.y != std::floor(info->smin.y))
        return fail(mrcImageJobBadInput, message, size, "ncc and ssd score whole-pixel offsets: the window must start on whole pixels");
    if (!(hi.N.x > 0 && hi.N.y > 0) || hr.N.x > hi.N.x || hr.N.y > hi.N.y)
        return fail(mrcImageJobBadInput, message, size, "the reference (%d x %d) is larger than the image (%d x %d)",
                    hr.N.x, hr.N.y, hi.N.x, hi.N.y);
    if (!(hr.N.x > 0 && hr.N.y > 0)) return fail(mrcImageJobBadInput, message, size, "the reference has no pixels");
    if (!finiteReference(ref))
        return fail(mrcImageJobBadInput, message, size, "the reference has a value that is not a finite number");
    if (info->metric == lmrcImageSearchNCC && constantReference(ref))
        return fail(mrcImageJobBadInput, message, size,
                    "the reference is one value everywhere: its normalised correlation is not defined");
    return mrcImageJobDone;
}

// Searches a window left to the routine: on section `section` itself, or on
// a single-section copy of it (the routine reads section 0).
void routineOnSection(const mrcImage* image, const mrcImage* ref, const lmrcImageSearchInfo& info, int count,
                      Steps& steps, Outcome* outcome, char* message, std::size_t size) {
    if (info.section == 0) {
        RoutineSearch(image, ref, info, count, steps, outcome, message, size).run();
        return;
    }
    OwnedImage copy;
    if (!makeSectionsLike(copy.get(), image, 1, image->Header.Cont.Mode)) throw std::bad_alloc();
    copySection(copy.get(), 0, image, info.section, image->Header.Cont.N.x, image->Header.Cont.N.y);
    RoutineSearch(copy.get(), ref, info, count, steps, outcome, message, size).run();
}

}  // namespace

long peaksMost(const mrcImage* image, const mrcImage* ref, const lmrcImageSearchInfo* info) {
    if (check(image, ref, info, nullptr, 0) != mrcImageJobDone) return 0;
    const _mrcImageHeader& hi = image->Header.Cont;
    const double offsets = static_cast<double>(windowCount(info->smin.x, info->smax.x, hi.N.x)) *
                           static_cast<double>(windowCount(info->smin.y, info->smax.y, hi.N.y));
    const double dx = std::min<double>(distanceOf(info->minDistance.x, ref->Header.Cont.N.x), hi.N.x);
    const double dy = std::min<double>(distanceOf(info->minDistance.y, ref->Header.Cont.N.y), hi.N.y);
    const double apart = std::floor(static_cast<double>(hi.N.x) * static_cast<double>(hi.N.y) / (dx * dy));
    return static_cast<long>(std::min(offsets, std::max(1.0, apart)));
}

int searchPeaks(lmrcImageSearchResult* peaks, int count, int* found, const mrcImage* image, const mrcImage* ref,
                const lmrcImageSearchInfo* info, const mrcImageJob* job, char* message, std::size_t size) {
    const int refused = check(image, ref, info, message, size);
    if (refused != mrcImageJobDone) return refused;

    long columns = 0;
    for (float x = info->smin.x; x <= info->smax.x; x += 1.0f) ++columns;
    Steps steps(job, columns);
    Outcome outcome;
    try {
        if (correlated(info->metric)) {
            correlatedSearch(image, ref, *info, count, job, steps, &outcome);
        } else if (!fastSearchPays(requestFor(image, ref, *info, count)) ||
                   !fastSearch(image, ref, *info, count, job, steps, &outcome)) {
            routineOnSection(image, ref, *info, count, steps, &outcome, message, size);
        }
    } catch (const std::bad_alloc&) {
        return fail(mrcImageJobNoMemory, message, size, "out of memory for the search");
    }
    if (outcome.status != mrcImageJobDone) return outcome.status;
    if (steps.progress(steps.total())) return mrcImageJobStopped;
    if (info->scores != nullptr && outcome.scoresX > 0 && !makeScores(info->scores, image, outcome))
        return fail(mrcImageJobNoMemory, message, size, "out of memory for the score map");
    steps.reach(steps.total());

    *found = static_cast<int>(outcome.peaks.size());
    for (int k = 0; k < count; ++k) {
        lmrcImageSearchResult& r = peaks[k];
        if (k < *found) {
            const Peak& p = outcome.peaks[static_cast<size_t>(k)];
            r.flagFound = 1;
            r.optimump = {p.x, p.y, 0.0f};
            r.sum = p.sum;
        } else {
            r.flagFound = 0;
            r.optimump = {std::nanf(""), std::nanf(""), 0.0f};
            r.sum = info->Threshold;
        }
    }
    return mrcImageJobDone;
}

}  // namespace imagejobs
