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
    const _mrcImageHeader& c = view.header.Cont;
    if (!range.all && (range.first < 0 || range.count < 0 ||
                       static_cast<int64_t>(range.first) + range.count > static_cast<int64_t>(c.N.z))) {
        report(message, messageSize, name,
               "sections %" PRId32 " (first) and %" PRId32 " (count) asked of a file of %" PRId32
               " sections (0 .. %" PRId32 ")",
               range.first, range.count, c.N.z, c.N.z - 1);
        return -1;
    }
    const int32_t first = range.all ? 0 : range.first;
    const int32_t sections = range.all ? c.N.z : range.count;

    // The file holds what it announces: now allocate and read.
    const size_t symmetryBytes = static_cast<size_t>(c.NSYMBT);
    char* symmetry = nullptr;
    if (symmetryBytes > 0) {
        symmetry = static_cast<char*>(std::malloc(symmetryBytes));
        if (symmetry == nullptr) {
            report(message, messageSize, name, "out of memory for %" PRId32 " bytes of extended header",
                   c.NSYMBT);
            return -1;
        }
        const size_t symmetryRead = readUpToAt(file.fd, symmetry, symmetryBytes, MRC_HEADER_BYTES);
        if (symmetryRead != symmetryBytes) {
            reportShortRead(file, name, MRC_HEADER_BYTES + static_cast<long long>(symmetryRead), message,
                            messageSize);
            std::free(symmetry);
            return -1;
        }
    }
    if (!readPixels(mrc, file, checked, view, name, first, sections, 0, c.N.y, message, messageSize)) {
        std::free(symmetry);
        return -1;
    }
    takeView(mrc, checked, view, c.N.y, sections);
    mrc->SymmetryOperator = symmetry;
    storageOf(mrc)->symmetryBytes = symmetryBytes;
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
