// Jobs of the imagejobs library called from Python: without the GIL, with
// their progress reports looking at Python's signals so that Ctrl-C stops a
// job after a step, and their status turned into Python's exception.
#include "binding.h"

#include <climits>

namespace mrcpy {

JobCall::JobCall(std::string what, int threads) : what_(std::move(what)) {
    job_.progress = &JobCall::progress;
    job_.progressData = this;
    job_.threads = threads;
}

int JobCall::progress(void* data, long /*done*/, long /*total*/) {
    auto* call = static_cast<JobCall*>(data);
    py::gil_scoped_acquire acquire;
    if (call->interruption_) return 1;
    if (PyErr_CheckSignals() == 0) return 0;
    call->interruption_.emplace();
    return 1;
}

void JobCall::check(int status) const {
    if (interruption_) throw *interruption_;
    const std::string line = (what_.empty() ? "" : what_ + ": ") + message_;
    switch (status) {
        case mrcImageJobDone: return;
        case mrcImageJobBadInput: raise(PyExc_ValueError, line);
        case mrcImageJobNoMemory: raise(PyExc_MemoryError, line);
        default: throw LibraryFailure(line);
    }
}

int threadCount(const py::object& threads, const std::string& what) {
    if (!PyIndex_Check(threads.ptr()) || py::isinstance<py::bool_>(threads))
        raise(PyExc_ValueError, what + ": threads must be a whole number, got " + py::repr(threads).cast<std::string>());
    const py::int_ value(threads);
    if (value < py::int_(0) || value > py::int_(INT_MAX))
        raise(PyExc_ValueError, what + ": threads must be 0 (the CPUs this process may use) or more, got " +
                                    py::repr(threads).cast<std::string>());
    return value.cast<int>();
}

int stackMode(const py::object& stack, int none, const std::string& what) {
    if (stack.is_none()) return none;
    if (!py::isinstance<py::bool_>(stack))
        raise(PyExc_ValueError, what + ": stack must be True, False or None, got " + py::repr(stack).cast<std::string>());
    return stack.cast<bool>() ? lmrcImageStackSections : lmrcImageStackVolume;
}

}  // namespace mrcpy
