/*
 * ctfWeightBatch.h: the CTF library's optional batch form, a row of weights
 * in one call.
 *
 * weights(ctf, R, n, out, mode) sets out[i] = ctfWeightForCorrection(ctf,
 * R[i], mode) for i = 0 .. n-1, and weights2D(ctf, X, Y, n, out, mode)
 * out[i] = ctfWeightForCorrection2D(ctf, X[i], Y[i], mode), bit for bit;
 * what a row shares (the wavelength) is worked out once.
 *
 * The library publishes the table ctfWeightBatchTable beside the two weight
 * functions, in the same object module.  A caller asks
 * ctfWeightBatchOfLinkedLibrary(): it returns the table only when one is
 * linked and its single entries are the very weight functions the caller
 * calls; otherwise NULL, and the caller makes the single calls, so that a
 * stand-in of the weights sees exactly those.  The table is referenced
 * weakly: a program without it links and runs unchanged.
 *
 * Compiles as C99 and as C++.
 */
#ifndef CTFWEIGHTBATCH_H
#define CTFWEIGHTBATCH_H

#include <stddef.h>

#include "ctfWeight.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ctfWeightBatch {
    /* The single functions this table belongs with. */
    float (*weight)(ctfInfo* ctf, float R, long mode);
    float (*weight2D)(ctfInfo* ctf, float X, float Y, long mode);

    void (*weights)(ctfInfo* ctf, const float* R, size_t n, float* out, long mode);
    void (*weights2D)(ctfInfo* ctf, const float* X, const float* Y, size_t n, float* out, long mode);
} ctfWeightBatch;

#if defined(__GNUC__) && !defined(CTF_WEIGHT_BATCH_DEFINING)
extern const ctfWeightBatch ctfWeightBatchTable __attribute__((weak));
#endif

static inline const ctfWeightBatch* ctfWeightBatchOfLinkedLibrary(void)
{
#if defined(__GNUC__) && !defined(CTF_WEIGHT_BATCH_DEFINING)
    const ctfWeightBatch* table = &ctfWeightBatchTable;
    if (table != NULL && table->weight == &ctfWeightForCorrection &&
        table->weight2D == &ctfWeightForCorrection2D)
        return table;
#endif
    return NULL;
}

#ifdef __cplusplus
}
#endif

#endif /* CTFWEIGHTBATCH_H */
