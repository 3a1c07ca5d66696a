// Loadable Tk extension "tkipformat": registers the "IP" photo format and the
// ipFileReadInfoSet command in the interpreter that loads it.
#include "mrcFailure.h"
#include "tkImgFmtIP.h"

#ifndef TKIPFORMAT_VERSION
#error "TKIPFORMAT_VERSION must name the package version"
#endif

namespace {

// A routine's failure must not end the Tk application: the handler returns,
// and the format's read procedure turns the failure (mrcFailureMessage) into
// its Tcl error.
void returnToTcl(const char* /*routine*/, const char* /*message*/) {}

// The routines' own lines (mrcFailure.h's message hook) have no reader in a
// Tk application's standard error.
void dropLine(const char* /*routine*/, const char* /*line*/) {}

} // namespace

extern "C" int Tkipformat_Init(Tcl_Interp* interp)
{
    if (Tcl_PkgRequire(interp, "Tk", "8.6", 0) == nullptr) {
        return TCL_ERROR;
    }
    // A handler the host installed itself stays: for the routines' lines,
    // that is how a host asks for them.
    mrcFailureHandler* previous = mrcFailureHandlerSet(returnToTcl);
    if (previous != nullptr) {
        mrcFailureHandlerSet(previous);
    }
    mrcMessageHandler* previousLines = mrcMessageHandlerSet(dropLine);
    if (previousLines != nullptr) {
        mrcMessageHandlerSet(previousLines);
    }
    // Tk keeps its own copy of the record, per thread.
    Tk_CreateOldPhotoImageFormat(&tkImgFmtIP);
    Tcl_CreateCommand(interp, "ipFileReadInfoSet", tkIPFileReadInfoSetCmd, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "tkipformat", TKIPFORMAT_VERSION);
}
