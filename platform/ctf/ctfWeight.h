/*
 * ctfWeight.h: correction weights for the contrast transfer function (CTF) of
 * a transmission electron microscope, from the weak-phase-object model.
 * Compiles as C99 and as C++.
 *
 * Model
 *   A weak phase object with a small amplitude-contrast part is imaged with
 *   contrast transfer
 *
 *       T(R) = sin chi(R) + A cos chi(R)
 *       chi(R) = pi lambda R^2 (df - Cs lambda^2 R^2 / 2)
 *
 *   R       spatial frequency, 1/Angstrom (R >= 0; the 2-D form takes the
 *           frequency components X, Y, R = sqrt(X^2 + Y^2));
 *   lambda  relativistic electron wavelength, Angstrom, from the accelerating
 *           voltage V = ctf->kV * 1000 volts:
 *               lambda = h / sqrt(2 m0 e V (1 + e V / (2 m0 c^2)))
 *           (about 0.02508 at 200 kV, 0.01969 at 300 kV);
 *   df      defocus, Angstrom, POSITIVE FOR UNDERFOCUS (ctf->defocus for the
 *           1-D form; see below for the 2-D form);
 *   Cs      spherical aberration, ctf->Cs in millimetres (1 mm = 1e7 A);
 *   A       ctf->ratioOfAmpToPhase, amplitude contrast relative to phase
 *           contrast (0 for a pure phase object; about 0.07 for ice).
 *
 *   Sign convention: T(0) = A >= 0, and with underfocus T is positive in the
 *   first lobe, between R = 0 and the first zero; phase flipping with the
 *   sign of T therefore turns every lobe to the sign of the first.  T is a
 *   relative transfer: |T| <= sqrt(1 + A^2), no envelope (Cc, dE, Ain, MTF,
 *   vibration and the other fields of ctfInfo) is applied.
 *
 *   Astigmatism (2-D form only): ctf->defocus2D[0] is the defocus along the
 *   direction at angle ctf->defocus0axis (radian, counter-clockwise from the
 *   +X axis), ctf->defocus2D[1] the defocus across it.  A frequency at angle
 *   phi = atan2(Y, X) sees
 *       df = (d0 + d1) / 2 + (d0 - d1) / 2 cos(2 (phi - defocus0axis)),
 *   so (X, Y) and (-X, -Y) get the same weight.  With d0 = d1 = d the 2-D
 *   form at (X, Y) equals the 1-D form at defocus d and radius
 *   sqrt(X^2 + Y^2), bit for bit when that radius is a float.  ctf->defocus
 *   is not read by the 2-D form.
 *
 * Modes (the weight w that a coefficient at frequency R is multiplied by;
 * CTF_WEIGHT_MIN_TRANSFER is m below, N/S = ctf->Inoise / ctf->Isignal):
 *   0  phase flipping: w = +1 where T >= 0, -1 where T < 0.
 *   1  CTF multiplication: w = T (flips phases and weights each frequency by
 *      its transfer, as for averaging many images).
 *   2  Wiener filter: w = T / (T^2 + N/S); 0 where T^2 + N/S is 0 (no
 *      transfer and no noise).  Needs Isignal > 0 and Inoise >= 0; Inoise 0
 *      gives the plain inverse 1/T.
 *   3  clipped division: w = 1 / T where |T| >= m, else sign(T) / m (sign 0
 *      counts as +); the gain never exceeds 1/m.
 *   4  cut division: w = 1 / T where |T| >= m, else 0.
 *   5  cut phase flipping: w = sign(T) where |T| >= m, else 0.
 *   6  no correction: w = 1.
 *   7, 8, 9  no correction of their own: phase flipping, as mode 0.
 *   Any other mode gives w = 1.
 *
 * ctf->mode is not read.  Inputs are not validated: kV must be positive and
 * every value finite for the weight to be finite.  The weights are computed
 * in double precision and rounded to float on return.  Neither function
 * changes the record.
 */
#ifndef CTFWEIGHT_H
#define CTFWEIGHT_H

#include "ctfInfo.h"

/* |T| below which modes 3, 4 and 5 stop dividing or flipping. */
#define CTF_WEIGHT_MIN_TRANSFER 0.1

#ifdef __cplusplus
extern "C" {
#endif

/* Weight of mode `mode` at radius R (1/Angstrom) for defocus ctf->defocus. */
float ctfWeightForCorrection(ctfInfo* ctf, float R, long mode);

/* Weight of mode `mode` at frequency (X, Y) (1/Angstrom) with the astigmatic
 * defocus ctf->defocus2D, ctf->defocus0axis. */
float ctfWeightForCorrection2D(ctfInfo* ctf, float X, float Y, long mode);

#ifdef __cplusplus
}
#endif

#endif /* CTFWEIGHT_H */
