/*
 * Makes, checks and fills the images that jobs work on. A new image takes a copied header in which
 * only the section count and the mode change, then gets its storage from mrcInit. The checks
 * return a job status and leave their text in the caller's message. Section values pass through
 * readRows and writeRows, a whole section in one call.
 */
#include "jobImages.h"

#include "mrcImageModes.h"
#include "mrcImageJob.h"
#include "jobReport.h"
#include "largeBuffer.h"
#include "pixelRows.h"

#include <cstring>

namespace imagejobs {

bool isTransform(const mrcImage* image) {
    return mrcImageModeIsComplex(image->Header.Cont.Mode) != 0;
}

void adviseWrittenWhole(const mrcImage* image) {
    // BytePerImage stops at INT32_MAX: the advice then covers the first 2 GiB.
    if (image->Image != nullptr && image->BytePerImage > 0)
        adviseLargePages(image->Image, static_cast<std::size_t>(image->BytePerImage));
}

bool makeLike(mrcImage* out, const mrcImage* like, int mode) {
    return makeSectionsLike(out, like, like->Header.Cont.N.z, mode);
}

int checkAxisLimit(const mrcImage* image, char* message, std::size_t size) {
    const mrcImageParaTypeIntegerCoord& n = image->Header.Cont.N;
    if (n.x > MRCIMAGEJOB_AXIS_LIMIT || n.y > MRCIMAGEJOB_AXIS_LIMIT || n.z > MRCIMAGEJOB_AXIS_LIMIT)
        return fail(mrcImageJobBadInput, message, size, "the image (%d x %d x %d) has an axis longer than %d pixels",
                    n.x, n.y, n.z, MRCIMAGEJOB_AXIS_LIMIT);
    return mrcImageJobDone;
}

int checkSize(const mrcImage* image, char* message, std::size_t size) {
    const mrcImageParaTypeIntegerCoord& n = image->Header.Cont.N;
    // Tested before the axis limit, so an image with a zero or negative axis is reported as having
    // no pixels even when another axis is too long.
    if (!(n.x > 0 && n.y > 0 && n.z > 0))
        return fail(mrcImageJobBadInput, message, size, "the image has no pixels (%d x %d x %d)", n.x, n.y, n.z);
    return checkAxisLimit(image, message, size);
}

std::vector<double> sectionValues(const mrcImage* in, int z) {
    const int nx = in->Header.Cont.N.x, ny = in->Header.Cont.N.y;
    std::vector<double> values(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny));
    readRows(in, z, 0, ny, nx, values.data());
    return values;
}

void writeSection(mrcImage* out, int z, const double* values) {
    writeRows(out, z, 0, out->Header.Cont.N.y, out->Header.Cont.N.x, values);
}

bool makeSectionsLike(mrcImage* out, const mrcImage* in, int sections, int mode) {
    // Whatever *out held is overwritten, not released, so the record must own nothing on entry.
    // The section count and mode must be in the header before mrcInit makes storage from it.
    std::memset(out, 0, sizeof *out);
    std::memcpy(&out->Header, &in->Header, sizeof(mrcImageHeader));
    out->Header.Cont.N.z = sections;
    out->Header.Cont.Mode = mode;
    return mrcInit(out, nullptr) == 0;
}

}  // namespace imagejobs
