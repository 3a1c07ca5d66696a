"""mrcops convert: a file in another MRC mode, its values rounded and
clipped as every writer's --mode does (stacks_test.OutputModeTest), or a
range of them, given or the percentiles of the values, mapped onto the
integer mode's whole range, against numpy; where mode 12 overflows; and the
statistics of a result holding NaN, as mrcfile's validator takes them."""
import json
import unittest

# tooltest first: it skips the test when numpy or mrcfile is missing.
from tooltest import ToolTest, assert_valid, mrcfile, np, read_result, run, write_mrc

f32 = np.float32
# Each integer mode's least and greatest value.
RANGES = {0: (-128, 127), 1: (-32768, 32767), 6: (0, 65535)}


def write(path, data, voxel=1.0, stack=True, extended=None):
    return write_mrc(path, data, voxel, extended=extended, exttyp=b"MRCO", stack=stack and np.ndim(data) == 3)


def rounded(v):
    """Nearest whole number, halves away from zero, as the core rounds."""
    return np.where(v >= 0, np.floor(v + 0.5), np.ceil(v - 0.5))


def scaled(values, low, high, mode):
    """newstack's mapping in double, then the core's rounding and saturation;
    NaN stores 0.  Also how many values the mapping put beyond the mode."""
    lo, hi = RANGES[mode]
    v = values.astype(np.float64)
    with np.errstate(invalid="ignore"):
        mapped = lo + (v - low) * ((hi - lo) / (high - low))
        out = np.where(np.isnan(v), 0.0, np.clip(rounded(np.nan_to_num(mapped, posinf=1e300, neginf=-1e300)), lo, hi))
        clipped = int(np.sum(~np.isnan(v) & ~(np.abs(out - mapped) <= 0.5)))
    return out, clipped


class ConvertTest(ToolTest):
    NAMES = {0: "8-bit signed", 1: "16-bit signed", 6: "16-bit unsigned"}

    def setUp(self):
        super().setUp()
        rng = np.random.default_rng(23)
        # Odd and even sizes; edges of the range, infinities and a NaN.
        self.values = rng.normal(0.0, 2.0, size=(3, 9, 14)).astype(f32)
        self.values[0, 0, :6] = [-3.0, 5.0, np.inf, -np.inf, np.nan, 1.0]
        self.extended = np.arange(3 * 64, dtype=np.uint8)
        write(self.path("in.mrcs"), self.values, 1.25, extended=self.extended)

    def convert(self, *args, name="out.mrcs"):
        r = run(["convert", "in.mrcs", name, *args], cwd=self.dir)
        self.assertEqual(r.status, 0, r.err)
        return r, read_result(self, self.path(name))

    def test_a_range_is_scaled_onto_each_integer_mode(self):
        for mode in RANGES:
            for low, high in ((-3.0, 5.0), (-0.25, 0.5)):
                with self.subTest(mode=mode, low=low, high=high):
                    r, out = self.convert("--mode", mode, "--scale", low, high)
                    expected, clipped = scaled(self.values, low, high, mode)
                    self.assertEqual(out.mode, mode)
                    np.testing.assert_array_equal(out.data, expected)
                    # MIN and MAX land on the mode's ends.
                    self.assertEqual((out.data[0, 0, 0], out.data[0, 0, 1]) if low == -3.0 else RANGES[mode],
                                     RANGES[mode])
                    self.assertEqual(r.err, f"mrcops: out.mrcs: mode {mode} ({self.NAMES[mode]}): {clipped} values "
                                            f"outside the range scaled onto it, {low:g} to {high:g}, clipped to its "
                                            f"ends; 1 NaN stored as 0\n")
                    self.assertEqual(out.voxel, (1.25, 1.25, 1.25))

    def test_percentiles_of_the_whole_file_give_the_range(self):
        finite = self.values[np.isfinite(self.values)].astype(np.float64)
        for percent in (0, 0.5, 2.5, 10):
            with self.subTest(percent=percent):
                low, high = np.percentile(finite, [percent, 100 - percent])
                _, out = self.convert("--mode", 6, "--percentile", percent)
                np.testing.assert_array_equal(out.data, scaled(self.values, low, high, 6)[0])
                # The same as the range given.
                self.convert("--mode", 6, "--scale", repr(float(low)), repr(float(high)), name="given.mrcs")
                np.testing.assert_array_equal(read_result(self, self.path("given.mrcs")).data, out.data)

    def test_the_sections_keep_their_extended_header_and_the_result_says_what_made_it(self):
        _, out = self.convert("--mode", 1, "--scale", -4, 4)
        with mrcfile.open(self.path("out.mrcs")) as mrc:
            np.testing.assert_array_equal(np.frombuffer(mrc.extended_header.tobytes(), np.uint8), self.extended)
            self.assertEqual(bytes(mrc.header.exttyp), b"MRCO")
            labels = [bytes(label).decode().rstrip() for label in mrc.header.label[:int(mrc.header.nlabl)]]
        self.assertTrue(labels[-1].startswith("mrcops convert --mode 1 --scale -4 4 in.mrcs "), labels[-1])
        self.assertEqual(int(out.header.ispg), 0)
        assert_valid(self, self.path("out.mrcs"))

    def test_many_files_and_in_place(self):
        for name in ("a.mrc", "b.mrc"):
            write(self.path(name), self.values[:2], 1.0)
        # A range clips what lies beyond it: each result says how many.
        def clipping(*args):
            r = run(["convert", *args], cwd=self.dir)
            self.assertEqual(r.status, 0, r.err)
            self.assertTrue(all(" outside the range scaled onto it, " in line for line in r.error_lines()), r.err)

        clipping("a.mrc", "b.mrc", "--out-dir", "res", "--mode", "0", "--percentile", "1")
        clipping("a.mrc", "alone.mrc", "--mode", "0", "--percentile", "1")
        clipping("b.mrc", "b.mrc", "--in-place", "--mode", "6", "--scale", "-1", "1")
        np.testing.assert_array_equal(read_result(self, self.path("res/a.mrc")).data,
                                      read_result(self, self.path("alone.mrc")).data)
        np.testing.assert_array_equal(read_result(self, self.path("b.mrc")).data,
                                      scaled(self.values[:2], -1.0, 1.0, 6)[0])

    def test_mode_12_holds_up_to_65504_and_overflows_from_65520(self):
        # 65504 is the largest half float: what rounds to it stays finite,
        # 65520 (halfway to 2^16) rounds to even, which is infinity.
        edges = np.array([65504, 65505, 65519, 65519.996, 65520, 70000, -65519, -65520, 1e-8, 0.1],
                         dtype=f32).reshape(1, 2, 5)
        write(self.path("edges.mrc"), edges)
        r = run(["convert", "edges.mrc", "half.mrc", "--mode", "12"], cwd=self.dir)
        self.assertEqual((r.status, r.err),
                         (0, "mrcops: half.mrc: mode 12 (16-bit half float) cannot hold 3 values: stored as "
                             "infinity\n"))
        with mrcfile.open(self.path("half.mrc")) as mrc:
            got = np.array(mrc.data).reshape(edges.shape)
        with np.errstate(over="ignore"):
            np.testing.assert_array_equal(got, edges.astype(np.float16))
        self.assertEqual(got.ravel()[:6].tolist(), [65504, 65504, 65504, 65504, np.inf, np.inf])


class NaNStatisticsTest(ToolTest):
    """A result holding NaN: its minimum, maximum, mean and RMS are all NaN,
    as numpy's statistics of it (and mrcfile's update_header_stats) are, and
    mrcfile's validator takes them as undetermined."""

    def test_every_statistic_says_nan(self):
        values = np.arange(40, dtype=f32).reshape(5, 8)
        values[3, 5] = np.nan
        write(self.path("in.mrc"), values)
        for args in (["convert", "in.mrc", "out.mrc", "--mode", "2"], ["convert", "in.mrc", "out.mrc", "--mode", "12"],
                     ["resample", "in.mrc", "out.mrc", "--pixel", "0.5", "--method", "nearest"]):
            with self.subTest(args=args):
                self.run_ok(*args)
                read_result(self, self.path("out.mrc"))  # which checks all four
                assert_valid(self, self.path("out.mrc"))
        # The header says so, and so do the pixels: the last result's, the
        # NaN sampled at each of the four new pixels nearest it.
        info = json.loads(self.run_ok("info", "--json", "--stats", "out.mrc").out)
        self.assertEqual(info["header"], {"min": None, "max": None, "mean": None, "rms": None})
        self.assertEqual((info["min"], info["max"], info["mean"], info["rms"], info["nan"]), (None, None, None, None, 4))
        text = self.run_ok("info", "out.mrc").out
        for line in ("min:        nan", "max:        nan", "mean:       nan", "rms:        nan"):
            self.assertIn(line + " (header)\n", text)
        text = self.run_ok("info", "--stats", "out.mrc").out
        for line in ("min:        nan", "max:        nan", "mean:       nan", "rms:        nan", "nan:        4"):
            self.assertIn(line + "\n", text)

    def test_infinities_leave_the_rms_undetermined(self):
        values = np.arange(12, dtype=f32).reshape(3, 4)
        values[1, 1] = np.inf
        write(self.path("in.mrc"), values)
        self.run_ok("convert", "in.mrc", "out.mrc", "--mode", "2")
        with mrcfile.open(self.path("out.mrc")) as mrc:
            h = mrc.header
            self.assertEqual((float(h.dmin), float(h.dmax), float(h.dmean), float(h.rms)), (0.0, np.inf, np.inf, -1.0))
        assert_valid(self, self.path("out.mrc"))


if __name__ == "__main__":
    unittest.main()
