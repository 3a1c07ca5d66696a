// mrcops header FILE... --set-pixel A ...: each file's header changed where
// it stands (pixel size, origin, stack or volume, labels), its extended
// header and data kept byte for byte, as IMOD's alterheader does.
//
// The file is written whole through the output writer (outputFile.h): the
// new header, then the rest of the old file as it is, by copy_file_range,
// which a file system that shares blocks (btrfs, XFS) does without moving
// the data and any other copies in the kernel.  Rewriting the 1024 bytes in
// place would be quicker on a plain file system, but is not atomic (a crash
// or a full disk mid-write leaves a torn header), would write through every
// hard link of a snapshot, and would bypass the writer's checks of links
// and permissions; through the writer the file is the old one or the new
// one, whatever happens, and memory stays bounded whatever the file's size.
#include "batch.h"
#include "common.h"
#include "subcommands.h"

#include "mrcImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace mrcops {
namespace {

struct HeaderArgs {
    FileArguments files;
    std::vector<float> pixel, origin;
    bool stack = false, volume = false;
    std::vector<std::string> labels;
};

void checkArgs(const HeaderArgs& a) {
    if (a.pixel.empty() && a.origin.empty() && !a.stack && !a.volume && a.labels.empty())
        throw Failure("nothing to change: give --set-pixel, --set-origin, --stack, --volume or --add-label "
                      "(mrcops info shows a header)");
    if (a.pixel.size() == 2) throw Failure("--set-pixel takes one size or three (x y z)");
    for (float p : a.pixel) checkQuantity(mrcImageJobPixelSize, p, "--set-pixel");
    for (float v : a.origin)
        if (!std::isfinite(v)) throw Failure("--set-origin " + shown(v) + ": an origin must be finite (Angstrom)");
    for (const std::string& text : a.labels) {
        if (text.size() > MRC_MAX_LABEL_LEN)
            throw Failure("--add-label: a label holds " + std::to_string(MRC_MAX_LABEL_LEN) + " characters, not " +
                          std::to_string(text.size()));
        for (const char c : text)
            if (c < 0x20 || c > 0x7e) throw Failure("--add-label: a label is printable ASCII text");
        // A blank label would be counted as one without text in it.
        if (text.find_first_not_of(' ') == std::string::npos) throw Failure("--add-label: the label is blank");
    }
}

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The changes asked for, on a header as the file holds it (numbers in the
// machine's order, bytes 40-51 the cell).
void edit(mrcImageHeader& all, const HeaderArgs& a, const std::string& path) {
    _mrcImageHeader& h = all.Cont;
    const mrcImageParaTypeInteger n[3] = {h.N.x, h.N.y, h.N.z};
    mrcImageParaTypeInteger* m[3] = {&h.M.x, &h.M.y, &h.M.z};
    mrcImageParaTypeReal* cell[3] = {&h.Length.x, &h.Length.y, &h.Length.z};
    // The pixel sizes as readers take them: the cell over M, an M of 0 or
    // less counting as 1.
    double pixel[3];
    for (int axis = 0; axis < 3; ++axis) pixel[axis] = *cell[axis] / static_cast<double>(*m[axis] > 0 ? *m[axis] : 1);
    // As mrcfile's set_image_stack and set_volume; the pixel size along z
    // stays what it was, its cell following the new MZ.
    if (a.stack || a.volume) {
        h.ISPG = a.stack ? 0 : 1;
        *m[2] = a.stack ? 1 : n[2];
    }
    for (int axis = 0; axis < static_cast<int>(a.pixel.size()); ++axis) pixel[axis] = a.pixel[axis];
    if (a.pixel.size() == 1) pixel[1] = pixel[2] = a.pixel[0];
    for (int axis = 0; axis < 3; ++axis) *cell[axis] = mrcimage::cellOf(pixel[axis], *m[axis]);
    for (int axis = 0; axis < static_cast<int>(a.origin.size()); ++axis)
        mrcimage::setHeaderValue<float>(all, mrcimage::kOrigin, a.origin[axis], axis);
    for (const std::string& text : a.labels) appendLabel(h, text);
    appendLabel(h, historyLabel({path}));
}

// The bytes of fd from `from` up to `end` appended to the output: by
// copy_file_range, or where the file systems cannot, by reads and writes.
void copyRest(int fd, off_t from, off_t end, Output& out, const std::string& path) {
    off_t at = from;
    bool kernel = true;
    std::vector<char> block;
    while (at < end) {
        const size_t want = static_cast<size_t>(end - at);
        ssize_t n;
        if (kernel) {
            n = ::copy_file_range(fd, &at, out.descriptor(), nullptr, want, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                kernel = false;
                continue;
            }
        } else {
            block.resize(size_t{1} << 20);
            n = ::pread(fd, block.data(), std::min(want, block.size()), at);
            if (n > 0) {
                out.write(block.data(), static_cast<size_t>(n));
                at += n;
            }
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure(path + ": cannot copy its data: " + std::strerror(errno));
        if (n == 0) break;
    }
    if (at != end)
        throw Failure(path + ": the file shrank while it was copied: it had " + std::to_string(end) +
                      " bytes, and ended after " + std::to_string(at));
}

void editOne(const HeaderArgs& a, const std::string& path) {
    mrcImageHeader header;
    int swapped = 0;
    char message[512];
    if (mrcFileReadHeader(&header, &swapped, path.c_str(), message, sizeof message) != 0) throw Failure(message);
    const Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    struct stat info;
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0)
        throw Failure(path + ": cannot open: " + std::strerror(errno));
    // What is copied is the file whose header was checked.
    mrcImageHeader onFile, checked = header;
    if (swapped) mrcFileHeaderSwap(&checked);
    if (::pread(file.fd, onFile.All, MRC_HEADER_BYTES, 0) != MRC_HEADER_BYTES ||
        std::memcmp(onFile.All, checked.All, MRC_HEADER_BYTES) != 0)
        throw Failure(path + ": the file changed while its header was read");
    edit(header, a, path);
    if (swapped) mrcFileHeaderSwap(&header);
    Output out(path);
    out.write(header.All, MRC_HEADER_BYTES);
    copyRest(file.fd, MRC_HEADER_BYTES, info.st_size, out, path);
    out.commit();
}

}  // namespace

void addHeader(CLI::App& app) {
    auto a = std::make_shared<HeaderArgs>();
    CLI::App* sub = app.add_subcommand(
        "header", "Change each file's header in place (pixel size, origin, stack or volume, labels); its data and "
                  "extended header stay byte for byte");
    addFileArguments(sub, a->files, FileKind::InputsOnly);
    sub->add_option("--set-pixel", a->pixel,
                    "the pixel size in Angstrom (0.01 to 100000): one for every axis, or x y z; the cell becomes "
                    "it times MX MY MZ")
        ->expected(1, 3)->type_name("A [AY AZ]");
    sub->add_option("--set-origin", a->origin, "the origin, x y z in Angstrom (MRC2014 words 50-52)")
        ->expected(3)->type_name("X Y Z");
    CLI::Option* stack = sub->add_flag("--stack", a->stack,
                                       "the sections are an image stack: ISPG 0 and MZ 1 (the pixel size along z "
                                       "stays)");
    CLI::Option* volume = sub->add_flag("--volume", a->volume,
                                        "the sections are a volume: ISPG 1 and MZ NZ (the pixel size along z stays)");
    stack->excludes(volume);
    sub->add_option("--add-label", a->labels,
                    "add a label of up to 80 printable characters (may be given again for more); the oldest but "
                    "the first goes when all 10 are in use")
        ->type_name("TEXT")->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    sub->callback([a] {
        checkArgs(*a);
        runFiles(a->files, {"header", FileKind::InputsOnly, ""}, [a](const FileTask& task) {
            editOne(*a, task.input);
            return std::string();
        });
    });
}

}  // namespace mrcops
