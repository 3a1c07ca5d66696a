// Private to the image core: an MRC file opened and its header checked, the
// part that mrcFileRead, mrcFileReadHeader and mrcFileReadBlock share, and
// the turning of the file's pixel bytes into the ones the record holds.
#pragma once

#include "mrcImageFile.h"

#include "mrcStorage.h"

#include <cstddef>
#include <unistd.h>

namespace mrccore {

struct FileCloser {
    int fd = -1;
    FileCloser() = default;
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;
    ~FileCloser()
    {
        if (fd >= 0) ::close(fd);
    }
};

// A regular file whose header passed every check, and what the checks found.
struct CheckedFile {
    FileCloser file;
    // As the record holds it: the machine's byte order, Length the pixel
    // size, N.x the real width of a transform, Mode 6 for IMOD's unsigned
    // bytes.
    mrcImageHeader header;
    Layout layout;  // the pixels as the file stores them
    Layout held;    // ... and as the record holds them
    bool swap = false;           // the file's numbers are in the other byte order
    bool unsignedBytes = false;  // IMOD's unsigned bytes, held as 16-bit values
    mrcFileFacts facts{};
};

// Opens `filename` (only a regular file, never waited on) and checks its
// header one named check at a time, as mrcImageFile.h describes: 0, or -1
// with the fault in message.  Allocates nothing for the pixels.
int openChecked(const char* filename, CheckedFile* checked, char* message, size_t messageSize);

// What every reader does first: message cleared, the record's core fields
// cleared (whatever they held is neither read nor released), then the file
// opened and checked into *checked.  0, or -1 with the fault in message (a
// null record among them).
int openForRecord(mrcImage* mrc, const char* filename, CheckedFile* checked, char* message, size_t messageSize);

// Reads up to `bytes` into `into` from the descriptor's position, fewer only
// at the end of the file or on an error (errno then says which).
size_t readUpTo(int fd, void* into, size_t bytes);

// The same from byte `offset` on, leaving the position alone.
size_t readUpToAt(int fd, void* into, size_t bytes, long long offset);

// `pixels` stored values as the file has them, read into the last bytes of
// `held` (which has room for them as the record holds them), made the
// record's: each value in the machine's byte order, IMOD's unsigned bytes
// widened over the whole of `held`.
void holdPixels(char* held, size_t pixels, const CheckedFile& checked);

// Where the file's stored values of `pixels` pixels go in `held` bytes of
// storage, so that holdPixels can widen them in place.
inline size_t fileBytesAt(size_t heldBytes, size_t fileBytes) { return heldBytes - fileBytes; }

// "file: fault", for a short read of a file that had `fileBytes` bytes and
// ended after `atLeast`.
void reportShortRead(char* message, size_t size, const char* name, long long fileBytes, long long atLeast);

}  // namespace mrccore
