// mrcops info FILE...: what the header says and what the pixels hold.
#include "batch.h"
#include "common.h"
#include "json.h"
#include "subcommands.h"

#include "mrcImageFile.h"
#include "mrcImageModes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace mrcops {
namespace {

struct InfoArgs {
    FileArguments files;
    bool json = false;
};

// Byte offsets of MRC2014 fields outside the package's own header view.
constexpr size_t kExtTypeOffset = 104;
constexpr size_t kVersionOffset = 108;
constexpr size_t kOriginOffset = 196;  // ORIGIN x y z, three floats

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
std::string extendedType(const _mrcImageHeader& h) {
    const char* bytes = reinterpret_cast<const char*>(&h) + kExtTypeOffset;
    std::string type;
    for (int i = 0; i < 4 && bytes[i] != '\0'; ++i)
        type += bytes[i] >= 0x20 && bytes[i] < 0x7f ? bytes[i] : '?';
    while (!type.empty() && type.back() == ' ') type.pop_back();
    return type;
}

int32_t intAt(const _mrcImageHeader& h, size_t offset) {
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const char*>(&h) + offset, 4);
    return v;
}

float floatAt(const _mrcImageHeader& h, size_t offset) {
    float v;
    std::memcpy(&v, reinterpret_cast<const char*>(&h) + offset, 4);
    return v;
}

std::string label(const _mrcImageHeader& h, int i) {
    std::string text(h.Label[i], strnlen(h.Label[i], MRC_MAX_LABEL_LEN));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    return text;
}

// Each stored row of the image in storage order: rows(re, im), im null for
// a real image, read in blocks of rows (readRows).
template <typename Rows>
void forEachStoredRow(const Image& image, int columns, int parts, Rows&& rows) {
    const _mrcImageHeader& h = image.header();
    const size_t width = static_cast<size_t>(columns);
    const int block = rowsPerBlock(columns, h.N.y);
    std::vector<double> tiles(width * static_cast<size_t>(block) * static_cast<size_t>(parts));
    for (int z = 0; z < h.N.z; ++z)
        for (int y0 = 0; y0 < h.N.y; y0 += block) {
            const int count = std::min(block, h.N.y - y0);
            const size_t tileSize = width * static_cast<size_t>(count);
            for (int part = 0; part < parts; ++part)
                readRows(image, z, y0, count, columns, part, tiles.data() + static_cast<size_t>(part) * tileSize);
            for (int j = 0; j < count; ++j) {
                const double* re = tiles.data() + static_cast<size_t>(j) * width;
                rows(re, parts == 2 ? re + tileSize : nullptr);
            }
        }
}

// The RMS deviation from the mean of the stored values, as the file writer
// stores it: per part (real and imaginary) about the part's mean, summed in
// double in storage order; NaN when a value is NaN.
double rmsDeviation(const Image& image) {
    const _mrcImageHeader& h = image.header();
    const bool complex = mrcImageModeIsComplex(h.Mode) != 0;
    const int parts = complex ? 2 : 1;
    const int columns = complex ? h.N.x / 2 + 1 : h.N.x;
    const double pixels = static_cast<double>(columns) * h.N.y * h.N.z;
    if (!(pixels > 0)) return 0.0;
    // Sums in locals of each row's loop, kept in registers.
    double mean[2] = {0.0, 0.0};
    forEachStoredRow(image, columns, parts, [&](const double* re, const double* im) {
        double m0 = mean[0], m1 = mean[1];
        if (im == nullptr) {
            for (int x = 0; x < columns; ++x) m0 += re[x];
        } else {
            for (int x = 0; x < columns; ++x) {
                m0 += re[x];
                m1 += im[x];
            }
        }
        mean[0] = m0;
        mean[1] = m1;
    });
    for (double& m : mean) m /= pixels;
    double squares = 0.0;
    const double m0 = mean[0], m1 = mean[1];
    forEachStoredRow(image, columns, parts, [&](const double* re, const double* im) {
        double sum = squares;
        for (int x = 0; x < columns; ++x) {
            const double d = re[x] - m0;
            sum += d * d;
            if (im != nullptr) {
                const double e = im[x] - m1;
                sum += e * e;
            }
        }
        squares = sum;
    });
    return std::sqrt(squares / pixels);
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
    f.rms = rmsDeviation(f.image);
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
    const _mrcImageHeader& h = f.image.header();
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
    add("origin:     %g %g %g A\n", floatAt(h, kOriginOffset), floatAt(h, kOriginOffset + 4),
        floatAt(h, kOriginOffset + 8));
    add("ispg:       %d (%s)\n", h.ISPG, spaceGroupMeaning(h.ISPG));
    add("min:        %.9g\n", h.AMin);
    add("max:        %.9g\n", h.AMax);
    add("mean:       %.9g\n", h.AMean);
    add("rms:        %.9g\n", static_cast<float>(f.rms));
    add("extended:   %d bytes\n", h.NSYMBT);
    const std::string type = extendedType(h);
    add(type.empty() ? "exttyp:\n" : "exttyp:     %s\n", type.c_str());
    add("nversion:   %d\n", intAt(h, kVersionOffset));
    const int labels = h.LabelN < 0 ? 0 : (h.LabelN > MRC_MAX_LABEL_N ? MRC_MAX_LABEL_N : h.LabelN);
    for (int i = 0; i < labels; ++i) add("label %d:    %s\n", i, label(h, i).c_str());
    return out;
}

std::string json(const Facts& f) {
    const _mrcImageHeader& h = f.image.header();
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
    o["origin"] = {jsonFloat(floatAt(h, kOriginOffset)), jsonFloat(floatAt(h, kOriginOffset + 4)),
                   jsonFloat(floatAt(h, kOriginOffset + 8))};
    o["ispg"] = h.ISPG;
    o["min"] = jsonFloat(h.AMin);
    o["max"] = jsonFloat(h.AMax);
    o["mean"] = jsonFloat(h.AMean);
    o["rms"] = jsonFloat(static_cast<float>(f.rms));
    o["extendedBytes"] = h.NSYMBT;
    o["exttyp"] = extendedType(h);
    o["nversion"] = intAt(h, kVersionOffset);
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
