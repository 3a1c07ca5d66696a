// FFTW's aligned arrays and plans, released when their owner goes.  FFTW's
// planner is not thread-safe (its execution is), so every plan is made and
// destroyed under one lock: jobs on disjoint images may run in parallel.
#pragma once

#include <fftw3.h>

#include <memory>
#include <mutex>

namespace imagejobs {

struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
};
template <typename T>
using FftwBuffer = std::unique_ptr<T, FftwFree>;

std::mutex& fftwPlannerLock();

class FftwPlan {
public:
    // `make` returns a plan, or null when FFTW cannot make one.
    template <typename Make>
    explicit FftwPlan(Make make) {
        std::lock_guard<std::mutex> lock(fftwPlannerLock());
        plan_ = make();
    }
    ~FftwPlan() {
        if (plan_ == nullptr) return;
        std::lock_guard<std::mutex> lock(fftwPlannerLock());
        fftw_destroy_plan(plan_);
    }
    FftwPlan(const FftwPlan&) = delete;
    FftwPlan& operator=(const FftwPlan&) = delete;

    explicit operator bool() const { return plan_ != nullptr; }
    void execute() const { fftw_execute(plan_); }
    // For FFTW's new-array execution, on arrays laid out and aligned as the
    // plan's own.
    fftw_plan get() const { return plan_; }

private:
    fftw_plan plan_ = nullptr;
};

}  // namespace imagejobs
