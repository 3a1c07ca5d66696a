"""Peer test: lmrcImageCTFCompensation against numpy's FFT and a CTF worked
out here in double precision, on odd and even shapes, with and without the
window and astigmatism.

For each case a random real image is transformed with numpy.fft.rfft2; the
routine (through ctf_peer_tool) weights the half-plane, and every
coefficient must equal the one numpy's transform takes times the weight at
its own frequency (kx / (NX LX), ky / (NY LY)), ky signed as numpy's
fftfreq gives it, to single precision.  Sections other than 0 must not
change.

Model of the weight (weak phase object): T = sin chi + A cos chi,
chi = pi lambda R^2 (df - Cs lambda^2 R^2 / 2); mode 0 sign(T) (0 counts
as +), 1 T, 2 T / (T^2 + N/S).  With astigmatism df = (d0 + d1) / 2 +
(d0 - d1) / 2 cos(2 (atan2(fy, fx) - axis)).  The window keeps the weight
up to CutLow, tapers it by (cos(pi t) + 1) / 2 up to CutHigh, and is 0
from CutHigh on.

usage: ctf_numpy_peer.py CTF_PEER_TOOL
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

PLANCK = 6.62607015e-34
ELECTRON_MASS = 9.1093837015e-31
CHARGE = 1.602176634e-19
LIGHT = 299792458.0

# (nx, ny, nz, lx, ly, mode, astigmatism, window (low, high) or None)
CASES = [
    (16, 15, 1, 1.0, 1.0, 1, 0, None),       # the odd-row case that came out 0.514 for ones
    (16, 16, 1, 1.0, 1.0, 1, 0, None),
    (15, 16, 1, 1.3, 0.9, 2, 0, None),
    (33, 31, 1, 1.7, 1.7, 1, 1, None),
    (32, 27, 1, 2.0, 2.0, 0, 0, (0.08, 0.2)),
    (31, 32, 1, 2.0, 2.3, 1, 1, (0.1, 0.2)),
    (8, 8, 1, 1.0, 1.0, 1, 0, (0.25, 0.5)),  # (4, 0) and (0, -4) lie exactly at CutHigh
    (12, 9, 3, 1.5, 1.5, 2, 1, (0.1, 0.3)),
    (1, 7, 1, 1.0, 1.0, 1, 0, None),
]
KV, CS, DEFOCUS, DEFOCUS0, DEFOCUS1, AXIS, AMPLITUDE, NOISE = (
    200.0, 2.0, 15000.0, 18000.0, 12000.0, 0.4, 0.07, 0.3)
# Relative error of the routine's single-precision radius: a step, a
# product, a sum of squares and a root, each rounded once.
RADIUS_ROUNDING = 4 * 2.0 ** -24


def wavelength(kv):
    ev = CHARGE * kv * 1000.0
    rest = ELECTRON_MASS * LIGHT ** 2
    return PLANCK / np.sqrt(2.0 * ELECTRON_MASS * ev * (1.0 + ev / (2.0 * rest))) * 1e10


def weights(fx, fy, mode, astigmatism, window):
    # The routine passes its parameters as floats: the model takes them so.
    f32 = lambda v: float(np.float32(v))
    lam = wavelength(f32(KV))
    cs = f32(CS) * 1e7
    r = np.hypot(fx, fy)
    if astigmatism:
        d0, d1 = f32(DEFOCUS0), f32(DEFOCUS1)
        df = (d0 + d1) / 2 + (d0 - d1) / 2 * np.cos(2 * (np.arctan2(fy, fx) - f32(AXIS)))
    else:
        df = f32(DEFOCUS)
    chi = np.pi * lam * r ** 2 * (df - 0.5 * cs * lam ** 2 * r ** 2)
    t = np.sin(chi) + f32(AMPLITUDE) * np.cos(chi)
    if mode == 0:
        w = np.where(t < 0, -1.0, 1.0)
    elif mode == 1:
        w = t
    else:
        w = t / (t * t + f32(NOISE))
    if window is not None:
        low, high = (f32(v) for v in window)
        taper = (np.cos(np.pi * (r - low) / (high - low)) + 1.0) * 0.5
        w = np.where(r <= low, w, np.where(r < high, w * taper, 0.0))
    return w


def run_case(tool, case, work, rng):
    nx, ny, nz, lx, ly, mode, astigmatism, window = case
    image = rng.standard_normal((ny, nx))
    coefficients = np.fft.rfft2(image)
    # Stored in single precision, as the routine's transform holds it.
    stored = coefficients.astype(np.complex64).astype(np.complex128)
    paths = [os.path.join(work, name) for name in ("in.raw", "out.raw")]
    np.ascontiguousarray(stored).view(np.float64).tofile(paths[0])
    low, high = window if window is not None else (0.0, 0.0)
    args = [nx, ny, nz, lx, ly, mode, astigmatism, int(window is not None), low, high,
            KV, CS, DEFOCUS, DEFOCUS0, DEFOCUS1, AXIS, AMPLITUDE, NOISE]
    done = subprocess.run([tool] + [repr(float(a)) if isinstance(a, float) else str(a) for a in args]
                          + paths, capture_output=True, text=True, check=True)
    changed = int(done.stdout.split()[0])
    ours = np.fromfile(paths[1], dtype=np.float64).view(np.complex128).reshape(ny, nx // 2 + 1)

    fx = np.arange(nx // 2 + 1) / (nx * float(np.float32(lx)))
    fy = np.fft.fftfreq(ny) * ny / (ny * float(np.float32(ly)))
    FX, FY = np.meshgrid(fx, fy)
    w = weights(FX, FY, mode, astigmatism, window)
    expected = stored * w

    # The routine forms its frequencies in single precision: a weight may be
    # what the model gives a few units in the last place of R away, which
    # is steep at high R (and flips a sign next to a zero of T).  Beyond
    # that, the float weight and the float coefficient are rounded once each.
    spread = np.maximum(
        np.abs(weights(FX * (1 + RADIUS_ROUNDING), FY * (1 + RADIUS_ROUNDING), mode, astigmatism, window) - w),
        np.abs(weights(FX * (1 - RADIUS_ROUNDING), FY * (1 - RADIUS_ROUNDING), mode, astigmatism, window) - w))
    tolerance = np.abs(stored) * (spread + 3e-7 * np.maximum(np.abs(w), 1.0)) + 1e-7 * np.abs(stored).max()
    faults = []
    wrong = np.abs(ours - expected) > tolerance
    if wrong.any():
        r, c = np.argwhere(wrong)[0]
        faults.append(f"{int(wrong.sum())} of {w.size} coefficients differ, first at column {c}, "
                      f"row {r} (frequency {int(round(fy[r] * ny * float(np.float32(ly))))}): "
                      f"{ours[r, c]:.6g} against {expected[r, c]:.6g}")
    if changed:
        faults.append(f"{changed} values of other sections changed")
    return faults


def main():
    tool = sys.argv[1]
    rng = np.random.default_rng(20240615)
    failed = False
    with tempfile.TemporaryDirectory() as work:
        for case in CASES:
            faults = run_case(tool, case, work, rng)
            print(f"{case}: {'ok' if not faults else 'FAIL: ' + '; '.join(faults)}")
            failed = failed or bool(faults)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
