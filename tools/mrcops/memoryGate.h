// How many files of a many-file run are in memory at once: each file, in
// the order of the inputs, waits until the bytes it is foreseen to hold fit
// beside those of the files in flight within the budget (the memory the
// machine and the cgroup leave the process, or --memory); a file goes in
// whatever it needs when none is in flight, so the run always moves on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace mrcops {

class MemoryGate {
public:
    // `budget` in bytes; infinity: no limit.
    explicit MemoryGate(double budget) : budget_(budget) {}

    // Blocks until file `turn` (each of 0, 1, 2, ... once, from any thread)
    // may hold `bytes`: all files before it have gone in, and its bytes fit
    // or nothing is in flight.  True when it had to wait for memory.
    bool enter(std::size_t turn, double bytes);
    // The same without blocking: whether it went in.
    bool tryEnter(std::size_t turn, double bytes);
    // A file that went in with `bytes` is done.
    void leave(double bytes);

    double budget() const { return budget_; }

private:
    bool fits(double bytes) const { return inFlight_ == 0 || held_ + bytes <= budget_; }
    void take(double bytes);

    const double budget_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t turn_ = 0;
    std::size_t inFlight_ = 0;
    double held_ = 0.0;
};

}  // namespace mrcops
