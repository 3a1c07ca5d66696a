// mrcops.resample: an image at a new pixel size through lmrcImageResample,
// which chooses the method for "auto", checks the request and foresees the
// result's size, as for the tool's resample.  The input is lent to the core,
// the result's storage returned.
#include "binding.h"

#include "mrcImageResample.h"

#include <cmath>

namespace mrcpy {

namespace {

// Tells a single pixel size from a sequence of them. A numpy array also passes PyNumber_Check,
// since it supports arithmetic, so sequences and arrays with dimensions are ruled out separately:
// 2.5 is a number, np.array([2, 2, 4]) is not.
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

py::tuple resample(const py::object& data, const py::object& voxelSize, const py::object& newVoxelSize,
                   const py::object& method, const py::object& stack, const py::object& threads) {
    ImageArg image(data, "resample", Values::Real);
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

    Record& in = image.record();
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
    const py::tuple voxel = py::make_tuple(h.Length.x, h.Length.y, h.Length.z);
    return py::make_tuple(ownedArray(std::move(out), image.ndim() == 2), voxel);
}

}  // namespace

void bindResample(py::module_& m) {
    m.def("resample", &resample, py::arg("data"), py::arg("voxel_size"), py::arg("new_voxel_size"), py::arg("method"),
          py::arg("stack"), py::arg("threads"), "(data, voxel_size) resampled; mrcops.resample says more.");
}

}  // namespace mrcpy
