// lmrcImageCalcArea against the recording image core, a labelling stand-in
// that writes a prescribed label image, and an allocation stand-in that
// records its requests and hands out poisoned storage; either can report a
// failure instead.
#include "lmrcImageLabeling.h"
#include "memoryAllocate.h"
#include "mrcFailure.h"
#include "mrcImage.h"
#include "recording_core.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <limits>
#include <string>
#include <vector>

namespace {

const std::string kStart = "lmrcImageCalcArea Start\n";
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Standard error of the current test, redirected to a temporary file so the
// stand-ins can see what had been written when they were called.
int g_stderrFile = -1;

std::string stderrSoFar() {
    std::fflush(stderr);
    std::string text;
    char buf[256];
    off_t at = 0;
    for (ssize_t n; (n = pread(g_stderrFile, buf, sizeof buf, at)) > 0; at += n) text.append(buf, n);
    return text;
}

// Labelling stand-in: label gets in's header (Mode 2) and g_labels, x fastest.
struct LabelingCall {
    mrcImage* label;
    mrcImage* in;
    int mode;
    std::string stderrBefore;
    size_t coreCallsBefore;
};
std::vector<LabelingCall> g_labelingCalls;
std::vector<double> g_labels;
bool g_labelingFails = false;  // reports a failure before making the label image

// Allocation stand-in.
struct Allocation {
    size_t size;
    std::string message;
    void* ptr;
    size_t coreCallsBefore;
};
std::vector<Allocation> g_allocations;
bool g_allocationFails = false;  // reports a failure and returns NULL
struct Release {
    void* ptr;
    size_t coreCallsBefore;
};
std::vector<Release> g_releases;

}  // namespace

extern "C" int lmrcImageLabeling(mrcImage* label, mrcImage* in, int mode) {
    g_labelingCalls.push_back({label, in, mode, stderrSoFar(), rec::calls().size()});
    if (g_labelingFails) {
        mrcFailureReport("lmrcImageLabeling", "lmrcImageLabeling: scripted failure");
        return 0;
    }
    label->Header = in->Header;
    label->Header.Cont.Mode = mrcFloatImage;
    rec::attach(label);
    const _mrcImageHeader& h = label->Header.Cont;
    size_t i = 0;
    for (int z = 0; z < h.N.z; ++z)
        for (int y = 0; y < h.N.y; ++y)
            for (int x = 0; x < h.N.x; ++x) rec::put(label, x, y, z, g_labels.at(i++));
    return 0;
}

extern "C" void* memoryAllocate(size_t size, const char* message) {
    if (g_allocationFails) {
        g_allocations.push_back({size, message, nullptr, rec::calls().size()});
        mrcFailureReport("memoryAllocate", "memoryAllocate: scripted failure");
        return nullptr;
    }
    // Poisoned, so a table the operation forgets to zero shows.
    void* ptr = std::malloc(size == 0 ? 1 : size);
    std::memset(ptr, 0x5a, size == 0 ? 1 : size);
    g_allocations.push_back({size, message, ptr, rec::calls().size()});
    return ptr;
}

extern "C" void memoryFree(void* ptr) {
    g_releases.push_back({ptr, rec::calls().size()});
    std::free(ptr);
}

namespace {

class CalcArea : public ::testing::Test {
protected:
    void SetUp() override {
        rec::reset();
        g_labelingCalls.clear();
        g_allocations.clear();
        g_releases.clear();
        g_labelingFails = false;
        g_allocationFails = false;
        std::fflush(stderr);
        savedStderr_ = dup(2);
        FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        tmp_ = f;
        g_stderrFile = fileno(f);
        dup2(g_stderrFile, 2);
    }
    void TearDown() override {
        std::fflush(stderr);
        dup2(savedStderr_, 2);
        close(savedStderr_);
        std::fclose(tmp_);
    }

    // An input header with distinctive fields, so a partial copy shows.
    static mrcImage makeIn(int nx, int ny, int nz, int mode) {
        mrcImage in = rec::makeImage(nx, ny, nz, mode);
        _mrcImageHeader& h = in.Header.Cont;
        h.StartN = {-3, 4, 7};
        h.M = {nx, ny, nz};
        h.Length = {1.25f, 2.5f, 3.75f};
        h.AMin = -9.0f;
        h.AMax = 99.0f;
        h.AMean = 0.125f;
        h.OriginY = 6.5f;
        h.LabelN = 1;
        std::strcpy(h.Label[0], "area input");
        return in;
    }

    int savedStderr_ = -1;
    FILE* tmp_ = nullptr;
};

// The whole conversation with the services for one call on an in of N.
void expectProtocol(const mrcImage& area, const mrcImage& label, const mrcImage& in,
                    int nx, int ny, int nz) {
    ASSERT_EQ(g_labelingCalls.size(), 1u);
    EXPECT_EQ(g_labelingCalls[0].label, &label);
    EXPECT_EQ(g_labelingCalls[0].in, &in);
    EXPECT_EQ(g_labelingCalls[0].mode, 0);
    // The start message is complete and flushed before any other work.
    EXPECT_EQ(g_labelingCalls[0].stderrBefore, kStart);
    EXPECT_EQ(g_labelingCalls[0].coreCallsBefore, 0u);

    const std::vector<rec::Call>& calls = rec::calls();
    const size_t pixels = static_cast<size_t>(nx) * ny * nz;
    ASSERT_EQ(calls.size(), 1 + pixels + 1 + 2 * pixels + 1);
    size_t k = 0;
    EXPECT_EQ(calls[k].op, rec::Op::Stat);
    EXPECT_EQ(calls[k].image, &label);
    EXPECT_EQ(calls[k].how, 0);
    ++k;
    auto expectGet = [&](const rec::Call& c, float x, float y, float z) {
        EXPECT_EQ(c.op, rec::Op::Get);
        EXPECT_EQ(c.image, &label);
        EXPECT_EQ(c.x, x);
        EXPECT_EQ(c.y, y);
        EXPECT_EQ(c.z, z);
        EXPECT_EQ(c.part, 0);
        EXPECT_EQ(c.how, 0);
    };
    // Counting pass: x outermost, z innermost.
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y)
            for (int z = 0; z < nz; ++z) expectGet(calls[k++], x, y, z);
    EXPECT_EQ(calls[k].op, rec::Op::Init);
    EXPECT_EQ(calls[k].image, &area);
    ++k;
    // Writing pass, same order, each read followed by its write.
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y)
            for (int z = 0; z < nz; ++z) {
                expectGet(calls[k++], x, y, z);
                const rec::Call& s = calls[k++];
                EXPECT_EQ(s.op, rec::Op::Set);
                EXPECT_EQ(s.image, &area);
                EXPECT_EQ(s.x, x);
                EXPECT_EQ(s.y, y);
                EXPECT_EQ(s.z, z);
                EXPECT_EQ(s.part, 0);
            }
    EXPECT_EQ(calls[k].op, rec::Op::Stat);
    EXPECT_EQ(calls[k].image, &area);
    EXPECT_EQ(calls[k].how, 0);

    // The table is taken after the label statistics, before the first read,
    // and released last.
    ASSERT_EQ(g_allocations.size(), 1u);
    EXPECT_EQ(g_allocations[0].message, "in lmrcImageCalcArea");
    EXPECT_EQ(g_allocations[0].coreCallsBefore, 1u);
    ASSERT_EQ(g_releases.size(), 1u);
    EXPECT_EQ(g_releases[0].ptr, g_allocations[0].ptr);
    EXPECT_EQ(g_releases[0].coreCallsBefore, calls.size());
}

struct AreaCase {
    const char* name;
    int nx, ny, nz;
    std::vector<double> labels;  // x fastest, then y, then z
    std::vector<double> areas;   // expected, same order
    size_t tableBytes;           // (maxLabel + 1) * 4
    float areaAMax;
};

void PrintTo(const AreaCase& c, std::ostream* os) { *os << c.name; }

const AreaCase kAreaCases[] = {
    {"NoRegions", 3, 2, 2,
     std::vector<double>(12, 0.0), std::vector<double>(12, 0.0), 4, 0.0f},
    {"RegionsOf5And12", 6, 4, 1,
     {1, 1, 1, 0, 2, 2,
      1, 1, 0, 0, 2, 2,
      0, 0, 0, 2, 2, 2,
      0, 2, 2, 2, 2, 2},
     {5, 5, 5, 0, 12, 12,
      5, 5, 0, 0, 12, 12,
      0, 0, 0, 12, 12, 12,
      0, 12, 12, 12, 12, 12},
     12, 12.0f},
    // Labels 1, 2, 4, 5 and 6 are carried by no pixel.
    {"SkippedLabels", 2, 3, 2,
     {3, 3, 0, 7, 3, 0,
      3, 7, 0, 0, 0, 0},
     {4, 4, 0, 2, 4, 0,
      4, 2, 0, 0, 0, 0},
     32, 4.0f},
    // Index is label + 0.5 truncated: 1.5 and 2.4 share entry 2, 0.6 is 1;
    // AMax 2.4 gives maxLabel 2.  |label| < 1e-6 is background, but 1e-6
    // itself is not and reads entry 0, the background count.
    {"FractionalLabels", 4, 2, 1,
     {1.5, 2.4, 0.6, 0,
      5e-7, -5e-7, 1e-6, 0},
     {2, 2, 1, 0,
      0, 0, 5, 0},
     12, 5.0f},
    // Outside the table: -2 (index -1) and NaN give 0; -0.7 has index 0
    // and is counted there.  Only the AMax from statistics sizes the table.
    {"OutOfTableLabels", 3, 2, 1,
     {2, -2, kNaN,
      2, -0.7, 0},
     {2, 0, 0,
      2, 2, 0},
     12, 2.0f},
    // Every label negative: no table entries at all.
    {"AllLabelsNegative", 2, 1, 1, {-5, -3}, {0, 0}, 0, 0.0f},
    {"EmptyAxis", 4, 0, 3, {}, {}, 4, 0.0f},
};

class CalcAreaCases : public CalcArea, public ::testing::WithParamInterface<AreaCase> {};

TEST_P(CalcAreaCases, AreaMapAndProtocol) {
    const AreaCase& c = GetParam();
    g_labels = c.labels;
    mrcImage in = makeIn(c.nx, c.ny, c.nz, mrcFloatImage);
    mrcImage label, area;
    std::memset(&label, 0, sizeof label);
    std::memset(&area, 0xee, sizeof area);

    lmrcImageCalcArea(&area, &label, &in, -17);

    expectProtocol(area, label, in, c.nx, c.ny, c.nz);
    EXPECT_EQ(stderrSoFar(), kStart);
    EXPECT_EQ(g_allocations[0].size, c.tableBytes);

    size_t i = 0;
    for (int z = 0; z < c.nz; ++z)
        for (int y = 0; y < c.ny; ++y)
            for (int x = 0; x < c.nx; ++x, ++i)
                EXPECT_EQ(rec::at(&area, x, y, z), c.areas[i]) << "at " << x << "," << y << "," << z;

    // area has in's header except the statistics.
    for (size_t b = 0; b < MRC_HEADER_BYTES; ++b) {
        if (b >= 76 && b < 88) continue;
        ASSERT_EQ(area.Header.All[b], in.Header.All[b]) << "header byte " << b;
    }
    EXPECT_EQ(area.Header.Cont.AMax, c.areaAMax);
}

INSTANTIATE_TEST_SUITE_P(Table, CalcAreaCases, ::testing::ValuesIn(kAreaCases),
                         [](const ::testing::TestParamInfo<AreaCase>& p) { return p.param.name; });

// A label above maxLabel cannot come from the statistics of the same
// pixels, so the reads are scripted to disagree with the stored labels.
TEST_F(CalcArea, LabelAboveTableIsNotCounted) {
    g_labels = {1, 1, 2, 2};
    rec::setReader([](const mrcImage*, float x, float, float, int, int) {
        return x == 3.0f ? 9.0 : (x < 2.0f ? 1.0 : 2.0);
    });
    mrcImage in = makeIn(4, 1, 1, mrcFloatImage), label, area;
    std::memset(&label, 0, sizeof label);
    lmrcImageCalcArea(&area, &label, &in, 0);
    EXPECT_EQ(g_allocations.at(0).size, 12u);
    const std::vector<rec::Call> sets = rec::callsOf(rec::Op::Set, &area);
    ASSERT_EQ(sets.size(), 4u);
    const double expected[] = {2, 2, 1, 0};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(sets[x].value, expected[x]) << "x " << x;
}

// Integer modes: area keeps in's Mode and the core receives the exact counts
// as doubles, to convert as it stores them.
TEST_F(CalcArea, IntegerModeKeepsModeAndPassesCounts) {
    for (int mode : {mrcCharImage, mrcShortImage, mrcUShortImage}) {
        rec::reset();
        g_labelingCalls.clear();
        g_allocations.clear();
        g_releases.clear();
        g_labels = {1, 1, 1, 0, 2, 0};
        mrcImage in = makeIn(3, 2, 1, mode), label, area;
        std::memset(&label, 0, sizeof label);
        lmrcImageCalcArea(&area, &label, &in, 0);
        EXPECT_EQ(area.Header.Cont.Mode, mode);
        EXPECT_EQ(label.Header.Cont.Mode, mrcFloatImage);
        const std::vector<rec::Call> sets = rec::callsOf(rec::Op::Set, &area);
        ASSERT_EQ(sets.size(), 6u);
        // Set order is x outer: (0,0) (0,1) (1,0) (1,1) (2,0) (2,1).
        const double expected[] = {3, 0, 3, 1, 3, 0};
        for (size_t i = 0; i < 6; ++i) EXPECT_EQ(sets[i].value, expected[i]) << "mode " << mode;
    }
}

TEST_F(CalcArea, StartMessageOncePerCall) {
    g_labels = {0, 1};
    mrcImage in = makeIn(2, 1, 1, mrcFloatImage), label, area;
    std::memset(&label, 0, sizeof label);
    lmrcImageCalcArea(&area, &label, &in, 0);
    EXPECT_EQ(stderrSoFar(), kStart);
    lmrcImageCalcArea(&area, &label, &in, 0);
    EXPECT_EQ(stderrSoFar(), kStart + kStart);
    ASSERT_EQ(g_labelingCalls.size(), 2u);
    EXPECT_EQ(g_labelingCalls[1].stderrBefore, kStart + kStart);
}

// An AMax that no 32-bit maxLabel can hold ends the process with a message
// before any table is taken.
void calcAreaWithLabels(std::vector<double> labels) {
    rec::reset();
    g_labels = std::move(labels);
    mrcImage in = rec::makeImage(static_cast<int>(g_labels.size()), 1, 1), label, area;
    std::memset(&label, 0, sizeof label);
    lmrcImageCalcArea(&area, &label, &in, 0);
    std::exit(g_allocations.empty() ? 0 : 3);
}

TEST(CalcAreaDeathTest, TooLargeOrNaNAMaxIsRefused) {
    EXPECT_EXIT(calcAreaWithLabels({1, 3e9}), ::testing::ExitedWithCode(1),
                "lmrcImageCalcArea: label AMax 3e\\+09 gives no count table");
    EXPECT_EXIT(calcAreaWithLabels({1, 2147483647.0}), ::testing::ExitedWithCode(1),
                "gives no count table");
    // The recording core's statistics make AMax NaN when the first pixel is.
    EXPECT_EXIT(calcAreaWithLabels({kNaN, 1}), ::testing::ExitedWithCode(1),
                "label AMax nan gives no count table");
}

}  // namespace

namespace {

// Under a host's handler that returns, every refusal and every failure a
// service reports comes before area is touched: area keeps every byte, and
// label is as the labelling left it.
std::vector<std::string> g_failures;

class CalcAreaFailure : public CalcArea {
protected:
    void SetUp() override {
        CalcArea::SetUp();
        g_failures.clear();
        previous_ = mrcFailureHandlerSet([](const char*, const char* message) { g_failures.push_back(message); });
    }
    void TearDown() override {
        mrcFailureHandlerSet(previous_);
        CalcArea::TearDown();
    }
    // Runs the operation on in and checks area is as it was.
    void calcExpectingAreaUntouched(mrcImage& in, mrcImage& label) {
        mrcImage area;
        std::memset(&area, 0xee, sizeof area);
        const mrcImage before = area;
        const std::string stderrBefore = stderrSoFar();
        lmrcImageCalcArea(&area, &label, &in, 0);
        EXPECT_EQ(std::memcmp(&area, &before, sizeof area), 0) << "area changed";
        EXPECT_TRUE(rec::callsOf(rec::Op::Init, &area).empty());
        EXPECT_TRUE(rec::callsOf(rec::Op::Set, &area).empty());
        EXPECT_EQ(stderrSoFar(), stderrBefore + kStart);
    }
    mrcFailureHandler* previous_ = nullptr;
};

TEST_F(CalcAreaFailure, ImageBeyondTheCountersIsRefusedBeforeTheLabelling) {
    struct SizeCase {
        int nx, ny, nz;
    };
    for (const SizeCase& c : {SizeCase{16777217, 1, 1}, SizeCase{1, 16777217, 2}, SizeCase{2, 1, 16777217}}) {
        SCOPED_TRACE(testing::Message() << c.nx << " x " << c.ny << " x " << c.nz);
        g_failures.clear();
        g_labelingCalls.clear();
        mrcImage in = rec::makeImage(c.nx, c.ny, c.nz), label;
        std::memset(&label, 0, sizeof label);
        const mrcImage labelBefore = label;
        calcExpectingAreaUntouched(in, label);
        ASSERT_EQ(g_failures.size(), 1u);
        EXPECT_EQ(g_failures[0], "lmrcImageCalcArea: cannot visit every pixel of a " + std::to_string(c.nx) +
                                     " x " + std::to_string(c.ny) + " x " + std::to_string(c.nz) +
                                     " image: float counters step through at most 16777216 pixels per axis");
        EXPECT_TRUE(g_labelingCalls.empty());
        EXPECT_TRUE(g_allocations.empty());
        EXPECT_EQ(std::memcmp(&label, &labelBefore, sizeof label), 0);
    }
}

// An axis its loops never reach (an outer one has no pixels) may be long.
TEST_F(CalcAreaFailure, LongAxisBehindAnEmptyOneIsNoRefusal) {
    g_labels = {};
    mrcImage in = rec::makeImage(0, 1, 16777217), label, area;
    std::memset(&label, 0, sizeof label);
    lmrcImageCalcArea(&area, &label, &in, 0);
    EXPECT_TRUE(g_failures.empty());
    EXPECT_EQ(area.Header.Cont.N.z, 16777217);
    EXPECT_EQ(rec::callsOf(rec::Op::Init, &area).size(), 1u);
}

TEST_F(CalcAreaFailure, LabellingFailureTakesNoTable) {
    g_labelingFails = true;
    mrcImage in = makeIn(3, 2, 1, mrcFloatImage), label;
    std::memset(&label, 0, sizeof label);
    calcExpectingAreaUntouched(in, label);
    EXPECT_EQ(g_failures, std::vector<std::string>{"lmrcImageLabeling: scripted failure"});
    EXPECT_EQ(g_labelingCalls.size(), 1u);
    EXPECT_TRUE(g_allocations.empty());
    EXPECT_TRUE(rec::calls().empty());
}

TEST_F(CalcAreaFailure, TableThatCannotBeHadLeavesTheLabelsWhole) {
    g_labels = {1, 1, 0, 2, 2, 2};
    g_allocationFails = true;
    mrcImage in = makeIn(3, 2, 1, mrcFloatImage), label;
    std::memset(&label, 0, sizeof label);
    calcExpectingAreaUntouched(in, label);
    EXPECT_EQ(g_failures, std::vector<std::string>{"memoryAllocate: scripted failure"});
    ASSERT_EQ(g_allocations.size(), 1u);
    EXPECT_TRUE(g_releases.empty());
    EXPECT_EQ(label.Header.Cont.AMax, 2.0f);
    EXPECT_EQ(rec::at(&label, 0, 1, 0), 2.0);
}

// The last allocation, after both passes' reads: area is put back as it was
// and the table released, never an area with in's header and no pixels.
TEST_F(CalcAreaFailure, AreaThatCannotBeHadIsReportedAndPutBack) {
    g_labels = {1, 1, 0, 2, 2, 2};
    mrcImage in = makeIn(3, 2, 1, mrcFloatImage), label, area;
    std::memset(&label, 0, sizeof label);
    std::memset(&area, 0xee, sizeof area);
    const mrcImage before = area;
    rec::failInits(true);
    lmrcImageCalcArea(&area, &label, &in, 0);
    EXPECT_EQ(std::memcmp(&area, &before, sizeof area), 0) << "area changed";
    EXPECT_EQ(g_failures, std::vector<std::string>{
                              "lmrcImageCalcArea: the image core gave no storage for the 3 x 2 x 1 area image"});
    EXPECT_EQ(rec::callsOf(rec::Op::Init, &area).size(), 1u);
    EXPECT_TRUE(rec::callsOf(rec::Op::Set, &area).empty());
    ASSERT_EQ(g_allocations.size(), 1u);
    ASSERT_EQ(g_releases.size(), 1u);
    EXPECT_EQ(g_releases[0].ptr, g_allocations[0].ptr);
    EXPECT_EQ(rec::at(&label, 0, 1, 0), 2.0);
}

TEST_F(CalcAreaFailure, AMaxWithoutATableIsRefusedBeforeAnyAllocation) {
    g_labels = {1, 3e9};
    mrcImage in = makeIn(2, 1, 1, mrcFloatImage), label;
    std::memset(&label, 0, sizeof label);
    calcExpectingAreaUntouched(in, label);
    ASSERT_EQ(g_failures.size(), 1u);
    EXPECT_EQ(g_failures[0], "lmrcImageCalcArea: label AMax 3e+09 gives no count table "
                             "(its largest label must be below 2147483647.5)");
    EXPECT_TRUE(g_allocations.empty());
    EXPECT_EQ(label.Header.Cont.AMax, 3e9f);
}

void calcAreaOfWidth(int nx) {
    mrcImage in = rec::makeImage(nx, 1, 1), label, area;
    std::memset(&label, 0, sizeof label);
    lmrcImageCalcArea(&area, &label, &in, 0);
    std::exit(0);
}

TEST(CalcAreaDeathTest, ImageBeyondTheCountersEndsTheProcessWithStatusOne) {
    EXPECT_EXIT(calcAreaOfWidth(16777217), ::testing::ExitedWithCode(1),
                "lmrcImageCalcArea Start\nlmrcImageCalcArea: cannot visit every pixel of a 16777217 x 1 x 1 "
                "image: float counters step through at most 16777216 pixels per axis\n");
}

}  // namespace
