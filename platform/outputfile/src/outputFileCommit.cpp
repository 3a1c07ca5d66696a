// outputFileCommit and outputFileCommitAll: every output finished, then all
// renamed into place together or none.
//
// An existing target is swapped with its temporary (renameat2 with
// RENAME_EXCHANGE), so that until the last output is in place each old file
// still exists under the temporary's name and can be swapped back.  Where
// the file system cannot swap, a plain rename replaces the target, which
// then cannot be given back.

#include "outputFileRecord.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using outputfile::report;

namespace {

enum class Placed { Not, Swapped, Created, Replaced };

// Flushes an output to its device and closes it; false with errno set.
bool finish(outputFile* out)
{
    if (out->fault != 0) {
        errno = out->fault;
        return false;
    }
    // A pipe, a terminal or /dev/null has nothing to flush and says so.
    if (::fsync(out->fd) != 0 && !(out->direct && (errno == EINVAL || errno == EROFS || errno == ENOTSUP)))
        return false;
    const int fd = out->fd;
    out->fd = -1;
    return ::close(fd) == 0 || errno == EINTR;
}

bool targetIsTheReplacedFile(const outputFile* out)
{
    struct stat now;
    return ::fstatat(out->dirfd, out->target.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(now.st_mode) && now.st_dev == out->targetDevice && now.st_ino == out->targetInode;
}

// Moves the temporary onto the target; false with errno set.
bool place(outputFile* out, Placed* how)
{
    if (out->replaces && targetIsTheReplacedFile(out)) {
        if (::renameat2(out->dirfd, out->temporary.c_str(), out->dirfd, out->target.c_str(),
                        RENAME_EXCHANGE) == 0) {
            *how = Placed::Swapped;
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    }
    struct stat before;
    const bool existed = ::fstatat(out->dirfd, out->target.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
    if (::renameat(out->dirfd, out->temporary.c_str(), out->dirfd, out->target.c_str()) != 0) return false;
    *how = existed ? Placed::Replaced : Placed::Created;
    return true;
}

// Takes a placed output back out: a swapped target gets its old file again,
// a created one goes (it is this output's file).  A replaced one cannot.
void unplace(outputFile* out, Placed how)
{
    if (how == Placed::Swapped) {
        if (::renameat2(out->dirfd, out->temporary.c_str(), out->dirfd, out->target.c_str(),
                        RENAME_EXCHANGE) == 0)
            ::unlinkat(out->dirfd, out->temporary.c_str(), 0);
    } else if (how == Placed::Created &&
               outputfile::namesFile(out, out->target, out->tempDevice, out->tempInode)) {
        ::unlinkat(out->dirfd, out->target.c_str(), 0);
    }
}

void releaseAll(outputFile* const* outs, size_t count, bool removeTemporaries)
{
    for (size_t i = 0; i < count; ++i) outputfile::release(outs[i], removeTemporaries);
}

}  // namespace

extern "C" int outputFileCommitAll(outputFile* const* outs, size_t count, char* message, size_t messageSize)
{
    if (message != nullptr && messageSize > 0) message[0] = '\0';
    for (size_t i = 0; i < count; ++i)
        if (outs[i] == nullptr) {
            report(message, messageSize, "(null)", "no output to commit");
            releaseAll(outs, count, true);
            return -1;
        }
    for (size_t i = 0; i < count; ++i)
        if (!finish(outs[i])) {
            report(message, messageSize, outs[i]->path.c_str(), "cannot write: %s", std::strerror(errno));
            releaseAll(outs, count, true);
            return -1;
        }

    std::vector<Placed> placed(count, Placed::Not);
    {
        // Renames are quick: a terminating signal waits until the outputs
        // are all in place, or all back out.
        outputfile::SignalsHeld held;
        for (size_t i = 0; i < count; ++i) {
            if (outs[i]->direct) continue;
            if (!place(outs[i], &placed[i])) {
                report(message, messageSize, outs[i]->path.c_str(), "cannot put the new file in place: %s",
                       std::strerror(errno));
                for (size_t j = i; j-- > 0;) unplace(outs[j], placed[j]);
                releaseAll(outs, count, true);
                return -1;
            }
        }
        // In place: the temporaries' names now hold the old files, or nothing.
        for (size_t i = 0; i < count; ++i) {
            if (placed[i] == Placed::Swapped &&
                outputfile::namesFile(outs[i], outs[i]->temporary, outs[i]->targetDevice, outs[i]->targetInode))
                ::unlinkat(outs[i]->dirfd, outs[i]->temporary.c_str(), 0);
            outputfile::forgetTemporary(outs[i]->slot);
            outs[i]->slot = -1;
        }
    }
    for (size_t i = 0; i < count; ++i)
        if (outs[i]->dirSyncable && !outs[i]->direct) ::fsync(outs[i]->dirfd);
    releaseAll(outs, count, false);
    return 0;
}

extern "C" int outputFileCommit(outputFile* out, char* message, size_t messageSize)
{
    return outputFileCommitAll(&out, 1, message, messageSize);
}
