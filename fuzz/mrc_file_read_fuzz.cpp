// mrcFileRead on arbitrary file contents.  A file it accepts must give
// storage that reads back through the pixel services, survives a write and a
// second read unchanged; a file it refuses must leave the record without
// storage and a message naming the file.  mrcFileReadHeader must agree.

#include "fuzz_input.h"
#include "mrcImageFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Scratch files live in memory where the system offers it: mrcFileWrite
// syncs every file it writes.
std::string scratchDirectory()
{
    if (access("/dev/shm", W_OK) == 0) return "/dev/shm";
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

struct Scratch {
    std::string input, output;
    Scratch()
    {
        const std::string stem = scratchDirectory() + "/mrc_file_read_fuzz." + std::to_string(getpid());
        input = stem + ".in.mrc";
        output = stem + ".out.mrc";
    }
    ~Scratch()
    {
        unlink(input.c_str());
        unlink(output.c_str());
    }
};

const Scratch& scratch()
{
    static const Scratch paths;
    return paths;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_REQUIRE(f != nullptr);
    FUZZ_REQUIRE(size == 0 || std::fwrite(data, 1, size, f) == size);
    FUZZ_REQUIRE(std::fclose(f) == 0);
}

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void checkAccepted(mrcImage* mrc)
{
    FUZZ_REQUIRE(mrc->Image != nullptr);
    const _mrcImageHeader& h = mrc->Header.Cont;
    FUZZ_REQUIRE(h.N.x > 0 && h.N.y > 0 && h.N.z > 0);
    FUZZ_REQUIRE(mrc->BytePerImage >= 0);

    // Corners, centre and a few wild positions, both methods, both parts.
    const float xs[] = {0.0f, static_cast<float>(h.N.x - 1), static_cast<float>(h.N.x) * 0.5f,
                        -1.5f, NAN, INFINITY, -INFINITY, 3e38f};
    for (const float x : xs)
        for (int part = 0; part < 2; ++part)
            for (int how = 0; how < 2; ++how) {
                double got = -12345.0;
                const double returned = mrcPixelDataGet(mrc, x, x, x, &got, part, how);
                FUZZ_REQUIRE(sameBits(returned, got));
            }

    const mrcImageHeader before = mrc->Header;
    mrcStatDataSet(mrc, 0);
    for (size_t i = 0; i < MRC_HEADER_BYTES; ++i)
        if (i < 76 || i >= 88) FUZZ_REQUIRE(mrc->Header.All[i] == before.All[i]);
    const _mrcImageHeader& s = mrc->Header.Cont;
    if (!std::isnan(s.AMean)) FUZZ_REQUIRE(s.AMin <= s.AMean && s.AMean <= s.AMax);

    // A write and a second read give the same pixels, size, mode and
    // extended header.
    char message[512];
    if (mrcFileWrite(mrc, scratch().output.c_str(), message, sizeof message) != 0) {
        std::fprintf(stderr, "%s\n", message);
        FUZZ_REQUIRE(!"an accepted file writes back");
    }
    mrcImage again;
    std::memset(&again, 0, sizeof again);
    if (mrcFileRead(&again, scratch().output.c_str(), message, sizeof message) != 0) {
        std::fprintf(stderr, "%s\n", message);
        FUZZ_REQUIRE(!"a written file reads back");
    }
    const _mrcImageHeader& a = again.Header.Cont;
    FUZZ_REQUIRE(a.N.x == h.N.x && a.N.y == h.N.y && a.N.z == h.N.z && a.Mode == h.Mode);
    FUZZ_REQUIRE(a.NSYMBT == h.NSYMBT);
    FUZZ_REQUIRE(again.BytePerImage == mrc->BytePerImage);
    FUZZ_REQUIRE(std::memcmp(again.Image, mrc->Image, static_cast<size_t>(mrc->BytePerImage)) == 0);
    if (h.NSYMBT > 0)
        FUZZ_REQUIRE(std::memcmp(again.SymmetryOperator, mrc->SymmetryOperator,
                                 static_cast<size_t>(h.NSYMBT)) == 0);
    mrcImageFree(&again);
}

// The file read in part agrees with the whole read: no section (the header
// and the extended header), and the last sections (from the middle on),
// byte for byte those of the whole.
void checkParts(const std::string& path, const mrcImage* whole)
{
    const _mrcImageHeader& h = whole->Header.Cont;
    char message[512];
    mrcImage part;
    std::memset(&part, 0x5a, sizeof part);
    FUZZ_REQUIRE(mrcFileReadSections(&part, path.c_str(), 0, 0, message, sizeof message) == 0);
    mrcImageHeader expected = whole->Header;
    expected.Cont.N.z = 0;
    FUZZ_REQUIRE(std::memcmp(&part.Header, &expected, sizeof expected) == 0);
    FUZZ_REQUIRE(h.NSYMBT <= 0 || std::memcmp(part.SymmetryOperator, whole->SymmetryOperator,
                                                 static_cast<size_t>(h.NSYMBT)) == 0);
    mrcImageFree(&part);
    const int32_t first = h.N.z / 2, count = h.N.z - first;
    FUZZ_REQUIRE(mrcFileReadSections(&part, path.c_str(), first, count, message, sizeof message) == 0);
    FUZZ_REQUIRE(part.Header.Cont.N.z == count && part.BytePerImage <= whole->BytePerImage);
    const size_t bytes = static_cast<size_t>(part.BytePerImage);
    FUZZ_REQUIRE(std::memcmp(part.Image, whole->Image + (static_cast<size_t>(whole->BytePerImage) - bytes), bytes) == 0);
    mrcImageFree(&part);
    FUZZ_REQUIRE(mrcFileReadSections(&part, path.c_str(), first, h.N.z, message, sizeof message) != 0 || first == 0);
    mrcImageFree(&part);
}

// The record described without its pixels, and the last row of the last
// section as a block, agree with the whole record.
void checkDescriptionAndBlock(const mrcImage* mrc, const std::string& path)
{
    const _mrcImageHeader& h = mrc->Header.Cont;
    mrcImage head;
    std::memset(&head, 0x5a, sizeof head);
    mrcFileFacts facts;
    char message[512];
    FUZZ_REQUIRE(mrcFileDescribe(&head, &facts, path.c_str(), message, sizeof message) == 0);
    FUZZ_REQUIRE(head.Image == nullptr);
    FUZZ_REQUIRE(std::memcmp(head.Header.All, mrc->Header.All, MRC_HEADER_BYTES) == 0);
    FUZZ_REQUIRE(facts.dataOffset + facts.dataBytes <= facts.fileBytes);
    mrcImageFree(&head);
    mrcImage block;
    std::memset(&block, 0x5a, sizeof block);
    FUZZ_REQUIRE(mrcFileReadBlock(&block, path.c_str(), h.N.z - 1, 1, h.N.y - 1, 1, message, sizeof message) == 0);
    const int columns = h.Mode == mrcComplexShortFT || h.Mode == mrcComplexFloatFT ? h.N.x / 2 + 1 : h.N.x;
    for (int x = 0; x < columns; x += 1 + columns / 7)
        for (int part = 0; part < 2; ++part) {
            double a, b;
            mrcPixelDataGet(&block, static_cast<float>(x), 0.0f, 0.0f, &a, part, 0);
            mrcPixelDataGet(mrc, static_cast<float>(x), static_cast<float>(h.N.y - 1), static_cast<float>(h.N.z - 1),
                            &b, part, 0);
            FUZZ_REQUIRE(sameBits(a, b));
        }
    mrcImageFree(&block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = scratch().input;
    writeFile(path, data, size);

    mrcImage mrc;
    // Whatever the record held before must not matter to the reader.
    std::memset(&mrc, 0xa5, sizeof mrc);
    char message[512];
    const bool accepted = mrcFileRead(&mrc, path.c_str(), message, sizeof message) == 0;
    // The header alone gets the same verdict, in the same words; accepted,
    // the same numbers but those the record derives (the pixel size, a
    // transform's real width, IMOD's bytes held as mode 6) and the same
    // labels.
    mrcImageHeader header;
    int swapped = -1;
    char headerMessage[512];
    const bool headerAccepted = mrcFileReadHeader(&header, &swapped, path.c_str(), headerMessage,
                                                  sizeof headerMessage) == 0;
    FUZZ_REQUIRE(headerAccepted == accepted);
    if (accepted) {
        checkDescriptionAndBlock(&mrc, path);
        const _mrcImageHeader& h = header.Cont;
        const _mrcImageHeader& r = mrc.Header.Cont;
        FUZZ_REQUIRE(swapped == mrc.flagByteSwap);
        FUZZ_REQUIRE(h.N.y == r.N.y && h.N.z == r.N.z && h.M.x == r.M.x && h.NSYMBT == r.NSYMBT && h.ISPG == r.ISPG);
        FUZZ_REQUIRE(std::memcmp(header.All + 220, mrc.Header.All + 220, MRC_HEADER_BYTES - 220) == 0);
        if (mrc.BytePerImage < INT32_MAX) checkParts(path, &mrc);
        checkAccepted(&mrc);
    } else {
        FUZZ_REQUIRE(std::strcmp(headerMessage, message) == 0);
        FUZZ_REQUIRE(mrc.Image == nullptr && mrc.SymmetryOperator == nullptr);
        FUZZ_REQUIRE(std::strncmp(message, path.c_str(), path.size()) == 0);
        FUZZ_REQUIRE(std::strlen(message) > path.size() + 2);
        // The record's description refuses it with the same words.
        mrcImage head;
        char headMessage[512];
        FUZZ_REQUIRE(mrcFileDescribe(&head, nullptr, path.c_str(), headMessage, sizeof headMessage) != 0);
        FUZZ_REQUIRE(std::strcmp(headMessage, message) == 0 || std::strstr(message, "out of memory") != nullptr);
        mrcImageFree(&head);
    }
    mrcImageFree(&mrc);
    mrcImageFree(&mrc);  // a second release is harmless

    // The same verdict into a message buffer of any size, written only
    // within it and terminated; the buffer is exactly that size on the heap
    // so that a write beyond it is caught.
    const size_t small = size > 0 ? data[size - 1] % 40 : 0;
    char* buffer = small > 0 ? static_cast<char*>(std::malloc(small)) : nullptr;
    const int again = mrcFileRead(&mrc, path.c_str(), buffer, small);
    FUZZ_REQUIRE((again == 0) == (mrc.Image != nullptr));
    if (buffer != nullptr) {
        FUZZ_REQUIRE(std::memchr(buffer, '\0', small) != nullptr);
        if (again != 0 && small > 1) FUZZ_REQUIRE(std::strncmp(buffer, message, small - 1) == 0);
    }
    std::free(buffer);
    mrcImageFree(&mrc);
    return 0;
}
