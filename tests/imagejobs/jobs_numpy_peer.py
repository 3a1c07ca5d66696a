"""Peer tests of the imagejobs library's resampling, CTF, area and mode jobs.

Inputs are written by mrcfile (stacks with ISPG 0, volumes with ISPG 1), the
job runs through jobs_peer_tool, and its result, read back with mrcfile, is
compared with an independent computation in numpy and scipy: numpy FFTs
cropped or padded (checked in turn against scipy.signal.resample), reshaped
block means, a double-precision CTF of the model of platform/ctf/ctfWeight.h,
scipy.ndimage.label / find_objects / center_of_mass, numpy's own rounding and
float16.

usage: JOBS_PEER_TOOL=... python3 -m unittest jobs_numpy_peer[.Class]
"""
import math
import os
import subprocess
import tempfile
import unittest
import warnings

import mrcfile
import numpy as np
from scipy import ndimage, signal

TOOL = os.environ.get("JOBS_PEER_TOOL", "")
STACK_AUTO, STACK_SECTIONS, STACK_VOLUME = 0, 1, 2


def run(*args, expect_ok=True):
    done = subprocess.run([TOOL] + [str(a) for a in args], capture_output=True, text=True)
    if expect_ok and done.returncode != 0:
        raise AssertionError(f"jobs_peer_tool {' '.join(map(str, args))}: {done.returncode} {done.stderr}")
    return done


def write(path, data, voxel=(1.0, 1.0, 1.0), stack=True):
    with warnings.catch_warnings(), mrcfile.new(path, overwrite=True) as m:
        warnings.simplefilter("ignore", RuntimeWarning)  # NaN and inf are meant
        m.set_data(data)
        if data.ndim == 3:
            if stack:
                m.set_image_stack()
            else:
                m.set_volume()
        m.voxel_size = voxel


def read(path):
    with mrcfile.open(path, permissive=True) as m:
        h = m.header
        return np.array(m.data).reshape(int(h.nz), int(h.ny), int(h.nx)), h.copy(), m.voxel_size.copy()


class Work(unittest.TestCase):
    def setUp(self):
        if not TOOL:
            self.skipTest("JOBS_PEER_TOOL is not set")
        self.dir = tempfile.TemporaryDirectory()
        self.rng = np.random.default_rng(1234)

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir.name, name)


# --- Fourier crop and pad -------------------------------------------------

def signed(j, n):
    return j if j <= (n - 1) // 2 else j - n


def crop_matrix(n, m):
    """The map from an axis's full spectrum of n to one of m: frequencies both
    hold are copied; cropping onto an even m sums +m/2 and -m/2 into the
    Nyquist; padding from an even n splits its Nyquist between +n/2 and -n/2."""
    a = np.zeros((m, n))
    for j in range(m):
        k = signed(j, m)
        if m == n:
            a[j, j] = 1.0
        elif m < n:
            if m % 2 == 0 and abs(k) == m // 2:
                a[j, m // 2] += 1.0
                a[j, n - m // 2] += 1.0
            else:
                a[j, k % n] = 1.0
        elif n % 2 == 0 and abs(k) == n // 2:
            a[j, n // 2] = 0.5
        elif (abs(k) < n // 2) if n % 2 == 0 else (abs(k) <= n // 2):
            a[j, k % n] = 1.0
    return a


def fourier_reference(values, shape):
    """values (z, y, x) band-limited onto shape by the full numpy FFT."""
    spectrum = np.fft.fftn(values.astype(np.float64))
    for axis, m in enumerate(shape):
        spectrum = np.moveaxis(np.tensordot(crop_matrix(values.shape[axis], m), spectrum, axes=([1], [axis])), 0, axis)
    return np.fft.ifftn(spectrum).real * (np.prod(shape) / np.prod(values.shape))


def scipy_resample(values, shape):
    out = values.astype(np.float64)
    for axis, m in enumerate(shape):
        if out.shape[axis] != m:
            out = signal.resample(out, m, axis=axis)
    return out


class FourierResampleTest(Work):
    def check(self, values, expected, stack, voxel, args):
        write(self.path("in.mrc"), values.astype(np.float32), voxel, stack)
        run("fourier", self.path("in.mrc"), self.path("out.mrc"), *args)
        got, header, _ = read(self.path("out.mrc"))
        self.assertEqual(got.shape, expected.shape)
        scale = np.abs(expected).max()
        np.testing.assert_allclose(got, expected, rtol=0, atol=2e-6 * scale)
        return header

    def test_sections_and_volumes_against_numpy_and_scipy(self):
        # (shape z, y, x; stack; the output sizes asked for as N; threads)
        cases = [
            ((1, 24, 30), True, (12, 15, 0), 1),    # even to even, even to odd
            ((1, 25, 31), True, (13, 10, 0), 1),    # odd to odd, odd to even
            ((1, 20, 18), True, (27, 32, 0), 1),    # padding: even to odd, even to even
            ((1, 21, 17), True, (34, 24, 0), 1),    # padding from odd sizes
            ((4, 22, 19), True, (10, 11, 0), 3),    # a stack, every section on its own
            ((9, 12, 10), False, (6, 7, 5), 1),     # a volume, cropped in 3-D
            ((7, 10, 11), False, (15, 14, 12), 1),  # a volume, padded in 3-D
            ((8, 16, 15), False, (8, 9, 8), 4),     # a volume cropped in x and y, z kept, on threads
            ((6, 9, 40), False, (21, 12, 9), 3),    # cropped in x, padded in y and z, on threads
            ((11, 7, 6), False, (6, 5, 4), 2),      # cropped in z from odd to even
        ]
        for shape, stack, (nx, ny, nz), threads in cases:
            with self.subTest(shape=shape, to=(nx, ny, nz)):
                values = self.rng.normal(size=shape).astype(np.float32)
                target = (shape[0] if stack else nz, ny, nx)
                ref = fourier_reference(values, target)
                if stack:
                    theirs = np.stack([scipy_resample(s[None], (1, ny, nx))[0] for s in values])
                else:
                    theirs = scipy_resample(values, target)
                np.testing.assert_allclose(ref, theirs, atol=1e-9)  # the reference is scipy's rule
                header = self.check(values, ref, stack, (1.0, 1.0, 1.0),
                                    (STACK_AUTO, 0, 0, 0, nx, ny, nz, threads))
                if stack:
                    self.assertEqual((int(header.ispg), int(header.mz)), (0, 1))
                else:
                    self.assertEqual((int(header.mx), int(header.my), int(header.mz)), (nx, ny, nz))

    def test_pixel_size_gives_the_sampling_changes_size_and_the_grids_own_pixel(self):
        # 50 x 40 pixels of 1.3 A to 2.0 A: 50 * 0.65 = 32.5 -> 32, 40 * 0.65 = 26;
        # the new grid's pixel is 1.3 * 50 / 32 by 1.3 * 40 / 26.
        values = self.rng.normal(size=(2, 40, 50)).astype(np.float32)
        ref = np.stack([fourier_reference(s[None], (1, 26, 32))[0] for s in values])
        self.check(values, ref, True, (1.3, 1.3, 4.0), (STACK_AUTO, 2.0, 2.0, 0, 0, 0, 0, 1))
        _, _, voxel = read(self.path("out.mrc"))
        self.assertAlmostEqual(float(voxel.x), 1.3 * 50 / 32, places=5)
        self.assertAlmostEqual(float(voxel.y), 1.3 * 40 / 26, places=5)
        self.assertAlmostEqual(float(voxel.z), 4.0, places=5)

    def test_a_volume_forced_to_sections_and_a_stack_refusing_z(self):
        values = self.rng.normal(size=(3, 16, 16)).astype(np.float32)
        ref = np.stack([fourier_reference(s[None], (1, 8, 8))[0] for s in values])
        self.check(values, ref, False, (1.0, 1.0, 1.0), (STACK_SECTIONS, 0, 0, 0, 8, 8, 0, 1))
        write(self.path("in.mrc"), values, stack=True)
        done = run("fourier", self.path("in.mrc"), self.path("out.mrc"), STACK_AUTO, 0, 0, 0, 8, 8, 2, 1,
                   expect_ok=False)
        self.assertEqual(done.returncode, 3)
        self.assertIn("z axis", done.stderr)


# --- Binning ----------------------------------------------------------------

def bin_reference(values, f):
    fz, fy, fx = f
    nz, ny, nx = (s // k for s, k in zip(values.shape, f))
    v = values[: nz * fz, : ny * fy, : nx * fx].astype(np.float64)
    return v.reshape(nz, fz, ny, fy, nx, fx).mean(axis=(1, 3, 5))


class BinTest(Work):
    def test_block_means_against_reshape_mean(self):
        # (shape z, y, x; stack; factors x, y, z; threads)
        cases = [
            ((1, 24, 30), True, (2, 3, 1), 1),    # dividing evenly
            ((1, 25, 31), True, (2, 2, 1), 1),    # odd sizes: the last row and column dropped
            ((5, 17, 19), True, (3, 4, 0), 2),    # a stack
            ((9, 14, 13), False, (2, 3, 4), 3),   # a volume, binned in 3-D
        ]
        for shape, stack, (fx, fy, fz), threads in cases:
            with self.subTest(shape=shape, factor=(fx, fy, fz)):
                values = (self.rng.normal(size=shape) * 100).astype(np.float32)
                write(self.path("in.mrc"), values, (1.5, 1.5, 2.0), stack)
                run("bin", self.path("in.mrc"), self.path("out.mrc"), STACK_AUTO, fx, fy, fz, threads)
                got, header, voxel = read(self.path("out.mrc"))
                ref = bin_reference(values, (max(fz, 1), fy, fx))
                self.assertEqual(got.shape, ref.shape)
                np.testing.assert_allclose(got, ref, rtol=1e-6, atol=1e-4)
                self.assertAlmostEqual(float(voxel.x), 1.5 * fx, places=5)
                self.assertAlmostEqual(float(voxel.z), 2.0 * max(fz, 1), places=5)
                if stack:
                    self.assertEqual((int(header.ispg), int(header.mz)), (0, 1))


# --- CTF compensation -------------------------------------------------------

PLANCK, MASS, CHARGE, LIGHT = 6.62607015e-34, 9.1093837015e-31, 1.602176634e-19, 299792458.0


def wavelength(kv):
    ev = CHARGE * kv * 1000.0
    return PLANCK / math.sqrt(2.0 * MASS * ev * (1.0 + ev / (2.0 * MASS * LIGHT * LIGHT))) * 1e10


def weight_of_transfer(t, mode, noise):
    sign = np.where(t < 0, -1.0, 1.0)
    big = np.abs(t) >= 0.1
    with np.errstate(divide="ignore", invalid="ignore"):
        return {0: sign, 1: t, 2: np.where(t * t + noise > 0, t / (t * t + noise), 0.0),
                3: np.where(big, 1.0 / t, sign / 0.1), 4: np.where(big, 1.0 / t, 0.0),
                5: np.where(big, sign, 0.0), 6: np.ones_like(t)}[mode]


def ctf_weights(ny, nx, pixel, p, defocus):
    """Weights of the rfft2 grid for pixel sizes (x, y): frequencies X dX, Y dY
    formed in float as the operation forms them, everything after in double."""
    f32 = np.float32
    d_x = f32(1.0) / (f32(nx) * f32(pixel[0]))
    d_y = f32(1.0) / (f32(ny) * f32(pixel[1]))
    rows = np.array([signed(r, ny) for r in range(ny)], dtype=f32)
    cols = np.arange(nx // 2 + 1, dtype=f32)
    fy, fx = np.meshgrid(rows * d_y, cols * d_x, indexing="ij")
    r = np.sqrt(fx * fx + fy * fy)  # float, as the operation's window sees it
    d1, d2, angle = defocus
    x, y = fx.astype(np.float64), fy.astype(np.float64)
    if d1 != d2:
        axis = float(f32(angle * math.pi / 180.0))
        df = (d1 + d2) / 2.0 + (d1 - d2) / 2.0 * np.cos(2.0 * (np.arctan2(y, x) - axis))
        radius = np.sqrt(x * x + y * y)
    else:
        df = np.full(x.shape, float(d1))
        radius = r.astype(np.float64)
    lam = wavelength(float(f32(p["kv"])))
    cs = float(f32(p["cs"])) * 1e7
    chi = math.pi * lam * radius ** 2 * (df - 0.5 * cs * lam * lam * radius ** 2)
    t = np.sin(chi) + float(f32(p["ratio"])) * np.cos(chi)
    w = weight_of_transfer(t, p["mode"], float(f32(p["noise"]))).astype(f32)
    if p["window"]:
        lo, hi = f32(p["low"]), f32(p["high"])
        inside = (lo < r) & (r < hi)
        tt = ((r - lo) / (hi - lo)).astype(f32)
        tapered = (w.astype(np.float64) * (np.cos(tt.astype(np.float64) * math.pi) + 1.0) * 0.5).astype(f32)
        w = np.where(inside, tapered, np.where(r >= hi, f32(0.0), w))
    return w.astype(np.float64)


def ctf_reference(values, pixel, p, defocus):
    out = []
    for z, section in enumerate(values.astype(np.float64)):
        ny, nx = section.shape
        w = ctf_weights(ny, nx, pixel, p, defocus[z if len(defocus) > 1 else 0])
        out.append(np.fft.irfft2(np.fft.rfft2(section) * w, s=(ny, nx)))
    return np.stack(out)


class CtfTest(Work):
    def compensate(self, values, pixel, p, defocus_text, defocus, threads=1):
        write(self.path("in.mrc"), values.astype(np.float32), (pixel, pixel, 1.0), True)
        with open(self.path("defocus.txt"), "w") as f:
            f.write(defocus_text)
        kind = 1 if "fraction" in p else 0
        amplitude = p.get("fraction", p.get("ratio"))
        run("ctf", self.path("in.mrc"), self.path("out.mrc"), self.path("defocus.txt"), p["kv"], p["cs"], amplitude,
            kind, p["mode"], p["noise"], int(p["window"]), p.get("low", 0), p.get("high", 0), threads)
        got, _, _ = read(self.path("out.mrc"))
        # The pixel size as the image core reads it back: the cell over M, in float.
        with mrcfile.open(self.path("in.mrc")) as m:
            cell, h = m.header.cella, m.header
            pixel = (np.float32(cell.x) / np.float32(h.mx), np.float32(cell.y) / np.float32(h.my))
        ref = ctf_reference(values, pixel, p, defocus)
        self.assertEqual(got.shape, ref.shape)
        np.testing.assert_allclose(got, ref, rtol=0, atol=2e-6 * np.abs(ref).max())
        return got

    def test_a_stack_with_its_own_defocus_per_section(self):
        # Odd and even widths; one section astigmatic; the window on and off.
        values = self.rng.normal(size=(3, 24, 33))
        defocus = [(15000.0, 15000.0, 0.0), (21000.0, 18000.0, 35.0), (9000.0, 9000.0, 0.0)]
        text = "# defocus 1, defocus 2, angle\n15000 15000 0\n\n21000 18000 35   # astigmatic\n9000 9000 0\n"
        for mode, window in ((0, False), (1, True), (2, True), (3, False), (5, True)):
            with self.subTest(mode=mode, window=window):
                p = dict(kv=300.0, cs=2.7, ratio=0.1, mode=mode, noise=0.2, window=window, low=0.05, high=0.31)
                self.compensate(values, 1.7, p, text, defocus, threads=2)

    def test_odd_numbers_of_rows_each_at_their_own_frequency(self):
        # Odd rows with odd and even widths, astigmatic or not, window on and off.
        for shape in ((2, 25, 33), (1, 31, 30)):
            values = self.rng.normal(size=shape)
            defocus = [(14000.0, 14000.0, 0.0), (19000.0, 16500.0, -20.0)][:shape[0]]
            text = "".join(f"{d1:g} {d2:g} {a:g}\n" for d1, d2, a in defocus)
            for mode, window in ((0, False), (1, True)):
                with self.subTest(shape=shape, mode=mode, window=window):
                    p = dict(kv=300.0, cs=2.7, ratio=0.1, mode=mode, noise=0.2, window=window, low=0.08, high=0.29)
                    self.compensate(values, 1.3, p, text, defocus)

    def test_a_single_image_with_the_amplitude_contrast_as_a_fraction(self):
        values = self.rng.normal(size=(1, 32, 28))
        w = 0.07
        p = dict(kv=200.0, cs=2.0, fraction=w, ratio=w / math.sqrt(1 - w * w), mode=1, noise=0.1, window=False)
        self.compensate(values, 1.1, p, "12000\n", [(12000.0, 12000.0, 0.0)])

    def test_ctffind_diagnostic_output(self):
        values = self.rng.normal(size=(2, 20, 21))
        text = ("# Output from CTFFind version 4.1.14\n"
                "# Columns: #1 - micrograph number; #2 - defocus 1 [Angstroms]; #3 - defocus 2; "
                "#4 - azimuth of astigmatism; #5 - additional phase shift [radians]; #6 - cross correlation; "
                "#7 - spacing (in Angstroms) up to which CTF rings were fit successfully\n"
                "1.000000 10838.126953 10530.958008 -56.070000 0.000000 0.077932 4.155844\n"
                "2.000000 14210.5 14390.25 12.5 0.000000 0.081 inf\n")
        defocus = [(10838.126953, 10530.958008, -56.07), (14210.5, 14390.25, 12.5)]
        defocus = [tuple(float(np.float32(v)) for v in d) for d in defocus]
        p = dict(kv=300.0, cs=2.7, ratio=0.07, mode=0, noise=0.1, window=False)
        self.compensate(values, 1.0, p, text, defocus)


# --- Area maps ----------------------------------------------------------------

class AreaTest(Work):
    def measure(self, values, stack_file, mode, threshold=None, threads=1, min_area=0):
        write(self.path("in.mrc"), values.astype(np.float32), stack=stack_file)
        flag = 0 if threshold is None else 1
        run("area", self.path("in.mrc"), self.path("area.mrc"), self.path("label.mrc"), self.path("table.txt"), mode,
            flag, 0 if threshold is None else threshold, threads, min_area)
        area, _, _ = read(self.path("area.mrc"))
        label, _, _ = read(self.path("label.mrc"))
        table = np.loadtxt(self.path("table.txt"), ndmin=2)
        return area, label, table

    def expect(self, values, by_sections, threshold, area, label, table, min_area=0):
        mask = values != 0 if threshold is None else values > threshold
        if by_sections:
            structure = np.zeros((3, 3, 3), bool)
            structure[1] = ndimage.generate_binary_structure(2, 1)
        else:
            structure = ndimage.generate_binary_structure(3, 1)
        theirs, n = ndimage.label(mask, structure)
        if min_area > 1:
            # The small regions gone, the others numbered 1, 2, ... in order.
            keep = np.bincount(theirs.ravel(), minlength=n + 1) >= min_area
            keep[0] = False
            renamed = np.where(keep, np.cumsum(keep), 0)
            theirs, n = renamed[theirs], int(keep.sum())
            mask = theirs > 0
        np.testing.assert_array_equal(label, theirs)  # the same numbering, not only the same partition
        sizes = np.bincount(theirs.ravel(), minlength=n + 1)
        np.testing.assert_array_equal(area, np.where(theirs > 0, sizes[theirs], 0))
        self.assertEqual(len(table), n)
        if n == 0:
            return
        boxes = ndimage.find_objects(theirs)
        centres = ndimage.center_of_mass(mask, theirs, range(1, n + 1))
        for i, row in enumerate(table):
            (zs, ys, xs), (cz, cy, cx) = boxes[i], centres[i]
            self.assertEqual(int(row[0]), i + 1)
            self.assertEqual(int(row[1]), zs.start if by_sections else -1)
            self.assertEqual(int(row[2]), sizes[i + 1])
            self.assertEqual(tuple(int(v) for v in row[3:9]),
                             (xs.start, ys.start, zs.start, xs.stop - xs.start, ys.stop - ys.start, zs.stop - zs.start))
            np.testing.assert_allclose(row[9:12], (cx, cy, cz), rtol=1e-12)

    def test_stacks_section_by_section_and_volumes_in_3d(self):
        # (shape, density, the file says stack, mode, treated by sections, threads)
        cases = [
            ((5, 23, 29), 0.55, True, STACK_AUTO, True, 1),
            ((6, 31, 20), 0.6, True, STACK_AUTO, True, 4),
            ((9, 13, 17), 0.32, False, STACK_AUTO, False, 1),
            ((7, 12, 12), 0.4, True, STACK_VOLUME, False, 1),      # a stack forced into 3-D
            ((4, 15, 16), 0.5, False, STACK_SECTIONS, True, 2),    # a volume forced to sections
            ((1, 40, 37), 0.59, True, STACK_AUTO, True, 1),
        ]
        for shape, density, stack_file, mode, by_sections, threads in cases:
            with self.subTest(shape=shape, mode=mode):
                mask = self.rng.random(shape) < density
                values = np.where(mask, self.rng.uniform(0.5, 2.0, shape) * self.rng.choice([-1.0, 1.0], shape), 0.0)
                area, label, table = self.measure(values, stack_file, mode, threads=threads)
                self.expect(values, by_sections, None, area, label, table)

    def test_regions_below_the_least_area_go_and_the_rest_are_renumbered(self):
        # (shape, the file says stack, treated by sections, least area, threads)
        cases = [((4, 21, 26), True, True, 3, 1), ((5, 20, 19), True, True, 6, 3), ((6, 11, 15), False, False, 4, 1),
                 ((2, 12, 13), True, True, 1000, 1), ((1, 30, 33), True, True, 2, 1)]
        for shape, stack_file, by_sections, least, threads in cases:
            with self.subTest(shape=shape, least=least):
                values = (self.rng.random(shape) < 0.45).astype(np.float64)
                area, label, table = self.measure(values, stack_file, STACK_AUTO, threads=threads, min_area=least)
                self.expect(values, by_sections, None, area, label, table, min_area=least)

    def test_a_threshold_binarises_first(self):
        values = self.rng.normal(size=(3, 25, 22))
        values[1, 3, 4] = np.nan  # never above a threshold
        area, label, table = self.measure(values, True, STACK_AUTO, threshold=0.4)
        self.expect(np.nan_to_num(values, nan=-1.0), True, 0.4, area, label, table)


# --- Mode conversion ------------------------------------------------------------

RANGES = {0: (-128, 127, np.int8), 1: (-32768, 32767, np.int16), 6: (0, 65535, np.uint16)}


def rounded(v):
    """Nearest whole number, halves away from zero, as the core rounds."""
    return np.where(v >= 0, np.floor(v + 0.5), np.ceil(v - 0.5))


class ConvertTest(Work):
    def convert(self, values, mode):
        write(self.path("in.mrc"), values)
        done = run("convert", self.path("in.mrc"), self.path("out.mrc"), mode)
        clipped, nan = (int(w) for w in done.stdout.split())
        got, header, _ = read(self.path("out.mrc"))
        self.assertEqual(int(header.mode), mode)
        return got, clipped, nan

    def test_integer_modes_round_saturate_and_zero_nan(self):
        edges = [127.5, -128.5, 127.49, -128.49, 32767.5, -32768.6, 65535.5, -0.5, -0.49, 0.5, 1.5, 2.5,
                 np.inf, -np.inf, np.nan, 1e30, -1e30]
        values = np.concatenate([edges, self.rng.uniform(-70000, 70000, 199)]).astype(np.float32).reshape(1, 9, 24)
        values[0, 8, 20] = np.nan
        v = values.astype(np.float64)
        for mode, (lo, hi, dtype) in RANGES.items():
            with self.subTest(mode=mode):
                got, clipped, nan = self.convert(values, mode)
                stored = np.where(np.isnan(v), 0.0, np.clip(rounded(np.nan_to_num(v, nan=0.0, posinf=1e300, neginf=-1e300)), lo, hi))
                self.assertEqual(got.dtype, dtype)
                np.testing.assert_array_equal(got.astype(np.float64), stored)
                with np.errstate(invalid="ignore"):
                    self.assertEqual(clipped, int(np.sum(~np.isnan(v) & ~(np.abs(stored - v) <= 0.5))))
                self.assertEqual(nan, int(np.sum(np.isnan(v))))

    def test_a_range_scaled_onto_each_integer_mode(self):
        # newstack's mapping in double, then the core's rounding: low to the
        # mode's least value, high to its greatest, beyond them clipped.
        values = np.concatenate([[-3.0, 3.0, 0.0, -3.5, 7.0, np.inf, -np.inf, np.nan],
                                 self.rng.normal(size=97)]).astype(np.float32).reshape(1, 7, 15)
        v = values.astype(np.float64)
        for mode, (lo, hi, dtype) in RANGES.items():
            with self.subTest(mode=mode):
                write(self.path("in.mrc"), values)
                done = run("convert-scaled", self.path("in.mrc"), self.path("out.mrc"), mode, -3, 3)
                clipped, nan = (int(w) for w in done.stdout.split())
                got, header, _ = read(self.path("out.mrc"))
                with np.errstate(invalid="ignore"):
                    scaled = lo + (v - (-3.0)) * ((hi - lo) / 6.0)
                stored = np.where(np.isnan(v), 0.0, np.clip(rounded(np.nan_to_num(scaled, posinf=1e300, neginf=-1e300)), lo, hi))
                self.assertEqual((got.dtype, int(header.mode)), (dtype, mode))
                np.testing.assert_array_equal(got.astype(np.float64), stored)
                self.assertEqual((got.flat[0], got.flat[1]), (lo, hi))
                with np.errstate(invalid="ignore"):
                    self.assertEqual(clipped, int(np.sum(~np.isnan(v) & ~(np.abs(stored - scaled) <= 0.5))))
                self.assertEqual(nan, 1)

    def test_half_and_float_modes(self):
        values = np.concatenate([[65504.0, 65519.0, 65520.0, -70000.0, np.inf, np.nan, 1e-8, 3.14159],
                                 self.rng.normal(size=40) * 1000]).astype(np.float32).reshape(2, 4, 6)
        got, clipped, nan = self.convert(values, 12)
        self.assertEqual(got.dtype, np.float16)
        with np.errstate(over="ignore"):
            np.testing.assert_array_equal(got, values.astype(np.float16))
        self.assertEqual((clipped, nan), (2, 0))  # 65520 and -70000 overflow; inf stays inf, NaN stays NaN
        shorts = self.rng.integers(-32768, 32767, size=(2, 5, 7)).astype(np.int16)
        got, clipped, nan = self.convert(shorts, 2)
        np.testing.assert_array_equal(got, shorts.astype(np.float32))
        self.assertEqual((clipped, nan), (0, 0))
        got, clipped, nan = self.convert(shorts, 0)
        np.testing.assert_array_equal(got, np.clip(shorts, -128, 127).astype(np.int8))
        self.assertEqual(clipped, int(np.sum((shorts < -128) | (shorts > 127))))


if __name__ == "__main__":
    unittest.main()
