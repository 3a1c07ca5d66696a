/* The "IP" photo-image format: loads an imaging-plate file (docs/ip-format.md,
 * read by largeIP.h) into a Tk photo image as an 8-bit grey picture.
 *
 * Register the record with Tk_CreateOldPhotoImageFormat (it is in Tk's
 * string form of the photo-format interface), or load the extension
 * (package require tkipformat), which does so and installs handlers
 * (mrcFailure.h) under which the library's routines neither end the
 * application on a failure nor write their own lines to standard error; a
 * host that installed its handlers before loading keeps them (a host that
 * wants the lines installs a message handler of its own).  Then
 *     image create photo -file plate.ip -format IP
 * shows the plate:
 *
 * - Match: only the format name "IP" itself (Tk's case-blind prefix match
 *   also hands "ip" and "IPX" to it; those are declined), whatever the file
 *   holds.  The picture is always 1024 x 1024.
 * - Read: picture column c is plate column c, picture row r (from the top)
 *   is plate row 1023 - r, so row 0 of the plate is the bottom row; a sample
 *   v becomes the grey v / 65535 x 255, truncated; picture pixels beyond the
 *   plate are black.  -from and -to choose a region of the picture.
 *   Failures come back as TCL_ERROR with
 *   the interpreter's result "IP image file "NAME": ..." naming the fault
 *   (a short or malformed file, a region with a dimension <= 0 or ending
 *   beyond the largest photo, a failure the plate reader reports to the
 *   failure handler, mrcFailure.h), the photo untouched.
 * - Write: writes nothing and returns TCL_OK.
 *
 * The procedures keep no state between calls; a plate and its row buffer
 * live for one read.  Compiles as C99 and as C++. */
#ifndef TKIMGFMTIP_H
#define TKIMGFMTIP_H

#include <tk.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The format record, format name "IP". */
extern Tk_PhotoImageFormat tkImgFmtIP;

/* Tcl command procedure: reads none of its arguments, changes nothing and
 * returns TCL_OK (kept for hosts that register it as a command). */
int tkIPFileReadInfoSetCmd(ClientData clientData, Tcl_Interp* interp, int argc,
                           CONST84 char* argv[]);

#ifdef __cplusplus
}
#endif

#endif
