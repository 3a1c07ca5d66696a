// outputFileWrite and outputFileDescriptor: the bytes of an output.

#include "outputFileRecord.h"

#include <cerrno>
#include <unistd.h>

// Writes an output's bytes to its descriptor until all are taken, and keeps the first failure in
// the record so that later writes fail at once.
extern "C" int outputFileDescriptor(const outputFile* out) { return out != nullptr ? out->fd : -1; }

extern "C" int outputFileWrite(outputFile* out, const void* data, size_t bytes)
{
    if (out == nullptr) return -1;
    if (out->fault != 0) return -1;
    const char* at = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::write(out->fd, at, bytes);
        if (n < 0) {
            // A signal came before any byte was written, so the same range is tried again.
            if (errno == EINTR) continue;
            out->fault = errno;
            return -1;
        }
        if (n == 0) {  // no progress and no reason given
            out->fault = EIO;
            return -1;
        }
        at += n;
        bytes -= static_cast<size_t>(n);
    }
    return 0;
}
