// lmrcImageSamplingUnitChange against the recording image core: the header it
// builds, where it reads the input, in which order, and with which method;
// outputs its counters cannot step through, and a core that gives no storage.
#include "failure_recorder.h"
#include "mrcImage.h"
#include "recording_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using rec::Op;

struct Triple {
    float x, y, z;
};
struct IntTriple {
    int32_t x, y, z;
};

// Comparing bit patterns instead of values tells -0.0 from 0.0 and lets a NaN match itself, which
// == cannot do; the header cases rely on both. Copying with memcpy reads the float's bytes without
// breaking the aliasing rules.
uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// An input whose every header byte carries a pattern, so a field that is
// not copied, or copied from the wrong place, shows.
mrcImage makeInput(IntTriple n, IntTriple start, Triple length) {
    // The record never goes through mrcInit, because the tests count every core call and expect
    // exactly one Init, on the output. Reads of it are answered by the recording core, not from
    // pixels stored here.
    mrcImage in;
    std::memset(&in, 0, sizeof in);
    // The step 37 is odd, so the pattern repeats only after 256 bytes and neighbours always
    // differ: byte 0 holds 11, byte 1 holds 48, byte 7 holds 14 (270 mod 256). The named fields
    // must be set after this loop, since Cont and All view the same bytes.
    for (int i = 0; i < MRC_HEADER_BYTES; ++i) in.Header.All[i] = static_cast<unsigned char>(i * 37 + 11);
    _mrcImageHeader& h = in.Header.Cont;
    h.N = {n.x, n.y, n.z};
    h.Mode = mrcFloatImage;
    h.StartN = {start.x, start.y, start.z};
    h.Length = {length.x, length.y, length.z};
    return in;
}

// An output record holding junk, which the operation must not read.
mrcImage junkOutput() {
    mrcImage out;
    std::memset(&out, 0, sizeof out);
    // Only the header is junk. The members outside it keep the zeros from the line above, so the
    // record carries no wild storage pointer.
    std::memset(&out.Header, 0xA5, sizeof out.Header);
    return out;
}

// A zero component of l asks for the input's own size on that axis, so {3, 0, 0} changes x alone.
// N is zeroed here although the operation ignores it, which ModeAndInfoNChangeNothing checks.
lmrcImageSamplingUnitChangeInfo infoOf(Triple l, int32_t method = 0) {
    lmrcImageSamplingUnitChangeInfo info;
    info.L = {l.x, l.y, l.z};
    info.N = {0, 0, 0};
    info.SamplingMethodMode = method;
    return info;
}

// Half-open range: inRange(b, 16, 12) holds for bytes 16 to 27 and not for 28.
bool inRange(size_t byte, size_t first, size_t count) { return byte >= first && byte < first + count; }

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// One header expectation: the input's N, StartN and Length and the requested sizes go in, and the
// three output triples are what must come out. A zero in newLength means that the axis keeps its
// input size, so outLength then repeats inLength.
struct HeaderCase {
    const char* name;
    IntTriple inN;
    IntTriple inStart;
    Triple inLength;
    Triple newLength;
    IntTriple outN;
    IntTriple outStart;
    Triple outLength;  // compared bit for bit
};

// Runs the operation on one case and checks the whole header, that the input
// is untouched, that mrcInit came first and that one read and one write
// happen per output pixel.
void checkHeaderCase(const HeaderCase& c) {
    SCOPED_TRACE(c.name);
    // The counts below are totals over the whole log, so calls left from the previous case would
    // break them.
    rec::reset();
    mrcImage in = makeInput(c.inN, c.inStart, c.inLength);
    // Taken before the call so that the comparison further down shows any write into the input
    // header.
    const mrcImageHeader inBefore = in.Header;
    mrcImage out = junkOutput();

    lmrcImageSamplingUnitChange(&out, &in, 0, infoOf(c.newLength));

    const _mrcImageHeader& h = out.Header.Cont;
    EXPECT_EQ(h.N.x, c.outN.x);
    EXPECT_EQ(h.N.y, c.outN.y);
    EXPECT_EQ(h.N.z, c.outN.z);
    EXPECT_EQ(h.StartN.x, c.outStart.x);
    EXPECT_EQ(h.StartN.y, c.outStart.y);
    EXPECT_EQ(h.StartN.z, c.outStart.z);
    // Compared as bits because some cases expect a NaN or -0.0 in Length, and == would reject the
    // first and blur the second.
    EXPECT_EQ(bits(h.Length.x), bits(c.outLength.x));
    EXPECT_EQ(bits(h.Length.y), bits(c.outLength.y));
    EXPECT_EQ(bits(h.Length.z), bits(c.outLength.z));
    for (size_t b = 0; b < MRC_HEADER_BYTES; ++b) {
        // Skips N (bytes 0 to 11), StartN (16 to 27) and Length (40 to 51), which were checked
        // above by value. Everything else, including Mode at 12 to 15, must equal the input's
        // byte, which also proves that none of the 0xA5 junk was kept there.
        if (inRange(b, 0, 12) || inRange(b, 16, 12) || inRange(b, 40, 12)) continue;
        ASSERT_EQ(out.Header.All[b], in.Header.All[b]) << "header byte " << b;
    }
    EXPECT_EQ(std::memcmp(&in.Header, &inBefore, sizeof inBefore), 0) << "input header changed";

    const auto& calls = rec::calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().op, Op::Init);
    EXPECT_EQ(calls.front().image, &out);
    EXPECT_EQ(rec::callsOf(Op::Init).size(), 1u);
    // The factors are widened before multiplying, so the product is not computed in 32 bits. With
    // an empty axis it is 0, and the checks below then allow the Init call and nothing else.
    const size_t pixels = static_cast<size_t>(c.outN.x) * static_cast<size_t>(c.outN.y) *
                          static_cast<size_t>(c.outN.z);
    EXPECT_EQ(rec::callsOf(Op::Get, &in).size(), pixels);
    EXPECT_EQ(rec::callsOf(Op::Set, &out).size(), pixels);
    EXPECT_EQ(calls.size(), 1 + 2 * pixels) << "calls on other records or other services";
}

// The expected counts and starts are cut toward zero, not rounded: 100 pixels of size 1 at size 3
// give 33.3 and so 33, start 7 at half the resolution gives 3.5 and so 3, and a start just above
// -3 becomes -2. A section count can reach 0 this way: one section of size 1 at size 2 gives 0.5,
// so nothing is read or written.
TEST(SamplingUnitChangeHeader, ScalesSizesStartsAndLengths) {
    const HeaderCase cases[] = {
        {"no new sizes keep N, StartN and Length", {7, 5, 3}, {1, -2, 4}, {1.5f, 2.5f, 0.75f},
         {0, 0, 0}, {7, 5, 3}, {1, -2, 4}, {1.5f, 2.5f, 0.75f}},
        // 3 * 0.9 / 0.9 lands just below 3 in single precision.
        {"StartN 3 at 0.9 on both sides", {10, 1, 1}, {3, 0, 0}, {0.9f, 1, 1},
         {0.9f, 0, 0}, {10, 1, 1}, {2, 0, 0}, {0.9f, 1, 1}},
        {"StartN -3 at 0.9 on both sides", {10, 1, 1}, {-3, 0, 0}, {0.9f, 1, 1},
         {0.9f, 0, 0}, {10, 1, 1}, {-2, 0, 0}, {0.9f, 1, 1}},
        {"StartN 3 at a kept 0.9", {10, 1, 1}, {3, 0, 0}, {0.9f, 1, 1},
         {0, 0, 0}, {10, 1, 1}, {2, 0, 0}, {0.9f, 1, 1}},
        {"100 of size 1 to size 3", {100, 1, 1}, {0, 0, 0}, {1, 1, 1},
         {3, 0, 0}, {33, 1, 1}, {0, 0, 0}, {3, 1, 1}},
        {"100 of size 2 to size 1", {100, 1, 1}, {0, 0, 0}, {2, 1, 1},
         {1, 0, 0}, {200, 1, 1}, {0, 0, 0}, {1, 1, 1}},
        // 0.9f / 0.3f comes out just below 3.
        {"10 of size 0.9 to size 0.3", {10, 1, 1}, {0, 0, 0}, {0.9f, 1, 1},
         {0.3f, 0, 0}, {29, 1, 1}, {0, 0, 0}, {0.3f, 1, 1}},
        {"starts scale with the sizes", {4, 6, 2}, {-5, 7, 1}, {2, 1, 3},
         {1, 2, 0}, {8, 3, 2}, {-10, 3, 1}, {1, 2, 3}},
        {"single section kept with L.z 0", {4, 4, 1}, {0, 0, 0}, {1, 1, 1},
         {0.5f, 0.5f, 0}, {8, 8, 1}, {0, 0, 0}, {0.5f, 0.5f, 1}},
        {"single section dropped by a larger L.z", {4, 4, 1}, {0, 0, 0}, {1, 1, 1},
         {0.5f, 0.5f, 2}, {8, 8, 0}, {0, 0, 0}, {0.5f, 0.5f, 2}},
        {"-0.0 keeps the input's size", {6, 1, 1}, {0, 0, 0}, {1.25f, 1, 1},
         {-0.0f, -0.0f, -0.0f}, {6, 1, 1}, {0, 0, 0}, {1.25f, 1, 1}},
    };
    for (const HeaderCase& c : cases) checkHeaderCase(c);
}

// Zero on both sides counts as ratio 1. A count that comes out negative, NaN or too large for
// int32_t becomes 0, and so does a start that is NaN or out of range: 2^30 * 4 is 2^32 and gives
// 0, while -2^30 * 2 is exactly INT32_MIN and is kept. Two negative sizes divide to a positive
// ratio, so 100 pixels from -2 to -1 become 200. The cases with huge counts keep x at 0 so that no
// pixel is visited.
TEST(SamplingUnitChangeHeader, MeaninglessSizesGiveNoNegativeSizeAndNoUndefinedConversion) {
    const HeaderCase cases[] = {
        {"zero on both sides keeps the axis", {6, 4, 1}, {2, 3, 5}, {1, 1, 0},
         {0.5f, 0, 0}, {12, 4, 1}, {4, 3, 5}, {0.5f, 1, 0}},
        {"-0.0 on both sides keeps the axis", {6, 1, 1}, {-4, 0, 0}, {-0.0f, 1, 1},
         {0, 0, 0}, {6, 1, 1}, {-4, 0, 0}, {-0.0f, 1, 1}},
        {"zero on both sides with a negative N", {-3, 1, 1}, {0, 0, 0}, {0, 1, 1},
         {0, 0, 0}, {0, 1, 1}, {0, 0, 0}, {0, 1, 1}},
        {"zero input size, non-zero new size", {6, 1, 1}, {3, 0, 0}, {0, 1, 1},
         {2, 0, 0}, {0, 1, 1}, {0, 0, 0}, {2, 1, 1}},
        {"negative new size", {100, 1, 1}, {4, 0, 0}, {1, 1, 1},
         {-2, 0, 0}, {0, 1, 1}, {-2, 0, 0}, {-2, 1, 1}},
        {"negative sizes on both sides", {100, 1, 1}, {3, 0, 0}, {-2, 1, 1},
         {-1, 0, 0}, {200, 1, 1}, {6, 0, 0}, {-1, 1, 1}},
        {"negative input N", {-5, 2, 2}, {0, 0, 0}, {1, 1, 1},
         {0, 0, 0}, {0, 2, 2}, {0, 0, 0}, {1, 1, 1}},
        {"NaN new size", {10, 1, 1}, {3, 0, 0}, {1, 1, 1},
         {kNaN, 0, 0}, {0, 1, 1}, {0, 0, 0}, {kNaN, 1, 1}},
        {"NaN input size kept", {10, 1, 1}, {3, 0, 0}, {kNaN, 1, 1},
         {0, 0, 0}, {0, 1, 1}, {0, 0, 0}, {kNaN, 1, 1}},
        {"infinite input size", {10, 1, 1}, {3, 0, 0}, {kInf, 1, 1},
         {1, 0, 0}, {0, 1, 1}, {0, 0, 0}, {1, 1, 1}},
        {"N product of 2^32", {0, 1, 1073741824}, {0, 0, 0}, {1, 1, 4},
         {0, 0, 1}, {0, 1, 0}, {0, 0, 0}, {1, 1, 1}},
        {"N product of exactly 2^31", {0, 1, 1073741824}, {0, 0, 0}, {1, 1, 2},
         {0, 0, 1}, {0, 1, 0}, {0, 0, 0}, {1, 1, 1}},
        // The largest float below 2^31 still fits (x stays 0, so no pass).
        {"N product just below 2^31", {0, 1, 1073741760}, {0, 0, 0}, {1, 1, 2},
         {0, 0, 1}, {0, 1, 2147483520}, {0, 0, 0}, {1, 1, 1}},
        {"StartN beyond 2^31 either way", {0, 1, 1}, {1073741824, -1073741824, -1073741824}, {4, 4, 2},
         {1, 1, 1}, {0, 4, 2}, {0, 0, INT32_MIN}, {1, 1, 1}},
    };
    for (const HeaderCase& c : cases) checkHeaderCase(c);
}

// A resampling along x only, with y and z one pixel deep. positions lists the x coordinate of each
// read in order, so its length also states the expected output width.
struct ReadCase {
    const char* name;
    int32_t inNx;
    float inLength;
    float newLength;
    std::vector<float> positions;
};

std::vector<float> steps(int count, float step) {
    std::vector<float> p;
    // Multiplies the index instead of adding step repeatedly, so no rounding error builds up. For
    // the steps used here (1, 3 and 0.5) each product is exact.
    for (int i = 0; i < count; ++i) p.push_back(static_cast<float>(i) * step);
    return p;
}

// Output pixel x must be read at x divided by the ratio of input size to new size. From 2 to 1 the
// ratio is 2 and there are 200 outputs, so the last read is at 199 / 2 = 99.5, beyond the last
// input pixel 99; the operation passes that position on unclamped.
TEST(SamplingUnitChangeReads, ReadsTheInputAtQuotientsByTheRatio) {
    const ReadCase cases[] = {
        {"same size", 5, 0.7f, 0, steps(5, 1.0f)},
        {"1 to 3", 100, 1, 3, steps(33, 3.0f)},
        {"2 to 1, last read half a pixel beyond", 100, 2, 1, steps(200, 0.5f)},
        {"zero on both sides", 5, 0, 0, steps(5, 1.0f)},
        // The ratio is just below 3, so several quotients land one step
        // above x / 3, where a product with the inverse would not.
        {"0.9 to 0.3", 10, 0.9f, 0.3f,
         {0x0p+0f, 0x1.555558p-2f, 0x1.555558p-1f, 0x1.000002p+0f, 0x1.555558p+0f,
          0x1.aaaaacp+0f, 0x1.000002p+1f, 0x1.2aaaacp+1f, 0x1.555558p+1f, 0x1.800002p+1f,
          0x1.aaaaacp+1f, 0x1.d55558p+1f, 0x1.000002p+2f, 0x1.155556p+2f, 0x1.2aaaacp+2f,
          0x1.400002p+2f, 0x1.555558p+2f, 0x1.6aaaacp+2f, 0x1.800002p+2f, 0x1.955558p+2f,
          0x1.aaaaacp+2f, 0x1.c00002p+2f, 0x1.d55558p+2f, 0x1.eaaaaep+2f, 0x1.000002p+3f,
          0x1.0aaaacp+3f, 0x1.155556p+3f, 0x1.200002p+3f, 0x1.2aaaacp+3f}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        rec::reset();
        mrcImage in = makeInput({c.inNx, 1, 1}, {0, 0, 0}, {c.inLength, 1, 1});
        mrcImage out = junkOutput();
        lmrcImageSamplingUnitChange(&out, &in, 0, infoOf({c.newLength, 0, 0}));

        const auto gets = rec::callsOf(Op::Get, &in);
        ASSERT_EQ(gets.size(), c.positions.size());
        for (size_t i = 0; i < gets.size(); ++i) {
            // A difference of one step in the last place fails, which is what separates dividing
            // by the ratio from multiplying by its inverse.
            EXPECT_EQ(bits(gets[i].x), bits(c.positions[i])) << "read " << i << " at " << gets[i].x;
            EXPECT_EQ(bits(gets[i].y), bits(0.0f));
            EXPECT_EQ(bits(gets[i].z), bits(0.0f));
        }
    }
}

// Value the scripted input holds at a position: distinct along every axis.
double valueAt(float x, float y, float z) { return 10000.0 * x + 100.0 * y + z + 0.25; }

TEST(SamplingUnitChangeReads, VisitsXOuterZInnerAndWritesEachReadAtOnce) {
    rec::reset();
    // The values are multiples of a quarter and reach at most 25205.75, so a float holds each of
    // them exactly and the later comparisons need no tolerance.
    rec::setReader([](const mrcImage*, float x, float y, float z, int, int) { return valueAt(x, y, z); });
    // Ratios 2, 0.5, 2: output 6 x 2 x 12, read at (x / 2, 2 y, z / 2).
    mrcImage in = makeInput({3, 4, 6}, {0, 0, 0}, {2, 1, 3});
    mrcImage out = junkOutput();
    lmrcImageSamplingUnitChange(&out, &in, 0, infoOf({1, 2, 1.5f}));

    ASSERT_EQ(out.Header.Cont.N.x, 6);
    ASSERT_EQ(out.Header.Cont.N.y, 2);
    ASSERT_EQ(out.Header.Cont.N.z, 12);
    const auto& calls = rec::calls();
    // One Init plus a Get and a Set for each of the 144 output pixels, 289 calls in all. Asserted
    // before the loop because the loop indexes the log without further bounds checks.
    ASSERT_EQ(calls.size(), 1u + 2u * 6 * 2 * 12);
    EXPECT_EQ(calls[0].op, Op::Init);
    // Starts behind the Init call. Each innermost step takes two entries, a read and then its
    // write, so a version that gathered reads first or looped in another axis order would fail
    // here.
    size_t i = 1;
    for (int x = 0; x < 6; ++x) {
        for (int y = 0; y < 2; ++y) {
            for (int z = 0; z < 12; ++z) {
                SCOPED_TRACE(testing::Message() << "output (" << x << ", " << y << ", " << z << ")");
                const rec::Call& get = calls[i++];
                const rec::Call& set = calls[i++];
                ASSERT_EQ(get.op, Op::Get);
                EXPECT_EQ(get.image, &in);
                // Plain equality is enough: the ratios are powers of two, so the quotients are
                // exact.
                EXPECT_EQ(get.x, 0.5f * static_cast<float>(x));
                EXPECT_EQ(get.y, 2.0f * static_cast<float>(y));
                EXPECT_EQ(get.z, 0.5f * static_cast<float>(z));
                EXPECT_EQ(get.part, 0);
                ASSERT_EQ(set.op, Op::Set);
                EXPECT_EQ(set.image, &out);
                EXPECT_EQ(set.x, static_cast<float>(x));
                EXPECT_EQ(set.y, static_cast<float>(y));
                EXPECT_EQ(set.z, static_cast<float>(z));
                EXPECT_EQ(set.part, 0);
                // The value read is written as it is, with no scaling for the changed pixel size.
                EXPECT_EQ(set.value, get.value);
                // Landed in storage sized by mrcInit for the new N.
                EXPECT_EQ(rec::at(&out, x, y, z), valueAt(0.5f * x, 2.0f * y, 0.5f * z));
            }
        }
    }
}

TEST(SamplingUnitChangeReads, PassesTheCallersSamplingMethodOnEveryRead) {
    // The values include ones that need not name a real method, such as -1 and INT32_MAX: the
    // operation hands the number to the core without checking or mapping it.
    for (int32_t method : {0, 1, 2, -1, INT32_MAX}) {
        SCOPED_TRACE(method);
        rec::reset();
        mrcImage in = makeInput({4, 3, 2}, {0, 0, 0}, {1, 1, 1});
        mrcImage out = junkOutput();
        lmrcImageSamplingUnitChange(&out, &in, 0, infoOf({0.5f, 2, 0}, method));
        const auto gets = rec::callsOf(Op::Get);
        // 4 pixels at half the size give 8, 3 at double the size give 1.5 and so 1, and z keeps
        // its 2.
        ASSERT_EQ(gets.size(), 8u * 1 * 2);
        for (const rec::Call& g : gets) EXPECT_EQ(g.how, method);
    }
}

TEST(SamplingUnitChangeReads, ModeAndInfoNChangeNothing) {
    struct Run {
        mrcImageHeader header;
        std::vector<rec::Call> calls;
    };
    // Does one complete run from a fresh log and returns copies of the output header and the
    // calls, since the next run resets the shared log.
    auto run = [](long mode, IntTriple infoN) {
        rec::reset();
        rec::setReader([](const mrcImage*, float x, float y, float z, int, int) { return valueAt(x, y, z); });
        mrcImage in = makeInput({5, 3, 2}, {1, 2, 3}, {0.9f, 1, 2});
        mrcImage out = junkOutput();
        lmrcImageSamplingUnitChangeInfo info = infoOf({0.3f, 0, 0.5f}, 1);
        info.N = {infoN.x, infoN.y, infoN.z};
        lmrcImageSamplingUnitChange(&out, &in, mode, info);
        return Run{out.Header, rec::calls()};
    };
    const Run plain = run(0, {0, 0, 0});
    // The mode lies outside the 32-bit range and info.N holds a positive, a negative and a very
    // large count, so any use of either would show in the header or the calls.
    const Run other = run(-123456789012L, {5, -7, 1 << 30});
    EXPECT_EQ(std::memcmp(&plain.header, &other.header, sizeof plain.header), 0);
    ASSERT_EQ(plain.calls.size(), other.calls.size());
    for (size_t i = 0; i < plain.calls.size(); ++i) {
        const rec::Call& a = plain.calls[i];
        const rec::Call& b = other.calls[i];
        // The image pointers are left out of the comparison because each run has its own local
        // records, whose addresses mean nothing after it returns.
        EXPECT_TRUE(a.op == b.op && bits(a.x) == bits(b.x) && bits(a.y) == bits(b.y) &&
                    bits(a.z) == bits(b.z) && a.part == b.part && a.how == b.how && a.value == b.value)
            << "call " << i;
    }
}

// Refused before out is touched: an output axis beyond 2^24 that the loops
// (x, y, z) reach.  Behind an empty outer axis a long one is no refusal.
TEST(SamplingUnitChangeRefusals, OutputBeyondTheCountersLeavesOutUntouched) {
    struct SizeCase {
        const char* name;
        IntTriple inN;
        Triple newLength;
        bool refused;
        const char* size;
    };
    const SizeCase cases[] = {
        {"x from 2^23 + 1 halved", {8388609, 1, 1}, {0.5f, 0, 0}, true, "16777218 x 1 x 1"},
        // The sizes pass through a float: 2^24 + 2 is the first beyond.
        {"z beyond", {1, 1, 16777218}, {0, 0, 0}, true, "1 x 1 x 16777218"},
        {"y beyond behind x", {2, 16777218, 0}, {0, 0, 0}, true, "2 x 16777218 x 0"},
        {"y beyond behind an empty x", {0, 16777218, 3}, {0, 0, 0}, false, nullptr},
        {"z beyond behind an empty y", {2, 0, 16777218}, {0, 0, 0}, false, nullptr},
        {"x of exactly 2^24", {16777216, 0, 1}, {0, 0, 0}, false, nullptr},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        rec::reset();
        // Created anew for each case, so the line counts below belong to that case alone. It must
        // exist before the call, because the default handler would end the process on a refusal.
        rec::FailureRecorder failures;
        mrcImage in = makeInput(c.inN, {0, 0, 0}, {1, 1, 1});
        mrcImage out = junkOutput();
        const mrcImage before = out;
        lmrcImageSamplingUnitChange(&out, &in, 0, infoOf(c.newLength));
        if (c.refused) {
            EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << "out changed";
            // The refusal comes even before mrcInit, so the core never sees the oversized header.
            EXPECT_TRUE(rec::calls().empty());
            ASSERT_EQ(failures.lines().size(), 1u);
            EXPECT_EQ(failures.lines()[0], std::string("lmrcImageSamplingUnitChange: cannot visit every pixel of a ") +
                                               c.size +
                                               " output: float counters step through at most 16777216 pixels per axis");
        } else {
            EXPECT_TRUE(failures.lines().empty());
            EXPECT_EQ(rec::callsOf(Op::Init, &out).size(), 1u);
            // Every accepted case has an empty axis, so the output is still initialised but there
            // is no pixel to read.
            EXPECT_TRUE(rec::callsOf(Op::Get).empty());
        }
    }
}

// An mrcInit that gives no storage stops the operation at once: out is put
// back as it was (its old storage pointers included) and no pixel is read.
TEST(SamplingUnitChangeRefusals, NoStorageFromTheCoreStopsAndRestoresOut) {
    rec::reset();
    rec::failInits(true);
    rec::FailureRecorder failures;
    mrcImage in = makeInput({4, 3, 2}, {1, 2, 3}, {1, 1, 1});
    mrcImage out = junkOutput();
    // A made-up address that must never be followed or freed. With the count below it serves as a
    // recognisable old value, to show that the storage members are restored along with the header.
    out.Image = reinterpret_cast<char*>(0x1234);
    out.PixelPerImage = 77;
    const mrcImage before = out;
    lmrcImageSamplingUnitChange(&out, &in, 0, infoOf({0.5f, 0.5f, 0}));
    EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << "out not put back";
    // The failed mrcInit is itself logged, so a single entry means that no read or write came
    // after it.
    ASSERT_EQ(rec::calls().size(), 1u);
    EXPECT_EQ(rec::calls()[0].op, Op::Init);
    EXPECT_EQ(rec::calls()[0].image, &out);
    EXPECT_EQ(failures.lines(), std::vector<std::string>{
                                    "lmrcImageSamplingUnitChange: the image core gave no storage for the "
                                    "8 x 6 x 2 output"});
}

// Body of the death test, run in a child process. No recorder is installed, so the default handler
// is expected to end the process inside the call; std::exit(0) is reached only if the call
// returns, and its status 0 then fails the test.
void resampleWithoutStorage() {
    rec::reset();
    rec::failInits(true);
    mrcImage in = makeInput({2, 2, 2}, {0, 0, 0}, {1, 1, 1});
    mrcImage out = junkOutput();
    // 2 pixels of size 1 at 1e-6 give 2000000 per axis, which is below 2^24, so the counter limit
    // does not refuse first and the storage failure is what gets reported.
    lmrcImageSamplingUnitChange(&out, &in, 0, infoOf({1e-6f, 1e-6f, 0}));
    std::exit(0);
}

// The pattern is anchored at both ends, so the message and its newline must be all that the child
// writes to stderr. GoogleTest runs suites whose names end in DeathTest before the others.
TEST(SamplingUnitChangeRefusalsDeathTest, DefaultHandlerEndsTheProcessWithStatusOne) {
    EXPECT_EXIT(resampleWithoutStorage(), ::testing::ExitedWithCode(1),
                "^lmrcImageSamplingUnitChange: the image core gave no storage for the 2000000 x "
                "2000000 x 2 output\n$");
}

}  // namespace
