// mrcops resample IN OUT --pixel L: IN resampled to a new pixel size, by
// Fourier cropping or padding, binning, or sampling at points; a stack
// section by section, a volume in 3-D.
#include "batch.h"
#include "commandLine.h"
#include "common.h"
#include "subcommands.h"

#include "mrcImageModes.h"
#include "mrcImageResample.h"
#include "mrcImageStack.h"

#include <cmath>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace mrcops {
namespace {

// Bytes of one stored value of `mode` (both parts of a complex one).
double bytesPerPixel(int mode) {
    const mrcImageModeInfo* info = mrcImageModeFind(mode);
    return info != nullptr ? static_cast<double>(info->bytesPerPart) * info->parts : 2.0;
}

enum class Method { Auto, Fourier, Bin, Nearest, Linear };

Method parseMethod(const std::string& name) {
    if (name == "auto") return Method::Auto;
    if (name == "fourier") return Method::Fourier;
    if (name == "bin") return Method::Bin;
    if (name == "nearest" || name == "0") return Method::Nearest;
    if (name == "linear" || name == "1") return Method::Linear;
    throw Failure("unknown method '" + name + "' (expected auto, fourier, bin, nearest or linear)");
}

struct ResampleArgs {
    FileArguments files;
    std::string method = "auto";
    std::vector<float> pixel;
    int stack = lmrcImageStackAuto;
    int mode = -1;
};

struct Resampling {
    mrcImageParaTypeRealCoord L;
    Method method;
    int stack;
    int mode;
};

// The sizes the result will have, checked against the float counters and
// this machine's memory before anything is asked of the core.
void checkSize(const Image& in, const mrcImageParaTypeRealCoord& L, const std::string& inPath) {
    double sizes[3];
    for (int axis = 0; axis < 3; ++axis) {
        const double old = (&in.header().Length.x)[axis];
        const double wanted = (&L.x)[axis];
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
}

// Point sampling (nearest, linear) through the operation, which reads z
// like any other axis: with z left alone it reads whole sections, so a
// stack's sections stay apart.
Image sampled(const Image& in, const mrcImageParaTypeRealCoord& L, int method, bool stack, const std::string& inPath) {
    lmrcImageSamplingUnitChangeInfo info{};
    info.L = L;
    info.SamplingMethodMode = method;
    Image out;
    reported([&] { lmrcImageSamplingUnitChange(out.get(), in.get(), 0, info); });
    _mrcImageHeader& h = out.header();
    if (h.N.x <= 0 || h.N.y <= 0 || h.N.z <= 0)
        throw Failure("resampling " + inPath + " to that pixel size leaves no pixels");
    // The cell's sampling follows the new grid so that readers see the new
    // voxel size; a stack (ISPG 0) keeps MZ 1, as the jobs give it.
    h.M.x = h.N.x;
    h.M.y = h.N.y;
    if (!stack)
        h.M.z = h.N.z;
    else if (h.ISPG == 0)
        h.M.z = 1;
    return out;
}

void resampleOne(const Resampling& a, const FileTask& task) {
    const std::string& inPath = task.input;
    const Image in = readImage(inPath);
    const _mrcImageHeader& ih = in.header();
    for (int axis = 0; axis < 3; ++axis) {
        const float old = (&ih.Length.x)[axis];
        if (!(old > 0.0f)) throw Failure(inPath + ": pixel size along axis " + std::to_string(axis) +
                                         " is " + shown(old) + ", cannot resample");
    }
    checkSize(in, a.L, inPath);
    const bool zChanges = a.L.z != 0.0f && a.L.z != ih.Length.z;
    int stack = lmrcImageIsStack(in.get(), lmrcImageStackModeOfName(inPath.c_str(), a.stack));
    if (stack < 0) {
        // Neither a stack nor a volume (a stack of volumes): with z left
        // alone both ways give the same result.
        if (zChanges)
            throw Failure(inPath + ": ISPG " + std::to_string(ih.ISPG) +
                          " says neither an image stack nor a volume: give --2d or --3d to resample along z");
        stack = 1;
    }
    if (stack == 1 && zChanges)
        throw Failure(inPath + ": an image stack is resampled section by section and keeps its z axis: give "
                      "--pixel LX LY 0 (or --3d to resample it as a volume)");
    Method method = a.method;
    if (method == Method::Auto) {
        // Coarser along any axis: band-limit it first, or pixels are dropped.
        bool coarser = false;
        for (int axis = 0; axis < 3; ++axis) {
            const float wanted = (&a.L.x)[axis];
            coarser = coarser || (wanted != 0.0f && wanted > (&ih.Length.x)[axis]);
        }
        method = coarser ? Method::Fourier : Method::Linear;
    }
    const int stackMode = stack == 1 ? lmrcImageStackSections : lmrcImageStackVolume;
    Image out;
    char message[256];
    if (method == Method::Fourier || method == Method::Bin) {
        const JobRun job("resample", task.threads);
        int status;
        if (method == Method::Fourier) {
            lmrcImageFourierResampleInfo info{};
            info.L = a.L;
            info.stack = stackMode;
            status = lmrcImageFourierResample(out.get(), in.get(), &info, job.get(), message, sizeof message);
        } else {
            lmrcImageBinInfo info{};
            if (lmrcImageBinFactor(&info.factor, in.get(), a.L, message, sizeof message) != mrcImageJobDone)
                throw Failure(inPath + ": --method bin: " + message);
            info.stack = stackMode;
            status = lmrcImageBin(out.get(), in.get(), &info, job.get(), message, sizeof message);
        }
        if (status != mrcImageJobDone) throw Failure(inPath + ": " + message);
    } else {
        out = sampled(in, a.L, method == Method::Nearest ? 0 : 1, stack == 1, inPath);
    }
    // Sections resampled within themselves are still the input's sections,
    // and its extended header still describes them; new sections are not.
    const _mrcImageHeader& h = out.header();
    const bool sameSections = h.N.z == ih.N.z && h.Length.z == ih.Length.z;
    finishResult(out, sameSections ? &in : nullptr, {inPath}, {a.mode, task.output, task.threads});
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
    const mrcImageParaTypeRealCoord L = a.pixel.size() == 1
                                            ? mrcImageParaTypeRealCoord{a.pixel[0], a.pixel[0], 0.0f}
                                            : mrcImageParaTypeRealCoord{a.pixel[0], a.pixel[1], a.pixel[2]};
    const Resampling resampling{L, parseMethod(a.method), a.stack, a.mode};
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
