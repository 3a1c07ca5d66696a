// The filter between the tool and the real standard error (errorStream.h):
// bytes in, bytes out, line by line.
//
// A whole line that is one of the library routines' announcements
// ("lmrcImageCalcArea Start", "Astigmatism N" with N a whole number) is
// dropped while the filter is quiet; every other byte passes unchanged, in
// order, and at once unless it may still turn out to start an announcement
// (the start of a line is held back only while it is a prefix of one).
// With a terminal's width to draw to, the filter also keeps a progress line
// at the bottom: it clears it before any other line and draws it again after
// that line's newline.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace mrcops {

class ErrorFilter {
public:
    using Sink = std::function<void(const char* bytes, size_t n)>;
    // terminalWidth: null when the output is no terminal (no progress line is
    // drawn); else the width to cut the line to, 0 when unknown.
    ErrorFilter(Sink sink, std::function<int()> terminalWidth);

    // Messages of the control pipe: "V" lets the announcements pass, "P<text>"
    // sets the progress line, "C" removes it.
    void control(const std::string& message);
    void data(const char* bytes, size_t n);
    // The writer has gone: what was held back passes, the progress line goes.
    void end();

private:
    void put(const char* bytes, size_t n) { sink_(bytes, n); }
    void draw();
    void undraw();

    Sink sink_;
    std::function<int()> width_;
    bool quiet_ = true;
    bool midLine_ = false;  // passing a line that is no announcement
    bool drawn_ = false;
    std::string held_;      // the start of a line that may be one
    std::string progress_;
};

}  // namespace mrcops
