/*
 * Hands one job at a time to helper threads that sleep between jobs. A run publishes the job under
 * the mutex and raises generation_; each helper compares that number with the last one it saw,
 * does its share and lowers running_, whose zero wakes the caller. Runs must not overlap, since
 * they share job_, running_ and failure_.
 */
#include "searchTeam.h"

#include "mrcImageJob.h"

#include <algorithm>
#include <system_error>

namespace imagejobs {
namespace search {

Team::Team(int members) {
    try {
        for (int m = 1; m < members; ++m) helpers_.emplace_back([this, m] { serve(m); });
    } catch (const std::system_error&) {
        // No more threads to be had: the work is the same on fewer.
    }
}

Team::~Team() {
    {
        // The lock must be released before the joins, because a helper needs the mutex to see
        // stopping_ and leave.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : helpers_) t.join();
}

int Team::membersFor(int threads) { return std::min(mrcImageJobThreadCount(threads), kMostMembers); }

void Team::runMember(int member) {
    try {
        (*job_)(member);
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
    }
}

void Team::run(const std::function<void(int)>& job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = &job;
        failure_ = nullptr;
        running_ = static_cast<int>(helpers_.size());
        ++generation_;
    }
    wake_.notify_all();
    runMember(0);
    std::exception_ptr failure;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Helpers call through a pointer to the caller's job, so returning earlier could leave it
        // dangling.
        finished_.wait(lock, [this] { return running_ == 0; });
        job_ = nullptr;
        failure = failure_;
        failure_ = nullptr;
    }
    if (failure) std::rethrow_exception(failure);
}

void Team::serve(int member) {
    long seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A helper that starts late still finds generation_ different from seen, so it misses
            // no job.
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
        }
        runMember(member);
        std::lock_guard<std::mutex> lock(mutex_);
        if (--running_ == 0) finished_.notify_one();
    }
}

}  // namespace search
}  // namespace imagejobs
