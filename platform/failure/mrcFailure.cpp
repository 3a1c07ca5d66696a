// The failure handler in place, and each thread's count and last line of
// the failures reported on it.
#include "mrcFailure.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<mrcFailureHandler*> g_handler{nullptr};

thread_local unsigned long t_count = 0;
thread_local char t_message[1024] = "";

// What the routines did before hosts could catch a failure: the line on
// standard error, then exit status 1.
void reportAndExit(const char* /*routine*/, const char* message) {
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::exit(1);
}

}  // namespace

extern "C" mrcFailureHandler* mrcFailureHandlerSet(mrcFailureHandler* handler) {
    return g_handler.exchange(handler);
}

extern "C" void mrcFailureReport(const char* routine, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    if (std::vsnprintf(t_message, sizeof t_message, format, args) < 0) t_message[0] = '\0';
    va_end(args);
    ++t_count;
    mrcFailureHandler* handler = g_handler.load();
    (handler != nullptr ? handler : reportAndExit)(routine != nullptr ? routine : "", t_message);
}

extern "C" unsigned long mrcFailureCount(void) { return t_count; }

extern "C" const char* mrcFailureMessage(void) { return t_message; }
