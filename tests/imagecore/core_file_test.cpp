// MRC2014 files: round trips of every mode, the header as written, both byte
// orders and the machine stamps seen in real files, malformed files, and
// failed writes that must leave the target alone.
#include "core_files.h"
#include "core_image.h"
#include "mrcImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <cinttypes>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using coretest::Image;
using coretest::RawFile;
using coretest::ScratchDir;

namespace {

// The modes whose pixels have two parts and whose rows store N.x / 2 + 1 columns. The tests use it
// to pick widths: a transform 6 wide stores 4 columns.
bool isComplex(int mode) { return mode == mrcComplexShortFT || mode == mrcComplexFloatFT; }

// Distinct, awkward values (negative, fractional where the mode allows).
void fill(Image& image)
{
    // The loop runs over single values, not pixels: i / bands is the pixel and i % bands its part.
    // A 5 x 3 x 2 real image gives 30 values.
    const int bands = image.m.BandPerPixel;
    const int n = image.m.PixelPerImage * bands;
    for (int i = 0; i < n; ++i) {
        const int pixel = i / bands;
        // A transform's rows are shorter than N.x. With N.x = 6 there are 4 columns, so pixel 5
        // lies at x = 1, y = 1; dividing by 6 would put it in the wrong place.
        const int columns = image.m.Header.Cont.Mode == mrcComplexShortFT ||
                                    image.m.Header.Cont.Mode == mrcComplexFloatFT
                                ? image.m.Header.Cont.N.x / 2 + 1
                                : image.m.Header.Cont.N.x;
        const int ny = image.m.Header.Cont.N.y;
        const float x = static_cast<float>(pixel % columns);
        const float y = static_cast<float>((pixel / columns) % ny);
        const float z = static_cast<float>(pixel / (columns * ny));
        // Gives -13.75 for i = 0, -6.75 for i = 1 and 14.25 for i = 4. As 7 and 29 share no
        // factor, 29 values in a row all differ, so a shifted or swapped pixel shows. Integer
        // modes cannot hold the fraction, which is why the tests compare with the stored pixels
        // and not with this formula.
        image.set(x, y, z, (i * 7 % 29) - 14 + 0.25, i % bands);
    }
}

// An mrcImage whose core fields hold garbage, as a caller's uninitialised one.
struct ReadTarget {
    // Owned by this struct and released in the destructor. The record has to go through a read or
    // describe call before the scope ends, because mrcImageFree works on whatever that call left
    // in it.
    mrcImage m;
    // The garbage makes a reader that forgets to set a field visible, on success as well as on
    // refusal.
    ReadTarget() { std::memset(&m, 0xcd, sizeof m); }
    // A copy would share the storage pointers, and two destructors would release the same memory.
    ReadTarget(const ReadTarget&) = delete;
    ReadTarget& operator=(const ReadTarget&) = delete;
    ~ReadTarget() { mrcImageFree(&m); }
    double get(float x, float y, float z, int part = 0) const
    {
        double v;
        mrcPixelDataGet(&m, x, y, z, &v, part, 0);
        return v;
    }
};

// ---------------------------------------------------------------------------
// Round trips.

class FileRoundTrip : public ::testing::TestWithParam<int> {};

// Writes an image, reads it into a garbage-filled record, and compares the named header fields,
// then the pixels, then the raw header bytes. The named fields give readable failures, while the
// byte loop catches anything they leave out.
TEST_P(FileRoundTrip, EveryModeReadsBackBitForBit)
{
    const int mode = GetParam();
    ScratchDir dir;
    // The real modes get an odd width. The complex ones get an even width because the file keeps
    // just the stored columns, and 4 of them are read back as a width of 6.
    Image image(isComplex(mode) ? 6 : 5, 3, 2, mode);
    fill(image);
    _mrcImageHeader& h = image.m.Header.Cont;
    h.Length = {1.5f, 2.0f, 0.5f};
    h.M = {6, 3, 0};  // 0 counts as 1
    h.EXTRA[6] = 42.0f;  // byte 120, free space
    h.LabelN = 1;
    std::strcpy(h.Label[0], "round trip");
    // Sets the statistics before the write, so that the minimum, maximum and mean at bytes 76 to
    // 87 take part in the header comparison below.
    mrcStatDataSet(&image.m, 0);

    char message[256];
    ASSERT_EQ(mrcFileWrite(&image.m, dir.file("a.mrc").c_str(), message, sizeof message), 0) << message;
    ReadTarget back;
    ASSERT_EQ(mrcFileRead(&back.m, dir.file("a.mrc").c_str(), message, sizeof message), 0) << message;

    const _mrcImageHeader& r = back.m.Header.Cont;
    EXPECT_EQ(r.N.x, h.N.x);
    EXPECT_EQ(r.N.y, h.N.y);
    EXPECT_EQ(r.N.z, h.N.z);
    EXPECT_EQ(r.Mode, mode);
    // The file holds the cell, not the pixel size: 1.5 x 6 = 9 is written and 9 / 6 = 1.5 read
    // back. In z the M of 0 counts as 1, so 0.5 survives too.
    EXPECT_EQ(r.Length.x, 1.5f);
    EXPECT_EQ(r.Length.y, 2.0f);
    EXPECT_EQ(r.Length.z, 0.5f);
    EXPECT_EQ(r.M.z, 1);
    EXPECT_EQ(r.MAPC, 1);
    EXPECT_EQ(r.MAPR, 2);
    EXPECT_EQ(r.MAPS, 3);
    // The writer uses little-endian order, so on a little-endian machine nothing had to be
    // swapped.
    EXPECT_EQ(back.m.flagByteSwap, 0);
    // Must hold before the comparison below, which reads this many bytes from both buffers.
    ASSERT_EQ(back.m.BytePerImage, image.m.BytePerImage);
    EXPECT_EQ(std::memcmp(back.m.Image, image.m.Image, static_cast<size_t>(image.m.BytePerImage)), 0);
    // Every header byte the writer does not own comes back unchanged: all
    // but M.z (36), the axis map (64-75), NVERSION (108), "MAP ", the stamp
    // and the RMS (208-219).
    for (int i = 0; i < MRC_HEADER_BYTES; ++i) {
        // Half-open ranges of the bytes the writer sets itself. A field that the writer starts to
        // fill in has to be added here, or the comparison fails on its first byte.
        const bool owned = (i >= 36 && i < 40) || (i >= 64 && i < 76) || (i >= 108 && i < 112) ||
                           (i >= 208 && i < 220);
        if (!owned) {
            ASSERT_EQ(back.m.Header.All[i], image.m.Header.All[i]) << "header byte " << i;
        }
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.mrc"});  // no temporary left behind
}

INSTANTIATE_TEST_SUITE_P(Modes, FileRoundTrip,
                         ::testing::Values(mrcCharImage, mrcShortImage, mrcFloatImage, mrcComplexShortFT,
                                           mrcComplexFloatFT, mrcUShortImage, mrcHalfFloatImage));

// Reads four bytes in the machine's own order, so it suits the little-endian files the writer
// makes when run on a little-endian machine. The memcpy avoids an unaligned access. The caller has
// to make sure that at + 4 bytes exist.
int32_t intAt(const std::vector<unsigned char>& b, size_t at)
{
    int32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}

// The counterpart of intAt for floats, with the same conditions.
float floatAt(const std::vector<unsigned char>& b, size_t at)
{
    float v;
    std::memcpy(&v, &b[at], 4);
    return v;
}

// Checks the written bytes at fixed offsets without using the reader, so an error that writer and
// reader share cannot hide as it could in a round trip.
TEST(FileWrite, HeaderOnDiskFollowsMrc2014)
{
    ScratchDir dir;
    Image image(5, 3, 2, mrcShortImage);
    for (int x = 0; x < 5; ++x) image.set(x, 0, 0, x);  // 0 1 2 3 4, the rest 0
    image.m.Header.Cont.Length = {1.5f, 2.0f, 0.5f};
    // Zero and negative counts are both written as 1. The cells below follow from that: 1.5 x 4 =
    // 6, 2 x 1 = 2 and 0.5 x 1 = 0.5.
    image.m.Header.Cont.M = {4, 0, -1};
    ASSERT_EQ(mrcFileWrite(&image.m, dir.file("h.mrc").c_str(), nullptr, 0), 0);
    const std::vector<unsigned char> b = coretest::readBytes(dir.file("h.mrc"));
    // 5 x 3 x 2 shorts take 60 bytes. The test stops here on a wrong size, since the reads below
    // index the vector unchecked.
    ASSERT_EQ(b.size(), 1024u + 60u);
    EXPECT_EQ(intAt(b, 0), 5);
    EXPECT_EQ(intAt(b, 4), 3);
    EXPECT_EQ(intAt(b, 8), 2);
    EXPECT_EQ(intAt(b, 12), 1);
    EXPECT_EQ(intAt(b, 28), 4);
    EXPECT_EQ(intAt(b, 32), 1);
    EXPECT_EQ(intAt(b, 36), 1);
    EXPECT_EQ(floatAt(b, 40), 6.0f);  // cell = pixel size x M
    EXPECT_EQ(floatAt(b, 44), 2.0f);
    EXPECT_EQ(floatAt(b, 48), 0.5f);
    EXPECT_EQ(intAt(b, 64), 1);
    EXPECT_EQ(intAt(b, 68), 2);
    EXPECT_EQ(intAt(b, 72), 3);
    // NSYMBT is 0, as the image has no extended header, so the pixels begin right at byte 1024.
    EXPECT_EQ(intAt(b, 92), 0);
    EXPECT_EQ(intAt(b, 108), 20140);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[208]), 4), "MAP ");
    EXPECT_EQ(b[212], 0x44);
    EXPECT_EQ(b[213], 0x44);
    EXPECT_EQ(b[214], 0);
    EXPECT_EQ(b[215], 0);
    // RMS deviation of 0 1 2 3 4 and 25 zeros: mean 1/3, population variance.
    double squares = 0;
    // The squares of 0 to 4 add up to 30, so their mean over 30 pixels is 1. Less the squared mean
    // 1/9 this leaves 8/9, a deviation of about 0.943. The divisor is the pixel count, not one
    // less.
    for (int i = 0; i < 30; ++i) {
        const double d = (i < 5 ? i : 0) - 10.0 / 30.0;
        squares += d * d;
    }
    EXPECT_FLOAT_EQ(floatAt(b, 216), static_cast<float>(std::sqrt(squares / 30)));
    EXPECT_EQ(std::memcmp(&b[1024], image.m.Image, 60), 0);
}

// The four statistics agree: NaN in the data makes each NaN (mrcfile's
// validator then takes them as undetermined); infinities leave the extremes
// and the mean to IEEE and the RMS deviation undetermined, -1.
TEST(FileWrite, StatisticsOfNonFiniteDataAgree)
{
    // One input and the statistics expected from it. The rms member counts only where nan[3] is
    // false, as a NaN cannot be compared for equality.
    struct Case {
        const char* name;
        double middle;
        bool nan[4];  // AMin, AMax, AMean, RMS NaN
        float rms;    // when not NaN
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : {Case{"nan", std::nan(""), {true, true, true, true}, 0.0f},
                          Case{"infinity", inf, {false, false, false, false}, -1.0f}}) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        Image image(3, 1, 1, mrcFloatImage);
        image.set(0, 0, 0, 1.0);
        // The odd value sits between 1 and 2, so it is neither the first nor the last pixel that
        // the statistics code meets.
        image.set(1, 0, 0, c.middle);
        image.set(2, 0, 0, 2.0);
        // Sets the minimum, maximum and mean in the record, while the RMS deviation is the
        // writer's own. The two computations have to agree on how they treat such data.
        mrcStatDataSet(&image.m, 0);
        ASSERT_EQ(mrcFileWrite(&image.m, dir.file("s.mrc").c_str(), nullptr, 0), 0);
        const std::vector<unsigned char> b = coretest::readBytes(dir.file("s.mrc"));
        const float stats[4] = {floatAt(b, 76), floatAt(b, 80), floatAt(b, 84), floatAt(b, 216)};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(std::isnan(stats[i]), c.nan[i]) << "statistic " << i;
        // For 1, infinity, 2 the minimum stays 1 and the maximum is infinite. The deviation would
        // need infinity minus infinity, so -1 marks it as undetermined.
        if (!c.nan[3]) {
            EXPECT_EQ(stats[0], 1.0f);
            EXPECT_EQ(stats[1], static_cast<float>(inf));
            EXPECT_EQ(stats[3], c.rms);
        }
    }
}

TEST(FileWrite, ComplexFileCountsStoredColumns)
{
    ScratchDir dir;
    Image image(6, 3, 1, mrcComplexFloatFT);
    // Row -1 is the negative frequency stored in the last row, here row 2 of 3. Column 3 is the
    // last of the 4 stored ones, and part 1 is the second float of the pixel.
    image.set(3, -1, 0, 2.5, 1);
    ASSERT_EQ(mrcFileWrite(&image.m, dir.file("c.mrc").c_str(), nullptr, 0), 0);
    const std::vector<unsigned char> b = coretest::readBytes(dir.file("c.mrc"));
    // The record says 6 but the file says 4, the number of columns actually stored. The data are
    // then 4 x 3 pixels of 8 bytes, 96 in all.
    EXPECT_EQ(intAt(b, 0), 4);
    ASSERT_EQ(b.size(), 1024u + 4 * 3 * 8);
    // Column 3 of row 2 is pixel 3 + 4 x 2 = 11, at byte 1024 + 88. Adding 4 skips the first part.
    EXPECT_EQ(floatAt(b, 1024 + 8 * (3 + 4 * 2) + 4), 2.5f);
}

TEST(FileWrite, ExtendedHeaderIsKept)
{
    ScratchDir dir;
    RawFile raw(false);
    raw.putInt(0, 2);
    raw.putInt(4, 1);
    raw.putInt(8, 1);
    raw.putInt(12, mrcFloatImage);
    // Announces 12 extra bytes between header and pixels, so the pixels start at 1024 + 12 = 1036.
    raw.putInt(92, 12);
    raw.putText(104, "MRCO");
    raw.stamp(0x44, 0x44);
    // The values 200 to 211 lie above 127, so a sign error in handling the bytes would show. For
    // the same reason the check below casts to unsigned char before it compares with 211.
    for (int i = 0; i < 12; ++i) raw.appendByte(static_cast<unsigned char>(200 + i));
    raw.appendFloat(3.5f);
    raw.appendFloat(-1.0f);
    coretest::writeBytes(dir.file("in.mrc"), raw.bytes);

    ReadTarget in;
    char message[256];
    ASSERT_EQ(mrcFileRead(&in.m, dir.file("in.mrc").c_str(), message, sizeof message), 0) << message;
    EXPECT_EQ(in.m.Header.Cont.NSYMBT, 12);
    // Asserted because the next line reads through the pointer.
    ASSERT_NE(in.m.SymmetryOperator, nullptr);
    EXPECT_EQ(static_cast<unsigned char>(in.m.SymmetryOperator[11]), 211);
    EXPECT_EQ(in.m.ImageOffset, 1036);
    ASSERT_EQ(mrcFileWrite(&in.m, dir.file("out.mrc").c_str(), message, sizeof message), 0) << message;
    const std::vector<unsigned char> b = coretest::readBytes(dir.file("out.mrc"));
    ASSERT_EQ(b.size(), raw.bytes.size());
    EXPECT_EQ(intAt(b, 92), 12);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[104]), 4), "MRCO");
    // Compares everything behind the main header in one go: the 12 extended bytes and then the 8
    // bytes of pixels.
    EXPECT_TRUE(std::equal(b.begin() + 1024, b.end(), raw.bytes.begin() + 1024));
}

// The extended header moves between records with its type, or goes with it:
// never a type without bytes, never bytes replaced without a release.
TEST(FileWrite, ExtendedHeaderCopiesWithItsTypeOrGoesWithIt)
{
    ScratchDir dir;
    RawFile raw(false);
    raw.putInt(0, 2);
    raw.putInt(4, 1);
    raw.putInt(8, 1);
    raw.putInt(12, mrcFloatImage);
    // Eight extended bytes followed by two floats, so a file with the extended header has 1024 + 8
    // + 8 bytes and one without it 1024 + 8.
    raw.putInt(92, 8);
    raw.putText(104, "FEI1");
    raw.stamp(0x44, 0x44);
    for (int i = 0; i < 8; ++i) raw.appendByte(static_cast<unsigned char>(30 + i));
    raw.appendFloat(1.0f);
    raw.appendFloat(2.0f);
    coretest::writeBytes(dir.file("in.mrc"), raw.bytes);
    ReadTarget in;
    char message[256];
    ASSERT_EQ(mrcFileRead(&in.m, dir.file("in.mrc").c_str(), message, sizeof message), 0) << message;

    // Writes a record and hands back the file's bytes. It uses EXPECT because ASSERT needs a
    // function that returns void, so after a failed write the checks that follow fail as well.
    auto written = [&](const mrcImage& image, const char* name) {
        char fault[256];
        EXPECT_EQ(mrcFileWrite(&image, dir.file(name).c_str(), fault, sizeof fault), 0) << fault;
        return coretest::readBytes(dir.file(name));
    };
    // A fresh result whose header came from the input: the type came along,
    // the bytes did not, until they are copied.
    Image out(2, 1, 1, mrcFloatImage);
    // Copies the header bytes alone. The pointer to the extended header is a separate field of the
    // record, so out now has the type but none of the bytes.
    std::memcpy(&out.m.Header, &in.m.Header, sizeof out.m.Header);
    ASSERT_EQ(mrcImageExtendedHeaderCopy(&out.m, &in.m), 0);
    ASSERT_EQ(mrcImageExtendedHeaderCopy(&out.m, &in.m), 0);  // replaces its own copy
    std::vector<unsigned char> b = written(out.m, "copied.mrc");
    ASSERT_EQ(b.size(), 1024u + 8u + 8u);
    EXPECT_EQ(intAt(b, 92), 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[104]), 4), "FEI1");
    EXPECT_TRUE(std::equal(b.begin() + 1024, b.begin() + 1032, raw.bytes.begin() + 1024));
    // Source and target are the same record here. A copy that released the old bytes first would
    // lose them, so the file written next has to equal the previous one.
    EXPECT_EQ(mrcImageExtendedHeaderCopy(&out.m, &out.m), 0);
    EXPECT_EQ(written(out.m, "self.mrc"), b);

    // From a record without one, or from none: neither bytes nor type.
    Image plain(1, 1, 1, mrcFloatImage);
    for (const mrcImage* from : {static_cast<const mrcImage*>(&plain.m), static_cast<const mrcImage*>(nullptr)}) {
        // Gives the record an extended header again in each round, so that the copy on the next
        // line has something to drop.
        ASSERT_EQ(mrcImageExtendedHeaderCopy(&out.m, &in.m), 0);
        ASSERT_EQ(mrcImageExtendedHeaderCopy(&out.m, from), 0);
        EXPECT_EQ(out.m.SymmetryOperator, nullptr);
        b = written(out.m, "dropped.mrc");
        // The 8 bytes after the header are the two pixels. Both the size at byte 92 and the type
        // at byte 104 have to be 0, as one without the other would mislead a reader.
        ASSERT_EQ(b.size(), 1024u + 8u);
        EXPECT_EQ(intAt(b, 92), 0);
        EXPECT_EQ(intAt(b, 104), 0);
    }

    // A type without bytes does not survive a copy onto itself either.
    std::memcpy(plain.m.Header.All + 104, "MRCO", 4);
    // plain has a type in its header but no bytes, unlike the earlier copy of out onto itself,
    // which had both and kept them.
    ASSERT_EQ(mrcImageExtendedHeaderCopy(&plain.m, &plain.m), 0);
    EXPECT_EQ(intAt(written(plain.m, "typed.mrc"), 104), 0);

    // A record without storage has nowhere to keep one.
    mrcImage bare;
    // All zero, so the record has no storage. The copy has to fail with -1 and leave the pointer
    // null, so nothing is attached that would need releasing.
    std::memset(&bare, 0, sizeof bare);
    EXPECT_EQ(mrcImageExtendedHeaderCopy(&bare, &in.m), -1);
    EXPECT_EQ(bare.SymmetryOperator, nullptr);
}

// ---------------------------------------------------------------------------
// Byte orders and machine stamps.

// A 3 x 2 x 1 image (complex: 3 stored columns) in the given order, with a
// pixel size of 2 (cell 6 4 2 over M 3 2 1) and known values.
RawFile sampleFile(bool big, unsigned char stampA, unsigned char stampB, int mode)
{
    RawFile raw(big);
    raw.putInt(0, 3);
    raw.putInt(4, 2);
    raw.putInt(8, 1);
    raw.putInt(12, mode);
    raw.putInt(28, 3);
    raw.putInt(32, 2);
    raw.putInt(36, 1);
    raw.putFloat(40, 6);
    raw.putFloat(44, 4);
    raw.putFloat(48, 2);
    // Deliberately not the extremes of the pixels, which run from -6.5 to 8.5 in the float mode.
    // The test can thus tell that the reader passes on the header's values and does not compute
    // its own.
    raw.putFloat(76, -2.5f);
    raw.putFloat(80, 9.0f);
    raw.putInt(108, 20140);
    raw.putFloat(196, 12.5f);  // origin x
    raw.putText(208, "MAP ");
    raw.stamp(stampA, stampB);
    raw.putInt(220, 1);
    raw.putText(224, "a label");
    // Six pixels give 6 values, or 12 in a complex mode. The pixels are appended last, directly
    // behind the header, as the file has no extended part.
    const int values = 6 * (isComplex(mode) ? 2 : 1);
    for (int i = 0; i < values; ++i) {
        // Runs -7, -4, -1 and so on up to 26 for the twelfth value. Times 1000 that is 26000 and
        // still fits a 16-bit integer, so adding values or raising the factor needs care.
        const int v = i * 3 - 7;
        if (mode == mrcFloatImage || mode == mrcComplexFloatFT)
            raw.appendFloat(static_cast<float>(v) + 0.5f);
        else if (mode == mrcCharImage)
            raw.appendByte(static_cast<unsigned char>(static_cast<int8_t>(v)));
        else
            raw.appendShort(static_cast<int16_t>(v * 1000));
    }
    return raw;
}

// The value expected for the i-th number that sampleFile stores. Both formulas have to change
// together. The last return serves the short and the complex short mode.
double sampleValue(int mode, int i)
{
    const int v = i * 3 - 7;
    if (mode == mrcFloatImage || mode == mrcComplexFloatFT) return v + 0.5;
    if (mode == mrcCharImage) return v;
    return v * 1000;
}

// One file to read: its real byte order, the first two bytes of its machine stamp, and its mode.
// The stamp may say nothing about the order, and then the reader has to find it from the header.
struct StampCase {
    const char* name;
    bool big;
    unsigned char a, b;
    int mode;
};

class MachineStamp : public ::testing::TestWithParam<StampCase> {};

// Reads the same content in different byte orders, first with its pixels and then by description
// alone, and compares the two records. The expected numbers are the same for either order, so a
// missing or doubled swap shows up.
TEST_P(MachineStamp, ReadInTheRightOrder)
{
    const StampCase& c = GetParam();
    ScratchDir dir;
    coretest::writeBytes(dir.file("s.mrc"), sampleFile(c.big, c.a, c.b, c.mode).bytes);
    ReadTarget in;
    char message[256];
    ASSERT_EQ(mrcFileRead(&in.m, dir.file("s.mrc").c_str(), message, sizeof message), 0) << message;
    const _mrcImageHeader& h = in.m.Header.Cont;
    // Three stored columns could stand for a width of 4 or 5, as both give 3 from N.x / 2 + 1. The
    // reader takes the even one, 2 x (3 - 1) = 4.
    EXPECT_EQ(h.N.x, isComplex(c.mode) ? 4 : 3);
    EXPECT_EQ(h.N.y, 2);
    EXPECT_EQ(h.N.z, 1);
    EXPECT_EQ(h.Mode, c.mode);
    // The cell of 6 over M = 3 gives 2. The other axes give 4 / 2 and 2 / 1.
    EXPECT_EQ(h.Length.x, 2.0f);
    EXPECT_EQ(h.Length.y, 2.0f);
    EXPECT_EQ(h.Length.z, 2.0f);
    EXPECT_EQ(h.AMin, -2.5f);
    EXPECT_EQ(h.AMax, 9.0f);
    EXPECT_EQ(h.LabelN, 1);
    EXPECT_STREQ(h.Label[0], "a label");
    EXPECT_EQ(std::memcmp(&in.m.Header.All[208], "MAP ", 4), 0);
    float origin;
    // This field and the version below are read from the raw bytes. That also shows that header
    // words outside the fields tested by name are swapped.
    std::memcpy(&origin, &in.m.Header.All[196], 4);
    EXPECT_EQ(origin, 12.5f);
    int32_t version;
    std::memcpy(&version, &in.m.Header.All[108], 4);
    EXPECT_EQ(version, 20140);
    for (int i = 0; i < 6; ++i) {
        const float x = static_cast<float>(i % 3), y = static_cast<float>(i / 3);
        if (isComplex(c.mode)) {
            // The parts of a pixel lie next to each other in the file, so pixel i holds the values
            // 2i and 2i + 1.
            EXPECT_EQ(in.get(x, y, 0, 0), sampleValue(c.mode, 2 * i)) << i;
            EXPECT_EQ(in.get(x, y, 0, 1), sampleValue(c.mode, 2 * i + 1)) << i;
        } else {
            EXPECT_EQ(in.get(x, y, 0), sampleValue(c.mode, i)) << i;
        }
    }
    // Expects a little-endian machine, where big-endian files are the ones that need swapping.
    EXPECT_EQ(in.m.flagByteSwap, c.big ? 1 : 0);

    // Described without its pixels, the record is the same, and the facts
    // say what it cannot.
    ReadTarget head;
    mrcFileFacts facts;
    // Garbage first, so that a fact which the call leaves unset fails its check.
    std::memset(&facts, 0xcd, sizeof facts);
    ASSERT_EQ(mrcFileDescribe(&head.m, &facts, dir.file("s.mrc").c_str(), message, sizeof message), 0) << message;
    // The whole header has to match the one from the full read. A caller can therefore plan from
    // the description and load the pixels later.
    EXPECT_EQ(std::memcmp(head.m.Header.All, in.m.Header.All, MRC_HEADER_BYTES), 0);
    EXPECT_EQ(head.m.Image, nullptr);
    EXPECT_EQ(head.m.flagByteSwap, c.big ? 1 : 0);
    EXPECT_EQ(facts.littleEndian, c.big ? 0 : 1);
    // A first byte of 0x44 is enough to name little-endian order, whatever follows it, while
    // big-endian order takes 0x11 twice. Other pairs, such as 0 0 or ab cd, count as no stamp, and
    // the order is then worked out from the header.
    EXPECT_EQ(facts.orderStamped, c.a == 0x44 || (c.a == 0x11 && c.b == 0x11) ? 1 : 0);
    EXPECT_EQ(facts.machineStamp[0], c.a);
    EXPECT_EQ(facts.machineStamp[1], c.b);
    EXPECT_EQ(facts.mapStamp, 1);
    EXPECT_EQ(facts.unsignedBytes, 0);
    EXPECT_EQ(facts.dataOffset, 1024);
    // The sample has nothing behind its pixels, so the header and the data make up the whole file.
    EXPECT_EQ(facts.fileBytes, 1024 + facts.dataBytes);
}

// The header alone: its numbers in the machine's order but otherwise as on
// file (the cell, the stored columns, the file's stamp), and swapped back it
// is the file's header byte for byte.
TEST_P(MachineStamp, HeaderAloneReadsInTheRightOrderAndSwapsBack)
{
    const StampCase& c = GetParam();
    ScratchDir dir;
    const RawFile raw = sampleFile(c.big, c.a, c.b, c.mode);
    coretest::writeBytes(dir.file("s.mrc"), raw.bytes);
    mrcImageHeader header;
    // Starts at -1, which is neither of the two valid answers, so an unset result is noticed.
    int swapped = -1;
    char message[256];
    ASSERT_EQ(mrcFileReadHeader(&header, &swapped, dir.file("s.mrc").c_str(), message, sizeof message), 0) << message;
    const _mrcImageHeader& h = header.Cont;
    EXPECT_EQ(swapped, c.big ? 1 : 0);  // on a little-endian machine, as flagByteSwap above
    // Here the width stays 3 even for a transform, where the full read reports 4. The cell below
    // likewise stays 6 and is not divided by M.
    EXPECT_EQ(h.N.x, 3);
    EXPECT_EQ(h.Mode, c.mode);
    EXPECT_EQ(h.M.x, 3);
    EXPECT_EQ(h.Length.x, 6.0f);  // the cell
    EXPECT_EQ(h.Length.y, 4.0f);
    EXPECT_EQ(h.AMax, 9.0f);
    EXPECT_EQ(h.LabelN, 1);
    EXPECT_STREQ(h.Label[0], "a label");
    EXPECT_EQ(header.All[212], c.a);
    EXPECT_EQ(header.All[213], c.b);
    // The swap must leave the labels, "MAP " and the stamp alone, because the comparison covers
    // all 1024 bytes. An unswapped header has to match as it stands.
    if (swapped) mrcFileHeaderSwap(&header);
    EXPECT_EQ(std::memcmp(header.All, raw.bytes.data(), MRC_HEADER_BYTES), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MachineStamp,
    ::testing::Values(StampCase{"little_4444", false, 0x44, 0x44, mrcFloatImage},
                      StampCase{"little_4441", false, 0x44, 0x41, mrcShortImage},
                      StampCase{"little_4400", false, 0x44, 0x00, mrcFloatImage},
                      StampCase{"big_1111", true, 0x11, 0x11, mrcFloatImage},
                      StampCase{"big_1111_short", true, 0x11, 0x11, mrcShortImage},
                      StampCase{"big_1111_complex", true, 0x11, 0x11, mrcComplexFloatFT},
                      StampCase{"big_1111_char", true, 0x11, 0x11, mrcCharImage},
                      // No stamp: the order that gives a sane mode and size.
                      StampCase{"little_unstamped", false, 0, 0, mrcFloatImage},
                      StampCase{"big_unstamped", true, 0, 0, mrcShortImage},
                      StampCase{"big_junk_stamp", true, 0xab, 0xcd, mrcComplexShortFT},
                      // Mode 0 reads alike in both orders; the size decides.
                      StampCase{"big_unstamped_char", true, 0, 0, mrcCharImage}),
    [](const ::testing::TestParamInfo<StampCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Malformed files: each corrupts one thing of a good 4 x 4 x 1 float file and
// is refused with its own message, leaving the record without storage.

RawFile goodFile(bool big = false, int32_t mode = mrcFloatImage)
{
    RawFile raw(big);
    raw.putInt(0, 4);
    raw.putInt(4, 4);
    raw.putInt(8, 1);
    raw.putInt(12, mode);
    raw.putText(208, "MAP ");
    if (big)
        raw.stamp(0x11, 0x11);
    else
        raw.stamp(0x44, 0x44);
    // Sixteen pixels, so 64 bytes of floats or 16 single bytes. Only modes 2 and 0 give a file
    // whose length fits its header, as any other mode also gets one byte per pixel.
    for (int i = 0; i < 16; ++i) {
        if (mode == mrcFloatImage)
            raw.appendFloat(static_cast<float>(i));
        else
            raw.appendByte(static_cast<unsigned char>(i));
    }
    return raw;
}

// One way to spoil the good file. The function pointer takes a lambda without captures, and the
// message has to match in full, not just in part.
struct Malformed {
    const char* name;
    void (*corrupt)(RawFile&);
    const char* message;  // after "<file>: "
};

class MalformedFile : public ::testing::TestWithParam<Malformed> {};

// Checks four entry points against one spoiled file: the full read, the header alone, the
// description and a block. The same message from each of them means that a caller learns the same
// reason whichever way it opens the file.
TEST_P(MalformedFile, RefusedWithItsMessage)
{
    const Malformed& c = GetParam();
    ScratchDir dir;
    RawFile raw = goodFile();
    c.corrupt(raw);
    const std::string path = dir.file("bad.mrc");
    coretest::writeBytes(path, raw.bytes);
    ReadTarget in;
    // The text shows whether the call wrote a message at all. It is put back before each later
    // call, so an earlier message cannot pass for a new one.
    char message[512] = "untouched";
    EXPECT_NE(mrcFileRead(&in.m, path.c_str(), message, sizeof message), 0);
    EXPECT_EQ(std::string(message), path + ": " + c.message);
    EXPECT_EQ(in.m.Image, nullptr);
    EXPECT_EQ(in.m.SymmetryOperator, nullptr);
    EXPECT_EQ(in.m.BytePerImage, 0);
    // A refused record can still be asked for a pixel and answers 0.
    EXPECT_EQ(in.get(0, 0, 0), 0.0);
    // The record is released here, used again for two more calls, and released once more by the
    // destructor. Releasing must therefore leave it fit for both.
    mrcImageFree(&in.m);
    // The header alone, the record's description and a block are refused
    // with the same message.
    mrcImageHeader header;
    std::strcpy(message, "untouched");
    EXPECT_NE(mrcFileReadHeader(&header, nullptr, path.c_str(), message, sizeof message), 0);
    EXPECT_EQ(std::string(message), path + ": " + c.message);
    std::strcpy(message, "untouched");
    EXPECT_NE(mrcFileDescribe(&in.m, nullptr, path.c_str(), message, sizeof message), 0);
    EXPECT_EQ(std::string(message), path + ": " + c.message);
    EXPECT_EQ(in.m.Image, nullptr);
    std::strcpy(message, "untouched");
    // Section 0 and row 0 exist in the good file, so the refusal comes from the fault in the file
    // and not from the block asked for.
    EXPECT_NE(mrcFileReadBlock(&in.m, path.c_str(), 0, 1, 0, 1, message, sizeof message), 0);
    EXPECT_EQ(std::string(message), path + ": " + c.message);
    EXPECT_EQ(in.m.Image, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MalformedFile,
    ::testing::Values(
        Malformed{"empty", [](RawFile& r) { r.bytes.clear(); },
                  "truncated header: file has 0 bytes, a header needs 1024"},
        Malformed{"truncated_header", [](RawFile& r) { r.bytes.resize(500); },
                  "truncated header: file has 500 bytes, a header needs 1024"},
        Malformed{"truncated_data", [](RawFile& r) { r.bytes.pop_back(); },
                  "truncated data: header announces 64 bytes, file has 63"},
        Malformed{"no_data", [](RawFile& r) { r.bytes.resize(1024); },
                  "truncated data: header announces 64 bytes, file has 0"},
        Malformed{"unknown_mode", [](RawFile& r) { r.putInt(12, 5); }, "unknown mode 5"},
        Malformed{"unknown_mode_101", [](RawFile& r) { r.putInt(12, 101); }, "unknown mode 101"},
        Malformed{"zero_size", [](RawFile& r) { r.putInt(0, 0); }, "non-positive size 0 x 4 x 1"},
        Malformed{"negative_size", [](RawFile& r) { r.putInt(4, -3); },
                  "non-positive size 4 x -3 x 1"},
        Malformed{"zero_sections", [](RawFile& r) { r.putInt(8, 0); },
                  "non-positive size 4 x 4 x 0"},
        // Sizes are 64-bit: 16 GiB is only more than the file holds.
        Malformed{"beyond_2_gib_short_file",
                  [](RawFile& r) {
                      // 65536 x 65536 floats of 4 bytes are 17179869184 bytes. A 32-bit count
                      // would wrap to 0 and let the short file pass.
                      r.putInt(0, 65536);
                      r.putInt(4, 65536);
                  },
                  "truncated data: header announces 17179869184 bytes, file has 64"},
        Malformed{"byte_count_overflow",
                  [](RawFile& r) {
                      // About 2^31 x 2^31 x 4 pixels of 4 bytes come to nearly 2^66 bytes, more
                      // than 64 bits can count. The product has to be checked before it is used.
                      r.putInt(0, INT32_MAX);
                      r.putInt(4, INT32_MAX);
                      r.putInt(8, 4);
                  },
                  "byte count overflow: 2147483647 x 2147483647 x 4 pixels of mode 2 need more bytes "
                  "than memory can address"},
        Malformed{"complex_width_overflow",
                  [](RawFile& r) {
                      // The real width would be 2 x (2147483647 - 1) = 4294967292, which the
                      // record's 32-bit N.x cannot hold.
                      r.putInt(0, INT32_MAX);
                      r.putInt(12, mrcComplexFloatFT);
                  },
                  "complex width overflow: 2147483647 stored columns stand for more than 2147483647 "
                  "real ones"},
        // Larger than the file: refused before anything that size is
        // allocated.
        Malformed{"huge_announced_short_file",
                  [](RawFile& r) {
                      // One byte per pixel in a single row makes exactly 2147483647 bytes. Nothing
                      // overflows here, so the file's length alone is the ground for refusal.
                      r.putInt(0, INT32_MAX);
                      r.putInt(4, 1);
                      r.putInt(12, mrcCharImage);
                  },
                  "truncated data: header announces 2147483647 bytes, file has 64"},
        // A big-endian file stamped little-endian: the stamp is what is wrong.
        Malformed{"stamp_disagrees_with_the_mode",
                  [](RawFile& r) {
                      // Read in the wrong order, mode 2 becomes 0x02000000 = 33554432, the number
                      // in the message. The reader then tries the other order just to explain the
                      // fault and still refuses the file.
                      r = goodFile(true);
                      r.stamp(0x44, 0x44);
                  },
                  "unknown mode 33554432; the machine stamp 44 44 names little-endian order, but only "
                  "big-endian order gives a sane header (mode 2, 4 x 4 x 1): the stamp disagrees with "
                  "the data's byte order"},
        // Mode 0 reads alike both ways; the sizes give it away.
        Malformed{"stamp_disagrees_with_the_size",
                  [](RawFile& r) {
                      // A size of 4 turns into 0x04000000 = 67108864 and a size of 1 into
                      // 16777216. Their product of 2^76 bytes is what reveals the wrong order,
                      // since mode 0 looks valid either way.
                      r = goodFile(true, mrcCharImage);
                      r.stamp(0x44, 0x44);
                  },
                  "byte count overflow: 67108864 x 67108864 x 16777216 pixels of mode 0 need more bytes "
                  "than memory can address; the machine stamp 44 44 names little-endian order, but only "
                  "big-endian order gives a sane header (mode 0, 4 x 4 x 1): the stamp disagrees with "
                  "the data's byte order"},
        // Text given as an image (here CTFFIND's output): no "MAP " and no
        // mode or size an image has, or too short for a header.
        Malformed{"text",
                  [](RawFile& r) {
                      // The numbers in the message are this text read as little-endian integers:
                      // bytes 0 to 3, "1.00", give 808463921, and bytes 12 to 15, "38.1", give the
                      // mode 825112627. Changing the start of the line changes the expected
                      // message.
                      const std::string line = "1.000000 10838.126953 10530.958008 -56.070000 0.000000 0.077932 4.155844\n";
                      std::string text;
                      while (text.size() < 1100) text += line;
                      // At least 1100 characters, so the file is long enough for a header and is
                      // refused for its content. The next case covers text that is too short.
                      r.bytes.assign(text.begin(), text.end());
                  },
                  "not an MRC file: no \"MAP \" at byte 208, and read as one it would have mode 825112627 and size "
                  "808463921 x 808464432 x 942682400"},
        Malformed{"short_text", [](RawFile& r) { r.bytes.assign(300, 'x'); },
                  "not an MRC file: 300 bytes, fewer than a header's 1024, and no \"MAP \" at byte 208"},
        Malformed{"no_map_and_no_mode", [](RawFile& r) {
                      // It takes both faults to be called no MRC file. With "MAP " present a bad
                      // mode is reported as an unknown mode, and without "MAP " a sane header is
                      // still read.
                      r.putText(208, "    ");
                      r.putInt(12, 99);
                  },
                  "not an MRC file: no \"MAP \" at byte 208, and read as one it would have mode 99 and size 4 x 4 x 1"},
        Malformed{"nsymbt_negative", [](RawFile& r) { r.putInt(92, -4); },
                  "negative extended header size: NSYMBT -4"},
        Malformed{"nsymbt_past_end", [](RawFile& r) { r.putInt(92, 1000); },
                  "extended header past end of file: NSYMBT 1000, file has 64 bytes after the header"},
        Malformed{"nsymbt_eats_data", [](RawFile& r) { r.putInt(92, 32); },
                  "truncated data: header announces 64 bytes, file has 32"}),
    [](const ::testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// IMOD's bytes: mode 0 with IMOD's stamp and without its signed-bytes flag
// holds unsigned bytes, read as values 0 .. 255 (held in mode 6); the flag,
// or no stamp, leaves them signed.

const unsigned char kBytes[16] = {0, 1, 127, 128, 200, 255, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// One combination of stamp and flags with the mode expected in the record. The lowest bit of flags
// is the one that marks signed bytes: 1 gives signed, while 6 has other bits set and stays
// unsigned.
struct ImodCase {
    const char* name;
    bool big;
    bool stamped;
    int32_t flags;
    int32_t mode;       // the record's
    bool unsignedBytes;
};

class ImodBytes : public ::testing::TestWithParam<ImodCase> {};

TEST_P(ImodBytes, TheFlagSaysWhetherTheyAreSigned)
{
    const ImodCase& c = GetParam();
    ScratchDir dir;
    RawFile raw = goodFile(c.big, mrcCharImage);
    // Replaces the pixels that goodFile appended. The values 127, 128, 200 and 255 matter most, as
    // signed and unsigned reading part ways from 128 on.
    std::copy(kBytes, kBytes + 16, raw.bytes.begin() + 1024);
    // The stamp is stored in the file's own byte order, so the reader can recognise it only after
    // working out that order.
    if (c.stamped) raw.putInt(152, 1146047817);
    raw.putInt(156, c.flags);
    coretest::writeBytes(dir.file("b.mrc"), raw.bytes);
    ReadTarget in;
    char message[256];
    ASSERT_EQ(mrcFileRead(&in.m, dir.file("b.mrc").c_str(), message, sizeof message), 0) << message;
    EXPECT_EQ(in.m.Header.Cont.Mode, c.mode);
    EXPECT_EQ(mrcFileReadUnsignedBytes(&in.m), c.unsignedBytes ? 1 : 0);
    ReadTarget head;
    mrcFileFacts facts;
    ASSERT_EQ(mrcFileDescribe(&head.m, &facts, dir.file("b.mrc").c_str(), message, sizeof message), 0) << message;
    EXPECT_EQ(head.m.Header.Cont.Mode, c.mode);
    EXPECT_EQ(facts.unsignedBytes, c.unsignedBytes ? 1 : 0);
    // Counts the bytes in the file, one per pixel, although the record may hold the same pixels in
    // mode 6 with two bytes each.
    EXPECT_EQ(facts.dataBytes, 16);
    for (int i = 0; i < 16; ++i) {
        // The byte 200 is expected as 200 when unsigned and as 200 - 256 = -56 when signed.
        const double want = c.unsignedBytes ? kBytes[i] : static_cast<int8_t>(kBytes[i]);
        EXPECT_EQ(in.get(static_cast<float>(i % 4), static_cast<float>(i / 4), 0), want) << i;
    }
    // Written and read again, 200 is still 200 (or -56 still -56).
    ASSERT_EQ(mrcFileWrite(&in.m, dir.file("again.mrc").c_str(), message, sizeof message), 0) << message;
    ReadTarget again;
    ASSERT_EQ(mrcFileRead(&again.m, dir.file("again.mrc").c_str(), message, sizeof message), 0) << message;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(again.get(static_cast<float>(i % 4), static_cast<float>(i / 4), 0),
                  in.get(static_cast<float>(i % 4), static_cast<float>(i / 4), 0))
            << i;
    // The copy was written either in mode 6 or as signed mode 0, so this time no unsigned bytes
    // were read, even where the first file had them.
    EXPECT_EQ(mrcFileReadUnsignedBytes(&again.m), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImodBytes,
    ::testing::Values(ImodCase{"mrc2014_signed", false, false, 0, mrcCharImage, false},
                      ImodCase{"imod_unsigned", false, true, 0, mrcUShortImage, true},
                      ImodCase{"imod_unsigned_other_flags", false, true, 6, mrcUShortImage, true},
                      ImodCase{"imod_signed_flag", false, true, 1, mrcCharImage, false},
                      ImodCase{"imod_unsigned_big_endian", true, true, 0, mrcUShortImage, true},
                      ImodCase{"flags_without_the_stamp", false, false, 0x7fff0000, mrcCharImage, false}),
    [](const ::testing::TestParamInfo<ImodCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Blocks of rows and sections: each the part of the whole file's record it
// names, in every mode and both byte orders.

// A little-endian file's bytes in big-endian order: the header's numbers
// (not EXTTYP, "MAP " or the labels) and every stored value, the stamp
// 11 11.
std::vector<unsigned char> bigEndianCopy(std::vector<unsigned char> bytes, int mode)
{
    // Reverses each group of width bytes from from up to, but not including, to. A width of 1
    // changes nothing, and a last group that is too short is left alone.
    auto swapRun = [&](size_t from, size_t to, size_t width) {
        for (size_t at = from; at + width <= to; at += width) std::reverse(bytes.begin() + at, bytes.begin() + at + width);
    };
    // The three runs step around the text. Bytes 104 to 107 hold EXTTYP, 208 to 215 "MAP " and the
    // stamp, and the labels start at 224. The words at 152 and 156 lie inside the second run and
    // are swapped.
    swapRun(0, 104, 4);
    swapRun(108, 208, 4);
    swapRun(216, 224, 4);
    bytes[212] = bytes[213] = 0x11;
    // The width is that of one part, not of one pixel. A complex float is two floats of 4 bytes,
    // and swapping it as 8 would exchange its parts.
    const size_t width = mode == mrcCharImage ? 1 : (mode == mrcFloatImage || mode == mrcComplexFloatFT ? 4 : 2);
    // Starts at 1024, so this helper suits files without an extended header.
    swapRun(1024, bytes.size(), width);
    return bytes;
}

struct BlockCase {
    const char* name;
    int mode;
    bool big;
    bool imodBytes;  // mode 0 under IMOD's stamp without its signed flag
};

class FileBlocks : public ::testing::TestWithParam<BlockCase> {};

// Reads the whole file once as the reference, then reads blocks and compares them pixel by pixel
// at shifted positions. The reference comes from the same file, so byte order and unsigned bytes
// are covered without separate expected values.
TEST_P(FileBlocks, EachIsThePartOfTheWholeItNames)
{
    const BlockCase& c = GetParam();
    ScratchDir dir;
    Image image(isComplex(c.mode) ? 6 : 5, 3, 4, c.mode);
    fill(image);
    image.m.Header.Cont.Length = {1.5f, 2.0f, 0.5f};
    if (c.imodBytes) {
        // Put straight into the raw header at the offsets where ImodBytes sets them in its files.
        const int32_t stamp = 1146047817, flags = 0;
        std::memcpy(&image.m.Header.All[152], &stamp, 4);
        std::memcpy(&image.m.Header.All[156], &flags, 4);
    }
    char message[256];
    const std::string path = dir.file("a.mrc");
    ASSERT_EQ(mrcFileWrite(&image.m, path.c_str(), message, sizeof message), 0) << message;
    // The written file is changed in memory and stored again, because the writer itself makes
    // neither unsigned bytes nor big-endian files.
    std::vector<unsigned char> bytes = coretest::readBytes(path);
    // The writer set IMOD's signed flag; cleared, the bytes read unsigned.
    if (c.imodBytes) std::memset(&bytes[156], 0, 4);
    if (c.big) bytes = bigEndianCopy(bytes, c.mode);
    coretest::writeBytes(path, bytes);
    ReadTarget whole;
    ASSERT_EQ(mrcFileRead(&whole.m, path.c_str(), message, sizeof message), 0) << message;
    const _mrcImageHeader& h = whole.m.Header.Cont;
    const int bands = isComplex(c.mode) ? 2 : 1, columns = isComplex(c.mode) ? h.N.x / 2 + 1 : h.N.x;
    struct Block {
        int z, sections, y, rows;
    };
    // The blocks cover the whole image, full sections, and parts of rows in several sections. With
    // rows 1 and 2 of sections 1 to 3 the wanted data are not in one piece, so the reader has to
    // skip row 0 of each section.
    for (const Block& b : {Block{0, 4, 0, 3}, Block{1, 2, 0, 3}, Block{2, 1, 1, 2}, Block{0, 4, 2, 1},
                           Block{3, 1, 0, 1}, Block{1, 3, 1, 2}}) {
        SCOPED_TRACE("sections " + std::to_string(b.z) + "+" + std::to_string(b.sections) + ", rows " +
                     std::to_string(b.y) + "+" + std::to_string(b.rows));
        ReadTarget part;
        ASSERT_EQ(mrcFileReadBlock(&part.m, path.c_str(), b.z, b.sections, b.y, b.rows, message, sizeof message), 0)
            << message;
        const _mrcImageHeader& p = part.m.Header.Cont;
        EXPECT_EQ(p.N.x, h.N.x);
        // The block's record describes the block itself: its row and section counts replace those
        // of the file, while the width stays.
        EXPECT_EQ(p.N.y, b.rows);
        EXPECT_EQ(p.N.z, b.sections);
        EXPECT_EQ(p.Mode, h.Mode);
        EXPECT_EQ(p.Length.x, 1.5f);
        EXPECT_EQ(mrcFileReadUnsignedBytes(&part.m), c.imodBytes ? 1 : 0);
        // Past the three sizes in bytes 0 to 11 the header is that of the whole file. The
        // statistics in it therefore describe the file and not the block.
        EXPECT_EQ(std::memcmp(&part.m.Header.All[12], &whole.m.Header.All[12], MRC_HEADER_BYTES - 12), 0);
        for (int k = 0; k < b.sections; ++k)
            for (int j = 0; j < b.rows; ++j)
                for (int x = 0; x < columns; ++x)
                    for (int band = 0; band < bands; ++band)
                        ASSERT_EQ(part.get(static_cast<float>(x), static_cast<float>(j), static_cast<float>(k), band),
                                  whole.get(static_cast<float>(x), static_cast<float>(b.y + j),
                                            static_cast<float>(b.z + k), band))
                            << x << " " << j << " " << k << " " << band;
    }
    // A block outside the image, or of nothing, is refused and leaves no storage.
    for (const Block& b : {Block{0, 0, 0, 1}, Block{0, 1, 0, 0}, Block{3, 2, 0, 1}, Block{0, 1, 2, 2},
                           Block{-1, 1, 0, 1}, Block{0, 1, -1, 1}, Block{INT32_MAX, 2, 0, 1}}) {
        ReadTarget part;
        // Sections 3 and 4 of 4, or rows 2 and 3 of 3, run one past the end. For a start of
        // INT32_MAX the sum with 2 does not fit 32 bits, so a plain addition could wrap to a
        // negative number and pass the check.
        EXPECT_NE(mrcFileReadBlock(&part.m, path.c_str(), b.z, b.sections, b.y, b.rows, message, sizeof message), 0);
        EXPECT_NE(std::string(message).find("no block of rows"), std::string::npos) << message;
        EXPECT_EQ(part.m.Image, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileBlocks,
    ::testing::Values(BlockCase{"bytes", mrcCharImage, false, false}, BlockCase{"shorts", mrcShortImage, false, false},
                      BlockCase{"floats", mrcFloatImage, false, false},
                      BlockCase{"complex_shorts", mrcComplexShortFT, false, false},
                      BlockCase{"complex_floats", mrcComplexFloatFT, false, false},
                      BlockCase{"unsigned_shorts", mrcUShortImage, false, false},
                      BlockCase{"halves", mrcHalfFloatImage, false, false},
                      BlockCase{"big_endian_shorts", mrcShortImage, true, false},
                      BlockCase{"big_endian_floats", mrcFloatImage, true, false},
                      BlockCase{"big_endian_complex", mrcComplexFloatFT, true, false},
                      BlockCase{"big_endian_halves", mrcHalfFloatImage, true, false},
                      BlockCase{"imod_unsigned_bytes", mrcCharImage, false, true},
                      BlockCase{"imod_unsigned_bytes_big_endian", mrcCharImage, true, true}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// A 100 GiB movie (sparse: it takes no room on the disk) is described from
// its header and read a block at a time, never whole.
// The header alone, written and then extended to `size` bytes without
// storing them; false (errno set) where the file system cannot.
bool sparseFile(const std::string& path, RawFile* raw, long long size)
{
    // Cuts away the pixels so that just the header is written. The truncate call then lengthens
    // the file, and the added part reads as zeros without taking up space.
    raw->bytes.resize(1024);
    coretest::writeBytes(path, raw->bytes);
    return ::truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

// Reading this file whole would need 100 GiB of memory, so the test succeeds only if the
// description and the block read stay clear of the rest.
TEST(FileRead, AHundredGigabyteFileByItsHeaderAndInBlocks)
{
    ScratchDir dir;
    RawFile raw = goodFile();
    raw.putInt(0, 4096);
    raw.putInt(4, 4096);
    raw.putInt(8, 1600);
    // The LL suffix makes the whole product 64-bit. One section has 4096 x 4096 x 4 = 67108864
    // bytes, and 1600 of them make 107374182400.
    const long long dataBytes = 4096LL * 4096 * 4 * 1600;
    const std::string path = dir.file("movie.mrcs");
    // A file system without sparse files or with a size limit skips the test, since that says
    // nothing about the reader.
    if (!sparseFile(path, &raw, 1024 + dataBytes))
        GTEST_SKIP() << "no sparse file of 100 GiB here: " << std::strerror(errno);
    ReadTarget head;
    mrcFileFacts facts;
    char message[256];
    ASSERT_EQ(mrcFileDescribe(&head.m, &facts, path.c_str(), message, sizeof message), 0) << message;
    EXPECT_EQ(head.m.Image, nullptr);
    EXPECT_EQ(head.m.Header.Cont.N.z, 1600);
    EXPECT_EQ(facts.dataBytes, dataBytes);
    EXPECT_EQ(facts.fileBytes, 1024 + dataBytes);
    ReadTarget last;
    // The last row of the last section, 16384 bytes at the very end. Its offset is far beyond 32
    // bits, so a truncated offset would read elsewhere or fail.
    ASSERT_EQ(mrcFileReadBlock(&last.m, path.c_str(), 1599, 1, 4095, 1, message, sizeof message), 0) << message;
    EXPECT_EQ(last.m.Header.Cont.N.y, 1);
    EXPECT_EQ(last.get(4095, 0, 0), 0.0);
}

// An extended header of nearly 2 GiB (sparse): the pixels start past what
// the record's 32-bit ImageOffset holds, which then holds INT32_MAX, as its
// counts do; the facts give the true offset.
TEST(FileRead, PixelsPastTwoGigabytesSaturateTheRecordsOffset)
{
    ScratchDir dir;
    RawFile raw = goodFile();
    // Close to the largest NSYMBT possible. Adding the 1024 bytes of the main header gives
    // INT32_MAX + 924, which no longer fits the record's offset.
    const int32_t extended = INT32_MAX - 100;
    raw.putInt(92, extended);
    const std::string path = dir.file("far.mrc");
    // The last 64 bytes are the 4 x 4 float pixels. Without them the file would be refused as
    // truncated.
    if (!sparseFile(path, &raw, 1024 + static_cast<long long>(extended) + 64))
        GTEST_SKIP() << "no sparse file of 2 GiB here: " << std::strerror(errno);
    ReadTarget head;
    mrcFileFacts facts;
    char message[256];
    ASSERT_EQ(mrcFileDescribe(&head.m, &facts, path.c_str(), message, sizeof message), 0) << message;
    EXPECT_EQ(head.m.ImageOffset, INT32_MAX);
    EXPECT_EQ(facts.dataOffset, 1024 + static_cast<long long>(extended));
}

// A record written in mode 0 under IMOD's stamp says its bytes are signed,
// whatever flags it came with: -5 never comes back as 251.
TEST(FileWrite, ModeZeroUnderImodsStampSaysItsBytesAreSigned)
{
    ScratchDir dir;
    Image image(2, 1, 1, mrcCharImage);
    image.set(0, 0, 0, -5.0);
    image.set(1, 0, 0, 100.0);
    // The flags start at 4, so the signed bit is not set. The writer has to add it and keep the
    // others, hence the 5 expected below.
    const int32_t stamp = 1146047817, flags = 4;
    std::memcpy(&image.m.Header.All[152], &stamp, 4);
    std::memcpy(&image.m.Header.All[156], &flags, 4);
    char message[256];
    ASSERT_EQ(mrcFileWrite(&image.m, dir.file("s.mrc").c_str(), message, sizeof message), 0) << message;
    const std::vector<unsigned char> bytes = coretest::readBytes(dir.file("s.mrc"));
    // Read from the file's bytes and not through the reader, to show that the flag itself was
    // written. The read that follows shows its effect.
    int32_t written;
    std::memcpy(&written, &bytes[156], 4);
    EXPECT_EQ(written, 5);
    ReadTarget back;
    ASSERT_EQ(mrcFileRead(&back.m, dir.file("s.mrc").c_str(), message, sizeof message), 0) << message;
    EXPECT_EQ(back.m.Header.Cont.Mode, mrcCharImage);
    EXPECT_EQ(back.get(0, 0, 0), -5.0);
    EXPECT_EQ(back.get(1, 0, 0), 100.0);
}

// Files from before MRC2014 may lack "MAP ": with a sane header they read.
TEST(FileRead, AnOldFileWithoutMapReads)
{
    ScratchDir dir;
    RawFile raw = goodFile();
    // Blanks out "MAP " and leaves mode, sizes and stamp as they were, so the header still makes
    // sense.
    raw.putText(208, "    ");
    coretest::writeBytes(dir.file("old.mrc"), raw.bytes);
    ReadTarget in;
    char message[256];
    ASSERT_EQ(mrcFileRead(&in.m, dir.file("old.mrc").c_str(), message, sizeof message), 0) << message;
    // The last pixel, number 3 x 4 + 3 = 15, holds its own index. It comes out right only if the
    // pixels start at the proper offset.
    EXPECT_EQ(in.get(3, 3, 0), 15.0);
    EXPECT_EQ(in.m.flagCCP4, 0);
}

// The message gives the path and then the system's reason for a missing file. A directory gets a
// text of its own. The same record serves both calls, so a refusal has to leave it usable.
TEST(FileRead, MissingFileAndDirectoryAreRefused)
{
    ScratchDir dir;
    ReadTarget in;
    char message[256];
    const std::string missing = dir.file("none.mrc");
    EXPECT_NE(mrcFileRead(&in.m, missing.c_str(), message, sizeof message), 0);
    EXPECT_EQ(std::string(message), missing + ": cannot open: No such file or directory");
    EXPECT_EQ(in.m.Image, nullptr);
    EXPECT_NE(mrcFileRead(&in.m, dir.path().c_str(), message, sizeof message), 0);
    EXPECT_EQ(std::string(message), dir.path() + ": not a regular file");
}

// A FIFO is refused at once, not opened and waited on until a writer comes.
TEST(FileRead, FifoIsRefusedWithoutWaiting)
{
    ScratchDir dir;
    const std::string fifo = dir.file("fifo.mrc");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ReadTarget in;
    char message[256] = "";
    // Runs on another thread so that the test can give up waiting. The lambda refers to the locals
    // above, so they must not be read or go out of scope before it has finished.
    std::future<int> read = std::async(std::launch::async, [&] {
        return mrcFileRead(&in.m, fifo.c_str(), message, sizeof message);
    });
    // Ten seconds is far more than a refusal takes, so a slow machine does not fail the test by
    // mistake.
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Let the blocked reader go: a writer appears and leaves.
        ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        // The reader has to finish before FAIL leaves the function, because it still uses the
        // record and the message buffer.
        read.wait();
        FAIL() << "mrcFileRead waited on a FIFO";
    }
    // get waits for the result, and after it the message and the record may be read on this
    // thread.
    EXPECT_NE(read.get(), 0);
    EXPECT_EQ(std::string(message), fifo + ": not a regular file");
    EXPECT_EQ(in.m.Image, nullptr);
}

TEST(FileRead, ShortMessageBufferIsCutAndTerminated)
{
    ScratchDir dir;
    // Ten bytes are too few for a header, so the read fails with a message longer than the small
    // buffer below.
    coretest::writeBytes(dir.file("t.mrc"), std::vector<unsigned char>(10, 0));
    ReadTarget in;
    char message[8];
    // Filled with 'x', so a null in the last byte must have come from the call. Seven characters
    // of the message fit in front of it.
    std::memset(message, 'x', sizeof message);
    EXPECT_NE(mrcFileRead(&in.m, dir.file("t.mrc").c_str(), message, sizeof message), 0);
    EXPECT_EQ(message[7], '\0');
    // A caller that wants no message passes null and 0, and still gets the failure status.
    EXPECT_NE(mrcFileRead(&in.m, dir.file("t.mrc").c_str(), nullptr, 0), 0);
}

// ---------------------------------------------------------------------------
// Failed writes leave the target as it was and no temporary behind.

TEST(FileWrite, FailuresLeaveTheTargetAlone)
{
    ScratchDir dir;
    const std::string target = dir.file("keep.mrc");
    // Three known bytes, so that any write to the target shows when they are read back.
    coretest::writeBytes(target, {1, 2, 3});
    char message[256];

    mrcImage empty;
    std::memset(&empty, 0, sizeof empty);
    // Refused for the missing storage. The image after it has a record that was set up but a width
    // of 0, and gets a different message.
    EXPECT_NE(mrcFileWrite(&empty, target.c_str(), message, sizeof message), 0);
    EXPECT_EQ(std::string(message), target + ": the image has no pixel storage to write");

    Image noPixels(0, 4, 1, mrcFloatImage);
    EXPECT_NE(mrcFileWrite(&noPixels.m, target.c_str(), message, sizeof message), 0);
    EXPECT_EQ(std::string(message), target + ": non-positive size 0 x 4 x 1: nothing to write");
    EXPECT_EQ(coretest::readBytes(target), (std::vector<unsigned char>{1, 2, 3}));

    Image image(2, 2, 1, mrcFloatImage);
    // The parent directory does not exist. The message names that directory as well as the target,
    // because creating a file in it is the step that fails.
    const std::string missingDir = dir.file("no/such/dir/x.mrc");
    EXPECT_NE(mrcFileWrite(&image.m, missingDir.c_str(), message, sizeof message), 0);
    EXPECT_EQ(std::string(message), missingDir + ": cannot create a file in '" + dir.file("no/such/dir") +
                                        "': No such file or directory");

    // A directory is refused before anything is written.
    const std::string sub = dir.file("sub");
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    EXPECT_NE(mrcFileWrite(&image.m, sub.c_str(), message, sizeof message), 0);
    EXPECT_EQ(std::string(message), sub + ": is a directory, not a file");
    std::vector<std::string> names = dir.entries();
    // Directory entries come in no fixed order. The exact list also shows that none of the failed
    // writes left a temporary file behind.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"keep.mrc", "sub"}));
    ::rmdir(sub.c_str());
}

TEST(FileWrite, ReplacesTargetKeepingItsPermissions)
{
    ScratchDir dir;
    const std::string target = dir.file("t.mrc");
    coretest::writeBytes(target, {9});
    // 0640 is not what a new file usually gets, so keeping it shows that the permissions were
    // carried over from the old target.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    Image image(2, 1, 1, mrcFloatImage);
    image.set(1, 0, 0, 7.5);
    ASSERT_EQ(mrcFileWrite(&image.m, target.c_str(), nullptr, 0), 0);
    struct stat info;
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // The header and two floats. The old single byte is gone, so the content was replaced and not
    // appended to.
    EXPECT_EQ(info.st_size, 1024 + 8);
    // One entry is left, so a successful write cleans up after itself too.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"t.mrc"});
}

}  // namespace
