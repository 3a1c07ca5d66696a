// Private to the image core: an MRC file opened for reading and its header
// read and checked, the record's view of it and its pixels read into a
// record: what mrcFileRead, mrcFileReadSections, mrcFileReadHeader,
// mrcFileDescribe and mrcFileReadBlock share.
//
// The header is checked before anything is allocated, one named check at a
// time, so a file that announces a huge image but is short is refused without
// reserving memory for it.
#pragma once

#include "mrcImageCore.h"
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

// Reads up to `bytes` into `into` from byte `offset` of the file, fewer only
// at its end or on an error (errno then says which).
size_t readUpToAt(int fd, void* into, size_t bytes, long long offset);

// The byte order a header's machine stamp names: 1 little-endian, 0
// big-endian, -1 none known.
int stampOrder(const unsigned char* header);

// What a record read from a checked file is made of: its header as the
// record holds it (the machine's stamp, Length the pixel size, cell / M;
// N.x the real width; Mode 6 for IMOD's unsigned bytes) and its values'
// layout in memory.
struct RecordView {
    mrcImageHeader header;
    Layout held;
    bool unsignedBytes;  // IMOD's unsigned bytes, held as 16-bit values
};

// The record's view of a checked file; false with the fault reported when
// its values could not be held (IMOD's bytes widened past memory's counts).
bool recordView(const CheckedHeader& checked, const char* name, RecordView* view, char* message,
                size_t messageSize);

// Gives the record fresh storage holding rows row .. row + rows - 1 of
// sections section .. section + sections - 1 of a checked file (inside its
// image), as the record holds them: each value in the machine's byte order,
// IMOD's unsigned bytes widened to 16 bits.  False with the fault reported
// and the record without storage.
bool readPixels(mrcImage* mrc, const InputFile& file, const CheckedHeader& checked, const RecordView& view,
                const char* name, int32_t section, int32_t sections, int32_t row, int32_t rows, char* message,
                size_t messageSize);

// The record takes the view's header, with N.y rows and N.z sections, and
// the file's byte order, "MAP " stamp and where its pixels start.
void takeView(mrcImage* mrc, const CheckedHeader& checked, const RecordView& view, int32_t rows, int32_t sections);

// What every reader into a record does first: message cleared, a null
// record refused, its core fields cleared (whatever they held is neither
// read nor released), then the file opened, its header checked and the
// record's view of it made.  False with the fault reported.
bool openForRecord(mrcImage* mrc, InputFile* file, CheckedHeader* header, RecordView* view, const char* filename,
                   char* message, size_t messageSize);

}  // namespace mrccore
