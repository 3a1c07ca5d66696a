// mrcFileRead and mrcFileReadSections: an MRC2014 file of either byte order
// into an mrcImage, whole or a range of its sections (read from where they
// start in the file).
//
// The header is checked before anything is allocated (mrcFileInput.h), so a
// file that announces a huge image but is short is refused without reserving
// memory for it.

#include "mrcImageFile.h"

#include "mrcFileFormat.h"
#include "mrcFileInput.h"
#include "mrcStorage.h"

#include <cinttypes>
#include <cstdlib>
#include <unistd.h>

using namespace mrccore;

namespace {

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

// What of the file's pixels a read takes: all of them, or sections first ..
// first + count - 1.
struct SectionRange {
    bool all;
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
    InputFile file;
    CheckedHeader checked;
    if (!openCheckedFile(&file, &checked, filename, message, messageSize)) return -1;
    unsigned char* header = checked.bytes;
    // A swapped header's stamp names the order it now has.
    if (checked.swap) putMachineStamp(header, hostIsLittleEndian());
    mrcImageHeader h;
    std::memcpy(h.All, header, sizeof h.All);
    _mrcImageHeader& c = h.Cont;
    if (!range.all && (range.first < 0 || range.count < 0 ||
                       static_cast<int64_t>(range.first) + range.count > static_cast<int64_t>(c.N.z))) {
        report(message, messageSize, name,
               "sections %" PRId32 " (first) and %" PRId32 " (count) asked of a file of %" PRId32
               " sections (0 .. %" PRId32 ")",
               range.first, range.count, c.N.z, c.N.z - 1);
        return -1;
    }
    // The part of the file read: whole sections, from `skipped` bytes into
    // the data on.
    const int32_t first = range.all ? 0 : range.first;
    const int32_t sections = range.all ? c.N.z : range.count;
    const size_t skipped = checked.layout.bytes / static_cast<size_t>(c.N.z) * static_cast<size_t>(first);
    char reason[160];
    Layout layout;
    if (!layoutFor(checked.width, c.N.y, sections, c.Mode, &layout, reason, sizeof reason)) {
        report(message, messageSize, name, "%s", reason);
        return -1;
    }

    // IMOD's unsigned bytes are held as 16-bit unsigned values, so that 200
    // stays 200 in every operation and result.
    const bool unsignedBytes = imodUnsignedBytes(header);
    Layout held = layout;
    if (unsignedBytes && !layoutFor(checked.width, c.N.y, sections, mrcUShortImage, &held, reason, sizeof reason)) {
        report(message, messageSize, name,
               "byte count overflow: %" PRId32 " x %" PRId32 " x %" PRId32
               " unsigned bytes held as 16-bit values need more bytes than memory can address",
               c.N.x, c.N.y, c.N.z);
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
    if (!attachStorage(mrc, held)) {
        std::free(symmetry);
        report(message, messageSize, name, "out of memory for %zu bytes of pixels", held.bytes);
        return -1;
    }
    const size_t symmetryBytes = static_cast<size_t>(c.NSYMBT);
    const size_t symmetryRead = symmetryBytes > 0 ? readUpTo(file.fd, symmetry, symmetryBytes) : 0;
    char* into = mrc->Image + (held.bytes - layout.bytes);
    const long long dataStart = MRC_HEADER_BYTES + static_cast<long long>(symmetryBytes);
    const bool seeked = skipped == 0 || ::lseek(file.fd, static_cast<off_t>(dataStart + static_cast<long long>(skipped)),
                                                SEEK_SET) >= 0;
    const size_t dataRead =
        symmetryRead == symmetryBytes && seeked && layout.bytes > 0 ? readUpTo(file.fd, into, layout.bytes) : 0;
    if (symmetryRead != symmetryBytes || !seeked || dataRead != layout.bytes) {
        reportShortRead(file, name,
                        symmetryRead != symmetryBytes ? MRC_HEADER_BYTES + static_cast<long long>(symmetryRead)
                        : !seeked                     ? dataStart
                                                      : dataStart + static_cast<long long>(skipped + dataRead),
                        message, messageSize);
        std::free(symmetry);
        mrcImageFree(mrc);
        return -1;
    }
    if (checked.swap && layout.bytesPerBand > 1)
        swapData(mrc->Image, layout.pixels * static_cast<size_t>(layout.bands), layout.bytesPerBand);
    if (unsignedBytes) {
        widenBytes(mrc->Image, layout.pixels);
        c.Mode = mrcUShortImage;
        storageOf(mrc)->unsignedBytes = 1;
    }

    // In memory Length is the pixel size: cell / M in single precision.
    const mrcImageParaTypeInteger m[3] = {c.M.x, c.M.y, c.M.z};
    mrcImageParaTypeReal* length[3] = {&c.Length.x, &c.Length.y, &c.Length.z};
    for (int a = 0; a < 3; ++a)
        if (m[a] > 0) *length[a] = *length[a] / static_cast<float>(m[a]);
    c.N.x = checked.width;
    c.N.z = sections;

    mrc->Header = h;
    mrc->SymmetryOperator = symmetry;
    storageOf(mrc)->symmetryBytes = symmetryBytes;
    mrc->flagByteSwap = checked.swap ? 1 : 0;
    mrc->flagCCP4 = std::memcmp(header + kMapOffset, "MAP ", 4) == 0 ? 1 : 0;
    mrc->ImageOffset = MRC_HEADER_BYTES + c.NSYMBT;
    return 0;
}

}  // namespace

extern "C" int mrcFileRead(mrcImage* mrc, const char* filename, char* message, size_t messageSize)
{
    return readFile(mrc, filename, {true, 0, 0}, message, messageSize);
}

extern "C" int mrcFileReadSections(mrcImage* mrc, const char* filename, int32_t first, int32_t count,
                                   char* message, size_t messageSize)
{
    return readFile(mrc, filename, {false, first, count}, message, messageSize);
}

extern "C" int mrcFileReadUnsignedBytes(const mrcImage* mrc)
{
    const Storage* s = storageOf(mrc);
    return s != nullptr && s->unsignedBytes != 0 ? 1 : 0;
}
