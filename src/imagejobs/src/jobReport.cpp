/*
 * Turns job outcomes into status codes and message text: fail formats the line and hands back its
 * status, so a caller can return it in one statement, and routineFailedSince uses it to pass on a
 * routine's own failure message.
 */
#include "jobReport.h"

#include "mrcFailure.h"

#include <cstdarg>
#include <cstdio>

namespace imagejobs {

int fail(int status, char* message, std::size_t size, const char* format, ...) {
    if (message != nullptr && size > 0) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, size, format, args);
        va_end(args);
    }
    return status;
}

bool stepDone(const mrcImageJob* job, long done, long total) {
    // A job without a progress function is never asked to stop.
    if (job == nullptr || job->progress == nullptr) return false;
    return job->progress(job->progressData, done, total) != 0;
}

}  // namespace imagejobs

namespace imagejobs {

bool routineFailedSince(unsigned long before, int* status, char* message, std::size_t size) {
    if (mrcFailureCount() == before) return false;
    *status = fail(mrcImageJobRoutineFailed, message, size, "%s", mrcFailureMessage());
    return true;
}

}  // namespace imagejobs
