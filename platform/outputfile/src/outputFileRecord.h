// Private to the output-file library: the record behind an outputFile, the
// registry of temporaries that a terminating signal removes, and messages.
#pragma once

#include "outputFile.h"

#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

struct outputFile {
    std::string path;         // as the caller named it, for messages
    int fd = -1;              // where the bytes go
    bool direct = false;      // a device, FIFO or terminal, written in place
    int dirfd = -1;           // the directory of target and temporary
    bool dirSyncable = false; // dirfd can be fsynced (opened for reading)
    std::string target;       // the target's name in dirfd
    std::string temporary;    // the temporary's name in dirfd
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
// behind, as a set.
sigset_t terminatingSignals();

// A step that a terminating signal must not cut short: creating a temporary
// and recording it, a commit's renames, removing a temporary and forgetting
// it.  The signals are blocked in the calling thread for the lifetime of the
// object, and the removing handler, whichever thread runs it, waits until
// every such step under way has ended; once it has begun, a step that starts
// waits for the end of the process instead.  So the code inside makes only
// system calls: no allocation, no lock that the interrupted code may hold.
// Steps may nest.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// Installs the removing handler on every terminating signal still at its
// default action.  Called before a temporary is made, outside a SignalsHeld
// step (it may allocate).
void prepareSignalCleanup();

// Records the temporary `name` in directory dirfd so that a terminating
// signal removes it.  Returns the slot, or -1 when every slot is taken (the
// file is then only removed by the library's own paths).  Inside a
// SignalsHeld step with the file's creation.
int rememberTemporary(int dirfd, const char* name);
void forgetTemporary(int slot);

// Whether `name` in the output's directory is, not through a link, the
// file (device, inode): the one this output made, and not one that has
// taken its name since.
bool namesFile(const outputFile* out, const std::string& name, dev_t device, ino_t inode);

// Flushes a directory to disk; false with errno set.  A file system that
// cannot flush a directory at all says so with EINVAL (or EROFS, ENOTSUP):
// the renames in it are then as safe as it makes them, the files' own
// flushes succeeded, and refusing every output there would help nobody.
bool flushDirectory(int dirfd);

// Frees the record and its descriptors; removes the temporary if it still
// exists and is the one this output made.
void release(outputFile* out, bool removeTemporary);

// Where a path's file is: its directory, open (O_PATH), and its name there,
// every symbolic link on the way followed as the kernel follows it, except
// one that the kernel's protected_symlinks refuses (see locate()).
struct Location {
    int dirfd = -1;
    std::string name;
    std::string shown;      // the path as followed, for messages
    bool exists = false;    // and then what it is, not a link
    struct stat info {};
};

enum class Located {
    Found,
    NoDirectory,   // a directory on the way does not exist (errno ENOENT)
    DanglingLink,  // the last component is a link that leads nowhere
    ForeignLink,   // a link protected_symlinks refuses: `refusedLink`
    Fault          // another failure, errno set
};

// Follows `path` (no trailing slash) to its file.  `linkText` gets the text
// of the link the last component was, for messages; `refusedLink` the path
// of a refused link.  The caller closes location->dirfd.
Located locate(const std::string& path, Location* location, std::string* linkText, std::string* refusedLink);

// Where a link's text leads from the path that named the link, as text.
std::string followedText(const std::string& linkPath, const std::string& text);

// The rule of the kernel's protected_symlinks: a link in a sticky
// world-writable directory is followed only by its owner or when the
// directory's owner owns it too.
bool linkRefused(const struct stat& link, const struct stat& directory);

}  // namespace outputfile
