#include "memoryGate.h"

namespace mrcops {

void MemoryGate::take(double bytes) {
    ++turn_;
    ++inFlight_;
    held_ += bytes;
    // The next in turn may fit too.
    changed_.notify_all();
}

bool MemoryGate::enter(std::size_t turn, double bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool waited = false;
    // Its turn first (files before it may still be reading their headers),
    // then room for it.
    changed_.wait(lock, [&] { return turn_ == turn; });
    while (!fits(bytes)) {
        waited = true;
        changed_.wait(lock);
    }
    take(bytes);
    return waited;
}

bool MemoryGate::tryEnter(std::size_t turn, double bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (turn_ != turn || !fits(bytes)) return false;
    take(bytes);
    return true;
}

void MemoryGate::leave(double bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    --inFlight_;
    held_ -= bytes;
    if (inFlight_ == 0) held_ = 0.0;  // no rounding left over
    changed_.notify_all();
}

}  // namespace mrcops
