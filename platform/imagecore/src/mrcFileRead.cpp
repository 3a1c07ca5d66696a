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

// What of the file's pixels a read takes: all of them, or sections first ..
// first + count - 1.
struct SectionRange {
    bool all;
    int32_t first, count;
};

int readFile(mrcImage* mrc, const char* filename, SectionRange range, char* message, size_t messageSize)
{
    InputFile file;
    CheckedHeader checked;
    RecordView view;
    if (!openForRecord(mrc, &file, &checked, &view, filename, message, messageSize)) return -1;
    const char* name = filename;
    _mrcImageHeader& c = view.header.Cont;
    if (!range.all && (range.first < 0 || range.count < 0 ||
                       static_cast<int64_t>(range.first) + range.count > static_cast<int64_t>(c.N.z))) {
        report(message, messageSize, name,
               "sections %" PRId32 " (first) and %" PRId32 " (count) asked of a file of %" PRId32
               " sections (0 .. %" PRId32 ")",
               range.first, range.count, c.N.z, c.N.z - 1);
        return -1;
    }
    // The part of the file read: whole sections, from `skipped` bytes into
    // the data on, as the file stores them and as the record holds them.
    const int32_t first = range.all ? 0 : range.first;
    const int32_t sections = range.all ? c.N.z : range.count;
    const size_t skipped = checked.layout.bytes / static_cast<size_t>(c.N.z) * static_cast<size_t>(first);
    Layout layout = checked.layout, held = view.held;
    char reason[160];
    if (!range.all && (!layoutFor(c.N.x, c.N.y, sections, checked.layout.mode, &layout, reason, sizeof reason) ||
                       !layoutFor(c.N.x, c.N.y, sections, view.held.mode, &held, reason, sizeof reason))) {
        report(message, messageSize, name, "%s", reason);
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
    char* into = mrc->Image + fileBytesAt(held.bytes, layout.bytes);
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
    holdPixels(mrc->Image, layout.pixels, checked, view.unsignedBytes);
    if (view.unsignedBytes) storageOf(mrc)->unsignedBytes = 1;

    c.N.z = sections;
    mrc->Header = view.header;
    mrc->SymmetryOperator = symmetry;
    storageOf(mrc)->symmetryBytes = symmetryBytes;
    mrc->flagByteSwap = checked.swap ? 1 : 0;
    mrc->flagCCP4 = std::memcmp(checked.bytes + kMapOffset, "MAP ", 4) == 0 ? 1 : 0;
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
