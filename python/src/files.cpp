// mrcops.read, read_header and write: MRC2014 files through the image core
// (mrcImageFile.h), so Python sees a file as the tool and the library do.
// A read's storage becomes the array returned; an array written is lent to
// the core as it is.
#include "binding.h"

#include "mrcImageConvert.h"
#include "mrcImageFile.h"
#include "mrcImageModes.h"

#include <cstring>

namespace mrcpy {

namespace {

using mrcimage::headerValue;

// Text of a fixed field, without the blanks and NULs that pad it.
std::string fieldText(const char* text, size_t size) {
    // strnlen stops at the first NUL or at the end of the field, so a label that fills its whole
    // field needs no terminator.
    std::string s(text, strnlen(text, size));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

py::tuple triple(float x, float y, float z) { return py::make_tuple(x, y, z); }
// A separate overload for integers, so that fields such as nstart and axis_order reach Python as
// int and not as float.
py::tuple triple(int32_t x, int32_t y, int32_t z) { return py::make_tuple(x, y, z); }

py::dict headerOf(const Record& record, bool unsignedBytes) {
    const mrcImage* image = record.get();
    const mrcImageHeader& all = image->Header;
    const _mrcImageHeader& h = all.Cont;
    py::dict header;
    // IMOD's unsigned bytes, which the core holds as 16-bit values: the
    // file's mode.
    header["mode"] = unsignedBytes ? static_cast<int>(mrcCharImage) : h.Mode;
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
    // str and bytes are sequences to Python as well: without this test "abc" would pass as three
    // items.
    if (!py::isinstance<py::sequence>(object) || py::isinstance<py::str>(object) || py::isinstance<py::bytes>(object))
        return false;
    return size < 0 || py::len(object) == static_cast<size_t>(size);
}

// The file's pixels, whole (sections None), sections (first, count), or
// none (headerOnly), as (data or None, voxel_size, header, stack, layout):
// layout the file's own, for a view of its data (mode as stored, offset of
// the data, byte order swapped against the machine's, shape (z, y, stored
// columns), unsigned bytes).
py::tuple read(const py::object& path, const py::object& sections, bool headerOnly) {
    const std::string name = fileName(path);
    int32_t first = 0, count = 0;
    if (!sections.is_none()) {
        first = sections.cast<py::tuple>()[0].cast<int32_t>();
        count = sections.cast<py::tuple>()[1].cast<int32_t>();
    }
    Record record;
    char message[1024];
    int status;
    // The header alone: no section read, and the file's count of them from
    // its header as it stands.
    mrcImageHeader file;
    {
        py::gil_scoped_release release;
        status = headerOnly          ? mrcFileReadSections(record.get(), name.c_str(), 0, 0, message, sizeof message)
                 : sections.is_none() ? mrcFileRead(record.get(), name.c_str(), message, sizeof message)
                                      : mrcFileReadSections(record.get(), name.c_str(), first, count, message,
                                                            sizeof message);
        if (status == 0 && headerOnly) status = mrcFileReadHeader(&file, nullptr, name.c_str(), message, sizeof message);
    }
    if (status != 0) raiseReadFailure(name, message);
    if (headerOnly) record.header().N.z = file.Cont.N.z;
    const _mrcImageHeader& h = record.header();
    const bool unsignedBytes = mrcFileReadUnsignedBytes(record.get()) != 0;
    const bool complex = mrcImageModeIsComplex(h.Mode) != 0;
    py::dict layout;
    layout["mode"] = unsignedBytes ? static_cast<int>(mrcCharImage) : h.Mode;
    layout["unsigned_bytes"] = unsignedBytes;
    layout["offset"] = record->ImageOffset;
    layout["swapped"] = record->flagByteSwap != 0;
    layout["shape"] = py::make_tuple(h.N.z, h.N.y, complex ? h.N.x / 2 + 1 : h.N.x);
    py::dict header = headerOf(record, unsignedBytes);
    // The file's own say: ISPG, or a .mrcs name.
    const int stack = lmrcImageIsStack(record.get(), lmrcImageStackModeOfName(name.c_str(), lmrcImageStackAuto));
    const py::object asStack = stack < 0 ? py::object(py::none()) : py::object(py::bool_(stack == 1));
    const py::tuple voxel = triple(h.Length.x, h.Length.y, h.Length.z);
    py::object data = py::none();
    if (!headerOnly) {
        data = ownedArray(std::move(record), sections.is_none());
        // IMOD's unsigned bytes as the file holds them.
        if (unsignedBytes) data = data.attr("astype")(py::dtype("uint8"));
    }
    return py::make_tuple(data, voxel, header, asStack, layout);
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
        // The caller of mrcops.write, past the package's own frame.
        py::module_::import("warnings").attr("warn")(warning, py::arg("stacklevel") = 2);
    }
    return out;
}

void write(const py::object& path, const py::object& data, const py::object& voxelSize, const py::object& origin,
           const py::object& nstart, const py::object& labels, const py::object& stackAsked, const py::object& mode,
           const py::bytes& extendedHeader, const py::bytes& extendedType) {
    const std::string name = fileName(path);
    ImageArg array(data, "write", Values::Any, Use::File);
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
    const std::string extended = extendedHeader, type = extendedType;
    if (extended.size() > static_cast<size_t>(INT32_MAX))
        raise(PyExc_ValueError, "extended_header: " + std::to_string(extended.size()) +
                                    " bytes, more than NSYMBT's 32 bits count");
    // None: a stack for a .mrcs name (RELION's convention), else a volume.
    const int asked = stackMode(stackAsked, lmrcImageStackModeOfName(name.c_str(), lmrcImageStackAuto), "write");
    if (py::isinstance<py::bool_>(stackAsked) && stackAsked.cast<bool>() && array.ndim() != 3)
        raise(PyExc_ValueError, "stack: only a 3-D array is a stack of images");
    const bool stack = asked == lmrcImageStackSections && array.ndim() == 3;

    Record& record = array.record();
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
    const bool changesMode = convert && wanted != h.Mode;
    Record convertedRecord = changesMode ? converted(record, wanted) : Record();
    Record& stored = changesMode ? convertedRecord : record;
    if (mrcImageExtendedHeaderSet(stored.get(), extended.data(), static_cast<long long>(extended.size()),
                                  type.empty() ? nullptr : type.data()) != 0)
        raise(PyExc_MemoryError, "write: no memory for an extended header of " + std::to_string(extended.size()) +
                                     " bytes");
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
    m.def("read", &read, py::arg("path"), py::arg("sections"), py::arg("header_only"),
          "(data or None, voxel_size, header, stack, layout) of an MRC file; mrcops.read and read_header say more.");
    m.def("write", &write, py::arg("path"), py::arg("data"), py::arg("voxel_size"), py::arg("origin"),
          py::arg("nstart"), py::arg("labels"), py::arg("stack"), py::arg("mode"), py::arg("extended_header"),
          py::arg("exttyp"), "Writes an MRC file; mrcops.write says more.");
}

}  // namespace mrcpy
