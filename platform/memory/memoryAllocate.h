/*
 * memoryAllocate.h: the package's allocation routine.
 *
 * memoryAllocate returns storage of `size` bytes (a zero size is a valid
 * request and gives a pointer that memoryFree accepts).  It never returns on
 * failure: it writes the caller's `message` and the size to standard error
 * and ends the process with exit status 1, so callers need not test the
 * result.  memoryFree releases what memoryAllocate returned; a null pointer
 * is ignored.  Compiles as C99 and as C++.
 */
#ifndef MEMORYALLOCATE_H
#define MEMORYALLOCATE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* memoryAllocate(size_t size, const char* message);
void  memoryFree(void* ptr);

#ifdef __cplusplus
}
#endif

#endif /* MEMORYALLOCATE_H */
