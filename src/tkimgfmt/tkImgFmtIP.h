/* The "IP" photo-image format: loads an imaging-plate file into a Tk photo
 * image as an 8-bit grey picture, row 0 of the plate at the bottom. */
#ifndef TKIMGFMTIP_H
#define TKIMGFMTIP_H

#include <tk.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The format record, in the string form of Tk's photo-format interface:
 * register it with Tk_CreateOldPhotoImageFormat. Writing in this format
 * writes nothing. */
extern Tk_PhotoImageFormat tkImgFmtIP;

/* Tcl command procedure: reads none of its arguments, returns TCL_OK. */
int tkIPFileReadInfoSetCmd(ClientData clientData, Tcl_Interp* interp, int argc,
                           CONST84 char* argv[]);

#ifdef __cplusplus
}
#endif

#endif
