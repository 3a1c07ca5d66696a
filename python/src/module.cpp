// mrcops._mrcops, the compiled part of the Python package mrcops: the
// library's routines on numpy arrays, each a thin layer over one routine in
// a source file of its own.  The package (python/mrcops) gives them their
// signatures, documentation and result types.
#include "binding.h"

#include "mrcopsVersion.h"

PYBIND11_MODULE(_mrcops, m) {
    m.doc() = "The compiled routines of the mrcops package; use the package, mrcops.";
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
