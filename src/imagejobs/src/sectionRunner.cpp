/*
 * Spreads numbered sections over several threads, the calling one included, and folds their
 * outcomes into one status. Workers claim sections from a shared counter until it runs out or halt
 * is set. Results are merged under one lock, and the outcome is read only after the helpers are
 * joined.
 */
#include "sectionRunner.h"

#include "jobImages.h"
#include "jobReport.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace imagejobs {
namespace {

struct Run {
    const mrcImageJob* job;
    long sections;
    const SectionWork& work;
    std::atomic<long> next{0};
    std::atomic<bool> halt{false};
    std::mutex lock;  // guards what follows, and the calls of the progress function
    long done = 0;
    bool stopped = false;
    long failedAt = LONG_MAX;
    int failure = mrcImageJobDone;
    std::string failureMessage;

    Run(const mrcImageJob* j, long n, const SectionWork& w) : job(j), sections(n), work(w) {}

    void worker() {
        while (!halt.load()) {
            // Claims go out in ascending order and a claimed section is always run, even if halt
            // is set meanwhile.
            const long z = next.fetch_add(1);
            if (z >= sections) return;
            char line[512] = "";
            int status;
            try {
                status = work(z, line, sizeof line);
            } catch (const std::bad_alloc&) {
                status = mrcImageJobNoMemory;
                std::snprintf(line, sizeof line, "out of memory in section %ld", z);
            } catch (const std::exception& e) {
                status = mrcImageJobNoMemory;
                std::snprintf(line, sizeof line, "section %ld: %s", z, e.what());
            }
            std::lock_guard<std::mutex> guard(lock);
            if (status != mrcImageJobDone) {
                // The lowest failing section wins whatever the timing: if 7 fails before 4 does, 4
                // is reported, since it was claimed before 7.
                if (z < failedAt) {
                    failedAt = z;
                    failure = status;
                    failureMessage = line;
                }
                halt = true;
                continue;
            }
            ++done;
            // A stop asked for after the last section is ignored, as all the work is done by then.
            if (stepDone(job, done, sections) && done < sections) {
                stopped = true;
                halt = true;
            }
        }
    }
};

}  // namespace

int forEachSection(const mrcImageJob* job, long sections, const SectionWork& work, char* message,
                   std::size_t size) {
    Run run(job, sections, work);
    long threads = threadsOf(job);
    if (threads > sections) threads = sections;
    std::vector<std::thread> helpers;
    for (long t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back([&run] { run.worker(); });
        } catch (const std::exception&) {
            break;  // fewer threads do the same work
        }
    }
    // The caller works too, so the job completes even if no helper could start; with 0 sections it
    // returns at once.
    run.worker();
    for (std::thread& t : helpers) t.join();
    // A failure takes precedence over a stop. The text goes through %s so that a percent sign in
    // it is not read as a format.
    if (run.failure != mrcImageJobDone) return fail(run.failure, message, size, "%s", run.failureMessage.c_str());
    if (run.stopped) return mrcImageJobStopped;
    return mrcImageJobDone;
}

}  // namespace imagejobs
