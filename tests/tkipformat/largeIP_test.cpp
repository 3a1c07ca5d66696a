// The plate reader and writer on real Tcl channels: the byte layout of
// docs/ip-format.md, round trips, and one corrupted field per refused file.
#include "largeIP.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Tcl wants Tcl_FindExecutable before its other calls; a global environment runs it once, ahead of
// the first test.
class TclEnvironment : public ::testing::Environment {
    void SetUp() override { Tcl_FindExecutable(nullptr); }
};
// Registered during static initialization, before the tests are run. GoogleTest owns the object
// from here on, so it must not be deleted.
const auto* const kTcl = ::testing::AddGlobalTestEnvironment(new TclEnvironment);

std::string tempPath(const std::string& name)
{
    // The process id keeps test processes running side by side off one another's files. Within a
    // process, tests may share a name because they run one after another and remove the file.
    return ::testing::TempDir() + "largeip_" + std::to_string(getpid()) + "_" + name;
}

void writeBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // istreambuf_iterator hands over raw characters; istream_iterator would skip bytes that look
    // like white space.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A 3 x 2 little-endian plate of pixel size 25.0; sample (x, y) is
// 0x0100 * y + 0x10 * x + 1.
Bytes smallPlate()
{
    // Offsets that the other tests patch: magic at 0, byte order at 4, version at 5, width at 8,
    // height at 12, pixel size at 16, then zeros up to byte 32, where the samples start.
    Bytes b = {'I', 'P', 'L', 'T', 'L', 1, 0, 0,
               3, 0, 0, 0,  2, 0, 0, 0,  0x00, 0x00, 0xc8, 0x41,  // 25.0f
               0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0};
    // Samples go row by row with x fastest, low byte first. Sample (2, 1) is 0x0121, stored as
    // 0x21 0x01. Since x sits in the low byte and y in the high one, swapped bytes or swapped axes
    // both change what is read.
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            b.push_back((unsigned char)(0x10 * x + 1));
            b.push_back((unsigned char)y);
        }
    }
    return b;
}

// Closes the channel on scope exit, which also flushes what was written, so a test must end this
// object's scope before it reads the file back. `chan` is null when the open failed. Do not copy
// one: both copies would close the channel.
struct Opened {
    explicit Opened(const std::string& path, const char* access = "r")
        : chan(Tcl_OpenFileChannel(nullptr, path.c_str(), access, 0644)) {}
    ~Opened() { if (chan) Tcl_Close(nullptr, chan); }
    Tcl_Channel chan;
};

// Passes `bytes` through a temporary file and returns the reader's status. After a successful full
// read the caller owns the samples and must call largeIPFree.
int readFile(const Bytes& bytes, largeIP* ip, bool headerOnly = false)
{
    const std::string path = tempPath("read.ip");
    writeBytes(path, bytes);
    Opened file(path);
    EXPECT_NE(file.chan, nullptr);
    const int status = headerOnly ? largeIPHeaderRead(ip, file.chan, 0) : largeIPRead(ip, file.chan, 0);
    // The name can go while the channel is still open: on POSIX systems the data stays until the
    // close, which happens when `file` leaves scope.
    unlink(path.c_str());
    return status;
}

TEST(LargeIPLayout, ReadsTheDocumentedLittleAndBigEndianBytes)
{
    Bytes big = smallPlate();
    // The big-endian twin is built by hand, not by the writer, so a mistake shared by reader and
    // writer cannot hide. Four-byte fields are reversed whole, samples in pairs from byte 32, and
    // one-byte fields stay as they are.
    big[4] = 'B';
    std::swap(big[8], big[11]);
    std::swap(big[9], big[10]);
    std::swap(big[12], big[15]);
    std::swap(big[13], big[14]);
    std::swap(big[16], big[19]);
    std::swap(big[17], big[18]);
    for (size_t i = 32; i < big.size(); i += 2) {
        std::swap(big[i], big[i + 1]);
    }
    for (const Bytes& file : {smallPlate(), big}) {
        largeIP ip;
        ASSERT_EQ(readFile(file, &ip), 0) << ip.Message;
        EXPECT_EQ(ip.Header.ByteOrder, char(file[4]));
        EXPECT_EQ(ip.Header.Width, 3u);
        EXPECT_EQ(ip.Header.Height, 2u);
        EXPECT_EQ(ip.Header.PixelSize, 25.0f);
        EXPECT_STREQ(ip.Message, "");
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                // The file is stored by rows but memory is indexed column first, Pixel[x][y].
                EXPECT_EQ(ip.Pixel[x][y], 0x0100 * y + 0x10 * x + 1) << x << ", " << y;
            }
        }
        largeIPFree(&ip);
        EXPECT_EQ(ip.Pixel, nullptr);
    }
}

TEST(LargeIPLayout, WriterProducesTheDocumentedBytes)
{
    largeIP ip;
    ASSERT_EQ(largeIPInit(&ip, 3, 2, 25.0f), 0);
    // Set explicitly because smallPlate(), which the output is compared with, is little-endian.
    ip.Header.ByteOrder = LARGE_IP_LITTLE_ENDIAN;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            ip.Pixel[x][y] = uint16_t(0x0100 * y + 0x10 * x + 1);
        }
    }
    const std::string path = tempPath("written.ip");
    {
        // The inner scope closes the channel, so the bytes are on disk before readBytes() looks.
        Opened file(path, "w");
        ASSERT_EQ(largeIPWrite(&ip, file.chan, 0), 0) << ip.Message;
    }
    EXPECT_EQ(readBytes(path), smallPlate());
    unlink(path.c_str());
    largeIPFree(&ip);
}

TEST(LargeIPLayout, HeaderReadTakesNoSamples)
{
    largeIP ip;
    ASSERT_EQ(readFile(smallPlate(), &ip, true), 0) << ip.Message;
    EXPECT_EQ(ip.Header.Width, 3u);
    EXPECT_EQ(ip.Header.Height, 2u);
    // With no samples taken there is nothing for the test to free.
    EXPECT_EQ(ip.Pixel, nullptr);
}

TEST(LargeIPRoundTrip, KeepsEverySampleInBothByteOrders)
{
    // The 5 x 3 and 3 x 5 plates show up a mix-up of width and height that a square one would
    // hide.
    const uint32_t sizes[][2] = {{1, 1}, {5, 3}, {3, 5}, {1024, 1024}};
    for (const auto& size : sizes) {
        for (char order : {LARGE_IP_LITTLE_ENDIAN, LARGE_IP_BIG_ENDIAN}) {
            largeIP out;
            ASSERT_EQ(largeIPInit(&out, size[0], size[1], 50.0f), 0);
            out.Header.ByteOrder = order;
            for (uint32_t x = 0; x < size[0]; ++x) {
                for (uint32_t y = 0; y < size[1]; ++y) {
                    // The cast keeps the low 16 bits, so both bytes vary: (1, 0) is 7919 and (0,
                    // 1) is 104729 - 65536 = 39193.
                    out.Pixel[x][y] = uint16_t(x * 7919u + y * 104729u);
                }
            }
            const std::string path = tempPath("round.ip");
            {
                Opened file(path, "w");
                ASSERT_EQ(largeIPWrite(&out, file.chan, 0), 0) << out.Message;
            }
            largeIP in;
            {
                Opened file(path);
                ASSERT_EQ(largeIPRead(&in, file.chan, 0), 0) << in.Message;
            }
            unlink(path.c_str());
            EXPECT_EQ(in.Header.PixelSize, 50.0f);
            ASSERT_EQ(in.Header.Width, size[0]);
            ASSERT_EQ(in.Header.Height, size[1]);
            bool same = true;
            for (uint32_t x = 0; x < size[0] && same; ++x) {
                // A column is a contiguous run of Height samples in host byte order, so it can be
                // compared as a block whatever order the file used.
                same = std::memcmp(in.Pixel[x], out.Pixel[x], size[1] * sizeof(uint16_t)) == 0;
            }
            EXPECT_TRUE(same) << size[0] << " x " << size[1] << " order " << order;
            largeIPFree(&in);
            largeIPFree(&out);
        }
    }
}

void put32(Bytes& b, size_t at, uint32_t v)
{
    // Shifts put the low byte first on any host, matching the 'L' plates these tests patch.
    for (int i = 0; i < 4; ++i) {
        b[at + i] = (unsigned char)(v >> (8 * i));
    }
}

void putFloat(Bytes& b, size_t at, float f)
{
    uint32_t bits;
    // Copies the bit pattern, so NaN and infinity reach the file as given.
    std::memcpy(&bits, &f, 4);
    put32(b, at, bits);
}

// One way to spoil smallPlate(), with the exact message expected. When headerFault is false the
// header itself is valid, so a header read must succeed with an empty message.
struct Malformed {
    const char* what;
    std::function<void(Bytes&)> corrupt;
    bool headerFault; // also refused by the header read
    const char* message;
};

TEST(LargeIPRefuses, EachMalformedFileWithItsOwnMessage)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A case departs from a good plate in just what it tests, so the message shows which check
    // refused it. The sample counts follow from the sizes: 3 * 2 * 2 = 12 bytes for the small
    // plate and 65536 * 65536 * 2 = 8589934592 for the largest.
    const Malformed cases[] = {
        {"empty", [](Bytes& b) { b.clear(); }, true, "header is short: 0 of 32 bytes"},
        {"short header", [](Bytes& b) { b.resize(31); }, true, "header is short: 31 of 32 bytes"},
        {"magic", [](Bytes& b) { b[3] = 'X'; }, true, "bad magic 0x49504c58 (expected \"IPLT\")"},
        {"byte order", [](Bytes& b) { b[4] = 'l'; }, true,
         "unknown byte order 0x6c (expected 'L' or 'B')"},
        {"version", [](Bytes& b) { b[5] = 2; }, true, "unsupported version 2 (expected 1)"},
        {"width 0", [](Bytes& b) { put32(b, 8, 0); }, true, "width 0 outside 1 to 65536"},
        {"width too large", [](Bytes& b) { put32(b, 8, 65537); }, true,
         "width 65537 outside 1 to 65536"},
        {"height 0", [](Bytes& b) { put32(b, 12, 0); }, true, "height 0 outside 1 to 65536"},
        {"height negative as signed", [](Bytes& b) { put32(b, 12, 0xFFFFFFFFu); }, true,
         "height 4294967295 outside 1 to 65536"},
        {"pixel size 0", [](Bytes& b) { putFloat(b, 16, 0.0f); }, true,
         "scan pixel size 0 is not a positive finite number"},
        {"pixel size negative", [](Bytes& b) { putFloat(b, 16, -25.0f); }, true,
         "scan pixel size -25 is not a positive finite number"},
        {"pixel size NaN", [nan](Bytes& b) { putFloat(b, 16, nan); }, true,
         "scan pixel size nan is not a positive finite number"},
        {"pixel size infinite", [inf](Bytes& b) { putFloat(b, 16, inf); }, true,
         "scan pixel size inf is not a positive finite number"},
        {"last sample cut", [](Bytes& b) { b.pop_back(); }, false,
         "samples end early: 11 of 12 bytes"},
        {"no samples", [](Bytes& b) { b.resize(32); }, false, "samples end early: 0 of 12 bytes"},
        // Refused before 8 GiB of storage is taken for it.
        {"huge claim", [](Bytes& b) { put32(b, 8, 65536); put32(b, 12, 65536); }, false,
         "samples end early: 12 of 8589934592 bytes"},
    };
    for (const Malformed& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = smallPlate();
        c.corrupt(file);
        largeIP ip;
        EXPECT_EQ(readFile(file, &ip), -1);
        EXPECT_STREQ(ip.Message, c.message);
        EXPECT_EQ(ip.Pixel, nullptr);
        // Freeing after a refused read has to be harmless, since callers may clean up without
        // looking at the status.
        largeIPFree(&ip);

        largeIP header;
        // The same bytes go through the header read, which must agree on header faults and let
        // missing samples pass.
        EXPECT_EQ(readFile(file, &header, true), c.headerFault ? -1 : 0);
        EXPECT_STREQ(header.Message, c.headerFault ? c.message : "");
    }
}

// A plate of width x height whose sample (x, y) is x * 7 + y * 1031.
Bytes patternPlate(uint32_t width, uint32_t height)
{
    Bytes b = smallPlate();
    // Keeps the header, with its byte order and pixel size of 25, and drops the six samples that
    // came with it.
    b.resize(LARGE_IP_HEADER_BYTES);
    put32(b, 8, width);
    put32(b, 12, height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Wraps at 16 bits: (299, 499) is 2093 + 514469 = 516562, stored as 57810.
            const uint16_t v = uint16_t(x * 7u + y * 1031u);
            b.push_back((unsigned char)(v & 0xFF));
            b.push_back((unsigned char)(v >> 8));
        }
    }
    return b;
}

// The bytes come from a function so that a plate is built when its test runs, not when the cases
// are registered.
struct Piped {
    const char* what;
    std::function<Bytes()> bytes;
    const char* message; // "" when the plate is read
};

class LargeIPPipe : public ::testing::TestWithParam<Piped> {};

// A pipe cannot be measured in advance: the reader gathers what arrives and
// must still refuse a short one, and read a long one that comes in pieces.
TEST_P(LargeIPPipe, ReadsWhatArrivesAndRefusesWhatEndsEarly)
{
    const Piped& c = GetParam();
    const Bytes file = c.bytes();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Writing needs its own thread: a pipe holds a limited amount, and a large plate written from
    // this thread would block before the reader started. `file` is captured by reference, so the
    // thread must be joined before the test body ends.
    std::thread writer([&file, fd = fds[1]] {
        size_t sent = 0;
        while (sent < file.size()) {
            // write() may take fewer bytes than offered, so the loop carries on from what was
            // sent.
            const ssize_t n = write(fd, file.data() + sent, file.size() - sent);
            if (n <= 0) {
                break;
            }
            sent += size_t(n);
        }
        // Closing the write end is what gives the reader an end of file; without it a cut plate
        // would leave the reader waiting for more.
        close(fd);
    });
    // The channel takes over the read end, and Tcl_Close below closes the descriptor.
    Tcl_Channel chan =
        Tcl_MakeFileChannel(reinterpret_cast<ClientData>(intptr_t(fds[0])), TCL_READABLE);
    largeIP ip;
    const int status = largeIPRead(&ip, chan, 0);
    // Must come before the join: had the reader stopped early, a writer blocked on a full pipe
    // would not finish while the read end stayed open.
    Tcl_Close(nullptr, chan);
    writer.join();

    EXPECT_STREQ(ip.Message, c.message);
    // An expected message means a refused plate, which leaves no samples to compare or free.
    if (*c.message != '\0') {
        EXPECT_EQ(status, -1);
        EXPECT_EQ(ip.Pixel, nullptr);
        return;
    }
    ASSERT_EQ(status, 0);
    const uint32_t width = ip.Header.Width, height = ip.Header.Height;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            ASSERT_EQ(ip.Pixel[x][y], uint16_t(x * 7u + y * 1031u)) << x << ", " << y;
        }
    }
    largeIPFree(&ip);
}

// 300 x 500 samples make 300000 bytes; cutting 1001 leaves 298999, an odd count, so the data ends
// inside a sample. The last argument turns `what` into the test's name, so it must be unique and
// hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Plates, LargeIPPipe,
    ::testing::Values(
        Piped{"small", [] { return patternPlate(3, 2); }, ""},
        // Larger than a pipe's buffer and than the reader's first piece.
        Piped{"larger_than_a_pipe", [] { return patternPlate(300, 500); }, ""},
        Piped{"last_sample_cut", [] { Bytes b = patternPlate(3, 2); b.pop_back(); return b; },
              "samples end early: 11 of 12 bytes"},
        Piped{"cut_after_many_pieces",
              [] { Bytes b = patternPlate(300, 500); b.resize(b.size() - 1001); return b; },
              "samples end early: 298999 of 300000 bytes"},
        // 8 GiB announced, 12 bytes sent: refused for the missing bytes, not
        // for want of memory.
        Piped{"huge_claim",
              [] { Bytes b = patternPlate(3, 2); put32(b, 8, 65536); put32(b, 12, 65536); return b; },
              "samples end early: 12 of 8589934592 bytes"}),
    [](const ::testing::TestParamInfo<Piped>& info) { return std::string(info.param.what); });

TEST(LargeIPRefuses, VerboseModeAlsoWritesTheFaultToStandardError)
{
    Bytes file = smallPlate();
    // Byte 5 is the version.
    file[5] = 9;
    const std::string path = tempPath("verbose.ip");
    writeBytes(path, file);
    Opened opened(path);
    largeIP ip;
    ::testing::internal::CaptureStderr();
    // The capture has to start before this call, as the fault is printed during it. The printed
    // line is the message with the prefix "largeIP: " and a newline.
    EXPECT_EQ(largeIPRead(&ip, opened.chan, LARGE_IP_VERBOSE), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "largeIP: unsupported version 9 (expected 1)\n");
    unlink(path.c_str());
}

TEST(LargeIPRefuses, WritingWithoutSamplesOrWithABadSize)
{
    largeIP ip;
    // A refused init must still leave the message set and Pixel null.
    EXPECT_EQ(largeIPInit(&ip, 0, 5, 25.0f), -1);
    EXPECT_STREQ(ip.Message, "width 0 outside 1 to 65536");
    EXPECT_EQ(ip.Pixel, nullptr);

    ASSERT_EQ(largeIPInit(&ip, 2, 2, 25.0f), 0);
    // Freeing a well-formed record is how the test gets one with a null Pixel, which the writer
    // must notice before it writes.
    largeIPFree(&ip);
    const std::string path = tempPath("nosamples.ip");
    Opened file(path, "w");
    EXPECT_EQ(largeIPWrite(&ip, file.chan, 0), -1);
    EXPECT_STREQ(ip.Message, "the record holds no samples");
    unlink(path.c_str());
}

} // namespace
