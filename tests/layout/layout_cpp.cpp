// The same layout checks as the C program, in a C++ translation unit.
#include "layout_checks.h"

#include <gtest/gtest.h>

#include <cstring>

// Copying the first 1024 bytes of one record onto another copies the header
// and nothing of what the core keeps after it.
TEST(ImageRecord, HeaderCopyLeavesCoreFieldsAlone) {
    mrcImage a, b;
    std::memset(&a, 0x11, sizeof a);
    std::memset(&b, 0x22, sizeof b);
    std::memcpy(&b, &a, MRC_HEADER_BYTES);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&b);
    for (size_t i = 0; i < MRC_HEADER_BYTES; ++i) ASSERT_EQ(bytes[i], 0x11) << i;
    for (size_t i = MRC_HEADER_BYTES; i < sizeof b; ++i) ASSERT_EQ(bytes[i], 0x22) << i;
}
