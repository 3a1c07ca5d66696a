// mrcops info FILE: size, mode, pixel size, statistics and labels.
#include "common.h"
#include "subcommands.h"

#include "mrcImageModes.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace mrcops {
namespace {

const char* modeName(int mode) {
    const mrcImageModeInfo* info = mrcImageModeFind(mode);
    return info != nullptr ? info->name : "unknown";
}

void runInfo(const std::string& path) {
    Image image = readImage(path);
    mrcStatDataSet(image.get(), 0);
    const _mrcImageHeader& h = image.header();
    std::printf("file:       %s\n", path.c_str());
    std::printf("size:       %d x %d x %d\n", h.N.x, h.N.y, h.N.z);
    std::printf("mode:       %d (%s)\n", h.Mode, modeName(h.Mode));
    std::printf("pixel size: %g x %g x %g A\n", h.Length.x, h.Length.y, h.Length.z);
    std::printf("start:      %d %d %d\n", h.StartN.x, h.StartN.y, h.StartN.z);
    std::printf("min:        %.9g\n", h.AMin);
    std::printf("max:        %.9g\n", h.AMax);
    std::printf("mean:       %.9g\n", h.AMean);
    std::printf("extended:   %d bytes\n", h.NSYMBT);
    const int labels = h.LabelN < 0 ? 0 : (h.LabelN > MRC_MAX_LABEL_N ? MRC_MAX_LABEL_N : h.LabelN);
    for (int i = 0; i < labels; ++i) {
        const std::string label(h.Label[i], strnlen(h.Label[i], MRC_MAX_LABEL_LEN));
        std::printf("label %d:    %s\n", i, label.c_str());
    }
}

}  // namespace

void addInfo(CLI::App& app) {
    auto path = std::make_shared<std::string>();
    CLI::App* sub = app.add_subcommand("info", "Print size, mode, pixel size, statistics and labels");
    sub->add_option("FILE", *path, "MRC file")->required();
    sub->callback([path] { runInfo(*path); });
}

}  // namespace mrcops
