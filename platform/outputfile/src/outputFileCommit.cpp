// outputFileCommit, outputFileCommitAll and outputFileCommitAllInBatch:
// every output finished, then all renamed into place together or none.
//
// A target that exists is swapped with its temporary (renameat2 with
// RENAME_EXCHANGE), so that until the directory is flushed each old file
// still exists under the temporary's name and can be swapped back.  The
// swap takes whatever holds the target's name at that moment, also a file
// another writer put there since this output was opened: the temporary's
// name is private to the output, and what a swap leaves under it is what
// the target no longer holds, removed once the commit stands, as a rename
// onto the target would have removed it.  A target that does not exist is
// created by a rename that replaces nothing.  Where the file system can do
// neither, a plain rename replaces the target, which then cannot be given
// back.

#include "outputFileRecord.h"
#include "outputFileBatch.h"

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

bool cannotSwap(int fault) { return fault == EINVAL || fault == ENOSYS || fault == ENOTSUP; }

int swap(const outputFile* out)
{
    return ::renameat2(out->dirfd, out->temporary.c_str(), out->dirfd, out->target.c_str(), RENAME_EXCHANGE);
}

// Removes what a swap left under the temporary's name (never a directory:
// one that took the target's name is swapped straight back).
void removeSwappedOut(const outputFile* out)
{
    struct stat left;
    if (::fstatat(out->dirfd, out->temporary.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(left.st_mode))
        ::unlinkat(out->dirfd, out->temporary.c_str(), 0);
}

// Moves the temporary onto the target; false with errno set.  Inside a
// SignalsHeld step: system calls only.
bool place(outputFile* out, Placed* how)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (swap(out) == 0) {
            struct stat old;
            if (::fstatat(out->dirfd, out->temporary.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(old.st_mode)) {
                // A directory has taken the target's name: a rename onto it
                // would fail, and so does this.
                swap(out);
                errno = EISDIR;
                return false;
            }
            *how = Placed::Swapped;
            return true;
        }
        if (errno == ENOENT) {
            if (::renameat2(out->dirfd, out->temporary.c_str(), out->dirfd, out->target.c_str(), RENAME_NOREPLACE) ==
                0) {
                *how = Placed::Created;
                return true;
            }
            if (errno == EEXIST) continue;  // made meanwhile: swapped instead
        }
        if (!cannotSwap(errno)) return false;
        struct stat before;
        const bool existed = ::fstatat(out->dirfd, out->target.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
        if (::renameat(out->dirfd, out->temporary.c_str(), out->dirfd, out->target.c_str()) != 0) return false;
        *how = existed ? Placed::Replaced : Placed::Created;
        return true;
    }
    errno = EAGAIN;
    return false;
}

// Takes a placed output back out: a swapped target gets its old file again,
// a created one goes; a target that another writer has replaced since keeps
// that writer's file.  A replaced one cannot be taken back.  Inside a
// SignalsHeld step.
void unplace(outputFile* out, Placed how)
{
    if (how == Placed::Swapped) {
        for (int attempt = 0; attempt < 8 && outputfile::namesFile(out, out->target, out->tempDevice, out->tempInode);
             ++attempt) {
            if (swap(out) != 0) break;
            if (outputfile::namesFile(out, out->temporary, out->tempDevice, out->tempInode)) break;
            // Another writer's file had taken the target since: it goes back.
            if (swap(out) != 0) break;
        }
        removeSwappedOut(out);
    } else if (how == Placed::Created &&
               outputfile::namesFile(out, out->target, out->tempDevice, out->tempInode)) {
        ::unlinkat(out->dirfd, out->target.c_str(), 0);
    }
}

void releaseAll(outputFile* const* outs, size_t count, bool removeTemporaries)
{
    for (size_t i = 0; i < count; ++i) outputfile::release(outs[i], removeTemporaries);
}

// Flushes each directory the outputs were renamed in, once; the index of
// the first output whose directory cannot be flushed, or count.
size_t flushDirectories(outputFile* const* outs, size_t count, int* fault)
{
    std::vector<struct stat> done;
    for (size_t i = 0; i < count; ++i) {
        const outputFile* out = outs[i];
        if (out->direct || !out->dirSyncable) continue;
        struct stat dir;
        if (::fstat(out->dirfd, &dir) != 0) {
            *fault = errno;
            return i;
        }
        bool flushed = false;
        for (const struct stat& d : done) flushed = flushed || (d.st_dev == dir.st_dev && d.st_ino == dir.st_ino);
        if (flushed) continue;
        if (!outputfile::flushDirectory(out->dirfd)) {
            *fault = errno;
            return i;
        }
        done.push_back(dir);
    }
    return count;
}

int commitAll(outputFileBatch* batch, outputFile* const* outs, size_t count, char* message, size_t messageSize)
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
    size_t failed = count;
    int fault = 0;
    {
        // Renames are quick: a terminating signal waits until the outputs
        // are all in place, or all back out.
        outputfile::SignalsHeld held;
        for (size_t i = 0; i < count && failed == count; ++i) {
            if (outs[i]->direct) continue;
            if (!place(outs[i], &placed[i])) {
                fault = errno;
                failed = i;
                for (size_t j = i; j-- > 0;) unplace(outs[j], placed[j]);
            }
        }
    }
    if (failed < count) {
        report(message, messageSize, outs[failed]->path.c_str(), "cannot put the new file in place: %s",
               std::strerror(fault));
        releaseAll(outs, count, true);
        return -1;
    }
    // The old files stay under the temporaries' names until the renames
    // are on disk, so that a directory that cannot be flushed leaves the
    // targets as they were.  A batch flushes its directories at its end.
    if (batch == nullptr) failed = flushDirectories(outs, count, &fault);
    {
        outputfile::SignalsHeld held;
        for (size_t i = 0; i < count; ++i) {
            if (failed < count)
                unplace(outs[i], placed[i]);
            else if (placed[i] == Placed::Swapped)
                removeSwappedOut(outs[i]);
            outputfile::forgetTemporary(outs[i]->slot);
            outs[i]->slot = -1;
        }
    }
    if (failed < count) {
        report(message, messageSize, outs[failed]->path.c_str(), "cannot flush the directory to disk: %s",
               std::strerror(fault));
        releaseAll(outs, count, true);
        return -1;
    }
    if (batch != nullptr && outputfile::keepForBatch(batch, outs, count, message, messageSize) != 0) {
        releaseAll(outs, count, false);
        return -1;
    }
    releaseAll(outs, count, false);
    return 0;
}

}  // namespace

extern "C" int outputFileCommitAll(outputFile* const* outs, size_t count, char* message, size_t messageSize)
{
    return commitAll(nullptr, outs, count, message, messageSize);
}

extern "C" int outputFileCommitAllInBatch(outputFileBatch* batch, outputFile* const* outs, size_t count,
                                          char* message, size_t messageSize)
{
    if (batch == nullptr) {
        report(message, messageSize, "(null)", "no batch to commit in");
        releaseAll(outs, count, true);
        return -1;
    }
    return commitAll(batch, outs, count, message, messageSize);
}

extern "C" int outputFileCommit(outputFile* out, char* message, size_t messageSize)
{
    return outputFileCommitAll(&out, 1, message, messageSize);
}
