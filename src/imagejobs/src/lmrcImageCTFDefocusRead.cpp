// A defocus file read whole and parsed.
#include "mrcImageCTF.h"

#include "jobReport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace {

// Reads a file to its end into a string and hands that to lmrcImageCTFDefocusParse, with the file
// name as the prefix for its messages. Descriptor closes the file on each way out, early returns
// included.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

extern "C" int lmrcImageCTFDefocusRead(lmrcImageCTFDefocusList* list, const char* filename, char* message,
                                       size_t size) {
    using namespace imagejobs;
    if (list == nullptr || filename == nullptr)
        return fail(mrcImageJobBadInput, message, size, "reading defocus values needs a file name and a list for them");
    // Opened without waiting, so a FIFO nobody writes to reads as empty
    // instead of hanging; then read as a stream, whatever it is.
    Descriptor file{::open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) return fail(mrcImageJobBadInput, message, size, "%s: cannot read: %s", filename, std::strerror(errno));
    // Non-blocking mode was wanted for the open alone. Left on, a read from a pipe whose writer
    // has nothing ready yet would fail with EAGAIN instead of waiting.
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
        return fail(mrcImageJobBadInput, message, size, "%s: cannot read: %s", filename, std::strerror(errno));
    std::string text;
    try {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
            if (got == 0) break;
            if (got < 0) {
                // A signal that arrives before any data is no failure; the read is simply
                // repeated.
                if (errno == EINTR) continue;
                return fail(mrcImageJobBadInput, message, size, "%s: cannot read: %s", filename, std::strerror(errno));
            }
            text.append(buffer, static_cast<std::size_t>(got));
        }
    } catch (const std::bad_alloc&) {
        return fail(mrcImageJobNoMemory, message, size, "%s: out of memory reading it", filename);
    }
    // The parser takes a NUL-terminated string, so a NUL inside the file would end it early and
    // silently drop the sections after it.
    if (text.find('\0') != std::string::npos)
        return fail(mrcImageJobBadInput, message, size, "%s: holds a NUL byte, not a text file of defocus values", filename);
    return lmrcImageCTFDefocusParse(list, text.c_str(), filename, message, size);
}
