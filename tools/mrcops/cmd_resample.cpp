// mrcops resample IN OUT --pixel L | --bin N: IN resampled to a new pixel
// size, by Fourier cropping or padding, binning, or sampling at points; a
// stack section by section, a volume in 3-D.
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
    int bin = 0;
    int stack = lmrcImageStackAuto;
    int mode = -1;
    PixelSizeOverride angpix;
};

// The axes whose pixel size the request needs have one, or the message
// says how to give it.
void needWantedPixelSizes(const Image& in, const std::string& path, const lmrcImageResampleInfo& info) {
    mrcImageParaTypeRealCoord L;
    char message[256];
    // A request the job refuses is left to its own message.
    if (lmrcImageResampleWanted(&L, nullptr, in.get(), &info, message, sizeof message) != mrcImageJobDone) return;
    std::string axes;
    if (L.x != 0.0f) axes += 'x';
    if (L.y != 0.0f) axes += 'y';
    if (L.z != 0.0f) axes += 'z';
    needPixelSize(in, path, axes);
}

void resampleOne(const lmrcImageResampleInfo& info, const ResampleArgs& a, const FileTask& task) {
    const std::string& inPath = task.input;
    Image in = readImage(inPath);
    a.angpix.apply(in);
    // A .mrcs name makes a stack unless --2d or --3d said otherwise.
    lmrcImageResampleInfo named = info;
    named.stack = lmrcImageStackModeOfName(inPath.c_str(), info.stack);
    needWantedPixelSizes(in, inPath, named);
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
    finishResult(out, sameSections ? &in : nullptr, {inPath}, {a.mode, task.output, task.threads});
    writeImage(out, task.output);
}

void runResample(const ResampleArgs& a) {
    if (a.pixel.empty() == (a.bin == 0))
        throw Failure(a.pixel.empty() ? "give the new pixel size, --pixel L [LY LZ], or a binning factor, --bin N"
                                      : "--pixel and --bin are exclusive: give the new pixel size or the factor");
    if (!a.pixel.empty() && a.pixel.size() != 1 && a.pixel.size() != 3)
        throw Failure("--pixel takes one size or three (x y z)");
    for (float p : a.pixel) {
        if (!(p >= 0.0f) || !std::isfinite(p))
            throw Failure("--pixel " + shown(p) + ": a pixel size must be positive (0 keeps it)");
        if (p != 0.0f) checkQuantity(mrcImageJobPixelSize, p, "--pixel");
    }
    a.angpix.check();
    lmrcImageResampleInfo info{};
    // One size, or a factor, reaches every axis the image is resampled
    // along: the job decides which (lmrcImageResampleWanted).
    if (a.pixel.size() == 1)
        info.pixel = a.pixel[0];
    else if (a.pixel.size() == 3)
        info.L = {a.pixel[0], a.pixel[1], a.pixel[2]};
    info.bin = a.bin;
    info.method = parseMethod(a.method);
    info.stack = a.stack;
    runFiles(a.files, {"resample", FileKind::InputOutput, ""}, [&](const FileTask& task) {
        resampleOne(info, a, task);
        return std::string();
    });
}

}  // namespace

void addResample(CLI::App& app) {
    auto a = std::make_shared<ResampleArgs>();
    CLI::App* sub = app.add_subcommand("resample", "Resample IN to a new pixel size or bin it, write OUT");
    addFileArguments(sub, a->files, FileKind::InputOutput);
    addInPlace(sub, a->files);
    sub->add_option("--pixel", a->pixel,
                    "new pixel size in Angstrom (0.01 to 100000): one value for every axis resampled (x and y of "
                    "a stack or a single image, x y z of a volume), or x y z (0 keeps an axis)")
        ->expected(1, 3)->type_name("L [LY LZ]");
    sub->add_option("--bin", a->bin,
                    "bin by a whole factor N: block means of N x N pixels of each section of a stack or a single "
                    "image, N x N x N of a volume (no pixel size needed)")
        ->type_name("N")->check(CLI::Range(1, MRCIMAGEJOB_AXIS_LIMIT));
    sub->add_option("--method", a->method,
                    "auto: fourier when any axis gets coarser, else linear (with --bin: bin); fourier: crop or pad "
                    "the Fourier transform (band-limited); bin: block means (whole-number factors); nearest; linear")
        ->capture_default_str();
    addStackFlags(sub, a->stack);
    addPixelSizeOverride(sub, a->angpix);
    addOutputMode(sub, a->mode);
    sub->callback([a] { runResample(*a); });
}

}  // namespace mrcops
