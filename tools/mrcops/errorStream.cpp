// The progress line is drawn as "\r" + text + "\x1b[K" (back to the start,
// the rest of the row cleared) and removed as "\r\x1b[K"; a line of the tool
// removes it, comes out, and draws it again.
#include "errorStream.h"

#include "mrcFailure.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace mrcops {

ErrorLines::ErrorLines(Sink sink, std::function<int()> terminalWidth)
    : sink_(std::move(sink)), width_(std::move(terminalWidth)) {}

void ErrorLines::line(const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    undraw();
    sink_(text + "\n");
    draw();
}

void ErrorLines::progress(const std::string& text) {
    if (!width_) return;
    std::lock_guard<std::mutex> hold(mutex_);
    progress_.clear();
    // One row: a line break would leave a row it cannot draw over.
    for (char c : text.substr(0, 1000)) progress_ += c == '\n' || c == '\r' ? ' ' : c;
    draw();
}

void ErrorLines::clearProgress() {
    std::lock_guard<std::mutex> hold(mutex_);
    progress_.clear();
    undraw();
}

void ErrorLines::draw() {
    if (!width_ || progress_.empty()) return;
    std::string line = "\r" + progress_;
    const int width = width_();
    // A line that wraps could not be drawn over.
    if (width > 1 && line.size() > static_cast<size_t>(width)) line.resize(static_cast<size_t>(width));
    sink_(line + "\x1b[K");
    drawn_ = true;
}

void ErrorLines::undraw() {
    if (!drawn_) return;
    sink_("\r\x1b[K");
    drawn_ = false;
}

namespace {

std::atomic<bool> g_verbose{false};
bool g_terminal = false;

ErrorLines& standardError() {
    // Never destroyed: a thread may still write while the program ends.
    static ErrorLines* lines = new ErrorLines(
        [](const std::string& bytes) {
            std::fwrite(bytes.data(), 1, bytes.size(), stderr);
            std::fflush(stderr);
        },
        g_terminal ? std::function<int()>([] {
            struct winsize size;
            return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? static_cast<int>(size.ws_col) : 0;
        })
                   : std::function<int()>());
    return *lines;
}

// The message hook's handler: a routine's line, shown when asked.
void routineLine(const char* /*routine*/, const char* line) {
    if (g_verbose.load()) standardError().line(line);
}

}  // namespace

void startErrorStream() {
    g_terminal = ::isatty(STDERR_FILENO) != 0;
    standardError();
    mrcMessageHandlerSet(routineLine);
    std::atexit(finishErrorStream);
}

void finishErrorStream() { standardError().clearProgress(); }

void showRoutineMessages() { g_verbose = true; }

void errorLine(const std::string& text) { standardError().line(text); }

bool errorIsTerminal() { return g_terminal; }

void showProgressLine(const std::string& text) { standardError().progress(text); }

void clearProgressLine() { standardError().clearProgress(); }

}  // namespace mrcops
