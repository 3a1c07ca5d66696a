// mrcFileRead: an MRC2014 file of either byte order into an mrcImage.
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

using namespace mrccore;

extern "C" int mrcFileRead(mrcImage* mrc, const char* filename, char* message, size_t messageSize)
{
    InputFile file;
    CheckedHeader checked;
    RecordView view;
    if (!openForRecord(mrc, &file, &checked, &view, filename, message, messageSize)) return -1;
    const char* name = filename;
    const _mrcImageHeader& c = view.header.Cont;
    const Layout& layout = checked.layout;
    const Layout& held = view.held;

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
    const size_t dataRead = symmetryRead == symmetryBytes ? readUpTo(file.fd, into, layout.bytes) : 0;
    if (symmetryRead != symmetryBytes || dataRead != layout.bytes) {
        reportShortRead(file, name,
                        MRC_HEADER_BYTES + static_cast<long long>(symmetryRead) + static_cast<long long>(dataRead),
                        message, messageSize);
        std::free(symmetry);
        mrcImageFree(mrc);
        return -1;
    }
    holdPixels(mrc->Image, layout.pixels, checked, view.unsignedBytes);
    if (view.unsignedBytes) storageOf(mrc)->unsignedBytes = 1;

    mrc->Header = view.header;
    mrc->SymmetryOperator = symmetry;
    storageOf(mrc)->symmetryBytes = symmetryBytes;
    mrc->flagByteSwap = checked.swap ? 1 : 0;
    mrc->flagCCP4 = std::memcmp(checked.bytes + kMapOffset, "MAP ", 4) == 0 ? 1 : 0;
    mrc->ImageOffset = MRC_HEADER_BYTES + c.NSYMBT;
    return 0;
}

extern "C" int mrcFileReadUnsignedBytes(const mrcImage* mrc)
{
    const Storage* s = storageOf(mrc);
    return s != nullptr && s->unsignedBytes != 0 ? 1 : 0;
}
