// mrcops.read_defocus: lmrcImageCTFDefocusRead, the defocus of each section
// from a text file (CTFFIND's output among the forms it takes), as a
// DefocusTable that also carries the microscope the file names.
#include "binding.h"

#include "mrcImageCTF.h"

#include <pybind11/eval.h>

namespace mrcpy {

namespace {

struct DefocusList {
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

py::object readDefocus(const py::object& path) {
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
    py::object table = out.attr("view")(py::module_::import("mrcops").attr("DefocusTable"));
    const bool given = list.hasMicroscope != 0;
    table.attr("kv") = orNone(given, list.kV);
    table.attr("cs") = orNone(given, list.Cs);
    table.attr("amplitude_contrast") = orNone(given, list.amplitudeContrast);
    table.attr("source") = py::module_::import("os").attr("fsdecode")(py::bytes(name));
    return table;
}

// An (n, 3) float32 array of numpy's own kind, with the microscope of the
// file it came from; its views and slices keep them.
void defineDefocusTable(py::module_& m) {
    py::dict scope;
    scope["np"] = py::module_::import("numpy");
    py::exec(R"(
class DefocusTable(np.ndarray):
    """What read_defocus() gives: an (n, 3) float32 array of defocus1,
    defocus2 and angle per section, and the microscope its file names
    (CTFFIND's header line): kv (kV), cs (mm) and amplitude_contrast (a
    fraction), each None when the file does not say; source, the file.
    ctf_compensate takes them from astigmatism= when it is one."""
    kv = cs = amplitude_contrast = source = None

    def __array_finalize__(self, obj):
        for name in ("kv", "cs", "amplitude_contrast", "source"):
            setattr(self, name, getattr(obj, name, None))
)", scope);
    py::object table = scope["DefocusTable"];
    table.attr("__module__") = "mrcops";
    m.attr("DefocusTable") = table;
}

}  // namespace

void bindDefocus(py::module_& m) {
    defineDefocusTable(m);
    m.def("read_defocus", &readDefocus, py::arg("path"),
          R"doc(The defocus of each section from a text file (lmrcImageCTFDefocusRead).

One line per section, in section order; '#' starts a comment, blank lines
are skipped; every line holds the same count of numbers: 1 (a defocus,
no astigmatism), 3 (defocus 1, defocus 2, angle: Angstrom, Angstrom,
degrees) or 7 or more (CTFFIND's diagnostic output: micrograph number 1,
2, ..., defocus 1, defocus 2, azimuth, a phase shift that must be 0, and
columns not used, three more in newer versions).  The micrograph numbers
may start again at 1 where another micrograph's output follows: CTFFIND's
files of single micrographs concatenated, each with its header, give one
section each.

Every defocus must be one in Angstrom (a file in micrometres is refused).
CTFFIND's header comment ("# Pixel size: ... ; acceleration voltage: 300.0
keV ; spherical aberration: 2.70 mm ; amplitude contrast: 0.07") gives the
microscope; headers that disagree (files of two microscopes concatenated)
are refused.

Returns a DefocusTable, a float32 array of shape (sections, 3): defocus1,
defocus2, angle, as ctf_compensate(..., astigmatism=) takes it, with kv, cs
and amplitude_contrast from the header line (None without one), which
ctf_compensate then takes for what it is not given.  Raises FileNotFoundError,
PermissionError or IsADirectoryError where they explain a file that cannot
be read, ValueError for text the reader refuses, with its message
"PATH:LINE: what was wrong".)doc");
}

}  // namespace mrcpy
