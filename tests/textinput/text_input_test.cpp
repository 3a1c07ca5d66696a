// Text inputs: what each kind of input gives or why it is refused, and the
// size limit at its edge, for named inputs (by size, before reading) and
// for streams (once read past it).
#include "core_files.h"
#include "textInput.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>

using coretest::ScratchDir;

namespace {

struct Read {
    int status;
    std::string text;     // the bytes, when read
    std::string message;  // the line, when refused
};

Read readPath(const std::string& path)
{
    char* text = nullptr;
    size_t length = 0;
    char message[512] = "";
    Read r{textInputRead(path.c_str(), &text, &length, message, sizeof message), "", message};
    if (r.status == textInputDone) {
        EXPECT_NE(text, nullptr);
        EXPECT_EQ(text[length], '\0') << "the text ends in a NUL";
        r.text.assign(text, length);
    } else {
        EXPECT_EQ(text, nullptr);
    }
    textInputFree(text);
    return r;
}

// A sparse file of `bytes` zero bytes: a long file that costs nothing.
void sparse(const std::string& path, off_t bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, bytes), 0);
    ::close(fd);
}

void put(const std::string& path, const std::string& text)
{
    coretest::writeBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}

const off_t kLimit = static_cast<off_t>(TEXT_INPUT_MAX_BYTES);
const std::string kTooLong = ": longer than the 64 MiB a text input may have";

// Each case prepares an input and gives what must come of it: its text, or
// the message's end after "path".
struct Input {
    const char* name;
    std::function<std::string(const ScratchDir&)> prepare;  // returns the path
    int status;
    std::string text;
    std::string fault;
};

class NamedInput : public ::testing::TestWithParam<Input> {};

TEST_P(NamedInput, IsReadOrRefused)
{
    const Input& c = GetParam();
    ScratchDir dir;
    const std::string path = c.prepare(dir);
    const Read r = readPath(path);
    EXPECT_EQ(r.status, c.status) << r.message;
    if (c.status == textInputDone) {
        EXPECT_EQ(r.text.size(), c.text.size());
        EXPECT_TRUE(r.text == c.text);
    } else {
        EXPECT_EQ(r.message, path + c.fault);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, NamedInput,
    ::testing::Values(
        Input{"text", [](const ScratchDir& d) { put(d.file("a.txt"), "1 2\n3 4\n"); return d.file("a.txt"); },
              textInputDone, "1 2\n3 4\n", ""},
        Input{"empty", [](const ScratchDir& d) { put(d.file("e.txt"), ""); return d.file("e.txt"); }, textInputDone,
              "", ""},
        // NUL bytes are the caller's to judge; the length counts them.
        Input{"nul_bytes",
              [](const ScratchDir& d) {
                  put(d.file("n.txt"), std::string("a\0b", 3));
                  return d.file("n.txt");
              },
              textInputDone, std::string("a\0b", 3), ""},
        Input{"just_the_limit",
              [](const ScratchDir& d) {
                  sparse(d.file("full.txt"), kLimit);
                  return d.file("full.txt");
              },
              textInputDone, std::string(TEXT_INPUT_MAX_BYTES, '\0'), ""},
        Input{"a_byte_past_the_limit",
              [](const ScratchDir& d) {
                  sparse(d.file("long.txt"), kLimit + 1);
                  return d.file("long.txt");
              },
              textInputRefused, "", kTooLong},
        // Opened without waiting: with nobody writing, it is empty.
        Input{"fifo_without_writer",
              [](const ScratchDir& d) {
                  EXPECT_EQ(::mkfifo(d.file("fifo").c_str(), 0600), 0);
                  return d.file("fifo");
              },
              textInputDone, "", ""},
        Input{"endless_device", [](const ScratchDir&) { return std::string("/dev/zero"); }, textInputRefused, "",
              ": not a regular file or a pipe"},
        Input{"directory", [](const ScratchDir& d) { return d.path(); }, textInputRefused, "",
              ": is a directory, not a file"},
        Input{"missing", [](const ScratchDir& d) { return d.file("none.txt"); }, textInputRefused, "",
              ": cannot open: No such file or directory"}),
    [](const ::testing::TestParamInfo<Input>& info) { return std::string(info.param.name); });

// A FIFO with a writer, named as a file: its bytes, as `prog <(...)` gives.
// The writer's end is open (O_RDWR never waits) before the read begins, and
// closes once the reader has taken every byte, which ends the read.
TEST(NamedInput, AFifoWithAWriterIsReadToItsEnd)
{
    ScratchDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string text = "1 2\n3 4\n5 6\n";
    const int writer = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::thread closer([writer] {
        int pending = 1;
        while (::ioctl(writer, FIONREAD, &pending) == 0 && pending > 0) ::usleep(1000);
        ::close(writer);
    });
    const Read r = readPath(fifo);
    closer.join();
    EXPECT_EQ(r.status, textInputDone) << r.message;
    EXPECT_EQ(r.text, text);
}

// A stream through a pipe: its bytes up to the limit, refused past it.
TEST(StreamInput, IsReadUpToTheLimit)
{
    for (const size_t bytes : {size_t{0}, size_t{5}, TEXT_INPUT_MAX_BYTES, TEXT_INPUT_MAX_BYTES + 1}) {
        SCOPED_TRACE(std::to_string(bytes) + " bytes");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::thread writer([&] {
            const std::string block(65536, 'x');
            size_t left = bytes;
            while (left > 0) {
                const ssize_t n = ::write(fds[1], block.data(), std::min(left, block.size()));
                if (n <= 0) break;
                left -= static_cast<size_t>(n);
            }
            ::close(fds[1]);
        });
        char* text = nullptr;
        size_t length = 0;
        char message[256] = "";
        const int status = textInputReadDescriptor(fds[0], "standard input", &text, &length, message, sizeof message);
        ::close(fds[0]);  // a writer with more to write gets EPIPE and ends
        writer.join();
        if (bytes <= TEXT_INPUT_MAX_BYTES) {
            EXPECT_EQ(status, textInputDone) << message;
            EXPECT_EQ(length, bytes);
            EXPECT_EQ(std::string(text, length), std::string(bytes, 'x'));
        } else {
            EXPECT_EQ(status, textInputRefused);
            EXPECT_EQ(std::string(message), "standard input" + kTooLong);
            EXPECT_EQ(text, nullptr);
        }
        textInputFree(text);
    }
}

}  // namespace
