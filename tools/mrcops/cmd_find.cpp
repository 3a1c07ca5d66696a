// mrcops find IMAGE REF: where REF best matches each section of IMAGE (the
// image taken as periodic), by the least sum of absolute differences or, with
// --metric, the greatest normalised cross-correlation or the least sum of
// squared differences, and with --peaks the best few places a minimum
// distance apart.  The search itself is lmrcImageSearchPeaks
// (mrcImageSearch.h).  With --ref REF every image named is searched, and
// --star and --box write the peaks as the pickers' coordinate files
// (coordinates.h).
#include "batch.h"
#include "commandLine.h"
#include "common.h"
#include "coordinates.h"
#include "jobs.h"
#include "json.h"
#include "mrcImageSearch.h"
#include "subcommands.h"

#include "mrcImageModes.h"
#include "mrcImageStack.h"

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
    std::vector<std::string> files;  // IMAGE REF; with --ref, the images
    std::string ref, metric = "sad", scores;
    std::string list, outDir, star, box;
    double progressSeconds = 5.0;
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
    // Both axes must be usable, or neither counts. The outputs are written even when the result is
    // false, so callers have to go by the result and not by the values.
    return std::isfinite(*px) && std::isfinite(*py) && *px > 0.0 && *py > 0.0;
}

// Single-precision values (offsets, the pixel size, and their products,
// which are no more precise) in their shortest form, as everywhere the tool
// writes JSON (json.h).
Json floatPair(double a, double b) {
    return Json::array({jsonFloat(static_cast<float>(a)), jsonFloat(static_cast<float>(b))});
}

Json doublePair(double a, double b) { return Json::array({jsonDouble(a), jsonDouble(b)}); }

// A position wrapped into an image of `size` pixels along its axis: from 0
// to below size.
double wrapped(double position, int size) {
    const double n = size;
    double c = std::fmod(position, n);
    if (c < 0.0) c += n;
    return c;
}

// The centre of the reference's box placed at an offset, wrapped into the
// image: offset + (N - 1) / 2 of the reference, modulo the image's N.
double centreOf(double offset, int refSize, int imageSize) {
    return wrapped(offset + 0.5 * (refSize - 1), imageSize);
}

// The keys of each object in the order they have always had.
std::string jsonOf(const FindArgs& a, const std::string& imageName, const Image& image, const Image& ref,
                   const FindWindow& window, const FindSections& found, double seconds) {
    const _mrcImageHeader& hi = image.header();
    const _mrcImageHeader& hr = ref.header();
    double px, py;
    const bool known = pixelSize(hi, &px, &py);
    const double dx = a.minDistance > 0.0f ? a.minDistance : hr.N.x, dy = a.minDistance > 0.0f ? a.minDistance : hr.N.y;
    Json out;
    out["coordinates"] =
        "offset: the image pixel under the reference's pixel (0, 0), its corner; centre: the image pixel under the "
        "centre of the reference's box, offset + reference.centre, wrapped into the image";
    out["image"] = {{"file", imageName},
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
    return jsonLine(out);
}

// printf into a string.
template <typename... Values>
void put(std::string& out, const char* format, Values... values) {
    char line[512];
    std::snprintf(line, sizeof line, format, values...);
    out += line;
}

// The lines of one section: "peak k: ..." with --peaks, else the offset and
// its score; a stack's lines start with their section.
std::string sectionText(const FindArgs& a, const Image& image, const std::vector<FindResult>& peaks, int z,
                        bool stack) {
    const Wording w = wordingOf(a);
    const std::string section = stack ? "section " + std::to_string(z) : "";
    std::string out;
    if (!a.listPeaks) {
        if (peaks.empty())
            put(out, "%s%sno offset with a %s %s %.17g\n", section.c_str(), stack ? ": " : "", w.score, w.passing,
                a.threshold);
        else if (stack)
            put(out, "%s: offset %g %g, %s %.17g\n", section.c_str(), peaks[0].x, peaks[0].y, w.score, peaks[0].sum);
        else
            put(out, "offset %g %g\n%s %.17g\n", peaks[0].x, peaks[0].y, w.score, peaks[0].sum);
        return out;
    }
    double px, py;
    const bool known = pixelSize(image.header(), &px, &py);
    for (size_t k = 0; k < peaks.size(); ++k) {
        const FindResult& p = peaks[k];
        put(out, "%s%speak %zu: offset %.9g %.9g", section.c_str(), stack ? " " : "", k + 1, p.x, p.y);
        if (known) put(out, " (%.7g %.7g A)", p.x * px, p.y * py);  // the pixel size is a float
        put(out, ", %s %.17g\n", w.score, p.sum);
    }
    const std::string apart = a.minDistance > 0.0f ? "the minimum distance" : "a reference size";
    if (peaks.empty())
        put(out, "%s%sno offset with a %s %s %.17g\n", section.c_str(), stack ? ": " : "", w.score, w.passing,
            a.threshold);
    else if (static_cast<int>(peaks.size()) < a.peaks)
        put(out, "%s%sno other offset %s from these has a %s %s %.17g\n", section.c_str(), stack ? ": " : "",
            apart.c_str(), w.score, w.passing, a.threshold);
    return out;
}

// The pixel under the centre of the reference's box, as the coordinate files
// count it (coordinates.h): offset + N / 2 of the reference, rounded down,
// wrapped into the image.
double boxCentre(double offset, int refSize, int imageSize) {
    return wrapped(offset + std::floor(refSize / 2), imageSize);
}

// The name of a coordinate file: `given` itself for one image without
// --out-dir; with --out-dir, DIR/<image's name without its extension><given>.
std::string coordinatePath(const FindArgs& a, const std::string& image, const std::string& given) {
    return a.outDir.empty() ? given : resultName(a.outDir, image, given);
}

// The extension a coordinate file's name ends in ("" when none).
std::string extensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/'), dot = path.find_last_of('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? path.substr(dot) : "";
}

// The peaks of every section as RELION's STAR file and EMAN2's box files
// (one per section where there are several).
void writeCoordinates(const FindArgs& a, const FileTask& task, const Image& image, const Image& ref,
                      const FindSections& found) {
    const _mrcImageHeader& hi = image.header();
    const _mrcImageHeader& hr = ref.header();
    PickFile file;
    file.micrograph = task.input;
    file.boxWidth = hr.N.x;
    file.boxHeight = hr.N.y;
    if (hi.N.z > 1)
        file.sections = lmrcImageIsStack(image.get(), lmrcImageStackModeOfName(task.input.c_str(), lmrcImageStackAuto)) == 0
                            ? PickFile::Sections::Volume
                            : PickFile::Sections::Stack;
    file.figureOfMerit = a.metric == "ncc";
    file.comment = "mrcops find --metric " + a.metric + ": the peaks of " + a.ref + " (" + std::to_string(hr.N.x) +
                   " x " + std::to_string(hr.N.y) + ") in " + task.input;
    std::vector<std::vector<Pick>> picks(found.peaks.size());
    for (size_t z = 0; z < found.peaks.size(); ++z)
        for (const FindResult& p : found.peaks[z])
            picks[z].push_back({boxCentre(p.x, hr.N.x, hi.N.x), boxCentre(p.y, hr.N.y, hi.N.y), static_cast<int>(z),
                                p.sum});
    std::vector<std::pair<std::string, size_t>> boxes;  // path, section
    if (!a.box.empty()) {
        const std::string path = coordinatePath(a, task.input, a.box);
        if (picks.size() == 1)
            boxes.push_back({path, 0});
        else
            for (size_t z = 0; z < picks.size(); ++z)
                boxes.push_back({sectionResultName(path, static_cast<int>(z), extensionOf(path)), z});
    }
    const std::string star = a.star.empty() ? "" : coordinatePath(a, task.input, a.star);
    for (const auto& box : boxes) {
        refuseReplacingInput(task, box.first);
        if (box.first == star) throw Failure("--star and --box would both be written to " + star);
    }
    if (!star.empty()) {
        refuseReplacingInput(task, star);
        std::vector<Pick> all;
        for (const std::vector<Pick>& section : picks) all.insert(all.end(), section.begin(), section.end());
        writeStar(star, all, file);
    }
    for (const auto& box : boxes) writeBox(box.first, picks[box.second], file);
}

// What holds for every image searched: the reference, the window, the
// request.
struct Search {
    Image ref;
    std::vector<float> window;  // as given (empty: every offset)
    FindRequest request;
};

// The faults of a request the search library names
// (lmrcImageSearchRequestFault), in the tool's words: `image` is `name`.
void refuseRequest(const FindArgs& a, const std::string& name, const Image& image, const Image& ref,
                   const FindWindow& window) {
    lmrcImageSearchInfo asked;
    lmrcImageSearchInfoInit(&asked, image.get());
    asked.smin = {window.x0, window.y0, 0.0f};
    asked.smax = {window.x1, window.y1, 0.0f};
    const _mrcImageHeader& hr = ref.header();
    switch (lmrcImageSearchRequestFault(image.get(), ref.get(), &asked)) {
        case lmrcImageSearchRequestLargerReference:
            throw Failure(a.ref + " (" + std::to_string(hr.N.x) + " x " + std::to_string(hr.N.y) +
                          ") is larger than " + name);
        case lmrcImageSearchRequestEmptyWindow: throw Failure("--window is empty");
        case lmrcImageSearchRequestWideWindow: throw Failure("--window is too large");
        default: break;
    }
}

// The window of offsets searched in `image`: the one given, or every offset.
FindWindow windowFor(const FindArgs& a, const std::string& name, const Image& image, const Image& ref) {
    const _mrcImageHeader& hi = image.header();
    if (mrcImageModeIsComplex(hi.Mode)) throw Failure("find works on real images, not Fourier transforms");
    // Offsets and wrapped positions count in single precision, and the
    // default window covers every offset of the image.
    if (hi.N.x > MRC_FLOAT_COUNT_MAX || hi.N.y > MRC_FLOAT_COUNT_MAX)
        throw Failure(name + " (" + std::to_string(hi.N.x) + " x " + std::to_string(hi.N.y) +
                      ") is beyond the search: its offsets step through at most " +
                      std::to_string(MRC_FLOAT_COUNT_MAX) + " per axis");
    FindWindow window{0.0f, 0.0f, static_cast<float>(hi.N.x - 1), static_cast<float>(hi.N.y - 1)};
    if (!a.window.empty()) window = {a.window[0], a.window[1], a.window[2], a.window[3]};
    refuseRequest(a, name, image, ref, window);
    if (window.x0 < -static_cast<float>(hi.N.x) || window.y0 < -static_cast<float>(hi.N.y))
        throw Failure("--window starts below minus the image size");
    return window;
}

void checkArgs(const FindArgs& a) {
    if (!a.window.empty()) {
        if (a.window.size() != 4) throw Failure("--window takes x0 y0 x1 y1");
        for (float c : a.window)
            if (!(std::fabs(c) <= LMRCIMAGESEARCH_CORNER_LIMIT))
                throw Failure("--window corners must be numbers within +-" +
                              std::to_string(static_cast<long>(LMRCIMAGESEARCH_CORNER_LIMIT)));
        const FindWindow window{a.window[0], a.window[1], a.window[2], a.window[3]};
        if (a.metric != "sad" && (window.x0 != std::floor(window.x0) || window.y0 != std::floor(window.y0)))
            throw Failure("--metric " + a.metric + " scores whole-pixel offsets: --window must start on whole pixels");
    }
    if (std::isnan(a.threshold)) throw Failure("--threshold is not a number");
    if (a.threads < 0) throw Failure("--threads must be 0 (the CPUs this process may use) or more");
    if (a.peaks < 1) throw Failure("--peaks must be 1 or more");
    if (a.minDistance != 0.0f &&
        !(a.minDistance >= 1.0f && a.minDistance <= 16777216.0f && a.minDistance == std::floor(a.minDistance)))
        throw Failure("--min-distance must be a whole number of pixels from 1 to 16777216");
    if (!a.scores.empty() && a.metric == "sad")
        throw Failure("--scores needs --metric ncc or ssd: the exact sums leave most offsets' sums uncomputed");
}

// One image searched: its text (or JSON line) for standard output, and its
// score map and coordinate files written.
std::string findOne(const FindArgs& a, const Search& search, const FileTask& task) {
    Image image = readImage(task.input);
    a.angpix.apply(image);
    const Image& ref = search.ref;
    const FindWindow window = windowFor(a, task.input, image, ref);
    std::unique_ptr<Output> scores;
    if (!a.scores.empty()) {
        for (const std::string& input : {task.input, a.ref})
            if (sameFile(a.scores, input)) throw Failure("--scores " + a.scores + " would replace the input " + input);
        scores = std::make_unique<Output>(a.scores);
    }
    FindRequest request = search.request;
    request.window = window;
    request.threads = static_cast<int>(task.threads);
    request.wantScores = scores != nullptr;
    // Many images show their progress as files done.
    request.showProgress = request.showProgress && !task.several;
    const auto start = std::chrono::steady_clock::now();
    FindSections found = findInSections(image, ref, request);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (scores) {
        finishResult(found.scores, nullptr, {task.input, a.ref});
        writeImage(found.scores, *scores);
        scores->commit();
    }
    if (!a.star.empty() || !a.box.empty()) writeCoordinates(a, task, image, ref, found);
    if (a.json) return jsonOf(a, task.input, image, ref, window, found, seconds);
    const bool stack = found.peaks.size() > 1;
    // Many images: a block each, named, a blank line apart.
    std::string out = task.several ? std::string(task.index > 0 ? "\n" : "") + "image: " + task.input + "\n" : "";
    for (size_t z = 0; z < found.peaks.size(); ++z) out += sectionText(a, image, found.peaks[z], static_cast<int>(z), stack);
    return out;
}

void runFind(const FindArgs& a, bool refGiven) {
    a.angpix.check();
    checkArgs(a);
    // IMAGE REF, or with --ref the images.
    FileArguments files;
    files.list = a.list;
    files.threads = static_cast<unsigned>(a.threads);
    files.progressSeconds = a.progressSeconds;
    std::string refName = a.ref;
    if (refGiven) {
        files.files = a.files;
        if (files.files.empty() && files.list.empty()) throw Failure("IMAGE is required: the images to search REF in");
    } else {
        if (a.files.size() != 2)
            throw Failure(a.files.size() < 2 ? "IMAGE and REF are required (or --ref REF and the images)"
                                             : "several images take their reference from --ref REF");
        if (!a.list.empty()) throw Failure("--list takes the reference from --ref REF");
        files.files = {a.files[0]};
        refName = a.files[1];
    }
    FindArgs args = a;
    args.ref = refName;
    const bool several = files.files.size() > 1 || !files.list.empty();
    if (several && a.outDir.empty() && (!a.star.empty() || !a.box.empty()))
        throw Failure("several images need --out-dir DIR for their coordinate files (--star and --box then give "
                      "the end of each file's name)");
    if (several && !a.scores.empty())
        throw Failure("--scores writes one image's score map: search the images one at a time for theirs");
    if (!a.outDir.empty()) {
        if (a.star.empty() && a.box.empty())
            throw Failure("--out-dir DIR is where --star and --box write: give either or both");
        makeDirectory(a.outDir, "--out-dir");
    }
    Search search{readImage(refName), a.window, {}};
    const _mrcImageHeader& hr = search.ref.header();
    if (mrcImageModeIsComplex(hr.Mode)) throw Failure("find works on real images, not Fourier transforms");
    if (hr.N.z > 1)
        throw Failure(refName + " has " + std::to_string(hr.N.z) +
                      " sections: the reference must be a single section (each section of IMAGE is searched for it)");
    // A window refused whatever the image (empty, too wide) is refused once,
    // before any image is read: the reference, never larger than itself,
    // stands for the image.
    if (!a.window.empty())
        refuseRequest(args, refName, search.ref, search.ref, {a.window[0], a.window[1], a.window[2], a.window[3]});
    search.request.threshold = a.threshold;
    search.request.metric = metricOf(a.metric);
    search.request.peaks = a.peaks;
    search.request.minDistance = a.minDistance;
    search.request.showProgress = !a.quiet;
    FileCommand command{"find", FileKind::InputsOnly, ""};
    command.sharedInputs = {refName};
    // Several images' JSON Lines keep a line for one that fails.
    FailureText failureText = nullptr;
    if (several && a.json)
        failureText = [](const std::string& input, const std::string& message) { return jsonFailureLine(input, message); };
    runFiles(files, command, [&](const FileTask& task) { return findOne(args, search, task); }, failureText);
}

}  // namespace

void addFind(CLI::App& app) {
    auto a = std::make_shared<FindArgs>();
    CLI::App* sub = app.add_subcommand(
        "find",
        "Locate REF in each section of IMAGE (periodic): least sum of absolute differences, or by --metric. "
        "An offset (x, y) puts REF's pixel (0, 0), its corner, on image pixel (x, y); --json also gives the centre "
        "of REF's box; --star and --box write the peaks for RELION and EMAN2");
    sub->add_option("FILES", a->files,
                    "IMAGE REF (the image searched, every section as an image of its own; the reference, one "
                    "section); or, with --ref REF, the images");
    CLI::Option* ref = sub->add_option("--ref", a->ref, "the reference; the positional arguments are then the images")
                           ->type_name("REF");
    sub->add_option("--list", a->list,
                    "also take the images from FILE, one a line ('-': standard input), with --ref REF")
        ->type_name("FILE");
    sub->add_option("--star", a->star,
                    "write the peaks of every section to FILE as RELION's coordinates (STAR: _rlnCoordinateX/Y, the "
                    "box centres in pixels; a stack's sections by _rlnMicrographName N@IMAGE, a volume's by "
                    "_rlnCoordinateZ; ncc's score as _rlnAutopickFigureOfMerit); with --out-dir, the end of each "
                    "image's file name (_autopick.star)")
        ->type_name("FILE");
    sub->add_option("--box", a->box,
                    "write the peaks to FILE as EMAN2's boxes (.box: corner x, y, width, height; a stack's "
                    "sections each to FILE_0000.box, ...); with --out-dir, the end of each image's file name (.box)")
        ->type_name("FILE");
    sub->add_option("--out-dir", a->outDir,
                    "write each image's coordinate files to DIR, named after the image with --star's and --box's "
                    "ends (DIR is made if missing)")
        ->type_name("DIR");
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
    sub->add_option("--threads", a->threads,
                    "threads to search on (default 0: the CPUs this process may use); several images run one per "
                    "thread");
    sub->add_option("--progress", a->progressSeconds,
                    "several images: seconds between progress lines when standard error is not a terminal")
        ->type_name("SECONDS")->capture_default_str()->check(CLI::NonNegativeNumber);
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
                  "print one JSON object (several images: one a line): the peaks of every section (offsets and box "
                  "centres in pixels and Angstrom, scores), the sizes, the pixel size, the search's time in seconds");
    sub->add_flag("--quiet", a->quiet, "no progress or estimate on standard error");
    addPixelSizeOverride(sub, a->angpix);
    sub->callback([a, peaks, ref] {
        a->listPeaks = peaks->count() > 0;
        runFind(*a, ref->count() > 0);
    });
}

}  // namespace mrcops
