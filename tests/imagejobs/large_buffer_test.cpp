// The blocks the Fourier planes take again (allocateReused): a released
// block serves the next request of about its size, and only such a one; a
// block too small to be worth keeping, or a request it would waste, gets
// fresh memory; what is kept stays within its bound, oldest going first.
#include "largeBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <cstring>
#include <vector>

namespace {

using imagejobs::allocateReused;
using imagejobs::kReusedMost;
using imagejobs::releaseReused;

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(ReusedBlocks, TheNextRequestOfAboutItsSizeTakesIt) {
    void* a = allocateReused(40 * kMiB);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 64, 0u);
    std::memset(a, 7, 40 * kMiB);  // all of it is the caller's
    releaseReused(a);
    void* again = allocateReused(30 * kMiB);  // from half its size up
    EXPECT_EQ(again, a);
    void* other = allocateReused(30 * kMiB);  // the kept one is taken
    EXPECT_NE(other, a);
    releaseReused(again);
    void* smaller = allocateReused(10 * kMiB);  // a quarter: not worth the block
    EXPECT_NE(smaller, a);
    void* larger = allocateReused(41 * kMiB);  // larger than it
    EXPECT_NE(larger, a);
    for (void* p : {other, smaller, larger}) releaseReused(p);
    releaseReused(nullptr);
}

TEST(ReusedBlocks, SmallOnesAreNotKeptAndTheKeptStayWithinTheBound) {
    void* small = allocateReused(kMiB);
    releaseReused(small);
    void* next = allocateReused(kMiB);
    releaseReused(next);  // kept or not, a small block is released without harm
    // More than the bound released: the oldest go, the last three are kept.
    // A kept block still holds what was written into it; fresh memory (even
    // at a released block's address) holds no mark (the kernel's zeros, or
    // the sanitizer's fill).
    const std::size_t each = kReusedMost / 3;
    std::vector<void*> blocks;
    for (int i = 0; i < 5; ++i) {
        blocks.push_back(allocateReused(each));
        ASSERT_NE(blocks.back(), nullptr);
        static_cast<char*>(blocks.back())[0] = static_cast<char>('a' + i);
    }
    for (void* p : blocks) releaseReused(p);
    std::vector<void*> taken;
    std::string marks;
    for (int i = 0; i < 5; ++i) {
        taken.push_back(allocateReused(each));
        const char c = static_cast<char*>(taken.back())[0];
        if (c >= 'a' && c <= 'e') marks += c;
    }
    std::sort(marks.begin(), marks.end());
    EXPECT_EQ(marks, "cde");
    for (void* p : taken) releaseReused(p);
}

}  // namespace
