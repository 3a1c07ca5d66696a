/*
 * llData.h: layer-line data (the Fourier transform of a helical structure,
 * held as layer lines sampled along the radial reciprocal coordinate R), the
 * layer-line core that creates, fills and releases it, and the rescaling of
 * layer-line data onto a new radial grid.
 *
 * Every array reached from a record belongs to the core: llDataHeaderInit and
 * llDataDataInit create them, llDataFree releases them.  Compiles as C99 and
 * as C++.
 */
#ifndef LLDATA_H
#define LLDATA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LLDATA_TITLE_LEN 80

/* One sample of a layer line. */
typedef struct llDataPoint {
    float Sigma;   /* estimated error of the value; 0 when unknown */
    float R;       /* radial coordinate */
    float F;       /* amplitude of (Value1, Value2), set by llDataFandPHISet */
    float PHI;     /* phase of (Value1, Value2) in radians, in [-pi, pi] */
    float Value1;  /* real part of the layer line's value at R */
    float Value2;  /* imaginary part */
} llDataPoint;

/* One layer line: points in ascending R, normally on a grid of step dR. */
typedef struct llDataLayerLine {
    int32_t      nn;        /* Bessel order */
    int32_t      nl;        /* layer number */
    llDataPoint* Point;     /* numPoint samples */
    float        Z;         /* axial reciprocal coordinate of the layer line */
    int32_t      numPoint;
    float        FMax;      /* largest F of the points, set by llDataFandPHISet */
    float        RMin;      /* R of the first point */
    int32_t      iRMin;     /* grid index of the first point: RMin = iRMin * dR */
    float        RMax;      /* R of the last point */
    int32_t      iRMax;     /* grid index of the last point: RMax = iRMax * dR */
    float        dR;        /* radial sampling step */
    float        Weight;    /* weight of the layer line when data are averaged */
} llDataLayerLine;

/* A set of layer lines. */
typedef struct llData {
    char             Title[LLDATA_TITLE_LEN];
    int32_t          numLayerLine;
    float            truePitch;  /* axial repeat of the helix; layer line nl lies at Z = nl / truePitch */
    llDataLayerLine* LayerLine;  /* numLayerLine layer lines */
} llData;

/* The request of lllDataRescaling. */
typedef struct lllDataRescalingInfo {
    float dR;      /* new radial step; 0 keeps the input's step */
    float RScale;  /* factor on the input's radial limits */
} lllDataRescalingInfo;

/* ---- the layer-line core ---- */

/* Gives ll a fresh, zeroed array of numLayerLine layer lines (none when
 * numLayerLine <= 0).  Whatever LayerLine pointed at before is left alone, so
 * a record copied from another one may be passed.  If the array cannot be
 * had, says so through the message hook (mrcFailure.h; by default on
 * standard error) and leaves ll with no layer lines. */
void llDataHeaderInit(llData* ll);

/* Makes RMin, RMax, dR, iRMin and iRMax of every layer line with points agree
 * with its points: RMin and RMax are the first and last point's R, dR their
 * distance over numPoint - 1 (kept for a single point), and the indices the
 * nearest grid positions (0 when RMin / dR is not a representable index). */
void llDataRRInfoSet(llData* ll);

/* Gives every layer line a fresh, zeroed array of numPoint points (none when
 * numPoint <= 0).  Point arrays it replaces are left alone.  A layer line
 * whose array cannot be had is left with no points, with a line through
 * the message hook (mrcFailure.h; by default on standard error). */
void llDataDataInit(llData* ll);

/* The value of layer line `layer` at R, interpolated linearly in R between
 * the two neighbouring points (a point's own value at its R), into *re and
 * *im.  Returns 0 inside the layer line's sampled range; beyond it, for a NaN
 * R or a layer line without points both are 0 and it returns 1; for a layer
 * index outside [0, numLayerLine) both are 0 and it returns -1. */
int llDataValueGet(llData* ll, int layer, double R, double* re, double* im);

/* Sets F and PHI of every point to the amplitude and phase of
 * (Value1, Value2), and FMax of every layer line to the largest F. */
void llDataFandPHISet(llData* ll);

/* Releases every array that the core gave ll and leaves it with no layer
 * lines, so a second call does nothing. */
void llDataFree(llData* ll);

/* ---- rescaling ---- */

/* Fills out from in with every layer line put on a new radial grid of step
 * info.dR (0 keeps the input's step), its ends the input's ends times
 * info.RScale rounded to the grid; each new point takes the input layer
 * line's value at its R.  out must be a different record from in; its arrays
 * come from the core and belong to the caller afterwards. */
void lllDataRescaling(llData* out, llData* in, lllDataRescalingInfo info);

#ifdef __cplusplus
}
#endif

#endif /* LLDATA_H */
