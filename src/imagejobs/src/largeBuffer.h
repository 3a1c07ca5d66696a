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

struct LargeFree {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using LargeBuffer = std::unique_ptr<T, LargeFree>;

}  // namespace imagejobs
