#include "common.h"

#include "mrcFailure.h"
#include "mrcImageFile.h"

#include <cstring>
#include <unistd.h>
#include <vector>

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

void writeImage(const Image& image, Output& out) {
    char message[512];
    if (mrcFileWriteTo(image.get(), out.get(), out.path().c_str(), message, sizeof message) != 0)
        throw Failure(message);
}

Output::Output(const std::string& path) : path_(path) {
    char message[512];
    out_ = outputFileOpen(path.c_str(), message, sizeof message);
    if (out_ == nullptr) throw Failure(message);
}

Output::~Output() { outputFileDiscard(out_); }

void Output::commit() { commitAll({this}); }

void Output::commitAll(std::initializer_list<Output*> outputs) {
    std::vector<outputFile*> files;
    for (Output* o : outputs) {
        files.push_back(o->out_);
        o->out_ = nullptr;  // the commit releases it, whatever the result
    }
    char message[512];
    if (outputFileCommitAll(files.data(), files.size(), message, sizeof message) != 0) throw Failure(message);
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
