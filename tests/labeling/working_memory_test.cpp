// When lmrcImageLabeling cannot have its working memory: with the default
// failure handler the process ends with the message and status 1; under a
// host's handler the labelling returns 0 and leaves no label image, and the
// area map that asked for it leaves its area record untouched.  Allocations
// of this program fail on request through its own operator new.
#include "lmrcImageLabeling.h"
#include "mrcFailure.h"
#include "mrcImage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// Requests above this many bytes fail while it is set.
std::atomic<std::size_t> g_failAbove{SIZE_MAX};

}  // namespace

// A replaced operator new on malloc is released by free: GCC's check of
// matching pairs cannot tell.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
    if (size > g_failAbove.load()) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// A 64 x 64 image with two regions; its labelling asks at once for room
// for as many runs as a 64 x 64 image can have, 24 KiB.
mrcImage makeInput() {
    mrcImage in;
    std::memset(&in, 0, sizeof in);
    in.Header.Cont.N = {64, 64, 1};
    in.Header.Cont.Mode = mrcFloatImage;
    EXPECT_EQ(mrcInit(&in, nullptr), 0);
    for (int x = 0; x < 64; ++x) {
        mrcPixelDataSet(&in, static_cast<float>(x), 3.0f, 0.0f, 1.0, 0);
        mrcPixelDataSet(&in, static_cast<float>(x), 9.0f, 0.0f, 2.0, 0);
    }
    return in;
}

const char kMessage[] = "lmrcImageLabeling: cannot allocate working memory for 4096 pixels";

void labelWithoutMemory() {
    mrcImage in = makeInput(), label;
    std::memset(&label, 0, sizeof label);
    g_failAbove = 1024;
    lmrcImageLabeling(&label, &in, 0);
    std::exit(0);
}

TEST(LabelingWorkingMemoryDeathTest, DefaultHandlerEndsTheProcessWithTheMessage) {
    EXPECT_EXIT(labelWithoutMemory(), ::testing::ExitedWithCode(1), std::string("^") + kMessage + "\n$");
}

std::string g_seen;

class LabelingWorkingMemory : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen.clear();
        previous_ = mrcFailureHandlerSet([](const char*, const char* message) { g_seen = message; });
    }
    void TearDown() override {
        g_failAbove = SIZE_MAX;
        mrcFailureHandlerSet(previous_);
    }
    mrcFailureHandler* previous_ = nullptr;
};

TEST_F(LabelingWorkingMemory, HostHandlerGetsNoRegionsAndNoLabelImage) {
    mrcImage in = makeInput(), label;
    std::memset(&label, 0, sizeof label);
    const unsigned long before = mrcFailureCount();
    g_failAbove = 1024;
    EXPECT_EQ(lmrcImageLabeling(&label, &in, 0), 0);
    g_failAbove = SIZE_MAX;
    EXPECT_EQ(mrcFailureCount(), before + 1);
    EXPECT_EQ(g_seen, kMessage);
    EXPECT_EQ(label.Image, nullptr);
    // With its memory back the same call labels both regions.
    EXPECT_EQ(lmrcImageLabeling(&label, &in, 0), 2);
    mrcImageFree(&label);
    mrcImageFree(&in);
}

TEST_F(LabelingWorkingMemory, AreaMapLeavesItsAreaRecordUntouched) {
    mrcImage in = makeInput(), label, area;
    std::memset(&label, 0, sizeof label);
    std::memset(&area, 0x5c, sizeof area);
    const mrcImage areaBefore = area;
    g_failAbove = 1024;
    lmrcImageCalcArea(&area, &label, &in, 0);
    g_failAbove = SIZE_MAX;
    EXPECT_EQ(g_seen, kMessage);
    EXPECT_EQ(std::memcmp(&area, &areaBefore, sizeof area), 0);
    EXPECT_EQ(label.Image, nullptr);
    mrcImageFree(&in);
}

}  // namespace
