#include "errorStream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mrcops {
namespace {

int g_control = -1;   // write end of the control pipe
int g_original = -1;  // the real standard error, kept while the pipe stands in
pid_t g_filter = -1;
bool g_terminal = false;

// The routines' own announcements, as they write them.
constexpr char kAreaStart[] = "lmrcImageCalcArea Start";
constexpr char kAstigmatism[] = "Astigmatism ";
constexpr size_t kAreaStartLength = sizeof kAreaStart - 1;
constexpr size_t kAstigmatismLength = sizeof kAstigmatism - 1;

bool signedDigits(const std::string& text, size_t from, bool complete) {
    if (from < text.size() && text[from] == '-') ++from;
    if (from == text.size()) return !complete;
    for (size_t i = from; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// A whole line (without its newline) that is an announcement.
bool isAnnouncement(const std::string& line) {
    if (line == kAreaStart) return true;
    return line.compare(0, kAstigmatismLength, kAstigmatism) == 0 && line.size() > kAstigmatismLength &&
           signedDigits(line, kAstigmatismLength, true);
}

// The start of a line that may still turn out to be one.
bool mayBeAnnouncement(const std::string& start) {
    if (start.size() <= kAreaStartLength && std::strncmp(kAreaStart, start.data(), start.size()) == 0)
        return true;
    if (start.size() <= kAstigmatismLength) return std::strncmp(kAstigmatism, start.data(), start.size()) == 0;
    return start.compare(0, kAstigmatismLength, kAstigmatism) == 0 && signedDigits(start, kAstigmatismLength, false);
}

// The filter process's side: lines in, lines out, the progress line drawn
// between them on a terminal.
class Filter {
public:
    Filter(int out, bool terminal) : out_(out), terminal_(terminal) {}

    void control(const std::string& message) {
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

    void data(const char* bytes, size_t n) {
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

    // The tool has gone: what was held back was no announcement after all.
    void end() {
        if (!held_.empty()) {
            undraw();
            put(held_.data(), held_.size());
        } else if (!midLine_) {
            undraw();
        }
    }

private:
    void put(const char* bytes, size_t n) {
        while (n > 0 && !broken_) {
            const ssize_t wrote = ::write(out_, bytes, n);
            if (wrote < 0) {
                if (errno == EINTR) continue;
                broken_ = true;  // nobody reads any more: go on draining the pipe
                return;
            }
            bytes += wrote;
            n -= static_cast<size_t>(wrote);
        }
    }

    void draw() {
        if (!terminal_ || progress_.empty()) return;
        std::string line = "\r" + progress_;
        struct winsize size;
        if (::ioctl(out_, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && progress_.size() >= size.ws_col)
            line.resize(size.ws_col);  // a wrapped line could not be drawn over
        line += "\x1b[K";
        put(line.data(), line.size());
        drawn_ = true;
    }

    void undraw() {
        if (!drawn_) return;
        put("\r\x1b[K", 4);
        drawn_ = false;
    }

    int out_;
    bool terminal_;
    bool quiet_ = true;
    bool midLine_ = false;  // passing a line that is no announcement
    bool drawn_ = false;
    bool broken_ = false;
    std::string held_;      // the start of a line that may be one
    std::string progress_;
};

// Reads what the control pipe holds now (it does not block) and hands the
// complete messages on; false once the tool has closed it.
bool readControl(int control, std::string& pending, Filter& filter) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(control, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0, newline;
        while ((newline = pending.find('\n', start)) != std::string::npos) {
            filter.control(pending.substr(start, newline - start));
            start = newline + 1;
        }
        pending.erase(0, start);
    }
}

[[noreturn]] void runFilter(int data, int control, int out) {
    // Interrupts and hangups are the tool's to handle; this process ends
    // when the tool's end of the pipe closes, whatever ended the tool.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) std::signal(sig, SIG_IGN);
    Filter filter(out, ::isatty(out) != 0);
    std::string pending;
    bool controlOpen = true;
    static char buffer[65536];
    for (;;) {
        struct pollfd fds[2] = {{data, POLLIN, 0}, {controlOpen ? control : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (controlOpen && fds[1].revents != 0) controlOpen = readControl(control, pending, filter);
        if (fds[0].revents == 0) continue;
        const ssize_t n = ::read(data, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // A switch the tool made before these bytes were written is in the
        // control pipe by now.
        if (controlOpen) controlOpen = readControl(control, pending, filter);
        filter.data(buffer, static_cast<size_t>(n));
    }
    if (controlOpen) readControl(control, pending, filter);
    filter.end();
    ::_exit(0);
}

void sendControl(char kind, const std::string& text) {
    std::string message(1, kind);
    for (char c : text.substr(0, 1000)) message += c == '\n' || c == '\r' ? ' ' : c;
    message += '\n';
    // One write: messages of several threads never mix.
    while (::write(g_control, message.data(), message.size()) < 0 && errno == EINTR) {
    }
}

}  // namespace

void startErrorStream() {
    g_terminal = ::isatty(STDERR_FILENO) != 0;
    if (g_filter >= 0 || ::fcntl(STDERR_FILENO, F_GETFD) < 0) return;
    int data[2], control[2];
    if (::pipe2(data, O_CLOEXEC) != 0) return;
    if (::pipe2(control, O_CLOEXEC) != 0) {
        ::close(data[0]);
        ::close(data[1]);
        return;
    }
    const int original = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const pid_t pid = original < 0 ? -1 : ::fork();
    if (pid < 0) {
        for (int fd : {data[0], data[1], control[0], control[1], original})
            if (fd >= 0) ::close(fd);
        return;
    }
    if (pid == 0) {
        ::close(data[1]);
        ::close(control[1]);
        // Holds nothing that a reader of the tool's output waits on.
        ::close(STDIN_FILENO);
        ::close(STDOUT_FILENO);
        ::fcntl(control[0], F_SETFL, O_NONBLOCK);
        runFilter(data[0], control[0], original);
    }
    ::close(data[0]);
    ::close(control[0]);
    ::dup2(data[1], STDERR_FILENO);
    ::close(data[1]);
    g_control = control[1];
    g_original = original;
    g_filter = pid;
    std::atexit(finishErrorStream);
}

void finishErrorStream() {
    if (g_filter < 0) return;
    std::fflush(stderr);
    ::dup2(g_original, STDERR_FILENO);  // the pipe's last write end closes here
    ::close(g_original);
    ::close(g_control);
    g_control = g_original = -1;
    int status;
    while (::waitpid(g_filter, &status, 0) < 0 && errno == EINTR) {
    }
    g_filter = -1;
}

void showRoutineMessages() {
    if (g_control >= 0) sendControl('V', "");
}

bool errorIsTerminal() { return g_terminal; }

void showProgressLine(const std::string& text) {
    if (!g_terminal) return;
    if (g_control >= 0)
        sendControl('P', text);
    else
        std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
}

void clearProgressLine() {
    if (!g_terminal) return;
    if (g_control >= 0)
        sendControl('C', "");
    else
        std::fputs("\r\x1b[K", stderr);
}

}  // namespace mrcops
