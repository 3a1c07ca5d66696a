// mrcops.randn: standard normal deviates from the numerics library's
// randomNormalGet, which draws from the process's rand().
#include "binding.h"

#include "numerics.h"

#include <cstdlib>
#include <mutex>
#include <random>

namespace mrcpy {

namespace {

// The routine keeps unguarded state and rand() is one for the process:
// calls from Python threads are serialised here.  `pending` follows the
// routine's one flag (a second deviate of a pair waiting), which every call
// of method 1 or 2 flips; the module makes all the calls, so it knows it.
std::mutex g_lock;
bool g_pending = false;
bool g_seeded = false;

long methodCode(const py::object& method) {
    if (py::isinstance<py::str>(method)) {
        const std::string name = method.cast<std::string>();
        if (name == "sum12") return 0;
        if (name == "box-muller") return 1;
        if (name == "polar") return 2;
    }
    raise(PyExc_ValueError, "randn: unknown method " + py::repr(method).cast<std::string>() +
                                " (expected 'sum12', 'box-muller' or 'polar')");
}

py::array_t<double> randn(long long count, const py::object& method, const py::object& seed) {
    const long code = methodCode(method);
    if (count < 0) raise(PyExc_ValueError, "randn: the count must not be negative, got " + std::to_string(count));
    long long seedValue = -1;
    if (!seed.is_none()) {
        if (!py::isinstance<py::int_>(seed) && !py::hasattr(seed, "__index__"))
            raise(PyExc_ValueError, "randn: seed must be a whole number, got " + py::repr(seed).cast<std::string>());
        const py::int_ value(seed);
        if (value < py::int_(0) || value > py::int_(4294967295LL))
            raise(PyExc_ValueError, "randn: seed must lie in 0 .. 4294967295, got " + py::repr(seed).cast<std::string>());
        seedValue = value.cast<long long>();
    }
    py::array_t<double> out(static_cast<py::ssize_t>(count));
    double* values = out.mutable_data();
    {
        py::gil_scoped_release release;
        const std::lock_guard<std::mutex> hold(g_lock);
        if (seedValue >= 0) {
            // A seeded call draws what `mrcops randn N --seed S` draws in a
            // fresh process: a waiting deviate is handed out (no rand() call)
            // and dropped first.
            if (g_pending) randomNormalGet(2);
            g_pending = false;
            std::srand(static_cast<unsigned>(seedValue));
            g_seeded = true;
        } else if (!g_seeded) {
            // Unseeded, the first draws of a process differ from run to run,
            // as the tool's do.
            std::srand(std::random_device{}());
            g_seeded = true;
        }
        for (long long i = 0; i < count; ++i) {
            values[i] = randomNormalGet(code);
            if (code != 0) g_pending = !g_pending;
        }
    }
    return out;
}

}  // namespace

void bindRandn(py::module_& m) {
    m.def("randn", &randn, py::arg("n"), py::arg("method"), py::arg("seed"),
          "n standard normal deviates; mrcops.randn says more.");
}

}  // namespace mrcpy
