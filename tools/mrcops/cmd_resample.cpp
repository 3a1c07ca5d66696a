// mrcops resample IN OUT --pixel L: IN resampled to a new pixel size.
#include "common.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace mrcops {
namespace {

struct ResampleArgs {
    std::string in, out, method = "linear";
    std::vector<float> pixel;
};

void runResample(const ResampleArgs& a) {
    if (a.pixel.size() != 1 && a.pixel.size() != 3)
        throw Failure("--pixel takes one size or three (x y z)");
    for (float p : a.pixel)
        if (!(p >= 0.0f) || !std::isfinite(p))
            throw Failure("--pixel " + std::to_string(p) + ": a pixel size must be positive (0 keeps it)");
    const int method = parseSamplingMethod(a.method);
    const Image in = readImage(a.in);
    for (int axis = 0; axis < 3; ++axis) {
        const float old = (&in.header().Length.x)[axis];
        if (!(old > 0.0f)) throw Failure(a.in + ": pixel size along axis " + std::to_string(axis) +
                                         " is " + std::to_string(old) + ", cannot resample");
    }
    lmrcImageSamplingUnitChangeInfo info{};
    info.L = a.pixel.size() == 1 ? mrcImageParaTypeRealCoord{a.pixel[0], a.pixel[0], 0.0f}
                                 : mrcImageParaTypeRealCoord{a.pixel[0], a.pixel[1], a.pixel[2]};
    info.SamplingMethodMode = method;
    Image out;
    lmrcImageSamplingUnitChange(out.get(), in.get(), 0, info);
    const _mrcImageHeader& h = out.header();
    if (h.N.x <= 0 || h.N.y <= 0 || h.N.z <= 0)
        throw Failure("resampling " + a.in + " to that pixel size leaves no pixels");
    // Cell sampling follows the new grid so that readers see the new voxel size.
    out.header().M = h.N;
    mrcStatDataSet(out.get(), 0);
    writeImage(out, a.out);
}

}  // namespace

void addResample(CLI::App& app) {
    auto a = std::make_shared<ResampleArgs>();
    CLI::App* sub = app.add_subcommand("resample", "Resample IN to a new pixel size, write OUT");
    sub->add_option("IN", a->in, "input image")->required()->check(CLI::ExistingFile);
    sub->add_option("OUT", a->out, "result file")->required();
    sub->add_option("--pixel", a->pixel,
                    "new pixel size in Angstrom: one value for x and y, or x y z (0 keeps an axis)")
        ->required()->expected(1, 3);
    sub->add_option("--method", a->method, "sampling: nearest or linear")->capture_default_str();
    sub->callback([a] { runResample(*a); });
}

}  // namespace mrcops
