// mrcFileRead: an MRC2014 file of either byte order into an mrcImage, once
// its header has passed the checks (mrcFileOpen.h).

#include "mrcImageFile.h"

#include "mrcFileFormat.h"
#include "mrcFileOpen.h"
#include "mrcStorage.h"

#include <cinttypes>
#include <cstdlib>

using namespace mrccore;

extern "C" int mrcFileRead(mrcImage* mrc, const char* filename, char* message, size_t messageSize)
{
    CheckedFile checked;
    if (openForRecord(mrc, filename, &checked, message, messageSize) != 0) return -1;
    const char* name = filename;
    const _mrcImageHeader& c = checked.header.Cont;
    const Layout& layout = checked.layout;
    const Layout& held = checked.held;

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
    const int fd = checked.file.fd;
    const size_t symmetryBytes = static_cast<size_t>(c.NSYMBT);
    const size_t symmetryRead = symmetryBytes > 0 ? readUpTo(fd, symmetry, symmetryBytes) : 0;
    char* into = mrc->Image + fileBytesAt(held.bytes, layout.bytes);
    const size_t dataRead = symmetryRead == symmetryBytes ? readUpTo(fd, into, layout.bytes) : 0;
    if (symmetryRead != symmetryBytes || dataRead != layout.bytes) {
        reportShortRead(message, messageSize, name, checked.facts.fileBytes,
                        MRC_HEADER_BYTES + static_cast<long long>(symmetryRead) + static_cast<long long>(dataRead));
        std::free(symmetry);
        mrcImageFree(mrc);
        return -1;
    }
    holdPixels(mrc->Image, layout.pixels, checked);
    if (checked.unsignedBytes) storageOf(mrc)->unsignedBytes = 1;

    mrc->Header = checked.header;
    mrc->SymmetryOperator = symmetry;
    storageOf(mrc)->symmetryBytes = symmetryBytes;
    mrc->flagByteSwap = checked.swap ? 1 : 0;
    mrc->flagCCP4 = checked.facts.mapStamp;
    mrc->ImageOffset = static_cast<mrcImageParaTypeInteger>(checked.facts.dataOffset);
    return 0;
}

extern "C" int mrcFileReadUnsignedBytes(const mrcImage* mrc)
{
    const Storage* s = storageOf(mrc);
    return s != nullptr && s->unsignedBytes != 0 ? 1 : 0;
}
