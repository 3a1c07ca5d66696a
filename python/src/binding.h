// What the functions of the mrcops Python module share: image records made
// from numpy arrays and arrays made from records (through the image core's
// pixel services), failures of the library turned into Python exceptions,
// and the checks of arguments that every function makes alike.
#pragma once

#include "mrcImage.h"
#include "mrcImageCore.hpp"
#include "mrcImageJob.h"
#include "mrcImageStack.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace mrcpy {

namespace py = pybind11;

// Each function of the module adds itself here (one source file each).
void bindFiles(py::module_& m);
void bindPaste(py::module_& m);
void bindResample(py::module_& m);
void bindAreaMap(py::module_& m);
void bindCtf(py::module_& m);
void bindDefocus(py::module_& m);
void bindFind(py::module_& m);
void bindFit(py::module_& m);
void bindRandn(py::module_& m);

// ------------------------------------------------------------------ failures

// mrcops.Error: a library routine reported a request it could not serve.
struct LibraryFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Installs, once, the failure handler under which a routine returns rather
// than ends the process, and registers mrcops.Error; and the message handler
// that sends the routines' lines to the logger "mrcops" at DEBUG.
void installFailureHandler(py::module_& m);

// Brackets a call into the library (made without the GIL): check() throws
// LibraryFailure with the first line a routine reported on this thread
// since the bracket was opened.
class ReportedCall {
public:
    ReportedCall();
    void check() const;

private:
    unsigned long before_;
};

// A Python exception of the given type with a message (MemoryError, ...).
[[noreturn]] void raise(PyObject* type, const std::string& message);

// The file name a path argument stands for (str, bytes or os.PathLike), as
// the bytes the system takes (os.fsencode); ValueError for a name with a NUL
// byte, which would name another file.
std::string fileName(const py::object& path);

// The exception a failed read of `path` raises: FileNotFoundError,
// IsADirectoryError or PermissionError where the file's absence or
// permissions explain it, otherwise ValueError; each with `message`.
[[noreturn]] void raiseReadFailure(const std::string& path, const std::string& message);

// ------------------------------------------------------------------ jobs

// One call of a job of the imagejobs library (mrcImageJob.h), made without
// the GIL: job() runs it on `threads` threads (mrcImageJob.threads) with
// progress reports that look at Python's signals, so Ctrl-C stops it after
// a step.  check() raises for any status but done: what Python's signal
// handler raised (KeyboardInterrupt) when a signal stopped it, ValueError
// for mrcImageJobBadInput, MemoryError for mrcImageJobNoMemory,
// mrcops.Error otherwise, each "what: " (nothing when what is empty) and
// the job's line.
class JobCall {
public:
    JobCall(std::string what, int threads = 1);
    JobCall(const JobCall&) = delete;
    JobCall& operator=(const JobCall&) = delete;
    const mrcImageJob* job() const { return &job_; }
    char* message() { return message_; }
    size_t size() const { return sizeof message_; }
    void check(int status) const;

private:
    static int progress(void* data, long done, long total);
    std::string what_;
    mrcImageJob job_{};
    std::optional<py::error_already_set> interruption_;
    char message_[1024] = "";
};

// A job's thread count from Python: a whole number, 0 (the CPUs this
// process may use, mrcImageJobThreadCount) or more; ValueError naming
// `what` otherwise.
int threadCount(const py::object& threads, const std::string& what);

// The lmrcImageStackMode of a stack= argument: True the sections one by one,
// False one volume, None `none`.  ValueError for anything else.
int stackMode(const py::object& stack, int none, const std::string& what);

// ------------------------------------------------------------------ records

// An mrcImage owned here: released when it goes.
using Record = mrcimage::Image;

// What an operation takes: any image, or real images only.
enum class Values { Any, Real };

// What an image argument is for: an operation, which computes in the modes
// the core stores and takes bool, uint8 and float64 as float32; or a file,
// which stores uint8 as mode 6 (as mrcfile writes it) and refuses the rest.
enum class Use { Operation, File };

// Holds an array's buffer while the core reads or writes it without the
// GIL.  Another thread may resize an array with refcheck=False, and numpy
// then reallocates its data whatever references to it exist; but it
// refuses to resize an array that has a weak reference.  So a weak
// reference to the array and to every array under it (.base, whose buffer a
// view reads) keeps the buffer, and with it the shape, as they are for the
// object's lifetime.  Made and dropped with the GIL held.
class BufferHeld {
public:
    explicit BufferHeld(const py::array& array);

private:
    std::vector<py::weakref> held_;
};

// An image argument as the core reads it, without a copy where none is
// needed: an array of a stored mode (or, for a file, uint8) in the
// machine's byte order, C-contiguous and aligned, is lent as it is
// (mrcImageBorrow, read-only: the core never writes it); any other is
// converted by numpy first, into the stored mode of its dtype, or float32
// (exact for bool and uint8, rounded to nearest for float64), or uint16 for
// a file's uint8, and the conversion is lent.  The array, and the buffer
// under it, are held while the argument lives.  The record's header is a
// fresh image's of the array's shape and mode (pixel size 1).  ValueErrors
// for a shape that is not 2-D or 3-D, an empty axis, an axis beyond the
// float positions of the pixel services, a complex array where `values`
// is Real, and a dtype the use does not take, each naming `what`.
class ImageArg {
public:
    ImageArg(const py::handle& object, const std::string& what, Values values, Use use = Use::Operation);
    ImageArg(const ImageArg&) = delete;
    ImageArg& operator=(const ImageArg&) = delete;
    // The values the record reads: the argument itself or its conversion.
    const py::array& array() const { return array_; }
    int ndim() const { return static_cast<int>(array_.ndim()); }
    Record& record() { return record_; }
    const Record& record() const { return record_; }

private:
    py::array array_;
    std::optional<BufferHeld> held_;
    Record record_;  // after the array: released before it
};

// A record lending the pixels of `array` (C-contiguous, aligned, native, of
// a stored mode), writable or not; the caller holds the array for as long.
// MemoryError when the core takes no record for them.
Record lentRecord(const py::array& array, bool writable);

// A fresh, writable, C-ordered copy of an image argument's values, in its
// stored mode, made by numpy: what an operation that changes an image in
// place gets, and returns.
py::array freshCopy(const ImageArg& image);

// The record's pixels as an array that owns them, no copy: the record goes
// into a capsule that releases it with the array (mode 3, complex 16-bit,
// which no numpy dtype holds, is copied into complex64).  (z, y, x), or
// (y, x) when `sections2d` and the record has one section.  ValueError when
// an axis is beyond the float positions of the pixel services.
py::array ownedArray(Record&& record, bool sections2d);

// ------------------------------------------------------------------ arguments

// A number or a sequence of `n` numbers (x, y, z order), each converted to
// float as the library takes it.  A single number becomes `n` copies.
// `minimum` numbers may be given (the rest take `fill`).  ValueError naming
// `what` for anything else.
std::array<float, 3> floatTriple(const py::handle& object, const std::string& what, size_t minimum,
                                 float fill, bool scalarAllowed);

// A double as the library's float: beyond the float range infinite (NaN
// stays NaN), so that a routine refuses it as it refuses infinity.
float single(double value);

// A Python float that must be finite; ValueError naming `what`.
double finite(double value, const std::string& what);

// A Python number as a double (through __float__ or __index__); a
// py::error_already_set (TypeError) for anything else.
double number(const py::handle& object);

// A dtype's name, "float64".
std::string dtypeName(const py::dtype& dtype);

// The shortest readable form of a value in a message ("nan", "inf").
std::string shown(double value);

// The shape of an array as Python prints it, "(3, 4)".
std::string shapeOf(const py::array& array);

}  // namespace mrcpy
