// mrcops find IMAGE REF: where REF best matches each section of IMAGE (the
// image taken as periodic), by the least sum of absolute differences or, with
// --metric, the greatest normalised cross-correlation or the least sum of
// squared differences, and with --peaks the best few places a minimum
// distance apart.  The search itself is lmrcImageSearchPeaks
// (mrcImageSearch.h).
#include "batch.h"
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
    std::string image, ref, metric = "sad", scores;
    std::vector<float> window;
    double threshold = std::numeric_limits<double>::infinity();
    int threads = 0;
    int peaks = 1;
    float minDistance = 0.0f;  // 0: the reference's size
    bool listPeaks = false;  // --peaks given: one line per peak
    bool json = false;
    bool quiet = false;
    PixelSizeOverride angpix;
};

int metricOf(const std::string& name) {
    return name == "ncc" ? lmrcImageSearchNCC : name == "ssd" ? lmrcImageSearchSSD : lmrcImageSearchSAD;
}

// What the output calls a score: the sum for sad, which is what the
// offsets of ncc beat from above.
struct Wording {
    const char* score;     // "sum" or "score"
    const char* passing;   // "below" or "above"
};

Wording wordingOf(const FindArgs& a) {
    const bool sad = a.metric == "sad";
    return {sad ? "sum" : "score", a.metric == "ncc" ? "above" : "below"};
}

// The pixel size along x and y when the header has one (mrcfile writes 0
// when none was set).
bool pixelSize(const _mrcImageHeader& h, double* px, double* py) {
    *px = h.Length.x;
    *py = h.Length.y;
    return std::isfinite(*px) && std::isfinite(*py) && *px > 0.0 && *py > 0.0;
}

// Single-precision values (offsets, the pixel size, and their products,
// which are no more precise) in their shortest form, as everywhere the tool
// writes JSON (json.h).
Json floatPair(double a, double b) {
    return Json::array({jsonFloat(static_cast<float>(a)), jsonFloat(static_cast<float>(b))});
}

Json doublePair(double a, double b) { return Json::array({jsonDouble(a), jsonDouble(b)}); }

// The centre of the reference's box placed at an offset, wrapped into the
// image: offset + (N - 1) / 2 of the reference, modulo the image's N.
double centreOf(double offset, int refSize, int imageSize) {
    const double n = imageSize;
    double c = std::fmod(offset + 0.5 * (refSize - 1), n);
    if (c < 0.0) c += n;
    return c;
}

// The keys of each object in the order they have always had.
void printJson(const FindArgs& a, const Image& image, const Image& ref, const FindWindow& window,
               const FindSections& found, double seconds) {
    const _mrcImageHeader& hi = image.header();
    const _mrcImageHeader& hr = ref.header();
    double px, py;
    const bool known = pixelSize(hi, &px, &py);
    const double dx = a.minDistance > 0.0f ? a.minDistance : hr.N.x, dy = a.minDistance > 0.0f ? a.minDistance : hr.N.y;
    Json out;
    out["coordinates"] =
        "offset: the image pixel under the reference's pixel (0, 0), its corner; centre: the image pixel under the "
        "centre of the reference's box, offset + reference.centre, wrapped into the image";
    out["image"] = {{"file", a.image},
                    {"pixel_size", known ? floatPair(px, py) : Json(nullptr)},
                    {"sections", std::max(1, hi.N.z)},
                    {"size", Json::array({hi.N.x, hi.N.y})}};
    out["metric"] = a.metric;
    out["min_distance"] = doublePair(dx, dy);
    Json peaks = Json::array();
    for (size_t z = 0; z < found.peaks.size(); ++z)
        for (const FindResult& p : found.peaks[z]) {
            const double cx = centreOf(p.x, hr.N.x, hi.N.x), cy = centreOf(p.y, hr.N.y, hi.N.y);
            Json peak = {{"centre", floatPair(cx, cy)},
                         {"centre_angstrom", known ? floatPair(cx * px, cy * py) : Json(nullptr)},
                         {"offset", floatPair(p.x, p.y)},
                         {"offset_angstrom", known ? floatPair(p.x * px, p.y * py) : Json(nullptr)},
                         {"score", jsonDouble(p.sum)},
                         {"section", z}};
            if (a.metric == "sad") peak["sum"] = jsonDouble(p.sum);
            peaks.push_back(std::move(peak));
        }
    out["peaks"] = peaks;
    out["reference"] = {{"centre", doublePair(0.5 * (hr.N.x - 1), 0.5 * (hr.N.y - 1))},
                        {"file", a.ref},
                        {"size", Json::array({hr.N.x, hr.N.y})}};
    out["scores"] = a.scores.empty() ? Json(nullptr) : Json(a.scores);
    out["seconds"] = seconds;
    out["threshold"] = std::isinf(a.threshold) ? Json(nullptr) : jsonDouble(a.threshold);
    out["window"] = Json::array({jsonFloat(window.x0), jsonFloat(window.y0), jsonFloat(window.x1), jsonFloat(window.y1)});
    std::fputs(jsonLine(out).c_str(), stdout);
}

// The lines of one section: "peak k: ..." with --peaks, else the offset and
// its score; a stack's lines start with their section.
void printSection(const FindArgs& a, const Image& image, const std::vector<FindResult>& peaks, int z, bool stack) {
    const Wording w = wordingOf(a);
    const std::string section = stack ? "section " + std::to_string(z) : "";
    if (!a.listPeaks) {
        if (peaks.empty())
            std::printf("%s%sno offset with a %s %s %.17g\n", section.c_str(), stack ? ": " : "", w.score, w.passing,
                        a.threshold);
        else if (stack)
            std::printf("%s: offset %g %g, %s %.17g\n", section.c_str(), peaks[0].x, peaks[0].y, w.score, peaks[0].sum);
        else
            std::printf("offset %g %g\n%s %.17g\n", peaks[0].x, peaks[0].y, w.score, peaks[0].sum);
        return;
    }
    double px, py;
    const bool known = pixelSize(image.header(), &px, &py);
    for (size_t k = 0; k < peaks.size(); ++k) {
        const FindResult& p = peaks[k];
        std::printf("%s%speak %zu: offset %.9g %.9g", section.c_str(), stack ? " " : "", k + 1, p.x, p.y);
        if (known) std::printf(" (%.7g %.7g A)", p.x * px, p.y * py);  // the pixel size is a float
        std::printf(", %s %.17g\n", w.score, p.sum);
    }
    const std::string apart = a.minDistance > 0.0f ? "the minimum distance" : "a reference size";
    if (peaks.empty())
        std::printf("%s%sno offset with a %s %s %.17g\n", section.c_str(), stack ? ": " : "", w.score, w.passing,
                    a.threshold);
    else if (static_cast<int>(peaks.size()) < a.peaks)
        std::printf("%s%sno other offset %s from these has a %s %s %.17g\n", section.c_str(), stack ? ": " : "",
                    apart.c_str(), w.score, w.passing, a.threshold);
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
    if (hr.N.z > 1)
        throw Failure(a.ref + " has " + std::to_string(hr.N.z) +
                      " sections: the reference must be a single section (each section of IMAGE is searched for it)");
    // Offsets and wrapped positions count in single precision, and the
    // default window covers every offset of the image.
    if (hi.N.x > MRC_FLOAT_COUNT_MAX || hi.N.y > MRC_FLOAT_COUNT_MAX)
        throw Failure(a.image + " (" + std::to_string(hi.N.x) + " x " + std::to_string(hi.N.y) +
                      ") is beyond the search: its offsets step through at most " +
                      std::to_string(MRC_FLOAT_COUNT_MAX) + " per axis");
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
        if (a.metric != "sad" && (window.x0 != std::floor(window.x0) || window.y0 != std::floor(window.y0)))
            throw Failure("--metric " + a.metric + " scores whole-pixel offsets: --window must start on whole pixels");
    }
    lmrcImageSearchInfo asked;
    lmrcImageSearchInfoInit(&asked, image.get());
    asked.smin = {window.x0, window.y0, 0.0f};
    asked.smax = {window.x1, window.y1, 0.0f};
    switch (lmrcImageSearchRequestFault(image.get(), ref.get(), &asked)) {
        case lmrcImageSearchRequestLargerReference:
            throw Failure(a.ref + " (" + std::to_string(hr.N.x) + " x " + std::to_string(hr.N.y) +
                          ") is larger than " + a.image);
        case lmrcImageSearchRequestEmptyWindow: throw Failure("--window is empty");
        case lmrcImageSearchRequestWideWindow: throw Failure("--window is too large");
        default: break;
    }
    if (std::isnan(a.threshold)) throw Failure("--threshold is not a number");
    if (a.threads < 0) throw Failure("--threads must be 0 (the CPUs this process may use) or more");
    if (a.peaks < 1) throw Failure("--peaks must be 1 or more");
    if (a.minDistance != 0.0f &&
        !(a.minDistance >= 1.0f && a.minDistance <= 16777216.0f && a.minDistance == std::floor(a.minDistance)))
        throw Failure("--min-distance must be a whole number of pixels from 1 to 16777216");
    std::unique_ptr<Output> scores;
    if (!a.scores.empty()) {
        if (a.metric == "sad")
            throw Failure("--scores needs --metric ncc or ssd: the exact sums leave most offsets' sums uncomputed");
        for (const std::string& input : {a.image, a.ref})
            if (sameFile(a.scores, input)) throw Failure("--scores " + a.scores + " would replace the input " + input);
        scores = std::make_unique<Output>(a.scores);
    }

    FindRequest request;
    request.window = window;
    request.threshold = a.threshold;
    request.metric = metricOf(a.metric);
    request.peaks = a.peaks;
    request.minDistance = a.minDistance;
    request.threads = a.threads;
    request.showProgress = !a.quiet;
    request.wantScores = scores != nullptr;
    const auto start = std::chrono::steady_clock::now();
    FindSections found = findInSections(image, ref, request);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (scores) {
        finishResult(found.scores, nullptr, {a.image, a.ref});
        writeImage(found.scores, *scores);
        scores->commit();
    }
    if (a.json) {
        printJson(a, image, ref, window, found, seconds);
        return;
    }
    const bool stack = found.peaks.size() > 1;
    for (size_t z = 0; z < found.peaks.size(); ++z) printSection(a, image, found.peaks[z], static_cast<int>(z), stack);
}

}  // namespace

void addFind(CLI::App& app) {
    auto a = std::make_shared<FindArgs>();
    CLI::App* sub = app.add_subcommand(
        "find",
        "Locate REF in each section of IMAGE (periodic): least sum of absolute differences, or by --metric. "
        "An offset (x, y) puts REF's pixel (0, 0), its corner, on image pixel (x, y); --json also gives the centre "
        "of REF's box");
    sub->add_option("IMAGE", a->image, "image searched: every section, each as an image of its own")
        ->required()
        ->check(CLI::ExistingFile);
    sub->add_option("REF", a->ref, "reference, one section")->required()->check(CLI::ExistingFile);
    sub->add_option("--metric", a->metric,
                    "sad (default): the least sum of absolute differences, exact; ncc: the greatest zero-mean "
                    "normalised cross-correlation (OpenCV's TM_CCOEFF_NORMED); ssd: the least sum of squared "
                    "differences (TM_SQDIFF); ncc and ssd by FFT, far faster on faint particles")
        ->check(CLI::IsMember({"sad", "ncc", "ssd"}));
    sub->add_option("--window", a->window,
                    "offsets searched: x0 y0 x1 y1, inclusive (default: every offset)")
        ->expected(4);
    sub->add_option("--threshold", a->threshold,
                    "start threshold: only scores below it count (ncc: above it; default: none)");
    sub->add_option("--threads", a->threads, "threads to search on (default 0: the CPUs this process may use)");
    CLI::Option* peaks = sub->add_option(
        "--peaks", a->peaks,
        "the N best offsets, pairwise at least the minimum distance apart (periodically), one line each with "
        "the offset also in Angstrom");
    sub->add_option("--min-distance", a->minDistance,
                    "peaks at least D pixels apart along x or along y (default: the reference's size, so that "
                    "their boxes share no pixel)");
    sub->add_option("--scores", a->scores,
                    "ncc and ssd: write the score of every offset of the window as an MRC file (pixel (i, j): the "
                    "offset (x0 + i, y0 + j); one section per section of IMAGE)");
    sub->add_flag("--json", a->json,
                  "print one JSON object: the peaks of every section (offsets and box centres in pixels and "
                  "Angstrom, scores), the sizes, the pixel size, the search's time in seconds");
    sub->add_flag("--quiet", a->quiet, "no progress or estimate on standard error");
    addPixelSizeOverride(sub, a->angpix);
    sub->callback([a, peaks] {
        a->listPeaks = peaks->count() > 0;
        runFind(*a);
    });
}

}  // namespace mrcops
