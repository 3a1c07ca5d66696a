"""Stacks (ISPG 0) and volumes written by mrcfile through resample, ctf and
area, and the output mode of every subcommand that writes images: each
result against numpy and scipy (scipy.signal.resample, reshaped block means,
the core's own sampling rule, scipy.ndimage.label / find_objects /
center_of_mass, numpy's rounding and float16), the CTF against the weight
library's own numbers."""
import json
import math
import os
import unittest
import warnings

# tooltest first: it skips the test when numpy or mrcfile is missing.
from tooltest import ToolTest, mrcfile, np, probe_dump, probe_weight, read_result, run

try:
    from scipy import ndimage, signal
except ImportError:  # pragma: no cover - Debian's python3-scipy is a test dependency
    ndimage = signal = None

f32 = np.float32


def write(path, data, voxel=1.0, stack=True, ispg=None):
    """A stack (ISPG 0, MZ 1) or a volume (ISPG 1) as mrcfile writes them."""
    with warnings.catch_warnings(), mrcfile.new(path, overwrite=True) as mrc:
        warnings.simplefilter("ignore", RuntimeWarning)  # NaN on purpose
        mrc.set_data(np.asarray(data))
        if mrc.data.ndim == 3:
            if stack:
                mrc.set_image_stack()
            else:
                mrc.set_volume()
        mrc.voxel_size = voxel
        if ispg is not None:
            mrc.header.ispg = ispg
    return path


def header_of(path):
    with mrcfile.open(path) as mrc:
        return mrc.header.copy()


class StackToolTest(ToolTest):
    def setUp(self):
        if ndimage is None:
            self.skipTest("scipy (Debian python3-scipy) is needed")
        super().setUp()
        self.rng = np.random.default_rng(19)

    def result(self, name):
        return read_result(self, self.path(name))


# --- resample -------------------------------------------------------------

def new_size(n, old, new):
    """The sampling routine's size and the Fourier job's: trunc(N * k) in float."""
    if new == 0:
        return n
    return int(f32(n) * (f32(old) / f32(new)))


def points(n_out, old, new):
    """The positions read, p = i / k in float, k = old / new."""
    k = f32(1) if new == 0 else f32(old) / f32(new)
    return np.arange(n_out, dtype=f32) / k


def nearest_along(values, axis, p):
    n = values.shape[axis]
    index = np.clip(np.floor(p.astype(np.float64) + 0.5), 0, n - 1).astype(int)
    return np.take(values, index, axis=axis)


def linear_along(values, axis, p):
    """The core's interpolation: between floor(p) and the next pixel, the
    edge pixel beyond the last; a zero weight takes the pixel alone."""
    n = values.shape[axis]
    d = p.astype(np.float64)
    lo = np.where(d >= n - 1, n - 1, np.floor(d)).astype(int)
    hi = np.where(d >= n - 1, n - 1, lo + 1)
    t = np.where(d >= n - 1, 0.0, d - lo)
    shape = [1] * values.ndim
    shape[axis] = len(p)
    t = t.reshape(shape)
    a, b = np.take(values, lo, axis=axis), np.take(values, hi, axis=axis)
    return np.where(t == 0.0, a, a * (1.0 - t) + b * t)


def sampled(values, old, new, how):
    """values (z, y, x) in double read at the new grid's points, x, then y, then z."""
    out = values.astype(np.float64)
    for axis, (o, w) in zip((2, 1, 0), zip(old, new)):
        p = points(new_size(values.shape[axis], o, w), o, w)
        out = how(out, axis, p)
    return out


def fourier(values, shape):
    """Band-limited onto shape, axis by axis (scipy's rule for the Nyquist
    term of even sizes)."""
    out = values.astype(np.float64)
    for axis, m in enumerate(shape):
        if out.shape[axis] != m:
            out = signal.resample(out, m, axis=axis)
    return out


def binned(values, f):
    fz, fy, fx = f
    nz, ny, nx = (s // k for s, k in zip(values.shape, f))
    v = values[:nz * fz, :ny * fy, :nx * fx].astype(np.float64)
    return v.reshape(nz, fz, ny, fy, nx, fx).mean(axis=(1, 3, 5))


class ResampleMethodTest(StackToolTest):
    def resample(self, values, stack, voxel, args, name="out.mrc"):
        write(self.path("in.mrc"), values.astype(f32), voxel, stack)
        self.run_ok("resample", "in.mrc", name, *args)
        return self.result(name)

    def assert_grid(self, out, stack, nz):
        h = out.header
        if stack:
            self.assertEqual((int(h.ispg), int(h.mz), int(h.nz)), (0, 1, nz), "a stack keeps MZ 1 and its sections")
        else:
            self.assertEqual((int(h.ispg), int(h.mx), int(h.my), int(h.mz)), (1, int(h.nx), int(h.ny), int(h.nz)))

    def test_fourier_crops_and_pads_stacks_by_section_and_volumes_in_3d(self):
        # (shape z, y, x; stack; pixel; --pixel)
        cases = [
            ((3, 25, 30), True, 1.5, ["2"]),          # coarser: even to even, odd to even
            ((2, 20, 17), True, 1.5, ["1"]),          # finer: padding from odd and even
            ((7, 12, 10), False, 2.0, ["3", "3", "3"]),  # a volume cropped in 3-D
            ((4, 9, 11), False, 2.0, ["1.5", "1.5", "1"]),  # a volume padded in 3-D
        ]
        for shape, stack, pixel, new in cases:
            with self.subTest(shape=shape, stack=stack, pixel=new):
                values = self.rng.normal(size=shape)
                wanted = [float(v) for v in new] + ([0.0] if len(new) == 1 else [])
                wanted[1:] = wanted[1:] if len(new) == 3 else [wanted[0], 0.0]
                sizes = [new_size(n, pixel, w) for n, w in zip(shape[::-1], wanted)]
                out = self.resample(values, stack, pixel, ["--pixel", *new, "--method", "fourier"])
                expected = np.stack([fourier(s[None], (1, sizes[1], sizes[0]))[0] for s in values.astype(f32)]) \
                    if stack else fourier(values.astype(f32), sizes[::-1])
                self.assertEqual(out.data.shape, expected.shape)
                np.testing.assert_allclose(out.data, expected, rtol=0, atol=3e-6 * np.abs(expected).max())
                self.assert_grid(out, stack, sizes[2])
                # The pixel size the new grid really has.
                self.assertAlmostEqual(out.voxel[0], pixel * shape[2] / sizes[0], places=5)
                self.assertAlmostEqual(out.voxel[2], pixel * shape[0] / sizes[2], places=5)

    def test_bin_averages_whole_blocks(self):
        # (shape; stack; pixel; --pixel; factors z, y, x)
        cases = [
            ((3, 25, 31), True, 1.5, ["3"], (1, 2, 2)),
            ((2, 24, 30), True, 1.0, ["3", "2", "0"], (1, 2, 3)),
            ((9, 14, 13), False, 1.5, ["3", "4.5", "6"], (4, 3, 2)),
        ]
        for shape, stack, pixel, new, factors in cases:
            with self.subTest(shape=shape, factors=factors):
                values = self.rng.normal(size=shape) * 100
                out = self.resample(values, stack, pixel, ["--pixel", *new, "--method", "bin"])
                expected = binned(values.astype(f32), factors)
                self.assertEqual(out.data.shape, expected.shape)
                np.testing.assert_allclose(out.data, expected, rtol=1e-6, atol=1e-4)
                self.assertEqual(out.voxel, tuple(float(f32(pixel * f)) for f in factors[::-1]))
                self.assert_grid(out, stack, expected.shape[0])

    def test_nearest_and_linear_read_the_new_points(self):
        # A stack keeps its sections apart: z is read at whole sections, so a
        # NaN in one section never reaches the next.
        cases = [
            ((3, 13, 16), True, 1.0, ["1.7"], (1.7, 1.7, 0.0)),
            ((2, 10, 9), True, 2.0, ["0.7", "1.3", "0"], (0.7, 1.3, 0.0)),
            ((5, 8, 7), False, 1.5, ["1", "2.5", "0.8"], (1.0, 2.5, 0.8)),
        ]
        for shape, stack, pixel, new, wanted in cases:
            values = self.rng.normal(size=shape).astype(f32)
            if stack:
                values[1, 2, 3] = np.nan
            for method, how in (("nearest", nearest_along), ("linear", linear_along)):
                with self.subTest(shape=shape, method=method):
                    out = self.resample(values, stack, pixel, ["--pixel", *new, "--method", method])
                    expected = sampled(values, (pixel,) * 3, wanted, how).astype(f32)
                    self.assertEqual(out.data.shape, expected.shape)
                    np.testing.assert_allclose(out.data, expected, rtol=2e-7, atol=0)
                    if stack:
                        self.assertTrue(np.isnan(out.data[1]).any())
                        self.assertFalse(np.isnan(np.delete(out.data, 1, axis=0)).any(), "sections stay apart")
                    self.assert_grid(out, stack, expected.shape[0])
                    self.assertEqual(out.voxel, tuple(float(f32(w if w else pixel)) for w in wanted))

    def test_auto_is_fourier_when_any_axis_gets_coarser_and_linear_otherwise(self):
        values = self.rng.normal(size=(2, 16, 18))
        for new, method in ((["2"], "fourier"), (["0.5"], "linear"), (["0.5", "2", "0"], "fourier"),
                            (["1", "0.75", "0"], "linear")):
            with self.subTest(pixel=new):
                auto = self.resample(values, True, 1.0, ["--pixel", *new], "auto.mrc")
                chosen = self.resample(values, True, 1.0, ["--pixel", *new, "--method", method], "chosen.mrc")
                np.testing.assert_array_equal(auto.data, chosen.data)

    def test_a_stack_resampled_in_3d_and_a_volume_by_sections_when_asked(self):
        values = self.rng.normal(size=(6, 10, 12))
        out = self.resample(values, True, 1.0, ["--pixel", "2", "2", "2", "--3d", "--method", "bin"])
        np.testing.assert_allclose(out.data, binned(values.astype(f32), (2, 2, 2)), rtol=1e-6, atol=1e-6)
        self.assertEqual((int(out.header.nz), int(out.header.ispg)), (3, 0))
        out = self.resample(values, False, 1.0, ["--pixel", "2", "--2d", "--method", "fourier"])
        expected = np.stack([fourier(s[None], (1, 5, 6))[0] for s in values.astype(f32)])
        np.testing.assert_allclose(out.data, expected, atol=3e-6 * np.abs(expected).max())
        # A stack of volumes (ISPG 401; mrcfile reads it as volumes of one
        # section) with z kept: section by section.
        out = self.resample(values, True, 1.0, ["--pixel", "2", "--method", "fourier"], "a.mrc")
        write(self.path("s401.mrc"), values.astype(f32), 1.0, True, ispg=401)
        self.run_ok("resample", "s401.mrc", "b.mrc", "--pixel", "2", "2", "0", "--method", "fourier")
        other = probe_dump(self.path("b.mrc"))
        with open(self.path("b.mrc"), "rb") as f:
            ispg = int.from_bytes(f.read(92)[88:92], "little")
        self.assertEqual((other["N"], other["M"], ispg), ([6, 5, 6], [6, 5, 1], 401))
        np.testing.assert_array_equal(np.array(other["pixels"]).reshape(out.data.shape), out.data)

    def test_results_do_not_depend_on_the_threads(self):
        values = self.rng.normal(size=(5, 21, 19))
        write(self.path("in.mrc"), values.astype(f32), 1.0, True)
        for method in ("fourier", "bin"):
            with self.subTest(method=method):
                self.run_ok("resample", "in.mrc", "one.mrc", "--pixel", "2", "--method", method, "--threads", "1")
                self.run_ok("resample", "in.mrc", "four.mrc", "--pixel", "2", "--method", method, "--threads", "4")
                np.testing.assert_array_equal(self.result("one.mrc").data, self.result("four.mrc").data)


class BinAndOnePixelSizeTest(StackToolTest):
    """--bin N and one --pixel L reach every axis the image is resampled
    along: x and y of a stack or a single image, x, y and z of a volume; a
    stack of volumes (ISPG 401) must say which with --2d or --3d."""

    def resample(self, values, stack, voxel, args, ispg=None):
        write(self.path("in.mrc"), values.astype(f32), voxel, stack, ispg=ispg)
        self.run_ok("resample", "in.mrc", "out.mrc", *args)
        return self.result("out.mrc")

    def test_a_factor_bins_the_axes_each_kind_of_file_has(self):
        # (shape z y x, stack, ISPG, options, factors z y x)
        cases = [
            ((3, 25, 31), True, None, [], (1, 2, 2)),
            ((7, 14, 13), False, None, [], (2, 2, 2)),
            ((15, 16), False, None, ["--bin", "3"], (1, 3, 3)),        # a single image
            ((4, 12, 10), True, None, ["--3d"], (2, 2, 2)),
            ((4, 12, 10), False, None, ["--2d"], (1, 2, 2)),
        ]
        for shape, stack, ispg, extra, factors in cases:
            with self.subTest(shape=shape, stack=stack, ispg=ispg, extra=extra):
                values = self.rng.normal(size=shape) * 100
                args = extra if "--bin" in extra else ["--bin", "2", *extra]
                out = self.resample(values, stack, 1.5, args, ispg)
                expected = binned(values.astype(f32).reshape((-1,) + shape[-2:]), factors)
                self.assertEqual(out.data.shape, expected.shape)
                np.testing.assert_allclose(out.data, expected, rtol=1e-6, atol=1e-4)
                self.assertEqual(out.voxel, tuple(float(f32(1.5 * f)) for f in factors[::-1]))

    def test_a_factor_needs_no_pixel_size(self):
        values = self.rng.normal(size=(6, 8, 10))
        out = self.resample(values, False, 0.0, ["--bin", "2"])
        np.testing.assert_allclose(out.data, binned(values.astype(f32), (2, 2, 2)), rtol=1e-6, atol=1e-6)
        self.assertEqual(out.voxel, (0.0, 0.0, 0.0))

    def test_one_pixel_size_reaches_z_of_a_volume_only(self):
        values = self.rng.normal(size=(9, 14, 13))
        for stack, sizes in ((False, (4, 7, 6)), (True, (9, 7, 6))):
            with self.subTest(stack=stack):
                out = self.resample(values, stack, 1.5, ["--pixel", "3", "--method", "fourier"])
                expected = np.stack([fourier(s[None], (1,) + sizes[1:])[0] for s in values.astype(f32)]) \
                    if stack else fourier(values.astype(f32), sizes)
                self.assertEqual(out.data.shape, expected.shape)
                np.testing.assert_allclose(out.data, expected, rtol=0, atol=3e-6 * np.abs(expected).max())
                self.assertAlmostEqual(out.voxel[2], 1.5 if stack else 1.5 * 9 / 4, places=5)
        out = self.resample(values[0], False, 1.5, ["--pixel", "3", "--method", "fourier"])
        self.assertEqual(out.data.shape, (1, 7, 6))
        # A stack of volumes says neither: refused, and taken as it is told.
        write(self.path("s401.mrc"), values.astype(f32), 1.5, True, ispg=401)
        r = run(["resample", "s401.mrc", "out.mrc", "--pixel", "3"], cwd=self.dir)
        self.assertEqual(r.status, 2)
        self.assertEqual(r.err, "mrcops: s401.mrc: ISPG 401 says neither an image stack nor a volume, so one pixel "
                                "size leaves z in doubt: say which it is\n")
        for args, n in ((["--pixel", "3", "--3d"], [6, 7, 4]), (["--pixel", "3", "--2d"], [6, 7, 9]),
                        (["--bin", "2", "--3d"], [6, 7, 4]), (["--bin", "2", "--2d"], [6, 7, 9])):
            with self.subTest(args=args):
                self.run_ok("resample", "s401.mrc", "out.mrc", *args)
                # mrcfile reads ISPG 401 as volumes of MZ sections: the core's reading.
                self.assertEqual(probe_dump(self.path("out.mrc"))["N"], n)

    def test_the_cell_stays_what_mrcfile_wrote(self):
        # 130 A over 100 pixels: each Fourier grid over it, and each whole
        # binning, keeps 130 (a pixel size rounded twice gave 129.99998 on
        # the first five of these grids).
        values = self.rng.normal(size=(2, 100, 100))
        write(self.path("in.mrc"), values.astype(f32), 1.3, True)
        self.assertEqual(float(header_of(self.path("in.mrc")).cella.x), float(f32(130)))
        for n in (11, 15, 22, 23, 30, 43, 77):
            with self.subTest(n=n):
                pixel = 130 / (n + 0.5)
                self.assertEqual(new_size(100, 1.3, pixel), n)
                self.run_ok("resample", "in.mrc", "out.mrc", "--pixel", repr(pixel), "0", "0", "--method", "fourier")
                h = self.result("out.mrc").header
                self.assertEqual((int(h.nx), float(h.cella.x)), (n, float(f32(130))))
        for factor in ("2", "4", "5", "25"):
            with self.subTest(factor=factor):
                self.run_ok("resample", "in.mrc", "out.mrc", "--bin", factor)
                self.assertEqual(float(self.result("out.mrc").header.cella.x), float(f32(130)))


# --- RELION's .mrcs ------------------------------------------------------------

class RelionStackTest(StackToolTest):
    """A .mrcs file is a stack of images, as RELION names them, even when its
    space group says a volume (ISPG 1); --3d makes it one volume."""

    def setUp(self):
        super().setUp()
        self.values = self.rng.normal(size=(3, 10, 12)).astype(f32)
        for name in ("particles.mrcs", "shouting.MRCS", "volume.mrc"):
            write(self.path(name), self.values, 1.0, stack=False)  # ISPG 1
        self.assertEqual(int(header_of(self.path("particles.mrcs")).ispg), 1)

    def test_resample_works_section_by_section(self):
        self.run_ok("resample", "volume.mrc", "by-sections.mrc", "--pixel", "2", "--method", "fourier", "--2d")
        for name in ("particles.mrcs", "shouting.MRCS"):
            with self.subTest(name=name):
                self.run_ok("resample", name, "out.mrcs", "--pixel", "2", "--method", "fourier")
                np.testing.assert_array_equal(self.result("out.mrcs").data, self.result("by-sections.mrc").data)
                r = run(["resample", name, "out.mrcs", "--pixel", "2", "2", "2"], cwd=self.dir)
                self.assertEqual(r.status, 2)
                self.assertIn(f"{name}: an image stack is resampled section by section and keeps its z axis", r.err)
        self.run_ok("resample", "particles.mrcs", "volume-out.mrc", "--pixel", "2", "2", "2", "--3d", "--method", "bin")
        self.assertEqual(self.result("volume-out.mrc").size, (6, 5, 1))

    def test_area_measures_each_section_apart(self):
        for name, args, per_section, count in (("particles.mrcs", [], True, 3), ("volume.mrc", [], False, 1),
                                               ("particles.mrcs", ["--3d"], False, 1),
                                               ("volume.mrc", ["--2d"], True, 3)):
            with self.subTest(name=name, args=args):
                report = json.loads(self.run_ok("area", name, "areas.mrc", "--threshold", "-100", "--json",
                                                *args).out)
                self.assertEqual((report["perSection"], report["count"]), (per_section, count))


# --- ctf --------------------------------------------------------------------

class CtfStackTest(StackToolTest):
    N, PIXEL = 32, 2.0
    KX, KY = 5, 9

    def waves(self, sections):
        y, x = np.mgrid[0:self.N, 0:self.N]
        self.wave_x = np.cos(2 * np.pi * self.KX * x / self.N)
        self.wave_y = 0.5 * np.cos(2 * np.pi * self.KY * y / self.N)
        plane = (self.wave_x + self.wave_y).astype(f32)
        return np.stack([plane] * sections)

    def expected(self, defocus, kv=200, cs=2, amp=0.1, ns=0.1, mode=0):
        fx, fy = self.KX / (self.N * self.PIXEL), self.KY / (self.N * self.PIXEL)
        out = []
        for d1, d2, angle in defocus:
            if d1 == d2:
                wx = probe_weight("weight", kv, cs, d1, repr(amp), ns, mode, fx)
                wy = probe_weight("weight", kv, cs, d1, repr(amp), ns, mode, fy)
            else:
                args = (kv, cs, d1, d2, math.radians(angle), repr(amp), ns, mode)
                wx = probe_weight("weight2d", *args, fx, 0)
                wy = probe_weight("weight2d", *args, 0, fy)
            out.append(wx * self.wave_x + wy * self.wave_y)
        return np.stack(out)

    def test_each_section_takes_its_own_line_of_the_defocus_file(self):
        defocus = [(10000.0, 10000.0, 0.0), (15000.0, 15000.0, 0.0), (12000.0, 25000.0, 30.0), (20000.0, 20000.0, 0.0)]
        write(self.path("stack.mrc"), self.waves(4), self.PIXEL)
        files = {
            "three.txt": "# defocus 1, defocus 2, angle\n10000 10000 0\n15000 15000 0\n\n"
                         "12000 25000 30   # astigmatic\n20000 20000 0\n",
            "ctffind.txt": "# Output from CTFFind\n# Columns: ...\n"
                           "1.000000 10000.0 10000.0 0.0 0.000000 0.08 4.2\n"
                           "2.000000 15000.0 15000.0 0.0 0.000000 0.08 4.2\n"
                           "3.000000 12000.0 25000.0 30.0 0.000000 0.08 4.2\n"
                           "4.000000 20000.0 20000.0 0.0 0.000000 0.08 4.2\n",
        }
        for name, text in files.items():
            for correction, number in (("flip", 0), ("multiply", 1), ("2", 2)):
                with self.subTest(file=name, correction=correction):
                    with open(self.path(name), "w") as f:
                        f.write(text)
                    self.run_ok("ctf", "stack.mrc", "out.mrc", "--defocus-file", name, "--correction", correction,
                                "--kv", "200", "--cs", "2")
                    out = self.result("out.mrc")
                    self.assertEqual((int(out.header.ispg), int(out.header.mz)), (0, 1))
                    np.testing.assert_allclose(out.data, self.expected(defocus, mode=number), atol=2e-6)

    def test_one_defocus_for_every_section_and_the_fraction_of_amplitude_contrast(self):
        write(self.path("stack.mrc"), self.waves(2), self.PIXEL)
        w = float(f32(0.07))
        ratio = float(f32(w / math.sqrt(1 - w * w)))
        cases = [
            (["--defocus", "15000", "--correction", "multiply"], [(15000.0,) * 2 + (0.0,)] * 2, 0.1),
            (["--astigmatism", "12000", "25000", "30", "--correction", "1"], [(12000.0, 25000.0, 30.0)] * 2, 0.1),
            (["--defocus", "15000", "--correction", "1", "--amplitude-contrast", "0.07"],
             [(15000.0, 15000.0, 0.0)] * 2, ratio),
        ]
        with open(self.path("one.txt"), "w") as f:
            f.write("15000\n")
        cases.append((["--defocus-file", "one.txt", "--correction", "1"], [(15000.0, 15000.0, 0.0)] * 2, 0.1))
        for args, defocus, amp in cases:
            with self.subTest(args=args):
                self.run_ok("ctf", "stack.mrc", "out.mrc", *args, "--kv", "200", "--cs", "2")
                np.testing.assert_allclose(self.result("out.mrc").data, self.expected(defocus, amp=amp, mode=1),
                                           atol=2e-6)

    CTFFIND_300 = (
        "# Output from CTFFind version 4.1.14, run on 2026-12-23 17:59:16\n"
        "# Input file: /data/stack.mrcs ; Number of micrographs: 2\n"
        "# Pixel size: 2.000 Angstroms ; acceleration voltage: 300.0 keV ; spherical aberration: 2.70 mm ; "
        "amplitude contrast: 0.07\n"
        "# Box size: 512 pixels ; min. res.: 30.0 Angstroms ; max. res.: 5.0 Angstroms ; min. def.: 5000.0 um; "
        "max. def. 50000.0 um\n"
        "# Columns: #1 - micrograph number; #2 - defocus 1 [Angstroms]; #3 - defocus 2; #4 - azimuth of "
        "astigmatism; #5 - additional phase shift [radians]; #6 - cross correlation; #7 - spacing (in Angstroms) "
        "up to which CTF rings were fit successfully\n"
        "1.000000 10000.0 10000.0 0.0 0.000000 0.08 4.2\n"
        "2.000000 12000.0 25000.0 30.0 0.000000 0.08 4.2\n")

    def test_ctffinds_header_line_gives_the_microscope(self):
        write(self.path("stack.mrc"), self.waves(2), self.PIXEL)
        with open(self.path("diagnostic.txt"), "w") as f:
            f.write(self.CTFFIND_300)
        defocus = [(10000.0, 10000.0, 0.0), (12000.0, 25000.0, 30.0)]
        w = float(f32(0.07))
        ratio = float(f32(w / math.sqrt(1 - w * w)))
        for correction, number in (("flip", 0), ("multiply", 1)):
            with self.subTest(correction=correction):
                self.run_ok("ctf", "stack.mrc", "out.mrc", "--defocus-file", "diagnostic.txt", "--correction", correction)
                got = self.result("out.mrc").data
                np.testing.assert_allclose(got, self.expected(defocus, kv=300, cs=2.7, amp=ratio, mode=number),
                                           atol=2e-6)
                # 200 kV and 2 mm, what the tool took before, flip other frequencies.
                self.assertGreater(np.abs(got - self.expected(defocus, mode=number)).max(), 0.1)
                # The same values given on the command line agree with the file, bit for bit.
                self.run_ok("ctf", "stack.mrc", "given.mrc", "--defocus-file", "diagnostic.txt", "--correction",
                            correction, "--kv", "300", "--cs", "2.70", "--amplitude-contrast", "0.07")
                np.testing.assert_array_equal(self.result("given.mrc").data, got)

    def single_micrograph_output(self, number, line, voltage="300.0"):
        """CTFFIND's file for one micrograph: its header and one line numbered 1."""
        return (f"# Output from CTFFind version 4.1.14, run on 2026-12-23 17:59:16\n"
                f"# Input file: /data/mic{number}.mrc ; Number of micrographs: 1\n"
                f"# Pixel size: 2.000 Angstroms ; acceleration voltage: {voltage} keV ; spherical aberration: "
                f"2.70 mm ; amplitude contrast: 0.07\n"
                f"# Columns: #1 - micrograph number; ...\n1.000000 {line}\n")

    def test_concatenated_files_of_single_micrographs_give_the_stack_its_sections(self):
        write(self.path("stack.mrc"), self.waves(2), self.PIXEL)
        with open(self.path("diagnostic.txt"), "w") as f:
            f.write(self.CTFFIND_300)
        self.run_ok("ctf", "stack.mrc", "whole.mrc", "--defocus-file", "diagnostic.txt")
        # cat mic1_ctf.txt mic2_ctf.txt, the second from a newer CTFFIND (ten columns).
        with open(self.path("cat.txt"), "w") as f:
            f.write(self.single_micrograph_output(1, "10000.0 10000.0 0.0 0.000000 0.08 4.2") +
                    self.single_micrograph_output(2, "12000.0 25000.0 30.0 0.000000 0.08 4.2 85.0 12.5 1500.0"))
        self.run_ok("ctf", "stack.mrc", "cat.mrc", "--defocus-file", "cat.txt")
        np.testing.assert_array_equal(self.result("cat.mrc").data, self.result("whole.mrc").data)
        # Two microscopes in one file: no one microscope for the stack.
        with open(self.path("two.txt"), "w") as f:
            f.write(self.single_micrograph_output(1, "10000.0 10000.0 0.0 0.000000 0.08 4.2") +
                    self.single_micrograph_output(2, "12000.0 25000.0 30.0 0.000000 0.08 4.2", voltage="200.0"))
        r = run(["ctf", "stack.mrc", "two.mrc", "--defocus-file", "two.txt"], cwd=self.dir)
        self.assertEqual(r.status, 2)
        self.assertEqual(r.error_lines(), ["mrcops: --defocus-file two.txt:8: 200 keV, Cs 2.7 mm, amplitude contrast "
                                           "0.07 where line 3 gave 300 keV, 2.7 mm, 0.07: the micrographs of one "
                                           "defocus file must come from one microscope"])
        self.assertFalse(os.path.exists(self.path("two.mrc")))

    def test_an_option_that_disagrees_with_the_file_is_refused(self):
        write(self.path("stack.mrc"), self.waves(2), self.PIXEL)
        with open(self.path("diagnostic.txt"), "w") as f:
            f.write(self.CTFFIND_300)
        source = "--defocus-file diagnostic.txt gives "
        for args, message in (
                (["--kv", "200"], source + "an acceleration voltage of 300 kV, not the 200 kV given"),
                (["--cs", "2"], source + "a spherical aberration of 2.7 mm, not the 2 mm given"),
                (["--amplitude-contrast", "0.1"], source + "an amplitude contrast of 0.07, not the 0.1 given"),
                (["--amplitude", "0.07"],
                 source + "an amplitude contrast of 0.07 (as a ratio 0.0701721), not the ratio 0.07 given")):
            with self.subTest(args=args):
                r = run(["ctf", "stack.mrc", "out.mrc", "--defocus-file", "diagnostic.txt", *args], cwd=self.dir)
                self.assertEqual(r.status, 2)
                self.assertEqual(r.error_lines(), ["mrcops: " + message])
                self.assertFalse(os.path.exists(self.path("out.mrc")))

    def test_a_section_of_a_stack_is_the_single_image_compensated_alone(self):
        # Noise, odd and even widths, a volume's sections too: ISPG is not
        # consulted.  Bit for bit, whatever the threads.
        for shape, stack in (((3, 24, 33), True), ((2, 21, 20), False)):
            values = self.rng.normal(size=shape).astype(f32)
            write(self.path("stack.mrc"), values, 1.3, stack)
            lines = [(14000 + 3000 * z, 14000 + 1000 * z * z, 10.0 * z) for z in range(shape[0])]
            with open(self.path("d.txt"), "w") as f:
                f.writelines(f"{a} {b} {c}\n" for a, b, c in lines)
            for correction in ("flip", "wiener"):
                with self.subTest(shape=shape, correction=correction):
                    common = ["--defocus-file", "d.txt", "--correction", correction, "--kv", "300", "--cs", "2.7",
                              "--window", "0.05", "0.3"]
                    self.run_ok("ctf", "stack.mrc", "out.mrc", *common, "--threads", "3")
                    self.run_ok("ctf", "stack.mrc", "one.mrc", *common, "--threads", "1")
                    out = self.result("out.mrc").data
                    np.testing.assert_array_equal(out, self.result("one.mrc").data)
                    for z, (a, b, c) in enumerate(lines):
                        write(self.path("section.mrc"), values[z], 1.3)
                        self.run_ok("ctf", "section.mrc", "section-out.mrc", "--astigmatism", a, b, c,
                                    "--correction", correction, "--kv", "300", "--cs", "2.7",
                                    "--window", "0.05", "0.3")
                        np.testing.assert_array_equal(out[z], self.result("section-out.mrc").data[0])


# --- area -------------------------------------------------------------------

class AreaStackTest(StackToolTest):
    def values(self, shape, density):
        mask = self.rng.random(shape) < density
        return np.where(mask, self.rng.uniform(0.5, 2.0, shape) * self.rng.choice([-1.0, 1.0], shape), 0.0)

    def assert_regions(self, values, by_sections, result, labels, table, threshold=None, min_area=0):
        mask = values != 0 if threshold is None else values > threshold
        structure = ndimage.generate_binary_structure(3, 1)
        if by_sections:
            structure = np.zeros((3, 3, 3), bool)
            structure[1] = ndimage.generate_binary_structure(2, 1)
        theirs, n = ndimage.label(mask, structure)
        if min_area > 1:
            # The small regions gone, the rest numbered 1, 2, ... in order.
            keep = np.bincount(theirs.ravel(), minlength=n + 1) >= min_area
            keep[0] = False
            theirs, n = np.where(keep, np.cumsum(keep), 0)[theirs], int(keep.sum())
            mask = theirs > 0
        np.testing.assert_array_equal(labels, theirs, "scipy's numbering")
        sizes = np.bincount(theirs.ravel(), minlength=n + 1)
        np.testing.assert_array_equal(result, np.where(theirs > 0, sizes[theirs], 0))
        self.assertEqual((table["count"], len(table["regions"]), table["perSection"]), (n, n, by_sections))
        boxes = ndimage.find_objects(theirs)
        centres = ndimage.center_of_mass(mask, theirs, range(1, n + 1)) if n else []
        for i, region in enumerate(table["regions"]):
            (zs, ys, xs), (cz, cy, cx) = boxes[i], centres[i]
            self.assertEqual(region["label"], i + 1)
            self.assertEqual(region["section"], zs.start if by_sections else None)
            self.assertEqual(region["area"], sizes[i + 1])
            self.assertEqual(region["bbox"], [xs.start, ys.start, zs.start, xs.stop - xs.start,
                                              ys.stop - ys.start, zs.stop - zs.start])
            np.testing.assert_allclose(region["centroid"], [cx, cy, cz], rtol=1e-12, atol=1e-12)

    def measure(self, *args):
        r = self.run_ok("area", "in.mrc", "out.mrc", "--labels", "labels.mrc", "--json", *args)
        lines = r.out.splitlines()
        self.assertEqual(len(lines), 1)
        table = json.loads(lines[0])
        self.assertEqual((table["file"], table["result"]), ("in.mrc", "out.mrc"))
        return self.result("out.mrc").data, self.result("labels.mrc").data, table

    def test_stacks_by_section_and_volumes_in_3d_against_scipy(self):
        # (shape, density, the file a stack, options, measured by sections)
        cases = [
            ((5, 23, 29), 0.55, True, [], True),
            ((9, 13, 17), 0.32, False, [], False),
            ((6, 12, 12), 0.4, True, ["--3d"], False),
            ((4, 15, 16), 0.5, False, ["--2d"], True),
            ((1, 30, 27), 0.59, False, [], False),
            ((3, 10, 11), 0.5, True, ["--threads", "3"], True),
        ]
        for shape, density, stack, args, by_sections in cases:
            with self.subTest(shape=shape, stack=stack, args=args):
                values = self.values(shape, density)
                write(self.path("in.mrc"), values.astype(f32), 2.0, stack)
                result, labels, table = self.measure(*args)
                self.assertEqual(table["size"], list(shape[::-1]))
                self.assert_regions(values, by_sections, result, labels, table)

    def test_a_threshold_and_nan_in_a_stack(self):
        values = self.rng.normal(size=(3, 17, 14))
        values[1, 3, 4] = np.nan  # never above a threshold, but non-zero
        write(self.path("in.mrc"), values.astype(f32), 1.0, True)
        result, labels, table = self.measure("--threshold", "0.4")
        self.assert_regions(np.nan_to_num(values.astype(f32), nan=-1.0), True, result, labels, table, 0.4)
        result, labels, table = self.measure()
        self.assert_regions(np.where(np.isnan(values), 1.0, values.astype(f32)), True, result, labels, table)

    def test_the_least_area_drops_small_regions_from_map_labels_and_table(self):
        # (shape, density, the file a stack, least area, measured by sections)
        cases = [((4, 19, 23), 0.45, True, 3, True), ((5, 11, 12), 0.35, False, 4, False),
                 ((2, 9, 10), 0.4, True, 500, True)]
        for shape, density, stack, least, by_sections in cases:
            with self.subTest(shape=shape, least=least):
                values = self.values(shape, density)
                write(self.path("in.mrc"), values.astype(f32), 1.0, stack)
                result, labels, table = self.measure("--min-area", str(least))
                self.assert_regions(values, by_sections, result, labels, table, min_area=least)
                self.assertTrue(all(region["area"] >= least for region in table["regions"]))
        bad = run(["area", "in.mrc", "out.mrc", "--min-area", "-1"], cwd=self.dir)
        self.assertEqual(bad.status, 2)
        self.assertIn("--min-area", bad.err)

    def test_json_lines_for_many_files_in_order_with_the_bad_one_named(self):
        values = self.values((2, 8, 9), 0.5)
        write(self.path("a.mrc"), values.astype(f32), 1.0, True)
        write(self.path("c.mrc"), values[:1].astype(f32), 1.0, True)
        with open(self.path("b.mrc"), "wb") as f:
            f.write(b"not an image")
        r = run(["area", "a.mrc", "b.mrc", "c.mrc", "--out-dir", "res", "--json", "--threads", "3"], cwd=self.dir)
        self.assertEqual(r.status, 2)
        lines = [json.loads(line) for line in r.out.splitlines()]
        self.assertEqual([line["file"] for line in lines], ["a.mrc", "b.mrc", "c.mrc"])
        self.assertIn("error", lines[1])
        first = [region for region in lines[0]["regions"] if region["section"] == 0]
        self.assertEqual([region["bbox"] for region in lines[2]["regions"]], [region["bbox"] for region in first])


# --- the output mode ----------------------------------------------------------

RANGES = {0: (-128, 127, np.int8), 1: (-32768, 32767, np.int16), 6: (0, 65535, np.uint16)}


def rounded(v):
    """Nearest whole number, halves away from zero, as the core rounds."""
    return np.where(v >= 0, np.floor(v + 0.5), np.ceil(v - 0.5))


def stored(values, mode):
    v = values.astype(np.float64)
    if mode == 12:
        with np.errstate(over="ignore"):
            return values.astype(np.float16).astype(np.float64)
    if mode == 2:
        return values.astype(f32).astype(np.float64)
    lo, hi, _ = RANGES[mode]
    return np.where(np.isnan(v), 0.0, np.clip(rounded(np.nan_to_num(v, nan=0.0)), lo, hi))


def counted(values, mode):
    v = values.astype(np.float64)
    s = stored(values, mode)
    if mode in RANGES:
        with np.errstate(invalid="ignore"):
            return int(np.sum(~np.isnan(v) & ~(np.abs(s - v) <= 0.5))), int(np.isnan(v).sum())
    return int(np.sum(np.isfinite(v) & ~np.isfinite(s))), 0


class OutputModeTest(StackToolTest):
    def message(self, path, mode, clipped, nan):
        names = {0: "8-bit signed", 1: "16-bit signed", 6: "16-bit unsigned", 12: "16-bit half float"}
        text = f"mrcops: {path}: mode {mode} ({names[mode]})"
        if clipped:
            what = "stored as infinity" if mode == 12 else "clipped to its range"
            text += f" cannot hold {clipped} value{'s' if clipped > 1 else ''}: {what}"
        if nan:
            text += (";" if clipped else ":") + f" {nan} NaN stored as 0"
        return text + "\n"

    def test_every_image_writer_converts_its_result_and_counts_what_the_mode_cannot_hold(self):
        values = np.concatenate([[127.5, -128.5, 127.49, -0.5, 0.5, 2.5, 65535.5, 70000.0, -70000.0, 65519.0,
                                  65520.0, np.inf, -np.inf, np.nan],
                                 self.rng.uniform(-40000, 70000, 82)]).astype(f32).reshape(2, 6, 8)
        write(self.path("in.mrc"), values, 1.0, True)
        write(self.path("zero.mrc"), np.zeros((2, 6, 8), f32), 1.0, True)
        # A transform spreads one NaN over the whole section: the CTF gets
        # finite values only.
        write(self.path("wide.mrc"), self.rng.uniform(-60000, 70000, (2, 6, 8)).astype(f32), 1.0, True)
        # Each writer, and the float values it makes before the conversion
        # (None: its own result without --mode).
        writers = [
            (["paste", "zero.mrc", "in.mrc", "out.mrc"], values),
            (["resample", "in.mrc", "out.mrc", "--pixel", "1", "--method", "nearest"], values),
            (["convert", "in.mrc", "out.mrc"], values),
            (["ctf", "wide.mrc", "out.mrc", "--defocus", "1e4", "--correction", "none", "--kv", "300", "--cs", "2.7"],
             None),
        ]
        for args, before in writers:
            if before is None:
                self.run_ok(*args)
                before = self.result("out.mrc").data.astype(f32)
            for mode in (0, 1, 6, 12):
                with self.subTest(args=args[0], mode=mode):
                    r = run([*args, "--mode", mode], cwd=self.dir)
                    self.assertEqual(r.status, 0, r.err)
                    out = self.result("out.mrc")
                    self.assertEqual(out.mode, mode)
                    self.assertEqual(out.data.dtype, np.float64)
                    np.testing.assert_array_equal(out.data, stored(before, mode))
                    clipped, nan = counted(before, mode)
                    self.assertEqual(r.err, self.message("out.mrc", mode, clipped, nan) if clipped or nan else "")
        # Nothing clipped, nothing said.
        self.run_ok("paste", "zero.mrc", "zero.mrc", "out.mrc", "--mode", "0")
        self.run_ok("resample", "zero.mrc", "out.mrc", "--pixel", "2", "--mode", "2")
        self.assertEqual(self.result("out.mrc").mode, 2)

    def test_area_maps_and_labels_in_small_modes(self):
        plane = np.zeros((2, 20, 24), f32)
        plane[0, :, :12] = 1  # 240 pixels: beyond mode 0
        plane[1, 3:5, 3:6] = 2
        write(self.path("in.mrc"), plane, 1.0, True)
        r = run(["area", "in.mrc", "out.mrc", "--labels", "labels.mrc", "--mode", "0"], cwd=self.dir)
        self.assertEqual((r.status, r.err), (0, self.message("out.mrc", 0, 240, 0)))
        np.testing.assert_array_equal(self.result("out.mrc").data[0, :, :12], 127)
        np.testing.assert_array_equal(self.result("labels.mrc").data[1, 3:5, 3:6], 2)
        self.run_ok("area", "in.mrc", "out.mrc", "--mode", "6")
        self.assertEqual(self.result("out.mrc").data.max(), 240)


if __name__ == "__main__":
    unittest.main()
