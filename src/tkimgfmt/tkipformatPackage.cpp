// Loadable Tk extension "tkipformat": registers the "IP" photo format and the
// ipFileReadInfoSet command in the interpreter that loads it.
#include "tkImgFmtIP.h"

#ifndef TKIPFORMAT_VERSION
#error "TKIPFORMAT_VERSION must name the package version"
#endif

extern "C" int Tkipformat_Init(Tcl_Interp* interp)
{
    if (Tcl_PkgRequire(interp, "Tk", "8.6", 0) == nullptr) {
        return TCL_ERROR;
    }
    // Tk keeps its own copy of the record, per thread.
    Tk_CreateOldPhotoImageFormat(&tkImgFmtIP);
    Tcl_CreateCommand(interp, "ipFileReadInfoSet", tkIPFileReadInfoSetCmd, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "tkipformat", TKIPFORMAT_VERSION);
}
