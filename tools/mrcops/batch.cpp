/*
 * Runs a command's work on one file in the calling thread, or on many files through a pool of
 * threads. runFiles settles the inputs and result names first and refuses clashes, so a refused
 * run has done no work. For many files it hands the tasks to a Batch, whose workers pass a memory
 * gate, do the work and leave their text to be printed in input order by the calling thread. One
 * file's failure is reported and the rest go on; the run throws at its end. The other functions
 * add the command line options, name results, and judge whether two paths are one file or a result
 * is complete.
 */
#include "batch.h"

#include "errorStream.h"
#include "memoryGate.h"

#include "mrcImageFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace mrcops {

// Each thread keeps at most two results open at once (area's map and
// labels); the output library removes up to 256 temporaries on a signal.
constexpr unsigned kMaxThreads = 128;

// The options write straight into files, and the --progress callback keeps a reference to it, so
// files must outlive the parsing of sub.
void addFileArguments(CLI::App* sub, FileArguments& files, FileKind kind, const char* filesHelp) {
    if (kind == FileKind::InputOutput) {
        sub->add_option("FILES", files.files,
                        filesHelp != nullptr ? filesHelp : "IN OUT; or the inputs, with --out-dir DIR for the results");
        sub->add_option("--out-dir", files.outDir,
                        "write each input's result to DIR under the input's name (DIR is made if missing)")
            ->type_name("DIR");
        sub->add_flag("--skip-existing", files.skipExisting,
                      "keep a result that is already there and complete (an MRC file whose header reads and "
                      "whose pixels are all there; a whole PNG or plate file) and skip its input, as a rerun of a "
                      "job cut short wants");
    } else {
        sub->add_option("FILE", files.files, "MRC files");
    }
    sub->add_option("--list", files.list,
                    "also take the inputs from FILE, one a line ('-': standard input; blank lines and "
                    "lines starting with # are skipped)")
        ->type_name("FILE");
    sub->add_option("--threads", files.threads,
                    "threads in all (default 0: the CPUs this process may use): files run one per "
                    "thread, and a stack's sections share the threads no file needs")
        ->type_name("N")->check(CLI::Range(0u, kMaxThreads));
    // The value alone cannot tell a typed default from an absent option, so the callback records
    // that it was given; runFiles needs that for a run on one file.
    sub->add_option("--progress", files.progressSeconds,
                    "seconds between progress lines when standard error is not a terminal (0: one per "
                    "file); given, a run on one file also shows its sections so")
        ->type_name("SECONDS")->capture_default_str()->check(CLI::NonNegativeNumber)
        ->each([&files](const std::string&) { files.progressGiven = true; });
    // With false, AsSizeValue counts K and KB alike as 1024, so 4K gives 4096.
    sub->add_option("--memory", files.memory,
                    "bytes (K, M, G suffixes: 1024s) the files in flight may hold together (default: the memory "
                    "available, within the cgroup's limit); files wait their turn for it, and one always runs")
        ->type_name("BYTES")->transform(CLI::AsSizeValue(false));
}

// inPlaceOffered is set even when the user leaves the flag out: it lets a refusal suggest
// --in-place just for the commands that have it.
void addInPlace(CLI::App* sub, FileArguments& files) {
    files.inPlaceOffered = true;
    sub->add_flag("--in-place", files.inPlace,
                  "let a result replace its own input (OUT naming IN, or an --out-dir holding the inputs); it "
                  "is still written whole beside it and renamed into place");
}

// An input is kept under its name and, if it can be found, under its device and inode. emplace
// keeps the first entry, so a file given twice or through a link is reported by the name added
// first. A missing input is no error here and is known by its name alone.
void RunInputs::add(const std::string& name) {
    names_.emplace(name, name);
    struct stat info;
    if (::stat(name.c_str(), &info) == 0)
        files_.emplace(std::make_pair(static_cast<unsigned long long>(info.st_dev),
                                      static_cast<unsigned long long>(info.st_ino)),
                       name);
}

// The name is tried first, which also finds inputs that do not exist; then stat, which follows
// symbolic links, finds an input reached by another path. The pointer is into this object's maps
// and lasts no longer than they do.
const std::string* RunInputs::namedBy(const std::string& path) const {
    const auto name = names_.find(path);
    if (name != names_.end()) return &name->second;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return nullptr;
    const auto file = files_.find(std::make_pair(static_cast<unsigned long long>(info.st_dev),
                                                 static_cast<unsigned long long>(info.st_ino)));
    return file != files_.end() ? &file->second : nullptr;
}

// Throws if result is one of the run's inputs. The one exception is a task's main output replacing
// that task's own input under --in-place; a further result, or another task's input, is refused
// even then. Without reads there is nothing to check against.
void refuseReplacingInput(const FileTask& task, const std::string& result) {
    if (task.reads == nullptr) return;
    const std::string* input = task.reads->namedBy(result);
    if (input == nullptr) return;
    // namedBy may answer with another spelling of the task's input, so differing names still need
    // the file comparison.
    const bool own = *input == task.input || sameFile(*input, task.input);
    if (own && task.reads->inPlace() && result == task.output) return;
    const bool inPlaceWould = own && result == task.output && task.reads->inPlaceOffered();
    if (task.several)
        throw Failure(task.input + ": its result " + result + " would replace " +
                      (own ? "it" : "the input " + *input) + ": choose another --out-dir" +
                      (inPlaceWould ? " (or --in-place)" : ""));
    throw Failure(result + ": the result would replace the input" +
                  (*input == result ? "" : " " + *input + " (the same file)") + ": name another result" +
                  (inPlaceWould ? ", or give --in-place to replace it" : ""));
}

namespace {

// Taking "\r" off as well lets a list with CRLF line ends name the same files; a line of blanks
// alone gives an empty string.
std::string trimmed(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

// The names --list gives: its file (a regular file or a pipe) or standard
// input, read whole within the text inputs' limit (textInput.h).
void readList(const std::string& list, std::vector<std::string>& inputs) {
    std::string text;
    try {
        text = readText(list, "-");
    } catch (const Failure& failure) {
        throw Failure("--list " + std::string(failure.what()));
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string entry = trimmed(line);
        // The test comes after trimming, so an indented # line is skipped too. A file whose name
        // starts with # can still be listed as ./#name.
        if (!entry.empty() && entry[0] != '#') inputs.push_back(entry);
    }
}

// Names from the command line come before those of the list, and this order becomes the order of
// the tasks and of their printed texts.
std::vector<std::string> inputsOf(const FileArguments& files) {
    std::vector<std::string> inputs = files.files;
    if (!files.list.empty()) readList(files.list, inputs);
    return inputs;
}

// --threads N, or for 0 the CPUs this process may use (the jobs' rule,
// mrcImageJob.h), at most kMaxThreads.
unsigned threadsAsked(const FileArguments& files) {
    const int n = mrcImageJobThreadCount(static_cast<int>(files.threads));
    return std::min(static_cast<unsigned>(n), kMaxThreads);
}

// Every result of a task against what the run reads.
void refuseReplacingInputs(const FileCommand& command, const FileTask& task) {
    refuseReplacingInput(task, task.output);
    if (command.moreResults)
        for (const std::string& result : command.moreResults(task)) refuseReplacingInput(task, result);
}

// A failure's line names the file it concerns.
std::string aboutFile(const std::string& input, const std::string& message) {
    // The colon is part of the comparison: for input a.mrc, "a.mrc: bad" is left as it is, while
    // "a.mrc2: bad" still gets "a.mrc: " in front.
    if (message.compare(0, input.size() + 1, input + ":") == 0) return message;
    return input + ": " + message;
}

std::string runOne(const FileWork& work, const FileTask& task, std::string& failure) {
    try {
        return work(task);
    } catch (const std::bad_alloc&) {
        failure = "out of memory";
    } catch (const std::exception& e) {
        failure = e.what();
        if (failure.empty()) failure = "failed";
    }
    return "";
}

// Whether every result of a task is there and complete (--skip-existing);
// the first that is there but not complete says why in *why.
bool resultsComplete(const FileCommand& command, const FileTask& task, std::string* why) {
    std::vector<std::string> results{task.output};
    if (command.moreResults)
        for (const std::string& more : command.moreResults(task)) results.push_back(more);
    const auto complete = command.complete ? command.complete : completeMrcFile;
    for (const std::string& result : results) {
        struct stat info;
        // A missing result returns with *why untouched, so callers can tell "not made yet", which
        // they pass over in silence, from "there but incomplete", which they report.
        if (::stat(result.c_str(), &info) != 0) return false;
        std::string fault;
        if (!complete(result, &fault)) {
            *why = result + ": " + (fault.empty() ? "not complete" : fault);
            return false;
        }
    }
    return true;
}

double memoryNeedOf(const FileCommand& command, const FileTask& task) {
    try {
        return command.memoryNeed ? command.memoryNeed(task) : defaultMemoryNeed(task);
    } catch (const std::exception&) {
        return 0.0;  // the work itself says what is wrong with the file
    }
}

// "2 GiB", "700 MiB", "12 bytes": the units --memory's suffixes count in.
std::string sizeText(double bytes) {
    char text[48];
    if (!std::isfinite(bytes)) return "no limit";
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (unit < 4 && bytes >= 1024.0) {
        bytes /= 1024.0;
        ++unit;
    }
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.3g %s", bytes, units[unit]);
    return text;
}

// One run over many files. Workers take task indices from next_ and, under mutex_, store each text
// and raise the counts; the thread in run prints. mutex_ guards texts_, ready_, failures_, done_,
// printed_ and skipped_ while workers live. The fields about shown progress belong to run's thread
// alone and need no lock.
class Batch {
public:
    // command and files are held by reference and must outlive the object. texts_ and ready_ take
    // their size from tasks_, which works because tasks_ is declared before them and so is filled
    // first.
    Batch(const FileCommand& command, const FileArguments& files, std::vector<FileTask> tasks, double budget)
        : command_(command), files_(files), tasks_(std::move(tasks)), texts_(tasks_.size()), ready_(tasks_.size(), 0),
          gate_(budget) {}

    // Starts the workers, then prints and shows progress until every text is out. A failed file
    // does not stop the others; the Failure naming all failed files is thrown after the workers
    // are joined.
    void run(const FileWork& work, const FailureText& failureText) {
        const size_t n = tasks_.size();
        unsigned threads = threadsAsked(files_);
        threads = static_cast<unsigned>(std::min<size_t>(threads, n));
        // A live line on a terminal, unless standard output shares the
        // terminal with text of its own.
        live_ = errorIsTerminal() && !(command_.kind == FileKind::InputsOnly && ::isatty(STDOUT_FILENO));
        lastLine_ = std::chrono::steady_clock::now();
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([this, &work, &failureText] { worker(work, failureText); });
        // Puts "0/N files" on a live line at once. In a log this first call prints nothing unless
        // the chosen interval has already passed.
        progress(0, 0, false);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // No condition is needed, since each turn looks at the state afresh and a spurious or
            // missed wake-up costs at most one short wait. The time limit also lets timed progress
            // lines appear while no file finishes.
            cv_.wait_for(lock, std::chrono::milliseconds(250));
            // Only the unbroken run of ready texts from printed_ on is taken. If files 1 and 2
            // finish before file 0, nothing is printed until 0 is ready, and then all three go out
            // in order.
            std::string text;
            while (printed_ < n && ready_[printed_]) text += texts_[printed_++];
            const bool finished = printed_ == n;
            const size_t done = done_, failed = failures_.size();
            // Printing is done without the lock, so a slow reader of standard output does not hold
            // up workers that want to store results; the counts were copied while it was held.
            lock.unlock();
            if (!text.empty()) {
                std::fputs(text.c_str(), stdout);
                std::fflush(stdout);
            }
            progress(done, failed, finished);
            lock.lock();
            if (finished) break;
        }
        lock.unlock();
        // Once all workers are joined, skipped_ and failures_ can be read without the lock.
        for (std::thread& t : pool) t.join();
        if (skipped_ > 0)
            errorLine(std::string("mrcops ") + command_.subcommand + ": " + std::to_string(skipped_) + " of " +
                      std::to_string(n) + " files skipped: their results exist (--skip-existing)");
        if (failures_.empty()) return;
        // Failures were noted in the order they happened; sorting the indices names the files in
        // input order.
        std::sort(failures_.begin(), failures_.end());
        std::string names;
        for (size_t i : failures_) names += (names.empty() ? "" : ", ") + tasks_[i].input;
        throw Failure(std::string(command_.subcommand) + ": " + std::to_string(failures_.size()) + " of " +
                      std::to_string(n) + " files failed: " + names);
    }

private:
    void worker(const FileWork& work, const FailureText& failureText) {
        for (;;) {
            // The atomic increment gives each index to exactly one worker, without the mutex.
            const size_t i = next_++;
            if (i >= tasks_.size()) return;
            const FileTask& task = tasks_[i];
            std::string incomplete;
            if (files_.skipExisting && resultsComplete(command_, task, &incomplete)) {
                // A skipped file passes the gate too, with a need of zero, so the gate is entered
                // once for every index whichever way the file goes.
                gate_.enter(i, 0.0);
                gate_.leave(0.0);
                std::lock_guard<std::mutex> hold(mutex_);
                texts_[i] = command_.skippedText ? command_.skippedText(task) : "";
                ready_[i] = 1;
                ++done_;
                ++skipped_;
                cv_.notify_one();
                continue;
            }
            if (!incomplete.empty()) errorLine("mrcops: " + incomplete + ": made again");
            const double need = memoryNeedOf(command_, task);
            // exchange makes this note appear once a run, however many files wait; it is reached
            // only when enter returns true.
            if (gate_.enter(i, need) && !waitNoted_.exchange(true))
                errorLine(std::string("mrcops ") + command_.subcommand + ": files wait for memory: " +
                          sizeText(gate_.budget()) + " for the files in flight, " + task.input + " foreseen to need " +
                          sizeText(need));
            std::string failure;
            std::string text = runOne(work, task, failure);
            // The same need that was entered is given back, and before the mutex is taken. runOne
            // has caught the work's exceptions, so a failed file gives its share back too.
            gate_.leave(need);
            std::lock_guard<std::mutex> hold(mutex_);
            if (!failure.empty()) {
                failures_.push_back(i);
                errorLine("mrcops: " + aboutFile(tasks_[i].input, failure));
                // A failed file still gets a text, empty if the command has none for failures,
                // because the printing in run would stop for good at an index that never became
                // ready.
                text = failureText ? failureText(tasks_[i].input, failure) : "";
            }
            texts_[i] = std::move(text);
            ready_[i] = 1;
            ++done_;
            cv_.notify_one();
        }
    }

    // "12/40 files, 1 failed" on the live line, "12 of 40 files done, 1
    // failed" in a log.
    std::string counts(size_t done, size_t failed, bool live) const {
        std::string text = std::to_string(done) + (live ? "/" : " of ") + std::to_string(tasks_.size()) +
                           (live ? " files" : " files done");
        if (failed > 0) text += ", " + std::to_string(failed) + " failed";
        return text;
    }

    // Called from run's thread alone. The live line is redrawn when the count changes. In a log,
    // an interval of 0 asks for a line when the count has moved, so two files finishing within one
    // turn share a line; otherwise a line is due once the interval has passed since the last one.
    void progress(size_t done, size_t failed, bool finished) {
        if (live_) {
            if (finished) {
                clearProgressLine();
            } else if (done != shownDone_ || shownDone_ == SIZE_MAX) {
                showProgressLine(std::string(command_.subcommand) + ": " + counts(done, failed, true));
                shownDone_ = done;
            }
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        const bool due = files_.progressSeconds == 0.0
                             ? done != shownDone_ && done > 0
                             : std::chrono::duration<double>(now - lastLine_).count() >= files_.progressSeconds;
        // A run that printed progress ends its log with the final count.
        if (due || (finished && linesShown_ && done != shownDone_)) {
            errorLine(std::string("mrcops ") + command_.subcommand + ": " + counts(done, failed, false));
            lastLine_ = now;
            shownDone_ = done;
            linesShown_ = true;
        }
    }

    const FileCommand& command_;
    const FileArguments& files_;
    std::vector<FileTask> tasks_;
    std::vector<std::string> texts_;
    // Set together with texts_[i]; it tells a finished file with an empty text from one still in
    // work.
    std::vector<char> ready_;
    std::vector<size_t> failures_;
    // Runs past the number of tasks at the end, as each worker draws one index too many before it
    // stops.
    std::atomic<size_t> next_{0};
    size_t done_ = 0, printed_ = 0, skipped_ = 0;
    MemoryGate gate_;
    std::atomic<bool> waitNoted_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool live_ = false, linesShown_ = false;
    // SIZE_MAX stands for "nothing shown yet", which differs from a shown count of 0.
    size_t shownDone_ = SIZE_MAX;
    std::chrono::steady_clock::time_point lastLine_;
};

}  // namespace

// The extension is taken off only if the path ends in it: out.mrc with section 7 and ".mrc" gives
// out_0007.mrc, but out.dat with ".png" gives out.dat_0007.png. Section numbers above 9999 simply
// grow wider.
std::string sectionResultName(const std::string& path, int z, const std::string& extension) {
    std::string stem = path;
    if (stem.size() > extension.size() && stem.compare(stem.size() - extension.size(), extension.size(), extension) == 0)
        stem.erase(stem.size() - extension.size());
    char number[16];
    std::snprintf(number, sizeof number, "_%04d", z);
    return stem + number + extension;
}

// Estimates from the header: the data's bytes, doubled for unsigned bytes, plus 16 bytes a voxel.
// A 100 x 100 x 10 file with 200000 data bytes counts as 1800000. An unreadable file counts as 0,
// which leaves the error to the work itself.
double defaultMemoryNeed(const FileTask& task) {
    Image header;
    mrcFileFacts facts;
    if (mrcFileDescribe(header.get(), &facts, task.input.c_str(), nullptr, 0) != 0) return 0.0;
    const _mrcImageHeader& h = header.header();
    const double held = static_cast<double>(facts.dataBytes) * (facts.unsignedBytes ? 2.0 : 1.0);
    // The first factor is a double, so the whole product is computed in double and large
    // dimensions cannot overflow an int.
    return held + 16.0 * static_cast<double>(h.N.x) * h.N.y * h.N.z;
}

bool completeMrcFile(const std::string& path, std::string* why) {
    mrcImageHeader header;
    char message[512];
    if (mrcFileReadHeader(&header, nullptr, path.c_str(), message, sizeof message) == 0) return true;
    // The reader's line names the file first.
    std::string text = message;
    // The path is taken off because resultsComplete puts it in front again.
    if (text.compare(0, path.size() + 2, path + ": ") == 0) text.erase(0, path.size() + 2);
    if (why != nullptr) *why = text;
    return false;
}

namespace {

// Inode numbers repeat from one file system to the next, so the device has to match too.
bool sameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A path's directory and last name, trailing slashes left out: "d/x" is
// ("d", "x"), "x" is (".", "x").
std::pair<std::string, std::string> directoryAndName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {".", path};
    // A slash at position 0 is itself the directory: "/x" gives ("/", "x") and not an empty
    // directory.
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

// Equal text is enough even for missing files. If either exists, both must, with the same inode.
// If neither does, the last names must match and the directories be one, so d/x and ./d/x agree
// before x is made.
bool sameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat sa, sb;
    const bool aIs = ::stat(a.c_str(), &sa) == 0, bIs = ::stat(b.c_str(), &sb) == 0;
    if (aIs || bIs) return aIs && bIs && sameInode(sa, sb);
    const auto [aDir, aName] = directoryAndName(a);
    const auto [bDir, bName] = directoryAndName(b);
    return aName == bName && ::stat(aDir.c_str(), &sa) == 0 && ::stat(bDir.c_str(), &sb) == 0 && sameInode(sa, sb);
}

// Makes each leading part in turn: a/b/c gives a, a/b, a/b/c. The search starts at 1 so that a
// leading slash does not yield an empty part.
void makeDirectory(const std::string& dir, const std::string& option) {
    for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
        const std::string part = dir.substr(0, at);
        if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            throw Failure(option + " " + part + ": cannot create: " + std::strerror(errno));
        if (at == std::string::npos) break;
    }
    // mkdir also says EEXIST for a plain file of that name, so success above does not yet prove
    // that dir is a directory.
    struct stat info;
    if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw Failure(option + " " + dir + ": not a directory");
}

// Only the last dot splits the name, and a dot at the very start does not count. With dir out and
// suffix _x, in/a.b.mrc gives out/a.b_x.mrc if extension is empty and out/a.b_x.png if it is
// ".png".
std::string resultName(const std::string& dir, const std::string& input, const std::string& extension,
                       const std::string& suffix) {
    const size_t slash = input.find_last_of('/');
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    std::string own;
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) {
        own = name.substr(dot);
        name.erase(dot);
    }
    name += suffix + (extension.empty() ? own : extension);
    return dir.empty() ? name : (dir.back() == '/' ? dir : dir + "/") + name;
}

void runFiles(const FileArguments& files, const FileCommand& command, const FileWork& work,
              const FailureText& failureText) {
    const bool inputOutput = command.kind == FileKind::InputOutput;
    if (files.skipExisting && files.inPlace)
        throw Failure("--skip-existing and --in-place: a result that replaces its input is always there");
    // --list or --out-dir chooses the many-file path even for a single input. Without them, two
    // names mean IN OUT for a command with results, but two inputs for one without.
    const bool several = !files.list.empty() || !files.outDir.empty() || (!inputOutput && files.files.size() > 1);
    if (!several) {
        if (files.files.empty()) throw Failure(inputOutput ? "FILES is required: IN OUT" : "FILE is required");
        if (inputOutput && files.files.size() != 2)
            throw Failure(files.files.size() < 2 ? "OUT is required (or several inputs with --out-dir DIR)"
                                                 : "several inputs need --out-dir DIR for their results");
        // The task points to reads, which therefore has to live until the work is done. The shared
        // inputs are added so that no result can replace them either.
        RunInputs reads(files.inPlace, files.inPlaceOffered);
        reads.add(files.files[0]);
        for (const std::string& shared : command.sharedInputs) reads.add(shared);
        const FileTask task{files.files[0], inputOutput ? files.files[1] : "", false, 0,
                            threadsAsked(files), &reads};
        if (inputOutput) refuseReplacingInputs(command, task);
        if (files.progressGiven) singleProgressInLog(files.progressSeconds);
        std::string incomplete;
        if (files.skipExisting && resultsComplete(command, task, &incomplete)) {
            errorLine("mrcops: " + task.output + " exists and is complete: " + task.input + " skipped (--skip-existing)");
            if (command.skippedText) std::fputs(command.skippedText(task).c_str(), stdout);
            return;
        }
        if (!incomplete.empty()) errorLine("mrcops: " + incomplete + ": made again");
        std::string text;
        try {
            text = work(task);
        } catch (const std::bad_alloc&) {
            if (failureText) std::fputs(failureText(task.input, "out of memory").c_str(), stdout);
            // An out-of-memory error carries no file name, so it is thrown anew with one; other
            // exceptions go on unchanged, after the failure text is printed.
            throw Failure(aboutFile(task.input, "out of memory"));
        } catch (const std::exception& e) {
            if (failureText) std::fputs(failureText(task.input, e.what()).c_str(), stdout);
            throw;
        }
        std::fputs(text.c_str(), stdout);
        return;
    }
    const std::vector<std::string> inputs = inputsOf(files);
    if (inputs.empty()) throw Failure("--list " + files.list + " names no files");
    std::vector<FileTask> tasks;
    RunInputs reads(files.inPlace, files.inPlaceOffered);
    // Every input is recorded before the first check, so a result is compared with the inputs of
    // later tasks as well as its own.
    for (const std::string& in : inputs) reads.add(in);
    for (const std::string& shared : command.sharedInputs) reads.add(shared);
    if (inputOutput) {
        if (files.outDir.empty()) throw Failure("--list needs --out-dir DIR for the results");
        // Maps each result to the input that claimed it. With --out-dir out, a/x.mrc and b/x.mrc
        // both give out/x.mrc and are refused, as is one input listed twice.
        std::map<std::string, std::string> taken;
        for (const std::string& in : inputs) {
            const std::string out = resultName(files.outDir, in, command.extension);
            const auto [other, fresh] = taken.emplace(out, in);
            if (!fresh)
                throw Failure(other->second + " and " + in + " would both be written to " + out);
            tasks.push_back({in, out, true, tasks.size(), 1, &reads});
        }
        for (const FileTask& task : tasks) refuseReplacingInputs(command, task);
        // Comes after all the checks, so a refused run leaves no new directory behind.
        makeDirectory(files.outDir, "--out-dir");
    } else {
        for (const std::string& in : inputs) tasks.push_back({in, "", true, tasks.size(), 1, &reads});
    }
    // Fewer files than threads: each file's sections share what is left.
    const unsigned total = threadsAsked(files);
    // 16 threads for 5 files give 3 each; 4 threads for 10 files give 1 each. Whole-number
    // division keeps files times threads within the total, and the check for empty inputs above
    // keeps the divisor from being 0 for lack of tasks.
    const unsigned perFile = std::max(1u, total / static_cast<unsigned>(std::min<size_t>(total, tasks.size())));
    for (FileTask& task : tasks) task.threads = perFile;
    quietSingleProgress();
    // The results' directories are flushed once, after the last file and
    // before the run reports success.
    outputFileBatch* results = inputOutput ? outputFileBatchNew() : nullptr;
    if (inputOutput && results == nullptr) throw Failure("out of memory");
    setResultBatch(results);
    char message[512] = "";
    try {
        // The memory the files in flight may hold: --memory, or what the
        // machine and the cgroup leave at the start (the tool's own is
        // counted out already).
        const long long available = mrcImageJobAvailableMemory();
        // A negative files.memory means the option was not given, so --memory 0 is a real budget
        // of zero. If the available memory is unknown too, the budget is infinite.
        const double budget = files.memory >= 0.0 ? files.memory
                              : available >= 0     ? static_cast<double>(available)
                                                   : HUGE_VAL;
        Batch(command, files, std::move(tasks), budget).run(work, failureText);
    } catch (...) {
        // The batch is ended on this path too, for the files that did succeed. An error from that
        // is only printed, so that the first exception is the one the caller sees.
        setResultBatch(nullptr);
        if (outputFileBatchEnd(results, message, sizeof message) != 0) errorLine(std::string("mrcops: ") + message);
        throw;
    }
    // The batch is detached before it is ended, so no later result can join one that is gone. An
    // error in ending it fails the run even if every file's work succeeded.
    setResultBatch(nullptr);
    if (outputFileBatchEnd(results, message, sizeof message) != 0) throw Failure(message);
}

}  // namespace mrcops
