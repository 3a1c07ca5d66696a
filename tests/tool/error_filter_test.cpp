// The filter between mrcops and its real standard error: exactly the library
// routines' announcements go, everything else (a sanitizer's report, the
// tool's lines, bytes of a result written to /dev/stderr) passes unchanged,
// and on a terminal the progress line keeps out of the other lines' way.
#include "errorFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using mrcops::ErrorFilter;

namespace {

struct Filtered {
    std::string out;
    ErrorFilter filter;
    explicit Filtered(bool terminal = false, int width = 80)
        : filter([this](const char* b, size_t n) { out.append(b, n); },
                 terminal ? std::function<int()>([width] { return width; }) : std::function<int()>()) {}
    Filtered& feed(const std::string& bytes) {
        filter.data(bytes.data(), bytes.size());
        return *this;
    }
};

const char kClear[] = "\r\x1b[K";

std::string drawn(const std::string& text) { return "\r" + text + "\x1b[K"; }

// Kept: none of these is an announcement, however close.
const std::vector<std::string> kNearMisses = {
    "lmrcImageCalcArea Started\n", " lmrcImageCalcArea Start\n", "lmrcImageCalcArea\n",
    "Astigmatism \n",              "Astigmatism 0x\n",           "Astigmatism 1 2\n",
    "Astigmatism -\n",             "Astig\n",                    "astigmatism 0\n",
    "==4242==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x602000000011\n",
    "src/x.cpp:12:5: runtime error: signed integer overflow\n",
    "mrcops: a.mrc: truncated header\n",
};

}  // namespace

TEST(ErrorFilter, DropsExactlyTheAnnouncementsInEverySplit) {
    std::string input = "lmrcImageCalcArea Start\nAstigmatism 0\nAstigmatism -12\nAstigmatism 1\n";
    std::string kept;
    for (const std::string& line : kNearMisses) {
        input += line + "lmrcImageCalcArea Start\n";
        kept += line;
    }
    // The pipe hands bytes over in pieces of any size.
    for (size_t cut = 0; cut <= input.size(); ++cut) {
        Filtered run;
        run.feed(input.substr(0, cut)).feed(input.substr(cut));
        run.filter.end();
        ASSERT_EQ(run.out, kept) << "split at " << cut;
    }
    Filtered bytewise;
    for (char c : input) bytewise.feed(std::string(1, c));
    bytewise.filter.end();
    EXPECT_EQ(bytewise.out, kept);
}

TEST(ErrorFilter, PassesALineAsSoonAsItCannotBeOne) {
    Filtered run;
    run.feed("Astigmatism 4");
    EXPECT_EQ(run.out, "") << "may still be an announcement";
    run.feed("x");
    EXPECT_EQ(run.out, "Astigmatism 4x") << "it cannot: out before its newline";
    run.feed(" and more\nAstig");
    EXPECT_EQ(run.out, "Astigmatism 4x and more\n");
    run.filter.end();
    EXPECT_EQ(run.out, "Astigmatism 4x and more\nAstig") << "the writer died mid-line: the rest shows";

    Filtered unfinished;
    unfinished.feed("lmrcImageCalcArea Start");
    unfinished.filter.end();
    EXPECT_EQ(unfinished.out, "lmrcImageCalcArea Start") << "no newline came: not the announcement";
}

TEST(ErrorFilter, VerboseAndBinaryBytesPassUnchanged) {
    std::string binary = "\x89PNG\r\n\x1a\n";
    binary += std::string("\0\x1eP\n\nlmrcImageCalcArea Start\r\n", 29);
    for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
    Filtered quiet;
    quiet.feed(binary);
    quiet.filter.end();
    EXPECT_EQ(quiet.out, binary);

    Filtered verbose;
    verbose.filter.control("V");
    verbose.feed("lmrcImageCalcArea Start\nAstigmatism 0\n");
    EXPECT_EQ(verbose.out, "lmrcImageCalcArea Start\nAstigmatism 0\n");
}

TEST(ErrorFilter, ProgressLineStepsAsideForOtherLines) {
    Filtered run(true);
    run.filter.control("Parea: 1/3 files");
    EXPECT_EQ(run.out, drawn("area: 1/3 files"));
    run.out.clear();
    run.feed("mrcops: b.mrc: truncated header\n");
    EXPECT_EQ(run.out, kClear + std::string("mrcops: b.mrc: truncated header\n") + drawn("area: 1/3 files"));
    run.out.clear();
    run.feed("lmrcImageCalcArea Start\n");
    EXPECT_EQ(run.out, "") << "a dropped line leaves the progress line alone";
    // An update while a line is half written waits for its newline.
    run.feed("half");
    run.filter.control("Parea: 2/3 files");
    run.feed(" a line\n");
    EXPECT_EQ(run.out, kClear + std::string("half a line\n") + drawn("area: 2/3 files"));
    run.out.clear();
    run.filter.control("C");
    EXPECT_EQ(run.out, kClear);
    run.out.clear();
    run.filter.end();
    EXPECT_EQ(run.out, "");

    Filtered narrow(true, 8);
    narrow.filter.control("Pa long progress line");
    EXPECT_EQ(narrow.out, drawn("a long ")) << "cut to the terminal's width, which it must not wrap";
    narrow.out.clear();
    narrow.filter.end();
    EXPECT_EQ(narrow.out, kClear) << "the line goes with the tool";

    Filtered log;  // not a terminal: progress is the tool's own lines there
    log.filter.control("Parea: 1/3 files");
    log.feed("x\n");
    EXPECT_EQ(log.out, "x\n");
}
