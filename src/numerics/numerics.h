/*
 * numerics.h: numerical utilities on single-precision scalars and arrays:
 * bracketing a minimum of a function of one variable, fitting a straight
 * line, and normally distributed pseudo-random numbers.
 * Compiles as C99 and as C++.
 */
#ifndef MRCOPS_NUMERICS_H
#define MRCOPS_NUMERICS_H

#include <stdint.h>

#include "gammq.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Brackets a minimum of f: starting from *x1 and *x2 (*x3 is not read), walks
 * downhill with golden-ratio steps (1.618034) and parabolic vertices (a
 * vertex at most 100 times the last step away) until x2 lies between x1 and
 * x3 with f(x2) <= f(x1) and f(x2) <= f(x3).  The bracket may come back in
 * increasing or decreasing order; *f1, *f2, *f3 receive f at the three
 * abscissae.  f is called once per abscissa the walk visits, on the caller's
 * thread.  Single precision, except the steps that place a new abscissa
 * (double, rounded once).  Nothing is reported: a function without a minimum
 * in the downhill direction ends with infinite abscissae, and one that
 * returns NaN ends the walk where it stands. */
void mnbrak(float* x1, float* x2, float* x3, float* f1, float* f2, float* f3,
            float (*f)(float));

/* Least-squares fit of y = intercept + slope * x to points 1..n of x and y
 * (element 0 is not read).  flagWeight 0: unweighted, the standard deviations
 * scaled by the rms residual with n - 2 degrees of freedom, goodness 1, sigma
 * not read; any other value: weights 1 / sigma[i]^2, goodness =
 * gammq((n - 2) / 2, chiSquare / 2).  Needs n >= 3, not all x equal and, when
 * weighted, no zero sigma.  Every sum is single precision, so the points
 * must lie near 0 against their spread: 2000 points of x = 30000, 30001,
 * ... on an exact line give a slope 0.1% off and a chi-square of 260, and
 * ordinates near 5e5 lose the slope's fourth digit.  fitCentred does the fit
 * for such data, centred in double. */
void fit(const float x[], const float y[], int32_t n, const float sigma[], int32_t flagWeight,
         float* intercept, float* slope, float* sigmaIntercept, float* sigmaSlope,
         float* chiSquare, float* goodness);

/* One standard normal deviate (mean 0, standard deviation 1) from the
 * process-wide rand(), each uniform deviate rand() x 2^-31: method 0 the sum
 * of twelve uniform deviates minus 6 (so within +-6), 1 Box-Muller, 2
 * Marsaglia's polar method (1 and 2 hand out the second deviate of a pair on
 * the next call and share one pending flag); any other value returns the
 * previous result (0 before the first).  Double precision.  Seed with srand()
 * for draws that repeat.  Keeps module-level state and is not safe for
 * concurrent use. */
double randomNormalGet(long method);

/* What fitCentred returns. */
enum {
    fitCentredDone = 0,
    fitCentredTooFewPoints = 1,  /* n < 3 */
    fitCentredZeroSigma = 2,     /* a weighted fit with a sigma[i] of 0 */
    fitCentredNoSpread = 3,      /* the abscissae are all equal: no line */
    fitCentredNoMemory = 4       /* no memory for the n centred abscissae */
};

/* fit of y = intercept + slope * x with the abscissae x[1..n] in double
 * (element 0 of every array is not read), both axes centred: x on its mean c
 * and y on its mean d (weighted by 1 / sigma[i]^2 when flagWeight is not 0),
 * computed in double; t = x - c and u = y - d, rounded to float, go to fit
 * with sigma and flagWeight, and the line is shifted back in double:
 * intercept = a_u - slope c + d, its variance sigmaIntercept_u^2 +
 * c^2 sigmaSlope^2 + 2 c m sigmaSlope^2 with m the (weighted) mean of the t
 * fit saw; both rounded to float.  slope, its deviation, chiSquare and
 * goodness are fit's own.  So points far from 0 against their spread, along
 * either axis (x near 1e5, y near 5e5), cost no precision beyond y's own
 * rounding to float.  sigma is not read when flagWeight is 0.  Returns
 * fitCentredDone; on any other value the outputs are unchanged and fit is
 * not called.  x and y should be finite and within the float range (NaN
 * gives NaN results). */
int fitCentred(const double x[], const float y[], int32_t n, const float sigma[], int32_t flagWeight,
               float* intercept, float* slope, float* sigmaIntercept, float* sigmaSlope,
               float* chiSquare, float* goodness);

#ifdef __cplusplus
}
#endif

#endif
