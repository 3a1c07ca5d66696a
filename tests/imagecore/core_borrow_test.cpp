// Pixels a caller lends (mrcImageBorrow): the services read and write them as
// the core's own storage, in every mode; read-only ones are never written,
// whichever service tries, and the failure names it; mrcImageFree leaves
// them to the caller; what cannot be lent is refused.
#include "core_files.h"
#include "core_image.h"
#include "failure_recorder.h"
#include "mrcImageFile.h"
#include "mrcImageModes.h"
#include "mrcPixelDataBatch.h"

#include <cstdint>
#include <string>
#include <vector>

using coretest::Image;
using coretest::ScratchDir;

namespace {

// A record over lent pixels, released on scope exit.
struct Lent {
    mrcImage m;
    int status;
    Lent(int nx, int ny, int nz, int mode, void* pixels, int writable)
    {
        std::memset(&m, 0xcd, sizeof m);  // garbage, as a caller's fresh record
        std::memset(&m.Header, 0, sizeof m.Header);
        m.Header.Cont.N = {nx, ny, nz};
        m.Header.Cont.Mode = mode;
        status = mrcImageBorrow(&m, pixels, writable, nullptr);
    }
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;
    ~Lent() { mrcImageFree(&m); }
    double get(float x, float y, float z, int part = 0) const
    {
        double v;
        mrcPixelDataGet(&m, x, y, z, &v, part, 0);
        return v;
    }
};

// The lines the message hook gets while one lives.
class MessageRecorder {
public:
    MessageRecorder() : previous_(mrcMessageHandlerSet(keep)) { kept().clear(); }
    ~MessageRecorder() { mrcMessageHandlerSet(previous_); }
    const std::vector<std::string>& lines() const { return kept(); }

private:
    static std::vector<std::string>& kept()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static void keep(const char*, const char* line) { kept().push_back(line); }
    mrcMessageHandler* previous_;
};

// Bytes of every mode's storage for an image of 3 x 2 x 2 (a transform: of
// 4 x 2 x 2, 3 stored columns), each pixel's parts distinct.
std::vector<unsigned char> storageBytes(int mode)
{
    const mrcImageModeInfo* info = mrcImageModeFind(mode);
    const size_t values = 3 * 2 * 2 * static_cast<size_t>(info->parts);
    std::vector<unsigned char> bytes(values * static_cast<size_t>(info->bytesPerPart));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(17 * i + 3);
    if (mode == mrcHalfFloatImage || mode == mrcFloatImage || mode == mrcComplexFloatFT)
        for (size_t i = info->bytesPerPart - 1; i < bytes.size(); i += info->bytesPerPart) bytes[i] = 0x3c;  // no NaN
    return bytes;
}

class LentModes : public ::testing::TestWithParam<int> {};

// Lent pixels read as the same bytes in an image of the core's own read, and
// a file written from them is that file byte for byte.
TEST_P(LentModes, ReadAndWrittenAsTheCoresOwnStorage)
{
    const int mode = GetParam();
    const bool complex = mrcImageModeIsComplex(mode) != 0;
    const int nx = complex ? 4 : 3;
    std::vector<unsigned char> bytes = storageBytes(mode);
    const std::vector<unsigned char> before = bytes;
    Image own(nx, 2, 2, mode);
    std::memcpy(own.m.Image, bytes.data(), bytes.size());
    Lent lent(nx, 2, 2, mode, bytes.data(), 1);
    ASSERT_EQ(lent.status, 0);
    EXPECT_EQ(lent.m.Image, reinterpret_cast<char*>(bytes.data()));
    EXPECT_EQ(lent.m.BytePerImage, static_cast<int>(bytes.size()));
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int part = 0; part < (complex ? 2 : 1); ++part)
                    EXPECT_SAME_VALUE(lent.get(x, y, z, part), own.get(x, y, z, part));
    ScratchDir dir;
    char message[256];
    ASSERT_EQ(mrcFileWrite(&own.m, dir.file("own.mrc").c_str(), message, sizeof message), 0) << message;
    ASSERT_EQ(mrcFileWrite(&lent.m, dir.file("lent.mrc").c_str(), message, sizeof message), 0) << message;
    EXPECT_EQ(coretest::readBytes(dir.file("lent.mrc")), coretest::readBytes(dir.file("own.mrc")));
    EXPECT_EQ(bytes, before);
    // Writes land in the caller's bytes, as in the core's storage.
    mrcPixelDataSet(&lent.m, 2, 1, 1, 5.0, 0);
    mrcPixelDataSet(&own.m, 2, 1, 1, 5.0, 0);
    EXPECT_EQ(std::memcmp(bytes.data(), own.m.Image, bytes.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, LentModes,
                         ::testing::Values(mrcCharImage, mrcShortImage, mrcFloatImage, mrcComplexShortFT,
                                           mrcComplexFloatFT, mrcUShortImage, mrcHalfFloatImage));

TEST(Lent, ReleasedRecordLeavesThePixelsAndTakesTheExtendedHeader)
{
    std::vector<float> pixels(12, 2.5f);
    {
        Lent lent(4, 3, 1, mrcFloatImage, pixels.data(), 1);
        ASSERT_EQ(lent.status, 0);
        const char extended[3] = {1, 2, 3};
        ASSERT_EQ(mrcImageExtendedHeaderSet(&lent.m, extended, 3, "MRCO"), 0);
        lent.m.Header.Cont.N.x = 400;  // a header change moves nothing: the storage is as lent
        EXPECT_EQ(lent.get(3, 2, 0), 2.5);
        EXPECT_EQ(lent.get(5, 0, 0), 2.5);  // the edge, as ever
    }
    // Under the sanitizers, freeing or touching the caller's block would fail here.
    EXPECT_EQ(pixels, std::vector<float>(12, 2.5f));
}

// Whatever writes into read-only pixels, nothing changes, and the failure
// names the service.
TEST(Lent, ReadOnlyPixelsAreNeverWritten)
{
    const mrcPixelDataBatch* batch = mrcPixelDataBatchOfLinkedCore();
    ASSERT_NE(batch, nullptr);
    std::vector<float> pixels(4 * 3 * 2);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<float>(i) - 7.0f;
    const std::vector<float> before = pixels;
    Lent lent(4, 3, 2, mrcFloatImage, pixels.data(), 0);
    ASSERT_EQ(lent.status, 0);
    std::vector<float> transform(3 * 3 * 2 * 2, 1.0f);  // a 4 x 3 x 2 transform's 3 columns
    Lent lentTransform(4, 3, 2, mrcComplexFloatFT, transform.data(), 0);
    ASSERT_EQ(lentTransform.status, 0);
    Image other(4, 3, 2, mrcFloatImage);
    const mrcPixelTile tile = {{4, nullptr, 0.0f}, {3, nullptr, 0.0f}, {2, nullptr, 0.0f}};
    const std::vector<double> values(24, 9.0);
    const std::vector<float> weights(24, 2.0f);
    struct Write {
        const char* what;
        void (*write)(mrcImage*, mrcImage*, const mrcPixelDataBatch*, const mrcPixelTile&, const double*,
                      const float*);
    };
    const Write writes[] = {
        {"set, quick path", [](mrcImage* m, mrcImage*, const mrcPixelDataBatch*, const mrcPixelTile&, const double*,
                               const float*) { mrcPixelDataSet(m, 1, 1, 1, 3.0, 0); }},
        {"set, between pixels", [](mrcImage* m, mrcImage*, const mrcPixelDataBatch*, const mrcPixelTile&,
                                   const double*, const float*) { mrcPixelDataSet(m, 1.4f, 0.6f, 0, 3.0, 0); }},
        {"setTile", [](mrcImage* m, mrcImage*, const mrcPixelDataBatch* b, const mrcPixelTile& t, const double* v,
                       const float*) { b->setTile(m, &t, v, 0); }},
        {"copyTile into it", [](mrcImage* m, mrcImage* o, const mrcPixelDataBatch* b, const mrcPixelTile& t,
                                const double*, const float*) { b->copyTile(m, &t, o, &t, 0, 0); }},
        {"copyTile onto itself", [](mrcImage* m, mrcImage*, const mrcPixelDataBatch* b, const mrcPixelTile& t,
                                    const double*, const float*) { b->copyTile(m, &t, m, &t, 0, 1); }},
        {"scaleTile", [](mrcImage* m, mrcImage*, const mrcPixelDataBatch* b, const mrcPixelTile& t, const double*,
                         const float* w) { b->scaleTile(m, &t, w); }},
    };
    for (const Write& w : writes) {
        for (mrcImage* target : {&lent.m, &lentTransform.m}) {
            SCOPED_TRACE(std::string(w.what) + (target == &lent.m ? " (real)" : " (transform)"));
            rec::FailureRecorder failures;
            w.write(target, &other.m, batch, tile, values.data(), weights.data());
            ASSERT_EQ(failures.lines().size(), 1u);
            EXPECT_EQ(failures.lines()[0],
                      "mrcPixelDataSet: the image's pixels are lent read-only (mrcImageBorrow): nothing written");
        }
    }
    EXPECT_EQ(pixels, before);
    EXPECT_EQ(transform, std::vector<float>(transform.size(), 1.0f));
    // Read, and copied from, as ever.
    rec::FailureRecorder failures;
    batch->copyTile(&other.m, &tile, &lent.m, &tile, 0, 0);
    EXPECT_TRUE(failures.lines().empty());
    EXPECT_EQ(other.get(3, 2, 1), before[23]);
    EXPECT_EQ(lent.get(2, 1, 0), before[6]);
}

TEST(Lent, WhatCannotBeLentIsRefused)
{
    alignas(8) unsigned char bytes[64] = {};
    struct Bad {
        const char* what;
        int nx, mode;
        void* pixels;
        const char* line;
    };
    const Bad bad[] = {
        {"no pixels", 2, mrcFloatImage, nullptr, "mrcImageBorrow: no pixels to lend"},
        {"misaligned", 2, mrcShortImage, bytes + 1, nullptr},
        {"unknown mode", 2, 5, bytes, "mrcImageBorrow: unknown mode 5"},
        {"negative size", -2, mrcFloatImage, bytes, "mrcImageBorrow: negative size -2 x 2 x 1"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        MessageRecorder messages;
        Lent lent(b.nx, 2, 1, b.mode, b.pixels, 1);
        EXPECT_EQ(lent.status, -1);
        EXPECT_EQ(lent.m.Image, nullptr);
        ASSERT_EQ(messages.lines().size(), 1u);
        if (b.line != nullptr)
            EXPECT_EQ(messages.lines()[0], b.line);
        else
            EXPECT_NE(messages.lines()[0].find("not aligned to the 2 bytes of a part"), std::string::npos)
                << messages.lines()[0];
    }
    // Bytes are never misaligned.
    Lent bytesAnywhere(3, 1, 1, mrcCharImage, bytes + 1, 1);
    EXPECT_EQ(bytesAnywhere.status, 0);
}

}  // namespace
