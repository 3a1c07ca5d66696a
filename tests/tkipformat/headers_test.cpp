// The public headers compile as C and the library links into a C caller.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

extern "C" int tkipformatHeadersFromC(const char* path);

TEST(TkIPFormatHeaders, CompileAndLinkFromC)
{
    const std::string path =
        ::testing::TempDir() + "tkipformat_headers_" + std::to_string(getpid()) + ".ip";
    EXPECT_EQ(tkipformatHeadersFromC(path.c_str()), 0);
    unlink(path.c_str());
}
