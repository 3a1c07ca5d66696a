// mrcops resample IN OUT --pixel L: IN resampled to a new pixel size, by
// Fourier cropping or padding, binning, or sampling at points; a stack
// section by section, a volume in 3-D.
#include "batch.h"
#include "commandLine.h"
#include "common.h"
#include "subcommands.h"

#include "mrcImageResample.h"
#include "mrcImageStack.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace mrcops {
namespace {

int parseMethod(const std::string& name) {
    if (name == "auto") return lmrcImageResampleAuto;
    if (name == "fourier") return lmrcImageResampleFourier;
    if (name == "bin") return lmrcImageResampleBin;
    if (name == "nearest" || name == "0") return lmrcImageResampleNearest;
    if (name == "linear" || name == "1") return lmrcImageResampleLinear;
    throw Failure("unknown method '" + name + "' (expected auto, fourier, bin, nearest or linear)");
}

struct ResampleArgs {
    FileArguments files;
    std::string method = "auto";
    std::vector<float> pixel;
    int stack = lmrcImageStackAuto;
    int mode = -1;
};

void resampleOne(const lmrcImageResampleInfo& info, int mode, const FileTask& task) {
    const std::string& inPath = task.input;
    const Image in = readImage(inPath);
    // A .mrcs name makes a stack unless --2d or --3d said otherwise.
    lmrcImageResampleInfo named = info;
    named.stack = lmrcImageStackModeOfName(inPath.c_str(), info.stack);
    Image out;
    char message[256];
    const JobRun job("resample", task.threads);
    if (lmrcImageResample(out.get(), in.get(), &named, job.get(), message, sizeof message) != mrcImageJobDone)
        throw Failure(inPath + ": " + message);
    // Sections resampled within themselves are still the input's sections,
    // and its extended header still describes them; new sections are not.
    const _mrcImageHeader& h = out.header();
    const _mrcImageHeader& ih = in.header();
    const bool sameSections = h.N.z == ih.N.z && h.Length.z == ih.Length.z;
    finishResult(out, sameSections ? &in : nullptr, {inPath}, {mode, task.output, task.threads});
    writeImage(out, task.output);
}

void runResample(const ResampleArgs& a) {
    if (a.pixel.size() != 1 && a.pixel.size() != 3)
        throw Failure("--pixel takes one size or three (x y z)");
    for (float p : a.pixel) {
        if (!(p >= 0.0f) || !std::isfinite(p))
            throw Failure("--pixel " + shown(p) + ": a pixel size must be positive (0 keeps it)");
        if (p != 0.0f) checkQuantity(mrcImageJobPixelSize, p, "--pixel");
    }
    lmrcImageResampleInfo info{};
    info.L = a.pixel.size() == 1 ? mrcImageParaTypeRealCoord{a.pixel[0], a.pixel[0], 0.0f}
                                 : mrcImageParaTypeRealCoord{a.pixel[0], a.pixel[1], a.pixel[2]};
    info.method = parseMethod(a.method);
    info.stack = a.stack;
    runFiles(a.files, {"resample", FileKind::InputOutput, ""}, [&](const FileTask& task) {
        resampleOne(info, a.mode, task);
        return std::string();
    });
}

}  // namespace

void addResample(CLI::App& app) {
    auto a = std::make_shared<ResampleArgs>();
    CLI::App* sub = app.add_subcommand("resample", "Resample IN to a new pixel size, write OUT");
    addFileArguments(sub, a->files, FileKind::InputOutput);
    addInPlace(sub, a->files);
    sub->add_option("--pixel", a->pixel,
                    "new pixel size in Angstrom (0.01 to 100000): one value for x and y, or x y z (0 keeps an axis)")
        ->required()->expected(1, 3)->type_name("L [LY LZ]");
    sub->add_option("--method", a->method,
                    "auto: fourier when any axis gets coarser, else linear; fourier: crop or pad the Fourier "
                    "transform (band-limited); bin: block means (whole-number factors); nearest; linear")
        ->capture_default_str();
    addStackFlags(sub, a->stack);
    addOutputMode(sub, a->mode);
    sub->callback([a] { runResample(*a); });
}

}  // namespace mrcops
