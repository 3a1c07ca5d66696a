// The defocus files: the three layouts, comments and blanks, CTFFIND's
// header line naming the microscope, and a line-numbered message for every
// fault (a defocus in micrometres among them), the list left alone.
#include "mrcImageCTF.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The outcome of one parse. The message is copied out of the local buffer, but the list is the
// plain structure, so whoever parses successfully releases it with lmrcImageCTFDefocusListFree.
struct Parsed {
    int status;
    std::string message;
    lmrcImageCTFDefocusList list;
};

Parsed parse(const char* text) {
    // The list starts with the impossible count -1 and a null pointer. A refused text must leave
    // both as they are, which a start value of 0 could not tell apart from an emptied list.
    Parsed p{0, "", {-1, nullptr}};
    char message[256] = "";
    p.status = lmrcImageCTFDefocusParse(&p.list, text, "df.txt", message, sizeof message);
    p.message = message;
    return p;
}

// For texts that must parse and name no microscope. The status and the count are asserted before
// the loop, as indexing the entries is only valid when both hold. At the end it also checks that
// freeing resets the count and the pointer.
void expectEntries(const char* text, const std::vector<lmrcImageCTFDefocus>& want) {
    Parsed p = parse(text);
    ASSERT_EQ(p.status, mrcImageJobDone) << p.message;
    ASSERT_EQ(p.list.count, static_cast<long>(want.size())) << text;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(p.list.defocus[i].defocus1, want[i].defocus1) << text << " entry " << i;
        EXPECT_EQ(p.list.defocus[i].defocus2, want[i].defocus2) << text << " entry " << i;
        EXPECT_EQ(p.list.defocus[i].angle, want[i].angle) << text << " entry " << i;
    }
    EXPECT_EQ(p.list.hasMicroscope, 0) << text;
    lmrcImageCTFDefocusListFree(&p.list);
    EXPECT_EQ(p.list.count, 0);
    EXPECT_EQ(p.list.defocus, nullptr);
}

TEST(DefocusParse, TheThreeLayouts) {
    // A single number means no astigmatism: it fills both defocus values and the angle is 0. A
    // leading plus sign, tabs and a comment after the number are accepted.
    expectEntries("15000\n# comment\n\n  +21000.5\t# trailing\n", {{15000, 15000, 0}, {21000.5f, 21000.5f, 0}});
    // Windows line ends must not become part of the third number.
    expectEntries("12000 11000 45\r\n13000 13500 -30.25\r\n", {{12000, 11000, 45}, {13000, 13500, -30.25f}});
    expectEntries("1e4 9.5E3 1.5e1", {{10000, 9500, 15}});  // no final newline
    // Of CTFFIND's seven columns, the second to fourth become the entry. The first is the
    // micrograph number, checked but not kept, and the last may even be inf. These comment lines
    // do not name a microscope, so none is reported.
    expectEntries("# Output from CTFFind version 4.1.14, run on 2024-01-01\n"
                  "# Columns: #1 - micrograph number; #2 - defocus 1 [Angstroms]; ...\n"
                  "1.000000 10838.126953 10530.958008 -56.070000 0.000000 0.077932 4.155844\n"
                  "2.000000 11838.5 11530.25 12.5 0.000000 0.081 inf\n",
                  {{10838.126953f, 10530.958008f, -56.07f}, {11838.5f, 11530.25f, 12.5f}});
    // Newer CTFFIND's ten columns (tilt axis, tilt angle, thickness), and
    // lines of 7 and 10 columns one after another.
    expectEntries("1.000000 10838.1 10530.9 -56.07 0.000000 0.0779 4.15 12.0 3.5 850.0\n"
                  "2.000000 11838.5 11530.25 12.5 0.000000 0.081 4.2 11.0 2.0 910.0\n"
                  "3 12000 12000 0 0 0.1 4\n",
                  {{10838.1f, 10530.9f, -56.07f}, {11838.5f, 11530.25f, 12.5f}, {12000, 12000, 0}});
}

// The header of CTFFIND's output for `input` of `micrographs` micrographs.
std::string ctffindHeader(const char* input, int micrographs) {
    // Every line starts with #, so to the parser the header is a comment, apart from the values it
    // takes from the line with the acceleration voltage.
    return std::string("# Output from CTFFind version 4.1.14, run on 2024-01-01 10:00:00\n# Input file: ") + input +
           " ; Number of micrographs: " + std::to_string(micrographs) +
           "\n# Pixel size: 1.300 Angstroms ; acceleration voltage: 300.0 keV ; spherical aberration: 2.70 mm ; "
           "amplitude contrast: 0.07\n";
}

// A full header of a stack's file. Its other lines also hold numbers and units, such as a box size
// and a defocus range in um, and these must not be taken for microscope values or data.
const char kCtffindHeader[] =
    "# Output from CTFFind version 4.1.14, run on 2024-01-01 10:00:00\n"
    "# Input file: /data/stack.mrcs ; Number of micrographs: 2\n"
    "# Pixel size: 1.300 Angstroms ; acceleration voltage: 300.0 keV ; spherical aberration: 2.70 mm ; "
    "amplitude contrast: 0.07\n"
    "# Box size: 512 pixels ; min. res.: 30.0 Angstroms ; max. res.: 5.0 Angstroms ; min. def.: 5000.0 um; max. "
    "def. 50000.0 um\n"
    "# Columns: #1 - micrograph number; #2 - defocus 1 [Angstroms]; #3 - defocus 2; #4 - azimuth of astigmatism; "
    "#5 - additional phase shift [radians]; #6 - cross correlation; #7 - spacing (in Angstroms) up to which CTF "
    "rings were fit successfully\n";

// CTFFIND's files of single micrographs concatenated, as `cat` makes them:
// every block its header, every line numbered 1; or a stack's file and a
// micrograph's; or the lines alone.
TEST(DefocusParse, ConcatenatedCtffindFilesOneSectionAfterAnother) {
    const std::string header = ctffindHeader("/data/mic.mrc", 1);
    // Each block starts again at micrograph 1. The entries follow the order of the text, so the
    // second block becomes list entry 1. The third block has ten columns where the others have
    // seven.
    const std::string text = header + "1.000000 12000 11000 30 0.000000 0.1 4\n" + header +
                             "1.000000 15000 14500 -20 0.000000 0.1 4.2\n" + header +
                             "1.000000 9000 9000 0 0.000000 0.1 4.1 2 1 300\n";
    Parsed p = parse(text.c_str());
    ASSERT_EQ(p.status, mrcImageJobDone) << p.message;
    ASSERT_EQ(p.list.count, 3);
    EXPECT_EQ(p.list.defocus[1].defocus1, 15000.0f);
    EXPECT_EQ(p.list.defocus[2].angle, 0.0f);
    // The three headers repeat the same values, so they agree and the list has one microscope.
    EXPECT_EQ(p.list.hasMicroscope, 1);
    EXPECT_EQ(p.list.kV, 300.0f);
    lmrcImageCTFDefocusListFree(&p.list);
    // The numbers run 1, 2, 1, 1, 2: each is either one more than the last or a 1 that starts
    // another file. The five lines become five sections in a row.
    expectEntries("1 12000 11000 30 0 0.1 4\n2 13000 12000 10 0 0.1 4\n1 14000 14000 0 0 0.1 4\n"
                  "1 15000 15000 0 0 0.1 4\n2 16000 16000 0 0 0.1 4\n",
                  {{12000, 11000, 30}, {13000, 12000, 10}, {14000, 14000, 0}, {15000, 15000, 0}, {16000, 16000, 0}});
}

TEST(DefocusParse, CtffindsHeaderLineNamesTheMicroscope) {
    // The microscope line may repeat, as long as it agrees by value and not by spelling: 200 kV
    // equals 200.0 keV, and 0.01 equals 0.010. It is also read above a file with a single column.
    const struct {
        std::string text;
        float kV, Cs, amplitude;
    } cases[] = {
        {std::string(kCtffindHeader) + "1.0 12000 11000 30 0 0.1 4\n2.0 15000 14500 -20 0 0.1 4.2\n", 300, 2.7f, 0.07f},
        // Two runs of one microscope, one after the other; kV for keV.
        {std::string("# acceleration voltage: 200 kV ; spherical aberration: 0.01 mm ; amplitude contrast: 0.1\n") +
             "1 12000 11000 30 0 0.1 4\n# acceleration voltage: 200.0 keV ; spherical aberration: 0.010 mm ; "
             "amplitude contrast: 0.10\n2 15000 14500 -20 0 0.1 4\n",
         200, 0.01f, 0.1f},
        // Any layout may carry it.
        {"# acceleration voltage: 120 keV ; spherical aberration: 6.3 mm ; amplitude contrast: 0.15\n20000\n", 120,
         6.3f, 0.15f},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.text.c_str());
        ASSERT_EQ(p.status, mrcImageJobDone) << p.message;
        EXPECT_EQ(p.list.hasMicroscope, 1);
        // Exact float comparison: the text must be converted to the same float as the literal in
        // the table.
        EXPECT_EQ(p.list.kV, c.kV);
        EXPECT_EQ(p.list.Cs, c.Cs);
        EXPECT_EQ(p.list.amplitudeContrast, c.amplitude);
        lmrcImageCTFDefocusListFree(&p.list);
        // Freeing also clears the microscope flag, so an emptied list does not keep values from
        // the file before.
        EXPECT_EQ(p.list.hasMicroscope, 0);
    }
}

TEST(DefocusParse, FaultsAreNamedByLine) {
    const struct {
        const char* text;
        // Only the beginning of the message is compared, so an entry can stop once the fault is
        // identified.
        const char* message;
    } cases[] = {
        {"", "df.txt: no defocus lines"},
        {"# only a comment\n\n", "df.txt: no defocus lines"},
        {"12000\n12x00\n", "df.txt:2: '12x00' is not a number"},
        {"12000 13000\n", "df.txt:1: 2 numbers: expected 1 (defocus), 3 (defocus 1, defocus 2, angle) or 7 or more "
                         "(CTFFIND's output)"},
        {"12000 13000 5\n\n12000\n", "df.txt:3: 1 numbers where line 1 has 3"},
        {"1 12000 13000 5 0 0.1 4\n3 12000 13000 5 0 0.1 4\n",
         "df.txt:2: micrograph number 3 where 2 was expected (one line per section, in order; 1 starts the output "
         "of another micrograph)"},
        {"2 12000 13000 5 0 0.1 4\n", "df.txt:1: micrograph number 2 where 1 was expected"},
        {"1 12000 13000 5 0 0.1 4\n1 12000 13000 5 0 0.1 4\n3 12000 13000 5 0 0.1 4\n",
         "df.txt:3: micrograph number 3 where 2 was expected"},
        {"1 12000 13000 5 0 0.1 4\n1.5 12000 13000 5 0 0.1 4\n", "df.txt:2: micrograph number 1.5 where 2 was expected"},
        {"12000 13000 5\n1 12000 13000 5 0 0.1 4\n", "df.txt:2: 7 numbers where line 1 has 3"},
        {"1 12000 13000 5 0 0.1 4 1 2 3\n12000\n", "df.txt:2: 1 numbers where line 1 has 10"},
        {"1 12000 13000 5 0 0.1\n", "df.txt:1: 6 numbers: expected 1 (defocus), 3 (defocus 1, defocus 2, angle) or "
                                    "7 or more (CTFFIND's output)"},
        // Concatenated files of two microscopes: one list has one.
        {"# acceleration voltage: 300 keV ; spherical aberration: 2.7 mm ; amplitude contrast: 0.07\n"
         "1 12000 11000 30 0 0.1 4\n# acceleration voltage: 300 keV ; spherical aberration: 2.7 mm ; amplitude "
         "contrast: 0.1\n1 12000 11000 30 0 0.1 4\n",
         "df.txt:3: 300 keV, Cs 2.7 mm, amplitude contrast 0.1 where line 1 gave 300 keV, 2.7 mm, 0.07: the "
         "micrographs of one defocus file must come from one microscope"},
        {"1 12000 13000 5 0.7 0.1 4\n", "df.txt:1: additional phase shift 0.7 rad: the CTF model here has no phase shift"},
        {"nan\n", "df.txt:1: the defocus nan is not finite"},
        {"1e39 1 0\n", "df.txt:1: the defocus 1e+39, 1 is not finite"},
        {"1 2 inf\n", "df.txt:1: the astigmatism angle inf is not finite"},
        {"+-5\n", "df.txt:1: '+-5' is not a number"},
        {"0x10\n", "df.txt:1: '0x10' is not a number"},
        // Micrometres where Angstrom belong, in each layout.
        {"1.2\n", "df.txt:1: defocus 1.2: expected a defocus in Angstrom, positive for underfocus: 0, or from 100 to "
                  "200000 (20 um) underfocus or -100 to -50000 overfocus (1.2 looks like micrometres: 12000 Angstrom)"},
        {"12000 11000 30\n12000 1.1 30\n", "df.txt:2: defocus 2 1.1: expected a defocus in Angstrom"},
        {"1 -60000 12000 0 0 0.1 4\n", "df.txt:1: defocus 1 -60000: expected a defocus in Angstrom"},
        // CTFFIND's header line: all three values, in their units and ranges, and one microscope.
        {"# acceleration voltage: 300.0 keV ; spherical aberration: 2.70 mm\n1 12000 11000 30 0 0.1 4\n",
         "df.txt:1: a microscope line needs 'acceleration voltage: KV keV ; spherical aberration: CS mm ; amplitude "
         "contrast: FRACTION', as CTFFIND writes it"},
        {"# acceleration voltage: high keV ; spherical aberration: 2.7 mm ; amplitude contrast: 0.07\n12000\n",
         "df.txt:1: a microscope line needs"},
        {"# acceleration voltage: 300000 V ; spherical aberration: 2.7 mm ; amplitude contrast: 0.07\n12000\n",
         "df.txt:1: acceleration voltage 300000 in 'V': expected keV"},
        {"# acceleration voltage: 300000 keV ; spherical aberration: 2.7 mm ; amplitude contrast: 0.07\n12000\n",
         "df.txt:1: acceleration voltage 300000: expected an accelerating voltage in kV, from 60 to 1000 (300000 "
         "looks like volts: 300 kV)"},
        {"# acceleration voltage: 300 keV ; spherical aberration: 2700 um ; amplitude contrast: 0.07\n12000\n",
         "df.txt:1: spherical aberration 2700 in 'um': expected mm"},
        {"# acceleration voltage: 300 keV ; spherical aberration: 2.7 mm ; amplitude contrast: 7\n12000\n",
         "df.txt:1: amplitude contrast 7: expected an amplitude contrast as a fraction, from 0 to 0.5"},
        {"# acceleration voltage: 300 keV ; spherical aberration: 2.7 mm ; amplitude contrast: 0.07\n12000\n"
         "# acceleration voltage: 200 keV ; spherical aberration: 2.7 mm ; amplitude contrast: 0.07\n",
         "df.txt:3: 200 keV, Cs 2.7 mm, amplitude contrast 0.07 where line 1 gave 300 keV, 2.7 mm, 0.07"},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.text);
        EXPECT_EQ(p.status, mrcImageJobBadInput) << c.text;
        EXPECT_EQ(p.message.substr(0, std::strlen(c.message)), c.message) << c.text;
        EXPECT_EQ(p.list.count, -1) << c.text;  // left as it was
        // Nothing has to be freed in this loop, since a refused text must not leave an allocated
        // list behind.
        EXPECT_EQ(p.list.defocus, nullptr);
    }
}

TEST(DefocusRead, AFileOrWhyNot) {
    // An array and not a pointer to a literal, because mkstemp writes the final name over the X
    // characters.
    char path[] = "/tmp/defocus_test_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char text[] = "11000 10000 20\n12000 12000 0\n";
    // One byte less than the array, to keep the string's terminating NUL out of the file; a NUL is
    // itself a fault, as tested below.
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
    // Cut at the NUL, the text would read as two valid lines, 12000 and 1 or a shortened number.
    // The reader must therefore notice the byte in the file's contents and not rely on the end of
    // the C string.
    std::fputs("12000\n1", f);
    // Written separately because fputs stops at a NUL and cannot write one.
    std::fputc('\0', f);
    std::fclose(f);
    EXPECT_EQ(lmrcImageCTFDefocusRead(&list, path, message, sizeof message), mrcImageJobBadInput);
    EXPECT_EQ(std::string(message), std::string(path) + ": holds a NUL byte, not a text file of defocus values");
    f = std::fopen(path, "wb");
    std::fputs("12000\n1 2\n", f);
    std::fclose(f);
    EXPECT_EQ(lmrcImageCTFDefocusRead(&list, path, message, sizeof message), mrcImageJobBadInput);
    // The messages of the parser carry the path as the file's name, followed by the line, here 2,
    // where two numbers fit no layout.
    EXPECT_EQ(std::string(message).rfind(std::string(path) + ":2: 2 numbers", 0), 0u) << message;
    // With the file gone, the same path tests the failure to open, whose reason is the system's
    // own text.
    unlink(path);
    EXPECT_EQ(lmrcImageCTFDefocusRead(&list, path, message, sizeof message), mrcImageJobBadInput);
    EXPECT_EQ(std::string(message), std::string(path) + ": cannot open: No such file or directory");
    // The list was emptied before the three refusals, and none of them may put anything into it.
    EXPECT_EQ(list.count, 0);
}

// A FIFO that nobody writes to reads as an empty file instead of hanging
// (the test would time out); a directory and an endless device are refused.
TEST(DefocusRead, AFifoWithoutWriterOrADirectoryDoesNotHang) {
    char dir[] = "/tmp/defocus_fifo_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/df";
    // Nobody opens this pipe for writing, and an ordinary blocking open for reading would wait for
    // a writer forever.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    lmrcImageCTFDefocusList list{};
    char message[256] = "";
    // No data means no defocus lines, so this ends as bad input. The message only has to mention
    // the path.
    EXPECT_EQ(lmrcImageCTFDefocusRead(&list, fifo.c_str(), message, sizeof message), mrcImageJobBadInput);
    EXPECT_NE(std::string(message).find(fifo), std::string::npos) << message;
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(lmrcImageCTFDefocusRead(&list, dir, message, sizeof message), mrcImageJobBadInput);
    EXPECT_EQ(std::string(message), std::string(dir) + ": is a directory, not a file");
    // This device never reaches an end, so it must be refused by its file type before any attempt
    // to read it whole.
    EXPECT_EQ(lmrcImageCTFDefocusRead(&list, "/dev/zero", message, sizeof message), mrcImageJobBadInput);
    EXPECT_EQ(std::string(message), "/dev/zero: not a regular file or a pipe");
    // The pipe goes first, because rmdir removes only an empty directory.
    unlink(fifo.c_str());
    rmdir(dir);
}

}  // namespace
