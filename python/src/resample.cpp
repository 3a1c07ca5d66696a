// mrcops.resample: an image at a new pixel size through lmrcImageResample,
// which chooses the method for "auto", checks the request and foresees the
// result's size, as for the tool's resample.
#include "binding.h"

#include "mrcImageResample.h"

#include <cmath>

namespace mrcpy {

namespace {

struct Resampled {
    py::array data;
    py::tuple voxelSize;
};

bool isNumber(const py::handle& object) {
    return PyNumber_Check(object.ptr()) && !py::isinstance<py::sequence>(object) &&
           !(py::isinstance<py::array>(object) && py::cast<py::array>(object).ndim() > 0);
}

// The method by name, an lmrcImageResampleMethod.
int methodOf(const py::object& method) {
    if (py::isinstance<py::str>(method)) {
        const std::string name = method.cast<std::string>();
        if (name == "auto") return lmrcImageResampleAuto;
        if (name == "fourier") return lmrcImageResampleFourier;
        if (name == "bin") return lmrcImageResampleBin;
        if (name == "nearest") return lmrcImageResampleNearest;
        if (name == "linear") return lmrcImageResampleLinear;
    }
    raise(PyExc_ValueError, "resample: unknown method " + py::repr(method).cast<std::string>() +
                                " (expected 'auto', 'fourier', 'bin', 'nearest' or 'linear')");
}

Resampled resample(const py::object& data, const py::object& voxelSize, const py::object& newVoxelSize,
                   const py::object& method, const py::object& stack, const py::object& threads) {
    const py::array array = checkedImage(data, "resample", Values::Real);
    const std::array<float, 3> old = floatTriple(voxelSize, "resample: voxel_size", 3, 0.0f, true);
    for (int axis = 0; axis < 3; ++axis)
        if (!(old[axis] > 0.0f) || !std::isfinite(old[axis]))
            raise(PyExc_ValueError, "resample: voxel_size along axis " + std::to_string(axis) + " is " +
                                        shown(old[axis]) + ": a pixel size must be positive and finite");
    // One number is the pixel size along every axis the image is resampled
    // along, as the tool's --pixel L: x and y of a stack or a 2-D array, all
    // three of a volume (lmrcImageResampleWanted).
    const bool one = isNumber(newVoxelSize);
    const std::array<float, 3> wanted = one ? floatTriple(newVoxelSize, "resample: new_voxel_size", 3, 0.0f, true)
                                            : floatTriple(newVoxelSize, "resample: new_voxel_size", 2, 0.0f, false);
    char range[512];
    for (float l : wanted) {
        if (!(l >= 0.0f) || !std::isfinite(l))
            raise(PyExc_ValueError, "resample: new_voxel_size " + py::repr(newVoxelSize).cast<std::string>() +
                                        ": a pixel size must be positive and finite (0 keeps an axis's)");
        if (l != 0.0f &&
            mrcImageJobCheckQuantity(mrcImageJobPixelSize, l, "resample: new_voxel_size", range, sizeof range) !=
                mrcImageJobDone)
            raise(PyExc_ValueError, range);
    }
    lmrcImageResampleInfo info{};
    if (one)
        info.pixel = wanted[0];
    else
        info.L = {wanted[0], wanted[1], wanted[2]};
    info.method = methodOf(method);
    info.stack = stackMode(stack, lmrcImageStackVolume, "resample");
    const int threadsUsed = threadCount(threads, "resample");

    Record in = recordFromArray(array);
    in.header().Length = {old[0], old[1], old[2]};
    Record out;
    JobCall call("resample", threadsUsed);
    int status;
    {
        py::gil_scoped_release release;
        status = lmrcImageResample(out.get(), in.get(), &info, call.job(), call.message(), call.size());
    }
    // A routine's own failure (the image core's storage) says so in its own
    // words.
    if (status == mrcImageJobRoutineFailed) throw LibraryFailure(call.message());
    call.check(status);
    const _mrcImageHeader& h = out.header();
    return {arrayFromRecord(out, array.ndim() == 2), py::make_tuple(h.Length.x, h.Length.y, h.Length.z)};
}

}  // namespace

void bindResample(py::module_& m) {
    py::class_<Resampled>(m, "Resampled", "What resample() gives: data and its voxel_size.")
        .def_readonly("data", &Resampled::data, "the resampled image")
        .def_readonly("voxel_size", &Resampled::voxelSize, "its pixel size (x, y, z), Angstrom")
        .def("__repr__", [](const Resampled& r) {
            return "Resampled(data=<" + dtypeName(r.data.dtype()) + " " + shapeOf(r.data) +
                   ">, voxel_size=" + py::repr(r.voxelSize).cast<std::string>() + ")";
        });
    m.def("resample", &resample, py::arg("data"), py::arg("voxel_size"), py::arg("new_voxel_size"),
          py::kw_only(), py::arg("method") = "auto", py::arg("stack") = py::none(), py::arg("threads") = 1,
          R"doc(Resample an image, a stack or a volume to a new pixel size.

data: a real 2-D (y, x) or 3-D (z, y, x) array; voxel_size: its pixel size,
one number or (x, y, z), each positive.  new_voxel_size: one number for
every axis resampled, as the tool's --pixel L (x and y of a 2-D array or a
stack, whose sections keep theirs; x, y and z of a volume), or (x, y) or
(x, y, z), in Angstrom (0.01 to 100000: a size in micrometres is refused);
0 keeps an axis's size.

method:
  "auto"     (default) "fourier" when any axis gets a larger pixel, "linear"
             otherwise: the tool's default, so that coarsening never aliases.
  "fourier"  lmrcImageFourierResample: the transform cropped or padded to
             trunc(N * old / new) pixels per axis (scipy.signal.resample along
             each axis); the pixel size becomes old * N / N', the new grid's
             own, which is new itself when N * old / new is whole.
  "bin"      lmrcImageBin: means of f x f (x f) blocks, f = new / old, which
             must be a whole number (within 1e-3) of at least 1
             (lmrcImageBinFactor); the last N mod f pixels are left out.
  "nearest", "linear"  lmrcImageSamplingUnitChange: trunc(N * old / new)
             pixels, pixel (x, y, z) read at (x, y, z) * new / old by the
             nearest pixel or linearly (edge pixels extend past the border).

stack: True treats a 3-D array's sections as images of their own (an image
stack, space group 0: resampled section by section, z never changes);
False or None (default) as one volume, resampled in 3-D.  For an array read
from a file, stack=image.stack follows the file's convention (ISPG 0, or
a .mrcs name).  threads: "fourier" and "bin" of a stack work on that many
sections at once (0: the CPUs this process may use), "fourier" sharing the rest among each section's 2-D
transforms (all of them for one image; a volume of several sections is one
3-D transform); the result does not depend on it.

Returns a Resampled: data, float32 from "fourier" and "bin", the input's
dtype from "nearest" and "linear" (a 2-D input stays 2-D while it has one
section), and voxel_size.  ValueError for what a routine refuses (no pixels
left, an axis past 2^24 pixels, a factor that is not whole, a change of a
stack's z); MemoryError beyond this machine's memory.  Ctrl-C stops
"fourier" and "bin" between sections.)doc");
}

}  // namespace mrcpy
