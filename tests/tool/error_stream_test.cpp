// The tool's standard error: each line whole, also from many threads at
// once, and on a terminal the progress line out of the other lines' way.
#include "errorStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using mrcops::ErrorLines;

namespace {

struct Captured {
    std::string out;
    ErrorLines lines;
    explicit Captured(bool terminal = false, int width = 80)
        : lines([this](const std::string& bytes) { out += bytes; },
                terminal ? std::function<int()>([width] { return width; }) : std::function<int()>()) {}
};

const char kClear[] = "\r\x1b[K";

std::string drawn(const std::string& text) { return "\r" + text + "\x1b[K"; }

TEST(ErrorStream, ProgressLineStepsAsideForOtherLines) {
    Captured run(true);
    run.lines.progress("area: 1/3 files");
    EXPECT_EQ(run.out, drawn("area: 1/3 files"));
    run.out.clear();
    run.lines.line("mrcops: b.mrc: truncated header");
    EXPECT_EQ(run.out, kClear + std::string("mrcops: b.mrc: truncated header\n") + drawn("area: 1/3 files"));
    run.out.clear();
    run.lines.progress("area: 2/3\nfiles");
    EXPECT_EQ(run.out, drawn("area: 2/3 files")) << "drawn over the last, on one row";
    run.out.clear();
    run.lines.clearProgress();
    EXPECT_EQ(run.out, kClear);
    run.out.clear();
    run.lines.clearProgress();
    run.lines.line("after");
    EXPECT_EQ(run.out, "after\n") << "nothing left to clear";

    Captured narrow(true, 8);
    narrow.lines.progress("a long progress line");
    EXPECT_EQ(narrow.out, drawn("a long ")) << "cut to the terminal's width, which it must not wrap";

    Captured log;  // not a terminal: progress is the tool's own lines there
    log.lines.progress("area: 1/3 files");
    log.lines.line("x");
    log.lines.clearProgress();
    EXPECT_EQ(log.out, "x\n");
}

// Lines of many threads, with the progress line redrawn among them: every
// line whole on a row of its own.
TEST(ErrorStream, LinesOfThreadsStayWhole) {
    constexpr int kThreads = 6, kLines = 200;
    Captured run(true);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&run, t] {
            for (int i = 0; i < kLines; ++i) {
                run.lines.line("thread " + std::to_string(t) + " line " + std::to_string(i));
                if (i % 10 == 0) run.lines.progress("progress " + std::to_string(t));
            }
        });
    for (std::thread& t : threads) t.join();
    run.lines.clearProgress();
    std::vector<std::string> got, expected;
    std::istringstream text(run.out);
    for (std::string row; std::getline(text, row);) {
        // What a terminal shows of a row: after the last clearing.
        const size_t clear = row.rfind(kClear);
        if (clear != std::string::npos) row.erase(0, clear + 4);
        EXPECT_EQ(row.find("progress"), std::string::npos) << "a progress line left behind";
        if (!row.empty()) got.push_back(row);
    }
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i) expected.push_back("thread " + std::to_string(t) + " line " + std::to_string(i));
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

}  // namespace
