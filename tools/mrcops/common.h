// Shared pieces of the mrcops subcommands: failures, owned images, atomic
// output files and progress on a terminal.  Free of the command line
// (CLI11 is in subcommands.h), so every unit that uses these compiles fast.
#pragma once

#include "mrcImage.h"

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

namespace mrcops {

// Bad input or a failed step: main prints "mrcops: <what>" and exits 2.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The library's routines report what they cannot do to the failure handler
// (mrcFailure.h).  The tool's handler keeps the first line and returns, so
// the routine returns with its outputs untouched; reported() then throws the
// line as a Failure, before anything is written.
void installFailureHandler();

unsigned long beginReportedCall();
void endReportedCall(unsigned long before);

// Runs `routine` (a call into the library) and throws the first failure it
// reported.
template <typename Routine>
void reported(Routine&& routine) {
    const unsigned long before = beginReportedCall();
    routine();
    endReportedCall(before);
}

// An mrcImage that releases its storage when it goes.
class Image {
public:
    Image();
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;

    mrcImage* get() { return &image_; }
    const mrcImage* get() const { return &image_; }
    mrcImage* operator->() { return &image_; }
    const mrcImage* operator->() const { return &image_; }
    _mrcImageHeader& header() { return image_.Header.Cont; }
    const _mrcImageHeader& header() const { return image_.Header.Cont; }

    double at(float x, float y, float z = 0.0f, int part = 0) const;
    void set(float x, float y, float z, double value, int part = 0);

private:
    mrcImage image_;
};

// A fresh image of the given size and mode, pixel size `pixel`, zeroed.
Image makeImage(int nx, int ny, int nz, int mode, float pixel = 1.0f);
// A new record whose header is `like`'s, with zeroed storage of its own;
// given a mode, the new record's Mode is that one.
Image makeLike(const Image& like);
Image makeLike(const Image& like, int mode);

Image readImage(const std::string& path);
void writeImage(const Image& image, const std::string& path);

// Creates the temporary "<path>.XXXXXX" that a result is written into before
// it is renamed onto path, with the permissions path has, or those of an
// ordinary new file.  Returns its descriptor and sets `temp` to its name.
int createTemporaryBeside(const std::string& path, std::string& temp);

// Writes a file through a temporary beside it renamed into place, so the
// target is either complete or absent.  `write` fills the open stream and
// returns false (after setting `error`) on failure.
void writeAtomically(const std::string& path,
                     const std::function<bool(std::FILE*, std::string& error)>& write);

// Progress on standard error, only when it is a terminal.
class Progress {
public:
    Progress(const char* what, long total);
    ~Progress();
    void step(long done);

private:
    const char* what_;
    long total_;
    int lastPercent_ = -1;
    bool enabled_;
};

// A value as a message shows it: shortest readable form, "nan", "inf".
std::string shown(double value);

// Validators shared by several subcommands.
int parseSamplingMethod(const std::string& name);

}  // namespace mrcops
