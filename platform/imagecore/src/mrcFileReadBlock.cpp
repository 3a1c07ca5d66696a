// mrcFileReadBlock: some rows of some sections of a file, as mrcFileRead
// holds them, read without the rest, so that a file of any size can be gone
// through in bounded memory.

#include "mrcImageFile.h"

#include "mrcFileFormat.h"
#include "mrcFileInput.h"
#include "mrcStorage.h"

using namespace mrccore;

extern "C" int mrcFileReadBlock(mrcImage* mrc, const char* filename, int section, int sections, int row, int rows,
                                char* message, size_t messageSize)
{
    InputFile file;
    CheckedHeader checked;
    RecordView view;
    if (!openForRecord(mrc, &file, &checked, &view, filename, message, messageSize)) return -1;
    const char* name = filename;
    const _mrcImageHeader& c = view.header.Cont;
    const long long lastSection = static_cast<long long>(section) + sections,
                    lastRow = static_cast<long long>(row) + rows;
    if (sections <= 0 || rows <= 0 || section < 0 || row < 0 || lastSection > c.N.z || lastRow > c.N.y) {
        report(message, messageSize, name,
               "no block of rows %d to %lld of sections %d to %lld in a %d x %d x %d image", row, lastRow - 1,
               section, lastSection - 1, c.N.x, c.N.y, c.N.z);
        return -1;
    }
    Layout layout, held;
    char reason[160];
    if (!layoutFor(c.N.x, rows, sections, checked.layout.mode, &layout, reason, sizeof reason) ||
        !layoutFor(c.N.x, rows, sections, view.held.mode, &held, reason, sizeof reason)) {
        report(message, messageSize, name, "%s", reason);
        return -1;
    }
    if (!attachStorage(mrc, held)) {
        report(message, messageSize, name, "out of memory for %zu bytes of pixels", held.bytes);
        return -1;
    }
    // Whole sections lie in one run of the file; rows of a section in one run
    // per section.
    const size_t rowBytes = layout.bytes / (static_cast<size_t>(rows) * static_cast<size_t>(sections));
    const size_t sectionBytes = rowBytes * static_cast<size_t>(c.N.y);
    const size_t runBytes = rowBytes * static_cast<size_t>(rows);
    const bool whole = rows == c.N.y;
    char* into = mrc->Image + fileBytesAt(held.bytes, layout.bytes);
    const long long first = MRC_HEADER_BYTES + static_cast<long long>(c.NSYMBT) +
                            static_cast<long long>(section) * static_cast<long long>(sectionBytes) +
                            static_cast<long long>(row) * static_cast<long long>(rowBytes);
    for (int s = 0; s < (whole ? 1 : sections); ++s) {
        const size_t bytes = whole ? layout.bytes : runBytes;
        const long long at = first + static_cast<long long>(s) * static_cast<long long>(sectionBytes);
        const size_t got = readUpToAt(file.fd, into + static_cast<size_t>(s) * runBytes, bytes, at);
        if (got != bytes) {
            reportShortRead(file, name, at + static_cast<long long>(got), message, messageSize);
            mrcImageFree(mrc);
            return -1;
        }
    }
    // The checked header's layout stands for the file's values; the block's
    // are fewer, of the same kind.
    holdPixels(mrc->Image, layout.pixels, checked, view.unsignedBytes);

    mrc->Header = view.header;
    mrc->Header.Cont.N.y = rows;
    mrc->Header.Cont.N.z = sections;
    if (view.unsignedBytes) storageOf(mrc)->unsignedBytes = 1;
    mrc->flagByteSwap = checked.swap ? 1 : 0;
    mrc->flagCCP4 = std::memcmp(checked.bytes + kMapOffset, "MAP ", 4) == 0 ? 1 : 0;
    mrc->ImageOffset = MRC_HEADER_BYTES + c.NSYMBT;
    return 0;
}
