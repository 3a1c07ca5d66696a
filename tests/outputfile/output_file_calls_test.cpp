// What an output asks of the kernel, seen through stand-ins of umask, fsync,
// fchmod and fchown linked in place of the C library's (-Wl,--wrap): the
// umask is never set, even for a moment, since another thread creating a
// file then would get the wrong permissions; a commit flushes the file and
// then the directory that names it, so that both survive a crash, and a
// batch flushes each directory once at its end; and a failure of any of
// these calls is reported, leaving the target as it was.
#include "core_files.h"
#include "core_image.h"
#include "mrcImageFile.h"
#include "outputFile.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
mode_t __real_umask(mode_t mask);
int __real_fsync(int fd);
int __real_fchmod(int fd, mode_t mode);
int __real_fchown(int fd, uid_t owner, gid_t group);

static int umaskCalls;
static std::vector<mode_t> syncedKinds;  // guarded by syncedLock: commits run on several threads
static std::mutex syncedLock;
// The errno each call fails with, 0 for none.
static int directorySyncFault, fchmodFault, fchownFault;

mode_t __wrap_umask(mode_t mask)
{
    ++umaskCalls;
    return __real_umask(mask);
}

int __wrap_fsync(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) == 0) {
        {
            const std::lock_guard<std::mutex> hold(syncedLock);
            syncedKinds.push_back(info.st_mode & S_IFMT);
        }
        if (S_ISDIR(info.st_mode) && directorySyncFault != 0) {
            errno = directorySyncFault;
            return -1;
        }
    }
    return __real_fsync(fd);
}

int __wrap_fchmod(int fd, mode_t mode)
{
    if (fchmodFault != 0) {
        errno = fchmodFault;
        return -1;
    }
    return __real_fchmod(fd, mode);
}

int __wrap_fchown(int fd, uid_t owner, gid_t group)
{
    if (fchownFault != 0) {
        errno = fchownFault;
        return -1;
    }
    return __real_fchown(fd, owner, group);
}
}

namespace {

using coretest::ScratchDir;

const std::string kOld = "old contents\n";

std::string contents(const std::string& path)
{
    const std::vector<unsigned char> b = coretest::readBytes(path);
    return std::string(b.begin(), b.end());
}

void put(const std::string& path, mode_t mode)
{
    coretest::writeBytes(path, std::vector<unsigned char>(kOld.begin(), kOld.end()));
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// Every call succeeds again after each test.
class OutputCalls : public ::testing::Test {
protected:
    void TearDown() override { directorySyncFault = fchmodFault = fchownFault = 0; }
};

TEST_F(OutputCalls, TheUmaskIsNeverSet)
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

TEST_F(OutputCalls, CommitSyncsTheFileThenItsDirectory)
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

// Each case makes one call fail (or none) while an output replaces a file
// of mode 0640, or makes a new one, and says what must come of it: the
// message of the open or of the commit, or success; a failure leaves the
// directory as it was.
struct Trouble {
    const char* name;
    bool replaces;
    int* fault;  // the call that fails
    int error;
    const char* openFault;    // nullptr: the open succeeds
    const char* commitFault;  // nullptr: the commit succeeds
};

class CallFailure : public OutputCalls, public ::testing::WithParamInterface<Trouble> {};

TEST_P(CallFailure, IsReportedOrTakenForWhatItMeans)
{
    const Trouble& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.file("t.bin");
    if (c.replaces) put(path, 0640);
    struct stat old{};
    if (c.replaces) {
        ASSERT_EQ(::stat(path.c_str(), &old), 0);
    }
    *c.fault = c.error;
    char message[256] = "";
    outputFile* out = outputFileOpen(path.c_str(), message, sizeof message);
    std::string result;
    if (out == nullptr) {
        result = message;
        EXPECT_NE(c.openFault, nullptr) << message;
        if (c.openFault != nullptr) {
            EXPECT_EQ(result, path + ": " + c.openFault);
        }
    } else {
        EXPECT_EQ(c.openFault, nullptr);
        ASSERT_EQ(outputFileWrite(out, "new\n", 4), 0);
        const int committed = outputFileCommit(out, message, sizeof message);
        if (c.commitFault == nullptr) {
            EXPECT_EQ(committed, 0) << message;
        } else {
            EXPECT_NE(committed, 0);
            EXPECT_EQ(std::string(message), path + ": " + c.commitFault);
        }
    }
    *c.fault = 0;
    const bool done = c.openFault == nullptr && c.commitFault == nullptr;
    if (done) {
        EXPECT_EQ(contents(path), "new\n");
        struct stat now;
        ASSERT_EQ(::stat(path.c_str(), &now), 0);
        if (c.replaces) {
            EXPECT_EQ(now.st_mode & 07777, 0640u);
        }
    } else if (c.replaces) {
        EXPECT_EQ(contents(path), kOld);
        struct stat now;
        ASSERT_EQ(::stat(path.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, old.st_ino) << "the very file, not a copy";
    }
    EXPECT_EQ(dir.entries(), done || c.replaces ? std::vector<std::string>{"t.bin"} : std::vector<std::string>{})
        << "no temporary is left";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CallFailure,
    ::testing::Values(
        Trouble{"directory_sync_fails_replacing", true, &directorySyncFault, EIO, nullptr,
                "cannot flush the directory to disk: Input/output error"},
        Trouble{"directory_sync_fails_creating", false, &directorySyncFault, EIO, nullptr,
                "cannot flush the directory to disk: Input/output error"},
        // A file system that cannot flush a directory at all.
        Trouble{"directory_sync_unsupported", true, &directorySyncFault, EINVAL, nullptr, nullptr},
        Trouble{"fchmod_fails", true, &fchmodFault, EIO,
                "cannot give the new file the old one's owner and mode: Input/output error", nullptr},
        // Not allowed to give the file away: the mode is still kept.
        Trouble{"fchown_not_allowed", true, &fchownFault, EPERM, nullptr, nullptr},
        Trouble{"fchown_fails", true, &fchownFault, EIO,
                "cannot give the new file the old one's owner and mode: Input/output error", nullptr}),
    [](const ::testing::TestParamInfo<Trouble>& info) { return std::string(info.param.name); });

// Commits of several threads in one batch into two directories: no
// directory is flushed until the batch ends, and then each once; a
// directory that cannot be flushed then is reported, its files in place.
TEST_F(OutputCalls, ABatchFlushesEachDirectoryOnceAtItsEnd)
{
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the flush fails" : "the flush succeeds");
        ScratchDir dir;
        ASSERT_EQ(::mkdir(dir.file("one").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(dir.file("two").c_str(), 0755), 0);
        outputFileBatch* batch = outputFileBatchNew();
        ASSERT_NE(batch, nullptr);
        syncedKinds.clear();
        std::vector<std::thread> threads;
        std::vector<std::string> faults(4);
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 5; ++i) {
                    char message[256] = "";
                    const std::string name = "f" + std::to_string(t) + "_" + std::to_string(i);
                    outputFile* outs[2] = {outputFileOpen(dir.file("one/" + name).c_str(), message, sizeof message),
                                           outputFileOpen(dir.file("two/" + name).c_str(), message, sizeof message)};
                    if (outs[0] == nullptr || outs[1] == nullptr ||
                        outputFileCommitAllInBatch(batch, outs, 2, message, sizeof message) != 0)
                        faults[t] = message;
                }
            });
        for (std::thread& t : threads) t.join();
        for (const std::string& fault : faults) EXPECT_EQ(fault, "");
        EXPECT_EQ(std::count(syncedKinds.begin(), syncedKinds.end(), S_IFREG), 40);
        EXPECT_EQ(std::count(syncedKinds.begin(), syncedKinds.end(), S_IFDIR), 0) << "none before the end";
        if (fails) directorySyncFault = EIO;
        char message[256] = "";
        const int ended = outputFileBatchEnd(batch, message, sizeof message);
        directorySyncFault = 0;
        EXPECT_EQ(std::count(syncedKinds.begin(), syncedKinds.end(), S_IFDIR), fails ? 1 : 2);
        if (fails) {
            EXPECT_NE(ended, 0);
            const std::string text = message;
            EXPECT_NE(text.find(": in place, but its directory cannot be flushed to disk: Input/output error"),
                      std::string::npos)
                << text;
        } else {
            EXPECT_EQ(ended, 0) << message;
        }
        EXPECT_EQ(ScratchDir::entriesOf(dir.file("one")).size(), 20u);
        EXPECT_EQ(sorted(ScratchDir::entriesOf(dir.file("one"))), sorted(ScratchDir::entriesOf(dir.file("two"))));
    }
}

}  // namespace
