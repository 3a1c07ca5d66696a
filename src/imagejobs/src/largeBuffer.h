// Memory for large buffers that are touched all over (planes of the search,
// the Fourier transforms' rows): in 2 MiB pages where the kernel offers them,
// since a fault per small page (and a TLB miss per row of a column pass)
// costs a good part of the work.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace imagejobs {

// At least `bytes` (1 at least), aligned to 64 bytes or more; null when
// memory runs out.  Released with std::free.
void* allocateLarge(std::size_t bytes);

// Asks for 2 MiB pages for the whole 2 MiB pages within [p, p + bytes), as
// allocateLarge does for its blocks: memory not yet touched is then faulted
// in a 2 MiB page at a time rather than 512 small ones.  Advice only: the
// memory means the same with or without it.
void adviseLargePages(void* p, std::size_t bytes);

struct LargeFree {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using LargeBuffer = std::unique_ptr<T, LargeFree>;

// The same, for buffers that each call of a job fills before it reads them
// (the Fourier transforms' planes): a block released with releaseReused is
// kept, up to kReusedMost bytes in all, for the next request of about its
// size (from half its size up), so that a job run again on images of one
// size takes its planes without the kernel clearing fresh pages for them.
// Its contents are whatever the last user left.  When memory runs out, the
// kept blocks go first.
constexpr std::size_t kReusedMost = std::size_t{512} << 20;
void* allocateReused(std::size_t bytes);
void releaseReused(void* p);

struct ReusedFree {
    void operator()(void* p) const { releaseReused(p); }
};
template <typename T>
using ReusedBuffer = std::unique_ptr<T, ReusedFree>;

}  // namespace imagejobs
