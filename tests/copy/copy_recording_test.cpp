// lmrcImageCopy against the recording image core: the exact calls it makes.
#include "mrcImage.h"
#include "recording_core.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Expected {
    rec::Op op;
    const mrcImage* image;
    float x, y, z;
};

class CopyRecording : public ::testing::Test {
protected:
    void SetUp() override { rec::reset(); }
};

// z outer, x inner; each read followed at once by its write at the
// single-precision sum of offset and counter, unrounded.
TEST_F(CopyRecording, VisitsEveryPixelInOrderWithFractionalNegativeOffset) {
    mrcImage src = rec::makeImage(3, 2, 2);
    mrcImage dst = rec::makeImage(8, 8, 8);
    rec::attach(&src);
    rec::attach(&dst);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) rec::put(&src, x, y, z, 100.0 * z + 10.0 * y + x + 0.25);

    const mrcImageParaTypeRealCoord to = {-1.5f, 0.3f, -0.7f};
    lmrcImageCopy(&dst, &src, to);

    std::vector<Expected> expected;
    for (float z = 0; z < 2; z += 1.0f)
        for (float y = 0; y < 2; y += 1.0f)
            for (float x = 0; x < 3; x += 1.0f) {
                expected.push_back({rec::Op::Get, &src, x, y, z});
                expected.push_back({rec::Op::Set, &dst, to.x + x, to.y + y, to.z + z});
            }
    const std::vector<rec::Call>& calls = rec::calls();
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].op, expected[i].op);
        EXPECT_EQ(calls[i].image, expected[i].image);
        EXPECT_EQ(calls[i].x, expected[i].x);
        EXPECT_EQ(calls[i].y, expected[i].y);
        EXPECT_EQ(calls[i].z, expected[i].z);
        EXPECT_EQ(calls[i].part, 0);
        if (calls[i].op == rec::Op::Get) {
            EXPECT_EQ(calls[i].how, 0);
            // The value read is the value written next, unchanged.
            EXPECT_EQ(calls[i + 1].value, calls[i].value);
        }
    }
    EXPECT_EQ(calls[1].value, 0.25);
}

TEST_F(CopyRecording, EmptyOrNegativeAxisMakesNoCall) {
    const int sizes[][3] = {{0, 4, 4}, {4, 0, 4}, {4, 4, 0}, {-3, 4, 4}, {4, -1, 4}, {4, 4, -7}};
    for (const auto& n : sizes) {
        rec::reset();
        mrcImage src = rec::makeImage(n[0], n[1], n[2]);
        mrcImage dst = rec::makeImage(4, 4, 4);
        rec::attach(&dst);
        lmrcImageCopy(&dst, &src, mrcImageParaTypeRealCoord{0, 0, 0});
        EXPECT_TRUE(rec::calls().empty()) << n[0] << " " << n[1] << " " << n[2];
    }
}

// The destination's header is never consulted nor changed.
TEST_F(CopyRecording, DestinationHeaderUntouched) {
    mrcImage src = rec::makeImage(2, 2, 1);
    mrcImage dst = rec::makeImage(1, 1, 1);
    rec::attach(&src);
    rec::attach(&dst);
    dst.Header.Cont.AMax = 7.0f;
    const mrcImageHeader before = dst.Header;
    lmrcImageCopy(&dst, &src, mrcImageParaTypeRealCoord{5, 5, 0});
    EXPECT_EQ(0, memcmp(&before, &dst.Header, sizeof before));
    EXPECT_EQ(rec::callsOf(rec::Op::Set).size(), 4u);
}

}  // namespace
