// mrcops.find: lmrcImageSearchPeaks, where a reference best matches each
// section of an image (the image taken as periodic), by the least sum of
// absolute differences or by ncc or ssd, with the score maps on request.
// The requests the tool's find refuses are refused alike
// (lmrcImageSearchRequestFault); the images are lent to the core, the score
// maps' storage returned.
#include "binding.h"

#include "mrcImageSearch.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace mrcpy {

namespace {

// The match is exact, capitals included, so "SAD" is refused along with any unknown name.
int metricOf(const std::string& name) {
    if (name == "sad") return lmrcImageSearchSAD;
    if (name == "ncc") return lmrcImageSearchNCC;
    if (name == "ssd") return lmrcImageSearchSSD;
    raise(PyExc_ValueError, "find: metric must be \"sad\", \"ncc\" or \"ssd\", got " + py::repr(py::str(name)).cast<std::string>());
}

// A count or distance: a whole number from `least` up, ValueError naming it.
double wholeAtLeast(const py::object& value, double least, double most, const std::string& what) {
    // NaN stands for "not a number": if the conversion raises a Python error, v keeps it and the
    // range test below refuses it with the same message as a bad value.
    double v = std::nan("");
    try {
        v = number(value);
    } catch (const py::error_already_set&) {
    }
    // Written as the negation of "in range" because comparisons with NaN are false, so NaN is
    // refused too. With least 1, 2.0 passes, 2.5 fails the floor test and 0 the range test.
    if (!(v >= least && v <= most) || v != std::floor(v))
        raise(PyExc_ValueError, "find: " + what + " must be a whole number from " + shown(least) + " to " +
                                    shown(most) + ", got " + py::repr(value).cast<std::string>());
    return v;
}

// With None the window stays as lmrcImageSearchInfoInit left it, so that call must come first.
void setWindow(lmrcImageSearchInfo& info, const py::object& window) {
    if (window.is_none()) return;
    std::vector<double> corners;
    try {
        for (const py::handle c : window) corners.push_back(number(c));
    } catch (const py::error_already_set&) {
        // Corners read before the failure are dropped, or a window such as (1, 2, 3, 4, "a") would
        // leave four good numbers and pass the count check. An object that cannot be iterated ends
        // here as well.
        corners.clear();
    }
    if (corners.size() != 4)
        raise(PyExc_ValueError, "find: window: expected (x0, y0, x1, y1), inclusive offsets, got " +
                                    py::repr(window).cast<std::string>());
    // The four numbers are split into (x0, y0) and (x1, y1); only x and y of each triple are used,
    // and the window's z limits are set to 0.
    const std::array<float, 3> lo = floatTriple(py::make_tuple(corners[0], corners[1]), "find: window", 2, 0.0f, false);
    const std::array<float, 3> hi = floatTriple(py::make_tuple(corners[2], corners[3]), "find: window", 2, 0.0f, false);
    info.smin = {lo[0], lo[1], 0.0f};
    info.smax = {hi[0], hi[1], 0.0f};
}

// What the tool refuses before it searches, in the module's words.
void checkRequest(const ImageArg& image, const ImageArg& ref, const lmrcImageSearchInfo& info,
                  const py::object& window) {
    // The headers serve only the message about sizes; the decision itself is the library's, made
    // from both images and the window already stored in info.
    const _mrcImageHeader& hi = image.record().header();
    const _mrcImageHeader& hr = ref.record().header();
    switch (lmrcImageSearchRequestFault(image.record().get(), ref.record().get(), &info)) {
        case lmrcImageSearchRequestLargerReference:
            raise(PyExc_ValueError, "find: ref (" + std::to_string(hr.N.x) + " x " + std::to_string(hr.N.y) +
                                        ") is larger than the image (" + std::to_string(hi.N.x) + " x " +
                                        std::to_string(hi.N.y) + ")");
        case lmrcImageSearchRequestEmptyWindow:
            raise(PyExc_ValueError, "find: window " + py::repr(window).cast<std::string>() +
                                        " is empty: x1 is below x0 or y1 below y0");
        case lmrcImageSearchRequestWideWindow:
            raise(PyExc_ValueError, "find: window " + py::repr(window).cast<std::string>() +
                                        " is too large: more than " + shown(LMRCIMAGESEARCH_WINDOW_LIMIT) +
                                        " offsets along x or y");
        default: return;
    }
}

// What one section gave: its peaks, and its score map when asked.
struct SectionFound {
    // Sized to the slots offered before the section's search, then cut to the number of peaks it
    // reports.
    std::vector<lmrcImageSearchResult> peaks;
    Record scores;
};

// ([per section: [(offset, centre, score), ...]], score maps or None, the
// image's dimensions); the package makes them Matches.
py::tuple find(const py::object& image, const py::object& ref, const std::string& metric, const py::object& window,
               double threshold, const py::object& peaks, const py::object& minDistance, bool scores,
               const py::object& threads) {
    // Both arguments must outlive the search: in and refRecord below point into their records.
    const ImageArg searched(image, "find: image", Values::Real);
    const ImageArg templ(ref, "find: ref", Values::Real);
    // A 3-D reference of shape (1, y, x) is taken as a single section; (2, y, x) is refused.
    if (templ.ndim() == 3 && templ.array().shape(0) != 1)
        raise(PyExc_ValueError, "find: ref: the reference must be a single section (y, x), got shape " +
                                    shapeOf(templ.array()) + "; each section of the image is searched for it");
    const mrcImage* in = searched.record().get();
    const mrcImage* refRecord = templ.record().get();
    lmrcImageSearchInfo info;
    // The defaults go in before the caller's values, so that an omitted window or min_distance
    // keeps what is set here.
    lmrcImageSearchInfoInit(&info, in);
    info.metric = metricOf(metric);
    setWindow(info, window);
    info.Threshold = threshold;
    if (!minDistance.is_none()) {
        // The upper limit is 2^24: up to there a float holds every whole number exactly, so the
        // narrowing from double cannot change the distance. z gets no minimum distance.
        const float d = static_cast<float>(wholeAtLeast(minDistance, 1.0, 16777216.0, "min_distance"));
        info.minDistance = {d, d, 0.0f};
    }
    const int threadsUsed = threadCount(threads, "find");
    // The limit is the largest 32-bit int, which keeps the cast in range; None asks for one peak.
    const int count = peaks.is_none() ? 1 : static_cast<int>(wholeAtLeast(peaks, 1.0, 2147483647.0, "peaks"));
    checkRequest(searched, templ, info, window);
    // No more room than the window can give peaks.
    const long most = lmrcImageSearchPeaksMost(in, refRecord, &info);
    // A request for 1000 peaks where the window can give 9 allocates 9 slots per section. The
    // lower bound of 1 keeps the buffer from being empty even when most is 0.
    const int slots = static_cast<int>(std::max<long>(1, std::min<long>(count, most)));
    const int sections = in->Header.Cont.N.z;

    // The search's messages need no prefix: they name what was wrong.
    JobCall call("", threadsUsed);
    std::vector<SectionFound> found(static_cast<size_t>(sections));
    int status = mrcImageJobDone;
    {
        py::gil_scoped_release release;
        const ReportedCall reported;
        // The first section that fails ends the loop, and its status is the one checked
        // afterwards. All sections share one info, with only section and scores changed on each
        // pass.
        for (int z = 0; z < sections && status == mrcImageJobDone; ++z) {
            SectionFound& f = found[static_cast<size_t>(z)];
            f.peaks.resize(static_cast<size_t>(slots));
            info.section = z;
            // A null pointer tells the search that no map is wanted; otherwise it gets this
            // section's own record, which stays in found until it is handed to Python.
            info.scores = scores ? f.scores.get() : nullptr;
            int n = 0;
            status = lmrcImageSearchPeaks(f.peaks.data(), slots, &n, in, refRecord, &info, call.job(), call.message(),
                                          call.size());
            f.peaks.resize(status == mrcImageJobDone ? static_cast<size_t>(n) : 0);
        }
        // An exception from here leaves before call.check is reached, so it takes precedence over
        // the status.
        reported.check();
    }
    // An interruption caught by the progress callback is rethrown first, whatever the status;
    // after that bad input becomes ValueError and lack of memory MemoryError.
    call.check(status);

    const int nx = in->Header.Cont.N.x, ny = in->Header.Cont.N.y;
    const int rx = refRecord->Header.Cont.N.x, ry = refRecord->Header.Cont.N.y;
    // Turns the offset of the reference's first pixel into the position of its centre, wrapped
    // into the periodic image. fmod keeps the sign of its argument, hence the added n: offset -3
    // with r = 4 and n = 64 gives -1.5, then 62.5; offset 62 with r = 5 gives 64, then 0.
    auto centre = [](double offset, int r, int n) {
        double c = std::fmod(offset + 0.5 * (r - 1), static_cast<double>(n));
        return c < 0.0 ? c + n : c;
    };
    py::list perSection;
    for (const SectionFound& f : found) {
        py::list matches;
        // The offset is passed on as the search gave it; only the centre is wrapped.
        for (const lmrcImageSearchResult& r : f.peaks)
            matches.append(py::make_tuple(py::make_tuple(r.optimump.x, r.optimump.y),
                                          py::make_tuple(centre(r.optimump.x, rx, nx), centre(r.optimump.y, ry, ny)),
                                          r.sum));
        perSection.append(matches);
    }
    if (!scores) return py::make_tuple(perSection, py::none(), searched.ndim());
    py::list maps;
    // The maps are moved out of found, which is why this loop takes its elements by non-const
    // reference and why found is not used for scores afterwards.
    for (SectionFound& f : found) maps.append(ownedArray(std::move(f.scores), true));
    return py::make_tuple(perSection, maps, searched.ndim());
}

}  // namespace

void bindFind(py::module_& m) {
    m.def("find", &find, py::arg("image"), py::arg("ref"), py::arg("metric"), py::arg("window"), py::arg("threshold"),
          py::arg("peaks"), py::arg("min_distance"), py::arg("scores"), py::arg("threads"),
          "([per section: [(offset, centre, score), ...]], score maps or None, the image's dimensions); "
          "mrcops.find says more.");
}

}  // namespace mrcpy
