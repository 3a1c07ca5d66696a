// The CPUs this process may use: its affinity mask, within its cgroup's CPU
// quota.
#include "mrcImageJob.h"

#include "cgroupLimits.h"

#include <sched.h>

#include <cerrno>
#include <thread>

namespace {

// The CPUs of the affinity mask; 0 when it cannot be read.  The mask is
// asked for in growing sizes, for machines of more CPUs than cpu_set_t holds.
int affinityCpus() {
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) return 0;
        const size_t bytes = CPU_ALLOC_SIZE(cpus);
        const int got = ::sched_getaffinity(0, bytes, set);
        const int count = got == 0 ? CPU_COUNT_S(bytes, set) : 0;
        const bool tooSmall = got != 0 && errno == EINVAL;
        CPU_FREE(set);
        if (!tooSmall) return count;
    }
    return 0;
}

}  // namespace

extern "C" int mrcImageJobUsableCpus(void) {
    int cpus = affinityCpus();
    if (cpus <= 0) cpus = static_cast<int>(std::thread::hardware_concurrency());
    // Read once: the quota is set when the job is placed (SLURM, a
    // container) and reading the cgroup files on every call would cost far
    // more than a job's smallest step.
    static const int quota = imagejobs::cgroupCpuLimit("");
    if (quota > 0 && (cpus <= 0 || quota < cpus)) cpus = quota;
    return cpus > 0 ? cpus : 1;
}
