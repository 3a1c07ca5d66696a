// A benchmark main that runs every benchmark, then prints how many times
// the plain loop's time ours took.
#ifndef MRCOPS_BENCH_RATIO_MAIN_H
#define MRCOPS_BENCH_RATIO_MAIN_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace benchinputs {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) timings[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> timings;
};

// Prints "<label>: <ratio>" when both named benchmarks ran.
inline int runWithRatio(int argc, char** argv, const char* ours, const char* plain, const char* label) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto o = reporter.timings.find(ours), p = reporter.timings.find(plain);
    if (o != reporter.timings.end() && p != reporter.timings.end() && p->second > 0)
        std::printf("%s: %.2f\n", label, o->second / p->second);
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchinputs

#endif
