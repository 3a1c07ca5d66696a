/*
 * Holds what the subcommands share: turning library failures into exceptions, making, reading and
 * writing images, showing progress, and finishing a result before it is written. Library calls
 * that return a status have their message thrown as a Failure, while routines that only report
 * through the failure handler are bracketed by a begin and an end call. A result passes through
 * finishResult, which sets statistics, mode, extended header and label, and then through an
 * Output, which is discarded unless committed. The history command, the result batch and the
 * progress settings are process-wide, while the first failure message belongs to its thread.
 */
#include "common.h"

#include "mrcFailure.h"
#include "mrcImageConvert.h"
#include "mrcImageFile.h"
#include "mrcImageModes.h"
#include "textInput.h"

#include "errorStream.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace mrcops {

namespace {

// Per thread: many files run at once, and each routine's failure is its own.
thread_local std::string g_firstFailure;

// Later messages are dropped until beginReportedCall clears the text, so the one reported is the
// first.
void keepFirstFailure(const char* /*routine*/, const char* message) {
    if (g_firstFailure.empty()) g_firstFailure = message;
}

}  // namespace

void installFailureHandler() { mrcFailureHandlerSet(keepFirstFailure); }

// The returned count has to be handed to endReportedCall on the same thread, since the message
// kept in between is thread-local.
unsigned long beginReportedCall() {
    g_firstFailure.clear();
    return mrcFailureCount();
}

// The count decides whether anything failed, not the text, so a failure with an empty message
// still throws.
void endReportedCall(unsigned long before) {
    if (mrcFailureCount() == before) return;
    // A line of trailing blanks (one routine's own words end in a space).
    std::string line = g_firstFailure;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    throw Failure(line.empty() ? "a library routine failed" : line);
}

namespace {

// Storage for the image its header describes.
void allocate(Image& image) {
    const _mrcImageHeader& h = image.header();
    // The header must already hold the final size and mode, since the storage is made from it.
    if (mrcInit(image.get(), nullptr) != 0)
        throw Failure("cannot make a " + std::to_string(h.N.x) + " x " + std::to_string(h.N.y) + " x " +
                      std::to_string(h.N.z) + " image of mode " + std::to_string(h.Mode));
}

}  // namespace

Image makeImage(int nx, int ny, int nz, int mode, float pixel) {
    Image image;
    mrcimage::freshHeader(image->Header, nx, ny, nz, mode, pixel);
    allocate(image);
    return image;
}

Image makeLike(const Image& like) { return makeLike(like, like.header().Mode); }

// Takes over the header, labels and pixel size included, but copies no pixel values. The mode is
// changed before allocating so that the storage fits the new mode and not the old one.
Image makeLike(const Image& like, int mode) {
    Image image;
    std::memcpy(&image.get()->Header, &like.get()->Header, sizeof(mrcImageHeader));
    image.header().Mode = mode;
    allocate(image);
    return image;
}

// The path "-" reads standard input, and stdinName then stands in for the file name. The text is
// copied by its length, so embedded zero bytes survive, and the library's buffer is freed here.
std::string readText(const std::string& path, const char* stdinName) {
    char* text = nullptr;
    size_t length = 0;
    char message[512];
    const int read = path == "-" ? textInputReadDescriptor(STDIN_FILENO, stdinName, &text, &length, message,
                                                           sizeof message)
                                 : textInputRead(path.c_str(), &text, &length, message, sizeof message);
    if (read != textInputDone) throw Failure(message);
    std::string whole(text, length);
    textInputFree(text);
    return whole;
}

Image readImage(const std::string& path) {
    Image image;
    char message[512];
    if (mrcFileRead(image.get(), path.c_str(), message, sizeof message) != 0) throw Failure(message);
    return image;
}

// If writing throws, the Output is destroyed without a commit and what was written is discarded.
void writeImage(const Image& image, const std::string& path) {
    Output out(path);
    writeImage(image, out);
    out.commit();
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

// Reached with a live handle only when nothing was committed; commitAll leaves the pointer null.
Output::~Output() { outputFileDiscard(out_); }

namespace {
// Null means that each commit stands on its own; otherwise commits from all threads go through
// this batch.
std::atomic<outputFileBatch*> g_resultBatch{nullptr};
}  // namespace

void setResultBatch(outputFileBatch* batch) { g_resultBatch = batch; }

void Output::commit() { commitAll({this}); }

// Hands all the outputs to one library call, so that results belonging together are committed
// together. Each Output gives up its handle before the call, because its destructor would
// otherwise discard a handle the commit has already released. An Output can therefore be committed
// only once.
void Output::commitAll(std::initializer_list<Output*> outputs) {
    std::vector<outputFile*> files;
    for (Output* o : outputs) {
        files.push_back(o->out_);
        o->out_ = nullptr;  // the commit releases it, whatever the result
    }
    char message[512];
    outputFileBatch* batch = g_resultBatch.load();
    const int committed = batch != nullptr
                              ? outputFileCommitAllInBatch(batch, files.data(), files.size(), message, sizeof message)
                              : outputFileCommitAll(files.data(), files.size(), message, sizeof message);
    if (committed != 0) throw Failure(message);
}

namespace {
std::atomic<bool> g_singleProgress{true};
// Seconds between a single run's lines in a log; negative: none.
std::atomic<double> g_singleProgressEvery{-1.0};
// A plain string without a lock, so it must be set before any threads that write labels start.
std::string g_historyCommand = "mrcops";
}  // namespace

void quietSingleProgress() { g_singleProgress = false; }

void singleProgressInLog(double seconds) { g_singleProgressEvery = seconds; }

// At most one of live_ and log_ is true, as one needs a terminal and the other needs its absence.
// Both require a positive total, which also keeps the percentages from dividing by zero. The
// settings are read here, so changing them later does not affect a Progress that already exists.
Progress::Progress(const char* what, long total, const char* unit)
    : what_(what),
      total_(total),
      unit_(unit),
      live_(errorIsTerminal() && total > 0 && g_singleProgress),
      log_(!errorIsTerminal() && total > 0 && g_singleProgress && g_singleProgressEvery.load() >= 0.0),
      every_(g_singleProgressEvery.load()),
      lastLine_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
    // Clears the line only if one was drawn.
    if (live_ && lastShown_ >= 0) clearProgressLine();
}

// The percentage is cut, not rounded: 37 of 150 is 24.67 and shows as 24%, so 100% appears only
// when everything is done.
std::string Progress::counted(long done, bool live) const {
    char text[160];
    if (unit_ != nullptr)
        std::snprintf(text, sizeof text, live ? "%s: %ld/%ld %s" : "mrcops %s: %ld of %ld %s done", what_, done,
                      total_, unit_);
    else
        std::snprintf(text, sizeof text, live ? "%s: %3d%%" : "mrcops %s: %d%% done", what_,
                      static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total_)));
    return text;
}

// On a terminal the line is redrawn when its number changes; in a log, lines are spaced by time.
// With every_ at 60, a run that ends after 40 seconds prints nothing, while one that printed at 60
// seconds and ends at 75 also prints its final count.
void Progress::step(long done) {
    if (live_) {
        // Percent lines change only when the percentage does.
        const long shown = unit_ != nullptr ? done : static_cast<long>(100.0 * static_cast<double>(done) /
                                                                         static_cast<double>(total_));
        if (shown == lastShown_) return;
        lastShown_ = shown;
        showProgressLine(counted(done, true));
        return;
    }
    if (!log_ || done == lastShown_) return;
    const auto now = std::chrono::steady_clock::now();
    // An interval of zero logs every step that differs from the last one logged.
    const bool due = every_ == 0.0 || std::chrono::duration<double>(now - lastLine_).count() >= every_;
    // A run that printed a line ends with the last.
    if (due || (done == total_ && linesShown_)) {
        errorLine(counted(done, false));
        lastLine_ = now;
        lastShown_ = done;
        linesShown_ = true;
    }
}

// The job keeps a pointer to this object for its reports, so the JobRun must stay at the same
// address and outlive the job.
JobRun::JobRun(const char* what, unsigned threads, const char* unit) : job_{}, what_(what), unit_(unit) {
    job_.progress = step;
    job_.progressData = this;
    job_.threads = static_cast<int>(threads);
}

int JobRun::step(void* data, long done, long total) {
    // The job says how many steps it has with its first report.
    JobRun& run = *static_cast<JobRun*>(data);
    // The total of the first report is kept; totals given later are ignored.
    if (!run.progress_) run.progress_ = std::make_unique<Progress>(run.what_, total, run.unit_);
    run.progress_->step(done);
    return 0;
}

void setHistoryCommand(const std::string& subcommandAndOptions) {
    g_historyCommand = "mrcops " + subcommandAndOptions;
}

namespace {

// A path ending in a slash is returned whole, since nothing follows the slash.
std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

// The label's date: now, in local time; or, for results that must come out
// the same byte for byte, SOURCE_DATE_EPOCH (seconds since 1970, UTC), as
// reproducible builds set it.
std::string labelDate() {
    // Not time(), which reads the clock as of the last tick and can still
    // say the second before one that the precise clock has already reached.
    struct timespec now;
    time_t when = clock_gettime(CLOCK_REALTIME, &now) == 0 ? now.tv_sec : time(nullptr);
    bool utc = false;
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        char* end = nullptr;
        errno = 0;
        // The first character must be a digit because strtoll itself would accept leading blanks
        // and a sign. Clearing errno beforehand makes an overflow recognisable. A value that fails
        // any test is ignored, and the label then carries the current local time.
        const long long seconds = std::strtoll(epoch, &end, 10);
        // Up to the last second of year 9999, which the label's format holds.
        if (*epoch >= '0' && *epoch <= '9' && *end == '\0' && errno == 0 && seconds <= 253402300799LL) {
            when = static_cast<time_t>(seconds);
            utc = true;
        }
    }
    struct tm parts;
    char date[32];
    // A time that cannot be converted or formatted gives an empty date, which leaves the label
    // more room for text.
    if ((utc ? gmtime_r(&when, &parts) : localtime_r(&when, &parts)) == nullptr ||
        strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &parts) == 0)
        return "";
    return date;
}

}  // namespace

// Fills the label exactly: text padded to room, one blank, then the date. With MRC's 80-character
// labels and the 19-character date, room is 60. Text that is too long is first rebuilt with the
// inputs' directories dropped, and if it still does not fit it is cut to 57 characters plus "...".
// The padding puts the date at the right edge.
std::string historyLabel(const std::vector<std::string>& inputs) {
    const std::string dateText = labelDate();
    const char* date = dateText.c_str();
    const size_t room = MRC_MAX_LABEL_LEN - 1 - std::strlen(date);
    std::string text = g_historyCommand;
    for (const std::string& in : inputs) text += " " + in;
    if (text.size() > room) {
        text = g_historyCommand;
        for (const std::string& in : inputs) text += " " + baseName(in);
    }
    if (text.size() > room) text = text.substr(0, room - 3) + "...";
    text.resize(room, ' ');
    return text + " " + date;
}

void appendLabel(Image& image, const std::string& label) { appendLabel(image.header(), label); }

void appendLabel(_mrcImageHeader& h, const std::string& label) {
    // The count comes from the file's header, so it is clamped before it is used as an index.
    int used = h.LabelN < 0 ? 0 : (h.LabelN > MRC_MAX_LABEL_N ? MRC_MAX_LABEL_N : h.LabelN);
    if (used == MRC_MAX_LABEL_N) {
        // When the label list is full, the first label stays, the second is dropped and the rest
        // move down one, which frees the last slot. The ranges overlap, hence memmove.
        std::memmove(h.Label[1], h.Label[2], static_cast<size_t>(MRC_MAX_LABEL_N - 2) * MRC_MAX_LABEL_LEN);
        used = MRC_MAX_LABEL_N - 1;
    }
    // Blank-padded to the full width, as the field's programs write them.
    std::memset(h.Label[used], ' ', MRC_MAX_LABEL_LEN);
    // A longer label is cut to the field, and no terminating zero is written.
    std::memcpy(h.Label[used], label.data(), std::min<size_t>(label.size(), MRC_MAX_LABEL_LEN));
    h.LabelN = used + 1;
}

// Without a source, null goes to the library's copy routine.
void carryExtendedHeader(Image& result, const Image* from) {
    if (mrcImageExtendedHeaderCopy(result.get(), from != nullptr ? from->get() : nullptr) != 0)
        throw Failure("out of memory for the extended header");
}

namespace {

// "mrcops: out.mrc: mode 0 (8-bit signed) cannot hold 12 values: clipped to
// its range; 3 NaN stored as 0".
void reportClipping(const ResultMode& how, const lmrcImageConvertCount& count) {
    // A conversion that lost nothing prints nothing.
    if (count.clipped == 0 && count.nanToZero == 0) return;
    const mrcImageModeInfo* info = mrcImageModeFind(static_cast<mrcImageMode>(how.mode));
    std::string text = (how.path.empty() ? std::string("result") : how.path) + ": mode " +
                       std::to_string(how.mode) + " (" + (info != nullptr ? info->name : "?") + ")";
    const std::string values = std::to_string(count.clipped) + (count.clipped == 1 ? " value" : " values");
    // For a scaled result the limit was the range chosen for scaling, not what the mode can hold,
    // so the message names that range.
    if (count.clipped > 0 && how.scaled) {
        text += ": " + values + " outside the range scaled onto it, " + shown(how.low) + " to " + shown(how.high) +
                ", clipped to its ends";
    } else if (count.clipped > 0) {
        const bool half = how.mode == mrcHalfFloatImage;
        text += " cannot hold " + values + (half ? ": stored as infinity" : ": clipped to its range");
    }
    if (count.nanToZero > 0)
        text += std::string(count.clipped > 0 ? ";" : ":") + " " + std::to_string(count.nanToZero) +
                " NaN stored as 0";
    errorLine("mrcops: " + text);
}

}  // namespace

// Makes a computed image ready to write. A negative mode keeps the result's own, and an equal mode
// is converted only when scaling is asked for, since scaling changes the values even then. The
// label goes on last, to whichever image is kept, so result may hold a different image and mode on
// return.
void finishResult(Image& result, const Image* extendedFrom, const std::vector<std::string>& inputs,
                  const ResultMode& how) {
    mrcStatDataSet(result.get(), 0);
    if (how.mode >= 0 && (how.mode != result.header().Mode || how.scaled)) {
        Image converted;
        lmrcImageConvertCount count{0, 0};
        mrcImageJob job{};
        job.threads = static_cast<int>(how.threads);
        char message[256];
        const int status = how.scaled ? lmrcImageConvertModeScaled(converted.get(), &count, result.get(), how.mode,
                                                                   how.low, how.high, &job, message, sizeof message)
                                      : lmrcImageConvertMode(converted.get(), &count, result.get(), how.mode, &job,
                                                             message, sizeof message);
        if (status != mrcImageJobDone) throw Failure(message);
        // extendedFrom may be the result itself: its header goes over first.
        carryExtendedHeader(converted, extendedFrom);
        result = std::move(converted);
        reportClipping(how, count);
    } else {
        carryExtendedHeader(result, extendedFrom);
    }
    appendLabel(result, historyLabel(inputs));
}

// Checked separately from apply, so that a bad value can be refused before any file is read.
void PixelSizeOverride::check() const {
    if (given) checkQuantity(mrcImageJobPixelSize, angpix, "--angpix");
}

void PixelSizeOverride::apply(Image& image) const {
    if (given) image.header().Length = {angpix, angpix, angpix};
}

// Throws for the first listed axis whose pixel size is zero, negative, infinite or NaN; NaN fails
// the comparison with zero. Any letter other than x or y is read as z, and an empty list demands
// nothing.
void needPixelSize(const Image& image, const std::string& path, const std::string& axes) {
    const mrcImageParaTypeRealCoord& length = image.header().Length;
    for (const char axis : axes) {
        const float pixel = axis == 'x' ? length.x : axis == 'y' ? length.y : length.z;
        if (pixel > 0.0f && std::isfinite(pixel)) continue;
        throw Failure(path + ": the pixel size along " + axis + " is " + shown(pixel) +
                      ": give it with --angpix A, or set it in the file with mrcops header " + path +
                      " --set-pixel A");
    }
}

// Six significant digits at most, so a float 0.1 widened to double prints as 0.1 and not as
// 0.100000001.
std::string shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

void checkQuantity(int quantity, double value, const std::string& option) {
    char message[512];
    if (mrcImageJobCheckQuantity(quantity, value, option.c_str(), message, sizeof message) != mrcImageJobDone)
        throw Failure(message);
}

}  // namespace mrcops
