// A fixed set of threads that run one job at a time: run(job) calls
// job(member) on every member, the calling thread being member 0, and
// returns when all have finished.  An exception a member throws (memory
// that ran out) is thrown again from run() once every member is done.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace imagejobs {
namespace search {

class Team {
public:
    // At most `members`: fewer when the system gives no more threads.
    explicit Team(int members);
    ~Team();
    Team(const Team&) = delete;
    Team& operator=(const Team&) = delete;

    int size() const { return static_cast<int>(helpers_.size()) + 1; }
    void run(const std::function<void(int)>& job);

    // Members for a request of `threads`: mrcImageJobThreadCount's rule, no
    // more than kMostMembers.
    static int membersFor(int threads);
    static constexpr int kMostMembers = 256;

private:
    void serve(int member);
    void runMember(int member);

    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    const std::function<void(int)>* job_ = nullptr;
    std::exception_ptr failure_;
    long generation_ = 0;
    int running_ = 0;
    bool stopping_ = false;
};

}  // namespace search
}  // namespace imagejobs
