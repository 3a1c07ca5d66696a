// outputFileBatchNew and outputFileBatchEnd: commits whose directories are
// flushed once for the batch, at its end, rather than once per commit.

#include "outputFileBatch.h"
#include "outputFileRecord.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

struct outputFileBatch {
    struct Directory {
        dev_t device;
        ino_t inode;
        int fd;
        std::string path;  // an output committed there, for messages
    };
    std::mutex lock;  // commits of several threads share a batch
    std::vector<Directory> directories;
};

namespace outputfile {

namespace {

// The line for a committed output whose directory could not be flushed
// (errno says why); -1.
int unflushed(const std::string& path, char* message, size_t messageSize)
{
    report(message, messageSize, path.c_str(), "in place, but its directory cannot be flushed to disk: %s",
           std::strerror(errno));
    return -1;
}

}  // namespace

int keepForBatch(outputFileBatch* batch, outputFile* const* outs, size_t count, char* message, size_t messageSize)
{
    for (size_t i = 0; i < count; ++i) {
        const outputFile* out = outs[i];
        if (out->direct || !out->dirSyncable) continue;
        struct stat dir;
        bool kept = false;
        if (::fstat(out->dirfd, &dir) == 0) {
            const std::lock_guard<std::mutex> hold(batch->lock);
            for (const outputFileBatch::Directory& d : batch->directories)
                kept = kept || (d.device == dir.st_dev && d.inode == dir.st_ino);
            const int fd = kept ? -1 : ::fcntl(out->dirfd, F_DUPFD_CLOEXEC, 0);
            if (fd >= 0) {
                try {
                    batch->directories.push_back({dir.st_dev, dir.st_ino, fd, out->path});
                    kept = true;
                } catch (const std::bad_alloc&) {
                    ::close(fd);
                }
            }
        }
        if (!kept && !flushDirectory(out->dirfd)) return unflushed(out->path, message, messageSize);
    }
    return 0;
}

}  // namespace outputfile

extern "C" outputFileBatch* outputFileBatchNew(void) { return new (std::nothrow) outputFileBatch; }

extern "C" int outputFileBatchEnd(outputFileBatch* batch, char* message, size_t messageSize)
{
    if (message != nullptr && messageSize > 0) message[0] = '\0';
    if (batch == nullptr) return 0;
    int result = 0;
    for (const outputFileBatch::Directory& d : batch->directories) {
        if (result == 0 && !outputfile::flushDirectory(d.fd))
            result = outputfile::unflushed(d.path, message, messageSize);
        ::close(d.fd);
    }
    delete batch;
    return result;
}
