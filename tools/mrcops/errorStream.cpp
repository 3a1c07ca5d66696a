#include "errorStream.h"

#include "errorFilter.h"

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

// Reads what the control pipe holds now (it does not block) and hands the
// complete messages on; false once the tool has closed it.
bool readControl(int control, std::string& pending, ErrorFilter& filter) {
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
    bool broken = false;
    // Nobody may read any more: the pipe is drained all the same.
    auto put = [out, &broken](const char* bytes, size_t n) {
        while (n > 0 && !broken) {
            const ssize_t wrote = ::write(out, bytes, n);
            if (wrote < 0) {
                if (errno == EINTR) continue;
                broken = true;
                return;
            }
            bytes += wrote;
            n -= static_cast<size_t>(wrote);
        }
    };
    auto width = [out] {
        struct winsize size;
        return ::ioctl(out, TIOCGWINSZ, &size) == 0 ? static_cast<int>(size.ws_col) : 0;
    };
    ErrorFilter filter(put, ::isatty(out) != 0 ? width : std::function<int()>());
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
