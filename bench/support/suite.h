// How the suite names, registers and checks its benchmarks.  Each is named
// job/size/impl: impl "ours" (the routine through the image core), "plain"
// (support/plain.h), "plain_routine_order" (the plain loop in the routine's
// pixel order, where that differs), "opencv" and "opencv_threads" (OpenCV
// on one thread and on its pool); the reference search has sides of its
// own (search.cpp).  scripts/bench turns the JSON output into
// docs/performance.md.
//
// Counters, computed once per benchmark outside the timed loop:
//   identical  1 when the result equals ours bit for bit, 0 when it differs
//   found      the search only: 1 when the planted offset was found
#ifndef MRCOPS_BENCH_SUITE_H
#define MRCOPS_BENCH_SUITE_H

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

// The image sizes (pixels a side) of every job but the core's.
extern const int kSizes[3];

// A benchmark timed in wall-clock milliseconds (returned for more settings).
benchmark::internal::Benchmark* add(const std::string& name, std::function<void(benchmark::State&)> run);

// An OpenCV side twice: on one thread like ours ("opencv", or `name`), and
// on OpenCV's thread pool over every core ("opencv_threads", name_threads).
void addOpenCV(const std::string& prefix, const std::function<void(benchmark::State&)>& run,
               const std::string& name = "opencv");

void mark(benchmark::State& state, const char* counter, bool yes);

inline bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Our result of a job at a size, computed once and shared by the checks.
template <typename T>
const T& cached(const std::string& key, const std::function<T()>& make) {
    static std::map<std::string, T> results;
    auto it = results.find(key);
    if (it == results.end()) it = results.emplace(key, make()).first;
    return it->second;
}

// The jobs register themselves.
void registerPaste();
void registerResize();
void registerLabeling();
void registerArea();
void registerSearch();
void registerPicking();
void registerSsda();
void registerCtf();
void registerCore();

}  // namespace bench

#endif
