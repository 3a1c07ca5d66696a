/*
 * Hands out large aligned blocks and keeps released ones for later requests. allocateReused
 * searches the kept blocks before it asks allocateLarge, and releaseReused either keeps a block or
 * frees it. One record under a mutex, shared by all threads, maps each block to its size, which a
 * bare pointer does not tell; such a block must therefore go back through releaseReused and not
 * std::free.
 */
#include "largeBuffer.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace imagejobs {

namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;

}  // namespace

void adviseLargePages(void* p, std::size_t bytes) {
#if defined(__linux__)
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(p);
    // Rounded inwards to whole 2 MiB pages, so the advice stays inside the block: 5 MiB from
    // address 1 MiB covers 2 MiB to 6 MiB.
    const std::uintptr_t first = (start + kHuge - 1) / kHuge * kHuge;
    const std::uintptr_t end = (start + bytes) / kHuge * kHuge;
    if (p != nullptr && end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

void* allocateLarge(std::size_t bytes) {
    bytes = std::max<std::size_t>(bytes, 1);
    const std::size_t alignment = bytes >= kHuge ? kHuge : 64;
    void* p = nullptr;
    if (posix_memalign(&p, alignment, (bytes + alignment - 1) / alignment * alignment) != 0) return nullptr;
    if (alignment == kHuge) adviseLargePages(p, bytes);
    return p;
}

namespace {

// Smaller blocks cost the kernel little to clear: they are not kept.
constexpr std::size_t kReusedLeast = std::size_t{4} << 20;

struct Reused {
    std::mutex lock;
    std::unordered_map<void*, std::size_t> size;  // every block given out or kept
    std::vector<void*> kept;                       // released, oldest first
    std::size_t keptBytes = 0;

    // The caller holds the lock.
    void drop(std::size_t at) {
        void* p = kept[at];
        keptBytes -= size[p];
        size.erase(p);
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(at));
        std::free(p);
    }
};

// Never destroyed: a job's thread may release a plane while the process
// ends.
Reused& reused() {
    static Reused* r = new Reused;
    return *r;
}

}  // namespace

void* allocateReused(std::size_t bytes) {
    bytes = std::max<std::size_t>(bytes, 1);
    Reused& r = reused();
    {
        const std::lock_guard<std::mutex> hold(r.lock);
        std::size_t best = r.kept.size();
        for (std::size_t i = 0; i < r.kept.size(); ++i) {
            const std::size_t have = r.size[r.kept[i]];
            // Best fit: the smallest kept block that is large enough but at most about twice the
            // request. A 64 MiB block serves requests of 32 to 64 MiB.
            if (have >= bytes && have / 2 <= bytes && (best == r.kept.size() || have < r.size[r.kept[best]])) best = i;
        }
        if (best < r.kept.size()) {
            void* p = r.kept[best];
            // The entry in size stays, with the block's full size rather than this request's, so
            // that its release counts it correctly.
            r.keptBytes -= r.size[p];
            r.kept.erase(r.kept.begin() + static_cast<std::ptrdiff_t>(best));
            return p;
        }
    }
    // Done without the lock, so other threads can take and release blocks meanwhile.
    void* p = allocateLarge(bytes);
    const std::lock_guard<std::mutex> hold(r.lock);
    if (p == nullptr) {
        while (!r.kept.empty()) r.drop(0);
        p = allocateLarge(bytes);
        if (p == nullptr) return nullptr;
    }
    r.size[p] = bytes;
    return p;
}

void releaseReused(void* p) {
    if (p == nullptr) return;
    Reused& r = reused();
    const std::lock_guard<std::mutex> hold(r.lock);
    const std::size_t bytes = r.size[p];
    if (bytes < kReusedLeast || bytes > kReusedMost) {
        r.size.erase(p);
        std::free(p);
        return;
    }
    // Trimming starts at the oldest, and this block alone fits within kReusedMost, so it is never
    // the one dropped here.
    r.kept.push_back(p);
    r.keptBytes += bytes;
    while (r.keptBytes > kReusedMost) r.drop(0);
}

}  // namespace imagejobs
