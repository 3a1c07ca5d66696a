// numpy arrays to image records and back.  An array of a stored mode is
// lent to the core as it is (mrcImageBorrow) and a result's storage becomes
// the array returned (a capsule releases it), so no pixel is copied where
// none must be; what no numpy dtype holds (mode 3) goes through the core's
// pixel services (blocks of rows of its batch services, mrcImageCore.hpp,
// or one mrcPixelDataSet or mrcPixelDataGet per value), so that conversion
// is the core's own.  Positions are floats, exact up to 2^24 per axis,
// which bounds every axis.
#include "binding.h"

#include "mrcImageModes.h"

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <type_traits>
#include <vector>

namespace mrcpy {

namespace {

// Moves pixels between numpy arrays and image records, and holds argument checks and message
// helpers for the bindings. On the way in, checkedImage vets rank, dtype and axis lengths;
// recordFromArray then builds a fresh header, packs the array into a transfer dtype and has
// setValues store it. arrayFromRecord goes the other way through getValues. The pixel loops run
// without the interpreter lock and so touch only raw pointers and the library's image. Record owns
// that image and frees it when destroyed.
py::module_ numpy() { return py::module_::import("numpy"); }

// The dtype values travel in between numpy and the core: the array's own,
// native and C-ordered, except float16, which goes as float32 (exact both
// ways), since the core converts halves itself.
const char* transferDtype(int mode) {
    switch (mode) {
        case mrcCharImage: return "int8";
        case mrcShortImage: return "int16";
        case mrcUShortImage: return "uint16";
        // numpy has no complex type of 16-bit integers, so both complex modes travel as complex64.
        case mrcComplexShortFT:
        case mrcComplexFloatFT: return "complex64";
        default: return "float32";
    }
}

// For a transform, nx counts the stored columns of the half transform, not the width in the
// header.
struct Geometry {
    int nx, ny, nz;  // stored columns, rows, sections
};

// numpy lists the slowest axis first: shape (4, 5, 6) gives nx 6, ny 5, nz 4, and (5, 6) gives nx
// 6, ny 5, nz 1. The array must have two or three axes, each short enough for an int, which
// checkedImage sees to.
Geometry geometryOf(const py::array& array) {
    const bool volume = array.ndim() == 3;
    return {static_cast<int>(array.shape(volume ? 2 : 1)), static_cast<int>(array.shape(volume ? 1 : 0)),
            volume ? static_cast<int>(array.shape(0)) : 1};
}

// A record's stored columns (N.x / 2 + 1 of a transform), rows and sections.
Geometry storedGeometry(const _mrcImageHeader& h) {
    return {mrcImageModeIsComplex(h.Mode) != 0 ? h.N.x / 2 + 1 : h.N.x, h.N.y, h.N.z};
}

// The array shape of those pixels: (z, y, x), or (y, x) when `sections2d`
// and there is one section.
std::vector<py::ssize_t> arrayShape(const Geometry& g, bool sections2d) {
    std::vector<py::ssize_t> shape;
    if (!(sections2d && g.nz == 1)) shape.push_back(g.nz);
    shape.push_back(g.ny);
    shape.push_back(g.nx);
    return shape;
}

template <typename T>
void getValues(const mrcImage* image, T* values, const Geometry& g) {
    constexpr bool complex = std::is_same_v<T, std::complex<float>>;
    const size_t width = static_cast<size_t>(g.nx);
    std::vector<double> re = mrcimage::rowBlock(g.nx), im(complex ? re.size() : 0);
    for (int z = 0; z < g.nz; ++z)
        mrcimage::forEachRowBlock(g.nx, g.ny, [&](int y, int rows) {
            mrcimage::readRows(image, z, y, rows, g.nx, re.data(), 0);
            if (complex) mrcimage::readRows(image, z, y, rows, g.nx, im.data(), 1);
            T* to = values + (static_cast<size_t>(z) * static_cast<size_t>(g.ny) + static_cast<size_t>(y)) * width;
            const size_t n = width * static_cast<size_t>(rows);
            for (size_t i = 0; i < n; ++i) {
                if constexpr (complex)
                    to[i] = std::complex<float>(static_cast<float>(re[i]), static_cast<float>(im[i]));
                else
                    to[i] = static_cast<T>(re[i]);  // the stored value, so in T's range and exact there
            }
        });
}

void checkShape(const py::array& array, const std::string& what) {
    if (array.ndim() != 2 && array.ndim() != 3)
        raise(PyExc_ValueError, what + ": expected a 2-D image (y, x) or a 3-D stack or volume (z, y, x), got " +
                                    std::to_string(array.ndim()) + "-D shape " + shapeOf(array));
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
        if (array.shape(axis) == 0)
            raise(PyExc_ValueError, what + ": shape " + shapeOf(array) + " has no pixels along an axis");
        if (array.shape(axis) > MRC_FLOAT_COUNT_MAX)
            raise(PyExc_ValueError, what + ": shape " + shapeOf(array) + " has an axis of more than " +
                                        std::to_string(MRC_FLOAT_COUNT_MAX) +
                                        " pixels, beyond the float positions of the library's pixel access");
    }
}

constexpr int kContiguous = py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_;

// The dtype (native) in which an image argument's values reach the core:
// its own where a mode stores it, else what the use converts it to.
const char* storedDtype(const py::dtype& dtype, Use use, const std::string& what) {
    const char kind = dtype.kind();
    const auto size = dtype.itemsize();
    if (kind == 'i' && size == 1) return "int8";
    if (kind == 'i' && size == 2) return "int16";
    if (kind == 'u' && size == 2) return "uint16";
    if (kind == 'f' && size == 2) return "float16";
    if (kind == 'f' && size == 4) return "float32";
    if (kind == 'c' && size == 8) return "complex64";
    if (use == Use::File) {
        if (kind == 'u' && size == 1) return "uint16";  // mode 6, as mrcfile stores uint8
        raise(PyExc_ValueError, what + ": dtype " + dtypeName(dtype) +
                                    " has no MRC mode (int8, int16, uint16, float16, float32 or complex64; uint8 "
                                    "is stored as mode 6); convert it first, for instance with "
                                    ".astype(numpy.float32)");
    }
    if (kind == 'b' || (kind == 'u' && size == 1) || (kind == 'f' && size == 8)) return "float32";
    raise(PyExc_ValueError, what + ": dtype " + dtypeName(dtype) +
                                " is not one the operations take (int8, int16, uint16, float16, float32 and "
                                "complex64 as they are; bool, uint8 and float64 computed in float32); convert it "
                                "first, for instance with .astype(numpy.float32)");
}

// The array as the core can take it in place: C-ordered, aligned, of the
// stored dtype in the machine's byte order (a dtype of the other order is
// not equal to it).
bool lendable(const py::array& array, const char* dtype) {
    return (array.flags() & kContiguous) != 0 && array.dtype().equal(py::dtype(dtype)) &&
           reinterpret_cast<uintptr_t>(array.data()) % static_cast<uintptr_t>(array.itemsize()) == 0;
}

// The MRC2014 mode of a numpy dtype (int8 0, int16 1, float32 2,
// complex64 4, uint16 6, float16 12; either byte order), or a ValueError
// that names `what` and the dtype.
int modeOfDtype(const py::dtype& dtype, const std::string& what) {
    const char kind = dtype.kind();
    const auto size = dtype.itemsize();
    if (kind == 'i' && size == 1) return mrcCharImage;
    if (kind == 'i' && size == 2) return mrcShortImage;
    if (kind == 'f' && size == 4) return mrcFloatImage;
    if (kind == 'c' && size == 8) return mrcComplexFloatFT;
    if (kind == 'u' && size == 2) return mrcUShortImage;
    if (kind == 'f' && size == 2) return mrcHalfFloatImage;
    raise(PyExc_ValueError, what + ": dtype " + dtypeName(dtype) +
                                " has no MRC mode (int8, int16, uint16, float16, float32 or complex64); "
                                "convert it first, for instance with .astype(numpy.float32)");
}

// The record's pixels as a new array of its mode's dtype (mode 3, complex
// 16-bit, as complex64), read through the core's pixel services: (z, y,
// x), or (y, x) when `sections2d` and the record has one section.
// ValueError when an axis is beyond the float positions of the pixel
// services.
py::array arrayFromRecord(const Record& record, bool sections2d) {
    const _mrcImageHeader& h = record.header();
    const int mode = h.Mode;
    const Geometry g = storedGeometry(h);
    for (int n : {g.nx, g.ny, g.nz})
        if (n > MRC_FLOAT_COUNT_MAX)
            raise(PyExc_ValueError, "a " + std::to_string(g.nx) + " x " + std::to_string(g.ny) + " x " +
                                        std::to_string(g.nz) + " image has an axis of more than " +
                                        std::to_string(MRC_FLOAT_COUNT_MAX) +
                                        " pixels, beyond the float positions of the library's pixel access");
    py::array out(py::dtype(transferDtype(mode)), arrayShape(g, sections2d));
    void* data = out.mutable_data();
    {
        py::gil_scoped_release release;
        switch (mode) {
            case mrcCharImage: getValues(record.get(), static_cast<int8_t*>(data), g); break;
            case mrcShortImage: getValues(record.get(), static_cast<int16_t*>(data), g); break;
            case mrcUShortImage: getValues(record.get(), static_cast<uint16_t*>(data), g); break;
            case mrcComplexShortFT:
            case mrcComplexFloatFT: getValues(record.get(), static_cast<std::complex<float>*>(data), g); break;
            default: getValues(record.get(), static_cast<float*>(data), g); break;
        }
    }
    if (mode == mrcHalfFloatImage) return out.attr("astype")("float16").cast<py::array>();
    return out;
}

}  // namespace

BufferHeld::BufferHeld(const py::array& array) {
    for (py::object a = array; py::isinstance<py::array>(a); a = a.attr("base")) held_.emplace_back(a);
}

ImageArg::ImageArg(const py::handle& object, const std::string& what, Values values, Use use) {
    const py::array given = numpy().attr("asarray")(object).cast<py::array>();
    if (given.ndim() != 2 && given.ndim() != 3) checkShape(given, what);
    const char* dtype = storedDtype(given.dtype(), use, what);
    if (values == Values::Real && std::string(dtype) == "complex64")
        raise(PyExc_ValueError, what + ": works on real images, not Fourier transforms (complex64)");
    checkShape(given, what);
    array_ = lendable(given, dtype)
                 ? given
                 : numpy().attr("array")(given, py::arg("dtype") = dtype, py::arg("order") = "C").cast<py::array>();
    // From here the values keep their buffer and shape, which the record is
    // made from: the array may have been resized by another thread since it
    // was checked (the conversion runs Python code).
    held_.emplace(array_);
    checkShape(array_, what);
    record_ = lentRecord(array_, false);
}

Record lentRecord(const py::array& array, bool writable) {
    const int mode = modeOfDtype(array.dtype(), "image");
    const Geometry g = geometryOf(array);
    const bool complex = mrcImageModeIsComplex(mode) != 0;
    Record record;
    mrcimage::freshHeader(record->Header, complex ? (g.nx > 1 ? 2 * (g.nx - 1) : 1) : g.nx, g.ny, g.nz, mode, 1.0f);
    if (mrcImageBorrow(record.get(), const_cast<void*>(array.data()), writable ? 1 : 0, nullptr) != 0)
        raise(PyExc_MemoryError, "the image core took no record for a " + std::to_string(g.nx) + " x " +
                                     std::to_string(g.ny) + " x " + std::to_string(g.nz) + " image of mode " +
                                     std::to_string(mode));
    return record;
}

py::array freshCopy(const ImageArg& image) {
    return numpy().attr("array")(image.array(), py::arg("order") = "C").cast<py::array>();
}

py::array ownedArray(Record&& record, bool sections2d) {
    const _mrcImageHeader& h = record.header();
    if (h.Mode == mrcComplexShortFT || record->Image == nullptr) return arrayFromRecord(record, sections2d);
    const std::vector<py::ssize_t> shape = arrayShape(storedGeometry(h), sections2d);
    const py::dtype dtype(h.Mode == mrcHalfFloatImage ? "float16" : transferDtype(h.Mode));
    void* pixels = record->Image;
    auto* kept = new Record(std::move(record));
    const py::capsule owner(kept, [](void* p) { delete static_cast<Record*>(p); });
    return py::array(dtype, shape, pixels, owner);
}

// Reads x, y and z from a sequence, filling what is not given: with minimum 2 and fill 0, (3, 4)
// becomes 3, 4, 0. When scalarAllowed is set, 5 and [5] both become 5, 5, 5.
std::array<float, 3> floatTriple(const py::handle& object, const std::string& what, size_t minimum,
                                 float fill, bool scalarAllowed) {
    std::vector<double> numbers;
    // Python counts a str as a sequence; it is kept out so that text is not walked character by
    // character.
    const bool sequence = py::isinstance<py::sequence>(object) && !py::isinstance<py::str>(object);
    const bool array = py::isinstance<py::array>(object) && py::cast<py::array>(object).ndim() > 0;
    // A non-number raises numpy's and Python's TypeError.
    if (sequence || array) {
        for (const py::handle item : object) numbers.push_back(number(item));
    } else if (scalarAllowed) {
        numbers.push_back(number(object));
    }
    // Without scalarAllowed, both a lone number and an empty sequence end here. With it, an empty
    // sequence goes on to the count test below.
    if (numbers.empty() && !scalarAllowed)
        raise(PyExc_ValueError, what + ": expected a sequence of numbers, got " + py::repr(object).cast<std::string>());
    if (!(numbers.size() == 1 && scalarAllowed) && (numbers.size() < minimum || numbers.size() > 3))
        raise(PyExc_ValueError, what + ": expected " +
                                    (minimum == 3 ? std::string("3") : std::to_string(minimum) + " or 3") +
                                    " numbers (x, y" + (minimum == 3 ? ", z" : "[, z]") + "), got " +
                                    py::repr(object).cast<std::string>());
    std::array<float, 3> out{fill, fill, fill};
    // The count test has left at most three numbers, so neither this nor the loop below can pass
    // the end of `out`.
    if (numbers.size() == 1 && scalarAllowed) numbers.assign(3, numbers[0]);
    for (size_t i = 0; i < numbers.size(); ++i) out[i] = single(numbers[i]);
    return out;
}

// Casting a double beyond float's range is undefined in C++, so such values become infinities by
// hand: 1e39 gives +infinity. Even a value just above FLT_MAX does, where rounding would give
// FLT_MAX. NaN is tested first because it fails both comparisons and would reach the cast.
float single(double d) {
    return std::isnan(d) ? std::numeric_limits<float>::quiet_NaN()
           : d > FLT_MAX  ? std::numeric_limits<float>::infinity()
           : d < -FLT_MAX ? -std::numeric_limits<float>::infinity()
                          : static_cast<float>(d);
}

// Hands the value back so that the check can wrap an expression; `what` opens the message and
// should name the argument.
double finite(double value, const std::string& what) {
    if (!std::isfinite(value)) raise(PyExc_ValueError, what + " must be a finite number, got " + shown(value));
    return value;
}

double number(const py::handle& object) {
    const double value = PyFloat_AsDouble(object.ptr());
    // -1.0 is both a valid number and the error mark of PyFloat_AsDouble, so only a pending Python
    // error tells them apart. The interpreter lock must be held.
    if (value == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return value;
}

std::string dtypeName(const py::dtype& dtype) { return dtype.attr("name").cast<std::string>(); }

// %g keeps six significant digits, so 0.1234567 reads 0.123457 and even the longest result fits
// the buffer easily.
std::string shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Written as Python prints a tuple: (4, 5) for two axes, (5,) with its comma for one, and () for
// none.
std::string shapeOf(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
        if (axis) text += ", ";
        text += std::to_string(array.shape(axis));
    }
    return text + (array.ndim() == 1 ? ",)" : ")");
}

}  // namespace mrcpy
