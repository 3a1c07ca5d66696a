// The failure handler: the default writes the line and ends the process with
// status 1; a host's handler receives routine and line and lets the caller
// go on; each thread counts its own failures and keeps its last line.
#include "mrcFailure.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

// Defined in header_c99.c and built as C, so the declaration here must keep C linkage and the same
// signature.
extern "C" int failureFromC(void);

namespace {

struct Seen {
    std::string routine, message;
};
std::vector<Seen> g_seen;

// Storing into std::string copies both texts, so the record doesn't depend on how long the
// reporter keeps its buffers. A null routine would be undefined behaviour here.
void record(const char* routine, const char* message) { g_seen.push_back({routine, message}); }

TEST(FailureDeathTest, DefaultWritesTheLineFlushedAndExitsWithOne) {
    // The statement runs in a child process, so the exit doesn't end the test run. The anchored
    // pattern also demands that the message's trailing space is kept and one newline added.
    EXPECT_EXIT(mrcFailureReport("someRoutine", "Not supported mode : %ld in someRoutine ", 10L),
                ::testing::ExitedWithCode(1), "^Not supported mode : 10 in someRoutine \n$");
}

TEST(FailureDeathTest, NullPutsTheDefaultBack) {
    // Each set returns the handler it replaces, with null standing for the default; a handler left
    // installed by another test would fail this line.
    EXPECT_EQ(mrcFailureHandlerSet(record), nullptr);
    EXPECT_EQ(mrcFailureHandlerSet(nullptr), &record);
    EXPECT_EXIT(mrcFailureReport("r", "back to the default"), ::testing::ExitedWithCode(1),
                "^back to the default\n$");
}

TEST(Failure, HostHandlerGetsRoutineAndLineAndTheCallerGoesOn) {
    g_seen.clear();
    mrcFailureHandler* previous = mrcFailureHandlerSet(record);
    // The count keeps growing over the thread's life, so tests compare differences and not
    // absolute values.
    const unsigned long before = mrcFailureCount();
    mrcFailureReport("lmrcImageCopy", "lmrcImageCopy: %d x %d", 3, 4);
    mrcFailureReport(nullptr, "%s", "no routine named");
    EXPECT_EQ(mrcFailureCount(), before + 2);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].routine, "lmrcImageCopy");
    EXPECT_EQ(g_seen[0].message, "lmrcImageCopy: 3 x 4");
    EXPECT_EQ(g_seen[1].routine, "");
    EXPECT_EQ(std::string(mrcFailureMessage()), "no routine named");
    EXPECT_EQ(mrcFailureHandlerSet(previous), &record);
}

TEST(Failure, LongLinesAreCutAt1023Bytes) {
    mrcFailureHandler* previous = mrcFailureHandlerSet(record);
    const std::string long_(5000, 'x');
    mrcFailureReport("r", "%s", long_.c_str());
    EXPECT_EQ(std::string(mrcFailureMessage()), long_.substr(0, 1023));
    mrcFailureHandlerSet(previous);
}

// One handler for the process, a count and a last line per thread.
TEST(Failure, EachThreadCountsAndKeepsItsOwn) {
    // Does nothing on purpose: both threads report through it, and it touches no shared state such
    // as g_seen.
    mrcFailureHandler* previous = mrcFailureHandlerSet([](const char*, const char*) {});
    mrcFailureReport("main", "on the main thread");
    const unsigned long mainCount = mrcFailureCount();
    // Starting values differ from the expected ones, so a thread that never stored its results
    // can't pass.
    unsigned long otherBefore = 99, otherAfter = 0;
    std::string otherFirstLine = "unset", otherLastLine;
    std::thread other([&] {
        otherBefore = mrcFailureCount();
        otherFirstLine = mrcFailureMessage();
        for (int i = 0; i < 3; ++i) mrcFailureReport("other", "other %d", i);
        otherAfter = mrcFailureCount();
        otherLastLine = mrcFailureMessage();
    });
    // The results are read only after the join, which orders the other thread's writes before
    // them.
    other.join();
    EXPECT_EQ(otherBefore, 0u);
    EXPECT_EQ(otherFirstLine, "");
    EXPECT_EQ(otherAfter, 3u);
    EXPECT_EQ(otherLastLine, "other 2");
    EXPECT_EQ(mrcFailureCount(), mainCount);
    EXPECT_EQ(std::string(mrcFailureMessage()), "on the main thread");
    mrcFailureHandlerSet(previous);
}

TEST(Failure, HeaderServesACaller) { EXPECT_EQ(failureFromC(), 1); }

}  // namespace
