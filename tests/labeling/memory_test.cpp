// memoryAllocate and memoryFree: usable storage of every size, zero
// included, and the message and exit status of a failed request, or its
// report to a host's handler.
#include "memoryAllocate.h"
#include "mrcFailure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

// Under AddressSanitizer an impossible request must reach memoryAllocate's
// own failure path instead of the sanitizer's report.
extern "C" __attribute__((used)) const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

namespace {

TEST(Memory, StorageOfEverySizeIsUsableAndFreeable) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{4}, size_t{1} << 20}) {
        unsigned char* p = static_cast<unsigned char*>(memoryAllocate(size, "in test"));
        ASSERT_NE(p, nullptr) << size;
        std::memset(p, 0xa5, size);
        if (size > 0) {
            EXPECT_EQ(p[size - 1], 0xa5);
        }
        memoryFree(p);
    }
    memoryFree(nullptr);
}

TEST(MemoryDeathTest, FailureWritesMessageAndSizeAndExitsWithOne) {
    const size_t huge = SIZE_MAX / 2;
    EXPECT_EXIT(memoryAllocate(huge, "in lmrcImageCalcArea"), ::testing::ExitedWithCode(1),
                "memoryAllocate: cannot allocate 9223372036854775807 bytes in lmrcImageCalcArea\n");
}

std::string g_routine, g_message;

TEST(Memory, FailureUnderAHostHandlerIsReportedAndGivesNull) {
    mrcFailureHandler* previous = mrcFailureHandlerSet([](const char* routine, const char* message) {
        g_routine = routine;
        g_message = message;
    });
    const unsigned long before = mrcFailureCount();
    EXPECT_EQ(memoryAllocate(SIZE_MAX / 2, "in a host"), nullptr);
    EXPECT_EQ(mrcFailureCount(), before + 1);
    EXPECT_EQ(g_routine, "memoryAllocate");
    EXPECT_EQ(g_message, "memoryAllocate: cannot allocate 9223372036854775807 bytes in a host");
    mrcFailureHandlerSet(previous);
}

}  // namespace
