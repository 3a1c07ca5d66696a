// mrcFileRead, mrcFileReadSections and mrcFileReadHeader: an MRC2014 file of
// either byte order into an mrcImage, whole, a range of its sections (read
// from where they start in the file), or its header alone.
//
// The header is checked before anything is allocated, one named check at a
// time, so a file that announces a huge image but is short is refused without
// reserving memory for it.

#include "mrcImageFile.h"

#include "mrcFileFormat.h"
#include "mrcStorage.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mrccore;

namespace {

uint32_t swap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

void swapWordsInPlace(unsigned char* bytes, size_t from, size_t to)
{
    for (size_t at = from; at < to; at += 4) {
        uint32_t v;
        std::memcpy(&v, bytes + at, 4);
        v = swap32(v);
        std::memcpy(bytes + at, &v, 4);
    }
}

// The header's numbers in the machine's order; its texts (EXTTYP, "MAP ",
// labels) stay as they are, and the stamp then names the machine's order.
void headerToMachineOrder(unsigned char* header)
{
    swapWordsInPlace(header, 0, kExtTypeOffset);
    swapWordsInPlace(header, kVersionOffset, kMapOffset);
    swapWordsInPlace(header, kRmsOffset, kLabelOffset);
    putMachineStamp(header, hostIsLittleEndian());
}

void swapData(char* data, size_t elements, int bytesPerElement)
{
    for (size_t i = 0; i < elements; ++i) {
        char* e = data + i * static_cast<size_t>(bytesPerElement);
        for (int a = 0, b = bytesPerElement - 1; a < b; ++a, --b) {
            const char t = e[a];
            e[a] = e[b];
            e[b] = t;
        }
    }
}

// Byte order named by the stamp: 1 little, 0 big, -1 not a known stamp.
int orderFromStamp(const unsigned char* header)
{
    const unsigned char a = header[kStampOffset], b = header[kStampOffset + 1];
    if (a == 0x44 && (b == 0x44 || b == 0x41 || b == 0x00)) return 1;
    if (a == 0x11 && b == 0x11) return 0;
    return -1;
}

int32_t headerInt(const unsigned char* header, size_t offset, bool swap)
{
    const int32_t v = loadInt(header, offset);
    if (!swap) return v;
    uint32_t u;
    std::memcpy(&u, &v, 4);
    u = swap32(u);
    int32_t r;
    std::memcpy(&r, &u, 4);
    return r;
}

// A reading of the header that gives a known mode, positive sizes and data
// that fit in the file.
bool plausible(const unsigned char* header, bool swap, long long fileBytes)
{
    const int32_t nx = headerInt(header, 0, swap), ny = headerInt(header, 4, swap),
                  nz = headerInt(header, 8, swap), mode = headerInt(header, 12, swap),
                  nsymbt = headerInt(header, 92, swap);
    if (!isKnownMode(mode) || nx <= 0 || ny <= 0 || nz <= 0 || nsymbt < 0) return false;
    Layout layout;
    char ignored[8];
    if (!layoutFor(nx, ny, nz, mode, &layout, ignored, sizeof ignored)) return false;
    return static_cast<long long>(MRC_HEADER_BYTES) + nsymbt + static_cast<long long>(layout.bytes) <=
           fileBytes;
}

// Whether the file's numbers must be swapped into the machine's order.
bool fileNeedsSwap(const unsigned char* header, long long fileBytes)
{
    const bool hostLittle = hostIsLittleEndian();
    const int stamped = orderFromStamp(header);
    if (stamped >= 0) return (stamped == 1) != hostLittle;
    if (plausible(header, false, fileBytes)) return false;
    if (plausible(header, true, fileBytes)) return true;
    // Neither fits: take the order with a known mode, so the checks below
    // name the fault that remains.
    return !isKnownMode(headerInt(header, 12, false)) && isKnownMode(headerInt(header, 12, true));
}

struct FileCloser {
    int fd;
    ~FileCloser()
    {
        if (fd >= 0) ::close(fd);
    }
};

// Reads up to `bytes` into `into`, fewer only at the end of the file or on
// an error (errno then says which).  Large reads go in pieces, since one
// read() call moves at most about 2 GiB.
size_t readUpTo(int fd, void* into, size_t bytes)
{
    char* at = static_cast<char*>(into);
    size_t done = 0;
    errno = 0;
    while (done < bytes) {
        const size_t piece = bytes - done < (size_t{1} << 30) ? bytes - done : (size_t{1} << 30);
        const ssize_t n = ::read(fd, at + done, piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

const char* orderName(bool little) { return little ? "little-endian" : "big-endian"; }

// Mode 0 from IMOD without its signed-bytes flag: unsigned bytes.
bool imodUnsignedBytes(const unsigned char* header)
{
    return loadInt(header, 12) == mrcCharImage && loadInt(header, kImodStampOffset) == kImodStamp &&
           (loadInt(header, kImodFlagsOffset) & kImodSignedBytes) == 0;
}

// Bytes 0 .. 255 read into the second half of `pixels` widened in place to
// 16-bit unsigned values over the whole: each byte is read before the value
// it becomes overwrites anything not yet read.
void widenBytes(char* pixels, size_t count)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(pixels) + count;
    for (size_t i = 0; i < count; ++i) {
        const uint16_t v = bytes[i];
        std::memcpy(pixels + 2 * i, &v, 2);
    }
}

// What of the file's pixels a read takes: all of them, sections first ..
// first + count - 1, or none (the header alone).
struct SectionRange {
    enum Kind { All, Sections, HeaderOnly } kind;
    int32_t first, count;
};

int readFile(mrcImage* mrc, const char* filename, SectionRange range, char* message, size_t messageSize)
{
    if (message != nullptr && messageSize > 0) message[0] = '\0';
    const char* name = filename != nullptr ? filename : "(null)";
    if (mrc == nullptr) {
        report(message, messageSize, name, "no image record to read into");
        return -1;
    }
    clearCoreFields(mrc);
    if (filename == nullptr) {
        report(message, messageSize, name, "no file name");
        return -1;
    }
    // Only a regular file is read.  A FIFO or a device is refused before it
    // is opened, and the open cannot block should one take the file's place
    // in between; the descriptor's own type is what counts.
    struct stat info;
    if (::stat(filename, &info) != 0) {
        report(message, messageSize, name, "cannot open: %s", std::strerror(errno));
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        report(message, messageSize, name, "not a regular file");
        return -1;
    }
    FileCloser file{::open(filename, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) {
        report(message, messageSize, name, "cannot open: %s", std::strerror(errno));
        return -1;
    }
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        report(message, messageSize, name, "not a regular file");
        return -1;
    }
    const long long fileBytes = static_cast<long long>(info.st_size);

    // A read that ends early on a file that was long enough: it shrank (or
    // failed) while being read.
    auto shortRead = [&](long long atLeast) {
        if (errno != 0)
            report(message, messageSize, name, "read error: %s", std::strerror(errno));
        else
            report(message, messageSize, name,
                   "the file shrank while being read: it had %lld bytes, and ended after %lld",
                   fileBytes, atLeast);
    };

    unsigned char header[MRC_HEADER_BYTES];
    const size_t headerBytes = readUpTo(file.fd, header, sizeof header);
    if (headerBytes != sizeof header) {
        if (fileBytes >= MRC_HEADER_BYTES || errno != 0)
            shortRead(static_cast<long long>(headerBytes));
        else if (headerBytes >= kStampOffset && std::memcmp(header + kMapOffset, "MAP ", 4) != 0)
            report(message, messageSize, name,
                   "not an MRC file: %lld bytes, fewer than a header's %d, and no \"MAP \" at byte 208",
                   fileBytes, MRC_HEADER_BYTES);
        else
            report(message, messageSize, name,
                   "truncated header: file has %lld bytes, a header needs %d", fileBytes,
                   MRC_HEADER_BYTES);
        return -1;
    }
    const bool swap = fileNeedsSwap(header, fileBytes);
    // A stamp that names an order in which the header makes no sense, when
    // the other order reads sanely, is itself the fault: every refusal below
    // says so.
    char stampNote[200] = "";
    const int stamped = orderFromStamp(header);
    if (stamped >= 0 && !plausible(header, swap, fileBytes) && plausible(header, !swap, fileBytes)) {
        const bool other = !swap;
        std::snprintf(stampNote, sizeof stampNote,
                      "; the machine stamp %02x %02x names %s order, but only %s order gives a sane "
                      "header (mode %" PRId32 ", %" PRId32 " x %" PRId32 " x %" PRId32
                      "): the stamp disagrees with the data's byte order",
                      header[kStampOffset], header[kStampOffset + 1], orderName(stamped == 1),
                      orderName(stamped != 1), headerInt(header, 12, other), headerInt(header, 0, other),
                      headerInt(header, 4, other), headerInt(header, 8, other));
    }
    if (swap) headerToMachineOrder(header);

    mrcImageHeader h;
    std::memcpy(h.All, header, sizeof header);
    _mrcImageHeader& c = h.Cont;

    // Named checks, in order; each refuses with its own message.
    char fault[200];
    auto refuse = [&]() {
        report(message, messageSize, name, "%s%s", fault, stampNote);
        return -1;
    };
    // Text or another format: no stamp, and no mode or size an image has.
    if (std::memcmp(header + kMapOffset, "MAP ", 4) != 0 &&
        (!isKnownMode(c.Mode) || c.N.x <= 0 || c.N.y <= 0 || c.N.z <= 0)) {
        report(message, messageSize, name,
               "not an MRC file: no \"MAP \" at byte 208, and read as one it would have mode %" PRId32
               " and size %" PRId32 " x %" PRId32 " x %" PRId32,
               c.Mode, c.N.x, c.N.y, c.N.z);
        return -1;
    }
    if (!isKnownMode(c.Mode)) {
        std::snprintf(fault, sizeof fault, "unknown mode %" PRId32, c.Mode);
        return refuse();
    }
    if (c.N.x <= 0 || c.N.y <= 0 || c.N.z <= 0) {
        std::snprintf(fault, sizeof fault, "non-positive size %" PRId32 " x %" PRId32 " x %" PRId32,
                      c.N.x, c.N.y, c.N.z);
        return refuse();
    }
    // On disk a complex file's NX counts its stored columns, which stand for
    // 2 (NX - 1) real ones (NX = 1: one).
    const bool complex = mrcImageModeIsComplex(c.Mode) != 0;
    if (complex && c.N.x - 1 > INT32_MAX / 2) {
        std::snprintf(fault, sizeof fault,
                      "complex width overflow: %" PRId32 " stored columns stand for more than %" PRId32
                      " real ones",
                      c.N.x, INT32_MAX);
        return refuse();
    }
    const int32_t width = complex && c.N.x > 1 ? 2 * (c.N.x - 1) : c.N.x;
    Layout layout;
    char reason[160];
    if (!layoutFor(width, c.N.y, c.N.z, c.Mode, &layout, reason, sizeof reason)) {
        std::snprintf(fault, sizeof fault,
                      "byte count overflow: %" PRId32 " x %" PRId32 " x %" PRId32
                      " pixels of mode %" PRId32 " need more bytes than memory can address",
                      c.N.x, c.N.y, c.N.z, c.Mode);
        return refuse();
    }
    if (c.NSYMBT < 0) {
        std::snprintf(fault, sizeof fault, "negative extended header size: NSYMBT %" PRId32, c.NSYMBT);
        return refuse();
    }
    const long long afterHeader = fileBytes - MRC_HEADER_BYTES;
    if (c.NSYMBT > afterHeader) {
        std::snprintf(fault, sizeof fault,
                      "extended header past end of file: NSYMBT %" PRId32
                      ", file has %lld bytes after the header",
                      c.NSYMBT, afterHeader);
        return refuse();
    }
    const long long dataBytes = afterHeader - c.NSYMBT;
    if (static_cast<unsigned long long>(dataBytes) < layout.bytes) {
        std::snprintf(fault, sizeof fault, "truncated data: header announces %zu bytes, file has %lld",
                      layout.bytes, dataBytes);
        return refuse();
    }
    if (range.kind == SectionRange::Sections &&
        (range.first < 0 || range.count < 0 ||
         static_cast<int64_t>(range.first) + range.count > static_cast<int64_t>(c.N.z))) {
        std::snprintf(fault, sizeof fault,
                      "sections %" PRId32 " (first) and %" PRId32 " (count) asked of a file of %" PRId32
                      " sections (0 .. %" PRId32 ")",
                      range.first, range.count, c.N.z, c.N.z - 1);
        return refuse();
    }
    // The part of the file read: whole sections, from `skipped` bytes into
    // the data on.
    const int32_t first = range.kind == SectionRange::Sections ? range.first : 0;
    const int32_t sections = range.kind == SectionRange::Sections ? range.count
                             : range.kind == SectionRange::HeaderOnly ? 0
                                                                      : c.N.z;
    const size_t sectionBytes = layout.bytes / static_cast<size_t>(c.N.z);
    const size_t skipped = sectionBytes * static_cast<size_t>(first);
    Layout part;
    if (!layoutFor(width, c.N.y, sections, c.Mode, &part, reason, sizeof reason)) {
        std::snprintf(fault, sizeof fault, "%s", reason);
        return refuse();
    }

    // IMOD's unsigned bytes are held as 16-bit unsigned values, so that 200
    // stays 200 in every operation and result.
    const bool unsignedBytes = imodUnsignedBytes(header);
    Layout held = part;
    if (unsignedBytes && !layoutFor(width, c.N.y, sections, mrcUShortImage, &held, reason, sizeof reason)) {
        std::snprintf(fault, sizeof fault,
                      "byte count overflow: %" PRId32 " x %" PRId32 " x %" PRId32
                      " unsigned bytes held as 16-bit values need more bytes than memory can address",
                      c.N.x, c.N.y, c.N.z);
        return refuse();
    }

    // The file holds what it announces: now allocate and read.
    char* symmetry = nullptr;
    if (c.NSYMBT > 0) {
        symmetry = static_cast<char*>(std::malloc(static_cast<size_t>(c.NSYMBT)));
        if (symmetry == nullptr) {
            report(message, messageSize, name, "out of memory for %" PRId32 " bytes of extended header",
                   c.NSYMBT);
            return -1;
        }
    }
    if (!attachStorage(mrc, held)) {
        std::free(symmetry);
        report(message, messageSize, name, "out of memory for %zu bytes of pixels", held.bytes);
        return -1;
    }
    const size_t symmetryBytes = static_cast<size_t>(c.NSYMBT);
    const size_t symmetryRead = symmetryBytes > 0 ? readUpTo(file.fd, symmetry, symmetryBytes) : 0;
    char* into = mrc->Image + (held.bytes - part.bytes);
    const long long dataStart = MRC_HEADER_BYTES + static_cast<long long>(symmetryBytes);
    const bool seeked = skipped == 0 || ::lseek(file.fd, static_cast<off_t>(dataStart + static_cast<long long>(skipped)),
                                                SEEK_SET) >= 0;
    const size_t dataRead =
        symmetryRead == symmetryBytes && seeked && part.bytes > 0 ? readUpTo(file.fd, into, part.bytes) : 0;
    if (symmetryRead != symmetryBytes || !seeked || dataRead != part.bytes) {
        shortRead(symmetryRead != symmetryBytes ? MRC_HEADER_BYTES + static_cast<long long>(symmetryRead)
                  : !seeked                     ? dataStart
                                                : dataStart + static_cast<long long>(skipped + dataRead));
        std::free(symmetry);
        mrcImageFree(mrc);
        return -1;
    }
    if (swap && part.bytesPerBand > 1)
        swapData(mrc->Image, part.pixels * static_cast<size_t>(part.bands), part.bytesPerBand);
    if (unsignedBytes) {
        widenBytes(mrc->Image, part.pixels);
        c.Mode = mrcUShortImage;
        storageOf(mrc)->unsignedBytes = 1;
    }

    // In memory Length is the pixel size: cell / M in single precision.
    const mrcImageParaTypeInteger m[3] = {c.M.x, c.M.y, c.M.z};
    mrcImageParaTypeReal* length[3] = {&c.Length.x, &c.Length.y, &c.Length.z};
    for (int a = 0; a < 3; ++a)
        if (m[a] > 0) *length[a] = *length[a] / static_cast<float>(m[a]);
    c.N.x = width;
    if (range.kind == SectionRange::Sections) c.N.z = sections;

    mrc->Header = h;
    mrc->SymmetryOperator = symmetry;
    storageOf(mrc)->symmetryBytes = symmetryBytes;
    mrc->flagByteSwap = swap ? 1 : 0;
    mrc->flagCCP4 = std::memcmp(header + kMapOffset, "MAP ", 4) == 0 ? 1 : 0;
    mrc->ImageOffset = MRC_HEADER_BYTES + c.NSYMBT;
    return 0;
}

}  // namespace

extern "C" int mrcFileRead(mrcImage* mrc, const char* filename, char* message, size_t messageSize)
{
    return readFile(mrc, filename, {SectionRange::All, 0, 0}, message, messageSize);
}

extern "C" int mrcFileReadSections(mrcImage* mrc, const char* filename, int32_t first, int32_t count,
                                   char* message, size_t messageSize)
{
    return readFile(mrc, filename, {SectionRange::Sections, first, count}, message, messageSize);
}

extern "C" int mrcFileReadHeader(mrcImage* mrc, const char* filename, char* message, size_t messageSize)
{
    return readFile(mrc, filename, {SectionRange::HeaderOnly, 0, 0}, message, messageSize);
}

extern "C" int mrcFileReadUnsignedBytes(const mrcImage* mrc)
{
    const Storage* s = storageOf(mrc);
    return s != nullptr && s->unsignedBytes != 0 ? 1 : 0;
}
