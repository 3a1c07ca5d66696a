// mrcops.read_defocus: lmrcImageCTFDefocusRead, the defocus of each section
// from a text file (CTFFIND's output among the forms it takes).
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

py::array_t<float> readDefocus(const py::object& path) {
    const std::string name = fileName(path);
    DefocusList read;
    lmrcImageCTFDefocusList& list = read.list;
    char message[1024] = "";
    int status;
    {
        py::gil_scoped_release release;
        status = lmrcImageCTFDefocusRead(&list, name.c_str(), message, sizeof message);
    }
    // Tested first, because raiseReadFailure looks only at the file and would report a lack of
    // memory on a readable file as a ValueError.
    if (status == mrcImageJobNoMemory) raise(PyExc_MemoryError, message);
    if (status != mrcImageJobDone) raiseReadFailure(name, message);
    // The entries are copied into an array of numpy's own, since the list is freed on return. Row
    // i takes values 3 * i to 3 * i + 2.
    py::array_t<float> out({static_cast<py::ssize_t>(list.count), static_cast<py::ssize_t>(3)});
    float* values = out.mutable_data();
    for (long i = 0; i < list.count; ++i) {
        values[3 * i] = list.defocus[i].defocus1;
        values[3 * i + 1] = list.defocus[i].defocus2;
        values[3 * i + 2] = list.defocus[i].angle;
    }
    return out;
}

}  // namespace

void bindDefocus(py::module_& m) {
    m.def("read_defocus", &readDefocus, py::arg("path"),
          R"doc(The defocus of each section from a text file (lmrcImageCTFDefocusRead).

One line per section, in section order; '#' starts a comment, blank lines
are skipped; every line holds the same count of numbers: 1 (a defocus,
no astigmatism), 3 (defocus 1, defocus 2, angle: Angstrom, Angstrom,
degrees) or 7 (CTFFIND's diagnostic output: micrograph number 1, 2, ...,
defocus 1, defocus 2, azimuth, a phase shift that must be 0, and two
columns not used).

Returns a float32 array of shape (sections, 3): defocus1, defocus2, angle,
as ctf_compensate(..., astigmatism=) takes it.  Raises FileNotFoundError,
PermissionError or IsADirectoryError where they explain a file that cannot
be read, ValueError for text the reader refuses, with its message
"PATH:LINE: what was wrong".)doc");
}

}  // namespace mrcpy
