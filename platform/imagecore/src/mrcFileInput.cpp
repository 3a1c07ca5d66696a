// An MRC file of either byte order opened and its header checked, the
// record's view of it, and its pixels read (mrcFileInput.h).

#include "mrcFileInput.h"

#include "mrcFileFormat.h"
#include "mrcImageFile.h"

#include <cerrno>
#include <cinttypes>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mrccore {

namespace {

int32_t headerInt(const unsigned char* header, size_t offset, bool swap)
{
    int32_t v = loadInt(header, offset);
    if (swap) swapBytes(&v, 1, 4);
    return v;
}

// A reading of the header that gives a known mode, positive sizes and data
// that fit in the file.
bool plausible(const unsigned char* header, bool swap, long long fileBytes)
{
    const int32_t nx = headerInt(header, 0, swap), ny = headerInt(header, 4, swap),
                  nz = headerInt(header, 8, swap), mode = headerInt(header, 12, swap),
                  nsymbt = headerInt(header, 92, swap);
    if (!isKnownMode(mode) || nx <= 0 || ny <= 0 || nz <= 0 || nsymbt < 0) return false;
    Layout layout;
    char ignored[8];
    if (!layoutFor(nx, ny, nz, mode, &layout, ignored, sizeof ignored)) return false;
    return static_cast<long long>(MRC_HEADER_BYTES) + nsymbt + static_cast<long long>(layout.bytes) <=
           fileBytes;
}

// Whether the file's numbers must be swapped into the machine's order.
bool fileNeedsSwap(const unsigned char* header, long long fileBytes)
{
    const bool hostLittle = hostIsLittleEndian();
    const int stamped = stampOrder(header);
    if (stamped >= 0) return (stamped == 1) != hostLittle;
    if (plausible(header, false, fileBytes)) return false;
    if (plausible(header, true, fileBytes)) return true;
    // Neither fits: take the order with a known mode, so the checks below
    // name the fault that remains.
    return !isKnownMode(headerInt(header, 12, false)) && isKnownMode(headerInt(header, 12, true));
}

const char* orderName(bool little) { return little ? "little-endian" : "big-endian"; }

// Mode 0 from IMOD without its signed-bytes flag: unsigned bytes.
bool imodUnsignedBytes(const unsigned char* header)
{
    return loadInt(header, 12) == mrcCharImage && loadInt(header, kImodStampOffset) == kImodStamp &&
           (loadInt(header, kImodFlagsOffset) & kImodSignedBytes) == 0;
}

// Bytes 0 .. 255 read into the second half of `pixels` widened in place to
// 16-bit unsigned values over the whole: each byte is read before the value
// it becomes overwrites anything not yet read.
void widenBytes(char* pixels, size_t count)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(pixels) + count;
    for (size_t i = 0; i < count; ++i) {
        const uint16_t v = bytes[i];
        std::memcpy(pixels + 2 * i, &v, 2);
    }
}

}  // namespace

int stampOrder(const unsigned char* header)
{
    const unsigned char a = header[kStampOffset], b = header[kStampOffset + 1];
    if (a == 0x44 && (b == 0x44 || b == 0x41 || b == 0x00)) return 1;
    if (a == 0x11 && b == 0x11) return 0;
    return -1;
}

InputFile::~InputFile()
{
    if (fd >= 0) ::close(fd);
}

bool openImageFile(InputFile* file, const char* filename, const char* name, char* message, size_t messageSize)
{
    // Only a regular file is read.  A FIFO or a device is refused before it
    // is opened, and the open cannot block should one take the file's place
    // in between; the descriptor's own type is what counts.
    struct stat info;
    if (::stat(filename, &info) != 0) {
        report(message, messageSize, name, "cannot open: %s", std::strerror(errno));
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        report(message, messageSize, name, "not a regular file");
        return false;
    }
    file->fd = ::open(filename, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file->fd < 0) {
        report(message, messageSize, name, "cannot open: %s", std::strerror(errno));
        return false;
    }
    if (::fstat(file->fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        report(message, messageSize, name, "not a regular file");
        return false;
    }
    file->bytes = static_cast<long long>(info.st_size);
    return true;
}

void reportShortRead(const InputFile& file, const char* name, long long atLeast, char* message, size_t messageSize)
{
    if (errno != 0)
        report(message, messageSize, name, "read error: %s", std::strerror(errno));
    else
        report(message, messageSize, name, "the file shrank while being read: it had %lld bytes, and ended after %lld",
               file.bytes, atLeast);
}

bool readCheckedHeader(const InputFile& file, const char* name, CheckedHeader* checked, char* message,
                       size_t messageSize)
{
    unsigned char* header = checked->bytes;
    const long long fileBytes = file.bytes;
    const size_t headerBytes = readUpToAt(file.fd, header, MRC_HEADER_BYTES, 0);
    if (headerBytes != MRC_HEADER_BYTES) {
        if (fileBytes >= MRC_HEADER_BYTES || errno != 0)
            reportShortRead(file, name, static_cast<long long>(headerBytes), message, messageSize);
        else if (headerBytes >= kStampOffset && std::memcmp(header + kMapOffset, "MAP ", 4) != 0)
            report(message, messageSize, name,
                   "not an MRC file: %lld bytes, fewer than a header's %d, and no \"MAP \" at byte 208",
                   fileBytes, MRC_HEADER_BYTES);
        else
            report(message, messageSize, name,
                   "truncated header: file has %lld bytes, a header needs %d", fileBytes,
                   MRC_HEADER_BYTES);
        return false;
    }
    const bool swap = fileNeedsSwap(header, fileBytes);
    // A stamp that names an order in which the header makes no sense, when
    // the other order reads sanely, is itself the fault: every refusal below
    // says so.
    char stampNote[200] = "";
    const int stamped = stampOrder(header);
    if (stamped >= 0 && !plausible(header, swap, fileBytes) && plausible(header, !swap, fileBytes)) {
        const bool other = !swap;
        std::snprintf(stampNote, sizeof stampNote,
                      "; the machine stamp %02x %02x names %s order, but only %s order gives a sane "
                      "header (mode %" PRId32 ", %" PRId32 " x %" PRId32 " x %" PRId32
                      "): the stamp disagrees with the data's byte order",
                      header[kStampOffset], header[kStampOffset + 1], orderName(stamped == 1),
                      orderName(stamped != 1), headerInt(header, 12, other), headerInt(header, 0, other),
                      headerInt(header, 4, other), headerInt(header, 8, other));
    }
    if (swap) mrcFileHeaderSwap(reinterpret_cast<mrcImageHeader*>(header));
    checked->swap = swap;

    mrcImageHeader h;
    std::memcpy(h.All, header, MRC_HEADER_BYTES);
    const _mrcImageHeader& c = h.Cont;

    // Named checks, in order; each refuses with its own message.
    char fault[200];
    auto refuse = [&]() {
        report(message, messageSize, name, "%s%s", fault, stampNote);
        return false;
    };
    // Text or another format: no stamp, and no mode or size an image has.
    if (std::memcmp(header + kMapOffset, "MAP ", 4) != 0 &&
        (!isKnownMode(c.Mode) || c.N.x <= 0 || c.N.y <= 0 || c.N.z <= 0)) {
        report(message, messageSize, name,
               "not an MRC file: no \"MAP \" at byte 208, and read as one it would have mode %" PRId32
               " and size %" PRId32 " x %" PRId32 " x %" PRId32,
               c.Mode, c.N.x, c.N.y, c.N.z);
        return false;
    }
    if (!isKnownMode(c.Mode)) {
        std::snprintf(fault, sizeof fault, "unknown mode %" PRId32, c.Mode);
        return refuse();
    }
    if (c.N.x <= 0 || c.N.y <= 0 || c.N.z <= 0) {
        std::snprintf(fault, sizeof fault, "non-positive size %" PRId32 " x %" PRId32 " x %" PRId32,
                      c.N.x, c.N.y, c.N.z);
        return refuse();
    }
    // On disk a complex file's NX counts its stored columns, which stand for
    // 2 (NX - 1) real ones (NX = 1: one).
    const bool complex = mrcImageModeIsComplex(c.Mode) != 0;
    if (complex && c.N.x - 1 > INT32_MAX / 2) {
        std::snprintf(fault, sizeof fault,
                      "complex width overflow: %" PRId32 " stored columns stand for more than %" PRId32
                      " real ones",
                      c.N.x, INT32_MAX);
        return refuse();
    }
    checked->width = complex && c.N.x > 1 ? 2 * (c.N.x - 1) : c.N.x;
    char reason[160];
    if (!layoutFor(checked->width, c.N.y, c.N.z, c.Mode, &checked->layout, reason, sizeof reason)) {
        std::snprintf(fault, sizeof fault,
                      "byte count overflow: %" PRId32 " x %" PRId32 " x %" PRId32
                      " pixels of mode %" PRId32 " need more bytes than memory can address",
                      c.N.x, c.N.y, c.N.z, c.Mode);
        return refuse();
    }
    if (c.NSYMBT < 0) {
        std::snprintf(fault, sizeof fault, "negative extended header size: NSYMBT %" PRId32, c.NSYMBT);
        return refuse();
    }
    const long long afterHeader = fileBytes - MRC_HEADER_BYTES;
    if (c.NSYMBT > afterHeader) {
        std::snprintf(fault, sizeof fault,
                      "extended header past end of file: NSYMBT %" PRId32
                      ", file has %lld bytes after the header",
                      c.NSYMBT, afterHeader);
        return refuse();
    }
    const long long dataBytes = afterHeader - c.NSYMBT;
    if (static_cast<unsigned long long>(dataBytes) < checked->layout.bytes) {
        std::snprintf(fault, sizeof fault, "truncated data: header announces %zu bytes, file has %lld",
                      checked->layout.bytes, dataBytes);
        return refuse();
    }
    return true;
}

bool openCheckedFile(InputFile* file, CheckedHeader* header, const char* filename, char* message,
                     size_t messageSize)
{
    const char* name = filename != nullptr ? filename : "(null)";
    if (filename == nullptr) {
        report(message, messageSize, name, "no file name");
        return false;
    }
    return openImageFile(file, filename, name, message, messageSize) &&
           readCheckedHeader(*file, name, header, message, messageSize);
}

size_t readUpToAt(int fd, void* into, size_t bytes, long long offset)
{
    // Large reads go in pieces, since one call moves at most about 2 GiB.
    char* at = static_cast<char*>(into);
    size_t done = 0;
    errno = 0;
    while (done < bytes) {
        const size_t piece = bytes - done < (size_t{1} << 30) ? bytes - done : (size_t{1} << 30);
        const ssize_t n = ::pread(fd, at + done, piece, static_cast<off_t>(offset + static_cast<long long>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool recordView(const CheckedHeader& checked, const char* name, RecordView* view, char* message, size_t messageSize)
{
    std::memcpy(view->header.All, checked.bytes, MRC_HEADER_BYTES);
    unsigned char* header = view->header.All;
    _mrcImageHeader& c = view->header.Cont;
    // A swapped header's stamp names the order it now has.
    if (checked.swap) putMachineStamp(header, hostIsLittleEndian());
    // IMOD's unsigned bytes are held as 16-bit unsigned values, so that 200
    // stays 200 in every operation and result.
    view->unsignedBytes = imodUnsignedBytes(checked.bytes);
    view->held = checked.layout;
    char reason[160];
    if (view->unsignedBytes &&
        !layoutFor(checked.width, c.N.y, c.N.z, mrcUShortImage, &view->held, reason, sizeof reason)) {
        report(message, messageSize, name,
               "byte count overflow: %" PRId32 " x %" PRId32 " x %" PRId32
               " unsigned bytes held as 16-bit values need more bytes than memory can address",
               c.N.x, c.N.y, c.N.z);
        return false;
    }
    if (view->unsignedBytes) c.Mode = mrcUShortImage;
    // In memory Length is the pixel size: cell / M in single precision.
    const mrcImageParaTypeInteger m[3] = {c.M.x, c.M.y, c.M.z};
    mrcImageParaTypeReal* length[3] = {&c.Length.x, &c.Length.y, &c.Length.z};
    for (int a = 0; a < 3; ++a)
        if (m[a] > 0) *length[a] = *length[a] / static_cast<float>(m[a]);
    c.N.x = checked.width;
    return true;
}

namespace {

// `pixels` stored values as the file holds them, read into the last bytes of
// `held` (which has room for them as the record holds them, fileBytesAt),
// made the record's: each value in the machine's byte order, IMOD's unsigned
// bytes widened over the whole of `held`.
void holdPixels(char* held, size_t pixels, const CheckedHeader& checked, bool unsignedBytes)
{
    const Layout& layout = checked.layout;
    if (checked.swap && layout.bytesPerBand > 1)
        swapBytes(held, pixels * static_cast<size_t>(layout.bands), static_cast<size_t>(layout.bytesPerBand));
    if (unsignedBytes) widenBytes(held, pixels);
}

// Where a file's `fileBytes` bytes of values go in `heldBytes` of storage,
// so that holdPixels can widen them in place.
size_t fileBytesAt(size_t heldBytes, size_t fileBytes) { return heldBytes - fileBytes; }

}  // namespace

bool readPixels(mrcImage* mrc, const InputFile& file, const CheckedHeader& checked, const RecordView& view,
                const char* name, int32_t section, int32_t sections, int32_t row, int32_t rows, char* message,
                size_t messageSize)
{
    const _mrcImageHeader& c = view.header.Cont;
    Layout layout, held;
    char reason[160];
    if (!layoutFor(c.N.x, rows, sections, checked.layout.mode, &layout, reason, sizeof reason) ||
        !layoutFor(c.N.x, rows, sections, view.held.mode, &held, reason, sizeof reason)) {
        report(message, messageSize, name, "%s", reason);
        return false;
    }
    if (!attachStorage(mrc, held)) {
        report(message, messageSize, name, "out of memory for %zu bytes of pixels", held.bytes);
        return false;
    }
    // Whole sections lie in one run of the file; rows of a section in one run
    // per section.
    const size_t rowBytes = checked.layout.bytes / static_cast<size_t>(c.N.z) / static_cast<size_t>(c.N.y);
    const size_t sectionBytes = rowBytes * static_cast<size_t>(c.N.y);
    const size_t runBytes = rowBytes * static_cast<size_t>(rows);
    const bool whole = rows == c.N.y;
    char* into = mrc->Image + fileBytesAt(held.bytes, layout.bytes);
    const long long first = MRC_HEADER_BYTES + static_cast<long long>(c.NSYMBT) +
                            static_cast<long long>(section) * static_cast<long long>(sectionBytes) +
                            static_cast<long long>(row) * static_cast<long long>(rowBytes);
    for (int32_t s = 0; s < (whole ? 1 : sections); ++s) {
        const size_t bytes = whole ? layout.bytes : runBytes;
        const long long at = first + static_cast<long long>(s) * static_cast<long long>(sectionBytes);
        const size_t got = readUpToAt(file.fd, into + static_cast<size_t>(s) * runBytes, bytes, at);
        if (got != bytes) {
            reportShortRead(file, name, at + static_cast<long long>(got), message, messageSize);
            mrcImageFree(mrc);
            return false;
        }
    }
    // The checked header's layout stands for the file's values; the part
    // read holds fewer, of the same kind.
    holdPixels(mrc->Image, layout.pixels, checked, view.unsignedBytes);
    if (view.unsignedBytes) storageOf(mrc)->unsignedBytes = 1;
    return true;
}

void takeView(mrcImage* mrc, const CheckedHeader& checked, const RecordView& view, int32_t rows, int32_t sections)
{
    mrc->Header = view.header;
    mrc->Header.Cont.N.y = rows;
    mrc->Header.Cont.N.z = sections;
    mrc->flagByteSwap = checked.swap ? 1 : 0;
    mrc->flagCCP4 = std::memcmp(checked.bytes + kMapOffset, "MAP ", 4) == 0 ? 1 : 0;
    mrc->ImageOffset = countField(MRC_HEADER_BYTES + static_cast<uint64_t>(view.header.Cont.NSYMBT));
}

bool openForRecord(mrcImage* mrc, InputFile* file, CheckedHeader* header, RecordView* view, const char* filename,
                   char* message, size_t messageSize)
{
    if (message != nullptr && messageSize > 0) message[0] = '\0';
    if (mrc == nullptr) {
        report(message, messageSize, filename != nullptr ? filename : "(null)", "no image record to read into");
        return false;
    }
    clearCoreFields(mrc);
    return openCheckedFile(file, header, filename, message, messageSize) &&
           recordView(*header, filename, view, message, messageSize);
}

}  // namespace mrccore
