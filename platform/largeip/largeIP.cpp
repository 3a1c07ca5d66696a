// Plate files: a 32-byte header, then Width x Height unsigned 16-bit samples,
// row 0 first, x fastest, all in the header's byte order.
#include "largeIP.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Four bytes with no terminating zero, so they are compared with memcmp and copied with memcpy,
// not handled as a C string.
const char kMagic[4] = {'I', 'P', 'L', 'T'};

// Looks at the byte stored first of the 16-bit value 1: it is 1 on a little-endian machine and 0
// on a big-endian one.
bool machineIsBigEndian()
{
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 0;
}

// Leaves the reason for a failure in the record's Message, cut to fit, and echoes it to stderr
// only when mode has the verbose bit. It touches neither Header nor Pixel, so it can run before or
// after the samples are released.
void fault(largeIP* ip, int mode, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(ip->Message, sizeof ip->Message, format, args);
    va_end(args);
    if (mode & LARGE_IP_VERBOSE) {
        std::fprintf(stderr, "largeIP: %s\n", ip->Message);
        std::fflush(stderr);
    }
}

uint32_t decode32(const unsigned char* p, bool big)
{
    // Each byte is widened before the shift: p[0] would otherwise be promoted to a signed int, and
    // a value of 128 or more shifted by 24 would not fit in it.
    return big ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
               : (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

uint16_t decode16(const unsigned char* p, bool big)
{
    return big ? uint16_t((p[0] << 8) | p[1]) : uint16_t((p[1] << 8) | p[0]);
}

void encode32(unsigned char* p, uint32_t v, bool big)
{
    // i counts from the least significant byte. For 0x01020304, i = 0 gives 0x04, which goes to
    // p[3] in big-endian order and to p[0] in little-endian order.
    for (int i = 0; i < 4; ++i) {
        const unsigned char byte = (unsigned char)(v >> (8 * i));
        p[big ? 3 - i : i] = byte;
    }
}

void encode16(unsigned char* p, uint16_t v, bool big)
{
    p[big ? 1 : 0] = (unsigned char)(v & 0xFF);
    p[big ? 0 : 1] = (unsigned char)(v >> 8);
}

// Reads up to n bytes; returns the count read, or -1 on a channel error.
long long readFully(Tcl_Channel chan, unsigned char* buffer, long long n)
{
    long long got = 0;
    while (got < n) {
        // Tcl_Read takes its count as an int, so a long request is split into pieces of at most
        // 2^30 bytes.
        const long long chunk = n - got > (1 << 30) ? (1 << 30) : n - got;
        const int r = Tcl_Read(chan, reinterpret_cast<char*>(buffer + got), int(chunk));
        if (r < 0) {
            return -1;
        }
        // Zero bytes ends the loop without an error; callers see a count below n and decide
        // themselves whether that is a failure.
        if (r == 0) {
            break;
        }
        got += r;
    }
    return got;
}

// The checks a header must pass, reading or writing.
bool checkHeader(largeIP* ip, int mode)
{
    const largeIPHeader& h = ip->Header;
    if (std::memcmp(h.Magic, kMagic, 4) != 0) {
        const unsigned char* m = reinterpret_cast<const unsigned char*>(h.Magic);
        // Shown in hexadecimal because the bytes of a foreign file may be unprintable.
        fault(ip, mode, "bad magic 0x%02x%02x%02x%02x (expected \"IPLT\")", m[0], m[1], m[2], m[3]);
        return false;
    }
    if (h.ByteOrder != LARGE_IP_LITTLE_ENDIAN && h.ByteOrder != LARGE_IP_BIG_ENDIAN) {
        // The cast through unsigned char keeps a byte such as 0x80 from being sign-extended and
        // printed as 0xffffff80.
        fault(ip, mode, "unknown byte order 0x%02x (expected 'L' or 'B')",
              (unsigned)(unsigned char)h.ByteOrder);
        return false;
    }
    if (h.Version != LARGE_IP_VERSION) {
        fault(ip, mode, "unsupported version %u (expected %d)", (unsigned)h.Version,
              LARGE_IP_VERSION);
        return false;
    }
    if (h.Width < 1 || h.Width > LARGE_IP_MAX_AXIS) {
        fault(ip, mode, "width %lu outside 1 to %d", (unsigned long)h.Width, LARGE_IP_MAX_AXIS);
        return false;
    }
    if (h.Height < 1 || h.Height > LARGE_IP_MAX_AXIS) {
        fault(ip, mode, "height %lu outside 1 to %d", (unsigned long)h.Height,
              LARGE_IP_MAX_AXIS);
        return false;
    }
    // isfinite rejects NaN and both infinities; the comparison then rejects zero and negative
    // sizes.
    if (!(std::isfinite(h.PixelSize) && h.PixelSize > 0.0f)) {
        fault(ip, mode, "scan pixel size %g is not a positive finite number",
              (double)h.PixelSize);
        return false;
    }
    return true;
}

// Pixel is overwritten, not freed, so a record that still holds samples must go through
// largeIPFree first.
void startRecord(largeIP* ip)
{
    std::memset(&ip->Header, 0, sizeof ip->Header);
    ip->Pixel = nullptr;
    ip->Message[0] = '\0';
}

// Makes one zeroed block for all samples plus an array of column pointers into it. Pixel is set
// only when both allocations succeed, so after a failure it keeps the null that startRecord gave
// it.
bool allocateSamples(largeIP* ip, int mode)
{
    const size_t width = ip->Header.Width;
    const size_t height = ip->Header.Height;
    uint16_t* samples = static_cast<uint16_t*>(std::calloc(width * height, sizeof(uint16_t)));
    uint16_t** columns = static_cast<uint16_t**>(std::malloc(width * sizeof(uint16_t*)));
    if (samples == nullptr || columns == nullptr) {
        std::free(samples);
        std::free(columns);
        fault(ip, mode, "cannot allocate %llu bytes for %lu x %lu samples",
              (unsigned long long)(width * height * sizeof(uint16_t)), (unsigned long)width,
              (unsigned long)height);
        return false;
    }
    for (size_t x = 0; x < width; ++x) {
        // Samples of one column are adjacent in memory, unlike in the file, where rows are. With
        // height 50, column 2 starts at sample 100 and Pixel[2][7] is sample 107.
        columns[x] = samples + x * height;
    }
    ip->Pixel = columns;
    return true;
}

// Spreads one file row over all columns, one sample in each; this is where the file's row order
// becomes the column order of Pixel.
void decodeRow(largeIP* ip, size_t y, const unsigned char* row, bool big)
{
    const size_t width = ip->Header.Width;
    for (size_t x = 0; x < width; ++x) {
        ip->Pixel[x][y] = decode16(row + 2 * x, big);
    }
}

// Short means that reading must stop and Message is already set; Unknown means that the length
// could not be found and nothing was reported.
enum class Measured { Enough, Short, Unknown };

// On a channel that can seek, a file shorter than its header claims is
// refused before the samples' storage is taken.
Measured measureSamples(largeIP* ip, Tcl_Channel chan, int mode, long long sampleBytes)
{
    const Tcl_WideInt position = Tcl_Tell(chan);
    if (position < 0) {
        return Measured::Unknown;
    }
    const Tcl_WideInt end = Tcl_Seek(chan, 0, SEEK_END);
    if (end < 0) {
        return Measured::Unknown;
    }
    // The measuring moved the channel to its end, so it must return to the first sample before
    // anything is read. A failure here is given as Short because the read cannot go on.
    if (Tcl_Seek(chan, position, SEEK_SET) != position) {
        fault(ip, mode, "cannot return to the samples at byte %lld: %s", (long long)position,
              Tcl_ErrnoMsg(Tcl_GetErrno()));
        return Measured::Short;
    }
    // Only what follows the header counts. A 100 x 50 plate needs 10000 bytes, so a 10000-byte
    // file has 9968 left after its header and is refused. Extra bytes after the samples are
    // accepted.
    if (end - position < sampleBytes) {
        fault(ip, mode, "samples end early: %lld of %lld bytes", (long long)(end - position),
              sampleBytes);
        return Measured::Short;
    }
    return Measured::Enough;
}

// Storage known to suffice: one row at a time from the channel into Pixel.
bool readRowByRow(largeIP* ip, Tcl_Channel chan, int mode, long long rowBytes, bool big)
{
    const long long sampleBytes = rowBytes * (long long)ip->Header.Height;
    if (!allocateSamples(ip, mode)) {
        return false;
    }
    unsigned char* row = static_cast<unsigned char*>(std::malloc(size_t(rowBytes)));
    if (row == nullptr) {
        largeIPFree(ip);
        fault(ip, mode, "cannot allocate a row of %lld bytes", rowBytes);
        return false;
    }
    for (size_t y = 0; y < ip->Header.Height; ++y) {
        const long long got = readFully(chan, row, rowBytes);
        // The count can still fall short although the length was measured, for example if the file
        // shrinks meanwhile. The samples are then released, so a failed read leaves Pixel null.
        if (got != rowBytes) {
            std::free(row);
            largeIPFree(ip);
            if (got < 0) {
                fault(ip, mode, "read error: %s", Tcl_ErrnoMsg(Tcl_GetErrno()));
            } else {
                // Whole rows already read plus the part of this one: with 200-byte rows, 50 bytes
                // of row 3 give 650.
                fault(ip, mode, "samples end early: %lld of %lld bytes",
                      (long long)y * rowBytes + got, sampleBytes);
            }
            return false;
        }
        decodeRow(ip, y, row, big);
    }
    std::free(row);
    return true;
}

// Distinct from the -1 of a channel error, so that largeIPRead can report the two differently.
constexpr long long kNoMemory = -2;

// Reads up to n bytes into a buffer that grows with what arrives, never
// past n. Returns the count read (the buffer, in *out, to be freed by the
// caller), -1 on a channel error or kNoMemory.
long long readGrowing(Tcl_Channel chan, long long n, unsigned char** out)
{
    unsigned char* buffer = nullptr;
    long long capacity = 0;
    long long got = 0;
    while (got < n) {
        if (got == capacity) {
            // Starts at 65536 bytes and doubles, with n as the ceiling: for n = 200000 the
            // capacities are 65536, 131072 and 200000.
            const long long grown = std::min(n, std::max(capacity * 2, 1LL << 16));
            unsigned char* larger =
                static_cast<unsigned char*>(std::realloc(buffer, size_t(grown)));
            // A failed realloc leaves the old block allocated, so it is handed back for the caller
            // to free.
            if (larger == nullptr) {
                *out = buffer;
                return kNoMemory;
            }
            buffer = larger;
            capacity = grown;
        }
        const long long r = readFully(chan, buffer + got, capacity - got);
        if (r < 0) {
            *out = buffer;
            return -1;
        }
        got += r;
        // readFully fills the space it is given unless the data ends, so a gap here means the end
        // was reached.
        if (got < capacity) {
            break;
        }
    }
    *out = buffer;
    return got;
}

} // namespace

// Resets the record, then fills Header from the channel and leaves it at the first sample, where
// largeIPRead goes on. Pixel stays null, so a caller wanting only the header has nothing to free.
extern "C" int largeIPHeaderRead(largeIP* ip, Tcl_Channel chan, int mode)
{
    startRecord(ip);
    // Without this Tcl could translate line endings or stop at an end-of-file character inside the
    // binary data.
    Tcl_SetChannelOption(nullptr, chan, "-translation", "binary");

    unsigned char raw[LARGE_IP_HEADER_BYTES];
    const long long got = readFully(chan, raw, LARGE_IP_HEADER_BYTES);
    if (got < 0) {
        fault(ip, mode, "read error: %s", Tcl_ErrnoMsg(Tcl_GetErrno()));
        return -1;
    }
    if (got < LARGE_IP_HEADER_BYTES) {
        fault(ip, mode, "header is short: %lld of %d bytes", got, LARGE_IP_HEADER_BYTES);
        return -1;
    }

    largeIPHeader& h = ip->Header;
    std::memcpy(h.Magic, raw, 4);
    h.ByteOrder = char(raw[4]);
    h.Version = raw[5];
    // The byte order is a single byte, readable before the order is known. Any value other than
    // the big-endian mark is decoded as little-endian here, and checkHeader then refuses an
    // unknown one.
    const bool big = h.ByteOrder == LARGE_IP_BIG_ENDIAN;
    h.Width = decode32(raw + 8, big);
    h.Height = decode32(raw + 12, big);
    const uint32_t sizeBits = decode32(raw + 16, big);
    // The float is stored as its 32-bit pattern: the bytes are put in order as an integer first,
    // then copied unchanged into PixelSize.
    std::memcpy(&h.PixelSize, &sizeBits, sizeof sizeBits);
    return checkHeader(ip, mode) ? 0 : -1;
}

// Takes one of two routes after the header: row by row when the channel's length is known to
// suffice, else through a growing buffer. On success the caller owns the samples and releases them
// with largeIPFree; on failure Pixel is null.
extern "C" int largeIPRead(largeIP* ip, Tcl_Channel chan, int mode)
{
    if (largeIPHeaderRead(ip, chan, mode) != 0) {
        return -1;
    }
    const size_t width = ip->Header.Width;
    const size_t height = ip->Header.Height;
    const long long rowBytes = (long long)(width * 2);
    const long long sampleBytes = rowBytes * (long long)height;
    const bool big = ip->Header.ByteOrder == LARGE_IP_BIG_ENDIAN;

    switch (measureSamples(ip, chan, mode, sampleBytes)) {
    case Measured::Short:
        return -1;
    case Measured::Enough:
        return readRowByRow(ip, chan, mode, rowBytes, big) ? 0 : -1;
    case Measured::Unknown:
        break;
    }

    // A channel that cannot seek (a pipe) cannot say how much follows, so
    // the samples are gathered first and the plate's storage taken only
    // once they are all there: a header claiming gigabytes in front of a
    // few bytes costs no more than those bytes.
    unsigned char* raw = nullptr;
    const long long got = readGrowing(chan, sampleBytes, &raw);
    if (got != sampleBytes) {
        std::free(raw);
        if (got == kNoMemory) {
            fault(ip, mode, "cannot allocate %lld bytes for the samples", sampleBytes);
        } else if (got < 0) {
            fault(ip, mode, "read error: %s", Tcl_ErrnoMsg(Tcl_GetErrno()));
        } else {
            fault(ip, mode, "samples end early: %lld of %lld bytes", got, sampleBytes);
        }
        return -1;
    }
    // The raw bytes and the plate's storage exist together from here until the rows are decoded,
    // so this route needs about twice the memory of the samples.
    if (!allocateSamples(ip, mode)) {
        std::free(raw);
        return -1;
    }
    for (size_t y = 0; y < height; ++y) {
        decodeRow(ip, y, raw + (long long)y * rowBytes, big);
    }
    std::free(raw);
    return 0;
}

// The header is checked before its sizes are used for allocation. Mode 0 keeps failures off
// stderr, so the caller finds the reason in Message. On success all samples are zero.
extern "C" int largeIPInit(largeIP* ip, uint32_t width, uint32_t height, float pixelSize)
{
    startRecord(ip);
    largeIPHeader& h = ip->Header;
    std::memcpy(h.Magic, kMagic, 4);
    h.ByteOrder = machineIsBigEndian() ? LARGE_IP_BIG_ENDIAN : LARGE_IP_LITTLE_ENDIAN;
    h.Version = LARGE_IP_VERSION;
    h.Width = width;
    h.Height = height;
    h.PixelSize = pixelSize;
    if (!checkHeader(ip, 0) || !allocateSamples(ip, 0)) {
        return -1;
    }
    return 0;
}

// Width and Height must still be those Pixel was allocated with, since they bound the loops over
// it. The file takes the byte order named in Header, so a plate read as big-endian is written back
// as big-endian on any machine.
extern "C" int largeIPWrite(largeIP* ip, Tcl_Channel chan, int mode)
{
    ip->Message[0] = '\0';
    if (!checkHeader(ip, mode)) {
        return -1;
    }
    if (ip->Pixel == nullptr) {
        fault(ip, mode, "the record holds no samples");
        return -1;
    }
    Tcl_SetChannelOption(nullptr, chan, "-translation", "binary");

    const largeIPHeader& h = ip->Header;
    const bool big = h.ByteOrder == LARGE_IP_BIG_ENDIAN;
    // Zeroed so that the header bytes not set below are written as 0.
    unsigned char raw[LARGE_IP_HEADER_BYTES] = {};
    std::memcpy(raw, h.Magic, 4);
    raw[4] = (unsigned char)h.ByteOrder;
    raw[5] = h.Version;
    encode32(raw + 8, h.Width, big);
    encode32(raw + 12, h.Height, big);
    uint32_t sizeBits;
    std::memcpy(&sizeBits, &h.PixelSize, sizeof sizeBits);
    encode32(raw + 16, sizeBits, big);

    const size_t width = h.Width;
    const int rowBytes = int(width * 2);
    unsigned char* row = static_cast<unsigned char*>(std::malloc(size_t(rowBytes)));
    if (row == nullptr) {
        fault(ip, mode, "cannot allocate a row of %d bytes", rowBytes);
        return -1;
    }
    bool ok = Tcl_Write(chan, reinterpret_cast<const char*>(raw), LARGE_IP_HEADER_BYTES) ==
              LARGE_IP_HEADER_BYTES;
    // The first failed write ends the loop, which leaves a partial file behind on the channel.
    for (uint32_t y = 0; ok && y < h.Height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            encode16(row + 2 * x, ip->Pixel[x][y], big);
        }
        ok = Tcl_Write(chan, reinterpret_cast<const char*>(row), rowBytes) == rowBytes;
    }
    std::free(row);
    // Tcl buffers output, so an error such as a full disk may appear only at the flush; success is
    // reported only after it.
    if (!ok || Tcl_Flush(chan) != TCL_OK) {
        fault(ip, mode, "write error: %s", Tcl_ErrnoMsg(Tcl_GetErrno()));
        return -1;
    }
    return 0;
}

extern "C" void largeIPFree(largeIP* ip)
{
    if (ip->Pixel != nullptr) {
        // Column 0 starts at the beginning of the sample block, so its pointer frees all samples.
        // It must be read before the pointer array itself is freed. Pixel is then set to null, so
        // a second call does nothing.
        std::free(ip->Pixel[0]);
        std::free(ip->Pixel);
        ip->Pixel = nullptr;
    }
}
