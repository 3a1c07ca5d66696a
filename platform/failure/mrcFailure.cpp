// The failure and message handlers in place, and each thread's count and
// last line of the failures reported on it.
#include "mrcFailure.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kLineBytes = 1024;

std::atomic<mrcFailureHandler*> g_handler{nullptr};
std::atomic<mrcMessageHandler*> g_messageHandler{nullptr};

thread_local unsigned long t_count = 0;
thread_local char t_message[kLineBytes] = "";

// What the routines did before hosts could take their lines: each on
// standard error.  Line and newline in one write, so that lines of threads
// writing at once never mix.
void writeToStandardError(const char* /*routine*/, const char* line) {
    char text[kLineBytes + 1];
    const std::size_t n = strnlen(line, kLineBytes);
    std::memcpy(text, line, n);
    text[n] = '\n';
    std::fwrite(text, 1, n + 1, stderr);
    std::fflush(stderr);
}

// What the routines did before hosts could catch a failure: the line on
// standard error, then exit status 1.
void reportAndExit(const char* routine, const char* message) {
    writeToStandardError(routine, message);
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

extern "C" mrcMessageHandler* mrcMessageHandlerSet(mrcMessageHandler* handler) {
    return g_messageHandler.exchange(handler);
}

extern "C" void mrcMessageReport(const char* routine, const char* format, ...) {
    char line[kLineBytes];
    std::va_list args;
    va_start(args, format);
    if (std::vsnprintf(line, sizeof line, format, args) < 0) line[0] = '\0';
    va_end(args);
    mrcMessageHandler* handler = g_messageHandler.load();
    (handler != nullptr ? handler : writeToStandardError)(routine != nullptr ? routine : "", line);
}
