// mrcops.resample: an image at a new pixel size.  The methods "nearest" and
// "linear" are lmrcImageSamplingUnitChange's sampling methods 0 and 1.
#include "binding.h"

#include <unistd.h>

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

int samplingMethod(const py::object& method) {
    if (py::isinstance<py::str>(method)) {
        const std::string name = method.cast<std::string>();
        if (name == "nearest") return 0;
        if (name == "linear") return 1;
    }
    raise(PyExc_ValueError, "resample: unknown method " + py::repr(method).cast<std::string>() +
                                " (expected 'nearest' or 'linear')");
}

Resampled resample(const py::object& data, const py::object& voxelSize, const py::object& newVoxelSize,
                   const py::object& method) {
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
    for (float l : wanted)
        if (!(l >= 0.0f) || !std::isfinite(l))
            raise(PyExc_ValueError, "resample: new_voxel_size " + py::repr(newVoxelSize).cast<std::string>() +
                                        ": a pixel size must be positive and finite (0 keeps an axis's)");
    lmrcImageSamplingUnitChangeInfo info{};
    info.L = {wanted[0], wanted[1], wanted[2]};
    info.SamplingMethodMode = samplingMethod(method);

    Record in = recordFromArray(array);
    in.header().Length = {old[0], old[1], old[2]};
    // The sizes the routine will make, in its single precision: refused here
    // beyond its counters, or beyond this machine's memory, before it asks
    // the core for storage that cannot be had (or that overcommit promises).
    double pixels = 1.0;
    const int32_t n[3] = {in.header().N.x, in.header().N.y, in.header().N.z};
    for (int axis = 0; axis < 3; ++axis) {
        const float length = wanted[axis] != 0.0f ? wanted[axis] : old[axis];
        const float size = static_cast<float>(n[axis]) * (old[axis] / length);
        if (size > static_cast<float>(MRC_FLOAT_COUNT_MAX))
            raise(PyExc_ValueError, "resample: that pixel size would give " + shown(size) + " pixels along axis " +
                                        std::to_string(axis) + ", more than " + std::to_string(MRC_FLOAT_COUNT_MAX));
        pixels *= std::floor(size);
    }
    const double bytes = pixels * static_cast<double>(array.dtype().itemsize()) * 2.0;  // record and array
    const double memory = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
    if (bytes > memory)
        raise(PyExc_MemoryError, "resample: the result and its copy would take " + shown(bytes) +
                                     " bytes, more than this machine's memory (" + shown(memory) + " bytes)");
    Record out;
    {
        py::gil_scoped_release release;
        const ReportedCall call;
        lmrcImageSamplingUnitChange(out.get(), in.get(), 0, info);
        call.check();
    }
    const _mrcImageHeader& h = out.header();
    if (h.N.x <= 0 || h.N.y <= 0 || h.N.z <= 0)
        raise(PyExc_ValueError, "resample: that pixel size leaves no pixels (" + std::to_string(h.N.x) + " x " +
                                    std::to_string(h.N.y) + " x " + std::to_string(h.N.z) + ")");
    return {arrayFromRecord(out, array.ndim() == 2), py::make_tuple(h.Length.x, h.Length.y, h.Length.z)};
}

}  // namespace

void bindResample(py::module_& m) {
    py::class_<Resampled>(m, "Resampled", "What resample() gives: data and its voxel_size.")
        .def_readonly("data", &Resampled::data, "the resampled image, of the input's dtype")
        .def_readonly("voxel_size", &Resampled::voxelSize, "its pixel size (x, y, z), Angstrom")
        .def("__repr__", [](const Resampled& r) {
            return "Resampled(data=<" + dtypeName(r.data.dtype()) + " " + shapeOf(r.data) +
                   ">, voxel_size=" + py::repr(r.voxelSize).cast<std::string>() + ")";
        });
    m.def("resample", &resample, py::arg("data"), py::arg("voxel_size"), py::arg("new_voxel_size"),
          py::kw_only(), py::arg("method") = "linear",
          R"doc(Resample an image to a new pixel size (lmrcImageSamplingUnitChange).

data: a real 2-D (y, x) or 3-D (z, y, x) array; voxel_size: its pixel size,
one number or (x, y, z), each positive.  new_voxel_size: one number for x
and y (the sections keep theirs, as the tool's --pixel L), or (x, y) or
(x, y, z); 0 keeps an axis's size.  Each axis gets trunc(N * old / new)
pixels, output pixel (x, y, z) read from the input at (x, y, z) / k, k = old / new,
by method "nearest" or "linear" (edge pixels extend past the border).

Returns a Resampled: data of the input's dtype (a 2-D input stays 2-D while
it has one section) and voxel_size.  ValueError when no pixels would be
left or an axis would pass 2^24 pixels; MemoryError beyond this machine's
memory.)doc");
}

}  // namespace mrcpy
