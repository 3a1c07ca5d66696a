#include "cgroupLimits.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace imagejobs {
namespace {

struct Hierarchy {
    bool v2;
    std::string mountRoot;   // the part of the hierarchy mounted there
    std::string mountPoint;  // under `root`
};

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// mountinfo writes a blank, tab, newline or backslash of a path as \ooo.
std::string unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
            text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool listHas(const std::string& commaList, const std::string& item) {
    std::istringstream in(commaList);
    for (std::string part; std::getline(in, part, ',');)
        if (part == item) return true;
    return false;
}

// The cgroup hierarchies that can hold a limit of `controller`: cgroup2,
// and a v1 hierarchy with that controller.
std::vector<Hierarchy> hierarchies(const std::string& root, const std::string& controller) {
    std::vector<Hierarchy> found;
    std::ifstream in(root + "/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> w = words(line);
        // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
        size_t dash = 6;
        while (dash < w.size() && w[dash] != "-") ++dash;
        if (dash + 3 >= w.size()) continue;
        const std::string& type = w[dash + 1];
        const bool v2 = type == "cgroup2";
        if (!v2 && !(type == "cgroup" && listHas(w[dash + 3], controller))) continue;
        found.push_back({v2, unescaped(w[3]), root + unescaped(w[4])});
    }
    return found;
}

// The cgroup of this process in v2 ("0::PATH") or in v1's hierarchy of
// `controller` ("N:cpu,cpuacct:PATH"); empty when there is none.
std::string cgroupPath(const std::string& root, bool v2, const std::string& controller) {
    std::ifstream in(root + "/proc/self/cgroup");
    for (std::string line; std::getline(in, line);) {
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string id = line.substr(0, first);
        const std::string controllers = line.substr(first + 1, second - first - 1);
        if (v2 ? id == "0" && controllers.empty() : listHas(controllers, controller)) return line.substr(second + 1);
    }
    return "";
}

// visit(directory, v2) for the process's cgroup of `controller` and each
// of its parents up to the mount point, in every hierarchy that has it.
template <typename Visit>
void alongTheCgroup(const std::string& root, const std::string& controller, Visit&& visit) {
    for (const Hierarchy& h : hierarchies(root, controller)) {
        std::string path = cgroupPath(root, h.v2, controller);
        if (path.empty() || path[0] != '/') continue;
        // Inside a container the hierarchy may be mounted from the cgroup
        // down: the path then starts with the part mounted.
        if (h.mountRoot != "/" && path.compare(0, h.mountRoot.size(), h.mountRoot) == 0 &&
            (path.size() == h.mountRoot.size() || path[h.mountRoot.size()] == '/'))
            path = path.substr(h.mountRoot.size());
        else if (h.mountRoot != "/")
            path = "/";
        for (;;) {
            visit(h.mountPoint + (path == "/" ? "" : path), h.v2);
            if (path == "/" || path.empty()) break;
            const size_t slash = path.find_last_of('/');
            path = slash == 0 ? "/" : path.substr(0, slash);
        }
    }
}

long long numberIn(const std::string& text, bool* ok) {
    std::istringstream in(text);
    long long v = 0;
    *ok = static_cast<bool>(in >> v);
    return v;
}

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The CPUs one cgroup directory's quota allows; 0 for none.
long long directoryLimit(const std::string& dir, bool v2) {
    long long quota = 0, period = 0;
    bool quotaRead = false, periodRead = false;
    if (v2) {
        // "QUOTA PERIOD", or "max PERIOD" for none.
        const std::vector<std::string> w = words(firstLine(dir + "/cpu.max"));
        if (w.size() != 2) return 0;
        quota = numberIn(w[0], &quotaRead);
        period = numberIn(w[1], &periodRead);
    } else {
        // A quota of -1: none.
        quota = numberIn(firstLine(dir + "/cpu.cfs_quota_us"), &quotaRead);
        period = numberIn(firstLine(dir + "/cpu.cfs_period_us"), &periodRead);
    }
    if (!quotaRead || !periodRead || quota <= 0 || period <= 0) return 0;
    return quota / period + (quota % period != 0 ? 1 : 0);
}

// The bytes one cgroup directory's memory limit leaves; -1 for none.
long long directoryMemoryLeft(const std::string& dir, bool v2) {
    bool limitRead = false, usageRead = false;
    // v2 writes "max" for no limit; v1 a number near 2^63 for none.
    const long long limit = numberIn(firstLine(dir + (v2 ? "/memory.max" : "/memory.limit_in_bytes")), &limitRead);
    const long long usage = numberIn(firstLine(dir + (v2 ? "/memory.current" : "/memory.usage_in_bytes")), &usageRead);
    if (!limitRead || limit <= 0 || limit >= (1LL << 62)) return -1;
    if (!usageRead || usage < 0) return limit;
    return limit > usage ? limit - usage : 0;
}

}  // namespace

int cgroupCpuLimit(const std::string& root) {
    long long limit = 0;
    alongTheCgroup(root, "cpu", [&](const std::string& dir, bool v2) {
        const long long here = directoryLimit(dir, v2);
        if (here > 0 && (limit == 0 || here < limit)) limit = here;
    });
    return limit > 0 ? static_cast<int>(limit < 1 << 20 ? limit : 1 << 20) : 0;
}

long long cgroupMemoryLeft(const std::string& root) {
    long long left = -1;
    alongTheCgroup(root, "memory", [&](const std::string& dir, bool v2) {
        const long long here = directoryMemoryLeft(dir, v2);
        if (here >= 0 && (left < 0 || here < left)) left = here;
    });
    return left;
}

long long memoryAvailable(const std::string& root) {
    std::ifstream in(root + "/proc/meminfo");
    for (std::string line; std::getline(in, line);) {
        // "MemAvailable:   12345678 kB"
        const std::vector<std::string> w = words(line);
        if (w.size() < 2 || w[0] != "MemAvailable:") continue;
        bool read = false;
        const long long kib = numberIn(w[1], &read);
        if (!read || kib < 0 || kib > (1LL << 52)) return -1;
        return kib * 1024;
    }
    return -1;
}

}  // namespace imagejobs
