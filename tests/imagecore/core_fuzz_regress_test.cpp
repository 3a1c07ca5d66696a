// Inputs that once broke the image core, as the fuzzers found them
// (fuzz/regressions/ keeps the raw files), each with the behaviour it must
// show now.  A fault here that only the sanitizers see fails the sanitizer
// build.

#include "core_files.h"
#include "mrcImageFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using coretest::RawFile;
using coretest::ScratchDir;

// A complex file's NX counts stored columns; the reader doubles it to get the
// real width.  Doubling an NX above INT32_MAX / 2 overflowed int32 before the
// size check could refuse the file.  Now a width that int32 cannot hold is
// refused as such, and one it can hold is a size like any other (here larger
// than the file).
struct HugeComplexWidth {
    const char* name;
    int32_t nx, ny, nz, mode;
    const char* message;  // after "<file>: "
};

class HugeComplexWidthFile : public ::testing::TestWithParam<HugeComplexWidth> {};

TEST_P(HugeComplexWidthFile, RefusedWithoutOverflow)
{
    const HugeComplexWidth c = GetParam();
    RawFile raw(false);
    raw.putInt(0, c.nx);
    raw.putInt(4, c.ny);
    raw.putInt(8, c.nz);
    raw.putInt(12, c.mode);
    raw.putText(208, "MAP ");
    raw.stamp(0x44, 0x44);
    for (int i = 0; i < 16; ++i) raw.appendFloat(1.0f);
    ScratchDir dir;
    const std::string path = dir.file("wide.mrc");
    coretest::writeBytes(path, raw.bytes);

    mrcImage m;
    std::memset(&m, 0xcd, sizeof m);
    char message[256] = "";
    EXPECT_NE(mrcFileRead(&m, path.c_str(), message, sizeof message), 0);
    EXPECT_EQ(std::string(message), path + ": " + c.message);
    EXPECT_EQ(m.Image, nullptr);
    EXPECT_EQ(m.SymmetryOperator, nullptr);
    mrcImageFree(&m);
}

INSTANTIATE_TEST_SUITE_P(
    Fuzzed, HugeComplexWidthFile,
    ::testing::Values(
        // The header the fuzzer found (fuzz/regressions/mrc_file_read/).
        HugeComplexWidth{"found_short_1119092736", 1119092736, 1, 2, mrcComplexShortFT,
                         "complex width overflow: 1119092736 stored columns stand for more than "
                         "2147483647 real ones"},
        // The first NX whose doubled width no longer fits int32.
        HugeComplexWidth{"first_overflowing_float", INT32_MAX / 2 + 2, 1, 1, mrcComplexFloatFT,
                         "complex width overflow: 1073741825 stored columns stand for more than "
                         "2147483647 real ones"},
        HugeComplexWidth{"largest_nx_short", INT32_MAX, 1, 1, mrcComplexShortFT,
                         "complex width overflow: 2147483647 stored columns stand for more than "
                         "2147483647 real ones"},
        // Just below: the doubling fits, and 4 bytes a stored column are
        // more than the file has.
        HugeComplexWidth{"doubling_fits_short", INT32_MAX / 2 + 1, 1, 1, mrcComplexShortFT,
                         "truncated data: header announces 4294967296 bytes, file has 64"},
        HugeComplexWidth{"half_of_int32_short", INT32_MAX / 2, 1, 1, mrcComplexShortFT,
                         "truncated data: header announces 4294967292 bytes, file has 64"}),
    [](const ::testing::TestParamInfo<HugeComplexWidth>& info) { return std::string(info.param.name); });

}  // namespace
