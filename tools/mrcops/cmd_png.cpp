// mrcops png IN OUT.png: 8-bit previews of sections, one, each, or all in
// one montage.
#include "batch.h"
#include "preview.h"
#include "subcommands.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace mrcops {
namespace {

// Outside a micrograph's few hot or dead pixels: black and white at the 0.5th
// and 99.5th percentiles.
constexpr double kDefaultPercentile = 0.5;

// The section stays text because it may be "all"; runPng() turns it into a number. The limits are
// either empty or a pair.
struct PngArgs {
    FileArguments files;
    std::string section = "0";
    std::vector<double> limits;
    double percentile = kDefaultPercentile;
    int shrink = 1;
    bool montage = false;
};

// Given limits win over the percentile. Otherwise the contrast is that of the picture passed in: a
// montage is passed whole and gets one contrast, while sections written one by one each get their
// own.
Limits limitsFor(const PngArgs& a, const Picture& picture) {
    return a.limits.empty() ? pictureLimits(picture, a.percentile) : Limits{a.limits[0], a.limits[1]};
}

// Handles one input file. The section number matters only when neither a montage nor all sections
// are asked for.
void pngOne(const PngArgs& a, bool allSections, int section, const FileTask& task) {
    const Image image = readImage(task.input);
    checkPreviewable(image);
    const int sections = image.header().N.z;
    if (a.montage) {
        std::vector<Picture> tiles;
        for (int z = 0; z < sections; ++z) tiles.push_back(sectionPicture(image, z, a.shrink));
        const Picture picture = montage(tiles);
        writePng(picture, limitsFor(a, picture), task.output);
    } else if (allSections) {
        // A loop of its own ahead of the writing, so that a clash at the last section is found
        // before the first file is written.
        for (int z = 0; z < sections; ++z) refuseReplacingInput(task, sectionResultName(task.output, z, ".png"));
        for (int z = 0; z < sections; ++z) {
            const Picture picture = sectionPicture(image, z, a.shrink);
            writePng(picture, limitsFor(a, picture), sectionResultName(task.output, z, ".png"));
        }
    } else {
        // The upper bound can only be checked here, since each file of a batch may have a
        // different number of sections. The lower bound was checked in runPng().
        if (section >= sections)
            throw Failure("--section " + std::to_string(section) + " is outside the image (0.." +
                          std::to_string(sections - 1) + ")");
        const Picture picture = sectionPicture(image, section, a.shrink);
        writePng(picture, limitsFor(a, picture), task.output);
    }
}

// Checks the options once, before any file is read, so a bad value does not fail file by file.
void runPng(const PngArgs& a) {
    if (!a.limits.empty()) checkLimits({a.limits[0], a.limits[1]});
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. At 50
    // the black and white percentiles would meet.
    if (!(a.percentile >= 0.0 && a.percentile < 50.0))
        throw Failure("--percentile " + shown(a.percentile) + ": expected 0 <= P < 50");
    if (a.shrink < 1) throw Failure("--shrink " + std::to_string(a.shrink) + ": expected a whole number from 1");
    const bool allSections = a.section == "all";
    int section = 0;
    if (!allSections) {
        char* end = nullptr;
        const long z = std::strtol(a.section.c_str(), &end, 10);
        // The first test catches text without a number, the second a tail as in "3x", and the last
        // keeps the value within int for the cast below.
        if (end == a.section.c_str() || *end != '\0' || z < 0 || z > 0x7fffffffL)
            throw Failure("--section " + a.section + " is outside the image (a section number, or all)");
        section = static_cast<int>(z);
    }
    FileCommand command{"png", FileKind::InputOutput, ".png"};
    command.complete = completePng;
    runFiles(a.files, command, [&](const FileTask& task) {
        pngOne(a, allSections, section, task);
        return std::string();
    });
}

}  // namespace

void addPng(CLI::App& app) {
    auto a = std::make_shared<PngArgs>();
    CLI::App* sub = app.add_subcommand("png", "Write 8-bit grey PNG previews of sections");
    addFileArguments(sub, a->files, FileKind::InputOutput,
                     "IN OUT.png; or the inputs, with --out-dir DIR (NAME.png for each)");
    CLI::Option* section = sub->add_option(
        "--section", a->section,
        "section z to show, or all: one file per section, OUT's name with _0000, _0001, ... before .png");
    section->capture_default_str();
    CLI::Option* montage =
        sub->add_flag("--montage", a->montage,
                      "every section in one picture, ceil(sqrt(N)) of them to a row, section 0 at the top "
                      "left, one contrast for all");
    // Only a --section given by the user conflicts; its default of 0 does not count.
    montage->excludes(section);
    CLI::Option* limits = sub->add_option(
        "--limits", a->limits, "values shown black and white (default: from --percentile)")->expected(2);
    // Refused together with --limits, which would leave it without effect.
    sub->add_option("--percentile", a->percentile,
                    "black and white at the P-th and (100-P)-th percentiles of the picture's finite values, so "
                    "that a few extreme pixels do not grey out the rest; 0: its smallest and largest")
        ->capture_default_str()
        ->excludes(limits);
    sub->add_option("--shrink", a->shrink,
                    "show the mean of each N x N block (edge blocks: of what is left), for a picture N "
                    "times smaller")
        ->capture_default_str();
    // The callback's copy of the pointer keeps the arguments alive until the command runs.
    sub->callback([a] { runPng(*a); });
}

}  // namespace mrcops
