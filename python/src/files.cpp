// mrcops.read and mrcops.write: MRC2014 files through the image core
// (mrcImageFile.h), so Python sees a file as the tool and the library do.
#include "binding.h"

#include "mrcImageConvert.h"
#include "mrcImageFile.h"
#include "mrcImageModes.h"

#include <cstring>

namespace mrcpy {

namespace {

// What read() gives.
struct FileImage {
    py::array data;
    py::tuple voxelSize;
    py::dict header;
    py::object stack;  // True, False or None, as lmrcImageIsStack decides for the file
};

using mrcimage::headerValue;

// Text of a fixed field, without the blanks and NULs that pad it.
std::string fieldText(const char* text, size_t size) {
    std::string s(text, strnlen(text, size));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

py::tuple triple(float x, float y, float z) { return py::make_tuple(x, y, z); }
py::tuple triple(int32_t x, int32_t y, int32_t z) { return py::make_tuple(x, y, z); }

py::dict headerOf(const Record& record) {
    const mrcImage* image = record.get();
    const mrcImageHeader& all = image->Header;
    const _mrcImageHeader& h = all.Cont;
    py::dict header;
    header["mode"] = h.Mode;
    header["nstart"] = triple(h.StartN.x, h.StartN.y, h.StartN.z);
    header["sampling"] = triple(h.M.x, h.M.y, h.M.z);
    header["cell_angles"] = triple(h.Alpha, h.Beta, h.Gamma);
    header["axis_order"] = triple(h.MAPC, h.MAPR, h.MAPS);
    header["dmin"] = h.AMin;
    header["dmax"] = h.AMax;
    header["dmean"] = h.AMean;
    header["rms"] = headerValue<float>(all, mrcimage::kRms);
    header["space_group"] = h.ISPG;
    header["exttyp"] = py::bytes(reinterpret_cast<const char*>(all.All + mrcimage::kExtType.offset),
                                 mrcimage::kExtType.bytes);
    header["nversion"] = headerValue<int32_t>(all, mrcimage::kVersion);
    header["origin"] = triple(headerValue<float>(all, mrcimage::kOrigin, 0), headerValue<float>(all, mrcimage::kOrigin, 1),
                              headerValue<float>(all, mrcimage::kOrigin, 2));
    py::list labels;
    const int n = h.LabelN < 0 ? 0 : (h.LabelN > MRC_MAX_LABEL_N ? MRC_MAX_LABEL_N : h.LabelN);
    for (int i = 0; i < n; ++i) {
        const std::string text = fieldText(h.Label[i], MRC_MAX_LABEL_LEN);
        labels.append(py::reinterpret_steal<py::str>(
            PyUnicode_DecodeLatin1(text.data(), static_cast<py::ssize_t>(text.size()), nullptr)));
    }
    header["labels"] = labels;
    const size_t extended = h.NSYMBT > 0 && image->SymmetryOperator != nullptr ? static_cast<size_t>(h.NSYMBT) : 0;
    header["extended_header"] = py::bytes(image->SymmetryOperator, extended);
    return header;
}

// A list, tuple or other sequence that is not a string, of `size` items
// (any number when -1).
bool sequenceOf(const py::object& object, py::ssize_t size) {
    if (!py::isinstance<py::sequence>(object) || py::isinstance<py::str>(object) || py::isinstance<py::bytes>(object))
        return false;
    return size < 0 || py::len(object) == static_cast<size_t>(size);
}

FileImage read(const py::object& path) {
    const std::string name = fileName(path);
    Record record;
    char message[1024];
    int status;
    {
        py::gil_scoped_release release;
        status = mrcFileRead(record.get(), name.c_str(), message, sizeof message);
    }
    if (status != 0) raiseReadFailure(name, message);
    const _mrcImageHeader& h = record.header();
    py::array data = arrayFromRecord(record, true);
    py::dict header = headerOf(record);
    // IMOD's unsigned bytes, which the core holds as 16-bit values 0 .. 255:
    // the file's mode and dtype.
    if (mrcFileReadUnsignedBytes(record.get()) != 0) {
        data = data.attr("astype")(py::dtype("uint8"));
        header["mode"] = static_cast<int>(mrcCharImage);
    }
    // The file's own say: ISPG, or a .mrcs name.
    const int stack = lmrcImageIsStack(record.get(), lmrcImageStackModeOfName(name.c_str(), lmrcImageStackAuto));
    const py::object asStack = stack < 0 ? py::object(py::none()) : py::object(py::bool_(stack == 1));
    return {data, triple(h.Length.x, h.Length.y, h.Length.z), header, asStack};
}

// The record in `mode` through lmrcImageConvertMode; what it clipped is a
// ConversionWarning, issued before anything is written, so that a filter
// that makes it an error leaves no file.
Record converted(const Record& record, int mode) {
    Record out;
    lmrcImageConvertCount count{};
    JobCall call("write");
    int status;
    {
        py::gil_scoped_release release;
        status = lmrcImageConvertMode(out.get(), &count, record.get(), mode, call.job(), call.message(), call.size());
    }
    call.check(status);
    if (count.clipped != 0 || count.nanToZero != 0) {
        const std::string text = "write: mode " + std::to_string(mode) + " cannot hold every value: " +
                                 std::to_string(count.clipped) + " clipped to its range, " +
                                 std::to_string(count.nanToZero) + " NaN stored as 0";
        py::object warning = py::module_::import("mrcops").attr("ConversionWarning")(text);
        warning.attr("clipped") = count.clipped;
        warning.attr("nan_to_zero") = count.nanToZero;
        py::module_::import("warnings").attr("warn")(warning, py::arg("stacklevel") = 1);
    }
    return out;
}

void write(const py::object& path, const py::object& data, const py::object& voxelSize, const py::object& origin,
           const py::object& nstart, const py::object& labels, const py::object& stackAsked, const py::object& mode) {
    const std::string name = fileName(path);
    const py::array array = checkedImage(data, "write", Values::Any);
    const bool convert = !mode.is_none();
    int wanted = 0;
    if (convert) {
        if (!PyIndex_Check(mode.ptr()) || py::isinstance<py::bool_>(mode))
            raise(PyExc_ValueError, "write: mode must be an MRC mode (0, 1, 2, 6 or 12), got " +
                                        py::repr(mode).cast<std::string>());
        const py::int_ value(mode);
        if (value < py::int_(INT32_MIN) || value > py::int_(INT32_MAX))
            raise(PyExc_ValueError, "write: mode " + py::repr(mode).cast<std::string>() +
                                        ": an image is converted to mode 0, 1, 2, 6 or 12");
        wanted = value.cast<int>();
    }
    const std::array<float, 3> voxel = floatTriple(voxelSize, "voxel_size", 3, 0.0f, true);
    for (float v : voxel)
        if (!(v >= 0.0f) || !std::isfinite(v))
            raise(PyExc_ValueError, "voxel_size must be finite and not negative (0: unknown), got " +
                                        py::repr(voxelSize).cast<std::string>());
    const std::array<float, 3> at = floatTriple(origin, "origin", 3, 0.0f, false);
    for (float v : at)
        if (!std::isfinite(v))
            raise(PyExc_ValueError, "origin must be finite, got " + py::repr(origin).cast<std::string>());
    std::array<int32_t, 3> start{0, 0, 0};
    if (!sequenceOf(nstart, 3))
        raise(PyExc_ValueError, "nstart: expected 3 whole numbers (x, y, z), got " + py::repr(nstart).cast<std::string>());
    for (size_t i = 0; i < 3; ++i) {
        const py::object item = py::reinterpret_borrow<py::sequence>(nstart)[i];
        if (!py::hasattr(item, "__index__"))
            raise(PyExc_ValueError, "nstart: expected whole numbers, got " + py::repr(nstart).cast<std::string>());
        const py::int_ value(item);
        if (value < py::int_(INT32_MIN) || value > py::int_(INT32_MAX))
            raise(PyExc_ValueError, "nstart: " + py::repr(item).cast<std::string>() + " is beyond 32 bits");
        start[i] = value.cast<int32_t>();
    }
    if (!sequenceOf(labels, -1))
        raise(PyExc_ValueError, "labels: expected a sequence of str, got " + py::repr(labels).cast<std::string>());
    std::vector<std::string> texts;
    for (const py::handle label : labels) {
        if (!py::isinstance<py::str>(label)) raise(PyExc_ValueError, "labels: each label must be a str");
        const std::string text = label.cast<std::string>();
        for (unsigned char c : text)
            if (c < 0x20 || c > 0x7e) raise(PyExc_ValueError, "labels: " + py::repr(label).cast<std::string>() +
                                                                   " is not printable ASCII");
        if (text.size() > MRC_MAX_LABEL_LEN)
            raise(PyExc_ValueError, "labels: " + py::repr(label).cast<std::string>() + " is longer than " +
                                        std::to_string(MRC_MAX_LABEL_LEN) + " characters");
        texts.push_back(text);
    }
    if (texts.size() > MRC_MAX_LABEL_N)
        raise(PyExc_ValueError, "labels: at most " + std::to_string(MRC_MAX_LABEL_N) + " labels, got " +
                                    std::to_string(texts.size()));
    // None: a stack for a .mrcs name (RELION's convention), else a volume.
    const int asked = stackMode(stackAsked, lmrcImageStackModeOfName(name.c_str(), lmrcImageStackAuto), "write");
    if (py::isinstance<py::bool_>(stackAsked) && stackAsked.cast<bool>() && array.ndim() != 3)
        raise(PyExc_ValueError, "stack: only a 3-D array is a stack of images");
    const bool stack = asked == lmrcImageStackSections && array.ndim() == 3;

    Record record = recordFromArray(array);
    _mrcImageHeader& h = record.header();
    h.Length = {voxel[0], voxel[1], voxel[2]};
    h.StartN = {start[0], start[1], start[2]};
    // A single image and a stack are space group 0, a stack's sampling along
    // z one section; a volume is space group 1 (as mrcfile writes them).
    h.ISPG = array.ndim() == 3 && !stack ? 1 : 0;
    if (stack) h.M.z = 1;
    for (int axis = 0; axis < 3; ++axis) mrcimage::setHeaderValue(record->Header, mrcimage::kOrigin, at[axis], axis);
    h.LabelN = static_cast<int32_t>(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        std::memset(h.Label[i], ' ', MRC_MAX_LABEL_LEN);
        std::memcpy(h.Label[i], texts[i].data(), texts[i].size());
    }
    // The same mode needs no conversion (and a transform has no other).
    Record stored = convert && wanted != h.Mode ? converted(record, wanted) : std::move(record);
    char message[1024];
    int status;
    {
        py::gil_scoped_release release;
        mrcStatDataSet(stored.get(), 0);
        status = mrcFileWrite(stored.get(), name.c_str(), message, sizeof message);
    }
    if (status != 0) raise(PyExc_OSError, message);
}

}  // namespace

void bindFiles(py::module_& m) {
    py::class_<FileImage>(m, "Image", "An MRC file as read(): data, voxel_size, header.")
        .def_readonly("data", &FileImage::data, "the pixels, (z, y, x) or (y, x)")
        .def_readonly("voxel_size", &FileImage::voxelSize, "pixel size (x, y, z), Angstrom")
        .def_readonly("header", &FileImage::header, "the other header fields")
        .def_readonly("stack", &FileImage::stack,
                      "whether the sections are images of their own: True for ISPG 0 or a name ending in .mrcs "
                      "(RELION's stacks, whatever ISPG says), False for a volume (ISPG 1 to 400), None when "
                      "ISPG says neither; resample(..., stack=image.stack) and area_map take it")
        .def("__repr__", [](const FileImage& f) {
            return "Image(data=<" + dtypeName(f.data.dtype()) + " " + shapeOf(f.data) +
                   ">, voxel_size=" + py::repr(f.voxelSize).cast<std::string>() + ")";
        });
    m.def("read", &read, py::arg("path"),
          R"doc(Read an MRC2014 file through the library's image core.

Returns an Image: ``stack``, whether its sections are images of their own
(ISPG 0, or a name ending in .mrcs whatever ISPG says; False for a volume,
None when ISPG says neither); ``data``, a numpy array (z, y, x), or (y, x)
for a file of one section, of the file's mode (0 int8, 1 int16, 2 float32, 4 complex64,
6 uint16, 12 float16; mode 3, complex 16-bit, comes as complex64, exactly;
mode 0 of IMOD's unsigned bytes, its stamp without the signed-bytes flag,
as uint8);
``voxel_size``, the pixel size (x, y, z) in Angstrom (cell / sampling); and
``header``, a dict of the other fields.  A Fourier transform (modes 3, 4)
gives its stored columns, N.x / 2 + 1.

Raises FileNotFoundError, PermissionError or IsADirectoryError where they
explain the failure, ValueError for a file that is no image the core reads
(truncated, unknown mode, bad sizes, a FIFO), each with the core's message.)doc");
    m.def("write", &write, py::arg("path"), py::arg("data"), py::arg("voxel_size") = 1.0, py::kw_only(),
          py::arg("origin") = py::make_tuple(0.0, 0.0, 0.0), py::arg("nstart") = py::make_tuple(0, 0, 0),
          py::arg("labels") = py::tuple(), py::arg("stack") = py::none(), py::arg("mode") = py::none(),
          R"doc(Write a numpy array as an MRC2014 file through the library's image core.

data: 2-D (y, x) or 3-D (z, y, x), of dtype int8, int16, uint16, float16,
float32 or complex64 (modes 0, 1, 6, 12, 2, 4), either byte order, in any
memory layout; a complex64 array is a half-plane transform of an even width
2 (columns - 1).  voxel_size: one number or (x, y, z), Angstrom (0: unknown).
origin (x, y, z), nstart (x, y, z), up to ten labels of up to 80 ASCII
characters; stack=True writes a 3-D array as a stack of images (space
group 0), False as a volume (1); None (default): a stack when the name ends
in .mrcs (RELION's convention), a volume otherwise.  mode: the MRC mode to store the values
in, 0 (int8), 1 (int16), 2 (float32), 6 (uint16) or 12 (float16), through
lmrcImageConvertMode: each value rounded to nearest (halves away from 0)
and saturated at the mode's range, NaN stored as 0 in the integer modes, a
value beyond the float16 range infinite; None (default) keeps the dtype's
mode.  When values are clipped or NaN become 0, write issues an
mrcops.ConversionWarning (attributes clipped and nan_to_zero, the counts)
before it writes: warnings.simplefilter("error", mrcops.ConversionWarning)
turns a lossy write into an exception that leaves no file.  The statistics
(dmin, dmax, dmean, rms) are computed from the stored data.  The file is written under a temporary name and
renamed into place, so it is never left half written.

Raises ValueError for an array or a parameter the file cannot hold (a
complex64 array in another mode among them), OSError with the core's
message when the file cannot be written.)doc");
    PyObject* warning = PyErr_NewExceptionWithDoc(
        "mrcops.ConversionWarning",
        "write(..., mode=) stored values the mode cannot hold: clipped is how many were saturated at its range "
        "(or made infinite in float16), nan_to_zero how many NaN an integer mode stored as 0.",
        PyExc_UserWarning, nullptr);
    if (warning == nullptr) throw py::error_already_set();
    m.attr("ConversionWarning") = py::reinterpret_steal<py::object>(warning);
}

}  // namespace mrcpy
