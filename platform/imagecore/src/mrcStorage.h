// Private to the image core: the storage block behind an mrcImage's pixel
// pointers, and the conversions between doubles and each storage type.
//
// mrcInit allocates one block: a control record describing the storage as it
// was sized, followed by the zero-filled pixels.  Image points at the pixels,
// so the control record sits just before them.  Pixels a caller lends
// (mrcImageBorrow) have no room before them: their control record is a block
// of its own, which Tailer points at (the core keeps no tailers), and bit
// kBorrowedPixels of status says so.  Every access addresses pixels through
// the control record, never through the header, because callers copy whole
// headers onto records after their storage exists.
#pragma once

#include "mrcImageCore.h"
#include "mrcImageModes.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "the image core converts values under IEEE 754 rules");

namespace mrccore {

struct Storage {
    int32_t mode;
    int32_t bands;         // 1 real, 2 complex
    int32_t bytesPerBand;
    int32_t nx, ny, nz;    // stored columns, rows, sections (complex: N.x/2+1 columns)
    size_t pixels;         // nx * ny * nz
    size_t bytes;          // pixels * bands * bytesPerBand
    size_t symmetryBytes;  // length of SymmetryOperator, owned by the same record
    int32_t unsignedBytes; // read from IMOD's unsigned bytes (mode 0 on disk), held as 16-bit unsigned
    int32_t readOnly;      // lent pixels the core must not write (mrcImageBorrow)
};

// The pixels start this far into the block; a multiple of every element's
// alignment.
constexpr size_t kControlBytes = 64;

// The most bytes of pixels an image may have: 2^62, beyond what any machine
// addresses (x86-64 and AArch64 reach 2^57 at most), so that a larger count
// is plainly a corrupt size, and far from wrapping size_t with the control
// record added.
constexpr uint64_t kMaxStorageBytes = uint64_t{1} << 62;
static_assert(kMaxStorageBytes + kControlBytes <= PTRDIFF_MAX, "a block's size is a ptrdiff_t");
static_assert(sizeof(Storage) <= kControlBytes, "control record fits before the pixels");

// Bit of mrcImage.status: the pixels are the caller's, their control record
// at Tailer.
constexpr mrcStatusType kBorrowedPixels = 1u;

inline const Storage* storageOf(const mrcImage* mrc)
{
    if (mrc == nullptr || mrc->Image == nullptr) return nullptr;
    if ((mrc->status & kBorrowedPixels) != 0) return reinterpret_cast<const Storage*>(mrc->Tailer);
    return reinterpret_cast<const Storage*>(mrc->Image - kControlBytes);
}

inline Storage* storageOf(mrcImage* mrc)
{
    if (mrc == nullptr || mrc->Image == nullptr) return nullptr;
    if ((mrc->status & kBorrowedPixels) != 0) return reinterpret_cast<Storage*>(mrc->Tailer);
    return reinterpret_cast<Storage*>(mrc->Image - kControlBytes);
}

// The storage a service may write into, or null: none, or lent pixels the
// core must not write, which is reported to the failure handler
// (mrcFailure.h) as the fault of the routine `who` that tried.
Storage* writableStorage(mrcImage* mrc, const char* who);

// Storage geometry of a header's N and Mode.  Returns false with a reason
// when the image cannot be stored: unknown mode, negative size, or more
// than kMaxStorageBytes.
struct Layout {
    int32_t mode, bands, bytesPerBand, nx, ny, nz;
    size_t pixels, bytes;
};
bool layoutFor(int32_t nx, int32_t ny, int32_t nz, int32_t mode, Layout* layout,
               char* reason, size_t reasonSize);

// Attaches a fresh zeroed block of the given layout to mrc, ignoring what its
// core fields held; false (record left without storage) if memory runs out.
bool attachStorage(mrcImage* mrc, const Layout& layout);

// The control record of a layout, filled in.
void describeStorage(Storage* s, const Layout& layout);

// The record's pixel pointers and counts for pixels at `pixels`.
void pointAtPixels(mrcImage* mrc, char* pixels, const Layout& layout);

// The record's counts are 32-bit: larger ones hold INT32_MAX (mrcImageRecord.h).
inline mrcImageParaTypeInteger countField(uint64_t count)
{
    return count > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<mrcImageParaTypeInteger>(count);
}

// Clears the core fields (everything after the header) without freeing.
void clearCoreFields(mrcImage* mrc);

inline bool isKnownMode(int32_t mode) { return mrcImageModeFind(mode) != nullptr; }

// IEEE binary16: exact widening, and narrowing rounded to nearest, ties to
// even, with overflow to infinity, subnormals and NaN kept.
inline double halfToDouble(uint16_t h)
{
    const int exponent = (h >> 10) & 0x1f;
    const int mantissa = h & 0x3ff;
    double magnitude;
    if (exponent == 0) {
        magnitude = std::ldexp(static_cast<double>(mantissa), -24);
    } else if (exponent == 31) {
        magnitude = mantissa == 0 ? std::numeric_limits<double>::infinity()
                                  : std::numeric_limits<double>::quiet_NaN();
    } else {
        magnitude = std::ldexp(static_cast<double>(1024 + mantissa), exponent - 25);
    }
    return (h & 0x8000) ? -magnitude : magnitude;
}

// v >= 0 and below 2^53: nearest whole number, ties to the even one.
inline double roundHalfEven(double v)
{
    double whole = std::floor(v);
    const double rest = v - whole;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
    return whole;
}

inline uint16_t halfFromDouble(double d)
{
    const uint16_t sign = std::signbit(d) ? 0x8000 : 0;
    if (std::isnan(d)) return static_cast<uint16_t>(sign | 0x7e00);
    const double a = std::fabs(d);
    // 65520 lies halfway between the largest half (65504) and 2^16; the tie
    // goes to the even mantissa, which is the overflow to infinity.
    if (a >= 65520.0) return static_cast<uint16_t>(sign | 0x7c00);
    if (a < 0x1p-14) {
        // Subnormal steps of 2^-24; a carry into 1024 is the smallest normal.
        const double steps = roundHalfEven(a * 0x1p24);
        return static_cast<uint16_t>(sign | static_cast<uint16_t>(steps));
    }
    int e;
    std::frexp(a, &e);  // a = f * 2^e, f in [0.5, 1)
    int exponent = e - 1;
    double mantissa = roundHalfEven(std::ldexp(a, 10 - exponent));  // in [1024, 2048]
    if (mantissa == 2048.0) {
        mantissa = 1024.0;
        ++exponent;
    }
    return static_cast<uint16_t>(sign | ((exponent + 15) << 10) |
                                 (static_cast<int>(mantissa) - 1024));
}

// Whole number nearest to d (ties away from zero), saturated to [lo, hi];
// NaN gives 0.  Compared in floating point before converting, so no double
// ever reaches an integer conversion out of range.
template <typename T>
inline T saturate(double d)
{
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (std::isnan(d)) return 0;
    const double r = std::round(d);
    if (r <= lo) return std::numeric_limits<T>::min();
    if (r >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(r);
}

// The storage type of each (kind, bytes) pair of the mode table, with its
// conversions from and to double.  A row whose pair has no Element here
// does not compile.
template <mrcImageModeKind Kind, int Bytes>
struct Element;

template <typename Integer>
struct IntegerElement {
    static double load(const char* at)
    {
        Integer v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    static void store(char* at, double d)
    {
        const Integer v = saturate<Integer>(d);
        std::memcpy(at, &v, sizeof v);
    }
};

template <> struct Element<mrcImageModeSigned, 1> : IntegerElement<int8_t> {};
template <> struct Element<mrcImageModeSigned, 2> : IntegerElement<int16_t> {};
template <> struct Element<mrcImageModeUnsigned, 2> : IntegerElement<uint16_t> {};

template <>
struct Element<mrcImageModeIEEE, 2> {
    static double load(const char* at)
    {
        uint16_t v;
        std::memcpy(&v, at, 2);
        return halfToDouble(v);
    }
    static void store(char* at, double d)
    {
        const uint16_t v = halfFromDouble(d);
        std::memcpy(at, &v, 2);
    }
};

template <>
struct Element<mrcImageModeIEEE, 4> {
    static double load(const char* at)
    {
        float v;
        std::memcpy(&v, at, 4);
        return v;
    }
    // IEEE narrowing: beyond the float range gives infinity.  A signalling
    // NaN is stored quiet, as the widening to double on the way here makes
    // it; quieted on the bits as well, so that a loop whose float -> double
    // -> float the compiler folds away (a copy between float images) stores
    // what the conversions give.
    static void store(char* at, double d)
    {
        const float v = static_cast<float>(d);
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        if ((bits & 0x7fffffffu) > 0x7f800000u) bits |= 0x00400000u;
        std::memcpy(at, &bits, 4);
    }
};

// Element `index` (band already folded in) of the storage as a double.
// Storage exists only for modes of the table, so every mode has its case.
inline double loadValue(const Storage* s, const char* pixels, size_t index)
{
    switch (s->mode) {
#define MRC_LOAD_CASE(mode, bytes, parts, kind, name) \
    case mode: return Element<kind, bytes>::load(pixels + (bytes) * index);
        MRC_IMAGE_MODE_TABLE(MRC_LOAD_CASE)
#undef MRC_LOAD_CASE
    }
    return 0.0;
}

inline void storeValue(const Storage* s, char* pixels, size_t index, double d)
{
    switch (s->mode) {
#define MRC_STORE_CASE(mode, bytes, parts, kind, name) \
    case mode: Element<kind, bytes>::store(pixels + (bytes) * index, d); return;
        MRC_IMAGE_MODE_TABLE(MRC_STORE_CASE)
#undef MRC_STORE_CASE
    }
}

// The storage type of a mode, with its size, for loops that fix it once.
template <mrcImageModeKind Kind, int Bytes>
struct Typed {
    using E = Element<Kind, Bytes>;
    static constexpr size_t bytes = Bytes;
};

// f(Typed<...>{}) for the element type of a mode of the table; storage
// exists only for those, so every storage mode has its case.
template <typename F>
void withElement(int32_t mode, F&& f)
{
    switch (mode) {
#define MRC_ELEMENT_CASE(mode, bytes, parts, kind, name) \
    case mode: f(Typed<kind, bytes>{}); return;
        MRC_IMAGE_MODE_TABLE(MRC_ELEMENT_CASE)
#undef MRC_ELEMENT_CASE
    }
}

}  // namespace mrccore
