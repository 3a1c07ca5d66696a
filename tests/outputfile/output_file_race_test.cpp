// Output files under concurrency: writers racing onto one target, in
// threads and in processes, and terminating signals sent while many threads
// write pairs of files.  Whatever the interleaving, no temporary is left
// and every file is one writer's complete file; a pair committed together
// is both new or both old.
#include "core_files.h"
#include "outputFile.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using coretest::ScratchDir;

namespace {

const std::string kOld = "old contents\n";

// What a writer writes: its tag over and over, so that a file is either
// exactly one writer's or something no writer wrote.
std::string contentsFor(const std::string& tag)
{
    std::string text;
    while (text.size() < 4096) text += tag + "\n";
    return text;
}

std::string contents(const std::string& path)
{
    const std::vector<unsigned char> b = coretest::readBytes(path);
    return std::string(b.begin(), b.end());
}

void put(const std::string& path, const std::string& text)
{
    coretest::writeBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}

// The tag of a file one writer wrote whole, "" for the old contents, or
// "not one writer's file".
std::string tagOf(const std::string& path)
{
    const std::string text = contents(path);
    if (text == kOld) return "";
    const size_t end = text.find('\n');
    const std::string tag = end == std::string::npos ? std::string() : text.substr(0, end);
    return !tag.empty() && text == contentsFor(tag) ? tag : "not one writer's file";
}

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// Opens every path, writes each its contents and commits them together;
// the message, or "" on success.
std::string commitTogether(const std::vector<std::string>& paths, const std::vector<std::string>& texts)
{
    char message[512] = "";
    std::vector<outputFile*> outs;
    for (const std::string& path : paths) {
        outputFile* out = outputFileOpen(path.c_str(), message, sizeof message);
        if (out == nullptr) {
            for (outputFile* o : outs) outputFileDiscard(o);
            return message;
        }
        outs.push_back(out);
    }
    for (size_t i = 0; i < outs.size(); ++i)
        if (outputFileWrite(outs[i], texts[i].data(), texts[i].size()) != 0) {
            for (outputFile* o : outs) outputFileDiscard(o);
            return "write failed";
        }
    return outputFileCommitAll(outs.data(), outs.size(), message, sizeof message) == 0 ? "" : message;
}

// One writer's rounds onto `paths` (one target, or a pair), tagged by who
// wrote them; the first failure's message, or "".
std::string writeRounds(const std::vector<std::string>& paths, const std::string& who, int rounds)
{
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::string> texts;
        for (size_t i = 0; i < paths.size(); ++i)
            texts.push_back(contentsFor(who + " round " + std::to_string(round) + " file " + std::to_string(i)));
        const std::string fault = commitTogether(paths, texts);
        if (!fault.empty()) return fault;
    }
    return "";
}

struct Race {
    const char* name;
    std::vector<std::string> targets;
};

class RacingWriters : public ::testing::TestWithParam<Race> {
protected:
    void expectOneWritersFiles(const ScratchDir& dir)
    {
        EXPECT_EQ(sorted(dir.entries()), sorted(GetParam().targets)) << "no temporary is left";
        for (const std::string& name : GetParam().targets) {
            const std::string tag = tagOf(dir.file(name));
            EXPECT_NE(tag, "") << name << " was replaced";
            EXPECT_NE(tag, "not one writer's file") << name;
        }
    }

    std::vector<std::string> paths(const ScratchDir& dir)
    {
        std::vector<std::string> all;
        for (const std::string& name : GetParam().targets) {
            put(dir.file(name), kOld);
            all.push_back(dir.file(name));
        }
        return all;
    }
};

TEST_P(RacingWriters, ThreadsLeaveOneWritersFileAndNoTemporary)
{
    ScratchDir dir;
    const std::vector<std::string> targets = paths(dir);
    std::vector<std::string> faults(8);
    std::vector<std::thread> writers;
    for (size_t t = 0; t < faults.size(); ++t)
        writers.emplace_back([&, t] { faults[t] = writeRounds(targets, "thread " + std::to_string(t), 40); });
    for (std::thread& w : writers) w.join();
    for (const std::string& fault : faults) EXPECT_EQ(fault, "");
    expectOneWritersFiles(dir);
}

TEST_P(RacingWriters, ProcessesLeaveOneWritersFileAndNoTemporary)
{
    ScratchDir dir;
    const std::vector<std::string> targets = paths(dir);
    std::vector<pid_t> children;
    for (int p = 0; p < 6; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) ::_exit(writeRounds(targets, "process " + std::to_string(p), 30).empty() ? 0 : 3);
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a commit failed";
    }
    expectOneWritersFiles(dir);
}

INSTANTIATE_TEST_SUITE_P(Targets, RacingWriters,
                         ::testing::Values(Race{"one_target", {"t.bin"}}, Race{"a_pair", {"a.bin", "b.bin"}}),
                         [](const ::testing::TestParamInfo<Race>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A child writes pairs of files on eight threads, each thread its own
// pairs, committing each pair together, round after round, until a
// terminating signal ends it at a moment that varies from trial to trial.
// Then no temporary may be left, and each pair holds the old contents twice
// or one round's two new files.

constexpr int kThreads = 8;
constexpr int kPairs = 24;

std::string pairName(int pair, char which) { return "p" + std::to_string(pair) + which + ".bin"; }

[[noreturn]] void writePairsUntilKilled(const ScratchDir& dir, int ready)
{
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0;; ++round)
                for (int pair = t; pair < kPairs; pair += kThreads) {
                    const std::string tag = "pair " + std::to_string(pair) + " round " + std::to_string(round);
                    const std::string text = contentsFor(tag);
                    const std::string fault =
                        commitTogether({dir.file(pairName(pair, 'a')), dir.file(pairName(pair, 'b'))}, {text, text});
                    if (!fault.empty()) {
                        std::fprintf(stderr, "%s\n", fault.c_str());
                        ::_exit(3);
                    }
                    if (round == 0 && pair == t && ++started == kThreads && ::write(ready, "r", 1) != 1)
                        ::_exit(4);
                }
        });
    for (std::thread& t : threads) t.join();
    ::_exit(5);
}

TEST(SignalsAmongThreads, LeaveNoTemporaryAndNoHalfCommittedPair)
{
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    int leftovers = 0, brokenPairs = 0;
    for (int trial = 0; trial < 24; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        ScratchDir dir;
        std::vector<std::string> names;
        for (int pair = 0; pair < kPairs; ++pair)
            for (const char which : {'a', 'b'}) {
                put(dir.file(pairName(pair, which)), kOld);
                names.push_back(pairName(pair, which));
            }
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            writePairsUntilKilled(dir, ready[1]);
        }
        ::close(ready[1]);
        char byte;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child's writers did not start";
        ::close(ready[0]);
        // Somewhere in the child's next few dozen commits.
        const struct timespec pause = {0, 250000L * (trial % 12)};
        ::nanosleep(&pause, nullptr);
        const int sig = signals[trial % 3];
        ASSERT_EQ(::kill(child, sig), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), sig);
        const std::vector<std::string> entries = dir.entries();
        leftovers += static_cast<int>(entries.size()) - static_cast<int>(names.size());
        EXPECT_EQ(sorted(entries), sorted(names));
        for (int pair = 0; pair < kPairs; ++pair) {
            const std::string a = tagOf(dir.file(pairName(pair, 'a'))), b = tagOf(dir.file(pairName(pair, 'b')));
            EXPECT_NE(a, "not one writer's file");
            if (a != b) ++brokenPairs;
            EXPECT_EQ(a, b) << "pair " << pair;
        }
    }
    EXPECT_EQ(leftovers, 0);
    EXPECT_EQ(brokenPairs, 0);
}

}  // namespace
