// mrcops png IN OUT.png: an 8-bit preview of one section.
#include "preview.h"
#include "subcommands.h"

#include <memory>
#include <string>
#include <vector>

namespace mrcops {
namespace {

struct PngArgs {
    std::string in, out;
    int section = 0;
    std::vector<double> limits;
};

void runPng(const PngArgs& a) {
    const Image image = readImage(a.in);
    Limits limits;
    if (a.limits.empty()) {
        if (a.section < 0 || a.section >= image.header().N.z)
            throw Failure("--section " + std::to_string(a.section) + " is outside the image");
        limits = sectionLimits(image, a.section);
    } else {
        limits = {a.limits[0], a.limits[1]};
        checkLimits(limits);
    }
    writePng(image, a.section, limits, a.out);
}

}  // namespace

void addPng(CLI::App& app) {
    auto a = std::make_shared<PngArgs>();
    CLI::App* sub = app.add_subcommand("png", "Write an 8-bit grey PNG preview of one section");
    sub->add_option("IN", a->in, "image")->required()->check(CLI::ExistingFile);
    sub->add_option("OUT", a->out, "PNG file")->required();
    sub->add_option("--section", a->section, "section z to show")->capture_default_str();
    sub->add_option("--limits", a->limits, "values shown black and white (default: the section's range)")
        ->expected(2);
    sub->callback([a] { runPng(*a); });
}

}  // namespace mrcops
