// memoryAllocate / memoryFree: malloc and free with the package's failure
// rule (message and exit status 1 instead of a null result).
#include "memoryAllocate.h"

#include <cstdio>
#include <cstdlib>

extern "C" void* memoryAllocate(size_t size, const char* message) {
    // malloc(0) may return null, which callers would take for storage; one
    // byte keeps every successful result a real, freeable pointer.
    void* ptr = std::malloc(size == 0 ? 1 : size);
    if (ptr == nullptr) {
        std::fprintf(stderr, "memoryAllocate: cannot allocate %zu bytes %s\n", size,
                     message != nullptr ? message : "");
        std::fflush(stderr);
        std::exit(1);
    }
    return ptr;
}

extern "C" void memoryFree(void* ptr) { std::free(ptr); }
