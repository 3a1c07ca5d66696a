// Private to the output-file library: the record behind an outputFile, the
// registry of temporaries that a terminating signal removes, and messages.
#pragma once

#include "outputFile.h"

#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <string>
#include <sys/types.h>

struct outputFile {
    std::string path;         // as the caller named it, for messages
    int fd = -1;              // where the bytes go
    bool direct = false;      // a device, FIFO or terminal, written in place
    int dirfd = -1;           // the directory of target and temporary
    bool dirSyncable = false; // dirfd can be fsynced (opened for reading)
    std::string target;       // the target's name in dirfd
    std::string temporary;    // the temporary's name in dirfd
    bool replaces = false;    // the target existed as a regular file
    dev_t targetDevice = 0;   // ... and was this one
    ino_t targetInode = 0;
    dev_t tempDevice = 0;     // the temporary, to tell it from a stranger
    ino_t tempInode = 0;
    int slot = -1;            // registry slot of the temporary, -1 if none
    int fault = 0;            // errno of the first failed write
};

namespace outputfile {

// "path: fault" into message, when there is room for one.
__attribute__((format(printf, 4, 5)))
void report(char* message, size_t size, const char* path, const char* format, ...);

// The terminating signals whose default action must not leave a temporary
// behind, as a set, and blocked in the calling thread for the lifetime of
// the object, so that creating or renaming a temporary and recording it
// happen as one step.
sigset_t terminatingSignals();
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// Records the temporary `name` in directory dirfd so that a terminating
// signal removes it; installs the removing handler on every terminating
// signal still at its default action.  Returns the slot, or -1 when every
// slot is taken (the file is then only removed by the library's own paths).
int rememberTemporary(int dirfd, const char* name);
void forgetTemporary(int slot);

// Whether `name` in the output's directory is, not through a link, the
// file (device, inode): the one this output made or replaced, and not one
// that has taken its name since.
bool namesFile(const outputFile* out, const std::string& name, dev_t device, ino_t inode);

// Frees the record and its descriptors; removes the temporary if it still
// exists and is the one this output made.
void release(outputFile* out, bool removeTemporary);

}  // namespace outputfile
