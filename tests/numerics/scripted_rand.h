/* A scripted stand-in for the C library's rand(), linked into a test program
 * in its place: rand() hands out the script in order and counts its calls. */
#ifndef SCRIPTED_RAND_H
#define SCRIPTED_RAND_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copies up to 64 values; a call past the end of the script ends the
 * process with status 3, so a runaway draw loop cannot hang the test. */
void scriptedRandSet(const int* values, size_t count);
size_t scriptedRandCalls(void);

#ifdef __cplusplus
}
#endif

#endif
