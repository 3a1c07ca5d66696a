/* The numerics header from C99: every routine called once with a case whose
 * answer is exact. */
#include "numerics.h"

#include <math.h>
#include <stdio.h>

/* Calls the numerics routines from a plain C main and compares their results with ==. A failing
   check prints its label and adds to failures, so main runs through every case before it returns 0
   or 1. squareAbout2 is the function mnbrak searches. */
static float squareAbout2(float x) {
    const float d = x - 2.0f;
    return d * d;
}

static int failures;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "numerics_c: %s\n", what);
        failures++;
    }
}

int main(void) {
    float x1 = 0.0f, x2 = 1.0f, x3, f1, f2, f3;
    mnbrak(&x1, &x2, &x3, &f1, &f2, &f3, squareAbout2);
    check(x1 == 1.0f && x2 == 2.0f && f2 == 0.0f, "mnbrak bracket of (x - 2)^2");

    /* The data starts at index 1. Slot 0 holds NaN, so a routine that used it would carry NaN into
       its sums and fail the comparisons. */
    const float x[] = {NAN, 1.0f, 2.0f, 3.0f, 4.0f};
    const float y[] = {NAN, 3.0f, 5.0f, 7.0f, 9.0f};
    const float sigma[] = {NAN, 1.0f, 1.0f, 1.0f, 1.0f};
    float a, b, sa, sb, chi, q;
    fit(x, y, 4, sigma, 1, &a, &b, &sa, &sb, &chi, &q);
    check(a == 1.0f && b == 2.0f && chi == 0.0f && q == 1.0f, "weighted fit of an exact line");
    {
        /* The line is 3 at x = 100001 with slope 2, so a = 3 - 200002 = -199999, which a float
           holds exactly. */
        const double far[] = {NAN, 1e5 + 1.0, 1e5 + 2.0, 1e5 + 3.0, 1e5 + 4.0};
        const float line[] = {NAN, 3.0f, 5.0f, 7.0f, 9.0f};
        check(fitCentred(far, line, 4, sigma, 0, &a, &b, &sa, &sb, &chi, &q) == fitCentredDone && b == 2.0f &&
                  a == 3.0f - 2.0f * 100001.0f && chi == 0.0f,
              "centred fit of an exact line far from 0");
        check(fitCentred(far, line, 2, sigma, 0, &a, &b, &sa, &sb, &chi, &q) == fitCentredTooFewPoints,
              "centred fit of two points");
    }

    check(randomNormalGet(3) == 0.0, "randomNormalGet(3) on a fresh state");
    check(gammq(1.0f, 0.0f) == 1.0f, "gammq(1, 0)");
    return failures == 0 ? 0 : 1;
}
