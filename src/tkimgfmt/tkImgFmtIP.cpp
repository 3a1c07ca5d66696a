// The "IP" photo-image format: match, read and write procedures and the
// format record that reaches them.
#define USE_OLD_IMAGE
#include "tkImgFmtIP.h"

#include "largeIP.h"
#include "mrcFailure.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Every plate is shown as a picture of this many columns and rows.
constexpr int kPictureSide = 1024;

// v / 65535 x 255 in double precision, truncated: each grey level below 255
// takes 257 consecutive values, and only 65535 gives 255.
unsigned char greyOf(uint16_t value)
{
    return (unsigned char)(value / 65535.0 * 255.0);
}

// Takes the file for format "IP" exactly; the size does not depend on it.
int tkIPFileMatch(Tcl_Channel chan, char* /*fileName*/, char* formatString, int* widthPtr,
                  int* heightPtr)
{
    // Tk picks formats by a case-blind prefix of the name the user gave, so
    // "ip" and "IPX" reach this test too; only "IP" itself is taken.
    if (formatString == nullptr || std::strcmp(formatString, "IP") != 0) {
        return 0;
    }
    largeIP ip;
    largeIPHeaderRead(&ip, chan, 0);
    *widthPtr = kPictureSide;
    *heightPtr = kPictureSide;
    return 1;
}

// Puts the region of width x height source pixels from (srcX, srcY), rows
// counted from the top, at (destX, destY): source column c is plate column c,
// source row r is plate row 1023 - r.
int tkIPFileRead(Tcl_Interp* interp, Tcl_Channel chan, char* fileName, char* /*formatString*/,
                 Tk_PhotoHandle imageHandle, int destX, int destY, int width, int height,
                 int srcX, int srcY)
{
    if (width <= 0 || height <= 0) {
        Tcl_AppendResult(interp, "IP image file \"", fileName, "\" has dimension(s) <= 0",
                         (char*)nullptr);
        return TCL_ERROR;
    }
    // Tk passes the region's own size (x2 - x1 for -from), so the clip is
    // against the picture, not against width less srcX.
    const long long w = std::min<long long>(width, (long long)kPictureSide - srcX);
    const long long h = std::min<long long>(height, (long long)kPictureSide - srcY);
    if (w <= 0 || h <= 0) {
        return TCL_OK;
    }
    if ((long long)destX + w > INT_MAX || (long long)destY + h > INT_MAX) {
        Tcl_AppendResult(interp, "IP image file \"", fileName,
                         "\": region ends beyond the largest photo image", (char*)nullptr);
        return TCL_ERROR;
    }

    // A failure the reader reports to a host's handler that returns becomes
    // this read's Tcl error, before the photo is touched.
    largeIP ip;
    const unsigned long failures = mrcFailureCount();
    const int loaded = largeIPRead(&ip, chan, 0);
    if (mrcFailureCount() != failures) {
        if (loaded == 0) {
            largeIPFree(&ip);
        }
        Tcl_AppendResult(interp, "IP image file \"", fileName, "\": ", mrcFailureMessage(),
                         (char*)nullptr);
        return TCL_ERROR;
    }
    if (loaded != 0) {
        Tcl_AppendResult(interp, "IP image file \"", fileName, "\": ", ip.Message,
                         (char*)nullptr);
        return TCL_ERROR;
    }
    if (Tk_PhotoExpand(interp, imageHandle, destX + int(w), destY + int(h)) != TCL_OK) {
        largeIPFree(&ip);
        return TCL_ERROR;
    }

    // Byte k holds source column srcX + k, so width bytes always suffice.
    unsigned char* row = reinterpret_cast<unsigned char*>(Tcl_Alloc((unsigned int)width));
    Tk_PhotoImageBlock block;
    block.pixelPtr = row;
    block.width = int(w);
    block.height = 1;
    block.pitch = width;
    block.pixelSize = 1;
    block.offset[0] = 0;
    block.offset[1] = 0;
    block.offset[2] = 0;
    // An alpha offset outside the pixel: no alpha, every pixel opaque.
    block.offset[3] = block.pixelSize;

    const long long plateWidth = ip.Header.Width;
    const long long plateHeight = ip.Header.Height;
    int status = TCL_OK;
    for (long long k = 0; k < h && status == TCL_OK; ++k) {
        const long long plateRow = kPictureSide - 1 - ((long long)srcY + k);
        const bool rowPresent = plateRow >= 0 && plateRow < plateHeight;
        for (long long j = 0; j < w; ++j) {
            const long long plateColumn = (long long)srcX + j;
            const bool present = rowPresent && plateColumn >= 0 && plateColumn < plateWidth;
            row[j] = present ? greyOf(ip.Pixel[plateColumn][plateRow]) : 0;
        }
        status = Tk_PhotoPutBlock(interp, imageHandle, &block, destX, destY + int(k), int(w), 1,
                                  TK_PHOTO_COMPOSITE_SET);
    }

    Tcl_Free(reinterpret_cast<char*>(row));
    largeIPFree(&ip);
    return status == TCL_OK ? TCL_OK : TCL_ERROR;
}

// Writing in this format writes nothing.
int tkIPFileWrite(Tcl_Interp* /*interp*/, char* /*fileName*/, char* /*formatString*/,
                  Tk_PhotoImageBlock* /*blockPtr*/)
{
    return TCL_OK;
}

} // namespace

Tk_PhotoImageFormat tkImgFmtIP = {
    "IP",          tkIPFileMatch, nullptr, tkIPFileRead, nullptr,
    tkIPFileWrite, nullptr,       nullptr,
};

int tkIPFileReadInfoSetCmd(ClientData /*clientData*/, Tcl_Interp* /*interp*/, int /*argc*/,
                           CONST84 char* /*argv*/[])
{
    return TCL_OK;
}
