// Private to the image core: an MRC file opened for reading and its header
// read and checked, what mrcFileRead and mrcFileReadHeader share.
//
// The header is checked before anything is allocated, one named check at a
// time, so a file that announces a huge image but is short is refused without
// reserving memory for it.
#pragma once

#include "mrcImageRecord.h"
#include "mrcStorage.h"

#include <cstddef>
#include <cstdint>

namespace mrccore {

// A regular file open for reading, closed when it goes; bytes its size when
// opened.
struct InputFile {
    int fd = -1;
    long long bytes = 0;
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();
};

// Opens filename (named `name` in messages): only a regular file, a FIFO or
// a device refused before it is opened, and never waited on should one take
// the file's place in between.  False with the fault reported.
bool openImageFile(InputFile* file, const char* filename, const char* name, char* message, size_t messageSize);

// Reads up to `bytes` into `into`, fewer only at the end of the file or on
// an error (errno then says which).
size_t readUpTo(int fd, void* into, size_t bytes);

// The header of a file, checked.
struct CheckedHeader {
    unsigned char bytes[MRC_HEADER_BYTES];  // its numbers in the machine's order; texts and the stamp as on file
    bool swap;                              // the file is in the other byte order
    int32_t width;                          // N.x of the record: a complex file's real width
    Layout layout;                          // the data as the file stores them
};

// Reads the header from the start of the file and runs the checks on it
// (not an MRC file, mode, size, extended header, data the file must hold),
// each refusal naming the fault, and the stamp when it contradicts the data's
// byte order.  False with the fault reported.
bool readCheckedHeader(const InputFile& file, const char* name, CheckedHeader* header, char* message,
                       size_t messageSize);

// The file opened and its header read and checked (openImageFile,
// readCheckedHeader); a null filename refused as none.  False with the fault
// reported, naming the file.
bool openCheckedFile(InputFile* file, CheckedHeader* header, const char* filename, char* message,
                     size_t messageSize);

// The refusal of a read that ended early on a file that was long enough: it
// shrank, or a read failed (errno says which).
void reportShortRead(const InputFile& file, const char* name, long long atLeast, char* message, size_t messageSize);

}  // namespace mrccore
