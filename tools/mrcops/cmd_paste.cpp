// mrcops paste DST SRC OUT --at X Y Z: DST with SRC pasted at an offset.
#include "common.h"
#include "subcommands.h"

#include <array>
#include <cmath>
#include <memory>
#include <string>

namespace mrcops {
namespace {

struct PasteArgs {
    std::string dst, src, out;
    std::array<float, 3> at{0, 0, 0};
};

void runPaste(const PasteArgs& a) {
    for (float v : a.at)
        if (!std::isfinite(v)) throw Failure("--at " + shown(v) + ": an offset must be finite");
    Image dst = readImage(a.dst);
    const Image src = readImage(a.src);
    reported([&] { lmrcImageCopy(dst.get(), src.get(), mrcImageParaTypeRealCoord{a.at[0], a.at[1], a.at[2]}); });
    mrcStatDataSet(dst.get(), 0);
    writeImage(dst, a.out);
}

}  // namespace

void addPaste(CLI::App& app) {
    auto a = std::make_shared<PasteArgs>();
    CLI::App* sub = app.add_subcommand("paste", "Paste SRC into DST at an offset, write OUT");
    sub->add_option("DST", a->dst, "image pasted into")->required()->check(CLI::ExistingFile);
    sub->add_option("SRC", a->src, "image pasted")->required()->check(CLI::ExistingFile);
    sub->add_option("OUT", a->out, "result file")->required();
    sub->add_option("--at", a->at, "offset x y z in pixels (may be negative or fractional)");
    sub->callback([a] { runPaste(*a); });
}

}  // namespace mrcops
