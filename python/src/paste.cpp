// mrcops.paste: lmrcImageCopy, one image pasted into a copy of another.  The
// copy is numpy's, lent to the core as the paste's output and returned; the
// source is lent as it is.
#include "binding.h"

namespace mrcpy {

namespace {

py::array paste(const py::object& dst, const py::object& src, const py::object& at) {
    const ImageArg into(dst, "paste: dst", Values::Real);
    const ImageArg from(src, "paste: src", Values::Real);
    const std::array<float, 3> to = floatTriple(at, "paste: at", 2, 0.0f, false);
    for (float v : to)
        if (!std::isfinite(v))
            raise(PyExc_ValueError, "paste: at " + py::repr(at).cast<std::string>() + ": an offset must be finite");
    py::array out = freshCopy(into);
    const BufferHeld held(out);
    Record image = lentRecord(out, true);
    {
        py::gil_scoped_release release;
        const ReportedCall call;
        lmrcImageCopy(image.get(), from.record().get(), mrcImageParaTypeRealCoord{to[0], to[1], to[2]});
        call.check();
    }
    return out;
}

}  // namespace

void bindPaste(py::module_& m) {
    m.def("paste", &paste, py::arg("dst"), py::arg("src"), py::arg("at"),
          "A copy of dst with src pasted at (x, y[, z]); mrcops.paste says more.");
}

}  // namespace mrcpy
