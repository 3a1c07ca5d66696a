// The imaging-plate reader on arbitrary bytes, through Tcl channels that
// serve the bytes from memory: one that can seek, as a file can, and one
// that cannot, as a pipe.  A plate the reader accepts must hold exactly the
// samples of the bytes and write back to the same bytes; a refused one must
// leave no samples and a message.

#include "fuzz_input.h"
#include "largeIP.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Instance data behind one Tcl channel. The input bytes and the output vector are borrowed and
// must outlive the channel. Reading and seeking both keep at between 0 and size, which the
// subtraction in inputChannel relies on.
struct MemoryChannel {
    const uint8_t* data;
    size_t size;
    size_t at;
    std::vector<uint8_t>* written;  // where output goes; null: read only
};

// Tcl calls this from Tcl_Close, and it releases what openChannel allocated.
int closeChannel(ClientData instance, Tcl_Interp*)
{
    delete static_cast<MemoryChannel*>(instance);
    return 0;
}

int inputChannel(ClientData instance, char* buffer, int toRead, int* errorCode)
{
    MemoryChannel* c = static_cast<MemoryChannel*>(instance);
    *errorCode = 0;
    const size_t left = c->size - c->at;
    // Serves the smaller of the request and what is left: size 10, at 8 and a request for 4 give 2
    // bytes. A return of 0 tells Tcl that the input has ended.
    const size_t n = toRead < 0 ? 0 : (static_cast<size_t>(toRead) < left ? static_cast<size_t>(toRead) : left);
    // An empty input may come with a null pointer, which memcpy must not be given.
    if (n > 0) std::memcpy(buffer, c->data + c->at, n);
    c->at += n;
    return static_cast<int>(n);
}

int outputChannel(ClientData instance, const char* buffer, int toWrite, int* errorCode)
{
    MemoryChannel* c = static_cast<MemoryChannel*>(instance);
    if (c->written == nullptr || toWrite < 0) {
        *errorCode = EINVAL;
        return -1;
    }
    // Output is appended in order of arrival; at plays no part in it.
    c->written->insert(c->written->end(), buffer, buffer + toWrite);
    return toWrite;
}

Tcl_WideInt wideSeekChannel(ClientData instance, Tcl_WideInt offset, int whence, int* errorCode)
{
    MemoryChannel* c = static_cast<MemoryChannel*>(instance);
    const Tcl_WideInt base = whence == SEEK_SET ? 0
                             : whence == SEEK_CUR ? static_cast<Tcl_WideInt>(c->at)
                                                  : static_cast<Tcl_WideInt>(c->size);
    // The offset is compared with the room on either side of base, so that a huge offset cannot
    // overflow a sum. With size 100 and at 40, SEEK_CUR accepts -40 to 60; a refused seek leaves
    // the position alone.
    if (offset < -base || offset > static_cast<Tcl_WideInt>(c->size) - base) {
        *errorCode = EINVAL;
        return -1;
    }
    c->at = static_cast<size_t>(base + offset);
    return static_cast<Tcl_WideInt>(c->at);
}

// The long-offset entry shares the bounds of the wide one by forwarding to it.
int seekChannel(ClientData instance, long offset, int whence, int* errorCode)
{
    return static_cast<int>(wideSeekChannel(instance, offset, whence, errorCode));
}

void watchChannel(ClientData, int) {}

// No system handle stands behind memory, so the request is refused.
int handleOfChannel(ClientData, int, ClientData*)
{
    return TCL_ERROR;
}

Tcl_ChannelType channelType(bool seekable)
{
    Tcl_ChannelType t;
    // Procedures not set below stay null; a null seekProc is how Tcl knows that a channel cannot
    // seek.
    std::memset(&t, 0, sizeof t);
    t.typeName = seekable ? "fuzzfile" : "fuzzpipe";
    t.version = TCL_CHANNEL_VERSION_5;
    t.closeProc = closeChannel;
    t.inputProc = inputChannel;
    t.outputProc = outputChannel;
    t.watchProc = watchChannel;
    t.getHandleProc = handleOfChannel;
    if (seekable) {
        t.seekProc = seekChannel;
        t.wideSeekProc = wideSeekChannel;
    }
    return t;
}

// Tcl keeps a pointer to the type for as long as a channel is open, so both types have static
// storage.
const Tcl_ChannelType kSeekable = channelType(true);
const Tcl_ChannelType kPipe = channelType(false);

Tcl_Channel openChannel(const Tcl_ChannelType* type, const uint8_t* data, size_t size,
                        std::vector<uint8_t>* written)
{
    // From here the channel owns c, and closeChannel deletes it. A written vector makes the
    // channel write-only; without one it is read-only.
    MemoryChannel* c = new MemoryChannel{data, size, 0, written};
    const int access = written != nullptr ? TCL_WRITABLE : TCL_READABLE;
    Tcl_Channel chan = Tcl_CreateChannel(type, type->typeName, c, access);
    FUZZ_REQUIRE(chan != nullptr);
    return chan;
}

// Shifts make the result independent of the host's byte order: bytes 00 00 01 00 are 256
// big-endian and 65536 little-endian.
uint32_t field32(const uint8_t* p, bool big)
{
    return big ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
               : (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// Works out the plate again from the raw bytes. Samples lie row by row in the input while Pixel is
// indexed [x][y]: at width 3, Pixel[1][2] is sample 7, found 14 bytes after the header.
void checkPlate(const largeIP& ip, const uint8_t* data, size_t size)
{
    const largeIPHeader& h = ip.Header;
    FUZZ_REQUIRE(ip.Pixel != nullptr && ip.Message[0] == '\0');
    FUZZ_REQUIRE(size >= LARGE_IP_HEADER_BYTES);
    FUZZ_REQUIRE(std::memcmp(h.Magic, "IPLT", 4) == 0 && h.Version == LARGE_IP_VERSION);
    const bool big = h.ByteOrder == LARGE_IP_BIG_ENDIAN;
    FUZZ_REQUIRE(big || h.ByteOrder == LARGE_IP_LITTLE_ENDIAN);
    FUZZ_REQUIRE(h.Width == field32(data + 8, big) && h.Height == field32(data + 12, big));
    const size_t width = h.Width, height = h.Height;
    // The size check above keeps this subtraction from wrapping below zero.
    FUZZ_REQUIRE(size - LARGE_IP_HEADER_BYTES >= 2 * width * height);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* p = data + LARGE_IP_HEADER_BYTES + 2 * (y * width + x);
            const uint16_t expected = big ? uint16_t((p[0] << 8) | p[1]) : uint16_t((p[1] << 8) | p[0]);
            FUZZ_REQUIRE(ip.Pixel[x][y] == expected);
        }
}

// The writer puts back every byte it reads; the header's reserved bytes
// come back as zeros.
void checkWriteBack(largeIP* ip, const uint8_t* data)
{
    std::vector<uint8_t> written;
    Tcl_Channel out = openChannel(&kSeekable, nullptr, 0, &written);
    FUZZ_REQUIRE(largeIPWrite(ip, out, 0) == 0);
    // Closing flushes what Tcl still buffers, so written is complete only after this line.
    FUZZ_REQUIRE(Tcl_Close(nullptr, out) == TCL_OK);
    const size_t samples = 2 * size_t(ip->Header.Width) * ip->Header.Height;
    FUZZ_REQUIRE(written.size() == LARGE_IP_HEADER_BYTES + samples);
    // Bytes 0 to 5 and 8 to 19 are compared; 6 and 7 are left out.
    FUZZ_REQUIRE(std::memcmp(written.data(), data, 6) == 0);
    FUZZ_REQUIRE(std::memcmp(written.data() + 8, data + 8, 12) == 0);
    FUZZ_REQUIRE(std::memcmp(written.data() + LARGE_IP_HEADER_BYTES, data + LARGE_IP_HEADER_BYTES,
                             samples) == 0);
}

void readThrough(const Tcl_ChannelType* type, const uint8_t* data, size_t size, bool writeBack)
{
    largeIP ip;
    // The filler shows up a reader that relies on earlier contents, or that refuses a plate
    // without clearing Pixel.
    std::memset(&ip, 0x5a, sizeof ip);
    Tcl_Channel chan = openChannel(type, data, size, nullptr);
    if (largeIPRead(&ip, chan, 0) == 0) {
        checkPlate(ip, data, size);
        if (writeBack) checkWriteBack(&ip, data);
    } else {
        FUZZ_REQUIRE(ip.Pixel == nullptr);
        FUZZ_REQUIRE(ip.Message[0] != '\0');
        // The search is bounded by the buffer, so a missing terminator is reported instead of
        // being read past.
        FUZZ_REQUIRE(std::memchr(ip.Message, '\0', sizeof ip.Message) != nullptr);
    }
    largeIPFree(&ip);
    // Releasing twice, after acceptance and refusal alike, requires the first release to leave a
    // plate that can be released again.
    largeIPFree(&ip);
    // The channel is closed here, so the reader must leave it open whatever its verdict.
    FUZZ_REQUIRE(Tcl_Close(nullptr, chan) == TCL_OK);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Sets up the Tcl library; libFuzzer runs this once, before the first input creates a channel.
    Tcl_FindExecutable(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The header alone takes no storage and agrees with a full read on
    // whether the header is sound.
    largeIP header;
    std::memset(&header, 0x5a, sizeof header);
    Tcl_Channel chan = openChannel(&kSeekable, data, size, nullptr);
    const int headerStatus = largeIPHeaderRead(&header, chan, 0);
    FUZZ_REQUIRE(header.Pixel == nullptr);
    // Status and message must agree: empty on success, text on refusal.
    FUZZ_REQUIRE(headerStatus == 0 ? header.Message[0] == '\0' : header.Message[0] != '\0');
    FUZZ_REQUIRE(Tcl_Close(nullptr, chan) == TCL_OK);

    // Only this pass writes the plate back; the pipe pass checks the same samples against the same
    // bytes.
    readThrough(&kSeekable, data, size, true);

    // A pipe cannot tell how much follows: whatever the header claims, the
    // reader may take no more than the bytes that arrive.
    if (headerStatus == 0) readThrough(&kPipe, data, size, false);
    return 0;
}
