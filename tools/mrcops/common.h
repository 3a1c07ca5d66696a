// Shared pieces of the mrcops subcommands: failures, owned images, output
// files and progress on a terminal.  Free of the command line (CLI11 is in
// subcommands.h), so every unit that uses these compiles fast.
#pragma once

#include "mrcImage.h"
#include "mrcImageCore.hpp"
#include "mrcImageJob.h"
#include "outputFile.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

// An mrcImage that releases its storage when it goes; its pixels go in
// blocks of rows through mrcimage::readRows (mrcImageCore.hpp).
using Image = mrcimage::Image;

// A fresh image of the given size and mode, pixel size `pixel`, zeroed.
Image makeImage(int nx, int ny, int nz, int mode, float pixel = 1.0f);
// A new record whose header is `like`'s, with zeroed storage of its own;
// given a mode, the new record's Mode is that one.
Image makeLike(const Image& like);
Image makeLike(const Image& like, int mode);

// A result file being written (outputFile.h): once committed it is complete
// in place; an output dropped before that leaves the path as it was.  While
// a batch is set (many files in one run, batch.h), commits leave the
// directories' flush to the batch's end.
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

// The batch the commits of every thread go into, or none (nullptr).
void setResultBatch(outputFileBatch* batch);

// The whole text of the file at path, or of standard input for "-" (named
// stdinName in messages): a regular file or a pipe within the text inputs'
// limit (textInput.h); Failure with the reader's line.
std::string readText(const std::string& path, const char* stdinName);

Image readImage(const std::string& path);
void writeImage(const Image& image, const std::string& path);
// Writes image into an output, committed by the caller.
void writeImage(const Image& image, Output& out);

// Progress of one long step: on a terminal a live line ("what: 12/100
// sections", or "what: NN%" for steps without a unit); in a log, once
// singleProgressInLog has said how often, a line "mrcops what: 12 of 100
// sections done" (or "NN% done") that often and one when all are done.
// Nothing while many files run (their progress line is theirs, batch.h).
class Progress {
public:
    // `unit` names the steps ("sections"); null: their share in percent.
    Progress(const char* what, long total, const char* unit = nullptr);
    ~Progress();
    void step(long done);

private:
    std::string counted(long done, bool live) const;

    const char* what_;
    long total_;
    const char* unit_;
    long lastShown_ = -1;
    bool live_, log_;
    double every_;
    std::chrono::steady_clock::time_point lastLine_;
    bool linesShown_ = false;
};

// Turns the single-step progress lines off while many files run.
void quietSingleProgress();

// A run on one file shows its steps in a log too: a line every `seconds`
// (0: at every step), as --progress asks.
void singleProgressInLog(double seconds);

// How a library job runs for a subcommand: its steps shown as Progress does,
// `unit` naming them, a stack's sections on `threads` threads.
class JobRun {
public:
    JobRun(const char* what, unsigned threads, const char* unit = nullptr);
    JobRun(const JobRun&) = delete;
    JobRun& operator=(const JobRun&) = delete;
    const mrcImageJob* get() const { return &job_; }

private:
    static int step(void* data, long done, long total);
    mrcImageJob job_;
    const char* what_;
    const char* unit_;
    // Made by the job's first report, also of a run declared const.
    mutable std::unique_ptr<Progress> progress_;
};

// What made a result, for its history label: the command as typed (argv[0]
// shown as "mrcops"), with its file arguments replaced by the one result's
// inputs.  Set once the command line has been read.
void setHistoryCommand(const std::string& subcommandAndOptions);
// The label a result made from `inputs` gets: the command, shortened to fit
// (file names first lose their directories, then the text is cut and ends
// in "..."), and the local date and time at the end of the 80 characters.
std::string historyLabel(const std::vector<std::string>& inputs);

// Appends a label to the header, as IMOD's programs do: into the next free
// slot, or, with all MRC_MAX_LABEL_N in use, after dropping the oldest but
// the first (label 0, usually the one that says where the data came from).
void appendLabel(Image& image, const std::string& label);
void appendLabel(_mrcImageHeader& header, const std::string& label);

// The extended header of a result: `from`'s, where the result's sections
// mean what from's meant, or none (and EXTTYP blank) when from is null.
void carryExtendedHeader(Image& result, const Image* from);

// The MRC mode a result is written in (--mode), and what names it when the
// conversion clips.
struct ResultMode {
    int mode = -1;         // 0, 1, 2, 6 or 12; -1 keeps the result's own
    std::string path;      // the result, as the clipping line names it
    unsigned threads = 1;  // sections converted at once
    bool scaled = false;   // low .. high mapped onto the integer mode's range
    double low = 0.0, high = 0.0;
};

// What every image result gets before it is written: its statistics, the
// mode asked for (lmrcImageConvertMode, or lmrcImageConvertModeScaled when
// scaled, in the result's own mode too; values the mode cannot hold are
// counted on standard error, "mrcops: PATH: mode M ... N values clipped"),
// its extended header (as carryExtendedHeader) and its history label.
void finishResult(Image& result, const Image* extendedFrom, const std::vector<std::string>& inputs,
                  const ResultMode& mode = {});

// --angpix A (RELION's name for it): the pixel size, in Angstrom, used
// instead of the header's on every axis, for a file that has none or a
// wrong one; its results record it.
struct PixelSizeOverride {
    bool given = false;  // false: the header's
    float angpix = 0.0f;
    // Failure outside the range of a pixel size (mrcImageJobCheckQuantity).
    void check() const;
    void apply(Image& image) const;
};

// Throws Failure naming the axis when `image`, read from `path`, has no
// positive pixel size along an axis the work needs (axes: "x", "y", "z" in
// any number), pointing at the two ways to give one: --angpix, and
// mrcops header PATH --set-pixel A.
void needPixelSize(const Image& image, const std::string& path, const std::string& axes);

// A value as a message shows it: shortest readable form, "nan", "inf".
std::string shown(double value);

// A physical quantity given as `option` (an mrcImageJobQuantity: a pixel
// size, a defocus, kV, ...) in the range real data has in its unit, or a
// Failure naming the option, the unit and the range (mrcImageJob.h).
void checkQuantity(int quantity, double value, const std::string& option);

}  // namespace mrcops
