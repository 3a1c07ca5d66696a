// mrcops find IMAGE REF: where REF best matches IMAGE (least sum of absolute
// differences over a window of offsets, the image taken as periodic), and
// with --peaks the best few places a reference size apart.  The search
// itself is lmrcImageSearchPeaks (mrcImageSearch.h).
#include "commandLine.h"
#include "common.h"
#include "jobs.h"
#include "json.h"
#include "mrcImageSearch.h"
#include "subcommands.h"

#include "mrcImageModes.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace mrcops {

namespace {

struct FindArgs {
    std::string image, ref;
    std::vector<float> window;
    double threshold = std::numeric_limits<double>::infinity();
    int threads = 0;
    int peaks = 1;
    bool listPeaks = false;  // --peaks given: one line per peak
    bool json = false;
    bool quiet = false;
    PixelSizeOverride angpix;
};

// The pixel size along x and y when the header has one (mrcfile writes 0
// when none was set).
bool pixelSize(const _mrcImageHeader& h, double* px, double* py) {
    *px = h.Length.x;
    *py = h.Length.y;
    return std::isfinite(*px) && std::isfinite(*py) && *px > 0.0 && *py > 0.0;
}

// Single-precision values (offsets, the pixel size, and their products,
// which are no more precise) in their shortest form, as everywhere the tool
// writes JSON (json.h); the keys in the order they have always had.
Json floatPair(double a, double b) {
    return Json::array({jsonFloat(static_cast<float>(a)), jsonFloat(static_cast<float>(b))});
}

void printJson(const FindArgs& a, const Image& image, const Image& ref, const FindWindow& window,
               const std::vector<FindResult>& peaks, double seconds) {
    const _mrcImageHeader& hi = image.header();
    const _mrcImageHeader& hr = ref.header();
    double px, py;
    const bool known = pixelSize(hi, &px, &py);
    Json out;
    out["image"] = {{"file", a.image},
                    {"pixel_size", known ? floatPair(px, py) : Json(nullptr)},
                    {"size", Json::array({hi.N.x, hi.N.y})}};
    Json found = Json::array();
    for (const FindResult& p : peaks)
        found.push_back({{"offset", floatPair(p.x, p.y)},
                         {"offset_angstrom", known ? floatPair(p.x * px, p.y * py) : Json(nullptr)},
                         {"sum", jsonDouble(p.sum)}});
    out["peaks"] = found;
    out["reference"] = {{"file", a.ref}, {"size", Json::array({hr.N.x, hr.N.y})}};
    out["seconds"] = seconds;
    out["threshold"] = std::isinf(a.threshold) ? Json(nullptr) : jsonDouble(a.threshold);
    out["window"] = Json::array({jsonFloat(window.x0), jsonFloat(window.y0), jsonFloat(window.x1), jsonFloat(window.y1)});
    std::fputs(jsonLine(out).c_str(), stdout);
}

void printPeaks(const FindArgs& a, const Image& image, const std::vector<FindResult>& peaks) {
    double px, py;
    const bool known = pixelSize(image.header(), &px, &py);
    for (size_t k = 0; k < peaks.size(); ++k) {
        const FindResult& p = peaks[k];
        std::printf("peak %zu: offset %.9g %.9g", k + 1, p.x, p.y);
        if (known) std::printf(" (%.7g %.7g A)", p.x * px, p.y * py);  // the pixel size is a float
        std::printf(", sum %.17g\n", p.sum);
    }
    if (peaks.empty())
        std::printf("no offset with a sum below %.17g\n", a.threshold);
    else if (static_cast<int>(peaks.size()) < a.peaks)
        std::printf("no other offset a reference size from these has a sum below %.17g\n", a.threshold);
}

void runFind(const FindArgs& a) {
    a.angpix.check();
    Image image = readImage(a.image);
    a.angpix.apply(image);
    const Image ref = readImage(a.ref);
    const _mrcImageHeader& hi = image.header();
    const _mrcImageHeader& hr = ref.header();
    if (mrcImageModeIsComplex(hi.Mode) || mrcImageModeIsComplex(hr.Mode))
        throw Failure("find works on real images, not Fourier transforms");
    // Offsets and wrapped positions count in single precision, and the
    // default window covers every offset of the image.
    if (hi.N.x > MRC_FLOAT_COUNT_MAX || hi.N.y > MRC_FLOAT_COUNT_MAX)
        throw Failure(a.image + " (" + std::to_string(hi.N.x) + " x " + std::to_string(hi.N.y) +
                      ") is beyond the search: its offsets step through at most " +
                      std::to_string(MRC_FLOAT_COUNT_MAX) + " per axis");
    if (hr.N.x > hi.N.x || hr.N.y > hi.N.y)
        throw Failure(a.ref + " (" + std::to_string(hr.N.x) + " x " + std::to_string(hr.N.y) +
                      ") is larger than " + a.image);
    FindWindow window{0.0f, 0.0f, static_cast<float>(hi.N.x - 1), static_cast<float>(hi.N.y - 1)};
    if (!a.window.empty()) {
        if (a.window.size() != 4) throw Failure("--window takes x0 y0 x1 y1");
        for (float c : a.window)
            if (!(std::fabs(c) <= LMRCIMAGESEARCH_CORNER_LIMIT))
                throw Failure("--window corners must be numbers within +-" +
                              std::to_string(static_cast<long>(LMRCIMAGESEARCH_CORNER_LIMIT)));
        window = {a.window[0], a.window[1], a.window[2], a.window[3]};
        if (window.x0 < -static_cast<float>(hi.N.x) || window.y0 < -static_cast<float>(hi.N.y))
            throw Failure("--window starts below minus the image size");
        if (window.x1 < window.x0 || window.y1 < window.y0) throw Failure("--window is empty");
        if (window.x1 - window.x0 > 1e6f || window.y1 - window.y0 > 1e6f)
            throw Failure("--window is too large");
    }
    if (std::isnan(a.threshold)) throw Failure("--threshold is not a number");
    if (a.threads < 0) throw Failure("--threads must be 0 (the CPUs this process may use) or more");
    if (a.peaks < 1) throw Failure("--peaks must be 1 or more");

    FindRequest request;
    request.window = window;
    request.threshold = a.threshold;
    request.peaks = a.peaks;
    request.threads = a.threads;
    request.showProgress = !a.quiet;
    const auto start = std::chrono::steady_clock::now();
    const std::vector<FindResult> peaks = findPeaks(image, ref, request);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (a.json) {
        printJson(a, image, ref, window, peaks, seconds);
    } else if (a.listPeaks) {
        printPeaks(a, image, peaks);
    } else if (peaks.empty()) {
        std::printf("no offset with a sum below %.17g\n", a.threshold);
    } else {
        std::printf("offset %g %g\nsum %.17g\n", peaks[0].x, peaks[0].y, peaks[0].sum);
    }
}

}  // namespace

void addFind(CLI::App& app) {
    auto a = std::make_shared<FindArgs>();
    CLI::App* sub = app.add_subcommand(
        "find", "Locate REF in IMAGE by the least sum of absolute differences (periodic image)");
    sub->add_option("IMAGE", a->image, "image searched")->required()->check(CLI::ExistingFile);
    sub->add_option("REF", a->ref, "reference")->required()->check(CLI::ExistingFile);
    sub->add_option("--window", a->window,
                    "offsets searched: x0 y0 x1 y1, inclusive (default: every offset)")
        ->expected(4);
    sub->add_option("--threshold", a->threshold,
                    "start threshold: only sums below it count (default: none)");
    sub->add_option("--threads", a->threads, "threads to search on (default 0: the CPUs this process may use)");
    CLI::Option* peaks = sub->add_option(
        "--peaks", a->peaks,
        "the N best offsets, pairwise at least a reference size apart (periodically), one line each with "
        "the offset also in Angstrom");
    sub->add_flag("--json", a->json,
                  "print one JSON object: the peaks (offsets in pixels and Angstrom, sums), the sizes, the "
                  "pixel size, the search's time in seconds");
    sub->add_flag("--quiet", a->quiet, "no progress on standard error");
    addPixelSizeOverride(sub, a->angpix);
    sub->callback([a, peaks] {
        a->listPeaks = peaks->count() > 0;
        runFind(*a);
    });
}

}  // namespace mrcops
