// How the jobs report: the failure message and the progress steps of
// mrcImageJob.h.
#pragma once

#include "mrcImageJob.h"

#include <cstddef>

namespace imagejobs {

// Writes the line of a failed job into message (printf-style, truncated to
// size) and returns status.
int fail(int status, char* message, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Reports `done` of `total` steps to the job's progress function; true when
// it asks the job to stop.
bool stepDone(const mrcImageJob* job, long done, long total);

// Whether a routine called since `before` (mrcFailureCount() taken before the
// call, on this thread) reported a failure through the failure handler; if
// so its line goes into message and *status becomes mrcImageJobRoutineFailed.
bool routineFailedSince(unsigned long before, int* status, char* message, std::size_t size);

}  // namespace imagejobs
