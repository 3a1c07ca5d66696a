// mrcops.resample: an image at a new pixel size, by one of four routines:
// "fourier" lmrcImageFourierResample, "bin" lmrcImageBin (its factors from
// lmrcImageBinFactor), "nearest" and "linear" lmrcImageSamplingUnitChange's
// sampling methods 0 and 1; "auto" is "fourier" when an axis gets coarser
// and "linear" otherwise, as the tool's default.
#include "binding.h"

#include "mrcImageResample.h"

#include <unistd.h>

#include <cmath>

namespace mrcpy {

namespace {

struct Resampled {
    py::array data;
    py::tuple voxelSize;
};

enum class Method { Fourier, Bin, Nearest, Linear };

bool isNumber(const py::handle& object) {
    return PyNumber_Check(object.ptr()) && !py::isinstance<py::sequence>(object) &&
           !(py::isinstance<py::array>(object) && py::cast<py::array>(object).ndim() > 0);
}

// The method by name; "auto" decided from the pixel sizes: Fourier cropping
// is the one that does not alias when an axis gets coarser.
Method methodOf(const py::object& method, const std::array<float, 3>& old, const std::array<float, 3>& wanted) {
    if (py::isinstance<py::str>(method)) {
        const std::string name = method.cast<std::string>();
        if (name == "auto") {
            for (int axis = 0; axis < 3; ++axis)
                if (wanted[axis] != 0.0f && wanted[axis] > old[axis]) return Method::Fourier;
            return Method::Linear;
        }
        if (name == "fourier") return Method::Fourier;
        if (name == "bin") return Method::Bin;
        if (name == "nearest") return Method::Nearest;
        if (name == "linear") return Method::Linear;
    }
    raise(PyExc_ValueError, "resample: unknown method " + py::repr(method).cast<std::string>() +
                                " (expected 'auto', 'fourier', 'bin', 'nearest' or 'linear')");
}

// The sizes a new pixel size gives, in the routines' single precision
// (trunc(float(N) * Length / L)): refused here beyond their counters, or
// beyond this machine's memory, before storage is asked for that cannot be
// had (or that overcommit promises and the first touch takes back).
void checkSize(const Record& in, const std::array<float, 3>& old, const std::array<float, 3>& wanted,
               double bytesPerPixel, double bytesPerInputPixel) {
    double pixels = 1.0, input = 1.0;
    const int32_t n[3] = {in.header().N.x, in.header().N.y, in.header().N.z};
    for (int axis = 0; axis < 3; ++axis) {
        const float length = wanted[axis] != 0.0f ? wanted[axis] : old[axis];
        const float size = static_cast<float>(n[axis]) * (old[axis] / length);
        if (size > static_cast<float>(MRC_FLOAT_COUNT_MAX))
            raise(PyExc_ValueError, "resample: that pixel size would give " + shown(size) + " pixels along axis " +
                                        std::to_string(axis) + ", more than " + std::to_string(MRC_FLOAT_COUNT_MAX));
        pixels *= std::floor(size);
        input *= n[axis];
    }
    const double bytes = pixels * bytesPerPixel + input * bytesPerInputPixel;
    const double memory = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
    if (bytes > memory)
        raise(PyExc_MemoryError, "resample: the result and the work would take " + shown(bytes) +
                                     " bytes, more than this machine's memory (" + shown(memory) + " bytes)");
}

Resampled resample(const py::object& data, const py::object& voxelSize, const py::object& newVoxelSize,
                   const py::object& method, const py::object& stack, const py::object& threads) {
    const py::array array = checkedImage(data, "resample", Values::Real);
    const std::array<float, 3> old = floatTriple(voxelSize, "resample: voxel_size", 3, 0.0f, true);
    for (int axis = 0; axis < 3; ++axis)
        if (!(old[axis] > 0.0f) || !std::isfinite(old[axis]))
            raise(PyExc_ValueError, "resample: voxel_size along axis " + std::to_string(axis) + " is " +
                                        shown(old[axis]) + ": a pixel size must be positive and finite");
    // One number is the pixel size along x and y, as the tool's --pixel L:
    // the sections keep theirs.
    std::array<float, 3> wanted{};
    if (isNumber(newVoxelSize)) {
        const float l = floatTriple(newVoxelSize, "resample: new_voxel_size", 3, 0.0f, true)[0];
        wanted = {l, l, 0.0f};
    } else {
        wanted = floatTriple(newVoxelSize, "resample: new_voxel_size", 2, 0.0f, false);
    }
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
    const Method how = methodOf(method, old, wanted);
    const int stackAs = stackMode(stack, lmrcImageStackVolume, "resample");
    const int threadsUsed = threadCount(threads, "resample");
    // The point samplers know no stacks: a stack's sections stay its own
    // while z keeps its pixel size, and a request to change it is refused as
    // the other two refuse it.
    if ((how == Method::Nearest || how == Method::Linear) && stackAs == lmrcImageStackSections &&
        wanted[2] != 0.0f && wanted[2] != old[2])
        raise(PyExc_ValueError, "resample: a stack is resampled section by section: its z pixel size (" +
                                    shown(old[2]) + ") cannot change to " + shown(wanted[2]));

    Record in = recordFromArray(array);
    in.header().Length = {old[0], old[1], old[2]};
    const double itemsize = static_cast<double>(array.dtype().itemsize());
    Record out;
    JobCall call("resample", threadsUsed);
    const mrcImageParaTypeRealCoord L{wanted[0], wanted[1], wanted[2]};
    int status = mrcImageJobDone;
    switch (how) {
        case Method::Fourier: {
            // The float result and its array; the transforms work in double.
            checkSize(in, old, wanted, 4.0 + 4.0 + 16.0, 16.0);
            lmrcImageFourierResampleInfo info{};
            info.L = L;
            info.stack = stackAs;
            py::gil_scoped_release release;
            status = lmrcImageFourierResample(out.get(), in.get(), &info, call.job(), call.message(), call.size());
            break;
        }
        case Method::Bin: {
            lmrcImageBinInfo info{};
            info.stack = stackAs;
            status = lmrcImageBinFactor(&info.factor, in.get(), L, call.message(), call.size());
            if (status != mrcImageJobDone) break;
            py::gil_scoped_release release;
            status = lmrcImageBin(out.get(), in.get(), &info, call.job(), call.message(), call.size());
            break;
        }
        case Method::Nearest:
        case Method::Linear: {
            checkSize(in, old, wanted, itemsize * 2.0, 0.0);  // the record and the array
            lmrcImageSamplingUnitChangeInfo info{};
            info.L = L;
            info.SamplingMethodMode = how == Method::Nearest ? 0 : 1;
            py::gil_scoped_release release;
            const ReportedCall reported;
            lmrcImageSamplingUnitChange(out.get(), in.get(), 0, info);
            reported.check();
            break;
        }
    }
    call.check(status);
    const _mrcImageHeader& h = out.header();
    if (h.N.x <= 0 || h.N.y <= 0 || h.N.z <= 0)
        raise(PyExc_ValueError, "resample: that pixel size leaves no pixels (" + std::to_string(h.N.x) + " x " +
                                    std::to_string(h.N.y) + " x " + std::to_string(h.N.z) + ")");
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
one number or (x, y, z), each positive.  new_voxel_size: one number for x
and y (the sections keep theirs, as the tool's --pixel L), or (x, y) or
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
