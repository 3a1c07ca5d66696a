// The mrcops Python module: the library's routines on numpy arrays.  Each
// function is a thin layer over one routine, in a source file of its own.
#include "binding.h"

#include "mrcopsVersion.h"

PYBIND11_MODULE(mrcops, m) {
    m.doc() = "Electron-microscopy image operations of the mrcops library on numpy arrays "
              "(z, y, x, as mrcfile gives them) and MRC2014 files.";
    m.attr("__version__") = MRCOPS_VERSION_STRING;
    mrcpy::installFailureHandler(m);
    mrcpy::bindFiles(m);
    mrcpy::bindPaste(m);
    mrcpy::bindResample(m);
    mrcpy::bindAreaMap(m);
    mrcpy::bindCtf(m);
    mrcpy::bindDefocus(m);
    mrcpy::bindFind(m);
    mrcpy::bindFit(m);
    mrcpy::bindRandn(m);
}
