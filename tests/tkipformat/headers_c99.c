/* The format's and the plate reader's public headers, compiled as C99, and
 * every routine of them called from C. The record's procedures are reached in
 * their string form, as a host that registers them sees them. */
#define USE_OLD_IMAGE
#include "largeIP.h"
#include "tkImgFmtIP.h"

#include <string.h>

/* Returns 0, or the number of the first step that went wrong. */
int tkipformatHeadersFromC(const char* path)
{
    largeIP out, in, header;
    Tcl_Channel chan;
    char exact[] = "IP", lower[] = "ip";
    int width = 0, height = 0, status;

    Tcl_FindExecutable(NULL);
    if (strcmp(tkImgFmtIP.name, "IP") != 0 || tkIPFileReadInfoSetCmd(NULL, NULL, 0, NULL) != TCL_OK) {
        return 1;
    }
    if (largeIPInit(&out, 3, 2, 25.0f) != 0) {
        return 2;
    }
    out.Pixel[2][1] = 65535;
    chan = Tcl_OpenFileChannel(NULL, path, "w", 0644);
    if (chan == NULL) {
        largeIPFree(&out);
        return 3;
    }
    status = largeIPWrite(&out, chan, 0);
    Tcl_Close(NULL, chan);
    largeIPFree(&out);
    if (status != 0 || out.Pixel != NULL) {
        return 4;
    }

    chan = Tcl_OpenFileChannel(NULL, path, "r", 0);
    if (chan == NULL) {
        return 5;
    }
    status = largeIPHeaderRead(&header, chan, 0) != 0 || header.Header.Width != 3 ||
             header.Header.Height != 2 || header.Pixel != NULL;
    Tcl_Seek(chan, 0, SEEK_SET);
    status = status || largeIPRead(&in, chan, 0) != 0;
    Tcl_Seek(chan, 0, SEEK_SET);
    status = status || tkImgFmtIP.fileMatchProc(chan, exact, lower, &width, &height) != 0;
    Tcl_Seek(chan, 0, SEEK_SET);
    status = status || tkImgFmtIP.fileMatchProc(chan, exact, exact, &width, &height) != 1 ||
             width != 1024 || height != 1024;
    Tcl_Close(NULL, chan);
    if (status) {
        largeIPFree(&in);
        return 6;
    }
    status = in.Pixel[2][1] != 65535 || in.Pixel[0][0] != 0;
    largeIPFree(&in);
    return status ? 7 : 0;
}
