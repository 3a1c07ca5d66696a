// What reaches standard error, all from the tool's own process (it forks
// nothing): the tool's lines, each written whole from any thread; the
// library routines' lines (their message hook, mrcFailure.h:
// "lmrcImageCalcArea Start", "Astigmatism N", mrcInit's) only when asked
// (--verbose); and on a terminal a live progress line, cleared before every
// other line and drawn again after it.  Whatever else writes to standard
// error (a sanitizer's report, a crash message, a result written to
// /dev/stderr) reaches it directly.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace mrcops {

// The lines and the progress line, written to a sink; one at a time, so
// several threads may write.
class ErrorLines {
public:
    using Sink = std::function<void(const std::string& bytes)>;
    // terminalWidth: null when the sink is no terminal (no progress line is
    // drawn); else the width to cut the progress line to, 0 when unknown.
    ErrorLines(Sink sink, std::function<int()> terminalWidth);

    // text and a newline.
    void line(const std::string& text);
    // The progress line: set, or removed.
    void progress(const std::string& text);
    void clearProgress();

private:
    void draw();
    void undraw();

    Sink sink_;
    std::function<int()> width_;
    std::mutex mutex_;
    std::string progress_;
    bool drawn_ = false;
};

// First thing in main: the routines' lines go through the message hook to
// here, dropped until showRoutineMessages.
void startErrorStream();
// Before the tool ends: the progress line goes.
void finishErrorStream();

// The library routines' lines show from now on (--verbose).
void showRoutineMessages();

// One line of the tool ("mrcops: ..."), a newline added.
void errorLine(const std::string& text);

// Whether standard error is a terminal.
bool errorIsTerminal();

// The live progress line (on a terminal; nothing otherwise): set, or removed.
void showProgressLine(const std::string& text);
void clearProgressLine();

}  // namespace mrcops
