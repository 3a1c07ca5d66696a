// mrcFileRead: an MRC2014 file of either byte order into an mrcImage.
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
#include <sys/stat.h>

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
    std::FILE* f;
    ~FileCloser()
    {
        if (f != nullptr) std::fclose(f);
    }
};

}  // namespace

extern "C" int mrcFileRead(mrcImage* mrc, const char* filename, char* message, size_t messageSize)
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
    FileCloser file{std::fopen(filename, "rb")};
    if (file.f == nullptr) {
        report(message, messageSize, name, "cannot open: %s", std::strerror(errno));
        return -1;
    }
    struct stat info;
    if (fstat(fileno(file.f), &info) != 0 || !S_ISREG(info.st_mode)) {
        report(message, messageSize, name, "not a regular file");
        return -1;
    }
    const long long fileBytes = static_cast<long long>(info.st_size);

    unsigned char header[MRC_HEADER_BYTES];
    if (std::fread(header, 1, sizeof header, file.f) != sizeof header) {
        report(message, messageSize, name, "truncated header: file has %lld bytes, a header needs %d",
               fileBytes, MRC_HEADER_BYTES);
        return -1;
    }
    const bool swap = fileNeedsSwap(header, fileBytes);
    if (swap) headerToMachineOrder(header);

    mrcImageHeader h;
    std::memcpy(h.All, header, sizeof header);
    _mrcImageHeader& c = h.Cont;

    // Named checks, in order; each refuses with its own message.
    if (!isKnownMode(c.Mode)) {
        report(message, messageSize, name, "unknown mode %" PRId32, c.Mode);
        return -1;
    }
    if (c.N.x <= 0 || c.N.y <= 0 || c.N.z <= 0) {
        report(message, messageSize, name, "non-positive size %" PRId32 " x %" PRId32 " x %" PRId32,
               c.N.x, c.N.y, c.N.z);
        return -1;
    }
    // On disk a complex file's NX counts its stored columns.
    const bool complex = c.Mode == mrcComplexShortFT || c.Mode == mrcComplexFloatFT;
    // Doubling a stored width past INT32_MAX / 2 would overflow; such a file
    // is refused just below as too big.
    const int32_t width = complex && c.N.x > 1 && c.N.x <= INT32_MAX / 2 ? 2 * (c.N.x - 1) : c.N.x;
    Layout layout;
    char reason[160];
    if ((complex && c.N.x > INT32_MAX / 2) || !layoutFor(width, c.N.y, c.N.z, c.Mode, &layout, reason, sizeof reason)) {
        report(message, messageSize, name,
               "byte count overflow: %" PRId32 " x %" PRId32 " x %" PRId32
               " pixels of mode %" PRId32 " need more than %" PRId32 " bytes",
               c.N.x, c.N.y, c.N.z, c.Mode, INT32_MAX);
        return -1;
    }
    if (c.NSYMBT < 0) {
        report(message, messageSize, name, "negative extended header size: NSYMBT %" PRId32, c.NSYMBT);
        return -1;
    }
    const long long afterHeader = fileBytes - MRC_HEADER_BYTES;
    if (c.NSYMBT > afterHeader) {
        report(message, messageSize, name,
               "extended header past end of file: NSYMBT %" PRId32 ", file has %lld bytes after the header",
               c.NSYMBT, afterHeader);
        return -1;
    }
    const long long dataBytes = afterHeader - c.NSYMBT;
    if (dataBytes < static_cast<long long>(layout.bytes)) {
        report(message, messageSize, name, "truncated data: header announces %zu bytes, file has %lld",
               layout.bytes, dataBytes);
        return -1;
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
    if (!attachStorage(mrc, layout)) {
        std::free(symmetry);
        report(message, messageSize, name, "out of memory for %zu bytes of pixels", layout.bytes);
        return -1;
    }
    const size_t symmetryBytes = static_cast<size_t>(c.NSYMBT);
    if ((symmetryBytes > 0 && std::fread(symmetry, 1, symmetryBytes, file.f) != symmetryBytes) ||
        std::fread(mrc->Image, 1, layout.bytes, file.f) != layout.bytes) {
        std::free(symmetry);
        mrcImageFree(mrc);
        report(message, messageSize, name, "read error: %s", std::strerror(errno));
        return -1;
    }
    if (swap && layout.bytesPerBand > 1)
        swapData(mrc->Image, layout.pixels * static_cast<size_t>(layout.bands), layout.bytesPerBand);

    // In memory Length is the pixel size: cell / M in single precision.
    const mrcImageParaTypeInteger m[3] = {c.M.x, c.M.y, c.M.z};
    mrcImageParaTypeReal* length[3] = {&c.Length.x, &c.Length.y, &c.Length.z};
    for (int a = 0; a < 3; ++a)
        if (m[a] > 0) *length[a] = *length[a] / static_cast<float>(m[a]);
    c.N.x = width;

    mrc->Header = h;
    mrc->SymmetryOperator = symmetry;
    storageOf(mrc)->symmetryBytes = symmetryBytes;
    mrc->flagByteSwap = swap ? 1 : 0;
    mrc->flagCCP4 = std::memcmp(header + kMapOffset, "MAP ", 4) == 0 ? 1 : 0;
    mrc->ImageOffset = MRC_HEADER_BYTES + c.NSYMBT;
    return 0;
}
