#include "batch.h"

#include "errorStream.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <new>
#include <thread>

namespace mrcops {

// Each thread keeps at most two results open at once (area's map and
// labels); the output library removes up to 256 temporaries on a signal.
constexpr unsigned kMaxThreads = 128;

void addFileArguments(CLI::App* sub, FileArguments& files, FileKind kind, const char* filesHelp) {
    if (kind == FileKind::InputOutput) {
        sub->add_option("FILES", files.files,
                        filesHelp != nullptr ? filesHelp : "IN OUT; or the inputs, with --out-dir DIR for the results");
        sub->add_option("--out-dir", files.outDir,
                        "write each input's result to DIR under the input's name (DIR is made if missing)")
            ->type_name("DIR");
    } else {
        sub->add_option("FILE", files.files, "MRC files");
    }
    sub->add_option("--list", files.list,
                    "also take the inputs from FILE, one a line ('-': standard input; blank lines and "
                    "lines starting with # are skipped)")
        ->type_name("FILE");
    sub->add_option("--threads", files.threads,
                    "threads in all (default 0: every core this process may use): files run one per "
                    "thread, and a stack's sections share the threads no file needs")
        ->type_name("N")->check(CLI::Range(0u, kMaxThreads));
    sub->add_option("--progress", files.progressSeconds,
                    "seconds between progress lines when standard error is not a terminal (0: one per "
                    "file)")
        ->type_name("SECONDS")->capture_default_str()->check(CLI::NonNegativeNumber);
}

namespace {

std::string trimmed(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

void readList(std::istream& in, std::vector<std::string>& inputs) {
    std::string line;
    while (std::getline(in, line)) {
        const std::string name = trimmed(line);
        if (!name.empty() && name[0] != '#') inputs.push_back(name);
    }
}

std::vector<std::string> inputsOf(const FileArguments& files) {
    std::vector<std::string> inputs = files.files;
    if (files.list == "-") {
        readList(std::cin, inputs);
    } else if (!files.list.empty()) {
        std::ifstream list(files.list);
        if (!list) throw Failure("--list " + files.list + ": cannot open: " + std::strerror(errno));
        readList(list, inputs);
    }
    return inputs;
}

unsigned usableCores() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

// A failure's line names the file it concerns.
std::string aboutFile(const std::string& input, const std::string& message) {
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

class Batch {
public:
    Batch(const FileCommand& command, const FileArguments& files, std::vector<FileTask> tasks)
        : command_(command), files_(files), tasks_(std::move(tasks)), texts_(tasks_.size()), ready_(tasks_.size(), 0) {}

    void run(const FileWork& work, const FailureText& failureText) {
        const size_t n = tasks_.size();
        unsigned threads = files_.threads > 0 ? files_.threads : usableCores();
        threads = static_cast<unsigned>(std::min<size_t>(threads, n));
        // A live line on a terminal, unless standard output shares the
        // terminal with text of its own.
        live_ = errorIsTerminal() && !(command_.kind == FileKind::InputsOnly && ::isatty(STDOUT_FILENO));
        lastLine_ = std::chrono::steady_clock::now();
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([this, &work, &failureText] { worker(work, failureText); });
        progress(0, 0, false);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            cv_.wait_for(lock, std::chrono::milliseconds(250));
            std::string text;
            while (printed_ < n && ready_[printed_]) text += texts_[printed_++];
            const bool finished = printed_ == n;
            const size_t done = done_, failed = failures_.size();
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
        for (std::thread& t : pool) t.join();
        if (failures_.empty()) return;
        std::sort(failures_.begin(), failures_.end());
        std::string names;
        for (size_t i : failures_) names += (names.empty() ? "" : ", ") + tasks_[i].input;
        throw Failure(std::string(command_.subcommand) + ": " + std::to_string(failures_.size()) + " of " +
                      std::to_string(n) + " files failed: " + names);
    }

private:
    void worker(const FileWork& work, const FailureText& failureText) {
        for (;;) {
            const size_t i = next_++;
            if (i >= tasks_.size()) return;
            std::string failure;
            std::string text = runOne(work, tasks_[i], failure);
            std::lock_guard<std::mutex> hold(mutex_);
            if (!failure.empty()) {
                failures_.push_back(i);
                errorLine("mrcops: " + aboutFile(tasks_[i].input, failure));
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
    std::vector<char> ready_;
    std::vector<size_t> failures_;
    std::atomic<size_t> next_{0};
    size_t done_ = 0, printed_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool live_ = false, linesShown_ = false;
    size_t shownDone_ = SIZE_MAX;
    std::chrono::steady_clock::time_point lastLine_;
};

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return a == b || (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
                      sa.st_ino == sb.st_ino);
}

void makeDirectory(const std::string& dir, const std::string& option) {
    for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
        const std::string part = dir.substr(0, at);
        if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            throw Failure(option + " " + part + ": cannot create: " + std::strerror(errno));
        if (at == std::string::npos) break;
    }
    struct stat info;
    if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw Failure(option + " " + dir + ": not a directory");
}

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
    const bool several = !files.list.empty() || !files.outDir.empty() || (!inputOutput && files.files.size() > 1);
    if (!several) {
        if (files.files.empty()) throw Failure(inputOutput ? "FILES is required: IN OUT" : "FILE is required");
        if (inputOutput && files.files.size() != 2)
            throw Failure(files.files.size() < 2 ? "OUT is required (or several inputs with --out-dir DIR)"
                                                 : "several inputs need --out-dir DIR for their results");
        const FileTask task{files.files[0], inputOutput ? files.files[1] : "", false, 0,
                            files.threads > 0 ? files.threads : usableCores()};
        std::string text;
        try {
            text = work(task);
        } catch (const std::bad_alloc&) {
            if (failureText) std::fputs(failureText(task.input, "out of memory").c_str(), stdout);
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
    if (inputOutput) {
        if (files.outDir.empty()) throw Failure("--list needs --out-dir DIR for the results");
        std::map<std::string, std::string> taken;
        for (const std::string& in : inputs) {
            const std::string out = resultName(files.outDir, in, command.extension);
            const auto [other, fresh] = taken.emplace(out, in);
            if (!fresh)
                throw Failure(other->second + " and " + in + " would both be written to " + out);
            tasks.push_back({in, out, true, tasks.size()});
        }
        makeDirectory(files.outDir, "--out-dir");
        for (const FileTask& task : tasks)
            if (sameFile(task.input, task.output))
                throw Failure(task.input + ": its result " + task.output +
                              " would replace it: choose another --out-dir");
    } else {
        for (const std::string& in : inputs) tasks.push_back({in, "", true, tasks.size()});
    }
    // Fewer files than threads: each file's sections share what is left.
    const unsigned total = files.threads > 0 ? files.threads : usableCores();
    const unsigned perFile = std::max(1u, total / static_cast<unsigned>(std::min<size_t>(total, tasks.size())));
    for (FileTask& task : tasks) task.threads = perFile;
    quietSingleProgress();
    Batch(command, files, std::move(tasks)).run(work, failureText);
}

}  // namespace mrcops
