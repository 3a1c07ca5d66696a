// A routine that cannot serve a request reports it to the failure handler
// (mrcFailure.h), whose default ends the process.  The module installs one
// that keeps the first line on the calling thread and returns, so the
// routine returns with its outputs untouched and the call raises
// mrcops.Error with that line.  The handler is one for the process and is
// left installed: set and restored around each call, two calls on two
// threads would restore each other's and let a failure end the process.
//
// The routines' own lines (the message hook) go to the logger "mrcops" at
// DEBUG, from whichever thread of a job writes them, with the GIL taken
// there (every call that runs a job on threads of its own releases it).
#include "binding.h"

#include "mrcFailure.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace mrcpy {

namespace {

// Never released: a library thread may log while the interpreter ends.
PyObject* g_logger = nullptr;
// Cleared when the interpreter starts to end, after which no thread may
// take the GIL.
std::atomic<bool> g_logging{false};

void logLine(const char* routine, const char* line) {
    if (!g_logging.load()) return;
    py::gil_scoped_acquire acquire;
    try {
        py::dict extra;
        extra["routine"] = routine;
        py::handle(g_logger).attr("debug")("%s", line, py::arg("extra") = extra);
    } catch (py::error_already_set& e) {
        // A Ctrl-C that Python's handler turned into KeyboardInterrupt in
        // the middle of the logging is given back, for the job's next step
        // to see; anything else a logging handler raised is reported there.
        if (e.matches(PyExc_KeyboardInterrupt))
            PyErr_SetInterruptEx(SIGINT);
        else
            e.discard_as_unraisable("mrcops: logging a routine's line");
    }
}

thread_local bool t_reported = false;
thread_local std::string t_firstLine;

void keepFirstLine(const char* /*routine*/, const char* message) {
    if (t_reported) return;
    t_reported = true;
    t_firstLine = message != nullptr ? message : "";
}

}  // namespace

void installFailureHandler(py::module_& m) {
    // Named as the package shows it, so that it pickles as mrcops.Error.
    PyObject* error = PyErr_NewExceptionWithDoc(
        "mrcops.Error", "A library routine refused the request or failed; the message is the routine's own line.",
        PyExc_RuntimeError, nullptr);
    if (error == nullptr) throw py::error_already_set();
    m.attr("Error") = py::reinterpret_steal<py::object>(error);
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) std::rethrow_exception(raised);
        } catch (const LibraryFailure& failure) {
            PyErr_SetString(py::module_::import("mrcops._mrcops").attr("Error").ptr(), failure.what());
        }
    });
    mrcFailureHandlerSet(keepFirstLine);
    g_logger = py::module_::import("logging").attr("getLogger")("mrcops").release().ptr();
    py::module_::import("atexit").attr("register")(py::cpp_function([] { g_logging = false; }));
    g_logging = true;
    mrcMessageHandlerSet(logLine);
}

ReportedCall::ReportedCall() : before_(mrcFailureCount()) {
    t_reported = false;
    t_firstLine.clear();
}

void ReportedCall::check() const {
    if (mrcFailureCount() == before_) return;
    std::string line = t_reported ? t_firstLine : std::string(mrcFailureMessage());
    // One routine's own words end in a blank.
    while (!line.empty() && line.back() == ' ') line.pop_back();
    throw LibraryFailure(line.empty() ? "a library routine failed" : line);
}

void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

std::string fileName(const py::object& path) {
    const std::string name = py::module_::import("os").attr("fsencode")(path).cast<py::bytes>();
    if (name.find('\0') != std::string::npos) raise(PyExc_ValueError, "embedded null byte in the file name");
    return name;
}

void raiseReadFailure(const std::string& path, const std::string& message) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) raise(PyExc_FileNotFoundError, message);
        raise(PyExc_OSError, message);
    }
    if (S_ISDIR(info.st_mode)) raise(PyExc_IsADirectoryError, message);
    if (S_ISREG(info.st_mode) && access(path.c_str(), R_OK) != 0) raise(PyExc_PermissionError, message);
    raise(PyExc_ValueError, message);
}

}  // namespace mrcpy
