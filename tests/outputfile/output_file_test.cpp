// Output files: what each kind of target becomes, failed writes, terminating
// signals in the middle of a write, and outputs committed together.
#include "core_files.h"
#include "outputFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using coretest::ScratchDir;

namespace {

const std::string kOld = "old contents\n";
const std::string kNew = std::string(5000, 'n') + "\n";

std::string contents(const std::string& path)
{
    const std::vector<unsigned char> b = coretest::readBytes(path);
    return std::string(b.begin(), b.end());
}

void put(const std::string& path, const std::string& text, mode_t mode)
{
    coretest::writeBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

struct stat statOf(const std::string& path)
{
    struct stat info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Opens, writes kNew and commits; the message on failure, "" on success.
std::string writeNew(const std::string& path)
{
    char message[512];
    outputFile* out = outputFileOpen(path.c_str(), message, sizeof message);
    if (out == nullptr) return message;
    if (outputFileWrite(out, kNew.data(), kNew.size()) != 0) {
        outputFileDiscard(out);
        return "write failed";
    }
    return outputFileCommit(out, message, sizeof message) == 0 ? "" : message;
}

bool isRoot() { return ::geteuid() == 0; }

// The umask is the test's, whatever the environment's.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(old_); }

private:
    mode_t old_;
};

// ---------------------------------------------------------------------------
// Targets.  Each case prepares the scratch directory, names the path to write
// and says what must come of it: success, or the message's end; and what the
// directory holds afterwards (no temporary, whatever happened).

struct Target {
    const char* name;
    std::function<std::string(const ScratchDir&)> prepare;  // returns the path
    const char* fault;                                       // nullptr: success
    std::vector<std::string> entries;                        // the directory afterwards
    std::function<void(const ScratchDir&)> check;
};

class OutputTarget : public ::testing::TestWithParam<Target> {};

TEST_P(OutputTarget, BecomesWhatItShould)
{
    const Target& c = GetParam();
    UmaskGuard mask(022);
    ScratchDir dir;
    const std::string path = c.prepare(dir);
    if (path.empty()) GTEST_SKIP() << "needs root";
    const std::string result = writeNew(path);
    if (c.fault == nullptr) {
        EXPECT_EQ(result, "");
    } else {
        EXPECT_EQ(result, path + ": " + c.fault);
    }
    EXPECT_EQ(sorted(dir.entries()), sorted(c.entries));
    if (c.check) c.check(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Files, OutputTarget,
    ::testing::Values(
        Target{"new_file", [](const ScratchDir& d) { return d.file("new.bin"); }, nullptr, {"new.bin"},
               [](const ScratchDir& d) {
                   EXPECT_EQ(contents(d.file("new.bin")), kNew);
                   EXPECT_EQ(statOf(d.file("new.bin")).st_mode & 07777, 0644u) << "0666 under the umask";
               }},
        Target{"replaced_keeps_mode",
               [](const ScratchDir& d) {
                   put(d.file("old.bin"), kOld, 0604);
                   return d.file("old.bin");
               },
               nullptr, {"old.bin"},
               [](const ScratchDir& d) {
                   EXPECT_EQ(contents(d.file("old.bin")), kNew);
                   EXPECT_EQ(statOf(d.file("old.bin")).st_mode & 07777, 0604u);
               }},
        // Also for root: the file's write bits are the user's say.
        Target{"read_only",
               [](const ScratchDir& d) {
                   put(d.file("ro.bin"), kOld, 0444);
                   return d.file("ro.bin");
               },
               "not writable (mode 0444): left as it is", {"ro.bin"},
               [](const ScratchDir& d) { EXPECT_EQ(contents(d.file("ro.bin")), kOld); }},
        Target{"symbolic_link",
               [](const ScratchDir& d) {
                   EXPECT_EQ(::mkdir(d.file("sub").c_str(), 0755), 0);
                   put(d.file("sub/real.bin"), kOld, 0640);
                   EXPECT_EQ(::symlink("sub/real.bin", d.file("link").c_str()), 0);
                   return d.file("link");
               },
               nullptr, {"link", "sub"},
               [](const ScratchDir& d) {
                   EXPECT_TRUE(S_ISLNK(statOf(d.file("link")).st_mode)) << "the link stays a link";
                   EXPECT_EQ(contents(d.file("sub/real.bin")), kNew);
                   EXPECT_EQ(statOf(d.file("sub/real.bin")).st_mode & 07777, 0640u);
                   EXPECT_EQ(coretest::ScratchDir::entriesOf(d.file("sub")),
                             std::vector<std::string>{"real.bin"});
               }},
        // Creating a file at the far end of a link that leads nowhere would
        // put it where nobody asked; refused, as cp refuses it.
        Target{"dangling_symbolic_link",
               [](const ScratchDir& d) {
                   EXPECT_EQ(::symlink("nowhere.bin", d.file("dangling").c_str()), 0);
                   return d.file("dangling");
               },
               "a symbolic link to 'nowhere.bin', which does not exist: not writing through it",
               {"dangling"}, nullptr},
        Target{"device_node",
               [](const ScratchDir& d) {
                   if (!isRoot()) return std::string();
                   EXPECT_EQ(::mknod(d.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
                   return d.file("null");
               },
               nullptr, {"null"},
               [](const ScratchDir& d) {
                   const struct stat s = statOf(d.file("null"));
                   EXPECT_TRUE(S_ISCHR(s.st_mode));
                   EXPECT_EQ(s.st_rdev, makedev(1, 3));
               }},
        Target{"foreign_owner",
               [](const ScratchDir& d) {
                   if (!isRoot()) return std::string();
                   put(d.file("theirs.bin"), kOld, 0640);
                   EXPECT_EQ(::chown(d.file("theirs.bin").c_str(), 4242, 4343), 0);
                   return d.file("theirs.bin");
               },
               nullptr, {"theirs.bin"},
               [](const ScratchDir& d) {
                   const struct stat s = statOf(d.file("theirs.bin"));
                   EXPECT_EQ(s.st_uid, 4242u);
                   EXPECT_EQ(s.st_gid, 4343u);
                   EXPECT_EQ(s.st_mode & 07777, 0640u);
                   EXPECT_EQ(contents(d.file("theirs.bin")), kNew);
               }},
        // The name written gets a new file; the other name keeps the old one
        // (a snapshot made of hard links must not change under it).
        Target{"hard_link",
               [](const ScratchDir& d) {
                   put(d.file("a.bin"), kOld, 0644);
                   EXPECT_EQ(::link(d.file("a.bin").c_str(), d.file("b.bin").c_str()), 0);
                   return d.file("a.bin");
               },
               nullptr, {"a.bin", "b.bin"},
               [](const ScratchDir& d) {
                   EXPECT_EQ(contents(d.file("a.bin")), kNew);
                   EXPECT_EQ(contents(d.file("b.bin")), kOld);
                   EXPECT_EQ(statOf(d.file("b.bin")).st_nlink, 1u);
               }},
        Target{"long_name", [](const ScratchDir& d) { return d.file(std::string(250, 'x')); }, nullptr,
               {std::string(250, 'x')},
               [](const ScratchDir& d) { EXPECT_EQ(contents(d.file(std::string(250, 'x'))), kNew); }},
        Target{"directory",
               [](const ScratchDir& d) {
                   EXPECT_EQ(::mkdir(d.file("sub").c_str(), 0755), 0);
                   return d.file("sub");
               },
               "is a directory, not a file", {"sub"}, nullptr},
        Target{"dot", [](const ScratchDir& d) { return d.file("."); }, "is a directory, not a file", {},
               nullptr},
        Target{"trailing_slash", [](const ScratchDir& d) { return d.file("new/"); },
               "a file name cannot end in '/'", {}, nullptr}),
    [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

TEST(OutputTarget, MissingDirectoryIsNamed)
{
    ScratchDir dir;
    const std::string path = dir.file("no/such/x.bin");
    EXPECT_EQ(writeNew(path), path + ": cannot create a file in '" + dir.file("no/such") +
                                  "': No such file or directory");
    EXPECT_EQ(writeNew(""), "\"\": no file name");
}

// A FIFO is written directly, as it is: whoever reads it gets the bytes.
TEST(OutputTarget, FifoIsWrittenDirectly)
{
    ScratchDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::string received;
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(n));
        ::close(fd);
    });
    EXPECT_EQ(writeNew(fifo), "");
    reader.join();
    EXPECT_EQ(received, kNew);
    EXPECT_TRUE(S_ISFIFO(statOf(fifo).st_mode));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"fifo"});
}

// /dev/stdout and its kin name a descriptor already open: the bytes go
// through it, at its position and in its append mode, as a shell's
// redirection expects ("prog /dev/stdout >> log"), also through a link.
TEST(OutputTarget, DescriptorNamesWriteThroughTheDescriptor)
{
    ScratchDir dir;
    const std::string log = dir.file("log");
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "header\n", 7), 7);
    const ino_t inode = statOf(log).st_ino;
    const std::string viaProc = "/proc/self/fd/" + std::to_string(fd);
    ASSERT_EQ(::symlink(viaProc.c_str(), dir.file("link").c_str()), 0);
    for (const std::string& name : {"/dev/fd/" + std::to_string(fd), viaProc, dir.file("link")})
        EXPECT_EQ(writeNew(name), "") << name;
    ::close(fd);
    EXPECT_EQ(contents(log), "header\n" + kNew + kNew + kNew);
    EXPECT_EQ(statOf(log).st_ino, inode) << "the same file, not a replacement";
    EXPECT_EQ(sorted(dir.entries()), (std::vector<std::string>{"link", "log"}));

    const int readOnly = ::open(log.c_str(), O_RDONLY);
    const std::string name = "/dev/fd/" + std::to_string(readOnly);
    EXPECT_EQ(writeNew(name), name + ": descriptor " + std::to_string(readOnly) + " is not open for writing");
    ::close(readOnly);
}

// ---------------------------------------------------------------------------
// Symbolic links in a sticky world-writable directory (/tmp): the writer
// follows only what the kernel's protected_symlinks lets a process follow.
// The writer reads every link itself and never has the kernel follow one,
// so the refusal is its own and the system's setting plays no part (on a
// machine with protected_symlinks off these links would otherwise be
// followed).  As root, since only root can give a link another owner: the
// link leads to a root-owned file outside the sticky directory.

struct StickyLink {
    const char* name;
    mode_t dirMode;
    uid_t dirOwner;
    uid_t linkOwner;
    const char* through;  // written: "tmp/link", or a path through the directory link
    const char* refused;  // the link the message names; nullptr: followed
};

class StickyDirectoryLink : public ::testing::TestWithParam<StickyLink> {};

TEST_P(StickyDirectoryLink, IsFollowedOnlyWhereTheKernelWould)
{
    const StickyLink& c = GetParam();
    if (!isRoot()) GTEST_SKIP() << "needs root";
    ScratchDir dir;
    ASSERT_EQ(::mkdir(dir.file("safe").c_str(), 0755), 0);
    put(dir.file("safe/real.bin"), kOld, 0644);
    ASSERT_EQ(::mkdir(dir.file("tmp").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.file("tmp").c_str(), c.dirMode), 0);
    ASSERT_EQ(::chown(dir.file("tmp").c_str(), c.dirOwner, c.dirOwner), 0);
    ASSERT_EQ(::symlink(dir.file("safe/real.bin").c_str(), dir.file("tmp/link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("safe").c_str(), dir.file("tmp/dirlink").c_str()), 0);
    for (const char* link : {"tmp/link", "tmp/dirlink"})
        ASSERT_EQ(::lchown(dir.file(link).c_str(), c.linkOwner, c.linkOwner), 0);
    const std::string path = dir.file(c.through);
    const std::string result = writeNew(path);
    if (c.refused != nullptr) {
        const std::string link = dir.file(c.refused);
        EXPECT_EQ(result, path + ": the symbolic link '" + link +
                              "' is another user's, in a sticky world-writable directory: not following it");
        EXPECT_EQ(contents(dir.file("safe/real.bin")), kOld);
    } else {
        EXPECT_EQ(result, "");
        EXPECT_EQ(contents(dir.file("safe/real.bin")), kNew);
        EXPECT_EQ(statOf(dir.file("safe/real.bin")).st_uid, 0u) << "still root's file";
    }
    EXPECT_EQ(ScratchDir::entriesOf(dir.file("safe")), std::vector<std::string>{"real.bin"});
    EXPECT_EQ(sorted(ScratchDir::entriesOf(dir.file("tmp"))), (std::vector<std::string>{"dirlink", "link"}));
}

INSTANTIATE_TEST_SUITE_P(
    Links, StickyDirectoryLink,
    ::testing::Values(
        StickyLink{"another_users_link", 01777, 0, 4242, "tmp/link", "tmp/link"},
        StickyLink{"another_users_link_to_a_directory", 01777, 0, 4242, "tmp/dirlink/real.bin", "tmp/dirlink"},
        StickyLink{"the_directory_owners_link", 01777, 4343, 4343, "tmp/link", nullptr},
        StickyLink{"the_callers_own_link", 01777, 4343, 0, "tmp/link", nullptr},
        StickyLink{"a_directory_not_sticky", 0777, 0, 4242, "tmp/link", nullptr},
        StickyLink{"a_sticky_directory_not_world_writable", 01775, 0, 4242, "tmp/link", nullptr}),
    [](const ::testing::TestParamInfo<StickyLink>& info) { return std::string(info.param.name); });

// A link of another user's naming a descriptor (/proc/self/fd/N) is refused
// too: it would send the bytes into a file the process has open.
TEST(StickyDirectoryLink, ToADescriptorIsRefused)
{
    if (!isRoot()) GTEST_SKIP() << "needs root";
    ScratchDir dir;
    const std::string log = dir.file("log");
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::mkdir(dir.file("tmp").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.file("tmp").c_str(), 01777), 0);
    const std::string link = dir.file("tmp/fd");
    ASSERT_EQ(::symlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), 4242, 4242), 0);
    EXPECT_EQ(writeNew(link), link + ": the symbolic link '" + link +
                                  "' is another user's, in a sticky world-writable directory: not following it");
    ::close(fd);
    EXPECT_EQ(contents(log), "");
}

// ---------------------------------------------------------------------------
// Failures after the output was opened leave the target as it was.

// A file size limit makes the kernel refuse a write past 1 KiB (EFBIG) once
// the signal it would send is ignored: a disk that fills up, on demand.
class FullDisk {
public:
    FullDisk()
    {
        std::memset(&ignore_, 0, sizeof ignore_);
        ignore_.sa_handler = SIG_IGN;
        EXPECT_EQ(::sigaction(SIGXFSZ, &ignore_, &signal_), 0);
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &limit_), 0);
        struct rlimit small = limit_;
        small.rlim_cur = 1024;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    ~FullDisk()
    {
        ::setrlimit(RLIMIT_FSIZE, &limit_);
        ::sigaction(SIGXFSZ, &signal_, nullptr);
    }

private:
    struct sigaction ignore_, signal_;
    struct rlimit limit_;
};

TEST(OutputFailure, FailedWriteKeepsTheTargetAndRemovesTheTemporary)
{
    ScratchDir dir;
    const std::string path = dir.file("keep.bin");
    put(path, kOld, 0644);
    char message[256];
    int committed;
    {
        FullDisk full;
        outputFile* out = outputFileOpen(path.c_str(), message, sizeof message);
        ASSERT_NE(out, nullptr) << message;
        EXPECT_NE(outputFileWrite(out, kNew.data(), kNew.size()), 0);
        committed = outputFileCommit(out, message, sizeof message);
    }
    EXPECT_NE(committed, 0);
    EXPECT_EQ(std::string(message), path + ": cannot write: File too large");
    EXPECT_EQ(contents(path), kOld);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"keep.bin"});
}

TEST(OutputFailure, DiscardKeepsTheTarget)
{
    ScratchDir dir;
    const std::string path = dir.file("keep.bin");
    put(path, kOld, 0644);
    outputFile* out = outputFileOpen(path.c_str(), nullptr, 0);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(outputFileWrite(out, kNew.data(), kNew.size()), 0);
    EXPECT_EQ(dir.entries().size(), 2u) << "the temporary beside the target";
    outputFileDiscard(out);
    EXPECT_EQ(contents(path), kOld);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"keep.bin"});
}

// ---------------------------------------------------------------------------
// A terminating signal in the middle of a write ends the process and takes
// the temporary with it.  A child opens an output over an old file, writes
// part of it, tells the parent and waits; the parent sends the signal.
// SIGXFSZ comes from the kernel itself when the write passes a file size
// limit.  The target's name is long, so the temporary's must be cut to fit.

class SignalMidWrite : public ::testing::TestWithParam<int> {};

TEST_P(SignalMidWrite, LeavesNoTemporary)
{
    const int sig = GetParam();
    ScratchDir dir;
    const std::string path = dir.file(std::string(250, 's'));
    put(path, kOld, 0644);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        outputFile* out = outputFileOpen(path.c_str(), nullptr, 0);
        if (out == nullptr || outputFileWrite(out, kNew.data(), 100) != 0) ::_exit(3);
        if (sig == SIGXFSZ) {
            struct rlimit small = {4096, RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &small);
            const std::string more(8192, 'm');
            outputFileWrite(out, more.data(), more.size());  // the kernel signals here
            ::_exit(4);
        }
        if (::write(ready[1], "r", 1) != 1) ::_exit(5);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    if (sig != SIGXFSZ) {
        char byte;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        const std::vector<std::string> during = dir.entries();
        ASSERT_EQ(during.size(), 2u) << "the temporary exists while the child writes";
        for (const std::string& name : during)
            if (name != std::string(250, 's')) {
                EXPECT_LE(name.size(), static_cast<size_t>(NAME_MAX));
                EXPECT_EQ(name[0], '.') << name;
            }
        ASSERT_EQ(::kill(child, sig), 0);
    }
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig) << "the signal still ends the process";
    EXPECT_EQ(dir.entries(), std::vector<std::string>{std::string(250, 's')});
    EXPECT_EQ(contents(path), kOld);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalMidWrite, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGXFSZ),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// A host that handles or ignores a signal itself keeps it so.
TEST(SignalHandlers, TheHostsOwnAreLeftInPlace)
{
    ScratchDir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct sigaction own, ignore, seen;
        std::memset(&own, 0, sizeof own);
        own.sa_handler = [](int) {};
        std::memset(&ignore, 0, sizeof ignore);
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGTERM, &own, nullptr);
        ::sigaction(SIGHUP, &ignore, nullptr);
        outputFile* out = outputFileOpen(dir.file("x.bin").c_str(), nullptr, 0);
        if (out == nullptr) ::_exit(3);
        int fault = 0;
        ::sigaction(SIGTERM, nullptr, &seen);
        if (seen.sa_handler != own.sa_handler) fault |= 4;
        ::sigaction(SIGHUP, nullptr, &seen);
        if (seen.sa_handler != SIG_IGN) fault |= 8;
        ::sigaction(SIGINT, nullptr, &seen);
        if (seen.sa_handler == SIG_DFL) fault |= 16;  // the library's, where nobody had one
        outputFileDiscard(out);
        ::_exit(fault);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---------------------------------------------------------------------------
// Several outputs committed together: all in place, or none.

struct Pair {
    outputFile* out[2];
};

Pair openPair(const std::string& a, const std::string& b)
{
    char message[256];
    Pair p{{outputFileOpen(a.c_str(), message, sizeof message), outputFileOpen(b.c_str(), message, sizeof message)}};
    EXPECT_NE(p.out[0], nullptr);
    EXPECT_NE(p.out[1], nullptr);
    EXPECT_EQ(outputFileWrite(p.out[0], "first\n", 6), 0);
    EXPECT_EQ(outputFileWrite(p.out[1], "second\n", 7), 0);
    return p;
}

TEST(CommitAll, PutsEveryOutputInPlace)
{
    ScratchDir dir;
    put(dir.file("a.bin"), kOld, 0600);
    Pair p = openPair(dir.file("a.bin"), dir.file("b.bin"));
    char message[256];
    ASSERT_EQ(outputFileCommitAll(p.out, 2, message, sizeof message), 0) << message;
    EXPECT_EQ(contents(dir.file("a.bin")), "first\n");
    EXPECT_EQ(contents(dir.file("b.bin")), "second\n");
    EXPECT_EQ(statOf(dir.file("a.bin")).st_mode & 07777, 0600u);
    EXPECT_EQ(sorted(dir.entries()), (std::vector<std::string>{"a.bin", "b.bin"}));
}

// The second output cannot take its place (a directory took it meanwhile):
// the first, already renamed, gets its old file back, or goes when this
// commit created it; nothing else is touched.
TEST(CommitAll, OneThatCannotTakeItsPlaceTakesTheOthersBack)
{
    for (const bool firstExisted : {true, false}) {
        SCOPED_TRACE(firstExisted ? "first replaces a file" : "first is new");
        ScratchDir dir;
        if (firstExisted) put(dir.file("a.bin"), kOld, 0644);
        put(dir.file("b.bin"), kOld, 0644);
        const ino_t oldInode = firstExisted ? statOf(dir.file("a.bin")).st_ino : 0;
        Pair p = openPair(dir.file("a.bin"), dir.file("b.bin"));
        ASSERT_EQ(::unlink(dir.file("b.bin").c_str()), 0);
        ASSERT_EQ(::mkdir(dir.file("b.bin").c_str(), 0755), 0);
        char message[256];
        EXPECT_NE(outputFileCommitAll(p.out, 2, message, sizeof message), 0);
        EXPECT_EQ(std::string(message), dir.file("b.bin") + ": cannot put the new file in place: Is a directory");
        if (firstExisted) {
            EXPECT_EQ(contents(dir.file("a.bin")), kOld);
            EXPECT_EQ(statOf(dir.file("a.bin")).st_ino, oldInode) << "the very file, not a copy";
            EXPECT_EQ(sorted(dir.entries()), (std::vector<std::string>{"a.bin", "b.bin"}));
        } else {
            EXPECT_EQ(dir.entries(), std::vector<std::string>{"b.bin"});
        }
        EXPECT_TRUE(S_ISDIR(statOf(dir.file("b.bin")).st_mode));
    }
}

TEST(CommitAll, AFailedWriteCommitsNothing)
{
    ScratchDir dir;
    put(dir.file("a.bin"), kOld, 0644);
    put(dir.file("b.bin"), kOld, 0644);
    Pair p = openPair(dir.file("a.bin"), dir.file("b.bin"));
    char message[256];
    {
        FullDisk full;
        EXPECT_NE(outputFileWrite(p.out[1], kNew.data(), kNew.size()), 0);
    }
    EXPECT_NE(outputFileCommitAll(p.out, 2, message, sizeof message), 0);
    EXPECT_EQ(std::string(message), dir.file("b.bin") + ": cannot write: File too large");
    EXPECT_EQ(contents(dir.file("a.bin")), kOld);
    EXPECT_EQ(contents(dir.file("b.bin")), kOld);
    EXPECT_EQ(sorted(dir.entries()), (std::vector<std::string>{"a.bin", "b.bin"}));
}

}  // namespace
