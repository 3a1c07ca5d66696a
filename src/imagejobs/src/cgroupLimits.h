// What the process's cgroup allows it, as mrcImageJobUsableCpus and
// mrcImageJobAvailableMemory count it.
#pragma once

#include <string>

namespace imagejobs {

// Every file is read under `root` ("" for the system's own): proc/self/cgroup
// names the cgroup, proc/self/mountinfo where its hierarchy is mounted, and
// the limits are the smallest along the cgroup and its parents, in cgroup v2
// and v1 alike.

// The CPUs the quota allows, the quota over its period rounded up (1 at
// least): v2's cpu.max, v1's cpu.cfs_quota_us over cpu.cfs_period_us; 0
// when no quota is set or none can be read.
int cgroupCpuLimit(const std::string& root);

// The bytes the memory limit leaves: v2's memory.max less memory.current,
// v1's memory.limit_in_bytes less memory.usage_in_bytes (0 at least); -1
// when no limit is set or none can be read.
long long cgroupMemoryLeft(const std::string& root);

// MemAvailable of proc/meminfo, in bytes; -1 when it cannot be read.
long long memoryAvailable(const std::string& root);

}  // namespace imagejobs
