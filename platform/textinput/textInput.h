/*
 * textInput.h: a text input read whole, within bounds.
 *
 * textInputRead reads the file at `path`: a regular file, or a FIFO or a
 * pipe (as `prog <(...)` names one), read as a stream but opened without
 * waiting for a writer, so that a FIFO nobody writes to reads as empty.
 * Anything else is refused before it is opened: a directory, a device
 * (/dev/zero would never end, a terminal would wait for a user), a socket.
 * textInputReadDescriptor reads a descriptor already open, such as standard
 * input, as a stream, whatever it is.  Either way an input of more than
 * TEXT_INPUT_MAX_BYTES (64 MiB) is refused: a regular file by its size,
 * before it is read, a stream once it has gone past the limit.
 *
 * On success *text is a NUL-terminated copy of the bytes (which may hold
 * NUL bytes of their own), *length their count; release it with
 * textInputFree.  Each returns textInputDone, textInputRefused (the input
 * cannot be read, or is too long) or textInputNoMemory; on failure *text is
 * NULL and message (if not NULL) holds one line, "name: fault".
 *
 * Compiles as C99 and as C++.
 */
#ifndef TEXTINPUT_H
#define TEXTINPUT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TEXT_INPUT_MAX_BYTES ((size_t)64 << 20)

enum textInputStatus { textInputDone = 0, textInputRefused = 1, textInputNoMemory = 2 };

int textInputRead(const char* path, char** text, size_t* length, char* message, size_t messageSize);
/* `name` names the input in messages ("standard input"). */
int textInputReadDescriptor(int fd, const char* name, char** text, size_t* length, char* message,
                            size_t messageSize);
void textInputFree(char* text);

#ifdef __cplusplus
}
#endif

#endif /* TEXTINPUT_H */
