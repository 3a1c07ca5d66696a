// The benchmark suite: every job beside its plain loop and OpenCV, and the
// image core's cost per call.
#include "support/suite.h"

#if MRCOPS_BENCH_OPENCV
#include <opencv2/core.hpp>
#endif

int main(int argc, char** argv) {
#if MRCOPS_BENCH_OPENCV
    // OpenCV on one thread unless a side asks for its pool (addOpenCV).
    cv::setNumThreads(0);
#endif
    bench::registerPaste();
    bench::registerResize();
    bench::registerLabeling();
    bench::registerArea();
    bench::registerSearch();
    bench::registerPicking();
    bench::registerSsda();
    bench::registerCtf();
    bench::registerCore();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
