// What an output asks of the kernel, seen through stand-ins of umask and
// fsync linked in place of the C library's (-Wl,--wrap): the umask is never
// set, even for a moment, since another thread creating a file then would get
// the wrong permissions; and a commit flushes the file and then the directory
// that names it, so that both survive a crash.
#include "core_files.h"
#include "core_image.h"
#include "mrcImageFile.h"
#include "outputFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

extern "C" {
mode_t __real_umask(mode_t mask);
int __real_fsync(int fd);

static int umaskCalls;
static std::vector<mode_t> syncedKinds;

mode_t __wrap_umask(mode_t mask)
{
    ++umaskCalls;
    return __real_umask(mask);
}

int __wrap_fsync(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) == 0) syncedKinds.push_back(info.st_mode & S_IFMT);
    return __real_fsync(fd);
}
}

namespace {

using coretest::ScratchDir;

TEST(OutputCalls, TheUmaskIsNeverSet)
{
    ScratchDir dir;
    umaskCalls = 0;
    coretest::Image image(3, 2, 1, mrcFloatImage);
    char message[256];
    ASSERT_EQ(mrcFileWrite(&image.m, dir.file("new.mrc").c_str(), message, sizeof message), 0) << message;
    ASSERT_EQ(mrcFileWrite(&image.m, dir.file("new.mrc").c_str(), message, sizeof message), 0) << message;
    outputFile* out = outputFileOpen(dir.file("plain.bin").c_str(), message, sizeof message);
    ASSERT_NE(out, nullptr) << message;
    ASSERT_EQ(outputFileCommit(out, message, sizeof message), 0) << message;
    EXPECT_EQ(umaskCalls, 0);
}

TEST(OutputCalls, CommitSyncsTheFileThenItsDirectory)
{
    ScratchDir dir;
    char message[256];
    outputFile* out = outputFileOpen(dir.file("x.bin").c_str(), message, sizeof message);
    ASSERT_NE(out, nullptr) << message;
    ASSERT_EQ(outputFileWrite(out, "abc", 3), 0);
    syncedKinds.clear();
    ASSERT_EQ(outputFileCommit(out, message, sizeof message), 0) << message;
    EXPECT_EQ(syncedKinds, (std::vector<mode_t>{S_IFREG, S_IFDIR}));
}

}  // namespace
