// File helpers for the image core's tests: a scratch directory and a builder
// of MRC file bytes in either byte order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <ftw.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace coretest {

// A fresh directory, removed with all it holds afterwards.
class ScratchDir {
public:
    ScratchDir()
    {
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and
        // pattern holds the real directory name afterwards.
        std::string pattern = ::testing::TempDir() + "imagecore.XXXXXX";
        char* made = ::mkdtemp(&pattern[0]);
        EXPECT_NE(made, nullptr);
        path_ = pattern;
    }
    // Removes everything below, links and special files as themselves.
    ~ScratchDir()
    {
        ::nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return std::remove(p); },
               16, FTW_DEPTH | FTW_PHYS);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }
    std::vector<std::string> entries() const { return entriesOf(path_); }
    // Names come back without their directory and in readdir's order, which is not sorted. A
    // directory that cannot be opened gives an empty list, just like an empty one.
    static std::vector<std::string> entriesOf(const std::string& directory)
    {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(directory.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") names.push_back(n);
            }
            ::closedir(d);
        }
        return names;
    }

private:
    std::string path_;
};

inline std::vector<unsigned char> readBytes(const std::string& path)
{
    // A file that cannot be opened yields an empty vector, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// MRC file bytes with every number in the chosen byte order.
struct RawFile {
    bool big;
    // Starts as a zeroed 1024-byte MRC header, so the first append lands at offset 1024.
    std::vector<unsigned char> bytes = std::vector<unsigned char>(1024, 0);

    explicit RawFile(bool bigEndian) : big(bigEndian) {}

    // Writes the low n bytes of bits at offset at, zero-filling up to there if the buffer is
    // shorter. For 0x01020304 with n = 4, big shifts by 24 first and stores 01 02 03 04; otherwise
    // the shift starts at 0 and gives 04 03 02 01.
    void putBits(size_t at, uint64_t bits, size_t n)
    {
        if (bytes.size() < at + n) bytes.resize(at + n, 0);
        for (size_t i = 0; i < n; ++i)
            bytes[at + i] = static_cast<unsigned char>(bits >> (8 * (big ? n - 1 - i : i)));
    }
    void putInt(size_t at, int32_t v) { putBits(at, static_cast<uint32_t>(v), 4); }
    void putFloat(size_t at, float v)
    {
        uint32_t bits;
        // Copies the bit pattern; a numeric conversion would turn 1.5 into 1.
        std::memcpy(&bits, &v, 4);
        putBits(at, bits, 4);
    }
    // Stores no terminating zero and does not grow the buffer, so the text must fit within the
    // bytes already there.
    void putText(size_t at, const char* text) { std::memcpy(&bytes[at], text, std::strlen(text)); }
    // Sets the machine stamp independently of big, so the stamp can disagree with the byte order
    // actually used.
    void stamp(unsigned char a, unsigned char b)
    {
        bytes[212] = a;
        bytes[213] = b;
    }
    // Writing at the current size makes putBits extend the buffer by exactly the value's width.
    void appendFloat(float v) { putFloat(bytes.size(), v); }
    void appendShort(int16_t v) { putBits(bytes.size(), static_cast<uint16_t>(v), 2); }
    void appendByte(unsigned char v) { bytes.push_back(v); }
};

}  // namespace coretest
