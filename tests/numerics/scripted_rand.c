/* Written in C so that the definition matches the C library's declaration
 * of rand() exactly and replaces it at link time. */
#include "scripted_rand.h"

#include <stdio.h>
#include <stdlib.h>

#define SCRIPT_MAX 64

static int script[SCRIPT_MAX];
static size_t scriptLength;
static size_t calls;

void scriptedRandSet(const int* values, size_t count) {
    if (count > SCRIPT_MAX) count = SCRIPT_MAX;
    for (size_t i = 0; i < count; i++) script[i] = values[i];
    scriptLength = count;
    calls = 0;
}

size_t scriptedRandCalls(void) { return calls; }

int rand(void) {
    if (calls >= scriptLength) {
        fprintf(stderr, "scripted rand: call %zu past the end of a script of %zu values\n",
                calls + 1, scriptLength);
        fflush(stderr);
        _Exit(3);
    }
    return script[calls++];
}
