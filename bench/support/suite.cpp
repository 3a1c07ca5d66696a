/*
 * Registers wall-clock benchmarks with Google Benchmark and records check results as counters; in
 * a build without OpenCV, the OpenCV pairs register nothing.
 */
#include "suite.h"

#if MRCOPS_BENCH_OPENCV
#include <opencv2/core.hpp>
#endif

namespace bench {

const int kSizes[3] = {512, 2048, 4096};

benchmark::internal::Benchmark* add(const std::string& name, std::function<void(benchmark::State&)> run) {
    return benchmark::RegisterBenchmark(name.c_str(), [run](benchmark::State& state) { run(state); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void addOpenCV(const std::string& prefix, const std::function<void(benchmark::State&)>& run, const std::string& name) {
#if MRCOPS_BENCH_OPENCV
    add(prefix + "/" + name, run);
    add(prefix + "/" + name + "_threads", [run](benchmark::State& state) {
        // A negative count restores OpenCV's default number of threads.
        cv::setNumThreads(-1);
        run(state);
        // Zero turns threading off again; the setting is global, so later single-thread benchmarks
        // would otherwise run on the pool.
        cv::setNumThreads(0);
    });
#else
    (void)prefix;
    (void)run;
    (void)name;
#endif
}

void mark(benchmark::State& state, const char* counter, bool yes) { state.counters[counter] = yes ? 1.0 : 0.0; }

}  // namespace bench
