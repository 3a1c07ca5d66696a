// mrcops.find: lmrcImageSearch, where a reference best matches an image by
// the least sum of absolute differences, the image taken as periodic.
#include "binding.h"

#include "mrcImageSearch.h"

#include <cmath>
#include <string>
#include <vector>

namespace mrcpy {

namespace {

struct Match {
    py::tuple offset;
    double sum;
};

// One section: a 2-D array, or a 3-D one of one section.
py::array section(const py::object& object, const std::string& what) {
    const py::array array = checkedImage(object, what, Values::Real);
    if (array.ndim() == 3 && array.shape(0) != 1)
        raise(PyExc_ValueError, what + ": the search takes one section (y, x), got shape " + shapeOf(array) +
                                    "; pass one section, such as volume[0]");
    return array;
}

py::object find(const py::object& image, const py::object& ref, const py::object& window,
                          double threshold, const py::object& peaks, const py::object& threads) {
    const py::array searched = section(image, "find: image");
    const py::array reference = section(ref, "find: ref");
    const Record in = recordFromArray(searched);
    const Record templ = recordFromArray(reference);
    lmrcImageSearchInfo info;
    lmrcImageSearchInfoInit(&info, in.get());
    if (!window.is_none()) {
        std::vector<double> corners;
        try {
            for (const py::handle c : window) corners.push_back(number(c));
        } catch (const py::error_already_set&) {
            corners.clear();
        }
        if (corners.size() != 4)
            raise(PyExc_ValueError, "find: window: expected (x0, y0, x1, y1), inclusive offsets, got " +
                                        py::repr(window).cast<std::string>());
        const std::array<float, 3> lo = floatTriple(py::make_tuple(corners[0], corners[1]), "find: window", 2, 0.0f, false);
        const std::array<float, 3> hi = floatTriple(py::make_tuple(corners[2], corners[3]), "find: window", 2, 0.0f, false);
        info.smin = {lo[0], lo[1], 0.0f};
        info.smax = {hi[0], hi[1], 0.0f};
    }
    info.Threshold = threshold;
    const int threadsUsed = threadCount(threads, "find");
    int count = 1;
    if (!peaks.is_none()) {
        const double wanted = number(peaks);
        if (!(wanted >= 1.0 && wanted <= 1e6) || wanted != std::floor(wanted))
            raise(PyExc_ValueError, "find: peaks must be a whole number from 1 to 1000000, got " +
                                        py::repr(peaks).cast<std::string>());
        count = static_cast<int>(wanted);
    }
    // The search's messages need no prefix: they name what was wrong.
    JobCall call("", threadsUsed);
    std::vector<lmrcImageSearchResult> found(static_cast<size_t>(count));
    int foundCount = 0;
    int status;
    {
        py::gil_scoped_release release;
        const ReportedCall reported;
        if (peaks.is_none()) {
            status = lmrcImageSearch(found.data(), in.get(), templ.get(), &info, call.job(), call.message(),
                                     call.size());
            foundCount = found[0].flagFound ? 1 : 0;
        } else {
            status = lmrcImageSearchPeaks(found.data(), count, &foundCount, in.get(), templ.get(), &info, call.job(),
                                          call.message(), call.size());
        }
        reported.check();
    }
    call.check(status);
    auto match = [](const lmrcImageSearchResult& r) {
        return Match{py::make_tuple(r.optimump.x, r.optimump.y), r.sum};
    };
    if (peaks.is_none()) return foundCount == 0 ? py::none() : py::cast(match(found[0]));
    py::list list;
    for (int k = 0; k < foundCount; ++k) list.append(py::cast(match(found[static_cast<size_t>(k)])));
    return std::move(list);
}

}  // namespace

void bindFind(py::module_& m) {
    py::class_<Match>(m, "Match", "What find() gives: the offset (x, y) and its sum.")
        .def_readonly("offset", &Match::offset, "(x, y): ref's pixel (0, 0) lies on image pixel (x, y)")
        .def_readonly("sum", &Match::sum, "sum of |ref - image| over ref, at that offset")
        .def("__repr__", [](const Match& match) {
            return "Match(offset=" + py::repr(match.offset).cast<std::string>() +
                   ", sum=" + py::repr(py::float_(match.sum)).cast<std::string>() + ")";
        });
    m.def("find", &find, py::arg("image"), py::arg("ref"), py::kw_only(), py::arg("window") = py::none(),
          py::arg("threshold") = HUGE_VAL, py::arg("peaks") = py::none(), py::arg("threads") = 0,
          R"doc(Locate ref in image by the least sum of absolute differences (lmrcImageSearch).

image and ref: real 2-D arrays (y, x) (or 3-D of one section); the image
is periodic, a reference past an edge continues on the opposite one.
window: (x0, y0, x1, y1), the offsets searched, inclusive, in x, y order
(default every offset of the image); threshold: only a sum strictly below
it counts (default: none).  The answer is the SSDA search's bit for bit:
the first offset, x outer and y inner, with the least sum.

peaks: when given, the N best offsets as a list of Match (fewer when no
other offset far enough from them has a sum below threshold), each with its
exact sum and at least a reference size apart in the periodic image
(lmrcImageSearchPeaks: greedy non-maximum suppression in order of sum and
visiting order; the first is the search's answer).  threads: 0 (default)
the CPUs this process may use (its affinity mask, within its cgroup's CPU
quota), otherwise that many; the answer does not depend on it.

Returns a Match (offset, sum), or None when no sum is below threshold; with
peaks, a list of Match.
ValueError for what the search refuses (its message: a window corner
beyond +-2^23 or below minus the image's size, a NaN threshold).
Ctrl-C stops it.)doc");
}

}  // namespace mrcpy
