// mrcops.fit: the straight-line fit y = a + b x of the numerics library
// through fitCentred, which centres x and y in double first, as the tool's
// fit does, so that points far from 0 keep their precision.
#include "binding.h"

#include "numerics.h"

#include <cfloat>
#include <cmath>

namespace mrcpy {

namespace {

// A 1-D array of real numbers as float64, each finite and within single
// precision (the fit's own).
py::array_t<double> column(const py::object& object, const std::string& what) {
    // asarray lets lists and other sequences in as well as arrays.
    const py::array array = py::module_::import("numpy").attr("asarray")(object).cast<py::array>();
    const char kind = array.dtype().kind();
    // The kind is tested before the conversion below, since forcecast would also turn booleans or
    // complex numbers into float64, losing an imaginary part.
    if (kind != 'i' && kind != 'u' && kind != 'f')
        raise(PyExc_ValueError, "fit: " + what + ": expected real numbers, got dtype " +
                                    dtypeName(array.dtype()));
    if (array.ndim() != 1)
        raise(PyExc_ValueError, "fit: " + what + ": expected a 1-D array, got shape " + shapeOf(array));
    // The c_style flag gives contiguous values, so the plain pointer below is right even for a
    // strided view such as a[::2].
    const auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
    const double* v = values.data();
    for (py::ssize_t i = 0; i < values.size(); ++i)
        if (!std::isfinite(v[i]) || std::fabs(v[i]) > FLT_MAX)
            raise(PyExc_ValueError, "fit: " + what + "[" + std::to_string(i) + "] is " + shown(v[i]) +
                                        ": a point must be finite and within single precision");
    return values;
}

py::tuple fitLine(const py::object& xs, const py::object& ys, const py::object& sigmas) {
    const py::array_t<double> x = column(xs, "x");
    const py::array_t<double> y = column(ys, "y");
    const bool weighted = !sigmas.is_none();
    // Without sigmas an empty array takes the place, and its length is left out of the comparison
    // below.
    const py::array_t<double> sigma = weighted ? column(sigmas, "sigma") : py::array_t<double>(0);
    const py::ssize_t count = x.size();
    if (y.size() != count || (weighted && sigma.size() != count))
        raise(PyExc_ValueError, "fit: x, y" + std::string(weighted ? " and sigma" : "") +
                                    " must have the same length, got " + std::to_string(count) + ", " +
                                    std::to_string(y.size()) +
                                    (weighted ? ", " + std::to_string(sigma.size()) : std::string()));
    if (count < 3) raise(PyExc_ValueError, "fit: a fit needs at least 3 points, got " + std::to_string(count));
    // Must precede the cast to int, which could not hold a larger count.
    if (count > INT32_MAX) raise(PyExc_ValueError, "fit: more points than a 32-bit count");
    const int n = static_cast<int>(count);
    // The routines read points 1..n: element 0 is a placeholder.
    std::vector<double> fx(count + 1, 0.0);
    // Three points need four elements, with the data in 1 to 3. Unweighted, fs stays all zeros and
    // is passed with the weighting flag 0.
    std::vector<float> fy(count + 1, 0.0f), fs(count + 1, 0.0f);
    for (int i = 1; i <= n; ++i) {
        // x stays in double: near 100000 neighbouring floats lie about 0.008 apart, so 100000.001
        // and 100000.002 would become one value before the centring.
        fx[i] = x.data()[i - 1];
        fy[i] = static_cast<float>(y.data()[i - 1]);
        if (weighted) {
            fs[i] = static_cast<float>(sigma.data()[i - 1]);
            // Tested after the narrowing, so a sigma of 1e-50, not 0 as a double but 0 as a float,
            // is refused too.
            if (!(fs[i] != 0.0f)) raise(PyExc_ValueError, "fit: sigma[" + std::to_string(i - 1) + "] is 0");
        }
    }
    float intercept, slope, sigmaIntercept, sigmaSlope, chiSquare, goodness;
    int status;
    {
        // Only local vectors and numbers are used in this block, no Python object; the GIL is held
        // again before the exceptions below are raised.
        py::gil_scoped_release release;
        status = fitCentred(fx.data(), fy.data(), n, fs.data(), weighted ? 1 : 0, &intercept, &slope, &sigmaIntercept,
                            &sigmaSlope, &chiSquare, &goodness);
    }
    // The status is examined before the results are read, as the six floats have no initial
    // values.
    if (status == fitCentredNoSpread) raise(PyExc_ValueError, "fit: all x values are equal: no line can be fitted");
    if (status != fitCentredDone) raise(PyExc_MemoryError, "fit: no memory for " + std::to_string(n) + " points");
    return py::make_tuple(intercept, slope, sigmaIntercept, sigmaSlope, chiSquare, goodness, weighted);
}

}  // namespace

void bindFit(py::module_& m) {
    m.def("fit", &fitLine, py::arg("x"), py::arg("y"), py::arg("sigma"),
          "(intercept, slope, sigma_intercept, sigma_slope, chi_square, goodness, weighted); mrcops.fit says more.");
}

}  // namespace mrcpy
