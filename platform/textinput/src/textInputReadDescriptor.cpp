// textInputReadDescriptor, and the reading to the end that a named input
// shares with it.

#include "textInputStream.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace textinput {

// Reads a descriptor to its end into one growing malloc buffer, and hands that buffer over only on
// success. Each failure frees what was allocated and goes through report, which writes the message
// line and passes the status back, so a caller can return it directly. readToEnd leaves *text and
// *length untouched when it fails, so the entry points clear them first. The descriptor is left
// open for its owner to close.
int report(int status, char* message, size_t size, const char* name, const char* fault, int error)
{
    if (message != nullptr && size > 0)
        std::snprintf(message, size, "%s: %s%s%s", name, fault, error != 0 ? ": " : "",
                      error != 0 ? std::strerror(error) : "");
    return status;
}

int refuseLength(const char* name, char* message, size_t messageSize)
{
    static_assert(TEXT_INPUT_MAX_BYTES == size_t{64} << 20, "the message names the limit");
    return report(textInputRefused, message, messageSize, name, "longer than the 64 MiB a text input may have");
}

int readToEnd(int fd, const char* name, size_t expected, char** text, size_t* length, char* message,
              size_t messageSize)
{
    // One byte beyond the limit tells a long input from one of just the
    // limit; one more for the terminating NUL.
    size_t capacity = (expected < TEXT_INPUT_MAX_BYTES ? expected : TEXT_INPUT_MAX_BYTES) + 2;
    // A small or unknown size starts at 4096 bytes. An expected 10000 gives 10002, so after 10000
    // bytes one free byte remains for the read that finds the end, and nothing is reallocated.
    if (capacity < 4096) capacity = 4096;
    char* buffer = static_cast<char*>(std::malloc(capacity));
    if (buffer == nullptr) return report(textInputNoMemory, message, messageSize, name, "out of memory reading it");
    size_t used = 0;
    for (;;) {
        if (used + 1 == capacity) {
            // Doubling from 4096 reaches 67108864, and the next step is cut to 67108866, the limit
            // plus 2. A buffer of that size never grows again, since the length check below
            // refuses the input first.
            const size_t wider = capacity * 2 < TEXT_INPUT_MAX_BYTES + 2 ? capacity * 2 : TEXT_INPUT_MAX_BYTES + 2;
            char* grown = static_cast<char*>(std::realloc(buffer, wider));
            if (grown == nullptr) {
                std::free(buffer);
                return report(textInputNoMemory, message, messageSize, name, "out of memory reading it");
            }
            buffer = grown;
            capacity = wider;
        }
        // The growth above leaves at least one byte to ask for, so a result of 0 means the end of
        // the input.
        const ssize_t got = ::read(fd, buffer + used, capacity - 1 - used);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            // Saved first, because free may change errno.
            const int fault = errno;
            std::free(buffer);
            return report(textInputRefused, message, messageSize, name, "read error", fault);
        }
        used += static_cast<size_t>(got);
        if (used > TEXT_INPUT_MAX_BYTES) {
            std::free(buffer);
            return refuseLength(name, message, messageSize);
        }
    }
    buffer[used] = '\0';
    *text = buffer;
    *length = used;
    return textInputDone;
}

}  // namespace textinput

extern "C" int textInputReadDescriptor(int fd, const char* name, char** text, size_t* length, char* message,
                                       size_t messageSize)
{
    if (message != nullptr && messageSize > 0) message[0] = '\0';
    if (name == nullptr) name = "(input)";
    if (text == nullptr || length == nullptr)
        return textinput::report(textInputRefused, message, messageSize, name, "no place for the text");
    *text = nullptr;
    *length = 0;
    return textinput::readToEnd(fd, name, 0, text, length, message, messageSize);
}
