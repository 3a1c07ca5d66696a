/* A program of someone else's, built against an installed mrcops: it pastes
 * a block into an image, measures it, finds it again, transforms it, writes
 * and reads it as an MRC file, fits a line, names the Tk format and catches
 * a refusal with a failure handler of its own, through every installed
 * library.
 * Exit status 0 when each result is the one worked out by hand. */
#include <llData.h>
#include <mrcImage.h>
#include <mrcFailure.h>
#include <mrcImageFile.h>
#include <mrcImageArea.h>
#include <mrcImageCTF.h>
#include <mrcImageConvert.h>
#include <mrcImageFourier.h>
#include <mrcImageResample.h>
#include <mrcImageSearch.h>
#include <numerics.h>
#include <tkImgFmtIP.h>

#include <stdio.h>
#include <string.h>

/* Runs one small image through a chain of library calls and compares each outcome with a known
   number. main builds a 6 x 5 image of zeros holding a 2 x 2 block of ones, and most later steps
   start from that image, so the paste has to come first. A mismatch goes through check, which
   counts it in failures and lets the run go on; main turns the count into the exit status at the
   end. A wrong argument count or a failed file write or read ends the run early. keepRefusal hands
   its text back to main through the static refusal buffer. */
static int failures = 0;
static char refusal[256];

static void keepRefusal(const char* routine, const char* message) {
    (void)routine;
    /* At most 255 characters are copied, so the last byte of the static buffer stays zero and the
       text is terminated even when the message is cut. */
    strncpy(refusal, message, sizeof refusal - 1);
}

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "consumer: %s\n", what);
        ++failures;
    }
}

/* Clears the whole struct first, so header fields not set here are zero when mrcInit sees them.
   Returns mrcInit's own result, 0 on success. */
static int makeImage(mrcImage* image, int nx, int ny) {
    memset(image, 0, sizeof *image);
    image->Header.Cont.N.x = nx;
    image->Header.Cont.N.y = ny;
    image->Header.Cont.N.z = 1;
    image->Header.Cont.M = image->Header.Cont.N;
    image->Header.Cont.Mode = mrcFloatImage;
    image->Header.Cont.Length.x = image->Header.Cont.Length.y = image->Header.Cont.Length.z = 2.0f;
    return mrcInit(image, NULL);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: consumer SCRATCH.mrc\n");
        return 2;
    }
    mrcImage image, block, area, label, back, transform;
    char message[256];
    check(makeImage(&image, 6, 5) == 0 && makeImage(&block, 2, 2) == 0, "mrcInit failed");
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) mrcPixelDataSet(&block, (float)x, (float)y, 0.0f, 1.0, 0);
    mrcImageParaTypeRealCoord at = {3.0f, 1.0f, 0.0f};
    /* The block lands on columns 3 to 4 and rows 1 to 2, clear of every edge. The copy leaves the
       destination's header alone, so the statistics are computed before AMax is read. */
    lmrcImageCopy(&image, &block, at);
    mrcStatDataSet(&image, 0);
    check(image.Header.Cont.AMax == 1.0f, "the pasted block is missing");

    memset(&area, 0, sizeof area);
    memset(&label, 0, sizeof label);
    lmrcImageCalcArea(&area, &label, &image, 0);
    double value;
    /* (4, 2) is the block's far corner, 3 + 1 and 1 + 1. The expected 4 counts pixels; with pixel
       lengths of 2.0 a physical area would be 16. */
    mrcPixelDataGet(&area, 4.0f, 2.0f, 0.0f, &value, 0, 0);
    check(value == 4.0, "the block's area is not 4");

    lmrcImageSearchInfo info;
    lmrcImageSearchResult found;
    lmrcImageSearchInfoInit(&info, &image);
    /* The fields of found are looked at only once the job is reported done. The block was cut from
       nowhere else, so its best place is the paste offset, with a sum of exactly 0. */
    check(lmrcImageSearch(&found, &image, &block, &info, NULL, message, sizeof message) == mrcImageJobDone &&
              found.flagFound && found.optimump.x == 3.0f && found.optimump.y == 1.0f && found.sum == 0.0,
          "the search did not find the block at (3, 1)");
    memset(&transform, 0, sizeof transform);
    check(lmrcImageFourierForward(&transform, &image, NULL, message, sizeof message) == mrcImageJobDone,
          "the forward transform failed");
    /* Part 0 at the origin is the plain sum of the pixels, four ones and 26 zeros; a transform
       divided by the 30 pixels would give about 0.13. */
    mrcPixelDataGet(&transform, 0.0f, 0.0f, 0.0f, &value, 0, 0);
    check(value == 4.0, "the transform's mean term is not the block's sum 4");

    mrcImage binned, corrected, bytes;
    lmrcImageBinInfo bin = {{2, 1, 1}, lmrcImageStackAuto};
    memset(&binned, 0, sizeof binned);
    check(lmrcImageBin(&binned, &image, &bin, NULL, message, sizeof message) == mrcImageJobDone &&
              binned.Header.Cont.N.x == 3,
          "binning 6 columns by 2 did not give 3");
    lmrcImageCTFDefocusList defocus = {0};
    lmrcImageCTFInfo ctf;
    lmrcImageCTFInfoInit(&ctf);
    check(lmrcImageCTFDefocusParse(&defocus, "12000 11000 30\n", NULL, message, sizeof message) == mrcImageJobDone,
          "the defocus line did not parse");
    /* ctf borrows the list's array, so the list is freed only after the compensation has run. */
    ctf.defocus = defocus.defocus;
    ctf.defocusCount = defocus.count;
    memset(&corrected, 0, sizeof corrected);
    check(lmrcImageCTFCompensate(&corrected, &image, &ctf, NULL, message, sizeof message) == mrcImageJobDone,
          "the CTF compensation failed");
    lmrcImageCTFDefocusListFree(&defocus);
    lmrcImageAreaTable table = {0, NULL};
    /* The count is tested before regions[0] is read, since an empty table has no first entry. */
    check(lmrcImageAreaMap(NULL, NULL, &table, &image, NULL, NULL, message, sizeof message) == mrcImageJobDone &&
              table.count == 1 && table.regions[0].area == 4,
          "the region table does not hold the block of 4");
    lmrcImageAreaTableFree(&table);
    lmrcImageConvertCount count;
    memset(&bytes, 0, sizeof bytes);
    /* The pixels are 0 and 1, which fit in a byte, so nothing may be clipped. */
    check(lmrcImageConvertMode(&bytes, &count, &image, mrcCharImage, NULL, message, sizeof message) == mrcImageJobDone &&
              count.clipped == 0,
          "the conversion to bytes failed");
    mrcImageFree(&binned);
    mrcImageFree(&corrected);
    mrcImageFree(&bytes);
    char version[64];
    snprintf(version, sizeof version, "%d.%d.%d", MRCOPS_VERSION_MAJOR, MRCOPS_VERSION_MINOR,
             MRCOPS_VERSION_PATCH);
    check(strcmp(version, MRCOPS_VERSION_STRING) == 0, "the version macros disagree with the version string");
    printf("consumer: headers of mrcops %s\n", MRCOPS_VERSION_STRING);

    /* The read is tried only if the write succeeded, and message then holds the text of whichever
       failed. The run stops here because the next check needs back. */
    if (mrcFileWrite(&image, argv[1], message, sizeof message) != 0 ||
        mrcFileRead(&back, argv[1], message, sizeof message) != 0) {
        fprintf(stderr, "consumer: %s\n", message);
        return 1;
    }
    mrcPixelDataGet(&back, 3.0f, 1.0f, 0.0f, &value, 0, 0);
    /* (3, 1) is the block's first pixel; the length shows that the header survived as well as the
       data. */
    check(value == 1.0 && back.Header.Cont.Length.x == 2.0f, "the file did not read back");

    /* Points 1..4 on y = 1 + 2 x; index 0 is never read. */
    const float xs[] = {0, 0, 1, 2, 3}, ys[] = {0, 1, 3, 5, 7}, sigma[] = {0, 1, 1, 1, 1};
    float a, b, sigA, sigB, chi2, q;
    /* a is the intercept and b the slope: x = 3 gives 1 + 2 * 3 = 7, the last point. The
       comparison allows no tolerance. */
    fit(xs, ys, 4, sigma, 0, &a, &b, &sigA, &sigB, &chi2, &q);
    check(a == 1.0f && b == 2.0f, "the fit is not y = 1 + 2 x");

    /* A mode the CTF compensation does not serve: under this program's own
     * handler the routine returns, and the program goes on. */
    ctfInfo weights;
    memset(&weights, 0, sizeof weights);
    mrcFailureHandler* previous = mrcFailureHandlerSet(keepRefusal);
    /* Modes 0 to 9 are accepted, so 12 is refused before the image is touched. Under the default
       handler this would end the process with status 1, hence the handler set just before and the
       previous one put back just after. */
    lmrcImageCTFCompensation(&image, &weights, 12);
    mrcFailureHandlerSet(previous);
    /* The trailing space belongs to the message. */
    check(strcmp(refusal, "Not supported mode : 12 in lmrcImageCTFCompensation ") == 0,
          "the refusal did not reach the handler");

    check(strcmp(tkImgFmtIP.name, "IP") == 0, "the Tk format is not named IP");
    /* Taking the address, without a call, makes the compiler check the declared signature and the
       linker find the routine. */
    void (*rescale)(llData*, llData*, lllDataRescalingInfo) = lllDataRescaling;
    check(rescale != NULL, "no layer-line rescaling");

    mrcImageFree(&image);
    mrcImageFree(&block);
    mrcImageFree(&area);
    mrcImageFree(&label);
    mrcImageFree(&back);
    mrcImageFree(&transform);
    if (failures == 0) printf("consumer: all results as expected\n");
    /* The count is reduced to 0 or 1, as an exit status keeps only its low bits on common
       platforms and 256 failures would read as success. */
    return failures == 0 ? 0 : 1;
}
