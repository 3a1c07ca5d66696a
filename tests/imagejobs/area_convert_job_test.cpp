// The area map job and the mode conversion beyond the scipy and numpy
// comparisons: a fixture whose table is known by hand, regions that a stack
// keeps apart and a volume joins, the results one may leave out, what is
// refused (and left unchanged), threads and progress.
#include "mrcImageArea.h"
#include "mrcImageConvert.h"

#include "job_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using jobtest::Image;
using jobtest::makeImage;
using jobtest::record;
using jobtest::Reports;

// Two sections of 6 x 4; '#' a region pixel.  Section 0 has an L of 4 pixels
// and a single pixel; section 1 a bar of 3 lying under the L's foot.
const char* const kSections[2][4] = {{"#.....", "#...#.", "##....", "......"},
                                     {"......", "......", "###...", "......"}};

// The mask is turned into pixels of 7 on a background of 0; with no threshold set, being non-zero
// is what makes a region pixel. The ispg argument alone decides how the same pixels are read: 0
// gives a stack of two sections, 1 a volume, and 401 is refused.
Image fixture(int ispg) {
    Image image = makeImage(6, 4, 2, mrcShortImage);
    image.header().ISPG = ispg;
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                image.set(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z),
                          kSections[z][y][x] == '#' ? 7.0 : 0.0);
    return image;
}

// Holds everything one call gives back. The table starts zeroed, so the destructor has a defined
// record to release even when the call was refused or stopped before filling it.
struct Measured {
    int status;
    std::string message;
    Image area, label;
    lmrcImageAreaTable table{};
    ~Measured() { lmrcImageAreaTableFree(&table); }
};

// Fills the caller's record in place, so the table keeps one owner. The status is stored rather
// than asserted here, because some callers expect a stop instead of success.
void measure(Measured* m, const Image& in, const lmrcImageAreaInfo* info, const mrcImageJob* job = nullptr) {
    char message[256] = "";
    m->status = lmrcImageAreaMap(m->area.get(), m->label.get(), &m->table, in.get(), info, job, message, sizeof message);
    m->message = message;
}

// Labels run on from one section to the next: section 0 uses 1 and 2, so the bar in section 1 gets
// 3. The bar lies directly under the L's foot, so it would merge with the L if sections were
// joined.
TEST(AreaMap, AStackKeepsItsSectionsApartWithLabelsUniqueAcrossIt) {
    const Image in = fixture(0);
    Measured m;
    measure(&m, in, nullptr);
    ASSERT_EQ(m.status, mrcImageJobDone) << m.message;
    ASSERT_EQ(m.table.count, 3);
    const lmrcImageAreaRegion& l = m.table.regions[0];
    EXPECT_EQ(l.label, 1);
    EXPECT_EQ(l.section, 0);
    EXPECT_EQ(l.area, 4);
    // The box is a first corner and extents, not a last corner: the L covers x 0..1 and y 0..2 in
    // one section, giving 2, 3 and 1.
    EXPECT_EQ((std::vector<long>{l.x, l.y, l.z, l.width, l.height, l.depth}), (std::vector<long>{0, 0, 0, 2, 3, 1}));
    // The L's pixels are (0,0), (0,1), (0,2) and (1,2), so the centroid is x = 1/4 = 0.25 and y =
    // (0+1+2+2)/4 = 1.25. Both are exact in binary, which allows the plain equality.
    EXPECT_EQ(l.centroidX, 0.25);
    EXPECT_EQ(l.centroidY, 1.25);
    EXPECT_EQ(l.centroidZ, 0.0);
    const lmrcImageAreaRegion& dot = m.table.regions[1];
    EXPECT_EQ((std::vector<long>{dot.label, dot.section, dot.area, dot.x, dot.y, dot.width}), (std::vector<long>{2, 0, 1, 4, 1, 1}));
    const lmrcImageAreaRegion& bar = m.table.regions[2];
    EXPECT_EQ((std::vector<long>{bar.label, bar.section, bar.area, bar.x, bar.y, bar.z, bar.width, bar.height}),
              (std::vector<long>{3, 1, 3, 0, 2, 1, 3, 1}));
    EXPECT_EQ(bar.centroidX, 1.0);
    EXPECT_EQ(bar.centroidZ, 1.0);
    EXPECT_EQ(m.label.at(1.0f, 2.0f, 1.0f), 3.0);  // the bar, after section 0's two regions
    EXPECT_EQ(m.label.at(0.0f, 2.0f, 0.0f), 1.0);
    // Each region pixel in the area map holds the size of its own region, here the L's 4, and
    // background pixels stay 0.
    EXPECT_EQ(m.area.at(0.0f, 2.0f, 0.0f), 4.0);
    EXPECT_EQ(m.area.at(0.0f, 2.0f, 1.0f), 3.0);
    EXPECT_EQ(m.area.at(4.0f, 1.0f, 0.0f), 1.0);
    EXPECT_EQ(m.area.at(5.0f, 3.0f, 1.0f), 0.0);
    EXPECT_EQ(m.area.header().Mode, mrcFloatImage);
    // The maxima in the headers describe the results, not the input's 7: the largest area is 4 and
    // the highest label is 3.
    EXPECT_EQ(m.area.header().AMax, 4.0f);
    EXPECT_EQ(m.label.header().AMax, 3.0f);
    EXPECT_EQ(m.label.header().N.z, 2);
}

TEST(AreaMap, AVolumeJoinsTheSections) {
    // Two ways to ask for a volume: the header says so (ISPG 1) and the choice is left automatic,
    // or the caller demands it and overrides a header that says stack (ISPG 0). Both must give the
    // same table.
    for (const auto& c : {std::make_pair(1, lmrcImageStackAuto), std::make_pair(0, lmrcImageStackVolume)}) {
        const Image in = fixture(c.first);
        lmrcImageAreaInfo info{};
        info.stack = c.second;
        Measured m;
        measure(&m, in, &info);
        ASSERT_EQ(m.status, mrcImageJobDone) << m.message;
        ASSERT_EQ(m.table.count, 2);
        const lmrcImageAreaRegion& joined = m.table.regions[0];
        // A volume's region may span several sections, so its section is given as -1 rather than
        // as the one where it starts.
        EXPECT_EQ(joined.section, -1);
        // The L's 4 pixels and the bar's 3 meet through the foot at (0,2) and (1,2). The joined
        // box takes the bar's width of 3, the L's height of 3 and both sections.
        EXPECT_EQ(joined.area, 7);
        EXPECT_EQ((std::vector<long>{joined.x, joined.y, joined.z, joined.width, joined.height, joined.depth}),
                  (std::vector<long>{0, 0, 0, 3, 3, 2}));
        // Four pixels lie at z = 0 and three at z = 1, so the mean z is (4*0 + 3*1)/7.
        EXPECT_EQ(joined.centroidZ, 3.0 / 7.0);
        EXPECT_EQ(m.area.at(2.0f, 2.0f, 1.0f), 7.0);
        // The single pixel touches nothing in section 1, so it stays a region of its own and takes
        // the next label.
        EXPECT_EQ(m.label.at(4.0f, 1.0f, 0.0f), 2.0);
    }
}

TEST(AreaMap, AThresholdAndResultsLeftOut) {
    Image in = makeImage(5, 3, 1, mrcFloatImage);
    const double row[5] = {0.2, 0.9, 0.6, NAN, 0.7};
    // Only the middle row is filled; the rows above and below stay 0, so regions can form along x
    // alone.
    for (int x = 0; x < 5; ++x) in.set(static_cast<float>(x), 1.0f, 0.0f, row[x]);
    lmrcImageAreaInfo info{};
    info.flagThreshold = 1;
    info.threshold = 0.5;
    lmrcImageAreaTable table{};
    char message[256] = "";
    // Both maps are left out and only the table is asked for. It is a plain local here, not a
    // Measured, so the test has to free it itself.
    ASSERT_EQ(lmrcImageAreaMap(nullptr, nullptr, &table, in.get(), &info, nullptr, message, sizeof message), mrcImageJobDone)
        << message;
    ASSERT_EQ(table.count, 2);  // 0.9 0.6 | NaN is not above | 0.7
    EXPECT_EQ(table.regions[0].area, 2);
    EXPECT_EQ(table.regions[1].x, 4);
    lmrcImageAreaTableFree(&table);
    // Without a threshold NaN is non-zero and joins its neighbours.
    Image area;
    // The reverse choice: only the area map, with neither table nor info. All five values of the
    // row, 0.2 included, are non-zero and make one region of 5, read back at the NaN's own pixel.
    ASSERT_EQ(lmrcImageAreaMap(area.get(), nullptr, nullptr, in.get(), nullptr, nullptr, message, sizeof message),
              mrcImageJobDone);
    EXPECT_EQ(area.at(3.0f, 1.0f), 5.0);
}

TEST(AreaMap, RefusalsLeaveEveryResultAlone) {
    const Image image = fixture(0);
    Image transform = makeImage(4, 4, 1, mrcComplexFloatFT);
    Image empty = makeImage(4, 0, 1, mrcFloatImage);
    // The same pixels as the accepted fixture, so the space group is the sole reason for this
    // refusal.
    Image volumeStack = fixture(401);
    lmrcImageAreaInfo infinite{};
    infinite.flagThreshold = 1;
    infinite.threshold = INFINITY;
    lmrcImageAreaInfo negative{};
    negative.minArea = -2;
    const struct {
        const char* name;
        const Image* in;
        const lmrcImageAreaInfo* info;
        const char* says;
    } cases[] = {{"transform", &transform, nullptr, "not Fourier transforms"},
                 {"empty", &empty, nullptr, "no pixels"},
                 {"volume stack", &volumeStack, nullptr, "ISPG 401"},
                 {"threshold", &image, &infinite, "threshold inf must be finite"},
                 {"least area", &image, &negative, "least area -2 must be 0 or more"}};
    for (const auto& c : cases) {
        // Raw records filled with a byte pattern stand in for results, so a write to any byte
        // shows in the comparison below. Their pointers are garbage too, so they must never be
        // freed or handed to an Image.
        mrcImage area, label;
        std::memset(&area, 0x21, sizeof area);
        std::memset(&label, 0x22, sizeof label);
        // A count of 77 with no regions is a marker: a refusal that cleared the table would turn
        // it into 0.
        lmrcImageAreaTable table{77, nullptr};
        const mrcImage areaBefore = area, labelBefore = label;
        char message[256] = "";
        EXPECT_EQ(lmrcImageAreaMap(&area, &label, &table, c.in->get(), c.info, nullptr, message, sizeof message),
                  mrcImageJobBadInput)
            << c.name;
        EXPECT_NE(std::string(message).find(c.says), std::string::npos) << c.name << ": " << message;
        EXPECT_EQ(std::memcmp(&area, &areaBefore, sizeof area), 0);
        EXPECT_EQ(std::memcmp(&label, &labelBefore, sizeof label), 0);
        EXPECT_EQ(table.count, 77);
    }
    char message[256] = "";
    // Asking for no result at all is refused, although each one may be left out by itself.
    EXPECT_EQ(lmrcImageAreaMap(nullptr, nullptr, nullptr, image.get(), nullptr, nullptr, message, sizeof message),
              mrcImageJobBadInput);
    // The area and label maps must be different records, since one record cannot hold both
    // results.
    Image same;
    EXPECT_EQ(lmrcImageAreaMap(same.get(), same.get(), nullptr, image.get(), nullptr, nullptr, message, sizeof message),
              mrcImageJobBadInput);
}

TEST(AreaMap, ThreadsProgressAndStop) {
    Image stack = makeImage(23, 19, 9, mrcFloatImage);
    // A fixed seed makes the same image on every run. The unsigned arithmetic wraps by definition,
    // and the higher bits are taken because the low bits of such a generator repeat quickly. About
    // three pixels in five are set, which gives many irregular regions for the threads to label.
    unsigned state = 5;
    for (int z = 0; z < 9; ++z)
        for (int y = 0; y < 19; ++y)
            for (int x = 0; x < 23; ++x) {
                state = state * 1103515245u + 12345u;
                stack.set(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), (state >> 16) % 5 < 3 ? 1.0 : 0.0);
            }
    Reports one, many;
    mrcImageJob single{record, &one, 0}, threaded{record, &many, 4};
    Measured a, b;
    measure(&a, stack, nullptr, &single);
    measure(&b, stack, nullptr, &threaded);
    ASSERT_EQ(a.status, mrcImageJobDone);
    ASSERT_EQ(b.status, mrcImageJobDone);
    // A stack reports once per section, nine here, and the threaded run must report the same
    // numbers in the same order.
    EXPECT_EQ(one.done, (std::vector<long>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(many.done, one.done);
    // The counts have to agree first, because the comparison that follows takes its length from
    // the first table alone.
    ASSERT_EQ(a.table.count, b.table.count);
    EXPECT_EQ(std::memcmp(a.table.regions, b.table.regions, sizeof(lmrcImageAreaRegion) * static_cast<size_t>(a.table.count)), 0);
    for (int z = 0; z < 9; ++z)
        for (int y = 0; y < 19; ++y)
            for (int x = 0; x < 23; ++x) {
                const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
                ASSERT_EQ(a.label.at(fx, fy, fz), b.label.at(fx, fy, fz));
                ASSERT_EQ(a.area.at(fx, fy, fz), b.area.at(fx, fy, fz));
            }
    // The stop is asked for partway through the nine sections. The call must then end as stopped
    // with no area pixels and an empty table, not with the sections finished so far.
    Reports stopping;
    stopping.stopAfter = 4;
    mrcImageJob stop{record, &stopping, 3};
    Measured stopped;
    measure(&stopped, stack, nullptr, &stop);
    EXPECT_EQ(stopped.status, mrcImageJobStopped);
    EXPECT_EQ(stopped.area.get()->Image, nullptr);
    EXPECT_EQ(stopped.table.count, 0);
    // A volume reports two steps.
    stack.header().ISPG = 1;
    Reports volume;
    mrcImageJob steps{record, &volume, 0};
    Measured v;
    measure(&v, stack, nullptr, &steps);
    EXPECT_EQ(v.status, mrcImageJobDone);
    EXPECT_EQ(volume.done, (std::vector<long>{1, 2}));
}

// The values sit at the edges of the target modes. For signed bytes, 128, -129, both infinities,
// 300, 1e6, 65504 and 65520 are out of range, which makes 8. For half floats only 1e6 and 65520
// count, since 65504 is the largest finite half and infinities and NaN can be stored as they are.
TEST(ConvertMode, CountsAndHeader) {
    Image in = makeImage(4, 2, 2, mrcFloatImage);
    in.header().Length = {1.5f, 1.5f, 1.5f};
    const double values[16] = {1.4, -1.6, 127.5, 128.0, -129.0, NAN, INFINITY, -INFINITY,
                               3.0, 300.0, -0.5, 0.5, NAN, 1e6, 65504.0, 65520.0};
    // Index i goes to x = i % 4, y = (i / 4) % 2, z = i / 8; the NaN at index 5, for example,
    // lands at (1, 1, 0), where it is looked up below.
    for (int i = 0; i < 16; ++i) in.set(static_cast<float>(i % 4), static_cast<float>((i / 4) % 2), static_cast<float>(i / 8), values[i]);
    const struct {
        int mode;
        long clipped, nan;
    } cases[] = {{mrcCharImage, 8, 2}, {mrcShortImage, 5, 2}, {mrcUShortImage, 5, 2}, {mrcHalfFloatImage, 2, 0},
                 {mrcFloatImage, 0, 0}};
    for (const auto& c : cases) {
        Image out;
        // Starting from -1 shows that a count of 0 was really written and not just left over.
        lmrcImageConvertCount count{-1, -1};
        char message[256] = "";
        ASSERT_EQ(lmrcImageConvertMode(out.get(), &count, in.get(), c.mode, nullptr, message, sizeof message), mrcImageJobDone)
            << message;
        EXPECT_EQ(count.clipped, c.clipped) << c.mode;
        EXPECT_EQ(count.nanToZero, c.nan) << c.mode;
        EXPECT_EQ(out.header().Mode, c.mode);
        EXPECT_EQ(out.header().Length.x, 1.5f);
    }
    Image bytes;
    char message[256] = "";
    ASSERT_EQ(lmrcImageConvertMode(bytes.get(), nullptr, in.get(), mrcCharImage, nullptr, message, sizeof message),
              mrcImageJobDone);
    EXPECT_EQ(bytes.at(2.0f, 0.0f, 0.0f), 127.0);  // 127.5 rounds away, saturates: half a step, not counted
    EXPECT_EQ(bytes.at(1.0f, 1.0f, 0.0f), 0.0);    // NaN
    EXPECT_EQ(bytes.at(2.0f, 1.0f, 0.0f), 127.0);  // +inf
    // The extremes are those of the converted bytes: -129 and minus infinity both end at -128.
    EXPECT_EQ(bytes.header().AMax, 127.0f);
    EXPECT_EQ(bytes.header().AMin, -128.0f);
}

TEST(ConvertMode, RefusalsProgressAndEmptyImages) {
    const Image in = makeImage(3, 3, 5, mrcShortImage);
    Image transform = makeImage(4, 4, 1, mrcComplexShortFT);
    // Modes 3 and 4 are the transforms; the others are numbers outside the accepted list, one of
    // them negative.
    for (const int mode : {3, 4, 5, 7, -1, 13}) {
        mrcImage out;
        std::memset(&out, 0x19, sizeof out);
        const mrcImage before = out;
        lmrcImageConvertCount count{5, 6};
        char message[256] = "";
        EXPECT_EQ(lmrcImageConvertMode(&out, &count, in.get(), mode, nullptr, message, sizeof message), mrcImageJobBadInput);
        EXPECT_EQ(std::string(message), "mode " + std::to_string(mode) + ": an image is converted to mode 0, 1, 2, 6 or 12");
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
        EXPECT_EQ(count.clipped, 5);
    }
    Image out;
    char message[256] = "";
    // The target mode 2 is a valid one, so the refusal can only come from the source being a
    // transform.
    EXPECT_EQ(lmrcImageConvertMode(out.get(), nullptr, transform.get(), 2, nullptr, message, sizeof message), mrcImageJobBadInput);
    EXPECT_EQ(std::string(message), "Fourier transforms (mode 3) are not converted");
    Reports reports;
    mrcImageJob job{record, &reports, 2};
    ASSERT_EQ(lmrcImageConvertMode(out.get(), nullptr, in.get(), mrcFloatImage, &job, message, sizeof message), mrcImageJobDone);
    // One report for each of the five sections, in order, even with two threads asked for.
    EXPECT_EQ(reports.done, (std::vector<long>{1, 2, 3, 4, 5}));
    // Unlike the area map, the conversion accepts an image without pixels: it succeeds, keeps the
    // zero width and resets the count from 9 to 0.
    const Image empty = makeImage(0, 4, 2, mrcFloatImage);
    Image none;
    lmrcImageConvertCount count{9, 9};
    ASSERT_EQ(lmrcImageConvertMode(none.get(), &count, empty.get(), mrcShortImage, nullptr, message, sizeof message), mrcImageJobDone);
    EXPECT_EQ(none.header().N.x, 0);
    EXPECT_EQ(count.clipped, 0);
}

// What the scaled conversion refuses, its result record and count untouched.
TEST(ConvertModeScaled, Refusals) {
    const Image in = makeImage(3, 3, 2, mrcFloatImage);
    // The first four cases pair a usable range with an unsuitable mode, the rest an integer mode
    // with an unsuitable range. The last two have finite, ordered ends, yet fail in double
    // arithmetic: from -1e308 to 1e308 the width overflows, and dividing an integer mode's range
    // by 1e-320 does too.
    const struct {
        int mode;
        double low, high;
        const char* says;
    } cases[] = {{mrcFloatImage, 0, 1, "mode 2: values are scaled onto the range of an integer mode"},
                 {mrcHalfFloatImage, 0, 1, "mode 12: values are scaled"},
                 {mrcComplexFloatFT, 0, 1, "mode 4: values are scaled"},
                 {5, 0, 1, "mode 5: values are scaled"},
                 {mrcCharImage, 1, 1, "the range scaled, 1 to 1, must be finite numbers, the first below the second"},
                 {mrcCharImage, 2, 1, "the first below the second"},
                 {mrcShortImage, NAN, 1, "must be finite"},
                 {mrcShortImage, 0, INFINITY, "must be finite"},
                 {mrcShortImage, -1e308, 1e308, "too wide or too narrow"},
                 {mrcUShortImage, 0, 1e-320, "too wide or too narrow"}};
    for (const auto& c : cases) {
        mrcImage out;
        std::memset(&out, 0x19, sizeof out);
        const mrcImage before = out;
        lmrcImageConvertCount count{5, 6};
        char message[256] = "";
        EXPECT_EQ(lmrcImageConvertModeScaled(&out, &count, in.get(), c.mode, c.low, c.high, nullptr, message, sizeof message),
                  mrcImageJobBadInput);
        EXPECT_NE(std::string(message).find(c.says), std::string::npos) << message;
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
        EXPECT_EQ(count.clipped, 5);
    }
}

}  // namespace
