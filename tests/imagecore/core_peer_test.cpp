// Interop with a real peer, python3-mrcfile, driven through
// mrcfile_peer.py: files the core writes open there with the same shape,
// mode, data and voxel size and pass mrcfile.validate; files mrcfile writes
// read back here with the same values and extended header.
#include "core_files.h"
#include "core_image.h"
#include "mrcImageFile.h"

#include <sys/wait.h>

#include <cmath>
#include <complex>
#include <string>

#ifndef MRCOPS_PYTHON3
#error "MRCOPS_PYTHON3 must name the interpreter"
#endif
#ifndef PEER_SCRIPT
#error "PEER_SCRIPT must name mrcfile_peer.py"
#endif

using coretest::Image;
using coretest::ScratchDir;

namespace {

// Both tests loop over this list, so a mode added here also needs its own case in peerValue;
// without one it falls to the complex formula of the default branch.
const int kModes[] = {mrcCharImage, mrcShortImage, mrcFloatImage, mrcComplexFloatFT, mrcUShortImage,
                      mrcHalfFloatImage};

// value(mode, i) of mrcfile_peer.py, for element i (complex: pixel i).
std::complex<double> peerValue(int mode, long i)
{
    // Results are compared with ==, so each formula has to yield a value its mode stores exactly.
    // Char at i = 7 gives 259 % 256 - 128 = -125; half values are multiples of 1/8 below 13 in
    // magnitude, well within 11 significant bits. The float case narrows first because i * 0.37
    // has no exact float.
    switch (mode) {
    case mrcCharImage: return static_cast<double>((i * 37) % 256 - 128);
    case mrcShortImage: return static_cast<double>((i * 1237) % 65536 - 32768);
    case mrcUShortImage: return static_cast<double>((i * 1237) % 65536);
    case mrcFloatImage: return static_cast<double>(static_cast<float>(i * 0.37 - 5.5));
    case mrcHalfFloatImage: return (i % 200) * 0.125 - 12.0;
    default: return {i * 0.5 - 3.0, 1.0 - i * 0.25};
    }
}

// Covers binary16 rounding from below the smallest subnormal to overflow. Each run of 1024 values
// shares one exponent, from -26 to 15 for i below 43008. The i % 3 term adds zero, a quarter or a
// half of a normal number's last-place step, the half being a tie. The last value, i = 43007, is
// -(32768 + 32736 + 16) = -65520, the tie that rounds to minus infinity.
double halfRoundingValue(long i)
{
    const double sign = i % 2 == 1 ? -1.0 : 1.0;
    const double mantissa = 1.0 + static_cast<double>(i % 1024) / 1024.0 + static_cast<double>(i % 3) / 4096.0;
    return sign * std::ldexp(mantissa, static_cast<int>(i / 1024 - 26));
}

// Keeps spaces and dollar signs literal for the shell; the string itself must hold no single
// quote.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Runs the peer script; its exit status, with its output in `output`.
int runPeer(const std::string& command, const std::string& dir, std::string* output)
{
    // Standard error joins the pipe so that a Python traceback shows up in the failure message.
    const std::string line = quoted(MRCOPS_PYTHON3) + " " + quoted(PEER_SCRIPT) + " " + command + " " +
                             quoted(dir) + " 2>&1";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) *output += buffer;
    // The pipe has been read to its end by now, so the script cannot be stuck on a full pipe while
    // this waits. Death by a signal gives -1, as a failed popen does.
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class MrcfilePeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A missing interpreter also makes this command fail, so it skips the test too. Skipping
        // in SetUp keeps the test body from running.
        const std::string probe = quoted(MRCOPS_PYTHON3) + " -c 'import mrcfile' >/dev/null 2>&1";
        if (std::system(probe.c_str()) != 0) GTEST_SKIP() << MRCOPS_PYTHON3 << " has no mrcfile";
    }
    ScratchDir dir;
};

TEST_F(MrcfilePeer, FilesTheCoreWritesOpenInMrcfileAndValidate)
{
    char message[256];
    for (int mode : kModes) {
        const bool complex = mode == mrcComplexFloatFT;
        // A complex image stores N.x/2 + 1 columns: 8/2 + 1 = 5. Every mode thus has 5 x 4 x 3 =
        // 60 pixels, and one index formula serves all; i = 27 is x 2, y 1, z 1.
        Image image(complex ? 8 : 5, 4, 3, mode);  // 5 stored columns either way
        for (long i = 0; i < image.m.PixelPerImage; ++i) {
            const float x = static_cast<float>(i % 5), y = static_cast<float>((i / 5) % 4),
                        z = static_cast<float>(i / 20);
            const std::complex<double> v = peerValue(mode, i);
            image.set(x, y, z, v.real(), 0);
            if (complex) image.set(x, y, z, v.imag(), 1);
        }
        image.m.Header.Cont.Length = {1.5f, 2.0f, 2.5f};
        // mrcfile judges complex statistics by its own ordering; leave them
        // undetermined (all 0) there.
        if (!complex) mrcStatDataSet(&image.m, 0);
        const std::string name = dir.file("written_" + std::to_string(mode) + ".mrc");
        ASSERT_EQ(mrcFileWrite(&image.m, name.c_str(), message, sizeof message), 0) << message;
    }
    // One row per exponent of halfRoundingValue, 42 rows in all.
    Image half(1024, 42, 1, mrcHalfFloatImage);
    for (long i = 0; i < 1024 * 42; ++i)
        half.set(static_cast<float>(i % 1024), static_cast<float>(i / 1024), 0, halfRoundingValue(i));
    ASSERT_EQ(mrcFileWrite(&half.m, dir.file("half_rounding.mrc").c_str(), message, sizeof message), 0);

    std::string output;
    EXPECT_EQ(runPeer("check", dir.path(), &output), 0) << output;
}

// A record filled by mrcFileRead, released on scope exit.
struct Read {
    mrcImage m;
    // Zeroing first lets the destructor free the record even when the read fails early.
    Read() { std::memset(&m, 0, sizeof m); }
    // A copy would share the storage pointers, and both destructors would free them.
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;
    ~Read() { mrcImageFree(&m); }
    double get(float x, float y, float z, int part = 0) const
    {
        double v;
        mrcPixelDataGet(&m, x, y, z, &v, part, 0);
        return v;
    }
};

TEST_F(MrcfilePeer, FilesMrcfileWritesReadBackWithTheSameValues)
{
    std::string output;
    ASSERT_EQ(runPeer("write", dir.path(), &output), 0) << output;
    char message[256];
    for (int mode : kModes) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const bool complex = mode == mrcComplexFloatFT;
        Read in;
        const std::string name = dir.file("peer_" + std::to_string(mode) + ".mrc");
        ASSERT_EQ(mrcFileRead(&in.m, name.c_str(), message, sizeof message), 0) << message;
        // A reference, so it follows later changes to the header.
        const _mrcImageHeader& h = in.m.Header.Cont;
        EXPECT_EQ(h.N.x, complex ? 8 : 5);
        EXPECT_EQ(h.N.y, 4);
        EXPECT_EQ(h.N.z, 3);
        EXPECT_EQ(h.Mode, mode);
        EXPECT_EQ(h.Length.x, 1.5f);
        EXPECT_EQ(h.Length.y, 2.0f);
        EXPECT_EQ(h.Length.z, 2.5f);
        ASSERT_EQ(h.NSYMBT, 160);
        ASSERT_NE(in.m.SymmetryOperator, nullptr);
        // The cast matters from byte 128 on, where a signed char would compare as negative.
        for (int i = 0; i < 160; ++i)
            ASSERT_EQ(static_cast<unsigned char>(in.m.SymmetryOperator[i]), i % 251) << i;
        // Offset 104 is the extended header type field of the MRC2014 format.
        EXPECT_EQ(std::memcmp(&in.m.Header.All[104], "MRCO", 4), 0);
        for (long i = 0; i < 60; ++i) {
            const float x = static_cast<float>(i % 5), y = static_cast<float>((i / 5) % 4),
                        z = static_cast<float>(i / 20);
            const std::complex<double> want = peerValue(mode, i);
            ASSERT_EQ(in.get(x, y, z, 0), want.real()) << i;
            if (complex) {
                ASSERT_EQ(in.get(x, y, z, 1), want.imag()) << i;
            }
        }
        // mrcfile's statistics agree with the core's.
        const float amin = h.AMin, amax = h.AMax;
        // mrcStatDataSet overwrites the fields h refers to, so the peer's values had to be copied
        // out before this call.
        if (!complex) {
            mrcStatDataSet(&in.m, 0);
            EXPECT_EQ(h.AMin, amin);
            EXPECT_EQ(h.AMax, amax);
        }
    }
    // Every binary16 pattern against numpy's widening of it to float32.
    Read half, wide;
    ASSERT_EQ(mrcFileRead(&half.m, dir.file("half_all_16.mrc").c_str(), message, sizeof message), 0) << message;
    ASSERT_EQ(mrcFileRead(&wide.m, dir.file("half_all_32.mrc").c_str(), message, sizeof message), 0) << message;
    ASSERT_EQ(half.m.PixelPerImage, 65536);
    // The pixel index doubles as the bit pattern: pattern 0x3c00 sits at x 0, y 60.
    for (int i = 0; i < 65536; ++i) {
        const float x = static_cast<float>(i % 256), y = static_cast<float>(i / 256);
        const double a = half.get(x, y, 0), b = wide.get(x, y, 0);
        // Plain equality would reject the NaN patterns, since NaN never equals itself.
        ASSERT_TRUE(Image::sameValue(a, b)) << "pattern " << i << ": " << a << " vs " << b;
    }
}

}  // namespace
