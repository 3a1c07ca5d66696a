// mrcInit and mrcImageFree: zero-filled pixel storage sized from the header's
// N and Mode, and its release (of lent pixels, mrcImageBorrow, only what the
// core took for them).

#include "mrcStorage.h"

#include "mrcFailure.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace mrccore {

// The result is built in a local and stored only on success, so a refused size leaves *layout
// untouched and fills reason instead. The stored nx can differ from the header's: a two-part mode
// with N.x = 8 keeps 5 columns, with N.x = 7 it keeps 4.
bool layoutFor(int32_t nx, int32_t ny, int32_t nz, int32_t mode, Layout* layout,
               char* reason, size_t reasonSize)
{
    const mrcImageModeInfo* info = mrcImageModeFind(mode);
    if (info == nullptr) {
        std::snprintf(reason, reasonSize, "unknown mode %" PRId32, mode);
        return false;
    }
    if (nx < 0 || ny < 0 || nz < 0) {
        std::snprintf(reason, reasonSize, "negative size %" PRId32 " x %" PRId32 " x %" PRId32,
                      nx, ny, nz);
        return false;
    }
    Layout l{};
    l.mode = mode;
    l.bands = info->parts;
    l.bytesPerBand = info->bytesPerPart;
    // A transform of N.x real columns keeps N.x/2 + 1 complex ones.
    l.nx = (l.bands == 2 && nx > 0) ? nx / 2 + 1 : nx;
    l.ny = ny;
    l.nz = nz;
    // An axis of 0 makes an image without pixels, however large the others.
    const uint64_t limit = kMaxStorageBytes;
    // This starts as the bytes of one pixel and grows by one axis at a time: 4-byte pixels of 100
    // x 100 x 10 go 4, 400, 40000, 400000.
    uint64_t bytes = static_cast<uint64_t>(l.bands) * static_cast<uint64_t>(l.bytesPerBand);
    // Starting from 0 matters because two huge axes could otherwise exceed the limit before the
    // axis of 0 was reached.
    if (l.nx == 0 || l.ny == 0 || l.nz == 0) bytes = 0;
    for (const int32_t n : {l.nx, l.ny, l.nz}) {
        // The wrap check has to accompany the limit check, since a wrapped product could look
        // small enough to pass.
        if (__builtin_mul_overflow(bytes, static_cast<uint64_t>(n), &bytes) || bytes > limit) {
            std::snprintf(reason, reasonSize,
                          "byte count overflow: %" PRId32 " x %" PRId32 " x %" PRId32
                          " pixels of mode %" PRId32 " need more bytes than memory can address",
                          nx, ny, nz, mode);
            return false;
        }
    }
    l.bytes = static_cast<size_t>(bytes);
    l.pixels = static_cast<size_t>(l.nx) * static_cast<size_t>(l.ny) * static_cast<size_t>(l.nz);
    *layout = l;
    return true;
}

// Nothing is freed here, the pointers are just dropped, so owned memory must be released first, as
// mrcImageFree does. The header is left alone, which lets callers clear first and still read N and
// Mode afterwards.
void clearCoreFields(mrcImage* mrc)
{
    mrc->BytePerImage = 0;
    mrc->BytePerBand = 0;
    mrc->BandPerPixel = 0;
    mrc->PixelPerImage = 0;
    mrc->status = 0;
    mrc->Image = nullptr;
    mrc->ImageCharImage = nullptr;
    mrc->ImageShortImage = nullptr;
    mrc->ImageLongImage = nullptr;
    mrc->ImageFloatImage = nullptr;
    mrc->ImageDoubleImage = nullptr;
    mrc->Tailer = nullptr;
    mrc->numTailer = 0;
    mrc->flagByteSwap = 0;
    mrc->flagCCP4 = 0;
    mrc->ImageOffset = 0;
    mrc->SymmetryOperator = nullptr;
}

// This marks the storage writable, so mrcImageBorrow sets its own readOnly flag after the call,
// not before.
void describeStorage(Storage* s, const Layout& layout)
{
    s->mode = layout.mode;
    s->bands = layout.bands;
    s->bytesPerBand = layout.bytesPerBand;
    s->nx = layout.nx;
    s->ny = layout.ny;
    s->nz = layout.nz;
    s->pixels = layout.pixels;
    s->bytes = layout.bytes;
    s->symmetryBytes = 0;
    s->unsignedBytes = 0;
    s->readOnly = 0;
}

// The typed pointers are all views of one address. PixelPerImage counts stored columns: an 8 x 8 x
// 1 transform has 5 x 8 = 40 pixels, not 64.
void pointAtPixels(mrcImage* mrc, char* pixels, const Layout& layout)
{
    mrc->BytePerImage = countField(layout.bytes);
    mrc->BytePerBand = layout.bytesPerBand;
    mrc->BandPerPixel = layout.bands;
    mrc->PixelPerImage = countField(layout.pixels);
    mrc->Image = pixels;
    mrc->ImageCharImage = reinterpret_cast<unsigned char*>(pixels);
    mrc->ImageShortImage = reinterpret_cast<unsigned short*>(pixels);
    mrc->ImageLongImage = reinterpret_cast<unsigned long*>(pixels);
    mrc->ImageFloatImage = reinterpret_cast<float*>(pixels);
    mrc->ImageDoubleImage = reinterpret_cast<double*>(pixels);
}

// A null result means either no storage or read-only pixels, and only the second is reported.
// Writers must stop on null in both cases.
Storage* writableStorage(mrcImage* mrc, const char* who)
{
    Storage* s = storageOf(mrc);
    if (s == nullptr || s->readOnly == 0) return s;
    mrcFailureReport(who, "%s: the image's pixels are lent read-only (mrcImageBorrow): nothing written", who);
    return nullptr;
}

// Control record and pixels share one zero-filled block, with the pixels kControlBytes in, so
// freeing the record's address releases both. If the allocation fails, the record is left cleared,
// without pixels.
bool attachStorage(mrcImage* mrc, const Layout& layout)
{
    clearCoreFields(mrc);
    char* block = static_cast<char*>(std::calloc(1, kControlBytes + layout.bytes));
    if (block == nullptr) return false;
    describeStorage(reinterpret_cast<Storage*>(block), layout);
    pointAtPixels(mrc, block + kControlBytes, layout);
    return true;
}

}  // namespace mrccore

using namespace mrccore;

extern "C" int mrcInit(mrcImage* mrc, const char* name)
{
    const char* who = name != nullptr ? name : "mrcInit";
    if (mrc == nullptr) {
        mrcMessageReport(who, "%s: no image record", who);
        return -1;
    }
    const _mrcImageHeader& h = mrc->Header.Cont;
    char reason[160];
    Layout layout;
    if (!layoutFor(h.N.x, h.N.y, h.N.z, h.Mode, &layout, reason, sizeof reason)) {
        // Only this failure needs an explicit clear, because attachStorage clears the record
        // before it allocates.
        clearCoreFields(mrc);
        mrcMessageReport(who, "%s: %s", who, reason);
        return -1;
    }
    if (!attachStorage(mrc, layout)) {
        mrcMessageReport(who, "%s: out of memory for %zu bytes of pixels", who, layout.bytes);
        return -1;
    }
    return 0;
}

// The fields are cleared last, since the storage and the extended header are both found through
// the record.
extern "C" void mrcImageFree(mrcImage* mrc)
{
    if (mrc == nullptr) return;
    // The block the control record starts: lent pixels stay the caller's,
    // only their control record goes.
    std::free(storageOf(mrc));
    // The extended header is a separate allocation, so it is freed for lent images too.
    std::free(mrc->SymmetryOperator);
    clearCoreFields(mrc);
}
