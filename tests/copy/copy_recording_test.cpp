// lmrcImageCopy against the recording image core: the exact calls it makes,
// and the sources its float counters cannot step through.
#include "failure_recorder.h"
#include "mrcImage.h"
#include "recording_core.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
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

// A source axis beyond 2^24 that the loops (z, y, x) reach is refused before
// any call; behind an empty outer axis it is no refusal.
TEST_F(CopyRecording, SourceBeyondTheCountersIsRefusedBeforeAnyCall) {
    struct SizeCase {
        int nx, ny, nz;
        bool refused;
    };
    const SizeCase cases[] = {
        {16777217, 1, 1, true}, {1, 16777217, 1, true}, {1, 1, 16777217, true},
        {0, 0, 16777217, true},         // the z loop alone would never end
        {0, 0, 16777216, false},        // 2^24 empty passes: ends
        {16777217, 0, 1, false},        // x never reached
        {16777217, 1, 0, false},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nx << " x " << c.ny << " x " << c.nz);
        rec::reset();
        rec::FailureRecorder failures;
        mrcImage src = rec::makeImage(c.nx, c.ny, c.nz);
        mrcImage dst = rec::makeImage(2, 2, 2);
        rec::attach(&dst);
        const mrcImage before = dst;
        lmrcImageCopy(&dst, &src, mrcImageParaTypeRealCoord{0, 0, 0});
        EXPECT_TRUE(rec::calls().empty());
        EXPECT_EQ(0, memcmp(&before, &dst, sizeof dst));
        if (c.refused) {
            ASSERT_EQ(failures.lines().size(), 1u);
            EXPECT_EQ(failures.lines()[0],
                      "lmrcImageCopy: cannot visit every pixel of a " + std::to_string(c.nx) + " x " +
                          std::to_string(c.ny) + " x " + std::to_string(c.nz) +
                          " source: float counters step through at most 16777216 pixels per axis");
        } else {
            EXPECT_TRUE(failures.lines().empty());
        }
    }
}

void copyFromWidth(int nx) {
    mrcImage src = rec::makeImage(nx, 1, 1), dst = rec::makeImage(1, 1, 1);
    lmrcImageCopy(&dst, &src, mrcImageParaTypeRealCoord{0, 0, 0});
    std::exit(0);
}

TEST(CopyRecordingDeathTest, DefaultHandlerEndsTheProcessWithStatusOne) {
    EXPECT_EXIT(copyFromWidth(33554432), ::testing::ExitedWithCode(1),
                "^lmrcImageCopy: cannot visit every pixel of a 33554432 x 1 x 1 source: float counters "
                "step through at most 16777216 pixels per axis\n$");
}

}  // namespace
