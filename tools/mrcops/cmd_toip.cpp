// mrcops to-ip IN OUT.ip: an imaging-plate file for the Tk viewer.
#include "batch.h"
#include "commandLine.h"
#include "common.h"
#include "subcommands.h"
#include "preview.h"

#include "largeIP.h"
#include "mrcImageModes.h"

#include <tcl.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace mrcops {
namespace {

struct ToIpArgs {
    FileArguments files;
    int section = 0;
    std::vector<double> limits;
    float pixel = 0.0f;
    PixelSizeOverride angpix;
};

// Scan pixel size, in micrometres, of a plate made from an image that has
// no pixel size of its own (mrcfile writes 0 unless told): a common
// imaging-plate scan step.
constexpr float kDefaultScanPixel = 25.0f;

// 16-bit unsigned images keep their values; others are scaled from the
// limits onto 0..65535 (rounded, clipped; +inf the top, -inf and NaN 0).
uint16_t toSample(double v, bool exact, Limits limits) {
    if (exact) return static_cast<uint16_t>(v);
    return static_cast<uint16_t>(scaledLevel(v, limits, 65535));
}

void writePlate(largeIP& ip, const std::string& path) {
    // Tcl's channels need the library initialised, which a program without
    // an interpreter has to ask for, once.
    static std::once_flag tclStarted;
    std::call_once(tclStarted, [] { Tcl_FindExecutable(nullptr); });
    Output out(path);
    // The channel closes a descriptor of its own; the output keeps its one
    // to flush and commit.
    const int fd = dup(out.descriptor());
    Tcl_Channel chan = fd < 0 ? nullptr
                              : Tcl_MakeFileChannel(reinterpret_cast<ClientData>(static_cast<intptr_t>(fd)),
                                                    TCL_WRITABLE);
    std::string error;
    if (chan == nullptr) {
        if (fd >= 0) close(fd);
        error = "cannot open a channel";
    } else {
        Tcl_RegisterChannel(nullptr, chan);
        Tcl_SetChannelOption(nullptr, chan, "-translation", "binary");
        if (largeIPWrite(&ip, chan, 0) != 0) error = ip.Message;
        if (Tcl_UnregisterChannel(nullptr, chan) != TCL_OK && error.empty()) error = "close failed";
    }
    if (!error.empty()) throw Failure(path + ": cannot write: " + error);
    out.commit();
}

// Whether the file at path is a whole plate: a header the reader takes
// and every sample after it (--skip-existing).
bool completePlate(const std::string& path, std::string* why) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *why = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    unsigned char header[LARGE_IP_HEADER_BYTES] = {};
    const bool read = std::fread(header, 1, sizeof header, f) == sizeof header && std::fseek(f, 0, SEEK_END) == 0;
    const long bytes = read ? std::ftell(f) : -1;
    std::fclose(f);
    const bool little = header[4] == LARGE_IP_LITTLE_ENDIAN;
    if (!read || std::memcmp(header, "IPLT", 4) != 0 || (!little && header[4] != LARGE_IP_BIG_ENDIAN)) {
        *why = "not a plate file";
        return false;
    }
    auto word = [&](int at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(header[at + (little ? i : 3 - i)]) << (8 * i);
        return v;
    };
    const double samples = static_cast<double>(word(8)) * word(12);
    if (static_cast<double>(bytes) < LARGE_IP_HEADER_BYTES + 2.0 * samples) {
        *why = "a plate file cut short: " + std::to_string(bytes) + " bytes for " + std::to_string(word(8)) + " x " +
               std::to_string(word(12)) + " samples";
        return false;
    }
    return true;
}

void toIpOne(const ToIpArgs& a, const FileTask& task) {
    Image image = readImage(task.input);
    a.angpix.apply(image);
    const _mrcImageHeader& h = image.header();
    if (mrcImageModeIsComplex(h.Mode))
        throw Failure("to-ip takes real images, not Fourier transforms");
    if (h.N.x <= 0 || h.N.y <= 0 || h.N.x > LARGE_IP_MAX_AXIS || h.N.y > LARGE_IP_MAX_AXIS)
        throw Failure("a plate holds 1 to " + std::to_string(LARGE_IP_MAX_AXIS) + " pixels per axis");
    if (a.section < 0 || a.section >= h.N.z)
        throw Failure("--section " + std::to_string(a.section) + " is outside the image");
    if (!(a.pixel >= 0.0f) || !std::isfinite(a.pixel))
        throw Failure("--pixel " + shown(a.pixel) + ": a scan pixel size must be positive (0 takes the image's)");
    const bool exact = h.Mode == mrcUShortImage && a.limits.empty();
    Limits limits{0, 0};
    if (!exact) {
        if (a.limits.empty()) {
            limits = sectionLimits(image, a.section);
        } else {
            limits = {a.limits[0], a.limits[1]};
            checkLimits(limits);
        }
    }
    largeIP ip;
    std::memset(&ip, 0, sizeof ip);
    const float own = h.Length.x / 1e4f;  // Angstrom to micrometre
    const float pixel = a.pixel > 0.0f ? a.pixel : own > 0.0f && std::isfinite(own) ? own : kDefaultScanPixel;
    if (largeIPInit(&ip, static_cast<uint32_t>(h.N.x), static_cast<uint32_t>(h.N.y), pixel) != 0)
        throw Failure(std::string("cannot make the plate: ") + ip.Message);
    forEachSectionRow(image, a.section, [&](int y, const double* row) {
        for (int x = 0; x < h.N.x; ++x) ip.Pixel[x][y] = toSample(row[x], exact, limits);
    });
    try {
        writePlate(ip, task.output);
    } catch (...) {
        largeIPFree(&ip);
        throw;
    }
    largeIPFree(&ip);
}

void runToIp(const ToIpArgs& a) {
    if (!a.limits.empty()) checkLimits({a.limits[0], a.limits[1]});
    a.angpix.check();
    FileCommand command{"to-ip", FileKind::InputOutput, ".ip"};
    command.complete = completePlate;
    runFiles(a.files, command, [&](const FileTask& task) {
        // Tcl keeps data for each thread that uses a channel; a worker
        // thread of many files gives it back before it ends.
        struct ThreadData {
            bool worker;
            ~ThreadData() {
                if (worker) Tcl_FinalizeThread();
            }
        } threadData{task.several};
        toIpOne(a, task);
        return std::string();
    });
}

}  // namespace

void addToIp(CLI::App& app) {
    auto a = std::make_shared<ToIpArgs>();
    CLI::App* sub = app.add_subcommand("to-ip", "Write one section as an imaging-plate file");
    addFileArguments(sub, a->files, FileKind::InputOutput,
                     "IN OUT.ip; or the inputs, with --out-dir DIR (NAME.ip for each)");
    sub->add_option("--section", a->section, "section z")->capture_default_str();
    sub->add_option("--limits", a->limits,
                    "values mapped to 0 and 65535 (default: exact for 16-bit unsigned images, "
                    "else the section's range)")
        ->expected(2);
    sub->add_option("--pixel", a->pixel,
                    "scan pixel size, micrometres (default, or 0: the image's pixel size; 25 when the "
                    "image has none)");
    addPixelSizeOverride(sub, a->angpix);
    sub->callback([a] { runToIp(*a); });
}

}  // namespace mrcops
