/*
 * mrcImageFile.h: MRC2014 image files for mrcImage records.
 *
 * mrcFileRead fills a record from a file in either byte order, with its own
 * storage (release it with mrcImageFree).  The header arrives in the
 * machine's order; Length holds the pixel size, cell / M (an M of 0 or less
 * counts as 1); the extended header (NSYMBT bytes) is kept in
 * SymmetryOperator.  A complex file (modes 3, 4) of NX stored columns gives
 * N.x = 2 (NX - 1) (NX = 1 gives 1): the even real width whose transform has
 * NX columns.  Whatever the record's core fields held before is ignored,
 * neither read nor released.
 *
 * mrcFileReadSections reads sections first .. first + count - 1 (from 0) of
 * the file alone, seeking to where they start: the record is what
 * mrcFileRead gives but for N.z = count and the storage holding those
 * sections; every other header field (the statistics, NZSTART, M.z, the
 * extended header) is the file's.  The file passes every check a whole read
 * makes; a range outside 0 .. N.z - 1 is refused.  A count of 0 reads no
 * pixel: the record, N.z 0, holds the header and the extended header as
 * mrcFileRead gives them (reads give 0, a write of it is refused), and
 * mrcImageFree releases it.
 *
 * mrcFileWrite writes the record's storage in the machine's byte order with
 * "MAP ", the machine stamp and NVERSION 20140 (unless 20141); N and Mode
 * describe the storage (NX the stored columns of a complex image); the cell
 * is Length x M in double rounded once to a float (mrcimage::cellOf), an M
 * of 0 or less written as 1; MAPC, MAPR, MAPS all 0 become 1, 2, 3; the RMS
 * deviation of the data is stored at byte 216: NaN when the data hold NaN
 * (as mrcStatDataSet then makes AMin, AMax and AMean, so that all four say
 * so, which mrcfile's validator accepts), -1, "not determined", when it is
 * not finite otherwise (infinite values).  The file goes through outputFile.h: a regular
 * target is written under a temporary name beside it and renamed into place,
 * so it is never half written; a symbolic link is followed; a device or FIFO
 * is written directly; a directory, a read-only file or a dangling link is
 * refused.
 *
 * mrcFileWriteTo writes the same bytes into an output already open, without
 * committing it, so that a caller can commit several files together
 * (outputFileCommitAll); filename only names the file in messages.  On
 * failure the caller discards the output.
 *
 * Mode 0 is signed bytes, as MRC2014 says, except in IMOD's files of
 * unsigned bytes: IMOD's stamp (1146047817 at byte 152) with bit 0 of its
 * flags (byte 156) clear.  mrcFileRead holds those as mrcUShortImage (each
 * byte its value 0 .. 255, Mode 6 in the record), so that 200 stays 200
 * through every operation and into every result; mrcFileReadUnsignedBytes
 * says so (1) of a record read from such a file.  mrcFileWrite writes mode 0
 * as signed bytes and, where the header carries IMOD's stamp, sets bit 0 of
 * its flags to say so.
 *
 * mrcFileRead reads only regular files: anything else (a FIFO, a device) is
 * refused without being waited on.  Sizes are 64-bit, so an image of more
 * than 2 GiB is read and written where memory allows (mrcImageRecord.h: the
 * record's 32-bit counts).
 *
 * A file without "MAP " at byte 208 whose mode or size no image has, or
 * that is shorter than a header (text, another format), is refused as "not
 * an MRC file", with what its header would say.
 *
 * mrcFileReadHeader reads the header alone, checked as mrcFileRead checks
 * the file (the data the header announces must be in it) without reading
 * the data, so it is instant on a file of any size.  *header gets the 1024
 * bytes as the file holds them but for the byte order of their numbers,
 * which is the machine's: unlike mrcFileRead's record, bytes 40-51 hold the
 * cell, a complex file's NX its stored columns, IMOD's unsigned bytes mode
 * 0, and the machine stamp stays the file's.  *swapped (unless NULL) is 1
 * when the file is in the other byte order.  mrcFileHeaderSwap turns a
 * header's numbers into the other byte order (texts and the stamp stay), so
 * that a header read so and changed goes back in its file's order.
 *
 * mrcFileDescribe gives the record mrcFileRead would make of a file, its
 * header as the record holds it (the pixel size, the real width, mode 6 for
 * IMOD's unsigned bytes), checked the same way, without the pixels or the
 * extended header (NSYMBT still says the file's): the record has no storage,
 * and nothing is read past byte 1024, so a file of 100 GB takes the time of
 * a small one.  `facts` (unless NULL) receives what the record cannot say:
 * the file's byte order and machine stamp, whether "MAP " was there, IMOD's
 * unsigned bytes and where the pixels lie.
 *
 * mrcFileReadBlock reads rows `row` .. row + rows - 1 of sections `section`
 * .. section + sections - 1 (rows of stored values: a transform's N.x / 2 +
 * 1 complex columns) into a record of their own, the values as mrcFileRead
 * holds them (the machine's byte order, IMOD's unsigned bytes as mode 6):
 * its header is mrcFileDescribe's with N.y = rows and N.z = sections, and it
 * has no extended header.  A block that is empty or reaches outside the
 * image is refused.  Each call opens and checks the file anew, so calls on
 * one file may run on several threads at once; a file read in blocks is
 * read in bounded memory.
 *
 * Each returns 0 on success; otherwise non-zero, and message (if not NULL)
 * receives one line naming the file and the fault.  A failed read leaves the
 * record without storage.
 *
 * mrcImageExtendedHeaderCopy gives dst a copy of src's extended header (its
 * bytes, NSYMBT, and its type EXTTYP, header bytes 104-107), replacing the
 * one dst had: a result whose sections mean what the input's meant keeps the
 * per-section metadata.  A src of NULL, or one without an extended header,
 * leaves dst with none and EXTTYP zeroed, so the type never outlives the
 * bytes it describes.  dst must have storage (mrcInit or a read); src may be
 * dst, which then keeps its own (and loses a type that has no bytes).  Returns 0; -1 when dst has no storage or the copy cannot be
 * allocated, dst unchanged then.
 *
 * mrcImageExtendedHeaderSet gives dst a copy of `size` bytes as its extended
 * header (NSYMBT = size) and `type`, 4 characters, as EXTTYP (NULL: EXTTYP
 * zeroed), replacing the one dst had; size 0 leaves dst without one and
 * EXTTYP zeroed whatever `type` says.  dst must have storage.  Returns 0; -1
 * when dst has no storage, size is negative or beyond NSYMBT's 32 bits (or
 * bytes NULL with a size), or the copy cannot be allocated, dst unchanged
 * then.
 *
 * Compiles as C99 and as C++.
 */
#ifndef MRCIMAGEFILE_H
#define MRCIMAGEFILE_H

#include <stddef.h>
#include <stdint.h>

#include "mrcImageCore.h"
#include "outputFile.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a file's header and size say beyond the record's own fields. */
typedef struct mrcFileFacts {
    long long     fileBytes;        /* the file's size */
    long long     dataOffset;       /* where its pixels start: 1024 + NSYMBT */
    long long     dataBytes;        /* the bytes its pixels take there */
    int           littleEndian;     /* 1: its numbers are little-endian; 0: big-endian */
    int           orderStamped;     /* 1: the machine stamp names that order; 0: the stamp
                                       names none, and the order is the one in which the
                                       header reads as an image */
    unsigned char machineStamp[4];  /* bytes 212-215 as the file has them */
    int           mapStamp;         /* 1: "MAP " at byte 208; 0: an old file without it */
    int           unsignedBytes;    /* 1: IMOD's unsigned bytes, held as mrcUShortImage */
} mrcFileFacts;

int mrcFileRead(mrcImage* mrc, const char* filename, char* message, size_t messageSize);
int mrcFileReadSections(mrcImage* mrc, const char* filename, int32_t first, int32_t count, char* message,
                        size_t messageSize);
int mrcFileReadUnsignedBytes(const mrcImage* mrc);
int mrcFileReadHeader(mrcImageHeader* header, int* swapped, const char* filename, char* message,
                      size_t messageSize);
void mrcFileHeaderSwap(mrcImageHeader* header);
int mrcFileDescribe(mrcImage* mrc, mrcFileFacts* facts, const char* filename, char* message, size_t messageSize);
int mrcFileReadBlock(mrcImage* mrc, const char* filename, int section, int sections, int row, int rows,
                     char* message, size_t messageSize);
int mrcFileWrite(const mrcImage* mrc, const char* filename, char* message, size_t messageSize);
int mrcFileWriteTo(const mrcImage* mrc, outputFile* out, const char* filename, char* message,
                   size_t messageSize);
int mrcImageExtendedHeaderCopy(mrcImage* dst, const mrcImage* src);
int mrcImageExtendedHeaderSet(mrcImage* dst, const void* bytes, long long size, const char* type);

#ifdef __cplusplus
}
#endif

#endif /* MRCIMAGEFILE_H */
