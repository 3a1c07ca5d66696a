// mrcops.read_defocus: lmrcImageCTFDefocusRead, the defocus of each section
// from a text file (CTFFIND's output among the forms it takes), with the
// microscope the file names; the package makes them a DefocusTable.
#include "binding.h"

#include "mrcImageCTF.h"

namespace mrcpy {

namespace {

// Owns the list the reader fills, so that it is freed on each way out of readDefocus, including
// the exceptions thrown by the raise functions. Copying is deleted because two owners would free
// the same entries twice.
struct DefocusList {
    // The braces zero the fields, so the destructor meets defined values even when the reader
    // stored nothing.
    lmrcImageCTFDefocusList list{};
    DefocusList() = default;
    DefocusList(const DefocusList&) = delete;
    DefocusList& operator=(const DefocusList&) = delete;
    ~DefocusList() { lmrcImageCTFDefocusListFree(&list); }
};

// A float of the file as Python's float of its shortest decimal (2.7, not
// 2.700000047683716), or None.
py::object orNone(bool given, float value) {
    if (!given) return py::none();
    return py::float_(py::str(py::module_::import("numpy").attr("float32")(value)));
}

py::tuple readDefocus(const py::object& path) {
    const std::string name = fileName(path);
    DefocusList read;
    lmrcImageCTFDefocusList& list = read.list;
    char message[1024] = "";
    int status;
    {
        py::gil_scoped_release release;
        status = lmrcImageCTFDefocusRead(&list, name.c_str(), message, sizeof message);
    }
    if (status == mrcImageJobNoMemory) raise(PyExc_MemoryError, message);
    if (status != mrcImageJobDone) raiseReadFailure(name, message);
    py::array_t<float> out({static_cast<py::ssize_t>(list.count), static_cast<py::ssize_t>(3)});
    float* values = out.mutable_data();
    for (long i = 0; i < list.count; ++i) {
        values[3 * i] = list.defocus[i].defocus1;
        values[3 * i + 1] = list.defocus[i].defocus2;
        values[3 * i + 2] = list.defocus[i].angle;
    }
    const bool given = list.hasMicroscope != 0;
    return py::make_tuple(out, orNone(given, list.kV), orNone(given, list.Cs), orNone(given, list.amplitudeContrast));
}

}  // namespace

void bindDefocus(py::module_& m) {
    m.def("read_defocus", &readDefocus, py::arg("path"),
          "(defocus table, kv, cs, amplitude contrast) of a defocus file; mrcops.read_defocus says more.");
}

}  // namespace mrcpy
