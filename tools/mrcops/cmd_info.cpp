// mrcops info FILE...: what the header says and what the pixels hold.
#include "batch.h"
#include "common.h"
#include "json.h"
#include "subcommands.h"

#include "mrcImageFile.h"
#include "mrcImageModes.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace mrcops {
namespace {

struct InfoArgs {
    FileArguments files;
    bool json = false;
};

const char* modeName(int mode) {
    const mrcImageModeInfo* info = mrcImageModeFind(mode);
    return info != nullptr ? info->name : "unknown";
}

// What ISPG says the sections are.
const char* spaceGroupMeaning(int ispg) {
    if (ispg == 0) return "images or an image stack";
    if (ispg == 1) return "a volume";
    if (ispg > 1 && ispg <= 230) return "a crystallographic volume";
    if (ispg >= 401 && ispg <= 630) return "a stack of volumes";
    return "not a known space group";
}

// The type of the extended header: four characters, blank when unset.
std::string extendedType(const mrcImageHeader& h) {
    const char* bytes = reinterpret_cast<const char*>(h.All + mrcimage::kExtType.offset);
    std::string type;
    for (int i = 0; i < 4 && bytes[i] != '\0'; ++i)
        type += bytes[i] >= 0x20 && bytes[i] < 0x7f ? bytes[i] : '?';
    while (!type.empty() && type.back() == ' ') type.pop_back();
    return type;
}

float origin(const mrcImageHeader& h, int axis) { return mrcimage::headerValue<float>(h, mrcimage::kOrigin, axis); }

int32_t version(const mrcImageHeader& h) { return mrcimage::headerValue<int32_t>(h, mrcimage::kVersion); }

std::string label(const _mrcImageHeader& h, int i) {
    std::string text(h.Label[i], strnlen(h.Label[i], MRC_MAX_LABEL_LEN));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    return text;
}

struct Facts {
    std::string path;
    Image image;
    double rms;
    bool unsignedBytes;  // IMOD's unsigned bytes, held as 16-bit unsigned (mrcImageFile.h)
};

Facts facts(const std::string& path) {
    Facts f{path, readImage(path), 0.0, false};
    mrcStatDataSet(f.image.get(), 0);
    f.rms = mrcimage::rmsDeviation(f.image.get());
    f.unsignedBytes = mrcFileReadUnsignedBytes(f.image.get()) != 0;
    return f;
}

// The file's mode and its name: mode 0 of unsigned bytes by IMOD's flags
// is held as mode 6, but the file says 0.
int fileMode(const Facts& f) { return f.unsignedBytes ? mrcCharImage : f.image.header().Mode; }

const char* fileModeName(const Facts& f) {
    return f.unsignedBytes ? "8-bit unsigned, by IMOD's flags" : modeName(f.image.header().Mode);
}

std::string text(const Facts& f) {
    const mrcImageHeader& all = f.image->Header;
    const _mrcImageHeader& h = all.Cont;
    std::string out;
    char line[256];
    auto add = [&](const char* format, auto... values) {
        std::snprintf(line, sizeof line, format, values...);
        out += line;
    };
    add("file:       %s\n", f.path.c_str());
    add("size:       %d x %d x %d\n", h.N.x, h.N.y, h.N.z);
    // The file holds N.x / 2 + 1 columns, which an odd width gives too.
    if (mrcImageModeIsComplex(h.Mode) && h.N.x % 2 == 0)
        add("stored:     %d x %d x %d complex values (the transform of a real width of %d or %d)\n",
            h.N.x / 2 + 1, h.N.y, h.N.z, h.N.x, h.N.x + 1);
    else if (mrcImageModeIsComplex(h.Mode))
        add("stored:     %d x %d x %d complex values (the transform of a real width of %d)\n", h.N.x / 2 + 1,
            h.N.y, h.N.z, h.N.x);
    add("mode:       %d (%s)\n", fileMode(f), fileModeName(f));
    add("pixel size: %g x %g x %g A\n", h.Length.x, h.Length.y, h.Length.z);
    add("start:      %d %d %d\n", h.StartN.x, h.StartN.y, h.StartN.z);
    add("sampling:   %d %d %d (MX MY MZ)\n", h.M.x, h.M.y, h.M.z);
    add("axes:       %d %d %d (MAPC MAPR MAPS)\n", h.MAPC, h.MAPR, h.MAPS);
    add("origin:     %g %g %g A\n", origin(all, 0), origin(all, 1), origin(all, 2));
    add("ispg:       %d (%s)\n", h.ISPG, spaceGroupMeaning(h.ISPG));
    add("min:        %.9g\n", h.AMin);
    add("max:        %.9g\n", h.AMax);
    add("mean:       %.9g\n", h.AMean);
    add("rms:        %.9g\n", static_cast<float>(f.rms));
    add("extended:   %d bytes\n", h.NSYMBT);
    const std::string type = extendedType(all);
    add(type.empty() ? "exttyp:\n" : "exttyp:     %s\n", type.c_str());
    add("nversion:   %d\n", version(all));
    const int labels = h.LabelN < 0 ? 0 : (h.LabelN > MRC_MAX_LABEL_N ? MRC_MAX_LABEL_N : h.LabelN);
    for (int i = 0; i < labels; ++i) add("label %d:    %s\n", i, label(h, i).c_str());
    return out;
}

std::string json(const Facts& f) {
    const mrcImageHeader& all = f.image->Header;
    const _mrcImageHeader& h = all.Cont;
    const bool complex = mrcImageModeIsComplex(h.Mode) != 0;
    Json o;
    o["file"] = f.path;
    o["size"] = {h.N.x, h.N.y, h.N.z};
    o["stored"] = {complex ? h.N.x / 2 + 1 : h.N.x, h.N.y, h.N.z};
    o["complex"] = complex;
    o["mode"] = fileMode(f);
    o["modeName"] = fileModeName(f);
    o["unsignedBytes"] = f.unsignedBytes;
    o["pixelSize"] = {jsonFloat(h.Length.x), jsonFloat(h.Length.y), jsonFloat(h.Length.z)};
    o["start"] = {h.StartN.x, h.StartN.y, h.StartN.z};
    o["sampling"] = {h.M.x, h.M.y, h.M.z};
    o["axes"] = {h.MAPC, h.MAPR, h.MAPS};
    o["origin"] = {jsonFloat(origin(all, 0)), jsonFloat(origin(all, 1)), jsonFloat(origin(all, 2))};
    o["ispg"] = h.ISPG;
    o["min"] = jsonFloat(h.AMin);
    o["max"] = jsonFloat(h.AMax);
    o["mean"] = jsonFloat(h.AMean);
    o["rms"] = jsonFloat(static_cast<float>(f.rms));
    o["extendedBytes"] = h.NSYMBT;
    o["exttyp"] = extendedType(all);
    o["nversion"] = version(all);
    Json labels = Json::array();
    const int n = h.LabelN < 0 ? 0 : (h.LabelN > MRC_MAX_LABEL_N ? MRC_MAX_LABEL_N : h.LabelN);
    for (int i = 0; i < n; ++i) labels.push_back(label(h, i));
    o["labels"] = labels;
    return jsonLine(o);
}

}  // namespace

void addInfo(CLI::App& app) {
    auto a = std::make_shared<InfoArgs>();
    CLI::App* sub = app.add_subcommand(
        "info", "Print size, mode, pixel size, sampling, axes, origin, ISPG, statistics (from the pixels), "
                "extended header and labels of each file");
    addFileArguments(sub, a->files, FileKind::InputsOnly);
    sub->add_flag("--json", a->json,
                  "one JSON object per file and line (JSON Lines), in the order of the files; a file "
                  "that cannot be read gives {\"file\", \"error\"}");
    sub->callback([a] {
        const FileCommand command{"info", FileKind::InputsOnly, ""};
        runFiles(
            a->files, command,
            [a](const FileTask& task) {
                const Facts f = facts(task.input);
                if (a->json) return json(f);
                return (task.index > 0 ? "\n" : "") + text(f);
            },
            [a](const std::string& input, const std::string& message) {
                return a->json ? jsonFailureLine(input, message) : std::string();
            });
    });
}

}  // namespace mrcops
