/*
 * memoryAllocate.h: the package's allocation routine.
 *
 * memoryAllocate returns storage of `size` bytes (a zero size is a valid
 * request and gives a pointer that memoryFree accepts).  A request it cannot
 * meet is reported through the failure handler (mrcFailure.h) with the line
 * "memoryAllocate: cannot allocate SIZE bytes MESSAGE": the default handler
 * writes it to standard error and ends the process with exit status 1, so
 * callers under it need not test the result.  Under a host's handler that
 * returns, memoryAllocate returns NULL.  memoryFree releases what
 * memoryAllocate returned; a null pointer is ignored.  Compiles as C99 and
 * as C++.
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
