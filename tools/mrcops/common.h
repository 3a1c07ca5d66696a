// Shared pieces of the mrcops subcommands: failures, owned images, output
// files and progress on a terminal.
#pragma once

#include "mrcImage.h"
#include "outputFile.h"

#include <CLI/CLI.hpp>

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace mrcops {

// Bad input or a failed step: main prints "mrcops: <what>" and exits 2.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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
// A new record whose header is `like`'s, with storage of its own.
Image makeLike(const Image& like);

// A result file being written (outputFile.h): once committed it is complete
// in place; an output dropped before that leaves the path as it was.
class Output {
public:
    // Failure when nothing can be written at path.
    explicit Output(const std::string& path);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    const std::string& path() const { return path_; }
    outputFile* get() { return out_; }
    int descriptor() const { return outputFileDescriptor(out_); }
    // A failed write is reported by the commit.
    void write(const void* data, size_t bytes) { outputFileWrite(out_, data, bytes); }
    void commit();
    // Puts several outputs in place together: all of them, or none.
    static void commitAll(std::initializer_list<Output*> outputs);

private:
    std::string path_;
    outputFile* out_;
};

Image readImage(const std::string& path);
void writeImage(const Image& image, const std::string& path);
// Writes image into an output, committed by the caller.
void writeImage(const Image& image, Output& out);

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

// Each subcommand registers itself on the application.
void addInfo(CLI::App& app);
void addPaste(CLI::App& app);
void addResample(CLI::App& app);
void addArea(CLI::App& app);
void addFind(CLI::App& app);
void addCtf(CLI::App& app);
void addFit(CLI::App& app);
void addRandn(CLI::App& app);
void addPng(CLI::App& app);
void addToIp(CLI::App& app);
void addDemo(CLI::App& app);

}  // namespace mrcops
