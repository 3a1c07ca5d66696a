// textInputRead: a named text input, a regular file or a pipe (textInput.h).

#include "textInputStream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The one line for an input that is neither a regular file nor a pipe.
int refuseKind(const struct stat& info, const char* name, char* message, size_t messageSize)
{
    return textinput::report(textInputRefused, message, messageSize, name,
                             S_ISDIR(info.st_mode) ? "is a directory, not a file" : "not a regular file or a pipe");
}

bool readable(const struct stat& info) { return S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode); }

}  // namespace

extern "C" int textInputRead(const char* path, char** text, size_t* length, char* message, size_t messageSize)
{
    if (message != nullptr && messageSize > 0) message[0] = '\0';
    const char* name = path != nullptr ? path : "(null)";
    if (path == nullptr || text == nullptr || length == nullptr)
        return textinput::report(textInputRefused, message, messageSize, name,
                                 "no file name, or no place for the text");
    *text = nullptr;
    *length = 0;
    // A device or a directory is refused before it is opened (opening some
    // devices does something); the descriptor's own type is what counts,
    // should another file take the name in between.  A FIFO is opened
    // without waiting for a writer, then read with waiting.
    struct stat info;
    if (::stat(path, &info) != 0)
        return textinput::report(textInputRefused, message, messageSize, name, "cannot open", errno);
    if (!readable(info)) return refuseKind(info, name, message, messageSize);
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return textinput::report(textInputRefused, message, messageSize, name, "cannot open", errno);
    int status;
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        status = textinput::report(textInputRefused, message, messageSize, name, "cannot open", errno);
    } else if (!readable(info)) {
        status = refuseKind(info, name, message, messageSize);
    } else if (S_ISREG(info.st_mode) && static_cast<unsigned long long>(info.st_size) > TEXT_INPUT_MAX_BYTES) {
        status = textinput::refuseLength(name, message, messageSize);
    } else {
        status = textinput::readToEnd(fd, name, S_ISREG(info.st_mode) ? static_cast<size_t>(info.st_size) : 0, text,
                                      length, message, messageSize);
    }
    ::close(fd);
    return status;
}
