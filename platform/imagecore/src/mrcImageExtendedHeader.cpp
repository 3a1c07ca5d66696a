// mrcImageExtendedHeaderCopy and mrcImageExtendedHeaderSet: an extended
// header, and its type, onto a record, from another record or from bytes.

#include "mrcImageFile.h"

#include "mrcFileFormat.h"
#include "mrcStorage.h"

#include <cstdlib>

using namespace mrccore;

// The new bytes are copied before the old header is freed, so a failed allocation leaves the
// record unchanged and bytes may even point into dst's current header. When given with a nonzero
// size, type must have 4 readable bytes; no terminator is needed.
extern "C" int mrcImageExtendedHeaderSet(mrcImage* dst, const void* bytes, long long size, const char* type)
{
    Storage* d = storageOf(dst);
    if (d == nullptr || size < 0 || size > INT32_MAX || (size > 0 && bytes == nullptr)) return -1;
    const size_t count = static_cast<size_t>(size);
    char* copy = nullptr;
    if (count > 0) {
        copy = static_cast<char*>(std::malloc(count));
        if (copy == nullptr) return -1;
        std::memcpy(copy, bytes, count);
    }
    // With a size of 0, copy is still null here, so the call removes the extended header.
    std::free(dst->SymmetryOperator);
    dst->SymmetryOperator = copy;
    d->symmetryBytes = count;
    dst->Header.Cont.NSYMBT = static_cast<mrcImageParaTypeInteger>(count);
    // The type never outlives the bytes it describes.
    unsigned char* field = dst->Header.All + kExtTypeOffset;
    if (count > 0 && type != nullptr)
        std::memcpy(field, type, 4);
    else
        std::memset(field, 0, 4);
    return 0;
}

extern "C" int mrcImageExtendedHeaderCopy(mrcImage* dst, const mrcImage* src)
{
    if (storageOf(dst) == nullptr) return -1;
    // Copying a record onto itself keeps its bytes and clears only a type that has none to
    // describe.
    if (src == dst) {
        if (storageOf(dst)->symmetryBytes == 0) std::memset(dst->Header.All + kExtTypeOffset, 0, 4);
        return 0;
    }
    const Storage* s = storageOf(src);
    // A source without storage or header bytes is no failure: dst's own header and type are
    // cleared.
    if (s == nullptr || src->SymmetryOperator == nullptr) return mrcImageExtendedHeaderSet(dst, nullptr, 0, nullptr);
    char type[4];
    std::memcpy(type, src->Header.All + kExtTypeOffset, 4);
    return mrcImageExtendedHeaderSet(dst, src->SymmetryOperator, static_cast<long long>(s->symmetryBytes), type);
}
