// The memory this process may still take: what the system has available,
// within what its cgroup's limit leaves.
#include "mrcImageJob.h"

#include "cgroupLimits.h"

extern "C" long long mrcImageJobAvailableMemory(void) {
    const long long available = imagejobs::memoryAvailable("");
    const long long left = imagejobs::cgroupMemoryLeft("");
    if (available < 0) return left;
    return left >= 0 && left < available ? left : available;
}
