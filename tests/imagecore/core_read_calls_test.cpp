// The reader when the file changes or fails under it, made to happen on cue
// by a stand-in of pread() linked in place of the C library's (-Wl,--wrap):
// before the chosen read, the file is cut short, or the read fails.
#include "core_files.h"
#include "mrcImageFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

enum class Read { Header, Data };

struct Cue {
    bool armed = false;
    Read at = Read::Data;
    std::string path;
    off_t shrinkTo = -1;  // cut the file to this size first, or
    int fault = 0;        // fail the read with this errno
} cue;

}  // namespace

extern "C" {
ssize_t __real_pread(int fd, void* buffer, size_t bytes, off_t offset);

ssize_t __wrap_pread(int fd, void* buffer, size_t bytes, off_t offset)
{
    const Read which = bytes == MRC_HEADER_BYTES ? Read::Header : Read::Data;
    if (cue.armed && which == cue.at) {
        cue.armed = false;
        if (cue.shrinkTo >= 0 && ::truncate(cue.path.c_str(), cue.shrinkTo) != 0) return -1;
        if (cue.fault != 0) {
            errno = cue.fault;
            return -1;
        }
    }
    return __real_pread(fd, buffer, bytes, offset);
}
}

namespace {

using coretest::ScratchDir;

struct Trouble {
    const char* name;
    Read at;
    off_t shrinkTo;
    int fault;
    const char* message;  // after "<file>: "
};

class ReadTrouble : public ::testing::TestWithParam<Trouble> {};

TEST_P(ReadTrouble, IsNamed)
{
    const Trouble& c = GetParam();
    ScratchDir dir;
    coretest::RawFile raw(false);
    raw.putInt(0, 4);
    raw.putInt(4, 4);
    raw.putInt(8, 1);
    raw.putInt(12, mrcFloatImage);
    raw.putText(208, "MAP ");
    raw.stamp(0x44, 0x44);
    for (int i = 0; i < 16; ++i) raw.appendFloat(static_cast<float>(i));
    const std::string path = dir.file("changing.mrc");
    coretest::writeBytes(path, raw.bytes);

    cue = Cue{true, c.at, path, c.shrinkTo, c.fault};
    mrcImage m;
    std::memset(&m, 0, sizeof m);
    char message[256] = "";
    EXPECT_NE(mrcFileRead(&m, path.c_str(), message, sizeof message), 0);
    EXPECT_FALSE(cue.armed) << "the read it was meant for never came";
    cue.armed = false;
    EXPECT_EQ(std::string(message), path + ": " + c.message);
    EXPECT_EQ(m.Image, nullptr);
    mrcImageFree(&m);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadTrouble,
    ::testing::Values(
        Trouble{"shrinks_before_the_data", Read::Data, 1024 + 8, 0,
                "the file shrank while being read: it had 1088 bytes, and ended after 1032"},
        Trouble{"shrinks_before_the_header", Read::Header, 500, 0,
                "the file shrank while being read: it had 1088 bytes, and ended after 500"},
        Trouble{"fails_in_the_data", Read::Data, -1, EIO, "read error: Input/output error"}),
    [](const ::testing::TestParamInfo<Trouble>& info) { return std::string(info.param.name); });

}  // namespace
