// mrcImageExtendedHeaderCopy: one record's extended header, and its type,
// onto another.

#include "mrcImageFile.h"

#include "mrcFileFormat.h"
#include "mrcStorage.h"

#include <cstdlib>

using namespace mrccore;

// Replaces dst's extended header with a malloc'd copy of src's and keeps the stored byte count,
// NSYMBT and the type characters in step with it; dst must already have pixel storage, because the
// count is kept there.
extern "C" int mrcImageExtendedHeaderCopy(mrcImage* dst, const mrcImage* src)
{
    Storage* d = storageOf(dst);
    if (d == nullptr) return -1;
    if (src == dst) {
        if (d->symmetryBytes == 0) std::memset(dst->Header.All + kExtTypeOffset, 0, 4);
        return 0;
    }
    const Storage* s = storageOf(src);
    const size_t bytes = s != nullptr && src->SymmetryOperator != nullptr ? s->symmetryBytes : 0;
    char* copy = nullptr;
    if (bytes > 0) {
        copy = static_cast<char*>(std::malloc(bytes));
        if (copy == nullptr) return -1;
        std::memcpy(copy, src->SymmetryOperator, bytes);
    }
    // The old block is released only once the copy exists, so a failed allocation returns -1 with
    // dst unchanged.
    std::free(dst->SymmetryOperator);
    dst->SymmetryOperator = copy;
    d->symmetryBytes = bytes;
    dst->Header.Cont.NSYMBT = static_cast<mrcImageParaTypeInteger>(bytes);
    unsigned char* type = dst->Header.All + kExtTypeOffset;
    if (bytes > 0)
        std::memcpy(type, src->Header.All + kExtTypeOffset, 4);
    else
        std::memset(type, 0, 4);
    return 0;
}
