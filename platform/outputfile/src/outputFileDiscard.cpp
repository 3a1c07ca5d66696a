// outputFileDiscard, and what every way out of an output shares: releasing
// its record and writing messages.

#include "outputFileRecord.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace outputfile {

void report(char* message, size_t size, const char* path, const char* format, ...)
{
    if (message == nullptr || size == 0) return;
    const int used = std::snprintf(message, size, "%s: ", path);
    // snprintf returns the length it wanted, not what it wrote: a 20-character path with size 16
    // gives 22, so message + used would lie past the buffer. The cut-off path then stands alone,
    // without the reason.
    if (used < 0 || static_cast<size_t>(used) >= size) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(message + used, size - static_cast<size_t>(used), format, args);
    va_end(args);
}

// Device and inode are compared because another writer may have taken the name since; a failed
// lookup counts as no match.
bool namesFile(const outputFile* out, const std::string& name, dev_t device, ino_t inode)
{
    struct stat now;
    return ::fstatat(out->dirfd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == device &&
           now.st_ino == inode;
}

// On false, errno still holds fsync's reason for the caller's message.
bool flushDirectory(int dirfd)
{
    return ::fsync(dirfd) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP;
}

// Ends the record's life; null is accepted because commitAll releases arrays that may hold null
// entries.
void release(outputFile* out, bool removeTemporary)
{
    if (out == nullptr) return;
    if (out->fd >= 0) ::close(out->fd);
    {
        // Removed and forgotten as one step for the signals that remove it.
        SignalsHeld held;
        if (removeTemporary && !out->temporary.empty() &&
            namesFile(out, out->temporary, out->tempDevice, out->tempInode))
            ::unlinkat(out->dirfd, out->temporary.c_str(), 0);
        forgetTemporary(out->slot);
    }
    // Closed only now, since the check and unlink above resolve names against it.
    if (out->dirfd >= 0) ::close(out->dirfd);
    delete out;
}

}  // namespace outputfile

extern "C" void outputFileDiscard(outputFile* out) { outputfile::release(out, true); }
