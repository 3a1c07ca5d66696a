// mrcImageBorrow: a record whose pixels are the caller's, described by a
// control record of their own.

#include "mrcStorage.h"

#include "mrcFailure.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace mrccore;

extern "C" int mrcImageBorrow(mrcImage* mrc, void* pixels, int writable, const char* name)
{
    const char* who = name != nullptr ? name : "mrcImageBorrow";
    if (mrc == nullptr) {
        mrcMessageReport(who, "%s: no image record", who);
        return -1;
    }
    clearCoreFields(mrc);
    const _mrcImageHeader& h = mrc->Header.Cont;
    char reason[160];
    Layout layout;
    if (!layoutFor(h.N.x, h.N.y, h.N.z, h.Mode, &layout, reason, sizeof reason)) {
        mrcMessageReport(who, "%s: %s", who, reason);
        return -1;
    }
    if (pixels == nullptr) {
        mrcMessageReport(who, "%s: no pixels to lend", who);
        return -1;
    }
    // The services load and store whole parts through memcpy, but the
    // callers that lend pixels read them as arrays of the part's type.
    if (reinterpret_cast<uintptr_t>(pixels) % static_cast<uintptr_t>(layout.bytesPerBand) != 0) {
        mrcMessageReport(who, "%s: pixels at %p are not aligned to the %d bytes of a part", who, pixels,
                         static_cast<int>(layout.bytesPerBand));
        return -1;
    }
    Storage* s = static_cast<Storage*>(std::calloc(1, sizeof(Storage)));
    if (s == nullptr) {
        mrcMessageReport(who, "%s: out of memory for the record of lent pixels", who);
        return -1;
    }
    describeStorage(s, layout);
    s->readOnly = writable != 0 ? 0 : 1;
    pointAtPixels(mrc, static_cast<char*>(pixels), layout);
    mrc->Tailer = reinterpret_cast<mrcImageTailer*>(s);
    mrc->status |= kBorrowedPixels;
    return 0;
}
