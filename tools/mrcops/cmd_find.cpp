// mrcops find IMAGE REF: where REF best matches IMAGE (least sum of absolute
// differences over a window of offsets, the image taken as periodic).  The
// search itself is lmrcImageSearch (mrcImageSearch.h).
#include "common.h"
#include "jobs.h"
#include "mrcImageSearch.h"
#include "subcommands.h"

#include "mrcImageModes.h"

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
};

void runFind(const FindArgs& a) {
    const Image image = readImage(a.image);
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
    FindResult r;
    reported([&] { r = findReference(image, ref, window, a.threshold, true); });
    if (!r.found) {
        std::printf("no offset with a sum below %.17g\n", a.threshold);
        return;
    }
    std::printf("offset %g %g\nsum %.17g\n", r.x, r.y, r.sum);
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
    sub->callback([a] { runFind(*a); });
}

}  // namespace mrcops
