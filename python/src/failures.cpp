// A routine that cannot serve a request reports it to the failure handler
// (mrcFailure.h), whose default ends the process.  The module installs one
// that keeps the first line on the calling thread and returns, so the
// routine returns with its outputs untouched and the call raises
// mrcops.Error with that line.  The handler is one for the process and is
// left installed: set and restored around each call, two calls on two
// threads would restore each other's and let a failure end the process.
#include "binding.h"

#include "mrcFailure.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mrcpy {

namespace {

thread_local bool t_reported = false;
thread_local std::string t_firstLine;

void keepFirstLine(const char* /*routine*/, const char* message) {
    if (t_reported) return;
    t_reported = true;
    t_firstLine = message != nullptr ? message : "";
}

}  // namespace

void installFailureHandler(py::module_& m) {
    py::register_exception<LibraryFailure>(m, "Error", PyExc_RuntimeError);
    m.attr("Error").attr("__doc__") =
        "A library routine refused the request or failed; the message is the routine's own line.";
    mrcFailureHandlerSet(keepFirstLine);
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
