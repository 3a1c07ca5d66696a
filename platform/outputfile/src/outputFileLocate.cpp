// Following an output's path to its directory and name, one component at a
// time from open directories: each symbolic link is read and its text
// followed here, so that the kernel never follows one on the output's
// behalf, and the rule of its protected_symlinks holds whatever the
// system's setting.  What is checked is what is used: a directory is opened
// without following a link and compared with what was examined.

#include "outputFileRecord.h"

#include <cerrno>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace outputfile {

std::string followedText(const std::string& linkPath, const std::string& text)
{
    if (!text.empty() && text[0] == '/') return text;
    const size_t slash = linkPath.rfind('/');
    return slash == std::string::npos ? text : linkPath.substr(0, slash + 1) + text;
}

bool linkRefused(const struct stat& link, const struct stat& directory)
{
    if (link.st_uid == ::geteuid()) return false;
    if ((directory.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return false;
    return link.st_uid != directory.st_uid;
}

namespace {

// The kernel's limit on the links one lookup follows; here also on how
// often a component that changed while it was examined is looked at again.
constexpr int kMostLinks = 40;

// The components of a path in order, the empty ones of "//" dropped.
std::deque<std::string> componentsOf(const std::string& path)
{
    std::deque<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t slash = path.find('/', at);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > at) parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

class Directory {
public:
    explicit Directory(int fd) : fd_(fd) {}
    ~Directory() { reset(-1); }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    int get() const { return fd_; }
    void reset(int fd)
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

int openRoot() { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }

}  // namespace

Located locate(const std::string& path, Location* location, std::string* linkText, std::string* refusedLink)
{
    Directory current(path[0] == '/' ? openRoot() : ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0) return Located::Fault;
    std::deque<std::string> parts = componentsOf(path);
    std::string walked = path[0] == '/' ? "/" : "";  // the directory reached, as text
    std::string shown = path;
    bool throughLastLink = false;
    int turns = 0;
    while (!parts.empty()) {
        const std::string part = parts.front();
        parts.pop_front();
        const bool last = parts.empty();
        if (!last && part == ".") continue;
        struct stat entry;
        if (::fstatat(current.get(), part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return Located::Fault;
            if (throughLastLink) return Located::DanglingLink;
            if (!last) return Located::NoDirectory;
            location->exists = false;
            location->name = part;
            location->shown = shown;
            location->dirfd = current.release();
            return Located::Found;
        }
        if (S_ISLNK(entry.st_mode)) {
            struct stat directory;
            if (::fstat(current.get(), &directory) != 0) return Located::Fault;
            if (linkRefused(entry, directory)) {
                *refusedLink = walked + part;
                errno = EACCES;
                return Located::ForeignLink;
            }
            if (++turns > kMostLinks) {
                errno = ELOOP;
                return Located::Fault;
            }
            char text[PATH_MAX];
            const ssize_t n = ::readlinkat(current.get(), part.c_str(), text, sizeof text - 1);
            if (n < 0) {
                if (errno != EINVAL) return Located::Fault;
                parts.push_front(part);  // no longer a link: looked at again
                continue;
            }
            text[n] = '\0';
            if (last) {
                if (!throughLastLink) *linkText = text;
                throughLastLink = true;
                shown = followedText(shown, text);
            }
            std::deque<std::string> more = componentsOf(text);
            parts.insert(parts.begin(), more.begin(), more.end());
            if (text[0] == '/') {
                current.reset(openRoot());
                if (current.get() < 0) return Located::Fault;
                walked = "/";
            }
            if (parts.empty()) parts.push_back(".");  // a link to "/"
            continue;
        }
        if (last) {
            location->exists = true;
            location->info = entry;
            location->name = part;
            location->shown = shown;
            location->dirfd = current.release();
            return Located::Found;
        }
        if (!S_ISDIR(entry.st_mode)) {
            errno = ENOTDIR;
            return Located::Fault;
        }
        const int next = ::openat(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened;
        const bool same = next >= 0 && ::fstat(next, &opened) == 0 && opened.st_dev == entry.st_dev &&
                          opened.st_ino == entry.st_ino;
        if (!same) {
            // Replaced since it was examined (by a link, say): looked at again.
            const int fault = errno;
            if (next >= 0) ::close(next);
            if (next < 0 && fault != ENOTDIR && fault != ELOOP && fault != ENOENT) return Located::Fault;
            if (++turns > kMostLinks) {
                errno = ELOOP;
                return Located::Fault;
            }
            parts.push_front(part);
            continue;
        }
        current.reset(next);
        walked += part + "/";
    }
    errno = ENOENT;
    return Located::Fault;
}

}  // namespace outputfile
