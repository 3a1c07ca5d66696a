// memoryAllocate / memoryFree: malloc and free with the package's failure
// rule: a request that cannot be met is reported (mrcFailure.h) instead of
// answered with a null result the caller might not test.
#include "memoryAllocate.h"

#include "mrcFailure.h"

#include <cstdlib>

extern "C" void* memoryAllocate(size_t size, const char* message) {
    // malloc(0) may return null, which callers would take for storage; one
    // byte keeps every successful result a real, freeable pointer.
    void* ptr = std::malloc(size == 0 ? 1 : size);
    if (ptr == nullptr)
        mrcFailureReport("memoryAllocate", "memoryAllocate: cannot allocate %zu bytes %s", size,
                         message != nullptr ? message : "");
    return ptr;
}

extern "C" void memoryFree(void* ptr) { std::free(ptr); }
