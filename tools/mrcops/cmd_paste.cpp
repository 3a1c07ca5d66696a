// mrcops paste DST SRC OUT --at X Y [Z]: DST with SRC pasted at an offset;
// with --src SRC, the same SRC into each of many destinations.
#include "batch.h"
#include "commandLine.h"
#include "common.h"
#include "subcommands.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace mrcops {
namespace {

struct PasteArgs {
    FileArguments files;
    std::string src;
    std::vector<float> at;
    int mode = -1;
};

void runPaste(PasteArgs a) {
    for (float v : a.at)
        if (!std::isfinite(v)) throw Failure("--at " + shown(v) + ": an offset must be finite");
    const mrcImageParaTypeRealCoord at{a.at.size() > 0 ? a.at[0] : 0.0f, a.at.size() > 1 ? a.at[1] : 0.0f,
                                       a.at.size() > 2 ? a.at[2] : 0.0f};
    const bool srcGiven = !a.src.empty();
    if (!srcGiven) {
        // DST SRC OUT, the one-image form.
        if (!a.files.outDir.empty() || !a.files.list.empty())
            throw Failure("several destinations take the pasted image as --src SRC");
        if (a.files.files.size() != 3)
            throw Failure(a.files.files.size() < 3 ? "OUT is required: DST SRC OUT (or DST OUT --src SRC)"
                                                   : "several destinations need --src SRC and --out-dir DIR");
        a.src = a.files.files[1];
        a.files.files = {a.files.files[0], a.files.files[2]};
    }
    // The destinations vary; the pasted image is read once and only read
    // after that, by every thread.
    const Image src = readImage(a.src);
    const FileCommand command{"paste", FileKind::InputOutput, "", {a.src}};
    runFiles(a.files, command, [&](const FileTask& task) {
        Image dst = readImage(task.input);
        reported([&] { lmrcImageCopy(dst.get(), src.get(), at); });
        // The destination's header and sections stay what they were, its
        // extended header with them.
        finishResult(dst, &dst,
                     srcGiven ? std::vector<std::string>{task.input} : std::vector<std::string>{task.input, a.src},
                     {a.mode, task.output, task.threads});
        writeImage(dst, task.output);
        return std::string();
    });
}

}  // namespace

void addPaste(CLI::App& app) {
    auto a = std::make_shared<PasteArgs>();
    CLI::App* sub = app.add_subcommand(
        "paste", "Paste SRC into DST at an offset and write OUT (DST's header, extended header and mode)");
    addFileArguments(sub, a->files, FileKind::InputOutput,
                     "DST SRC OUT; or DST OUT with --src SRC; or the destinations, with --src SRC and "
                     "--out-dir DIR");
    addInPlace(sub, a->files);
    sub->add_option("--src", a->src, "the image pasted (into every destination)")->type_name("SRC");
    sub->add_option("--at", a->at,
                    "offset x y [z] in pixels (may be negative or fractional; z 0 when left out: a third number "
                    "right after X Y is Z)")
        ->expected(2, 3)->option_text("X Y [Z]");
    addOutputMode(sub, a->mode, " (DST's)");
    sub->callback([a] { runPaste(*a); });
}

}  // namespace mrcops
