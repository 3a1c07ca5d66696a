// mrcops.paste: lmrcImageCopy, one image pasted into a copy of another.
#include "binding.h"

namespace mrcpy {

namespace {

// Works on Records made from both arrays and builds a new array from the changed one, which is
// what the caller gets back.
py::array paste(const py::object& dst, const py::object& src, const py::object& at) {
    const py::array into = checkedImage(dst, "paste: dst", Values::Real);
    const py::array from = checkedImage(src, "paste: src", Values::Real);
    const std::array<float, 3> to = floatTriple(at, "paste: at", 2, 0.0f, false);
    // An infinite or NaN offset has no nearest pixel, so it is stopped before the copy rounds
    // positions.
    for (float v : to)
        if (!std::isfinite(v))
            raise(PyExc_ValueError, "paste: at " + py::repr(at).cast<std::string>() + ": an offset must be finite");
    Record image = recordFromArray(into);
    const Record pasted = recordFromArray(from);
    {
        // Both Records exist by now, so the copy itself needs no Python object.
        py::gil_scoped_release release;
        const ReportedCall call;
        lmrcImageCopy(image.get(), pasted.get(), mrcImageParaTypeRealCoord{to[0], to[1], to[2]});
        call.check();
    }
    // A Record has three dimensions; the flag returns a 2-D dst as (y, x) rather than (1, y, x).
    return arrayFromRecord(image, into.ndim() == 2);
}

}  // namespace

// The default for at is one tuple shared by all calls, which works because tuples cannot be
// changed.
void bindPaste(py::module_& m) {
    m.def("paste", &paste, py::arg("dst"), py::arg("src"), py::arg("at") = py::make_tuple(0.0, 0.0, 0.0),
          R"doc(Paste src into a copy of dst (lmrcImageCopy) and return the copy.

src's pixel (x, y, z) goes to dst's position at + (x, y, z), rounded to the
nearest pixel; what falls outside dst is dropped.  at is (x, y) or (x, y, z)
in pixels, in x, y, z order like the library and the tool (the arrays are
indexed [z][y][x]); it may be negative or fractional.  Both images are real
2-D or 3-D arrays; the result has dst's dtype and shape, each value passed
through the image core's conversion to that dtype (rounded to nearest and
saturated for the integer ones).)doc");
}

}  // namespace mrcpy
