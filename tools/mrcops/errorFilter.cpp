/*
 * Passes error output on to a sink while dropping two kinds of announcement line and keeping a
 * progress line drawn below the text. Bytes may arrive in pieces of any size: the start of a line
 * is held until it can no longer be an announcement, then the rest of that line goes straight
 * through. The progress line is drawn only between lines and erased before other text is put. end
 * must be called last, to release what is still held.
 */
#include "errorFilter.h"

#include <cstring>

namespace mrcops {
namespace {

// The routines' own announcements, as they write them.
constexpr char kAreaStart[] = "lmrcImageCalcArea Start";
constexpr char kAstigmatism[] = "Astigmatism ";
constexpr size_t kAreaStartLength = sizeof kAreaStart - 1;
constexpr size_t kAstigmatismLength = sizeof kAstigmatism - 1;

// From `from` on: an optional minus and digits, at least one when complete.
bool signedDigits(const std::string& text, size_t from, bool complete) {
    if (from < text.size() && text[from] == '-') ++from;
    // Nothing after the prefix, or just a minus, is a possible beginning but not a whole
    // announcement.
    if (from == text.size()) return !complete;
    for (size_t i = from; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

bool isAnnouncement(const std::string& line) {
    if (line == kAreaStart) return true;
    return line.size() > kAstigmatismLength && line.compare(0, kAstigmatismLength, kAstigmatism) == 0 &&
           signedDigits(line, kAstigmatismLength, true);
}

// Must accept every beginning of a line that isAnnouncement accepts; otherwise data would let the
// line out before its newline decides.
bool mayBeAnnouncement(const std::string& start) {
    if (start.size() <= kAreaStartLength && std::strncmp(kAreaStart, start.data(), start.size()) == 0)
        return true;
    if (start.size() <= kAstigmatismLength) return std::strncmp(kAstigmatism, start.data(), start.size()) == 0;
    return start.compare(0, kAstigmatismLength, kAstigmatism) == 0 && signedDigits(start, kAstigmatismLength, false);
}

}  // namespace

ErrorFilter::ErrorFilter(Sink sink, std::function<int()> terminalWidth)
    : sink_(std::move(sink)), width_(std::move(terminalWidth)) {}

// The first letter selects the action: V stops the dropping, P carries new progress text, C clears
// it. In the middle of a line P only stores the text, and data draws it after the newline.
void ErrorFilter::control(const std::string& message) {
    if (message.empty()) return;
    if (message[0] == 'V') {
        quiet_ = false;
    } else if (message[0] == 'P') {
        progress_ = message.substr(1);
        if (!midLine_) draw();
    } else if (message[0] == 'C') {
        progress_.clear();
        if (!midLine_) undraw();
    }
}

void ErrorFilter::data(const char* bytes, size_t n) {
    size_t at = 0;
    while (at < n) {
        if (midLine_) {
            const void* newline = std::memchr(bytes + at, '\n', n - at);
            const size_t end = newline ? static_cast<size_t>(static_cast<const char*>(newline) - bytes) + 1 : n;
            put(bytes + at, end - at);
            at = end;
            if (newline) {
                midLine_ = false;
                draw();
            }
            continue;
        }
        const char c = bytes[at++];
        held_ += c;
        if (c == '\n') {
            held_.pop_back();
            // "Astigmatism 12" is dropped whole here without touching the progress line;
            // "Astigmatism 12x" was already let go at the x.
            const bool drop = quiet_ && isAnnouncement(held_);
            held_ += '\n';
            if (!drop) {
                undraw();
                put(held_.data(), held_.size());
                draw();
            }
            held_.clear();
        } else if (!quiet_ || !mayBeAnnouncement(held_)) {
            undraw();
            put(held_.data(), held_.size());
            held_.clear();
            midLine_ = true;
        }
    }
}

void ErrorFilter::end() {
    // An unfinished line is shown even if it could have become an announcement.
    if (!held_.empty()) {
        undraw();
        put(held_.data(), held_.size());
        held_.clear();
    } else if (!midLine_) {
        undraw();
    }
}

void ErrorFilter::draw() {
    if (!width_ || progress_.empty()) return;
    std::string line = "\r" + progress_;
    const int width = width_();
    // A line that wraps could not be drawn over.
    if (width > 1 && line.size() > static_cast<size_t>(width)) line.resize(static_cast<size_t>(width));
    line += "\x1b[K";
    put(line.data(), line.size());
    drawn_ = true;
}

// Clearing drawn_ keeps a second call from erasing text that has since been written on the line.
void ErrorFilter::undraw() {
    if (!drawn_) return;
    put("\r\x1b[K", 4);
    drawn_ = false;
}

}  // namespace mrcops
