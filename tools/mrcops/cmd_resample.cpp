// mrcops resample IN OUT --pixel L: IN resampled to a new pixel size.
#include "batch.h"
#include "common.h"
#include "subcommands.h"

#include <cmath>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace mrcops {
namespace {

// Bytes of one stored value of `mode` (both parts of a complex one).
double bytesPerPixel(int mode) {
    switch (mode) {
        case mrcCharImage: return 1;
        case mrcFloatImage:
        case mrcComplexShortFT: return 4;
        case mrcComplexFloatFT: return 8;
        default: return 2;
    }
}

struct ResampleArgs {
    FileArguments files;
    std::string method = "linear";
    std::vector<float> pixel;
};

struct Resampling {
    std::vector<float> pixel;
    int method;
};

void resampleOne(const Resampling& a, const FileTask& task) {
    const std::string& inPath = task.input;
    const Image in = readImage(inPath);
    for (int axis = 0; axis < 3; ++axis) {
        const float old = (&in.header().Length.x)[axis];
        if (!(old > 0.0f)) throw Failure(inPath + ": pixel size along axis " + std::to_string(axis) +
                                         " is " + shown(old) + ", cannot resample");
    }
    lmrcImageSamplingUnitChangeInfo info{};
    info.L = a.pixel.size() == 1 ? mrcImageParaTypeRealCoord{a.pixel[0], a.pixel[0], 0.0f}
                                 : mrcImageParaTypeRealCoord{a.pixel[0], a.pixel[1], a.pixel[2]};
    // The resampling counts pixels in single precision, exact up to 2^24 per
    // axis; beyond that its sizes would not even convert to integers.  The
    // whole result must also fit in this machine's memory: the core would
    // otherwise be asked for it (or fail, and the request be seen late).
    double sizes[3];
    for (int axis = 0; axis < 3; ++axis) {
        const double old = (&in.header().Length.x)[axis];
        const double wanted = (&info.L.x)[axis];
        const double ratio = wanted == 0.0 ? 1.0 : old / wanted;
        const double size = static_cast<double>((&in.header().N.x)[axis]) * ratio;
        if (size > MRC_FLOAT_COUNT_MAX)
            throw Failure("resampling " + inPath + " to that pixel size would give " + shown(size) +
                          " pixels along axis " + std::to_string(axis) + ", more than " +
                          std::to_string(MRC_FLOAT_COUNT_MAX));
        sizes[axis] = std::floor(size);
    }
    const double bytes = sizes[0] * sizes[1] * sizes[2] * bytesPerPixel(in.header().Mode);
    const double memory = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
    if (bytes > memory)
        throw Failure("resampling " + inPath + " to that pixel size would give a " + shown(sizes[0]) + " x " +
                      shown(sizes[1]) + " x " + shown(sizes[2]) + " image of " + shown(bytes) +
                      " bytes, more than this machine's memory (" + shown(memory) + " bytes)");
    info.SamplingMethodMode = a.method;
    Image out;
    reported([&] { lmrcImageSamplingUnitChange(out.get(), in.get(), 0, info); });
    const _mrcImageHeader& h = out.header();
    if (h.N.x <= 0 || h.N.y <= 0 || h.N.z <= 0)
        throw Failure("resampling " + inPath + " to that pixel size leaves no pixels");
    // Cell sampling follows the new grid so that readers see the new voxel size.
    out.header().M = h.N;
    // Sections resampled within themselves are still the input's sections,
    // and its extended header still describes them; new sections are not.
    const bool sameSections = h.N.z == in.header().N.z && h.Length.z == in.header().Length.z;
    finishResult(out, sameSections ? &in : nullptr, {inPath});
    writeImage(out, task.output);
}

void runResample(const ResampleArgs& a) {
    if (a.pixel.size() != 1 && a.pixel.size() != 3)
        throw Failure("--pixel takes one size or three (x y z)");
    for (float p : a.pixel)
        if (!(p >= 0.0f) || !std::isfinite(p))
            throw Failure("--pixel " + shown(p) + ": a pixel size must be positive (0 keeps it)");
    const Resampling resampling{a.pixel, parseSamplingMethod(a.method)};
    runFiles(a.files, {"resample", FileKind::InputOutput, ""}, [&](const FileTask& task) {
        resampleOne(resampling, task);
        return std::string();
    });
}

}  // namespace

void addResample(CLI::App& app) {
    auto a = std::make_shared<ResampleArgs>();
    CLI::App* sub = app.add_subcommand("resample", "Resample IN to a new pixel size, write OUT");
    addFileArguments(sub, a->files, FileKind::InputOutput);
    sub->add_option("--pixel", a->pixel,
                    "new pixel size in Angstrom: one value for x and y, or x y z (0 keeps an axis)")
        ->required()->expected(1, 3)->type_name("L [LY LZ]");
    sub->add_option("--method", a->method, "sampling: nearest or linear")->capture_default_str();
    sub->callback([a] { runResample(*a); });
}

}  // namespace mrcops
