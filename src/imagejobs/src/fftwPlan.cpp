/*
 * Holds the single mutex that every FftwPlan shares, built on first use.
 */
#include "fftwPlan.h"

namespace imagejobs {

std::mutex& fftwPlannerLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace imagejobs
