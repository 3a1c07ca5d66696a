// Private to the image core: byte positions of the MRC2014 file header that
// the reader and writer handle themselves (from the header's table of
// fields, mrcImageCore.hpp), and the machine's byte order.
#pragma once

#include "mrcImageCore.hpp"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace mrccore {

constexpr size_t kExtTypeOffset = mrcimage::kExtType.offset;
constexpr size_t kVersionOffset = mrcimage::kVersion.offset;
constexpr size_t kMapOffset = mrcimage::kMap.offset;
constexpr size_t kStampOffset = mrcimage::kStamp.offset;
constexpr size_t kRmsOffset = mrcimage::kRms.offset;
constexpr size_t kLabelOffset = offsetof(_mrcImageHeader, Label);  // text from here on

// IMOD's stamp and flags, in EXTRA: bit 0 of the flags says that mode 0
// holds signed bytes; IMOD's files without it hold unsigned ones.
constexpr size_t kImodStampOffset = 152;
constexpr size_t kImodFlagsOffset = 156;
constexpr int32_t kImodStamp = 1146047817;  // "IMOD" as a little-endian word
constexpr int32_t kImodSignedBytes = 1;

inline bool hostIsLittleEndian()
{
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

// 0x44 0x44 0 0 little-endian, 0x11 0x11 0 0 big-endian.
inline void putMachineStamp(unsigned char* header, bool little)
{
    const unsigned char stamp = little ? 0x44 : 0x11;
    header[kStampOffset] = stamp;
    header[kStampOffset + 1] = stamp;
    header[kStampOffset + 2] = 0;
    header[kStampOffset + 3] = 0;
}

// Reverses the bytes of each of `elements` consecutive values of `width`
// bytes: the other byte order.
inline void swapBytes(void* data, size_t elements, size_t width)
{
    unsigned char* bytes = static_cast<unsigned char*>(data);
    for (size_t i = 0; i < elements; ++i) {
        unsigned char* e = bytes + i * width;
        for (size_t a = 0, b = width - 1; a < b; ++a, --b) {
            const unsigned char t = e[a];
            e[a] = e[b];
            e[b] = t;
        }
    }
}

inline int32_t loadInt(const unsigned char* header, size_t offset)
{
    int32_t v;
    std::memcpy(&v, header + offset, 4);
    return v;
}

inline void storeInt(unsigned char* header, size_t offset, int32_t v)
{
    std::memcpy(header + offset, &v, 4);
}

// "file: fault" into message, when there is room for one.
__attribute__((format(printf, 4, 5)))
inline void report(char* message, size_t size, const char* file, const char* format, ...)
{
    if (message == nullptr || size == 0) return;
    const int used = std::snprintf(message, size, "%s: ", file);
    if (used < 0 || static_cast<size_t>(used) >= size) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(message + used, size - static_cast<size_t>(used), format, args);
    va_end(args);
}

}  // namespace mrccore
