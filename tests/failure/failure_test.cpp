// The failure handler: the default writes the line and ends the process with
// status 1; a host's handler receives routine and line and lets the caller
// go on; each thread counts its own failures and keeps its last line.  The
// message handler: the default writes each line whole to standard error, a
// host's receives them from every thread.
#include "mrcFailure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Defined in the C99 test file. C linkage here lets the C++ tests find the unmangled names. Both
// return 1 when all of their checks held and 0 otherwise.
extern "C" int failureFromC(void);
extern "C" int messageFromC(void);

namespace {

// Holds copies of the text, so a test can compare it after the handler has returned.
struct Seen {
    std::string routine, message;
};
// Filled by record and not emptied between tests, so a test that reads it has to clear it first.
std::vector<Seen> g_seen;

// A plain function rather than a lambda, so its address can be compared with what
// mrcFailureHandlerSet returns. Building the strings requires both pointers to be non-null.
void record(const char* routine, const char* message) { g_seen.push_back({routine, message}); }

TEST(FailureDeathTest, DefaultWritesTheLineFlushedAndExitsWithOne) {
    // EXPECT_EXIT runs the report in a child process, so the exit does not end the test run. The
    // pattern is matched against the child's standard error, and the anchors rule out any extra
    // text.
    EXPECT_EXIT(mrcFailureReport("someRoutine", "Not supported mode : %ld in someRoutine ", 10L),
                ::testing::ExitedWithCode(1), "^Not supported mode : 10 in someRoutine \n$");
}

TEST(FailureDeathTest, NullPutsTheDefaultBack) {
    // A null return stands for the default handler. This holds only because the other tests put
    // the previous handler back when they finish.
    EXPECT_EQ(mrcFailureHandlerSet(record), nullptr);
    EXPECT_EQ(mrcFailureHandlerSet(nullptr), &record);
    EXPECT_EXIT(mrcFailureReport("r", "back to the default"), ::testing::ExitedWithCode(1),
                "^back to the default\n$");
}

TEST(Failure, HostHandlerGetsRoutineAndLineAndTheCallerGoesOn) {
    g_seen.clear();
    mrcFailureHandler* previous = mrcFailureHandlerSet(record);
    // The count keeps running over the thread's life and is not reset by a new handler, so the
    // test measures the difference.
    const unsigned long before = mrcFailureCount();
    mrcFailureReport("lmrcImageCopy", "lmrcImageCopy: %d x %d", 3, 4);
    // A null routine has to reach the handler as an empty string, since record builds a
    // std::string from it.
    mrcFailureReport(nullptr, "%s", "no routine named");
    EXPECT_EQ(mrcFailureCount(), before + 2);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].routine, "lmrcImageCopy");
    EXPECT_EQ(g_seen[0].message, "lmrcImageCopy: 3 x 4");
    EXPECT_EQ(g_seen[1].routine, "");
    EXPECT_EQ(std::string(mrcFailureMessage()), "no routine named");
    // Restoring also checks the setter's result, which is the handler being replaced.
    EXPECT_EQ(mrcFailureHandlerSet(previous), &record);
}

TEST(Failure, LongLinesAreCutAt1023Bytes) {
    mrcFailureHandler* previous = mrcFailureHandlerSet(record);
    const std::string long_(5000, 'x');
    mrcFailureReport("r", "%s", long_.c_str());
    // Of 5000 characters 1023 remain, which with the terminating null makes 1024 bytes.
    EXPECT_EQ(std::string(mrcFailureMessage()), long_.substr(0, 1023));
    mrcFailureHandlerSet(previous);
}

// One handler for the process, a count and a last line per thread.
TEST(Failure, EachThreadCountsAndKeepsItsOwn) {
    // The empty handler lets the reports return. Under the default one the first report would end
    // the test process.
    mrcFailureHandler* previous = mrcFailureHandlerSet([](const char*, const char*) {});
    mrcFailureReport("main", "on the main thread");
    const unsigned long mainCount = mrcFailureCount();
    // The starting values 99 and "unset" differ from the expected 0 and empty string, so the
    // checks below prove that the thread really stored its results.
    unsigned long otherBefore = 99, otherAfter = 0;
    std::string otherFirstLine = "unset", otherLastLine;
    std::thread other([&] {
        otherBefore = mrcFailureCount();
        otherFirstLine = mrcFailureMessage();
        for (int i = 0; i < 3; ++i) mrcFailureReport("other", "other %d", i);
        otherAfter = mrcFailureCount();
        otherLastLine = mrcFailureMessage();
    });
    // The join orders the thread's writes to the captured variables before the reads that follow.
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

TEST(Message, DefaultWritesTheLineAndANewlineToStandardError) {
    const std::string long_(5000, 'y');
    ::testing::internal::CaptureStderr();
    mrcMessageReport("lmrcImageCTFCompensation", "Astigmatism %d", 0);
    mrcMessageReport(nullptr, "%s", "");
    mrcMessageReport("r", "%s", long_.c_str());
    // An empty message still yields its newline, and the long line is cut to 1023 characters
    // before its newline is added.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Astigmatism 0\n\n" + long_.substr(0, 1023) + "\n");
}

TEST(Message, HostHandlerGetsRoutineAndLineAndNullPutsTheDefaultBack) {
    // Static because the handler is a plain function pointer, so the lambda may not capture. The
    // clear covers a repeated run in the same process.
    static std::vector<Seen> seen;
    seen.clear();
    auto keep = [](const char* routine, const char* line) { seen.push_back({routine, line}); };
    EXPECT_EQ(mrcMessageHandlerSet(keep), nullptr);
    ::testing::internal::CaptureStderr();
    mrcMessageReport("lmrcImageCalcArea", "lmrcImageCalcArea Start");
    mrcMessageReport(nullptr, "mrcInit: out of memory for %zu bytes of pixels", size_t{48});
    // The unary plus turns the lambda into a function pointer that can be compared.
    EXPECT_EQ(mrcMessageHandlerSet(nullptr), +keep);
    mrcMessageReport("r", "back on standard error");
    // The two lines given to the host's handler must not show up on standard error as well.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "back on standard error\n");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].routine, "lmrcImageCalcArea");
    EXPECT_EQ(seen[0].message, "lmrcImageCalcArea Start");
    EXPECT_EQ(seen[1].routine, "");
    EXPECT_EQ(seen[1].message, "mrcInit: out of memory for 48 bytes of pixels");
}

// Lines of many threads at once come out whole, never one thread's text
// inside another's line.
TEST(Message, DefaultKeepsTheLinesOfThreadsApart) {
    constexpr int kThreads = 8, kLines = 300;
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // Letter and length differ by thread, from 60 times 'a' for thread 0 to 67 times 'h'
            // for thread 7, so mixed lines cannot match an expected one.
            const std::string padding(60 + t, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) mrcMessageReport("r", "thread %d line %d %s", t, i, padding.c_str());
        });
    for (std::thread& t : threads) t.join();
    std::istringstream captured(::testing::internal::GetCapturedStderr());
    std::vector<std::string> got, expected;
    for (std::string line; std::getline(captured, line);) got.push_back(line);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i)
            expected.push_back("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                               std::string(60 + t, static_cast<char>('a' + t)));
    // The order between threads is open, so both lists are sorted. The comparison of all 2400
    // lines still catches a lost, doubled or torn one.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

// One handler for the process: lines from threads other than the one that
// installed it reach it too.
TEST(Message, HostHandlerHearsEveryThread) {
    // The handler may run on several threads at once, so the lock guards the vector.
    static std::mutex lock;
    static std::vector<std::string> lines;
    lines.clear();
    mrcMessageHandler* previous = mrcMessageHandlerSet([](const char*, const char* line) {
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back(line);
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([t] { mrcMessageReport("r", "from %d", t); });
    for (std::thread& t : threads) t.join();
    // Put back after the joins, so every thread's report has already gone to this handler.
    mrcMessageHandlerSet(previous);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"from 0", "from 1", "from 2", "from 3"}));
}

TEST(Message, HeaderServesACaller) { EXPECT_EQ(messageFromC(), 1); }

}  // namespace
