// mrcops.find: lmrcImageSearchPeaks, where a reference best matches each
// section of an image (the image taken as periodic), by the least sum of
// absolute differences or by ncc or ssd, with the score maps on request.
#include "binding.h"

#include "mrcImageSearch.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace mrcpy {

namespace {

struct Match {
    py::tuple offset;
    py::tuple centre;
    double sum;
};

// The image (2-D, or 3-D: every section) and the reference (one section).
py::array reference(const py::object& object) {
    const py::array array = checkedImage(object, "find: ref", Values::Real);
    if (array.ndim() == 3 && array.shape(0) != 1)
        raise(PyExc_ValueError, "find: ref: the reference must be a single section (y, x), got shape " +
                                    shapeOf(array) + "; each section of the image is searched for it");
    return array;
}

int metricOf(const std::string& name) {
    if (name == "sad") return lmrcImageSearchSAD;
    if (name == "ncc") return lmrcImageSearchNCC;
    if (name == "ssd") return lmrcImageSearchSSD;
    raise(PyExc_ValueError, "find: metric must be \"sad\", \"ncc\" or \"ssd\", got " + py::repr(py::str(name)).cast<std::string>());
}

// A count or distance: a whole number from `least` up, ValueError naming it.
double wholeAtLeast(const py::object& value, double least, double most, const std::string& what) {
    double v = std::nan("");
    try {
        v = number(value);
    } catch (const py::error_already_set&) {
    }
    if (!(v >= least && v <= most) || v != std::floor(v))
        raise(PyExc_ValueError, "find: " + what + " must be a whole number from " + shown(least) + " to " +
                                    shown(most) + ", got " + py::repr(value).cast<std::string>());
    return v;
}

void setWindow(lmrcImageSearchInfo& info, const py::object& window) {
    if (window.is_none()) return;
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

// What one section gave: its peaks, and its score map when asked.
struct SectionFound {
    std::vector<lmrcImageSearchResult> peaks;
    Record scores;
};

py::object find(const py::object& image, const py::object& ref, const std::string& metric, const py::object& window,
                double threshold, const py::object& peaks, const py::object& minDistance, bool scores,
                const py::object& threads) {
    const py::array searched = checkedImage(image, "find: image", Values::Real);
    const py::array templ = reference(ref);
    const Record in = recordFromArray(searched);
    const Record refRecord = recordFromArray(templ);
    lmrcImageSearchInfo info;
    lmrcImageSearchInfoInit(&info, in.get());
    info.metric = metricOf(metric);
    setWindow(info, window);
    info.Threshold = threshold;
    if (!minDistance.is_none()) {
        const float d = static_cast<float>(wholeAtLeast(minDistance, 1.0, 16777216.0, "min_distance"));
        info.minDistance = {d, d, 0.0f};
    }
    const int threadsUsed = threadCount(threads, "find");
    const int count = peaks.is_none() ? 1 : static_cast<int>(wholeAtLeast(peaks, 1.0, 2147483647.0, "peaks"));
    // No more room than the window can give peaks.
    const long most = lmrcImageSearchPeaksMost(in.get(), refRecord.get(), &info);
    const int slots = static_cast<int>(std::max<long>(1, std::min<long>(count, most)));
    const int sections = in.header().N.z;

    // The search's messages need no prefix: they name what was wrong.
    JobCall call("", threadsUsed);
    std::vector<SectionFound> found(static_cast<size_t>(sections));
    int status = mrcImageJobDone;
    {
        py::gil_scoped_release release;
        const ReportedCall reported;
        for (int z = 0; z < sections && status == mrcImageJobDone; ++z) {
            SectionFound& f = found[static_cast<size_t>(z)];
            f.peaks.resize(static_cast<size_t>(slots));
            info.section = z;
            info.scores = scores ? f.scores.get() : nullptr;
            int n = 0;
            status = lmrcImageSearchPeaks(f.peaks.data(), slots, &n, in.get(), refRecord.get(), &info, call.job(),
                                          call.message(), call.size());
            f.peaks.resize(status == mrcImageJobDone ? static_cast<size_t>(n) : 0);
        }
        reported.check();
    }
    call.check(status);

    const int nx = in.header().N.x, ny = in.header().N.y, rx = refRecord.header().N.x, ry = refRecord.header().N.y;
    auto centre = [](double offset, int r, int n) {
        double c = std::fmod(offset + 0.5 * (r - 1), static_cast<double>(n));
        return c < 0.0 ? c + n : c;
    };
    auto match = [&](const lmrcImageSearchResult& r) {
        return Match{py::make_tuple(r.optimump.x, r.optimump.y),
                     py::make_tuple(centre(r.optimump.x, rx, nx), centre(r.optimump.y, ry, ny)), r.sum};
    };
    auto sectionResult = [&](const SectionFound& f) -> py::object {
        if (peaks.is_none()) return f.peaks.empty() ? py::none() : py::cast(match(f.peaks[0]));
        py::list list;
        for (const lmrcImageSearchResult& r : f.peaks) list.append(py::cast(match(r)));
        return std::move(list);
    };
    py::object result;
    if (searched.ndim() == 2) {
        result = sectionResult(found[0]);
    } else {
        py::list perSection;
        for (const SectionFound& f : found) perSection.append(sectionResult(f));
        result = std::move(perSection);
    }
    if (!scores) return result;
    // An empty window scores nothing: its map has no pixels.
    auto map = [](const SectionFound& f) -> py::object {
        if (f.scores.header().N.x == 0) return py::array_t<float>(std::vector<py::ssize_t>{0, 0});
        return arrayFromRecord(f.scores, true);
    };
    py::object maps;
    if (searched.ndim() == 2) {
        maps = map(found[0]);
    } else {
        py::list each;
        for (const SectionFound& f : found) each.append(map(f));
        maps = py::module_::import("numpy").attr("stack")(each);
    }
    return py::make_tuple(result, maps);
}

}  // namespace

void bindFind(py::module_& m) {
    py::class_<Match>(m, "Match", "What find() gives: the offset (x, y), the box's centre and the score.")
        .def_readonly("offset", &Match::offset, "(x, y): ref's pixel (0, 0), its corner, lies on image pixel (x, y)")
        .def_readonly("centre", &Match::centre,
                      "(x, y): the image position under the centre of ref's box, offset + ((w - 1) / 2, "
                      "(h - 1) / 2) for ref of h x w, wrapped into the image")
        .def_readonly("score", &Match::sum, "the score at that offset: the sum for sad, the correlation for ncc, the "
                                            "sum of squares for ssd")
        .def_readonly("sum", &Match::sum, "the same number as score (for sad, the sum of |ref - image| over ref)")
        .def("__repr__", [](const Match& match) {
            return "Match(offset=" + py::repr(match.offset).cast<std::string>() +
                   ", score=" + py::repr(py::float_(match.sum)).cast<std::string>() + ")";
        });
    m.def("find", &find, py::arg("image"), py::arg("ref"), py::kw_only(), py::arg("metric") = "sad",
          py::arg("window") = py::none(), py::arg("threshold") = HUGE_VAL, py::arg("peaks") = py::none(),
          py::arg("min_distance") = py::none(), py::arg("scores") = false, py::arg("threads") = 0,
          R"doc(Locate ref in image (lmrcImageSearchPeaks).

image: a real 2-D array (y, x), or 3-D (z, y, x): every section searched as
an image of its own; ref: a real 2-D array (or 3-D of one section).  The
image is periodic: a reference past an edge continues on the opposite one.

metric: "sad" (default), the least sum of absolute differences, the SSDA
search's answer bit for bit (the first offset, x outer and y inner, with
the least sum); "ncc", the greatest zero-mean normalised cross-correlation
(OpenCV's TM_CCOEFF_NORMED); "ssd", the least sum of squared differences
(TM_SQDIFF).  ncc and ssd come from FFT correlations in double, a fraction
of sad's time where its bounds drop few offsets (faint particles in noise);
ncc refuses a constant reference and scores a constant footprint 0.
window: (x0, y0, x1, y1), the offsets searched, inclusive, in x, y order
(default every offset; whole-number corners for ncc and ssd); threshold:
only a score strictly below it counts (ncc: above it; default: none).

peaks: when given, the N best offsets as a list of Match (fewer when no
other offset far enough from them passes the threshold), pairwise at least
min_distance pixels apart along x or y in the periodic image (default: the
reference's size, so that their boxes share no pixel; greedy non-maximum
suppression in order of score and visiting order; the first is the
search's answer), found in about one search.  threads: 0 (default) the CPUs
this process may use (its affinity mask, within its cgroup's CPU quota),
otherwise that many; the answer does not depend on it.

Returns, for a 2-D image, a Match (offset, centre, score; sum the same as
score) or None when nothing passes the threshold, or with peaks a list of
Match; for a 3-D image a list of those, one per section.  With scores=True
(ncc and ssd), a tuple (that, maps): float32 maps of the score of every
offset of the window (pixel [j, i] the offset (x0 + i, y0 + j), NaN where a
footprint meets a non-finite value), (y, x), or (z, y, x) for a 3-D image.
ValueError for what the search refuses (its message: a window corner
beyond +-2^23 or below minus the image's size, a NaN threshold, a score map
for sad).  Ctrl-C stops it.)doc");
}

}  // namespace mrcpy
