#include "jobReport.h"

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
    if (job == nullptr || job->progress == nullptr) return false;
    return job->progress(job->progressData, done, total) != 0;
}

}  // namespace imagejobs
