// Runs a fuzz target once on every file named on the command line (files in
// a named directory included), so that builds without libFuzzer still replay
// the seed corpus and every input that once broke the code.
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

// Each argument of main goes to replay, which descends into directories by calling itself and
// hands anything else to replayFile to be read whole and passed to the target. An unreadable path
// comes back as false without stopping the walk, and a counter shared through a pointer tells main
// whether it met any file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Weak, so a target without an initializer still links; the address is then null, which main tests
// before calling.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool replayFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    // Printed before the target runs, so after a crash the last such line names the input.
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return true;
}

bool replay(const std::string& path, int* files)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        std::fprintf(stderr, "replay: no such file or directory: %s\n", path.c_str());
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        // Counted before opening, so a lone unreadable file gives exit status 1, not 2.
        ++*files;
        return replayFile(path);
    }
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
        std::fprintf(stderr, "replay: cannot list %s\n", path.c_str());
        return false;
    }
    bool ok = true;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Following "." would recurse into the same directory again; other dot names are skipped
        // here but replayed when named as arguments.
        if (name == "." || name == ".." || name[0] == '.') continue;
        // The call stands left of && so that it still runs after an earlier failure.
        ok = replay(path + "/" + name, files) && ok;
    }
    closedir(dir);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    bool ok = true;
    int files = 0;
    for (int i = 1; i < argc; ++i) ok = replay(argv[i], &files) && ok;
    // Also reached when the only argument is a missing path or an empty directory, so status 2
    // takes precedence over 1.
    if (files == 0) {
        std::fprintf(stderr, "replay: no inputs given\n");
        return 2;
    }
    std::fprintf(stderr, "replay: %d inputs, no fault\n", files);
    return ok ? 0 : 1;
}
