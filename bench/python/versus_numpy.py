#!/usr/bin/python3
"""The Python module's functions at 4096 x 4096 against what a numpy/scipy
user writes for the same job, in one process, each side timed alike (the
least of several calls, the two sides taking turns), and the section of
docs/performance.md that shows them (replaced in place, or added).

    versus_numpy.py PERFORMANCE_MD [RUNS]

Needs the module on PYTHONPATH (scripts/bench sets it), numpy, scipy and
mrcfile.
"""
import json
import math
import os
import sys
import tempfile
import time

import mrcfile
import numpy as np
import scipy.fft
from scipy import ndimage

import mrcops

SIZE = 4096
HEADING = "## The Python module against numpy and scipy"
TARGETS = {"read": 1.2}  # the rest: 1.5


def least(call, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times) * 1e3


# ------------------------------------------------------------ numpy's side

def numpy_paste(dst, src, x, y):
    out = dst.copy()
    out[y:y + src.shape[0], x:x + src.shape[1]] = src
    return out


def numpy_area(image, threshold):
    labels, _ = ndimage.label(image > threshold)
    return np.bincount(labels.ravel())[labels]


def numpy_bin(image):
    n = image.shape[0] // 2
    return image.reshape(n, 2, n, 2).mean(axis=(1, 3))


def numpy_fourier(image):
    """Fourier cropping to half the size: scipy.fft's real transforms."""
    n, m = image.shape[0], image.shape[0] // 2
    f = scipy.fft.rfft2(image)
    cropped = np.concatenate([f[:m // 2, :m // 2 + 1], f[n - m // 2:, :m // 2 + 1]])
    return scipy.fft.irfft2(cropped, s=(m, m)) * (m * m) / (n * n)


def ctf_flip_weights(shape, pixel, kv, cs, defocus, ratio):
    """The phase-flipping weights sign(sin chi + A cos chi) of a real
    transform's half plane, chi = pi lambda R^2 (df - Cs lambda^2 R^2 / 2)."""
    volts = kv * 1e3
    wavelength = 12.2643247 / math.sqrt(volts * (1 + 0.978466e-6 * volts))
    ky = np.fft.fftfreq(shape[0], pixel)[:, None]
    kx = np.fft.rfftfreq(shape[1], pixel)[None, :]
    r2 = kx * kx + ky * ky
    chi = np.pi * wavelength * r2 * (defocus - 0.5 * cs * 1e7 * wavelength ** 2 * r2)
    return np.sign(np.sin(chi) + ratio * np.cos(chi)).astype(np.float32)


def numpy_ctf(image, pixel, kv, cs, defocus, ratio):
    f = scipy.fft.rfft2(image)
    f *= ctf_flip_weights(image.shape, pixel, kv, cs, defocus, ratio)
    return scipy.fft.irfft2(f, s=image.shape)


# ------------------------------------------------------------ the rows

def rows(runs, work):
    rng = np.random.default_rng(20240611)
    image = rng.standard_normal((SIZE, SIZE), dtype=np.float32)
    smooth = ndimage.gaussian_filter(image, 2)
    src = rng.standard_normal((512, 512), dtype=np.float32)
    path = os.path.join(work, "image.mrc")
    mrcops.write(path, image, voxel_size=1.5)
    ctf = dict(defocus=15000, kv=300, cs=2.7, amplitude_ratio=0.07)
    jobs = [
        ("paste", "512² into 4096² at (1000, 1200)", "a copy, then slice assignment",
         lambda: mrcops.paste(image, src, at=(1000, 1200)), lambda: numpy_paste(image, src, 1000, 1200)),
        ("area_map", "regions above 0.05 of a smoothed image", "`ndimage.label` + `bincount` + lookup",
         lambda: mrcops.area_map(smooth, threshold=0.05), lambda: numpy_area(smooth, 0.05)),
        ("resample, bin", "by 2", "reshape and mean",
         lambda: mrcops.resample(image, 1.5, 3.0, method="bin"), lambda: numpy_bin(image)),
        ("resample, fourier", "to 2048²", "`scipy.fft` `rfft2`, crop, `irfft2`",
         lambda: mrcops.resample(image, 1.5, 3.0, method="fourier"), lambda: numpy_fourier(image)),
        ("ctf_compensate", "phase flip, 300 kV, 1.5 µm", "`scipy.fft` `rfft2`, weights, `irfft2`",
         lambda: mrcops.ctf_compensate(image, 1.5, **ctf), lambda: numpy_ctf(image, 1.5, 300, 2.7, 15000, 0.07)),
        ("read", "a 64 MiB float file", "`mrcfile.read`",
         lambda: mrcops.read(path), lambda: mrcfile.read(path)),
    ]
    threaded = {
        "area_map": lambda: mrcops.area_map(smooth, threshold=0.05, threads=0),
        "resample, bin": lambda: mrcops.resample(image, 1.5, 3.0, method="bin", threads=0),
        "resample, fourier": lambda: mrcops.resample(image, 1.5, 3.0, method="fourier", threads=0),
        "ctf_compensate": lambda: mrcops.ctf_compensate(image, 1.5, threads=0, **ctf),
    }
    found = []
    for name, what, peer, ours, theirs in jobs:
        ours(), theirs()  # plans, caches and pages settled before timing
        ours_ms = theirs_ms = math.inf
        for _ in range(runs):  # the two sides in turn, each its least
            ours_ms = min(ours_ms, least(ours, 1))
            theirs_ms = min(theirs_ms, least(theirs, 1))
        every = least(threaded[name], runs) if name in threaded else None
        found.append(dict(name=name, what=what, peer=peer, ours_ms=ours_ms, numpy_ms=theirs_ms, every_core_ms=every,
                          target=TARGETS.get(name, 1.5)))
    return found


def ms(v):
    return "" if v is None else (f"{v:.3g}" if v < 100 else f"{v:.0f}")


def section(found, runs):
    load = open("/proc/loadavg").read().split()[:3]
    lines = [HEADING, "",
             f"Each function of the Python module at {SIZE}² (float32) beside what a numpy/scipy user writes for",
             "the same job, in one process (`bench/python/versus_numpy.py`, run by `scripts/bench`, alone by",
             f"`scripts/bench python`): the least of {runs} calls of each, the two sides taking turns,",
             "milliseconds. Both sides on one thread, as the module's calls run by default (`threads=1`) and",
             "numpy, `scipy.fft` and `ndimage` do; the last column is the module on the CPUs the process may",
             "use (`threads=0`). The machine is shared with other work (load average",
             f"{' '.join(load)} as the run began): times move by tens of percent from run to run. Target:",
             "within 1.5× of numpy (`read`: 1.2× of `mrcfile.read`). The numpy side's Fourier crop leaves",
             "the Nyquist row and column as `scipy.fft` has them, where the library's folds them; the work",
             "is the same.", "",
             "| function | job | numpy/scipy does | mrcops ms | numpy ms | mrcops / numpy | target | met "
             "| mrcops, every CPU, ms |",
             "|---|---|---|---:|---:|---:|---:|---|---:|"]
    met, missed = [], []
    for r in found:
        ratio = r["ours_ms"] / r["numpy_ms"]
        ok = ratio <= r["target"]
        (met if ok else missed).append(f"{r['name']} {ratio:.2f}×")
        lines.append(f"| `{r['name']}` | {r['what']} | {r['peer']} | {ms(r['ours_ms'])} | {ms(r['numpy_ms'])} | "
                     f"{ratio:.2f} | {r['target']}× | {'yes' if ok else 'no'} | {ms(r['every_core_ms'])} |")
    lines += ["", "Met: " + (", ".join(met) if met else "none") + ".", "",
              "Not met: " + (", ".join(missed) if missed else "none") + ".", "",
              "The module reads an array of a stored dtype in place and returns the library's storage as",
              "the result's array, so the rest is the routines' own time. The area map labels, counts, maps",
              "and tabulates the regions (bounding boxes and centroids, which `bincount` does not), each pass",
              "through the image core in doubles (the labelling unites runs of a row, found 64 pixels a word,",
              "rather than pixels); the Fourier resampling and the CTF compensation transform",
              "in double precision with FFTW (`FFTW_ESTIMATE` plans, the result the same on any number of",
              "threads) where `scipy.fft` transforms float32 in single precision, and the CTF weights are",
              "the CTF library's, one `sin` and `cos` per coefficient.", ""]
    return "\n".join(lines)


def replace_section(path, text):
    old = open(path).read() if os.path.exists(path) else ""
    if HEADING in old:
        start = old.index(HEADING)
        rest = old.find("\n## ", start + len(HEADING))
        new = old[:start] + text + (old[rest + 1:] if rest >= 0 else "")
    else:
        new = old.rstrip("\n") + ("\n\n" if old else "") + text
    with open(path, "w") as f:
        f.write(new)


def main():
    out = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    with tempfile.TemporaryDirectory() as work:
        found = rows(runs, work)
    json.dump(found, sys.stdout, indent=1)
    print()
    replace_section(out, section(found, runs))


if __name__ == "__main__":
    main()
