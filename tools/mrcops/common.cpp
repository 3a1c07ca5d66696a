#include "common.h"

#include "mrcFailure.h"
#include "mrcImageFile.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace mrcops {

namespace {

std::string g_firstFailure;

void keepFirstFailure(const char* /*routine*/, const char* message) {
    if (g_firstFailure.empty()) g_firstFailure = message;
}

}  // namespace

void installFailureHandler() { mrcFailureHandlerSet(keepFirstFailure); }

unsigned long beginReportedCall() {
    g_firstFailure.clear();
    return mrcFailureCount();
}

void endReportedCall(unsigned long before) {
    if (mrcFailureCount() == before) return;
    // A line of trailing blanks (one routine's own words end in a space).
    std::string line = g_firstFailure;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    throw Failure(line.empty() ? "a library routine failed" : line);
}

Image::Image() { std::memset(&image_, 0, sizeof image_); }

Image::~Image() { mrcImageFree(&image_); }

Image::Image(Image&& other) noexcept : image_(other.image_) {
    std::memset(&other.image_, 0, sizeof other.image_);
}

Image& Image::operator=(Image&& other) noexcept {
    if (this != &other) {
        mrcImageFree(&image_);
        image_ = other.image_;
        std::memset(&other.image_, 0, sizeof other.image_);
    }
    return *this;
}

double Image::at(float x, float y, float z, int part) const {
    double value;
    mrcPixelDataGet(&image_, x, y, z, &value, part, 0);
    return value;
}

void Image::set(float x, float y, float z, double value, int part) {
    mrcPixelDataSet(&image_, x, y, z, value, part);
}

namespace {

// Storage for the image its header describes.
void allocate(Image& image) {
    const _mrcImageHeader& h = image.header();
    if (mrcInit(image.get(), nullptr) != 0)
        throw Failure("cannot make a " + std::to_string(h.N.x) + " x " + std::to_string(h.N.y) + " x " +
                      std::to_string(h.N.z) + " image of mode " + std::to_string(h.Mode));
}

}  // namespace

Image makeImage(int nx, int ny, int nz, int mode, float pixel) {
    Image image;
    _mrcImageHeader& h = image.header();
    h.N = {nx, ny, nz};
    h.Mode = mode;
    h.M = {nx, ny, nz};
    h.Length = {pixel, pixel, pixel};
    h.Alpha = h.Beta = h.Gamma = 90.0f;
    h.MAPC = 1;
    h.MAPR = 2;
    h.MAPS = 3;
    allocate(image);
    return image;
}

Image makeLike(const Image& like) { return makeLike(like, like.header().Mode); }

Image makeLike(const Image& like, int mode) {
    Image image;
    std::memcpy(&image.get()->Header, &like.get()->Header, sizeof(mrcImageHeader));
    image.header().Mode = mode;
    allocate(image);
    return image;
}

Image readImage(const std::string& path) {
    Image image;
    char message[512];
    if (mrcFileRead(image.get(), path.c_str(), message, sizeof message) != 0) throw Failure(message);
    return image;
}

void writeImage(const Image& image, const std::string& path) {
    char message[512];
    if (mrcFileWrite(image.get(), path.c_str(), message, sizeof message) != 0) throw Failure(message);
}

int createTemporaryBeside(const std::string& path, std::string& temp) {
    temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) throw Failure(path + ": cannot create: " + std::strerror(errno));
    // mkstemp makes the file private, which the renamed result must not stay.
    struct stat target;
    mode_t permissions;
    if (stat(path.c_str(), &target) == 0) {
        permissions = target.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        permissions = 0666 & ~mask;
    }
    if (fchmod(fd, permissions) != 0) {
        const int fault = errno;
        close(fd);
        unlink(temp.c_str());
        throw Failure(path + ": cannot set permissions: " + std::strerror(fault));
    }
    return fd;
}

void writeAtomically(const std::string& path,
                     const std::function<bool(std::FILE*, std::string& error)>& write) {
    std::string temp;
    const int fd = createTemporaryBeside(path, temp);
    std::FILE* out = fdopen(fd, "wb");
    if (out == nullptr) {
        close(fd);
        unlink(temp.c_str());
        throw Failure(path + ": cannot open: " + std::strerror(errno));
    }
    std::string error;
    bool ok = write(out, error);
    if (std::fflush(out) != 0 || std::ferror(out)) {
        ok = false;
        if (error.empty()) error = std::strerror(errno);
    }
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = std::strerror(errno);
    }
    if (!ok) {
        unlink(temp.c_str());
        throw Failure(path + ": cannot write: " + error);
    }
}

Progress::Progress(const char* what, long total)
    : what_(what), total_(total), enabled_(isatty(STDERR_FILENO) != 0 && total > 0) {}

Progress::~Progress() {
    if (enabled_ && lastPercent_ >= 0) std::fprintf(stderr, "\r%s: done      \n", what_);
}

void Progress::step(long done) {
    if (!enabled_) return;
    const int percent = static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total_));
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    std::fprintf(stderr, "\r%s: %3d%%", what_, percent);
    std::fflush(stderr);
}

std::string shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

int parseSamplingMethod(const std::string& name) {
    if (name == "nearest" || name == "0") return 0;
    if (name == "linear" || name == "1") return 1;
    throw Failure("unknown sampling method '" + name + "' (expected nearest or linear)");
}

}  // namespace mrcops
