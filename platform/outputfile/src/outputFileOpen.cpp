// outputFileOpen: what the path names decides how it is written (see
// outputFile.h); a regular file gets a fresh temporary beside it.

#include "outputFileRecord.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

using outputfile::report;

namespace {

// Whether the process may write the existing file `info`, `name` in dirfd.
// The kernel lets root write anything, but a file whose every write bit is
// off was made read-only on purpose, so root too needs one of them.
bool mayWrite(int dirfd, const std::string& name, const struct stat& info)
{
    if (::geteuid() == 0) return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    return ::faccessat(dirfd, name.c_str(), W_OK, AT_EACCESS) == 0;
}

// Directory part and name part of a path without a trailing slash.
void split(const std::string& path, std::string* dir, std::string* name)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *dir = ".";
        *name = path;
    } else {
        *dir = slash == 0 ? "/" : path.substr(0, slash);
        *name = path.substr(slash + 1);
    }
}

// The descriptor a path names, as /dev/stdout, /dev/fd/3 or /proc/self/fd/3
// do (also through symbolic links to them), or -1.  Such a path means the
// file the process already has open: writing it shares that descriptor's
// position and append mode, as a shell's redirection expects, where opening
// the path anew would start at offset 0 of a regular file and replacing it
// would drop what others wrote there.  A link on the way that
// protected_symlinks refuses ends the search: -2, its path in *refused.
int namedDescriptor(const std::string& path, std::string* refused)
{
    std::string p = path;
    for (int hop = 0; hop < 40; ++hop) {
        static const char* const kStreams[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
        for (int n = 0; n < 3; ++n)
            if (p == kStreams[n]) return n;
        const std::string self = "/proc/" + std::to_string(::getpid()) + "/fd/";
        for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                          std::string("/proc/thread-self/fd/"), self}) {
            if (p.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string digits = p.substr(prefix.size());
            if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
                continue;
            return std::stoi(digits);
        }
        char to[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), to, sizeof to - 1);
        if (n <= 0) return -1;
        to[n] = '\0';
        struct stat link, directory;
        std::string dir, name;
        split(p, &dir, &name);
        if (::lstat(p.c_str(), &link) == 0 && ::stat(dir.c_str(), &directory) == 0 &&
            outputfile::linkRefused(link, directory)) {
            *refused = p;
            return -2;
        }
        p = outputfile::followedText(p, to);
    }
    return -1;
}

// Six characters from [A-Za-z0-9], from the kernel's generator when it
// answers at once, else from the clock, the process and a counter.
std::string randomSuffix()
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static std::atomic<uint64_t> counter{0};
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 20) ^
                       (static_cast<uint64_t>(::getpid()) << 40) ^ (++counter * 0x9e3779b97f4a7c15u);
        for (unsigned char& b : bytes) {
            mix ^= mix >> 29;
            mix *= 0xbf58476d1ce4e5b9u;
            b = static_cast<unsigned char>(mix >> 56);
        }
    }
    std::string suffix;
    for (const unsigned char b : bytes) suffix += kAlphabet[b % (sizeof kAlphabet - 1)];
    return suffix;
}

// The directory the temporary goes into, reached as an O_PATH handle: open
// it for reading, so that it can be fsynced, or, in a directory the process
// may write but not list, keep the bare handle.
void openDirectory(outputFile* out)
{
    const int readable = ::openat(out->dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    out->dirSyncable = readable >= 0;
    if (readable >= 0) {
        ::close(out->dirfd);
        out->dirfd = readable;
    }
}

// Creates the temporary for `name` in out->dirfd, mode 0666 under the umask.
bool createTemporary(outputFile* out, const std::string& name)
{
    long nameMax = ::fpathconf(out->dirfd, _PC_NAME_MAX);
    if (nameMax <= 0 || nameMax > NAME_MAX) nameMax = NAME_MAX;
    const std::string tail = ".tmp-";
    const size_t room = static_cast<size_t>(nameMax) - 1 - tail.size() - 6;  // "." ... tail XXXXXX
    const std::string stem = "." + name.substr(0, room) + tail;
    outputfile::prepareSignalCleanup();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = stem + randomSuffix();
        int fd, slot;
        {
            // Creating and recording the temporary is one step for the
            // signals that remove it.
            outputfile::SignalsHeld held;
            fd = ::openat(out->dirfd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            slot = fd >= 0 ? outputfile::rememberTemporary(out->dirfd, candidate.c_str()) : -1;
        }
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        out->fd = fd;
        out->temporary = candidate;
        out->slot = slot;
        struct stat made;
        if (::fstat(fd, &made) != 0) return false;
        out->tempDevice = made.st_dev;
        out->tempInode = made.st_ino;
        return true;
    }
    errno = EEXIST;
    return false;
}

// The replaced file's owner and group where the process may give them, and
// then its permissions (after chown, which may clear set-id bits).  Set-id
// bits are kept only with the owner and group they belong to.  0, or the
// errno of a failure other than not being allowed to give the file away
// (EPERM) or an owner this user namespace cannot name (EINVAL): a file left
// with the temporary's mode, 0666 under the umask, could be open to more
// users than the old one was.
int keepOwnerAndMode(int fd, const struct stat& old)
{
    bool sameOwners = ::fchown(fd, old.st_uid, old.st_gid) == 0;
    if (!sameOwners) {
        if (errno != EPERM && errno != EINVAL) return errno;
        if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM && errno != EINVAL)
            return errno;
        struct stat now;
        if (::fstat(fd, &now) != 0) return errno;
        sameOwners = now.st_uid == old.st_uid && now.st_gid == old.st_gid;
    }
    return ::fchmod(fd, old.st_mode & (sameOwners ? 07777 : 0777)) == 0 ? 0 : errno;
}

// The line for a link that protected_symlinks refuses to follow.
outputFile* refuseLink(const char* path, const std::string& link, char* message, size_t messageSize)
{
    report(message, messageSize, path,
           "the symbolic link '%s' is another user's, in a sticky world-writable directory: not following it",
           link.c_str());
    return nullptr;
}

}  // namespace

extern "C" outputFile* outputFileOpen(const char* path, char* message, size_t messageSize)
{
    if (message != nullptr && messageSize > 0) message[0] = '\0';
    if (path == nullptr || path[0] == '\0') {
        report(message, messageSize, path == nullptr ? "(null)" : "\"\"", "no file name");
        return nullptr;
    }
    // Until it is handed over, a failure releases what the output holds.
    auto releaseAll = [](outputFile* o) { outputfile::release(o, true); };
    std::unique_ptr<outputFile, decltype(releaseAll)> out(new outputFile, releaseAll);
    out->path = path;

    std::string refused;
    const int named = namedDescriptor(path, &refused);
    if (named == -2) return refuseLink(path, refused, message, messageSize);
    if (named >= 0) {
        const int flags = ::fcntl(named, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
            report(message, messageSize, path, "descriptor %d is not open for writing", named);
            return nullptr;
        }
        out->direct = true;
        out->fd = ::fcntl(named, F_DUPFD_CLOEXEC, 0);
        if (out->fd < 0) {
            report(message, messageSize, path, "cannot open: %s", std::strerror(errno));
            return nullptr;
        }
        return out.release();
    }

    if (out->path.back() == '/') {
        struct stat info;
        report(message, messageSize, path,
               ::stat(path, &info) == 0 && S_ISDIR(info.st_mode) ? "is a directory, not a file"
                                                                  : "a file name cannot end in '/'");
        return nullptr;
    }
    outputfile::Location where;
    std::string linkText;
    switch (outputfile::locate(out->path, &where, &linkText, &refused)) {
        case outputfile::Located::Found: break;
        case outputfile::Located::NoDirectory: {
            std::string dir, name;
            split(out->path, &dir, &name);
            report(message, messageSize, path, "cannot create a file in '%s': %s", dir.c_str(),
                   std::strerror(ENOENT));
            return nullptr;
        }
        case outputfile::Located::DanglingLink:
            report(message, messageSize, path,
                   "a symbolic link to '%s', which does not exist: not writing through it", linkText.c_str());
            return nullptr;
        case outputfile::Located::ForeignLink: return refuseLink(path, refused, message, messageSize);
        case outputfile::Located::Fault:
            report(message, messageSize, path, "cannot write there: %s", std::strerror(errno));
            return nullptr;
    }
    out->dirfd = where.dirfd;
    out->target = where.name;
    const struct stat& info = where.info;
    if (where.exists && S_ISDIR(info.st_mode)) {
        report(message, messageSize, path, "is a directory, not a file");
        return nullptr;
    }
    if (where.exists && !mayWrite(out->dirfd, out->target, info)) {
        report(message, messageSize, path, "not writable (mode %04o): left as it is",
               static_cast<unsigned>(info.st_mode & 07777));
        return nullptr;
    }
    if (where.exists && !S_ISREG(info.st_mode)) {
        out->direct = true;
        out->fd = ::openat(out->dirfd, out->target.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (out->fd < 0) {
            report(message, messageSize, path, "cannot open: %s", std::strerror(errno));
            return nullptr;
        }
        return out.release();
    }

    // A regular file, or none yet: the temporary goes beside it (beside the
    // file a symbolic link leads to).
    openDirectory(out.get());
    if (!createTemporary(out.get(), out->target)) {
        const int fault = errno;
        std::string dir, name;
        split(where.shown, &dir, &name);
        report(message, messageSize, path, "cannot create a temporary file in '%s': %s", dir.c_str(),
               std::strerror(fault));
        return nullptr;
    }
    if (where.exists) {
        if (const int fault = keepOwnerAndMode(out->fd, info)) {
            report(message, messageSize, path, "cannot give the new file the old one's owner and mode: %s",
                   std::strerror(fault));
            return nullptr;
        }
    }
    return out.release();
}
