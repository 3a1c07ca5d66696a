// The CPUs a job may use: the affinity mask (what taskset and SLURM set),
// within the cgroup's CPU quota (read from fake cgroup trees), and the one
// rule for a job's thread count, which the search and the section jobs
// follow.
#include "mrcImageJob.h"
#include "mrcImageSearch.h"

#include "cgroupLimits.h"
#include "owned_image.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A directory tree of the given files (relative names) under a fresh
// temporary directory, removed when it goes.
class FakeRoot {
public:
    // Names are joined to the root, so they must be relative; a leading slash would replace the
    // root in the joined path. Parent directories are made first because an ofstream creates none.
    // The stream is a temporary, so each file is flushed and closed before the next one. An empty
    // map leaves an empty directory, which is how the cases without proc files are made.
    explicit FakeRoot(const std::map<std::string, std::string>& files) {
        char pattern[] = "/tmp/mrcops-cgroup-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array and
        // not a string literal.
        root_ = ::mkdtemp(pattern);
        for (const auto& [name, text] : files) {
            const fs::path path = fs::path(root_) / name;
            fs::create_directories(path.parent_path());
            std::ofstream(path) << text;
        }
    }
    ~FakeRoot() { fs::remove_all(root_); }
    const std::string& path() const { return root_; }

private:
    std::string root_;
};

// In a mountinfo line the fourth field is the part of the hierarchy that is mounted, the fifth the
// mount point, and the type follows the lone dash. With "/" as the fourth field, the whole cgroup
// path goes below the mount point.
const std::string kV2Mount = "30 25 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
// The tmpfs line is only the parent directory, not a hierarchy. A v1 hierarchy is known by the
// controllers in its last field. Both stand here so that the CPU and the memory cases each have to
// pick their own.
const std::string kV1Mounts =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
    "38 36 0:34 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";

struct QuotaCase {
    const char* name;
    std::map<std::string, std::string> files;
    int cpus;  // what cgroupCpuLimit gives: 0 for no quota
};

// Rounding up keeps a small quota apart from none: 20000 of 100000 is 0.2 CPU and gives 1, while 0
// means no quota.
TEST(CgroupCpuLimit, QuotaOverPeriodRoundedUpAlongTheCgroupAndItsParents) {
    const std::string cgroup = "proc/self/cgroup";
    // In the parent's case task_1 says max and step_0 has no cpu.max at all, so the walk must pass
    // both to reach 400000 / 100000 = 4 in job_7. In the container the mounted part /kubepods/pod1
    // is taken off /kubepods/pod1/box, which leaves /box below the mount point. The \040 is how
    // mountinfo writes a blank, and the directory on disk has the real one. In the v1 quota case
    // the memory line comes first and must be passed over.
    const QuotaCase cases[] = {
        {"v2, no quota", {{"proc/self/mountinfo", kV2Mount}, {cgroup, "0::/user.slice\n"},
                          {"sys/fs/cgroup/user.slice/cpu.max", "max 100000\n"}}, 0},
        {"v2, two and a half CPUs", {{"proc/self/mountinfo", kV2Mount}, {cgroup, "0::/job_7/step_0\n"},
                                     {"sys/fs/cgroup/job_7/step_0/cpu.max", "250000 100000\n"}}, 3},
        {"v2, a quota below one period", {{"proc/self/mountinfo", kV2Mount}, {cgroup, "0::/a\n"},
                                          {"sys/fs/cgroup/a/cpu.max", "20000 100000\n"}}, 1},
        {"v2, the parent's quota", {{"proc/self/mountinfo", kV2Mount}, {cgroup, "0::/job_7/step_0/task_1\n"},
                                    {"sys/fs/cgroup/job_7/step_0/task_1/cpu.max", "max 100000\n"},
                                    {"sys/fs/cgroup/job_7/cpu.max", "400000 100000\n"}}, 4},
        {"v2, the smaller of child and parent", {{"proc/self/mountinfo", kV2Mount}, {cgroup, "0::/p/c\n"},
                                                 {"sys/fs/cgroup/p/c/cpu.max", "300000 100000\n"},
                                                 {"sys/fs/cgroup/p/cpu.max", "800000 100000\n"}}, 3},
        {"v2, mounted from the cgroup down (a container)",
         {{"proc/self/mountinfo", "30 25 0:26 /kubepods/pod1 /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
          {cgroup, "0::/kubepods/pod1/box\n"}, {"sys/fs/cgroup/box/cpu.max", "150000 50000\n"}}, 3},
        {"v2, a mount point with a blank",
         {{"proc/self/mountinfo", "30 25 0:26 / /cg\\040two rw - cgroup2 cgroup2 rw\n"}, {cgroup, "0::/x\n"},
          {"cg two/x/cpu.max", "200000 100000\n"}}, 2},
        {"v2, an unreadable cpu.max", {{"proc/self/mountinfo", kV2Mount}, {cgroup, "0::/a\n"},
                                       {"sys/fs/cgroup/a/cpu.max", "lots\n"}}, 0},
        {"v1, a quota", {{"proc/self/mountinfo", kV1Mounts}, {cgroup, "5:memory:/m\n4:cpu,cpuacct:/slurm/uid_0/job_3\n"},
                         {"sys/fs/cgroup/cpu,cpuacct/slurm/uid_0/job_3/cpu.cfs_quota_us", "600000\n"},
                         {"sys/fs/cgroup/cpu,cpuacct/slurm/uid_0/job_3/cpu.cfs_period_us", "100000\n"}}, 6},
        {"v1, quota -1 (none)", {{"proc/self/mountinfo", kV1Mounts}, {cgroup, "4:cpu,cpuacct:/\n"},
                                 {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
                                 {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}}, 0},
        {"v1, only a memory hierarchy", {{"proc/self/mountinfo", "38 36 0:34 / /m rw - cgroup cgroup rw,memory\n"},
                                          {cgroup, "5:memory:/\n"}, {"m/cpu.cfs_quota_us", "100000\n"},
                                          {"m/cpu.cfs_period_us", "100000\n"}}, 0},
        {"no proc files", {}, 0},
    };
    for (const QuotaCase& c : cases) {
        // A new tree for each row, so no file of an earlier row can answer for a later one.
        const FakeRoot root(c.files);
        EXPECT_EQ(imagejobs::cgroupCpuLimit(root.path()), c.cpus) << c.name;
    }
}

struct MemoryCase {
    const char* name;
    std::map<std::string, std::string> files;
    // 0 is a real answer here, a limit that is used up, so no limit needs a value of its own.
    long long left;  // what cgroupMemoryLeft gives: -1 for no limit
};

TEST(CgroupMemoryLeft, LimitLessUsageAlongTheCgroupAndItsParents) {
    const std::string cgroup = "proc/self/cgroup";
    // Worked rows: 8589934592 - 1073741824 = 7516192768; the child leaves 4000 - 1000 = 3000 but
    // the parent 5000 - 4500 = 500, so 500 counts. Usage over the limit (4096 of 4000) gives 0,
    // since a negative result could be taken for no limit. With no usage file the whole limit is
    // left. The v1 value 9223372036854771712 is 2^63 - 4096, a number that stands for no limit,
    // where v2 writes max.
    const MemoryCase cases[] = {
        {"v2, no limit", {{"proc/self/mountinfo", kV2Mount}, {cgroup, "0::/user.slice\n"},
                          {"sys/fs/cgroup/user.slice/memory.max", "max\n"},
                          {"sys/fs/cgroup/user.slice/memory.current", "1000\n"}}, -1},
        {"v2, a job's limit", {{"proc/self/mountinfo", kV2Mount}, {cgroup, "0::/job_7/step_0\n"},
                               {"sys/fs/cgroup/job_7/step_0/memory.max", "8589934592\n"},
                               {"sys/fs/cgroup/job_7/step_0/memory.current", "1073741824\n"}}, 7516192768LL},
        {"v2, the parent leaves less", {{"proc/self/mountinfo", kV2Mount}, {cgroup, "0::/p/c\n"},
                                        {"sys/fs/cgroup/p/c/memory.max", "4000\n"},
                                        {"sys/fs/cgroup/p/c/memory.current", "1000\n"},
                                        {"sys/fs/cgroup/p/memory.max", "5000\n"},
                                        {"sys/fs/cgroup/p/memory.current", "4500\n"}}, 500},
        {"v2, used up", {{"proc/self/mountinfo", kV2Mount}, {cgroup, "0::/a\n"},
                         {"sys/fs/cgroup/a/memory.max", "4000\n"}, {"sys/fs/cgroup/a/memory.current", "4096\n"}}, 0},
        {"v2, no usage to read", {{"proc/self/mountinfo", kV2Mount}, {cgroup, "0::/a\n"},
                                  {"sys/fs/cgroup/a/memory.max", "4000\n"}}, 4000},
        {"v2, in a container", {{"proc/self/mountinfo", "30 25 0:26 /kubepods/pod1 /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
                                {cgroup, "0::/kubepods/pod1\n"}, {"sys/fs/cgroup/memory.max", "3000\n"},
                                {"sys/fs/cgroup/memory.current", "1000\n"}}, 2000},
        {"v1, a limit", {{"proc/self/mountinfo", kV1Mounts}, {cgroup, "5:memory:/slurm/uid_0/job_3\n4:cpu,cpuacct:/\n"},
                         {"sys/fs/cgroup/memory/slurm/uid_0/job_3/memory.limit_in_bytes", "2147483648\n"},
                         {"sys/fs/cgroup/memory/slurm/uid_0/job_3/memory.usage_in_bytes", "147483648\n"}},
         2000000000LL},
        {"v1, none (the largest page multiple)", {{"proc/self/mountinfo", kV1Mounts}, {cgroup, "5:memory:/\n"},
                                                  {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
                                                  {"sys/fs/cgroup/memory/memory.usage_in_bytes", "5000\n"}}, -1},
        {"v1, only a cpu hierarchy", {{"proc/self/mountinfo", "37 36 0:33 / /c rw - cgroup cgroup rw,cpu,cpuacct\n"},
                                      {cgroup, "4:cpu,cpuacct:/\n"}, {"c/memory.limit_in_bytes", "1000\n"}}, -1},
        {"no proc files", {}, -1},
    };
    for (const MemoryCase& c : cases) {
        const FakeRoot root(c.files);
        EXPECT_EQ(imagejobs::cgroupMemoryLeft(root.path()), c.left) << c.name;
    }
}

TEST(MemoryAvailable, MemAvailableOfMeminfoInBytes) {
    using Files = std::map<std::string, std::string>;
    const FakeRoot root(Files{{"proc/meminfo", "MemTotal:       32768000 kB\nMemFree:  1000 kB\nMemAvailable:   "
                                          "20480000 kB\nBuffers: 5 kB\n"}});
    // meminfo counts in units of 1024 bytes. The product, 20971520000, does not fit 32 bits, hence
    // the LL.
    EXPECT_EQ(imagejobs::memoryAvailable(root.path()), 20480000LL * 1024);
    // Without a MemAvailable line the answer is -1, unknown; MemFree is not taken in its place.
    const FakeRoot old(Files{{"proc/meminfo", "MemTotal: 1000 kB\nMemFree: 500 kB\n"}});
    EXPECT_EQ(imagejobs::memoryAvailable(old.path()), -1);
    // The temporary tree lives to the end of the full expression, so it is still on disk during
    // the call.
    EXPECT_EQ(imagejobs::memoryAvailable(FakeRoot(Files{}).path()), -1);
    // The machine's own: some memory, and no more than the limit leaves.
    const long long here = mrcImageJobAvailableMemory();
    EXPECT_GT(here, 0);
    const long long left = imagejobs::cgroupMemoryLeft("");
    // -1 means no limit and would fail the comparison.
    if (left >= 0) {
        EXPECT_LE(here, left);
    }
}

// Pins this process to the first `count` CPUs of its mask for a test's
// length, as taskset -c does; the mask it had comes back after.
class Pinned {
public:
    explicit Pinned(int count) {
        // Cleared first so that the destructor has a defined mask even if the read fails; the
        // kernel refuses an empty mask and leaves the current one.
        CPU_ZERO(&before_);
        // Pid 0 is the calling thread. Threads it starts later inherit its mask, so pin before the
        // work starts its threads.
        ok_ = ::sched_getaffinity(0, sizeof before_, &before_) == 0 && CPU_COUNT(&before_) >= count;
        if (!ok_) return;
        cpu_set_t set;
        CPU_ZERO(&set);
        // Takes CPUs from the mask it had, not numbers from 0, which may be outside it: with a
        // mask of 2, 5 and 7 and a count of 2, it pins to 2 and 5.
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
            if (CPU_ISSET(cpu, &before_)) {
                CPU_SET(cpu, &set);
                ++taken;
            }
        ok_ = ::sched_setaffinity(0, sizeof set, &set) == 0;
    }
    ~Pinned() { ::sched_setaffinity(0, sizeof before_, &before_); }
    bool ok() const { return ok_; }

private:
    cpu_set_t before_;
    // False when the mask has fewer than count CPUs or a call failed; the tests then skip that
    // count.
    bool ok_;
};

// The CPUs a pinned process may use: the pinned ones, or fewer where the
// machine's own cgroup quota is lower.
int expectedFor(int pinned) {
    // An empty root reads the machine's own files. With 2 pinned, a quota of 1 gives 1, and a
    // quota of 3 or none gives 2.
    const int quota = imagejobs::cgroupCpuLimit("");
    return quota > 0 && quota < pinned ? quota : pinned;
}

TEST(UsableCpus, FollowTheAffinityMask) {
    for (int count : {1, 2}) {
        // Lives for one pass, so the full mask is back before the next count; otherwise the pass
        // for 2 would find only one CPU.
        const Pinned pinned(count);
        if (!pinned.ok()) continue;  // a machine of one CPU
        EXPECT_EQ(mrcImageJobUsableCpus(), expectedFor(count)) << count;
        EXPECT_EQ(mrcImageJobThreadCount(0), expectedFor(count)) << count;
        EXPECT_EQ(mrcImageJobThreadCount(-3), expectedFor(count)) << count;
        // A positive request is kept as it is, even above the CPUs the process may use.
        EXPECT_EQ(mrcImageJobThreadCount(7), 7) << count;
    }
}

// Threads of this process, from /proc/self/task.
int threadsNow() {
    int n = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        // Each thread has an entry named by its number, the caller's included; the test for a dot
        // leaves out "." and "..".
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.') ++n;
        ::closedir(dir);
    }
    return n;
}

// Highest count seen by countThreads; set back to 0 before each search.
int mostThreads = 0;

int countThreads(void*, long, long) {
    const int n = threadsNow();
    if (n > mostThreads) mostThreads = n;
    return 0;
}

// A search with threads 0 (or no count at all) starts no more threads than
// the CPUs it may use: on one CPU, none beside the caller.
TEST(UsableCpus, ASearchOfThreadsZeroRunsOnThem) {
    owned::Image image, ref;
    ASSERT_EQ(owned::initImage(image, 96, 64, 1, mrcFloatImage, 1.0f), 0);
    ASSERT_EQ(owned::initImage(ref, 8, 8, 1, mrcFloatImage, 1.0f), 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) image.set(x, y, 0, std::sin(0.3 * x) + std::cos(0.2 * y * y));
    // The reference is an exact cut of the image at (40, 20), so that is where the search must
    // find its best match.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ref.set(x, y, 0, image.at(x + 40, y + 20));
    for (int count : {1, 2}) {
        const Pinned pinned(count);
        if (!pinned.ok()) continue;
        for (int threads : {0, -1}) {
            // Counted just before the search, so threads that were already running are not laid to
            // it.
            const int before = threadsNow();
            mostThreads = 0;
            lmrcImageSearchInfo info;
            lmrcImageSearchInfoInit(&info, image.get());
            const mrcImageJob job{countThreads, nullptr, threads};
            lmrcImageSearchResult found;
            char message[256];
            ASSERT_EQ(lmrcImageSearch(&found, image.get(), ref.get(), &info, &job, message, sizeof message),
                      mrcImageJobDone)
                << message;
            EXPECT_EQ(found.optimump.x, 40.0f);
            EXPECT_EQ(found.optimump.y, 20.0f);
            // Shows that the callback ran: mostThreads starts at 0 and before is at least 1, so
            // without a call the upper bound below would hold for nothing.
            EXPECT_GE(mostThreads, before);
            // The caller is already in before, so two CPUs allow one more thread and one CPU
            // allows none.
            EXPECT_LE(mostThreads - before, expectedFor(count) - 1) << count << " CPUs, threads " << threads;
        }
    }
}

}  // namespace
