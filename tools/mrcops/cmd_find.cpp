// mrcops find IMAGE REF: where REF best matches IMAGE (least sum of absolute
// differences over a window of offsets, the image taken as periodic).
#include "common.h"
#include "find.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace mrcops {

FindResult findReference(const Image& image, const Image& ref, const FindWindow& window,
                         double threshold, bool showProgress) {
    lmrcImageSSDAInfo info{};
    info.Threshold = threshold;
    info.optimump = {std::nanf(""), std::nanf(""), 0.0f};
    info.smin = {window.x0, window.y0, 0.0f};
    info.smax = {window.x1, window.y1, 0.0f};
    // One call per column of offsets: the search carries its threshold and
    // best offset from call to call, so this visits and decides exactly as a
    // single call over the whole window does, and lets progress be shown.
    const long columns = static_cast<long>(std::floor(window.x1 - window.x0)) + 1;
    Progress progress("find", showProgress ? columns : 0);
    long done = 0;
    for (float x = window.x0; x <= window.x1; x += 1.0f) {
        info.smin.x = x;
        info.smax.x = x;
        lmrcImageSSDAAutomaticThresholdAndFineSearch(image.get(), ref.get(), &info, 0);
        progress.step(++done);
    }
    FindResult result;
    result.found = !std::isnan(info.optimump.x);
    result.x = info.optimump.x;
    result.y = info.optimump.y;
    result.sum = info.Threshold;
    return result;
}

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
    if (hi.Mode == mrcComplexShortFT || hi.Mode == mrcComplexFloatFT ||
        hr.Mode == mrcComplexShortFT || hr.Mode == mrcComplexFloatFT)
        throw Failure("find works on real images, not Fourier transforms");
    if (hr.N.x > hi.N.x || hr.N.y > hi.N.y)
        throw Failure(a.ref + " (" + std::to_string(hr.N.x) + " x " + std::to_string(hr.N.y) +
                      ") is larger than " + a.image);
    FindWindow window{0.0f, 0.0f, static_cast<float>(hi.N.x - 1), static_cast<float>(hi.N.y - 1)};
    if (!a.window.empty()) {
        if (a.window.size() != 4) throw Failure("--window takes x0 y0 x1 y1");
        window = {a.window[0], a.window[1], a.window[2], a.window[3]};
        if (window.x0 < -static_cast<float>(hi.N.x) || window.y0 < -static_cast<float>(hi.N.y))
            throw Failure("--window starts below minus the image size");
        if (window.x1 < window.x0 || window.y1 < window.y0) throw Failure("--window is empty");
        if (window.x1 - window.x0 > 1e6f || window.y1 - window.y0 > 1e6f)
            throw Failure("--window is too large");
    }
    if (std::isnan(a.threshold)) throw Failure("--threshold is not a number");
    const FindResult r = findReference(image, ref, window, a.threshold, true);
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
