/*
 * gammq.h: the regularized upper incomplete gamma function Q(a, x).
 * Compiles as C99 and as C++.
 */
#ifndef MRCOPS_GAMMQ_H
#define MRCOPS_GAMMQ_H

#ifdef __cplusplus
extern "C" {
#endif

/* Q(a, x) = 1 - P(a, x) = Gamma(a, x) / Gamma(a), for a > 0 and x >= 0; for
 * a = nu/2 and x = chi2/2 the chance that a chi-square with nu degrees of
 * freedom exceeds chi2.  Arguments outside that domain (a <= 0, infinite a,
 * x < 0) or NaN give NaN. */
float gammq(float a, float x);

#ifdef __cplusplus
}
#endif

#endif
