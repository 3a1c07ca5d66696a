// The defocus files: the three layouts, comments and blanks, and a
// line-numbered message for every fault, the list left alone.
#include "mrcImageCTF.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Parsed {
    int status;
    std::string message;
    lmrcImageCTFDefocusList list;
};

Parsed parse(const char* text) {
    Parsed p{0, "", {-1, nullptr}};
    char message[256] = "";
    p.status = lmrcImageCTFDefocusParse(&p.list, text, "df.txt", message, sizeof message);
    p.message = message;
    return p;
}

void expectEntries(const char* text, const std::vector<lmrcImageCTFDefocus>& want) {
    Parsed p = parse(text);
    ASSERT_EQ(p.status, mrcImageJobDone) << p.message;
    ASSERT_EQ(p.list.count, static_cast<long>(want.size())) << text;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(p.list.defocus[i].defocus1, want[i].defocus1) << text << " entry " << i;
        EXPECT_EQ(p.list.defocus[i].defocus2, want[i].defocus2) << text << " entry " << i;
        EXPECT_EQ(p.list.defocus[i].angle, want[i].angle) << text << " entry " << i;
    }
    lmrcImageCTFDefocusListFree(&p.list);
    EXPECT_EQ(p.list.count, 0);
    EXPECT_EQ(p.list.defocus, nullptr);
}

TEST(DefocusParse, TheThreeLayouts) {
    expectEntries("15000\n# comment\n\n  +21000.5\t# trailing\n", {{15000, 15000, 0}, {21000.5f, 21000.5f, 0}});
    expectEntries("12000 11000 45\r\n13000 13500 -30.25\r\n", {{12000, 11000, 45}, {13000, 13500, -30.25f}});
    expectEntries("1e4 9.5E3 1.5e1", {{10000, 9500, 15}});  // no final newline
    expectEntries("# Output from CTFFind version 4.1.14, run on 2024-01-01\n"
                  "# Columns: #1 - micrograph number; #2 - defocus 1 [Angstroms]; ...\n"
                  "1.000000 10838.126953 10530.958008 -56.070000 0.000000 0.077932 4.155844\n"
                  "2.000000 11838.5 11530.25 12.5 0.000000 0.081 inf\n",
                  {{10838.126953f, 10530.958008f, -56.07f}, {11838.5f, 11530.25f, 12.5f}});
}

TEST(DefocusParse, FaultsAreNamedByLine) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "df.txt: no defocus lines"},
        {"# only a comment\n\n", "df.txt: no defocus lines"},
        {"12000\n12x00\n", "df.txt:2: '12x00' is not a number"},
        {"12000 13000\n", "df.txt:1: 2 numbers: expected 1 (defocus), 3 (defocus 1, defocus 2, angle) or 7 (CTFFIND's output)"},
        {"12000 13000 5\n\n12000\n", "df.txt:3: 1 numbers where line 1 has 3"},
        {"1 12000 13000 5 0 0.1 4\n3 12000 13000 5 0 0.1 4\n",
         "df.txt:2: micrograph number 3 where 2 was expected (one line per section, in order)"},
        {"1 12000 13000 5 0.7 0.1 4\n", "df.txt:1: additional phase shift 0.7 rad: the CTF model here has no phase shift"},
        {"nan\n", "df.txt:1: the defocus nan is not finite"},
        {"1e39 1 0\n", "df.txt:1: the defocus 1e+39, 1 is not finite"},
        {"1 2 inf\n", "df.txt:1: the astigmatism angle inf is not finite"},
        {"+-5\n", "df.txt:1: '+-5' is not a number"},
        {"0x10\n", "df.txt:1: '0x10' is not a number"},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.text);
        EXPECT_EQ(p.status, mrcImageJobBadInput) << c.text;
        EXPECT_EQ(p.message, c.message) << c.text;
        EXPECT_EQ(p.list.count, -1) << c.text;  // left as it was
        EXPECT_EQ(p.list.defocus, nullptr);
    }
}

TEST(DefocusRead, AFileOrWhyNot) {
    char path[] = "/tmp/defocus_test_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char text[] = "11000 10000 20\n12000 12000 0\n";
    ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
    close(fd);
    lmrcImageCTFDefocusList list{};
    char message[256] = "";
    ASSERT_EQ(lmrcImageCTFDefocusRead(&list, path, message, sizeof message), mrcImageJobDone) << message;
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(list.defocus[0].defocus2, 10000.0f);
    lmrcImageCTFDefocusListFree(&list);
    lmrcImageCTFDefocusListFree(&list);  // an emptied list stays empty

    FILE* f = std::fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("12000\n1", f);
    std::fputc('\0', f);
    std::fclose(f);
    EXPECT_EQ(lmrcImageCTFDefocusRead(&list, path, message, sizeof message), mrcImageJobBadInput);
    EXPECT_EQ(std::string(message), std::string(path) + ": holds a NUL byte, not a text file of defocus values");
    f = std::fopen(path, "wb");
    std::fputs("12000\n1 2\n", f);
    std::fclose(f);
    EXPECT_EQ(lmrcImageCTFDefocusRead(&list, path, message, sizeof message), mrcImageJobBadInput);
    EXPECT_EQ(std::string(message).rfind(std::string(path) + ":2: 2 numbers", 0), 0u) << message;
    unlink(path);
    EXPECT_EQ(lmrcImageCTFDefocusRead(&list, path, message, sizeof message), mrcImageJobBadInput);
    EXPECT_EQ(std::string(message), std::string(path) + ": cannot open: No such file or directory");
    EXPECT_EQ(list.count, 0);
}

// A FIFO that nobody writes to reads as an empty file instead of hanging
// (the test would time out); a directory and an endless device are refused.
TEST(DefocusRead, AFifoWithoutWriterOrADirectoryDoesNotHang) {
    char dir[] = "/tmp/defocus_fifo_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/df";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    lmrcImageCTFDefocusList list{};
    char message[256] = "";
    EXPECT_EQ(lmrcImageCTFDefocusRead(&list, fifo.c_str(), message, sizeof message), mrcImageJobBadInput);
    EXPECT_NE(std::string(message).find(fifo), std::string::npos) << message;
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(lmrcImageCTFDefocusRead(&list, dir, message, sizeof message), mrcImageJobBadInput);
    EXPECT_EQ(std::string(message), std::string(dir) + ": is a directory, not a file");
    EXPECT_EQ(lmrcImageCTFDefocusRead(&list, "/dev/zero", message, sizeof message), mrcImageJobBadInput);
    EXPECT_EQ(std::string(message), "/dev/zero: not a regular file or a pipe");
    unlink(fifo.c_str());
    rmdir(dir);
}

}  // namespace
