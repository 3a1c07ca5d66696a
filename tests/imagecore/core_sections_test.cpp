// Parts of a file: a range of its sections (mrcFileReadSections) against the
// same sections of a whole read, in every byte order and the modes whose
// sections lie differently on disk (IMOD's bytes, a transform); the header
// alone (mrcFileReadHeader); ranges outside the file; and an extended header
// set from bytes (mrcImageExtendedHeaderSet).
#include "core_files.h"
#include "core_image.h"
#include "mrcImageFile.h"

#include <cstdint>
#include <string>
#include <vector>

using coretest::Image;
using coretest::RawFile;
using coretest::ScratchDir;

namespace {

// A record read from a file, released on scope exit.
struct Read {
    mrcImage m;
    int status;
    char message[512] = "";
    Read() { std::memset(&m, 0xcd, sizeof m); }  // garbage, as a caller's fresh record
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;
    ~Read() { mrcImageFree(&m); }
    double get(int x, int y, int z, int part = 0) const
    {
        double v;
        mrcPixelDataGet(&m, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), &v, part, 0);
        return v;
    }
};

struct Layout {
    const char* name;
    bool big;
    int32_t mode;      // on disk
    bool imodBytes;    // mode 0 under IMOD's stamp without its signed flag
};

constexpr int kNx = 3, kNy = 2, kNz = 5, kExtended = 12;

// A file of kNz sections whose every stored value tells its place, with an
// extended header of kExtended bytes.
RawFile sectionsFile(const Layout& l)
{
    RawFile raw(l.big);
    const bool complex = l.mode == mrcComplexFloatFT;
    raw.putInt(0, kNx);  // stored columns (a transform: of 4 real ones)
    raw.putInt(4, kNy);
    raw.putInt(8, kNz);
    raw.putInt(12, l.mode);
    raw.putInt(28, kNx);
    raw.putInt(32, kNy);
    raw.putInt(36, kNz);
    raw.putInt(16, -3);  // NZSTART and the rest stay the file's
    raw.putInt(24, 7);
    raw.putFloat(76, -9.0f);
    raw.putInt(92, kExtended);
    raw.putText(104, "SERI");
    raw.putText(208, "MAP ");
    raw.stamp(l.big ? 0x11 : 0x44, l.big ? 0x11 : 0x44);
    if (l.imodBytes) raw.putInt(152, 1146047817);
    for (int i = 0; i < kExtended; ++i) raw.appendByte(static_cast<unsigned char>(100 + i));
    for (int z = 0; z < kNz; ++z)
        for (int y = 0; y < kNy; ++y)
            for (int x = 0; x < kNx; ++x) {
                const int v = 40 * z + 10 * y + x;
                if (l.mode == mrcCharImage) {
                    raw.appendByte(static_cast<unsigned char>(l.imodBytes ? 250 - v : v));
                } else if (l.mode == mrcShortImage) {
                    raw.appendShort(static_cast<int16_t>(-v));
                } else {
                    raw.appendFloat(static_cast<float>(v) + 0.5f);
                    if (complex) raw.appendFloat(-static_cast<float>(v));
                }
            }
    return raw;
}

class SectionRead : public ::testing::TestWithParam<Layout> {};

TEST_P(SectionRead, EqualsTheSameSectionsOfTheWholeFile)
{
    const Layout& l = GetParam();
    ScratchDir dir;
    const std::string path = dir.file("s.mrc");
    coretest::writeBytes(path, sectionsFile(l).bytes);
    Read whole;
    ASSERT_EQ(mrcFileRead(&whole.m, path.c_str(), whole.message, sizeof whole.message), 0) << whole.message;
    const int parts = l.mode == mrcComplexFloatFT ? 2 : 1;
    struct Range {
        int32_t first, count;
    };
    for (const Range r : {Range{0, kNz}, Range{1, 3}, Range{4, 1}, Range{0, 1}, Range{2, 0}, Range{kNz, 0}}) {
        SCOPED_TRACE("sections " + std::to_string(r.first) + " + " + std::to_string(r.count));
        Read part;
        ASSERT_EQ(mrcFileReadSections(&part.m, path.c_str(), r.first, r.count, part.message, sizeof part.message), 0)
            << part.message;
        // The header is the whole read's but for N.z.
        mrcImageHeader expected = whole.m.Header;
        expected.Cont.N.z = r.count;
        EXPECT_EQ(std::memcmp(&part.m.Header, &expected, sizeof expected), 0);
        EXPECT_EQ(mrcFileReadUnsignedBytes(&part.m), mrcFileReadUnsignedBytes(&whole.m));
        ASSERT_NE(part.m.SymmetryOperator, nullptr);
        EXPECT_EQ(std::memcmp(part.m.SymmetryOperator, whole.m.SymmetryOperator, kExtended), 0);
        for (int z = 0; z < r.count; ++z)
            for (int y = 0; y < kNy; ++y)
                for (int x = 0; x < kNx; ++x)
                    for (int p = 0; p < parts; ++p)
                        ASSERT_EQ(part.get(x, y, z, p), whole.get(x, y, r.first + z, p)) << x << " " << y << " " << z;
        // Nothing past the range: a read beyond it repeats the edge (a real
        // image) or gives 0 (a transform), as in any record of that size.
        if (r.count > 0 && parts == 1) {
            EXPECT_EQ(part.get(0, 0, r.count), whole.get(0, 0, r.first + r.count - 1));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SectionRead,
    ::testing::Values(Layout{"float_little", false, mrcFloatImage, false},
                      Layout{"float_big", true, mrcFloatImage, false},
                      Layout{"short_big", true, mrcShortImage, false},
                      Layout{"imod_unsigned_bytes", false, mrcCharImage, true},
                      Layout{"signed_bytes", false, mrcCharImage, false},
                      Layout{"transform", false, mrcComplexFloatFT, false}),
    [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

TEST(SectionRead, RangesOutsideTheFileAndBrokenFilesAreRefused)
{
    ScratchDir dir;
    const std::string path = dir.file("s.mrc");
    const RawFile raw = sectionsFile({"", false, mrcFloatImage, false});
    coretest::writeBytes(path, raw.bytes);
    struct Bad {
        int32_t first, count;
    };
    for (const Bad b : {Bad{-1, 2}, Bad{3, 3}, Bad{0, -1}, Bad{kNz, 1}, Bad{INT32_MAX, INT32_MAX}}) {
        Read part;
        EXPECT_EQ(mrcFileReadSections(&part.m, path.c_str(), b.first, b.count, part.message, sizeof part.message), -1);
        EXPECT_EQ(std::string(part.message), path + ": sections " + std::to_string(b.first) + " (first) and " +
                                                 std::to_string(b.count) +
                                                 " (count) asked of a file of 5 sections (0 .. 4)");
        EXPECT_EQ(part.m.Image, nullptr);
        EXPECT_EQ(part.m.SymmetryOperator, nullptr);
    }
    // The file is checked whole, even where the sections asked are there.
    std::vector<unsigned char> cut(raw.bytes.begin(), raw.bytes.end() - 4);
    coretest::writeBytes(path, cut);
    for (const int32_t count : {1, 0}) {
        Read part;
        EXPECT_EQ(mrcFileReadSections(&part.m, path.c_str(), 0, count, part.message, sizeof part.message), -1);
        EXPECT_EQ(std::string(part.message), path + ": truncated data: header announces 120 bytes, file has 116");
    }
}

TEST(SectionRead, NoSectionGivesTheHeaderAndExtendedHeaderAndNoPixels)
{
    ScratchDir dir;
    const std::string path = dir.file("h.mrc");
    coretest::writeBytes(path, sectionsFile({"", true, mrcShortImage, false}).bytes);
    Read whole, header;
    ASSERT_EQ(mrcFileRead(&whole.m, path.c_str(), whole.message, sizeof whole.message), 0) << whole.message;
    ASSERT_EQ(mrcFileReadSections(&header.m, path.c_str(), 0, 0, header.message, sizeof header.message), 0)
        << header.message;
    mrcImageHeader expected = whole.m.Header;
    expected.Cont.N.z = 0;
    EXPECT_EQ(std::memcmp(&header.m.Header, &expected, sizeof expected), 0);
    EXPECT_EQ(header.m.flagByteSwap, 1);
    EXPECT_EQ(header.m.ImageOffset, 1024 + kExtended);
    ASSERT_NE(header.m.SymmetryOperator, nullptr);
    EXPECT_EQ(std::memcmp(header.m.SymmetryOperator, whole.m.SymmetryOperator, kExtended), 0);
    // No pixels: reads give 0, writes land nowhere, and there is nothing to write.
    EXPECT_EQ(header.get(1, 1, 1), 0.0);
    mrcPixelDataSet(&header.m, 1, 1, 1, 5.0, 0);
    EXPECT_EQ(header.get(1, 1, 1), 0.0);
    char message[256];
    EXPECT_NE(mrcFileWrite(&header.m, dir.file("out.mrc").c_str(), message, sizeof message), 0);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"h.mrc"});
}

TEST(ExtendedHeaderSet, BytesAndTypeGoOnTogetherOrNotAtAll)
{
    ScratchDir dir;
    Image image(2, 1, 1, mrcFloatImage);
    const unsigned char bytes[5] = {1, 2, 3, 250, 0};
    auto written = [&] {
        char message[256];
        EXPECT_EQ(mrcFileWrite(&image.m, dir.file("x.mrc").c_str(), message, sizeof message), 0) << message;
        return coretest::readBytes(dir.file("x.mrc"));
    };
    ASSERT_EQ(mrcImageExtendedHeaderSet(&image.m, bytes, 5, "FEI2"), 0);
    ASSERT_EQ(mrcImageExtendedHeaderSet(&image.m, bytes, 5, "FEI1"), 0);  // replaces, releasing the first
    std::vector<unsigned char> b = written();
    ASSERT_EQ(b.size(), 1024u + 5u + 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[104]), 4), "FEI1");
    EXPECT_TRUE(std::equal(bytes, bytes + 5, b.begin() + 1024));
    int32_t nsymbt;
    std::memcpy(&nsymbt, &b[92], 4);
    EXPECT_EQ(nsymbt, 5);
    // No type given: bytes without one.  No bytes: no type either.
    ASSERT_EQ(mrcImageExtendedHeaderSet(&image.m, bytes, 2, nullptr), 0);
    b = written();
    EXPECT_EQ(b.size(), 1024u + 2u + 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[104]), 4), std::string(4, '\0'));
    ASSERT_EQ(mrcImageExtendedHeaderSet(&image.m, nullptr, 0, "FEI1"), 0);
    EXPECT_EQ(image.m.SymmetryOperator, nullptr);
    b = written();
    EXPECT_EQ(b.size(), 1024u + 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[104]), 4), std::string(4, '\0'));
    // Refused, leaving the record as it was.
    ASSERT_EQ(mrcImageExtendedHeaderSet(&image.m, bytes, 3, "CCP4"), 0);
    EXPECT_EQ(mrcImageExtendedHeaderSet(&image.m, bytes, -1, "FEI1"), -1);
    EXPECT_EQ(mrcImageExtendedHeaderSet(&image.m, nullptr, 4, "FEI1"), -1);
    EXPECT_EQ(mrcImageExtendedHeaderSet(&image.m, bytes, 1LL << 31, "FEI1"), -1);
    EXPECT_EQ(image.m.Header.Cont.NSYMBT, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.m.Header.All + 104), 4), "CCP4");
    mrcImage none;
    std::memset(&none, 0, sizeof none);
    EXPECT_EQ(mrcImageExtendedHeaderSet(&none, bytes, 3, "CCP4"), -1);
}

}  // namespace
