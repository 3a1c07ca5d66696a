#include "searchJob.h"

#include "jobImages.h"
#include "jobReport.h"
#include "mrcFailure.h"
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
};

// The fast search's share of its work as the job's steps.
int fastProgress(void* user, long done, long units) {
    Steps& steps = *static_cast<Steps*>(user);
    if (steps.total() == 0 || units <= 0) return 0;
    const double share = std::min(1.0, static_cast<double>(done) / static_cast<double>(units));
    return steps.progress(static_cast<long>(share * static_cast<double>(steps.total()))) ? 1 : 0;
}

// Section 0 of an image as mrcPixelDataGet gives it at whole positions,
// rows shared among the team: floats when every value is one (a core's
// values always are), else doubles.
struct ImageValues {
    search::FloatBuffer floats;
    std::unique_ptr<double[]> doubles;
};

void readImage(const mrcImage* image, Team& team, ImageValues* out) {
    const long nx = image->Header.Cont.N.x, ny = image->Header.Cont.N.y;
    const size_t count = static_cast<size_t>(nx) * static_cast<size_t>(ny);
    const int members = team.size();
    auto rows = [&](int m, auto&& visit) {
        for (long y = ny * m / members; y < ny * (m + 1) / members; ++y)
            for (long x = 0; x < nx; ++x) {
                double v;
                mrcPixelDataGet(image, static_cast<float>(x), static_cast<float>(y), 0.0f, &v, 0, 0);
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

std::vector<double> readReference(const mrcImage* ref) {
    const long nx = ref->Header.Cont.N.x, ny = ref->Header.Cont.N.y;
    std::vector<double> values(static_cast<size_t>(nx) * static_cast<size_t>(ny));
    for (long y = 0; y < ny; ++y)
        for (long x = 0; x < nx; ++x)
            mrcPixelDataGet(ref, static_cast<float>(x), static_cast<float>(y), 0.0f,
                            &values[static_cast<size_t>(y) * static_cast<size_t>(nx) + static_cast<size_t>(x)], 0, 0);
    return values;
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
    return q;
}

// Threads for the search: as many as asked, or every core, no more than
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
        readImage(image, team, &values);
        const std::vector<double> refValues = readReference(ref);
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

// Whether offset (x, y) keeps at least a reference size from every peak,
// periodically (see lmrcImageSearchPeaks).
bool farEnough(float x, float y, const std::vector<Peak>& peaks, const mrcImage* image, const mrcImage* ref) {
    const double nx = image->Header.Cont.N.x, ny = image->Header.Cont.N.y;
    for (const Peak& p : peaks) {
        double dx = std::fmod(std::fabs(static_cast<double>(x) - static_cast<double>(p.x)), nx);
        double dy = std::fmod(std::fabs(static_cast<double>(y) - static_cast<double>(p.y)), ny);
        dx = std::min(dx, nx - dx);
        dy = std::min(dy, ny - dy);
        if (dx < ref->Header.Cont.N.x && dy < ref->Header.Cont.N.y) return false;
    }
    return true;
}

// The SSDA routine itself, one call per column of offsets (or per run of a
// column that keeps away from the earlier peaks): it carries its threshold
// and best offset from call to call, so this decides exactly as one call
// over the whole window does.  The first peak's search starts just above
// the exact sum at the FFT's likely offset when the caller gives no
// threshold, which changes nothing but the time.
void routineSearch(const mrcImage* image, const mrcImage* ref, const lmrcImageSearchInfo& window, int count,
                   Steps& steps, Outcome* outcome, char* message, std::size_t size) {
    const unsigned long failures = mrcFailureCount();
    auto failed = [&] { return routineFailedSince(failures, &outcome->status, message, size); };
    long columns = 0;
    for (float x = window.smin.x; x <= window.smax.x; x += 1.0f) ++columns;
    for (int k = 0; k < count; ++k) {
        lmrcImageSSDAInfo info{};
        info.Threshold = window.Threshold;
        info.optimump = {std::nanf(""), std::nanf(""), 0.0f};
        if (k == 0 && window.Threshold == kInfinity) {
            info.Threshold = lmrcImageSearchSeedThreshold(image, ref, &window);
            if (failed()) return;
        }
        long column = 0;
        for (float x = window.smin.x; x <= window.smax.x; x += 1.0f) {
            info.smin = {x, window.smin.y, 0.0f};
            info.smax = {x, window.smax.y, 0.0f};
            if (k == 0) {
                lmrcImageSSDAAutomaticThresholdAndFineSearch(image, ref, &info, 0);
            } else {
                float first = 0.0f, last = 0.0f;
                bool open = false;
                auto searchRun = [&] {
                    info.smin.y = first;
                    info.smax.y = last;
                    lmrcImageSSDAAutomaticThresholdAndFineSearch(image, ref, &info, 0);
                    open = false;
                };
                for (float y = window.smin.y; y <= window.smax.y; y += 1.0f) {
                    if (farEnough(x, y, outcome->peaks, image, ref)) {
                        if (!open) first = y;
                        last = y;
                        open = true;
                    } else if (open) {
                        searchRun();
                        if (failed()) return;
                    }
                }
                if (open) searchRun();
            }
            if (failed()) return;
            ++column;
            if (steps.progress(static_cast<long>(k) * columns + column)) {
                outcome->status = mrcImageJobStopped;
                return;
            }
        }
        if (std::isnan(info.optimump.x)) return;
        outcome->peaks.push_back({info.optimump.x, info.optimump.y, info.Threshold});
    }
}

}  // namespace

int searchPeaks(lmrcImageSearchResult* peaks, int count, int* found, const mrcImage* image, const mrcImage* ref,
                const lmrcImageSearchInfo* info, const mrcImageJob* job, char* message, std::size_t size) {
    if (image == nullptr || ref == nullptr || info == nullptr)
        return fail(mrcImageJobBadInput, message, size, "the search needs a result, an image, a reference and its parameters");
    if (isTransform(image) || isTransform(ref))
        return fail(mrcImageJobBadInput, message, size, "the search works on real images, not Fourier transforms");
    if (!acceptable(info->smin.x) || !acceptable(info->smin.y) || !acceptable(info->smax.x) ||
        !acceptable(info->smax.y))
        return fail(mrcImageJobBadInput, message, size, "the window's corners must be numbers within +-%.0f",
                    static_cast<double>(LMRCIMAGESEARCH_CORNER_LIMIT));
    if (info->smin.x < -static_cast<float>(image->Header.Cont.N.x) ||
        info->smin.y < -static_cast<float>(image->Header.Cont.N.y))
        return fail(mrcImageJobBadInput, message, size, "the window starts below minus the image size");
    if (std::isnan(info->Threshold)) return fail(mrcImageJobBadInput, message, size, "the threshold is not a number");

    long columns = 0;
    for (float x = info->smin.x; x <= info->smax.x; x += 1.0f) ++columns;
    Steps steps(job, columns * count);
    Outcome outcome;
    try {
        if (!fastSearchPays(requestFor(image, ref, *info, count)) ||
            !fastSearch(image, ref, *info, count, job, steps, &outcome))
            routineSearch(image, ref, *info, count, steps, &outcome, message, size);
    } catch (const std::bad_alloc&) {
        return fail(mrcImageJobNoMemory, message, size, "out of memory for the search");
    }
    if (outcome.status != mrcImageJobDone) return outcome.status;
    if (steps.progress(steps.total())) return mrcImageJobStopped;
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
