// The CPU quota of the process's cgroup, as mrcImageJobUsableCpus counts it.
#pragma once

#include <string>

namespace imagejobs {

// The CPUs the quota of this process's cgroup allows, the quota over its
// period rounded up (1 at least), the smallest along the cgroup and its
// parents, in cgroup v2 (cpu.max) and v1 (cpu.cfs_quota_us,
// cpu.cfs_period_us) alike; 0 when no quota is set or none can be read.
// Every file is read under `root` ("" for the system's own): proc/self/cgroup
// names the cgroup, proc/self/mountinfo where its hierarchy is mounted.
int cgroupCpuLimit(const std::string& root);

}  // namespace imagejobs
