/* Every routine of the libraries and every image core service, called from
 * C99 through the public headers on small cases whose answers are known.
 * Everything taken is released, so that a run under valgrind's memcheck
 * reports no error and no leak.  Exit status 0 when every check holds. */
#define _POSIX_C_SOURCE 200809L

#include "layout_checks.h" /* the record's byte layout, at compile time */
#include "llData.h"
#include "mrcFailure.h"
#include "ctfInfo.h"
#include "mrcImage.h"
#include "mrcImageCore.h"
#include "mrcImageFile.h"
#include "mrcImageRecord.h"
#include "mrcImageArea.h"
#include "mrcImageCTF.h"
#include "mrcImageConvert.h"
#include "mrcImageFourier.h"
#include "mrcImageResample.h"
#include "mrcImageSearch.h"
#include "mrcImageModes.h"
#include "mrcImageStack.h"
#include "mrcPixelDataBatch.h"
#include "ctfWeightBatch.h"
#include "numerics.h"
#include "outputFile.h"
#include "textInput.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Counts the checks that did not hold. As a static it starts at 0, and main turns it into the exit
   status. */
static int failures;

/* Reports a failed check and goes on, so one failure does not hide those after it. Many callers
   pass the call under test inside ok. Since check is a function and not a macro, that call runs
   exactly once, whatever the outcome. The text what states the fact that should be true, not the
   error. */
static void check(int ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "all_routines: FAILED: %s\n", what);
        failures++;
    }
}

/* Clears the whole record before setting size, mode and a pixel size of 1 on each axis, so nothing
   left on the stack reaches mrcInit. Storage the record already held would be forgotten here, so
   pass one that is unused or has been freed. Returns mrcInit's status, 0 on success, and the
   caller frees the image. */
static int makeImage(mrcImage* m, int32_t nx, int32_t ny, int32_t nz, int32_t mode)
{
    memset(m, 0, sizeof *m);
    m->Header.Cont.N.x = nx;
    m->Header.Cont.N.y = ny;
    m->Header.Cont.N.z = nz;
    m->Header.Cont.Mode = mode;
    m->Header.Cont.Length.x = m->Header.Cont.Length.y = m->Header.Cont.Length.z = 1.0f;
    return mrcInit(m, NULL);
}

/* Reads one value and checks at the same time that the two ways mrcPixelDataGet hands it back
   agree. In these tests part 0 is the real and part 1 the imaginary part, and how is 0 for the
   nearest pixel and 1 for linear interpolation. */
static double get(const mrcImage* m, float x, float y, float z, int part, int how)
{
    /* Starts at a value the call has to overwrite: if nothing were stored, v would stay -1 and
       differ from any other returned value. */
    double v = -1.0;
    const double r = mrcPixelDataGet(m, x, y, z, &v, part, how);
    /* A NaN never equals itself, so two NaNs have to be accepted separately. */
    check(r == v || (isnan(r) && isnan(v)), "mrcPixelDataGet returns what it stores in *data");
    return v;
}

/* mrcInit, mrcPixelDataGet/Set, mrcStatDataSet, mrcImageFree, and a record
 * whose mrcInit failed. */
static void coreServices(void)
{
    mrcImage m, c, bad;
    float x, y, z;

    check(makeImage(&m, 4, 3, 2, mrcFloatImage) == 0, "mrcInit of a 4 x 3 x 2 float image");
    /* Each pixel encodes its own position, so a mixed-up axis shows in the value: (3, 2, 1) holds
       3 + 20 + 100 = 123. */
    for (z = 0; z < 2; z += 1.0f)
        for (y = 0; y < 3; y += 1.0f)
            for (x = 0; x < 4; x += 1.0f) mrcPixelDataSet(&m, x, y, z, x + 10.0f * y + 100.0f * z, 0);
    check(get(&m, 3, 2, 1, 0, 0) == 123.0, "nearest read of pixel (3, 2, 1)");
    /* Pixels 0 and 1 of the first row hold 0 and 1, so half way between them is 0.5. */
    check(get(&m, 0.5f, 0, 0, 0, 1) == 0.5, "linear read half way between two pixels");
    /* x 9 is held at 3 and y -4 at 0, and pixel (3, 0, 0) holds 3. */
    check(get(&m, 9.0f, -4.0f, 0, 0, 0) == 3.0, "read outside takes the edge pixel");
    /* A write outside must be dropped, not moved to the edge as a read is. Were it moved, pixel
       (3, 0, 0) would become 7 and the mean checked below would no longer be 61.5. */
    mrcPixelDataSet(&m, 40.0f, 0, 0, 7.0, 0);
    mrcStatDataSet(&m, 0);
    /* The mean is the sum of the mean terms: 1.5 from x, 10 from y and 50 from z. */
    check(m.Header.Cont.AMin == 0.0f && m.Header.Cont.AMax == 123.0f && m.Header.Cont.AMean == 61.5f,
          "mrcStatDataSet gives min 0, max 123, mean 61.5");
    mrcImageFree(&m);
    check(m.Image == NULL, "mrcImageFree leaves no storage");

    check(makeImage(&c, 4, 4, 1, mrcComplexFloatFT) == 0, "mrcInit of a 4 x 4 transform");
    /* Stores into the imaginary part at a negative row index, which counts back from the 4 rows:
       -1 + 4 = 3. */
    mrcPixelDataSet(&c, 2, -1, 0, 5.0, 1);
    check(get(&c, 2, 3, 0, 1, 0) == 5.0, "frequency index -1 wraps to row 3");
    check(get(&c, 2, -1, 0, 0, 0) == 0.0, "the real part stays 0");
    mrcImageFree(&c);

    /* After the refusal the record must still be usable: the write below has no storage to go to,
       the read gives 0 and the free must cope with it. */
    check(makeImage(&bad, 4, 4, 1, 5) != 0, "mrcInit refuses the unknown mode 5");
    mrcPixelDataSet(&bad, 0, 0, 0, 1.0, 0);
    check(get(&bad, 0, 0, 0, 0, 0) == 0.0, "a record without storage reads 0");
    mrcImageFree(&bad);
}

/* The core's batch services and the CTF library's rows of weights, offered
 * by the linked libraries, against single calls. */
static void batchServices(void)
{
    const mrcPixelDataBatch* batch = mrcPixelDataBatchOfLinkedCore();
    const ctfWeightBatch* weights = ctfWeightBatchOfLinkedLibrary();
    mrcImage a, b, c;
    /* The value 5.5 sits among whole numbers so that copying into a short image has something to
       round. */
    double values[6] = {1.0, 2.0, 3.0, 4.0, 5.5, 6.0};
    double read[6];
    /* The weights lie in tile order, x fastest, so w[1] belongs to the second column of the first
       row. */
    float w[6] = {2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 0.5f}, R[3] = {0.0f, 0.1f, 0.25f}, row[3];
    /* The last x lies beyond a width of 4, so that a listed coordinate meets the edge rule. */
    const float xs[3] = {0.0f, 1.0f, 7.0f};
    /* A tile gives, for x, y and z in turn, a count, an optional list of coordinates, and the
       first coordinate of a run of neighbours when the list is NULL. This one covers x 1 to 3 and
       y 0 to 1 of section 0. */
    const mrcPixelTile block = {{3, NULL, 1.0f}, {2, NULL, 0.0f}, {1, NULL, 0.0f}};
    const mrcPixelTile listed = {{3, xs, 0.0f}, {2, NULL, 0.0f}, {1, NULL, 0.0f}};
    /* The same 3 x 2 shape as block, but at x 0 to 2 and y 1 to 2, so a copy between the two moves
       pixels by (-1, +1). */
    const mrcPixelTile shifted = {{3, NULL, 0.0f}, {2, NULL, 1.0f}, {1, NULL, 0.0f}};
    ctfInfo ctf;
    int i;

    /* Comparing addresses shows that the table leads to the very functions linked here and not to
       other copies of them. */
    check(batch != NULL && batch->get == &mrcPixelDataGet && batch->set == &mrcPixelDataSet,
          "the real core offers its batch table");
    if (batch == NULL) return;
    makeImage(&a, 4, 3, 1, mrcFloatImage);
    /* With three values to a row, values[0] goes to (1, 0) and values[5] to (3, 1). */
    batch->setTile(&a, &block, values, 0);
    check(get(&a, 1, 0, 0, 0, 0) == 1.0 && get(&a, 3, 1, 0, 0, 0) == 6.0, "setTile writes x fastest from (1, 0)");
    batch->getTile(&a, &listed, read, 0, 0);
    /* read[2] and read[5] come from x 7, held at x 3, in rows 0 and 1, and read[1] is the 1.0
       stored at (1, 0). */
    check(read[1] == 1.0 && read[2] == 3.0 && read[5] == 6.0, "getTile reads a list, x 7 at the edge pixel");
    makeImage(&b, 4, 3, 1, mrcShortImage);
    /* The destination and its tile come before the source and its tile. Here a(2, 1) = 5.5 lands
       on b(1, 2) and is rounded to 6, while a(1, 0) = 1 lands on b(0, 1). */
    batch->copyTile(&b, &shifted, &a, &block, 0, 0);
    check(get(&b, 0, 1, 0, 0, 0) == 1.0 && get(&b, 1, 2, 0, 0, 0) == 6.0, "copyTile rounds 5.5 to 6 in a short image");
    makeImage(&c, 8, 4, 1, mrcComplexFloatFT);
    mrcPixelDataSet(&c, 1, -1, 0, 3.0, 0);
    mrcPixelDataSet(&c, 1, -1, 0, -4.0, 1);
    {
        /* Starts at row -1, so the tile uses frequency indices and its first row is the one that
           wraps. The coefficient at (1, -1) is second in it and takes w[1] = 2: 3 becomes 6 and -4
           becomes -8. */
        const mrcPixelTile coefficients = {{3, NULL, 0.0f}, {2, NULL, -1.0f}, {1, NULL, 0.0f}};
        batch->scaleTile(&c, &coefficients, w);
    }
    check(get(&c, 1, -1, 0, 0, 0) == 6.0 && get(&c, 1, -1, 0, 1, 0) == -8.0, "scaleTile weighs both parts");
    mrcImageFree(&a);
    mrcImageFree(&b);
    mrcImageFree(&c);

    check(weights != NULL, "the CTF library offers rows of weights");
    /* The three images are already freed at this point, so returning early leaks nothing. */
    if (weights == NULL) return;
    memset(&ctf, 0, sizeof ctf);
    ctf.kV = 300.0f;
    ctf.Cs = 2.7f;
    ctf.defocus = 15000.0f;
    ctf.ratioOfAmpToPhase = 0.07f;
    weights->weights(&ctf, R, 3, row, 1);
    /* Compares for exact equality: a row has to give the same bits as the single calls, not merely
       close values. */
    for (i = 0; i < 3; ++i) check(row[i] == ctfWeightForCorrection(&ctf, R[i], 1), "a row of weights is the single calls");
}

/* Takes one small image through a file and back by the different readers. The file is written
   twice, first plain and then with an extended header, and out stays alive throughout as the
   reference for the pixels. The record in is reused, so it is freed after each read before the
   next one fills it. */
static void files(void)
{
    char path[64], message[512];
    mrcImage out, in;
    mrcFileFacts facts;
    mrcImageHeader header;
    float x, y;
    int same = 1, swapped = -1;

    /* The process id in the name keeps runs that share a directory from overwriting each other's
       files. */
    snprintf(path, sizeof path, "all_routines.%ld.mrc", (long)getpid());
    check(makeImage(&out, 3, 2, 1, mrcShortImage) == 0, "mrcInit of a 3 x 2 short image");
    /* Differs from the 1.0 that makeImage sets, so the check after reading shows that the value
       really came through the file. */
    out.Header.Cont.Length.x = 2.5f;
    for (y = 0; y < 2; y += 1.0f)
        for (x = 0; x < 3; x += 1.0f) mrcPixelDataSet(&out, x, y, 0, -300.0 + 250.0 * x + y, 0);
    check(mrcFileWrite(&out, path, message, sizeof message) == 0, "mrcFileWrite");
    memset(&in, 0, sizeof in);
    check(mrcFileRead(&in, path, message, sizeof message) == 0, "mrcFileRead of what was written");
    check(in.Header.Cont.N.x == 3 && in.Header.Cont.N.y == 2 && in.Header.Cont.Mode == mrcShortImage &&
              in.Header.Cont.Length.x == 2.5f,
          "size, mode and pixel size come back");
    /* Once a pixel differs, same stays 0 and the remaining pixels are not read. */
    for (y = 0; y < 2; y += 1.0f)
        for (x = 0; x < 3; x += 1.0f) same = same && get(&in, x, y, 0, 0, 0) == get(&out, x, y, 0, 0, 0);
    check(same, "every pixel comes back");
    /* swapped was set to -1 beforehand, so finding 0 shows that the call stored its answer: the
       file is in this machine's byte order. */
    check(mrcFileReadHeader(&header, &swapped, path, message, sizeof message) == 0 && swapped == 0 &&
              header.Cont.N.x == 3 && header.Cont.M.x == 1 && header.Cont.Length.x == 2.5f,
          "mrcFileReadHeader gives the header alone, the cell (M 0 written as 1) as on file");
    mrcFileHeaderSwap(&header);
    /* Reversing the four bytes of 3 moves the low byte to the top, which is 3 shifted left by 24
       bits. */
    check(header.Cont.N.x == 3 << 24, "mrcFileHeaderSwap turns the numbers into the other order");
    /* Has to run before out is given its own extended header further down, since the check expects
       out to have none. */
    check(mrcImageExtendedHeaderCopy(&out, &in) == 0 && out.SymmetryOperator == NULL,
          "mrcImageExtendedHeaderCopy from a record without one");
    mrcImageFree(&in);
    /* The 12 data bytes are 3 x 2 pixels of 2 bytes each. */
    check(mrcFileDescribe(&in, &facts, path, message, sizeof message) == 0 && in.Image == NULL &&
              in.Header.Cont.N.y == 2 && in.Header.Cont.Length.x == 2.5f && facts.mapStamp == 1 &&
              facts.dataBytes == 12,
          "mrcFileDescribe: the record without its pixels, and the file's facts");
    mrcImageFree(&in);
    /* The block becomes an image of its own, so the file's row 1 is read back as row 0 and
       compared with row 1 of out. */
    check(mrcFileReadBlock(&in, path, 0, 1, 1, 1, message, sizeof message) == 0 && in.Header.Cont.N.y == 1 &&
              get(&in, 2, 0, 0, 0, 0) == get(&out, 2, 1, 0, 0, 0),
          "mrcFileReadBlock: row 1 alone");
    mrcImageFree(&in);
    /* The length is given as 8, so the string's terminating zero is not part of the extended
       header. */
    check(mrcImageExtendedHeaderSet(&out, "abcdefgh", 8, "MRCO") == 0 && out.Header.Cont.NSYMBT == 8,
          "mrcImageExtendedHeaderSet");
    check(mrcFileWrite(&out, path, message, sizeof message) == 0, "mrcFileWrite with an extended header");
    /* Asking for no section leaves N.z at 0 but keeps N.y at 2, so the size of a section can be
       learnt without loading pixels. */
    check(mrcFileReadSections(&in, path, 0, 0, message, sizeof message) == 0 && in.Header.Cont.N.y == 2 &&
              in.Header.Cont.N.z == 0 && in.Header.Cont.NSYMBT == 8 && memcmp(in.SymmetryOperator, "abcdefgh", 8) == 0,
          "mrcFileReadSections of no section: the header and extended header");
    mrcImageFree(&in);
    /* The pixels now start 8 bytes further on, after the extended header. Reading 201 at (2, 1)
       shows that the reader skips it. */
    check(mrcFileReadSections(&in, path, 0, 1, message, sizeof message) == 0 && in.Header.Cont.N.z == 1 &&
              get(&in, 2, 1, 0, 0, 0) == get(&out, 2, 1, 0, 0, 0),
          "mrcFileReadSections of the one section");
    mrcImageFree(&in);
    mrcImageFree(&out);
    /* The removal also sets up the last check of this function, which needs the path to name no
       file. */
    remove(path);
    {
        /* An array on the stack, which must never reach free(). If mrcImageFree released lent
           pixels, memcheck would report it. Pixel (2, 1) is element 2 + 3 * 1 = 5, which holds 6. */
        float lent[6] = {1, 2, 3, 4, 5, 6};
        memset(&in, 0, sizeof in);
        in.Header.Cont.N.x = 3;
        in.Header.Cont.N.y = 2;
        in.Header.Cont.N.z = 1;
        in.Header.Cont.Mode = mrcFloatImage;
        check(mrcImageBorrow(&in, lent, 1, NULL) == 0 && get(&in, 2, 1, 0, 0, 0) == 6.0, "mrcImageBorrow reads lent pixels");
        mrcPixelDataSet(&in, 0, 0, 0, -1.0, 0);
        mrcImageFree(&in);
        check(lent[0] == -1.0f && lent[5] == 6.0f, "a writable lent pixel is written, and the pixels stay the caller's");
    }

    /* strstr returning message itself means that the path stands at the very start of the text. */
    check(mrcFileRead(&in, path, message, sizeof message) != 0 && strstr(message, path) == message,
          "a missing file is refused with a message naming it");
    /* A failed read must leave a record that can be freed like any other. */
    mrcImageFree(&in);
}

/* The mode table, and MRC files written through outputs committed together,
 * discarded, committed alone and committed in a batch. */
static void modesAndOutputs(void)
{
    char first[64], second[64], message[512];
    outputFile* outs[2];
    outputFileBatch* batch;
    mrcImage image, in;
    size_t i;
    int complexModes = 0;
    const mrcImageModeInfo* half = mrcImageModeFind(mrcHalfFloatImage);

    /* Adding up the results works as a count because the predicate gives 1 for a complex mode and
       0 otherwise. */
    for (i = 0; i < mrcImageModeCount; i++) complexModes += mrcImageModeIsComplex(mrcImageModeTable[i].mode);
    check(complexModes == 2 && mrcImageModeFind(5) == NULL && mrcImageModeIsComplex(99) == 0,
          "the mode table knows two complex modes and no mode 5");
    check(half != NULL && half->bytesPerPart == 2 && half->parts == 1 && half->kind == mrcImageModeIEEE &&
              strcmp(half->name, "16-bit half float") == 0,
          "mode 12 is one IEEE part of 2 bytes");

    snprintf(first, sizeof first, "all_routines.%ld.a.mrc", (long)getpid());
    snprintf(second, sizeof second, "all_routines.%ld.b.mrc", (long)getpid());
    check(makeImage(&image, 2, 2, 1, mrcFloatImage) == 0, "mrcInit of a 2 x 2 float image");
    mrcPixelDataSet(&image, 1, 1, 0, 4.5, 0);
    /* Both outputs are open at once, then filled, then committed by one call. A commit or a
       discard ends an output, so outs[0] and outs[1] are opened again before each later use. */
    outs[0] = outputFileOpen(first, message, sizeof message);
    outs[1] = outputFileOpen(second, message, sizeof message);
    check(outs[0] != NULL && outs[1] != NULL && outputFileDescriptor(outs[0]) >= 0, "outputFileOpen");
    check(mrcFileWriteTo(&image, outs[0], first, message, sizeof message) == 0 &&
              mrcFileWriteTo(&image, outs[1], second, message, sizeof message) == 0,
          "mrcFileWriteTo into open outputs");
    check(outputFileCommitAll(outs, 2, message, sizeof message) == 0, "outputFileCommitAll");
    memset(&in, 0, sizeof in);
    check(mrcFileRead(&in, second, message, sizeof message) == 0 && get(&in, 1, 1, 0, 0, 0) == 4.5,
          "the second file reads back");
    mrcImageFree(&in);

    outs[0] = outputFileOpen(first, message, sizeof message);
    /* One byte is no MRC file, so a later read tells which content is in place: it succeeds while
       the old image is there and fails once the byte has replaced it. */
    check(outs[0] != NULL && outputFileWrite(outs[0], "x", 1) == 0, "outputFileWrite");
    outputFileDiscard(outs[0]);
    check(mrcFileRead(&in, first, message, sizeof message) == 0, "a discarded output leaves the file");
    mrcImageFree(&in);
    outs[0] = outputFileOpen(first, message, sizeof message);
    check(outs[0] != NULL && outputFileWrite(outs[0], "x", 1) == 0 &&
              outputFileCommit(outs[0], message, sizeof message) == 0,
          "outputFileCommit");
    /* Here the failure is the proof: the same one byte that was discarded above has now taken the
       place of the image. */
    check(mrcFileRead(&in, first, message, sizeof message) != 0, "a committed output replaces the file");
    mrcImageFree(&in);

    /* The order is a new batch, the commits made in it, then its end. The && chain stops at the
       first step that fails, so the batch is ended only after a successful commit. Nothing is
       written to these outputs, and the checks look at the return values alone. */
    batch = outputFileBatchNew();
    outs[0] = outputFileOpen(first, message, sizeof message);
    outs[1] = outputFileOpen(second, message, sizeof message);
    check(batch != NULL && outs[0] != NULL && outs[1] != NULL &&
              outputFileCommitAllInBatch(batch, outs, 2, message, sizeof message) == 0 &&
              outputFileBatchEnd(batch, message, sizeof message) == 0,
          "outputFileCommitAllInBatch and outputFileBatchEnd");
    mrcImageFree(&image);
    remove(first);
    remove(second);
}

/* A text input read whole, and one that is refused. */
static void textInputs(void)
{
    char name[64], message[512];
    char* text = NULL;
    size_t length = 0;
    FILE* f;
    int fds[2];

    snprintf(name, sizeof name, "all_routines.%ld.txt", (long)getpid());
    f = fopen(name, "w");
    check(f != NULL && fputs("1 2\n", f) >= 0 && fclose(f) == 0, "a text file is written");
    /* The length 4 counts the three characters and the newline but not the terminating zero, which
       strcmp relies on. */
    check(textInputRead(name, &text, &length, message, sizeof message) == textInputDone && length == 4 &&
              strcmp(text, "1 2\n") == 0,
          "textInputRead gives a file's text");
    textInputFree(text);
    /* /dev/zero never comes to an end, so it has to be refused for what it is and not after
       reading. text still holds the freed pointer from above, so finding NULL shows that a refusal
       resets it. */
    check(textInputRead("/dev/zero", &text, &length, message, sizeof message) == textInputRefused && text == NULL &&
              strcmp(message, "/dev/zero: not a regular file or a pipe") == 0,
          "textInputRead refuses a device");
    /* The single byte fits in the pipe's buffer, so the write does not wait for a reader. Closing
       the write end is needed too: with it open, a reader would never meet the end of the data. */
    check(pipe(fds) == 0 && write(fds[1], "x", 1) == 1 && close(fds[1]) == 0, "a pipe holds a byte");
    /* The limit is 64 shifted left by 20 bits, 67108864 bytes. The cast to size_t applies before
       the shift. */
    check(textInputReadDescriptor(fds[0], "pipe", &text, &length, message, sizeof message) == textInputDone &&
              length == 1 && text[0] == 'x' && text[1] == '\0' && TEXT_INPUT_MAX_BYTES == (size_t)64 << 20,
          "textInputReadDescriptor reads a pipe to its end");
    textInputFree(text);
    close(fds[0]);
    remove(name);
}

/* Pastes a 2 x 2 image at offset (1, 1): the source pixel (1, 1) goes to (1 + 1, 1 + 1) = (2, 2).
   Destination pixel (0, 0) lies outside the pasted area and keeps its 0. */
static void copy(void)
{
    mrcImage dst, src;
    mrcImageParaTypeRealCoord to;
    to.x = 1.0f;
    to.y = 1.0f;
    to.z = 0.0f;
    makeImage(&dst, 4, 3, 1, mrcFloatImage);
    makeImage(&src, 2, 2, 1, mrcFloatImage);
    mrcPixelDataSet(&src, 1, 1, 0, 9.0, 0);
    lmrcImageCopy(&dst, &src, to);
    check(get(&dst, 2, 2, 0, 0, 0) == 9.0 && get(&dst, 0, 0, 0, 0, 0) == 0.0,
          "lmrcImageCopy pastes src(1, 1) at dst(2, 2) only");
    mrcImageFree(&dst);
    mrcImageFree(&src);
}

/* Changes the pixel size from 2 to 1 in x and y, so N becomes 4 * 2 / 1 = 8. Input pixel (1, 1)
   lies at distance 2 along each axis, which is output pixel (2, 2), while output (6, 6) falls on
   input (3, 3), which is 0. The z size asked for is left at 0, and the single section stays. */
static void samplingUnitChange(void)
{
    mrcImage in, out;
    lmrcImageSamplingUnitChangeInfo info;
    makeImage(&in, 4, 4, 1, mrcFloatImage);
    in.Header.Cont.Length.x = in.Header.Cont.Length.y = 2.0f;
    mrcPixelDataSet(&in, 1, 1, 0, 6.0, 0);
    memset(&info, 0, sizeof info);
    info.L.x = info.L.y = 1.0f;
    info.SamplingMethodMode = 0;
    memset(&out, 0, sizeof out);
    lmrcImageSamplingUnitChange(&out, &in, 0, info);
    check(out.Header.Cont.N.x == 8 && out.Header.Cont.N.y == 8 && out.Header.Cont.N.z == 1,
          "halving the pixel size doubles N");
    check(get(&out, 2, 2, 0, 0, 0) == 6.0 && get(&out, 6, 6, 0, 0, 0) == 0.0,
          "output (2, 2) reads input (1, 1)");
    mrcImageFree(&in);
    mrcImageFree(&out);
}

/* Labels two separate regions and checks the area given to their pixels. The routine sets up area
   and label itself, so they are passed in cleared and freed here. */
static void calcArea(void)
{
    mrcImage in, label, area;
    makeImage(&in, 4, 4, 1, mrcFloatImage);
    /* A region of three pixels and one of a single pixel. */
    mrcPixelDataSet(&in, 0, 0, 0, 1.0, 0);
    /* (0, 0), (1, 0) and (1, 1) share edges and form one region of area 3. (3, 3) is two steps
       away from (1, 1) on both axes, so it is not even a diagonal neighbour. */
    mrcPixelDataSet(&in, 1, 0, 0, 1.0, 0);
    mrcPixelDataSet(&in, 1, 1, 0, 1.0, 0);
    mrcPixelDataSet(&in, 3, 3, 0, 1.0, 0);
    memset(&label, 0, sizeof label);
    memset(&area, 0, sizeof area);
    lmrcImageCalcArea(&area, &label, &in, 0);
    check(get(&area, 1, 1, 0, 0, 0) == 3.0 && get(&area, 3, 3, 0, 0, 0) == 1.0 &&
              get(&area, 2, 0, 0, 0, 0) == 0.0,
          "lmrcImageCalcArea gives each region pixel its region's area");
    /* The labels follow the order in which the regions are met, so the region at the origin comes
       first and the lone pixel second. */
    check(get(&label, 3, 3, 0, 0, 0) == 2.0, "the second region met carries label 2");
    mrcImageFree(&in);
    mrcImageFree(&label);
    mrcImageFree(&area);
}

/* Fills a whole transform with 1 - i and lets a frequency window act on it. With 8 pixels of size
   1, index k is the frequency k / 8: index 0 lies below CutLow 0.1, and index 4, at 0.5, lies
   beyond CutHigh 0.2. */
static void ctfCompensation(void)
{
    mrcImage fft;
    ctfInfo ctf;
    float X, Y;
    makeImage(&fft, 8, 8, 1, mrcComplexFloatFT);
    /* Covers all that is stored for a width of 8: the columns 0 to 4 (8 / 2 + 1 of them) and the 8
       rows by frequency index, -4 to 3. */
    for (Y = -4; Y < 4; Y += 1.0f)
        for (X = 0; X <= 4; X += 1.0f) {
            mrcPixelDataSet(&fft, X, Y, 0, 1.0, 0);
            mrcPixelDataSet(&fft, X, Y, 0, -1.0, 1);
        }
    memset(&ctf, 0, sizeof ctf);
    ctf.kV = 200.0f;
    ctf.defocus = 10000.0f;
    ctf.Cs = 2.0f;
    ctf.flagWin = 1;
    ctf.CutLow = 0.1f;
    ctf.CutHigh = 0.2f;
    /* Mode 6 corrects nothing: only the window acts. */
    lmrcImageCTFCompensation(&fft, &ctf, 6);
    check(get(&fft, 0, 0, 0, 0, 0) == 1.0 && get(&fft, 0, 0, 0, 1, 0) == -1.0,
          "below CutLow a coefficient keeps its value");
    check(get(&fft, 4, 0, 0, 0, 0) == 0.0 && get(&fft, 4, -4, 0, 1, 0) == 0.0,
          "beyond CutHigh a coefficient becomes 0");
    /* The routine writes to the caller's ctf: its mode becomes 1 although 6 was passed as the mode
       of correction. */
    check(ctf.mode == 1, "lmrcImageCTFCompensation sets ctf.mode to 1");
    mrcImageFree(&fft);
}

/* Holds the text of the last refusal for failureHandler to compare. */
static char refusal[160];

static void keepRefusal(const char* routine, const char* message)
{
    (void)routine;
    /* strncpy adds no terminator when the text fills the space, so the last byte is left out of
       the copy and keeps the 0 it has as static storage. Shorter texts are padded with zeros, so
       nothing of an earlier one remains. */
    strncpy(refusal, message, sizeof refusal - 1);
}

/* Under a handler of the caller's own a refusal returns, and changes
 * nothing. */
static void failureHandler(void)
{
    mrcImage src, dst;
    mrcImageParaTypeRealCoord at = {0, 0, 0};
    mrcFailureHandler* previous = mrcFailureHandlerSet(keepRefusal);
    /* Read beforehand because the count covers the whole run, so the check asks for an increase of
       one and not for a fixed number. */
    const unsigned long before = mrcFailureCount();
    check(makeImage(&dst, 2, 2, 1, mrcFloatImage) == 0, "mrcInit of the destination");
    memset(&src, 0, sizeof src);
    /* 16777217 is 2^24 + 1, the first whole number a float cannot hold: a float counter stepping
       by 1 would stay at 16777216. The record has no pixels behind this size, so the refusal must
       come before a pixel is touched. */
    src.Header.Cont.N.x = 16777217;
    src.Header.Cont.N.y = src.Header.Cont.N.z = 1;
    lmrcImageCopy(&dst, &src, at);
    /* The 15 characters compared are the routine's name, the colon and the space. */
    check(mrcFailureCount() == before + 1 && strncmp(refusal, "lmrcImageCopy: ", 15) == 0 &&
              strcmp(mrcFailureMessage(), refusal) == 0,
          "a source beyond the counters reaches the caller's handler");
    check(get(&dst, 0, 0, 0, 0, 0) == 0.0, "the refused copy wrote nothing");
    /* Puts the earlier handler back, so that failures in the tests that follow are handled as
       before. */
    check(mrcFailureHandlerSet(previous) == keepRefusal, "mrcFailureHandlerSet returns the handler it replaces");
    mrcImageFree(&dst);
}

/* Holds the last line passed to keepLine. It ends in a zero for the same reason as refusal. */
static char heard[160];

static void keepLine(const char* routine, const char* line)
{
    (void)routine;
    strncpy(heard, line, sizeof heard - 1);
}

/* The routines' own lines reach a handler of the caller's own in place of
 * standard error. */
static void messageHandler(void)
{
    mrcImage in, label, area;
    mrcMessageHandler* previous = mrcMessageHandlerSet(keepLine);
    makeImage(&in, 3, 2, 1, mrcFloatImage);
    memset(&label, 0, sizeof label);
    memset(&area, 0, sizeof area);
    /* heard keeps one line only, so the check after this call also requires that no other line
       follows the announcement. */
    lmrcImageCalcArea(&area, &label, &in, 0);
    check(strcmp(heard, "lmrcImageCalcArea Start") == 0, "lmrcImageCalcArea's announcement reaches the handler");
    mrcMessageReport("all_routines", "line %d", 2);
    check(strcmp(heard, "line 2") == 0, "mrcMessageReport formats its line");
    /* Restores the earlier handler, so that the routines' lines in later tests no longer end up in
       heard. */
    check(mrcMessageHandlerSet(previous) == keepLine, "mrcMessageHandlerSet returns the handler it replaces");
    mrcImageFree(&in);
    mrcImageFree(&label);
    mrcImageFree(&area);
}

/* Places the reference's two bright pixels, 4 and 2 on a diagonal, in the image at (5, 3) and (6,
   4). At offset (5, 3) all four differences are 0, which makes it the exact match. */
static void ssda(void)
{
    mrcImage in, ref;
    lmrcImageSSDAInfo info;
    makeImage(&in, 8, 8, 1, mrcFloatImage);
    makeImage(&ref, 2, 2, 1, mrcFloatImage);
    mrcPixelDataSet(&in, 5, 3, 0, 4.0, 0);
    mrcPixelDataSet(&in, 6, 4, 0, 2.0, 0);
    mrcPixelDataSet(&ref, 0, 0, 0, 4.0, 0);
    mrcPixelDataSet(&ref, 1, 1, 0, 2.0, 0);
    memset(&info, 0, sizeof info);
    /* Starts far above any sum these small images can give. The search lowers it to the best sum
       it finds, here 0. */
    info.Threshold = 1e30;
    info.smax.x = info.smax.y = 7.0f;
    lmrcImageSSDAAutomaticThresholdAndFineSearch(&in, &ref, &info, 0);
    check(info.optimump.x == 5.0f && info.optimump.y == 3.0f && info.Threshold == 0.0,
          "the SSDA search finds the reference at (5, 3)");
    info.p.x = 0.0f;
    info.p.y = 0.0f;
    /* The search left the threshold at 0, which a sum of 6 would exceed, so it is raised again
       before the single residual is taken. */
    info.Threshold = 1e30;
    __lmrcImageResidualDifferenceAdditionForSSDA(&in, &ref, &info, 0);
    /* The image is 0 under the reference at (0, 0), so the residual is |0 - 4| + |0 - 2| = 6 over
       2 x 2 pairs. */
    check(info.Error == 6.0 && info.n == 4, "residual at offset (0, 0) is 6 over 4 pairs");
    mrcImageFree(&in);
    mrcImageFree(&ref);
}

/* Progress callback that adds one to the int behind data at each call. The exact counts checked in
   jobs() rely on these calls not overlapping, since the increment is not atomic. It returns 0,
   with which the searches run through to their end. */
static int countSteps(void* data, long done, long total)
{
    (void)done;
    (void)total;
    ++*(int*)data;
    return 0;
}

/* The jobs: the seeded search, its seed, and a transform there and back. */
static void jobs(void)
{
    mrcImage in, ref, transform, back;
    lmrcImageSearchInfo info;
    lmrcImageSearchResult found;
    mrcImageParaTypeRealCoord likely;
    mrcImageJob job;
    char message[200];
    int steps = 0;
    double value;
    makeImage(&in, 8, 6, 1, mrcFloatImage);
    makeImage(&ref, 2, 2, 1, mrcFloatImage);
    mrcPixelDataSet(&in, 5, 3, 0, 4.0, 0);
    mrcPixelDataSet(&in, 6, 4, 0, 2.0, 0);
    mrcPixelDataSet(&ref, 0, 0, 0, 4.0, 0);
    mrcPixelDataSet(&ref, 1, 1, 0, 2.0, 0);
    /* Takes its settings from the image to be searched, so it has to come after that image is set
       up. */
    lmrcImageSearchInfoInit(&info, &in);
    memset(&job, 0, sizeof job);
    job.progress = countSteps;
    job.progressData = &steps;
    check(lmrcImageSearch(&found, &in, &ref, &info, &job, message, sizeof message) == mrcImageJobDone &&
              found.flagFound && found.optimump.x == 5.0f && found.optimump.y == 3.0f && found.sum == 0.0,
          "lmrcImageSearch finds the reference at (5, 3)");
    check(steps == 8, "the search reports each of its 8 columns");
    {
        lmrcImageSearchResult peaks[3];
        /* This found is a count and hides the search result of the same name until the block ends. */
        int found = 0;
        job.threads = 2;
        /* The peaks come best first. For a sum of differences the best is the smallest, so the
           sums rise from 0. */
        check(lmrcImageSearchPeaks(peaks, 3, &found, &in, &ref, &info, &job, message, sizeof message) ==
                      mrcImageJobDone &&
                  found == 3 && peaks[0].optimump.x == 5.0f && peaks[0].optimump.y == 3.0f && peaks[0].sum == 0.0 &&
                  peaks[1].sum >= peaks[0].sum && peaks[2].sum >= peaks[1].sum,
              "lmrcImageSearchPeaks finds the reference first, then two more places");
        /* The first 8 are from the search above, since steps is not reset between the two jobs. */
        check(steps == 8 + 8, "the peaks report each column once, in one pass");
    }
    check(lmrcImageSearchPeaksMost(&in, &ref, &info) >= 3, "the window has room for three peaks");
    /* The second call swaps the images, which makes the 8 x 6 one the reference for a 2 x 2 image. */
    check(lmrcImageSearchRequestFault(&in, &ref, &info) == lmrcImageSearchRequestFine &&
              lmrcImageSearchRequestFault(&ref, &in, &info) == lmrcImageSearchRequestLargerReference,
          "lmrcImageSearchRequestFault: a reference no larger than the image, and one larger");
    {
        mrcImage scores;
        memset(&scores, 0, sizeof scores);
        /* A correlation is best when largest, near 1 for a match, whereas the sum of differences
           is best at 0. That is why found.sum is compared with 0.999999 here. */
        info.metric = lmrcImageSearchNCC;
        info.scores = &scores;
        check(lmrcImageSearch(&found, &in, &ref, &info, &job, message, sizeof message) == mrcImageJobDone &&
                  found.flagFound && found.optimump.x == 5.0f && found.optimump.y == 3.0f && found.sum > 0.999999,
              "the normalised correlation finds the reference at (5, 3)");
        check(scores.Header.Cont.N.x == 8 && scores.Header.Cont.N.y == 6, "the score map holds every offset");
        mrcImageFree(&scores);
        /* info is used again below, so the metric is put back and the pointer cleared before
           scores goes out of scope. */
        info.metric = lmrcImageSearchSAD;
        info.scores = NULL;
    }
    check(lmrcImageSearchLikelyOffset(&likely, &in, &ref, &info) && likely.x == 5.0f && likely.y == 3.0f,
          "the likely offset is the match");
    /* The seed must lie strictly above the best sum, which is 0 here. */
    check(lmrcImageSearchSeedThreshold(&in, &ref, &info) > 0.0, "the seed lies just above the sum 0");
    /* Comparisons with NaN are false, so such a threshold could not rank any offset. The job has
       to refuse it with a message. */
    info.Threshold = NAN;
    check(lmrcImageSearch(&found, &in, &ref, &info, NULL, message, sizeof message) == mrcImageJobBadInput &&
              strcmp(message, "the threshold is not a number") == 0,
          "a threshold that is not a number is refused");

    memset(&transform, 0, sizeof transform);
    memset(&back, 0, sizeof back);
    check(lmrcImageFourierForward(&transform, &in, NULL, message, sizeof message) == mrcImageJobDone,
          "lmrcImageFourierForward");
    /* The forward transform is not divided by the number of pixels, so term (0, 0) is the plain
       sum 4 + 2 = 6. */
    mrcPixelDataGet(&transform, 0, 0, 0, &value, 0, 0);
    check(value == 6.0, "the transform's mean term is the sum of the pixels");
    check(lmrcImageFourierInverse(&back, &transform, NULL, message, sizeof message) == mrcImageJobDone,
          "lmrcImageFourierInverse");
    /* The inverse has to take out the factor of 8 x 6 = 48 that the forward transform leaves in,
       and rounding calls for a tolerance. */
    check(fabs(get(&back, 5, 3, 0, 0, 0) - 4.0) < 1e-5 && fabs(get(&back, 0, 0, 0, 0, 0)) < 1e-5,
          "the inverse gives the image back");
    mrcImageFree(&in);
    mrcImageFree(&ref);
    mrcImageFree(&transform);
    mrcImageFree(&back);
}

/* The jobs on stacks: resampling both ways, CTF compensation with a defocus
 * text, the area map with its table, mode conversion. */
static void stackJobs(void)
{
    mrcImage stack, half, binned, resampled, corrected, area, label, bytes;
    lmrcImageFourierResampleInfo fourier;
    lmrcImageBinInfo bin;
    lmrcImageResampleInfo resample;
    mrcImageParaTypeIntegerCoord factor;
    mrcImageParaTypeRealCoord wanted = {2.0f, 2.0f, 0.0f};
    lmrcImageCTFInfo ctf;
    lmrcImageCTFDefocusList defocus = {0};
    lmrcImageAreaInfo areaInfo;
    lmrcImageAreaTable table = {0, NULL};
    lmrcImageConvertCount count;
    mrcImageJob job;
    char message[200];
    int x, y, z;

    makeImage(&stack, 8, 6, 2, mrcFloatImage);
    /* Section 0 is 3 throughout and section 1 is 4, so a job that mixed the sections would give a
       value in between. */
    for (z = 0; z < 2; ++z)
        for (y = 0; y < 6; ++y)
            for (x = 0; x < 8; ++x) mrcPixelDataSet(&stack, (float)x, (float)y, (float)z, 3.0 + z, 0);
    /* One zero in section 1 gives the jobs below something to find: it lowers one binned block,
       leaves a hole in a region and is clipped in the scaled conversion. */
    mrcPixelDataSet(&stack, 1, 1, 1, 0.0, 0);
    check(lmrcImageIsStack(&stack, lmrcImageStackAuto) == 1, "ISPG 0 is a stack");
    /* The extension decides only where the mode is automatic; a mode given by the caller stands. */
    check(lmrcImageStackModeOfName("particles.mrcs", lmrcImageStackAuto) == lmrcImageStackSections &&
              lmrcImageStackModeOfName("particles.mrcs", lmrcImageStackVolume) == lmrcImageStackVolume &&
              lmrcImageStackModeOfName("tomogram.mrc", lmrcImageStackAuto) == lmrcImageStackAuto,
          "lmrcImageStackModeOfName: a .mrcs name is a stack unless told");
    memset(&job, 0, sizeof job);
    job.threads = 2;

    memset(&fourier, 0, sizeof fourier);
    /* Only x and y are set. N.z stays 0, and the result keeps the stack's 2 sections. */
    fourier.N.x = 4;
    fourier.N.y = 3;
    memset(&half, 0, sizeof half);
    check(lmrcImageFourierResample(&half, &stack, &fourier, &job, message, sizeof message) == mrcImageJobDone &&
              half.Header.Cont.N.x == 4 && half.Header.Cont.N.z == 2 && fabs(get(&half, 2, 1, 0, 0, 0) - 3.0) < 1e-5,
          "lmrcImageFourierResample keeps a constant section constant");
    /* wanted.z is 0, which asks for no change along z and gives the factor 1 there. */
    check(lmrcImageBinFactor(&factor, &stack, wanted, message, sizeof message) == mrcImageJobDone && factor.x == 2 &&
              factor.z == 1,
          "lmrcImageBinFactor: pixel 2 from pixel 1 is a factor 2");
    memset(&bin, 0, sizeof bin);
    bin.factor = factor;
    memset(&binned, 0, sizeof binned);
    /* Block (0, 0) of section 1 holds 4, 4, 4 and the 0 from (1, 1), and 12 / 4 = 3. The block at
       (1, 1) holds four 4s. */
    check(lmrcImageBin(&binned, &stack, &bin, NULL, message, sizeof message) == mrcImageJobDone &&
              get(&binned, 0, 0, 1, 0, 0) == 3.0 && get(&binned, 1, 1, 1, 0, 0) == 4.0,
          "lmrcImageBin averages 2 x 2 blocks of each section");
    memset(&resample, 0, sizeof resample);
    resample.L = wanted;
    resample.method = lmrcImageResampleNearest;
    memset(&resampled, 0, sizeof resampled);
    /* The value is 4 and not the binned 3, because this method takes one pixel and does not
       average: the 0 at (1, 1) is passed over. */
    check(lmrcImageResample(&resampled, &stack, &resample, &job, message, sizeof message) == mrcImageJobDone &&
              resampled.Header.Cont.N.x == 4 && resampled.Header.Cont.M.z == 1 && get(&resampled, 0, 0, 1, 0, 0) == 4.0,
          "lmrcImageResample samples every other pixel of each section");
    memset(&resample, 0, sizeof resample);
    /* L stays 0 here, so the request is made by the factor alone, and wanted.x comes back as 0. */
    resample.bin = 2;
    check(lmrcImageResampleWanted(&wanted, &factor, &stack, &resample, message, sizeof message) == mrcImageJobDone &&
              factor.x == 2 && factor.y == 2 && factor.z == 1 && wanted.x == 0.0f,
          "lmrcImageResampleWanted: one binning factor bins x and y of a stack");

    /* The line starting with # is not counted as a section, which leaves one entry for each of the
       stack's two sections. */
    check(lmrcImageCTFDefocusParse(&defocus, "# two sections\n12000 12000 0\n15000 14000 30\n", "text", message,
                                   sizeof message) == mrcImageJobDone && defocus.count == 2,
          "lmrcImageCTFDefocusParse reads two lines");
    lmrcImageCTFInfoInit(&ctf);
    ctf.mode = 6; /* no correction: the image comes back */
    /* ctf points at the array owned by defocus, so the list may be freed only after the
       compensation has run. */
    ctf.defocus = defocus.defocus;
    ctf.defocusCount = defocus.count;
    memset(&corrected, 0, sizeof corrected);
    check(lmrcImageCTFCompensate(&corrected, &stack, &ctf, &job, message, sizeof message) == mrcImageJobDone &&
              fabs(get(&corrected, 3, 2, 1, 0, 0) - 4.0) < 1e-5,
          "lmrcImageCTFCompensate in mode 6 gives the stack back");
    lmrcImageCTFDefocusListFree(&defocus);
    check(lmrcImageCTFDefocusParse(&defocus,
                                   "# acceleration voltage: 300.0 keV ; spherical aberration: 2.70 mm ; amplitude "
                                   "contrast: 0.07\n1 12000 12000 0 0 0.1 4\n",
                                   "text", message, sizeof message) == mrcImageJobDone &&
              defocus.hasMicroscope == 1 && defocus.kV == 300.0f,
          "lmrcImageCTFDefocusParse reads the microscope of CTFFIND's header line");
    /* lmrcImageCTFInfoInit left a voltage in ctf that counts as given, so the file's 300 kV
       contradicts it and is not taken over silently. */
    check(lmrcImageCTFInfoTakeMicroscope(&ctf, &defocus, "text", message, sizeof message) == mrcImageJobBadInput,
          "lmrcImageCTFInfoTakeMicroscope refuses the 200 kV given against the file's 300 kV");
    /* NaN marks a value as not given, which lets the next call fill all three from the file. */
    ctf.kV = ctf.Cs = ctf.amplitudeContrast = NAN;
    check(lmrcImageCTFInfoTakeMicroscope(&ctf, &defocus, "text", message, sizeof message) == mrcImageJobDone &&
              ctf.kV == 300.0f && ctf.Cs == 2.7f && ctf.amplitudeKind == lmrcImageCTFAmplitudeAsFraction &&
              ctf.amplitudeContrast == 0.07f,
          "lmrcImageCTFInfoTakeMicroscope fills what was not given");
    /* Names are matched with their case, a single digit stands for itself, and anything else, NULL
       included, gives -1. */
    check(lmrcImageCTFCorrectionOfName("wiener") == 2 && lmrcImageCTFCorrectionOfName("cut-flip") == 5 &&
              lmrcImageCTFCorrectionOfName("9") == 9 && lmrcImageCTFCorrectionOfName("10") == -1 &&
              lmrcImageCTFCorrectionOfName("Flip") == -1 && lmrcImageCTFCorrectionOfName(NULL) == -1,
          "lmrcImageCTFCorrectionOfName: names and digits");
    check(lmrcImageCTFDefocusRead(&defocus, "/nonexistent/defocus.txt", message, sizeof message) == mrcImageJobBadInput,
          "lmrcImageCTFDefocusRead of a missing file");
    /* The read failed, and freeing the list must still be allowed. */
    lmrcImageCTFDefocusListFree(&defocus);
    check(mrcImageJobCheckQuantity(mrcImageJobVoltage, 300000.0, "kV", message, sizeof message) == mrcImageJobBadInput &&
              mrcImageJobCheckQuantity(mrcImageJobDefocus, 15000.0, NULL, message, sizeof message) == mrcImageJobDone,
          "mrcImageJobCheckQuantity refuses volts for kV, takes a defocus in Angstrom");
    check(mrcImageJobUsableCpus() >= 1 && mrcImageJobThreadCount(3) == 3 &&
              mrcImageJobThreadCount(0) == mrcImageJobUsableCpus(),
          "mrcImageJobThreadCount: 0 is the CPUs the process may use");
    check(mrcImageJobAvailableMemory() != 0, "mrcImageJobAvailableMemory: some memory, or -1 when none can be read");
    /* The ratio for a fraction A is A / sqrt(1 - A * A): 0.6 / sqrt(0.64) = 0.6 / 0.8 = 0.75. */
    check(fabs(lmrcImageCTFAmplitudeRatio(0.6f) - 0.75f) < 1e-6f, "a fraction 0.6 is the ratio 0.75");

    memset(&areaInfo, 0, sizeof areaInfo);
    memset(&area, 0, sizeof area);
    memset(&label, 0, sizeof label);
    /* Section 0 is one region of 8 x 6 = 48 pixels. Section 1 has its hole at (1, 1) and counts
       47. Its label is 2, as the numbering goes on from one section to the next. */
    check(lmrcImageAreaMap(&area, &label, &table, &stack, &areaInfo, &job, message, sizeof message) == mrcImageJobDone &&
              table.count == 2 && table.regions[1].label == 2 && table.regions[1].section == 1 &&
              table.regions[1].area == 47 && get(&area, 0, 0, 0, 0, 0) == 48.0,
          "lmrcImageAreaMap: one region per section, labels across the stack");
    lmrcImageAreaTableFree(&table);
    mrcImageFree(&area);
    mrcImageFree(&label);
    /* A region as large as the limit stays, so 48 is kept and 47 is removed, from the table as
       well as from the label image. */
    areaInfo.minArea = 48;
    check(lmrcImageAreaMap(&area, &label, &table, &stack, &areaInfo, &job, message, sizeof message) == mrcImageJobDone &&
              table.count == 1 && table.regions[0].section == 0 && get(&label, 0, 0, 1, 0, 0) == 0.0,
          "lmrcImageAreaMap: the region of 47 pixels below the least area of 48 goes");
    lmrcImageAreaTableFree(&table);

    memset(&bytes, 0, sizeof bytes);
    mrcPixelDataSet(&stack, 0, 0, 0, 1000.0, 0);
    /* A signed byte ends at 127. The other pixels are 0, 3 or 4 and fit, so a single one is
       clipped. */
    check(lmrcImageConvertMode(&bytes, &count, &stack, mrcCharImage, NULL, message, sizeof message) == mrcImageJobDone &&
              count.clipped == 1 && count.nanToZero == 0 && get(&bytes, 0, 0, 0, 0, 0) == 127.0,
          "lmrcImageConvertMode saturates 1000 to 127 and counts it");
    mrcImageFree(&bytes);
    /* The range 3 to 4 is stretched over 0 to 65535. The 1000 at (0, 0, 0) lies above it and the 0
       at (1, 1, 1) below it, which makes two clipped pixels. */
    check(lmrcImageConvertModeScaled(&bytes, &count, &stack, mrcUShortImage, 3.0, 4.0, NULL, message, sizeof message) ==
                  mrcImageJobDone &&
              count.clipped == 2 && get(&bytes, 1, 0, 0, 0, 0) == 0.0 && get(&bytes, 1, 0, 1, 0, 0) == 65535.0,
          "lmrcImageConvertModeScaled maps 3 to 0 and 4 to 65535, clipping 1000 and 0");

    mrcImageFree(&stack);
    mrcImageFree(&half);
    mrcImageFree(&binned);
    mrcImageFree(&resampled);
    mrcImageFree(&corrected);
    /* area and label hold the images of the second area map, those of the first having been freed
       before it ran. */
    mrcImageFree(&area);
    mrcImageFree(&label);
    mrcImageFree(&bytes);
}

/* A parabola whose minimum, 0 at x = 2, is exact in float, so the bracket can be compared without
   a tolerance. */
static float squareAbout2(float x)
{
    const float d = x - 2.0f;
    return d * d;
}

static void numerics(void)
{
    float x1 = 0.0f, x2 = 1.0f, x3, f1, f2, f3;
    /* The fitting routines count their points from 1. Element 0 is NaN, so that reading it by
       mistake would spoil every result. */
    const float x[] = {NAN, 1.0f, 2.0f, 3.0f, 4.0f};
    const float y[] = {NAN, 3.0f, 5.0f, 7.0f, 9.0f};
    const float sigma[] = {NAN, 1.0f, 1.0f, 1.0f, 1.0f};
    /* Abscissae far from 0 but close together: their squares are near 1e10 while they differ by 1,
       so an uncentred fit would lose the differences in rounding. */
    const double far[] = {NAN, 100001.0, 100002.0, 100003.0, 100004.0};
    float a, b, sa, sb, chi, q;
    double first;
    long method;

    mnbrak(&x1, &x2, &x3, &f1, &f2, &f3, squareAbout2);
    check(x1 == 1.0f && x2 == 2.0f && f2 == 0.0f, "mnbrak brackets the minimum of (x - 2)^2 at 2");
    /* The points are (1, 3) to (4, 9), all on the line, so chi is 0 and the probability q is 1. */
    fit(x, y, 4, sigma, 1, &a, &b, &sa, &sb, &chi, &q);
    check(a == 1.0f && b == 2.0f && chi == 0.0f && q == 1.0f, "fit of the exact line y = 1 + 2x");
    check(fitCentred(far, y, 4, sigma, 1, &a, &b, &sa, &sb, &chi, &q) == fitCentredDone && b == 2.0f,
          "centred fit of the exact line y = 3 + 2 (x - 100001)");
    check(gammq(1.0f, 0.0f) == 1.0f, "gammq(1, 0) is 1");

    /* A fixed seed makes rand() give the same sequence in each run. */
    srand(11);
    for (method = 0; method < 3; method++) check(isfinite(randomNormalGet(method)), "a finite deviate");
    first = randomNormalGet(0);
    /* Method 7 is not one of those tried above, and it must hand back the value just drawn with
       method 0. */
    check(randomNormalGet(7) == first, "an unknown method repeats the previous deviate");
}

/* Resamples one layer line of two points, R 0 and 1, at steps of 0.25, which gives 1 / 0.25 + 1 =
   5 points. */
static void layerLine(void)
{
    llData in, out;
    lllDataRescalingInfo info;
    info.dR = 0.25f;
    info.RScale = 1.0f;
    memset(&in, 0, sizeof in);
    /* The counts come before the calls that allocate by them: numLayerLine before
       llDataHeaderInit, and numPoint of the line before llDataDataInit. */
    in.numLayerLine = 1;
    llDataHeaderInit(&in);
    in.LayerLine[0].numPoint = 2;
    llDataDataInit(&in);
    in.LayerLine[0].Point[0].R = 0.0f;
    in.LayerLine[0].Point[0].Value1 = 1.0f;
    in.LayerLine[0].Point[1].R = 1.0f;
    in.LayerLine[0].Point[1].Value1 = 3.0f;
    in.LayerLine[0].Point[1].Value2 = 4.0f;
    memset(&out, 0, sizeof out);
    lllDataRescaling(&out, &in, info);
    /* Point 2 lies at R 0.5, half way between the values 1 and 3, so Value1 is 2. Point 4 is the
       old end point, and its F is the length of (3, 4), which is 5. */
    check(out.numLayerLine == 1 && out.LayerLine[0].numPoint == 5 &&
              out.LayerLine[0].Point[2].Value1 == 2.0f && out.LayerLine[0].Point[4].F == 5.0f,
          "lllDataRescaling puts the line on five points of step 0.25");
    llDataFree(&out);
    llDataFree(&in);
}

/* Runs all the groups even when some checks fail, so one run lists each failed check on standard
   error. The closing line on standard output appears only when there was none. */
int main(void)
{
    coreServices();
    batchServices();
    files();
    modesAndOutputs();
    textInputs();
    copy();
    samplingUnitChange();
    calcArea();
    ctfCompensation();
    failureHandler();
    messageHandler();
    ssda();
    jobs();
    stackJobs();
    numerics();
    layerLine();
    if (failures == 0) printf("all_routines: every check holds\n");
    return failures == 0 ? 0 : 1;
}
