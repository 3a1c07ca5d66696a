// Private to the text-input library: reading a descriptor to its end within
// the limit, and messages.
#pragma once

#include "textInput.h"

#include <cstddef>

namespace textinput {

// "name: fault" into message (if not NULL), and with an errno
// "name: fault: its text"; returns `status`.
int report(int status, char* message, size_t size, const char* name, const char* fault, int error = 0);

// The line for an input longer than the limit; textInputRefused.
int refuseLength(const char* name, char* message, size_t messageSize);

// Reads fd to its end; `expected` is the size it is likely to have (0 when
// unknown), for the first allocation.
int readToEnd(int fd, const char* name, size_t expected, char** text, size_t* length, char* message,
              size_t messageSize);

}  // namespace textinput
