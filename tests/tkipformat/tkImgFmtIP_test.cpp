// The "IP" format's procedures, reached through the format record and linked
// against recording stand-ins of Tcl, Tk and the plate reader.
#include <gtest/gtest.h>

// The record's procedures in their string form.
#define USE_OLD_IMAGE
#include "mrcFailure.h"
#include "standins.h"
#include "tkImgFmtIP.h"
#undef None // Xlib's, clashes with GoogleTest's

#include <climits>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Stand-in handles: only compared, never dereferenced.
Tcl_Interp* const kInterp = reinterpret_cast<Tcl_Interp*>(0x1000);
Tcl_Channel const kChannel = reinterpret_cast<Tcl_Channel>(0x2000);
Tk_PhotoHandle const kPhoto = reinterpret_cast<Tk_PhotoHandle>(0x3000);
// A writable array, since the procedures' string form takes char* and not const char*.
char kFileName[] = "plate.ip";

// Independent of the procedure's double-precision form: the integer part of
// v * 255 / 65535.
unsigned char expectedGrey(uint16_t v)
{
    // 65535 is 255 * 257, so this equals v / 257 rounded down: 65534 gives 254 and only 65535
    // gives 255. The largest product, 65535 * 255 = 16711425, fits in 32 bits.
    return (unsigned char)((uint32_t(v) * 255u) / 65535u);
}

// Rows and columns both move the value, so a shifted, flipped or transposed
// region shows.
uint16_t patterned(uint32_t x, uint32_t y)
{
    // The product term keeps the pattern from being a plain slope. For (100, 200) the sum is 13100
    // + 206200 + 211 = 219511, which wraps to 22903 and shows as grey 89.
    return uint16_t((x * 131u + y * 1031u + (x * y) % 257u) & 0xFFFFu);
}

standin::State& plate(uint32_t width, uint32_t height,
                      std::function<uint16_t(uint32_t, uint32_t)> value = patterned)
{
    standin::State& s = standin::reset();
    s.plateWidth = width;
    s.plateHeight = height;
    s.plateValue = std::move(value);
    return s;
}

int readRegion(int destX, int destY, int width, int height, int srcX, int srcY)
{
    // A local array gives the procedure a writable format string.
    char format[] = "IP";
    return tkImgFmtIP.fileReadProc(kInterp, kChannel, kFileName, format, kPhoto, destX, destY,
                                   width, height, srcX, srcY);
}

// Holds after failed reads as well as good ones: row buffers and plates taken must have been given
// back by the time the procedure returns.
void expectNothingTaken(const standin::State& s)
{
    EXPECT_EQ(s.liveBuffers, 0);
    EXPECT_EQ(s.livePlates, 0);
}

TEST(IPFormatRecord, NamesIPAndOffersOnlyTheFileProcedures)
{
    EXPECT_STREQ(tkImgFmtIP.name, "IP");
    EXPECT_NE(tkImgFmtIP.fileMatchProc, nullptr);
    EXPECT_NE(tkImgFmtIP.fileReadProc, nullptr);
    EXPECT_NE(tkImgFmtIP.fileWriteProc, nullptr);
    EXPECT_EQ(tkImgFmtIP.stringMatchProc, nullptr);
    EXPECT_EQ(tkImgFmtIP.stringReadProc, nullptr);
    EXPECT_EQ(tkImgFmtIP.stringWriteProc, nullptr);
    // Tk links registered formats through this field; nothing registers the record here, so it
    // must start out null.
    EXPECT_EQ(tkImgFmtIP.nextPtr, nullptr);
}

TEST(IPFormatMatch, DeclinesEveryFormatButExactlyIP)
{
    // The match is exact: case, length and blanks count. The null entry stands for no format name
    // at all.
    const char* declined[] = {"ip", "Ip", "iP", "IPX", "IP ", " IP", "", "I", nullptr};
    for (const char* format : declined) {
        standin::State& s = standin::reset();
        // The procedure wants a writable string, so the literal is copied; for the null entry the
        // copy is unused and a null pointer is passed.
        std::string copy = format ? format : "";
        // An impossible size, so the checks below can tell that a declined match leaves both
        // outputs alone.
        int width = -7, height = -7;
        EXPECT_EQ(tkImgFmtIP.fileMatchProc(kChannel, kFileName, format ? &copy[0] : nullptr,
                                           &width, &height),
                  0)
            << (format ? format : "(null)");
        // Declining must happen before the channel is read.
        EXPECT_TRUE(s.headerReads.empty());
        EXPECT_EQ(width, -7);
        EXPECT_EQ(height, -7);
    }
}

TEST(IPFormatMatch, TakesIPAsA1024By1024PictureWhateverTheHeaderSays)
{
    // A failed header read must not change the answer: the match still succeeds with the fixed
    // size. The header is read once, with mode 0, and no samples are loaded.
    for (int headerResult : {0, -1}) {
        standin::State& s = standin::reset();
        s.headerReadResult = headerResult;
        char format[] = "IP";
        int width = 0, height = 0;
        EXPECT_EQ(tkImgFmtIP.fileMatchProc(kChannel, kFileName, format, &width, &height), 1);
        EXPECT_EQ(width, 1024);
        EXPECT_EQ(height, 1024);
        ASSERT_EQ(s.headerReads.size(), 1u);
        EXPECT_EQ(s.headerReads[0].chan, kChannel);
        EXPECT_EQ(s.headerReads[0].mode, 0);
        EXPECT_TRUE(s.loads.empty());
    }
}

// A call's arguments and the size expected after clipping: w is the smaller of width and 1024 -
// srcX, and h likewise. A corner at (100, 200) with full size leaves 924 x 824.
struct Region {
    const char* what;
    int destX, destY, width, height, srcX, srcY;
    int w, h; // the clipped region
};

class IPFormatReadRegion : public ::testing::TestWithParam<Region> {};

TEST_P(IPFormatReadRegion, PutsThePlateUpsideDownOneRowAtATime)
{
    const Region& r = GetParam();
    standin::State& s = plate(1024, 1024);
    ASSERT_EQ(readRegion(r.destX, r.destY, r.width, r.height, r.srcX, r.srcY), TCL_OK);

    ASSERT_EQ(s.loads.size(), 1u);
    EXPECT_EQ(s.loads[0], kChannel);
    ASSERT_EQ(s.expands.size(), 1u);
    EXPECT_EQ(s.expands[0].interp, kInterp);
    EXPECT_EQ(s.expands[0].handle, kPhoto);
    // The photo must reach the region's far edge, not just its size: a whole plate placed at (30,
    // 40) needs 1054 x 1064.
    EXPECT_EQ(s.expands[0].width, r.destX + r.w);
    EXPECT_EQ(s.expands[0].height, r.destY + r.h);
    ASSERT_EQ(s.allocs.size(), 1u);
    // The row buffer has the requested width, not the clipped one: 1024 bytes for the corner at
    // (100, 200), although 924 are put. The pitch checked below follows it.
    EXPECT_EQ(s.allocs[0], unsigned(r.width));

    // One put per clipped row, in order from the top of the region.
    ASSERT_EQ(s.puts.size(), size_t(r.h));
    for (int k = 0; k < r.h; ++k) {
        const standin::PutBlock& put = s.puts[k];
        SCOPED_TRACE("row " + std::to_string(k));
        EXPECT_EQ(put.interp, kInterp);
        EXPECT_EQ(put.handle, kPhoto);
        EXPECT_EQ(put.x, r.destX);
        EXPECT_EQ(put.y, r.destY + k);
        EXPECT_EQ(put.width, r.w);
        EXPECT_EQ(put.height, 1);
        EXPECT_EQ(put.compRule, TK_PHOTO_COMPOSITE_SET);
        EXPECT_TRUE(put.pixelsAtBufferStart);
        EXPECT_EQ(put.block.width, r.w);
        EXPECT_EQ(put.block.height, 1);
        EXPECT_EQ(put.block.pitch, r.width);
        EXPECT_EQ(put.block.pixelSize, 1);
        EXPECT_EQ(put.block.offset[0], 0);
        EXPECT_EQ(put.block.offset[1], 0);
        EXPECT_EQ(put.block.offset[2], 0);
        // Outside the one-byte pixel: the block has no alpha.
        EXPECT_TRUE(put.block.offset[3] < 0 || put.block.offset[3] >= put.block.pixelSize);
        // Plate row 0 is the bottom of the picture, so with srcY = 200 the first photo row shows
        // plate row 823. A negative srcY gives rows above 1023, which lie outside the plate: -5
        // starts at 1028.
        const int plateRow = 1023 - (r.srcY + k);
        for (int j = 0; j < r.w; ++j) {
            // Negative for a negative srcX; such columns must come out as 0 without the plate
            // being read there.
            const int plateColumn = r.srcX + j;
            const unsigned char want =
                (plateColumn < 0 || plateRow > 1023) ? 0
                                                      : expectedGrey(patterned(plateColumn, plateRow));
            if (put.pixels[j] != want) {
                ADD_FAILURE() << "byte " << j << " is " << int(put.pixels[j]) << ", want "
                              << int(want) << " (plate " << plateColumn << ", " << plateRow
                              << ")";
                // One report per row is enough; a shifted region would otherwise fail at nearly
                // every byte.
                break;
            }
        }
    }
    // The row buffer goes first and the plate last.
    EXPECT_EQ(s.sequence.back(), "ipfree");
    EXPECT_EQ(s.sequence[s.sequence.size() - 2], "free");
    expectNothingTaken(s);
    EXPECT_EQ(s.result, "");
}

// Tk passes width and height as the region's own size and srcX, srcY as its
// corner; the region is clipped against the 1024 x 1024 picture.
INSTANTIATE_TEST_SUITE_P(
    Regions, IPFormatReadRegion,
    ::testing::Values(
        Region{"whole", 0, 0, 1024, 1024, 0, 0, 1024, 1024},
        Region{"corner100_200_full_size", 0, 0, 1024, 1024, 100, 200, 924, 824},
        Region{"from100_200", 0, 0, 924, 824, 100, 200, 924, 824},
        Region{"from100_200_to500_600", 0, 0, 400, 400, 100, 200, 400, 400},
        Region{"to30_40", 30, 40, 1024, 1024, 0, 0, 1024, 1024},
        Region{"from_to_combined", 7, 9, 50, 60, 10, 20, 50, 60},
        Region{"larger_than_picture", 0, 0, 2000, 1500, 0, 0, 1024, 1024},
        Region{"last_pixel", 0, 0, 1, 1, 1023, 1023, 1, 1},
        Region{"negative_corner_shows_0", 0, 0, 10, 10, -5, -5, 10, 10}),
    [](const ::testing::TestParamInfo<Region>& info) { return std::string(info.param.what); });

TEST(IPFormatRead, RegionPastThePictureReadsNothing)
{
    // 1024 is the first position past the picture, whose last is 1023. One coordinate outside is
    // enough: the read succeeds without loading the plate or touching the photo.
    const int corners[][2] = {{1024, 0}, {0, 1024}, {5000, 0}, {1024, 1024}};
    for (const auto& c : corners) {
        standin::State& s = plate(1024, 1024);
        EXPECT_EQ(readRegion(0, 0, 1024, 1024, c[0], c[1]), TCL_OK);
        EXPECT_TRUE(s.sequence.empty()) << c[0] << ", " << c[1];
        EXPECT_EQ(s.result, "");
    }
}

TEST(IPFormatRead, NonPositiveSizeGivesTheSizeMessageAndTouchesNothing)
{
    // A single bad dimension is enough, on either side, and the error must come before the load.
    const int sizes[][2] = {{1024, 0}, {0, 1024}, {0, 0}, {-1, 5}, {5, INT_MIN}};
    for (const auto& size : sizes) {
        standin::State& s = plate(1024, 1024);
        EXPECT_EQ(readRegion(0, 0, size[0], size[1], 0, 0), TCL_ERROR);
        EXPECT_EQ(s.result, "IP image file \"plate.ip\" has dimension(s) <= 0");
        EXPECT_TRUE(s.sequence.empty()) << size[0] << " x " << size[1];
    }
}

TEST(IPFormatRead, RegionEndingPastTheLargestPhotoIsRefusedBeforeLoading)
{
    standin::State& s = plate(1024, 1024);
    // The right edge would be INT_MAX - 10 + 1024, which is 1014 beyond what an int holds, so the
    // limit must be checked without forming that sum in an int.
    EXPECT_EQ(readRegion(INT_MAX - 10, 0, 1024, 1024, 0, 0), TCL_ERROR);
    EXPECT_EQ(s.result, "IP image file \"plate.ip\": region ends beyond the largest photo image");
    EXPECT_TRUE(s.sequence.empty());
}

TEST(IPFormatRead, LoadingFailureReportsTheReadersMessage)
{
    standin::State& s = plate(1024, 1024);
    s.loadFails = true;
    // 2097152 is a full plate, 1024 * 1024 samples of two bytes. The reader's text must reach the
    // Tcl result unchanged after the file name.
    s.loadMessage = "samples end early: 10 of 2097152 bytes";
    EXPECT_EQ(readRegion(0, 0, 1024, 1024, 0, 0), TCL_ERROR);
    EXPECT_EQ(s.result, "IP image file \"plate.ip\": samples end early: 10 of 2097152 bytes");
    EXPECT_TRUE(s.expands.empty());
    EXPECT_TRUE(s.allocs.empty());
    expectNothingTaken(s);
}

// Under a host's handler that returns, a failure reported while the plate
// loads is the read's Tcl error, whether or not the reader then returned a
// plate, and the photo is not touched.
TEST(IPFormatRead, FailureReportedWhileLoadingIsTheTclError)
{
    // This handler drops the message and returns, so execution goes on past the report as it would
    // in such a host.
    mrcFailureHandler* previous = mrcFailureHandlerSet([](const char*, const char*) {});
    for (bool loadFails : {false, true}) {
        SCOPED_TRACE(loadFails);
        standin::State& s = plate(1024, 1024);
        s.loadReports = "memoryAllocate: cannot allocate 2097152 bytes in largeIPRead";
        s.loadFails = loadFails;
        // Must not appear in the result: the reported failure takes precedence over the reader's
        // message.
        s.loadMessage = "the reader's own message";
        EXPECT_EQ(readRegion(0, 0, 1024, 1024, 0, 0), TCL_ERROR);
        EXPECT_EQ(s.result, "IP image file \"plate.ip\": memoryAllocate: cannot allocate 2097152 "
                            "bytes in largeIPRead");
        EXPECT_TRUE(s.expands.empty());
        EXPECT_TRUE(s.puts.empty());
        expectNothingTaken(s);
    }
    // The handler is shared by the whole process, so the earlier one is put back for later tests.
    mrcFailureHandlerSet(previous);
}

TEST(IPFormatRead, FailedPhotoCallsReleaseWhatWasTaken)
{
    {
        standin::State& s = plate(1024, 1024);
        s.expandStatus = TCL_ERROR;
        EXPECT_EQ(readRegion(0, 0, 1024, 1024, 0, 0), TCL_ERROR);
        // The buffer is allocated after the photo has grown, so at this point the plate is all
        // there is to release and no "free" appears.
        EXPECT_EQ(s.sequence, (std::vector<std::string>{"load", "expand", "ipfree"}));
        EXPECT_EQ(s.result, "not enough free memory to image"); // left as Tk set it
        expectNothingTaken(s);
    }
    {
        standin::State& s = plate(1024, 1024);
        // Index 3 is the fourth row: the sequence below has four puts, then the two releases, and
        // the remaining 1020 rows are not tried.
        s.putFailsAt = 3;
        EXPECT_EQ(readRegion(0, 0, 1024, 1024, 0, 0), TCL_ERROR);
        EXPECT_EQ(s.sequence, (std::vector<std::string>{"load", "expand", "alloc", "put", "put",
                                                        "put", "put", "free", "ipfree"}));
        expectNothingTaken(s);
    }
}

TEST(IPFormatRead, PixelsTheLoadedPlateLacksShow0)
{
    standin::State& s = plate(3, 2, [](uint32_t x, uint32_t y) { return uint16_t(65535 - x - 10 * y); });
    ASSERT_EQ(readRegion(0, 0, 1024, 1024, 0, 0), TCL_OK);
    ASSERT_EQ(s.puts.size(), 1024u);
    for (int k = 0; k < 1024; ++k) {
        const int plateRow = 1023 - k;
        for (int j = 0; j < 1024; ++j) {
            const unsigned char want =
                (j < 3 && plateRow < 2) ? expectedGrey(uint16_t(65535 - j - 10 * plateRow)) : 0;
            ASSERT_EQ(s.puts[k].pixels[j], want) << "photo " << j << ", " << k;
        }
    }
    // Plate (0, 0) holds 65535, grey 255.
    EXPECT_EQ(s.puts[1023].pixels[0], 255);
    // Plate (2, 1) holds 65535 - 2 - 10 = 65523, and 65523 / 257 is 254.95, cut to 254.
    EXPECT_EQ(s.puts[1022].pixels[2], 254);
    expectNothingTaken(s);
}

TEST(IPFormatRead, ConvertsSixteenBitValuesByTruncation)
{
    // A grey step is 257 wide, and the values sit at its edges: 256 is still 0 and 257 is 1.
    // Rounding to nearest would instead give 1 for 256 and 255 for 65534.
    const struct {
        uint16_t value;
        unsigned char grey;
    } table[] = {{0, 0}, {256, 0}, {257, 1}, {128 * 257, 128}, {65534, 254}, {65535, 255}};
    standin::State& s = plate(6, 1, [&](uint32_t x, uint32_t) { return table[x].value; });
    // Full height is requested so that the plate's single row, row 0, lands in the last put, 1023.
    ASSERT_EQ(readRegion(0, 0, 6, 1024, 0, 0), TCL_OK);
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(s.puts[1023].pixels[x], table[x].grey) << table[x].value;
    }
}

TEST(IPFormatRead, ConvertsEverySixteenBitValueAsIntegerScaling)
{
    // 64 rows of 1024 columns hold every value once.
    standin::State& s = plate(1024, 64, [](uint32_t x, uint32_t y) { return uint16_t(y * 1024 + x); });
    ASSERT_EQ(readRegion(0, 0, 1024, 1024, 0, 0), TCL_OK);
    for (uint32_t v = 0; v <= 65535; ++v) {
        // Undoes the layout: v sits in plate column v % 1024 and plate row v / 1024, counted from
        // the bottom of the photo. For 65535 that is column 1023 of put 1023 - 63 = 960.
        const unsigned char got = s.puts[1023 - v / 1024].pixels[v % 1024];
        ASSERT_EQ(got, v == 65535 ? 255 : v / 257) << v;
    }
}

TEST(IPFormatWrite, ReturnsOkAndCreatesNoFile)
{
    standin::State& s = standin::reset();
    std::string path = ::testing::TempDir() + "ip_format_write_" + std::to_string(getpid()) + ".ip";
    char format[] = "IP";
    Tk_PhotoImageBlock block{};
    EXPECT_EQ(tkImgFmtIP.fileWriteProc(kInterp, &path[0], format, &block), TCL_OK);
    // access() fails when the path does not exist, so a nonzero result means that no file was
    // made.
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    // Null pointers throughout: the procedure must not dereference its arguments.
    EXPECT_EQ(tkImgFmtIP.fileWriteProc(nullptr, nullptr, nullptr, nullptr), TCL_OK);
    EXPECT_TRUE(s.sequence.empty());
    EXPECT_EQ(s.result, "");
}

TEST(IPFileReadInfoSetCmd, ReturnsOkWhateverItsArguments)
{
    standin::State& s = standin::reset();
    // Laid out as Tcl passes a command, with the name first and a null after the last argument;
    // the null is not part of the count of 3.
    const char* argv[] = {"ipFileReadInfoSet", "a", "b", nullptr};
    EXPECT_EQ(tkIPFileReadInfoSetCmd(nullptr, kInterp, 3, argv), TCL_OK);
    // With no interpreter to report to and no arguments, the command must still return TCL_OK.
    EXPECT_EQ(tkIPFileReadInfoSetCmd(nullptr, nullptr, 0, nullptr), TCL_OK);
    EXPECT_EQ(s.result, "");
    EXPECT_TRUE(s.sequence.empty());
}

} // namespace
