"""mrcops find beyond the exact sums: ncc and ssd against numpy on odd and
even sizes (the score of every offset, the best offsets, periodic edges,
constant references and footprints), every section of a stack and of a
volume, peaks a chosen distance apart, counts beyond what a window holds,
and the refusals."""
import json
import unittest

# tooltest first: it skips the test when numpy or mrcfile is missing.
from tooltest import ToolTest, mrcfile, np, run, write_mrc

f32 = np.float32


def periodic_scores(image, ref, metric):
    """numpy in double: the score of every periodic offset, [y][x]."""
    ry, rx = ref.shape
    padded = np.pad(image.astype(np.float64), ((0, ry - 1), (0, rx - 1)), mode="wrap")
    windows = np.lib.stride_tricks.sliding_window_view(padded, ref.shape)  # [y][x][j][i]
    r = ref.astype(np.float64)
    if metric == "ssd":
        return ((windows - r) ** 2).sum(axis=(2, 3))
    a = windows - windows.mean(axis=(2, 3), keepdims=True)
    b = r - r.mean()
    den = np.sqrt((a * a).sum(axis=(2, 3)) * (b * b).sum())
    constant = np.ptp(windows, axis=(2, 3)) == 0
    with np.errstate(invalid="ignore", divide="ignore"):
        scores = (a * b).sum(axis=(2, 3)) / den
    return np.where(constant, 0.0, scores)


def best_offset(scores, metric):
    """The first offset in visiting order (x outer, y inner) with the best
    score."""
    by_column = scores.T.ravel()  # index x * ny + y
    k = int(np.argmax(by_column) if metric == "ncc" else np.argmin(by_column))
    ny = scores.shape[0]
    return k // ny, k % ny


class FindMetricTest(ToolTest):
    SHAPES = [((23, 17), (5, 4)), ((24, 16), (6, 4)), ((19, 30), (7, 8))]  # (ny, nx), (ry, rx)

    def scene(self, shape, ref_shape, seed, at=None, noise=0.3):
        rng = np.random.default_rng(seed)
        image = rng.normal(size=shape).astype(f32)
        ny, nx = shape
        ry, rx = ref_shape
        x0, y0 = at if at is not None else (nx - 2, ny - 3)  # across both edges
        ref = image[np.ix_([(y0 + j) % ny for j in range(ry)], [(x0 + i) % nx for i in range(rx)])]
        ref = (ref + noise * rng.normal(size=ref_shape)).astype(f32)
        write_mrc(self.path("image.mrc"), image, voxel=1.5)
        write_mrc(self.path("ref.mrc"), ref)
        return image, ref, (x0, y0)

    def test_scores_and_best_offsets_equal_numpys(self):
        for metric in ("ncc", "ssd"):
            for k, (shape, ref_shape) in enumerate(self.SHAPES):
                with self.subTest(metric=metric, shape=shape, ref=ref_shape):
                    image, ref, planted = self.scene(shape, ref_shape, seed=10 + k)
                    want = periodic_scores(image, ref, metric)
                    out = self.run_ok("find", "image.mrc", "ref.mrc", "--metric", metric, "--scores", "s.mrc",
                                      "--json", "--quiet").out
                    with mrcfile.open(self.path("s.mrc")) as mrc:
                        scores = mrc.data.copy()
                        self.assertEqual(float(mrc.voxel_size.x), 1.5)
                    self.assertEqual(scores.shape, want.shape)
                    scale = 1.0 if metric == "ncc" else float(np.abs(want).max())
                    np.testing.assert_allclose(scores, want, rtol=0, atol=1e-6 * scale)
                    got = json.loads(out)
                    self.assertEqual(got["metric"], metric)
                    peak = got["peaks"][0]
                    self.assertEqual(tuple(peak["offset"]), best_offset(want, metric))
                    self.assertEqual(tuple(peak["offset"]), planted)
                    bx, by = planted
                    self.assertAlmostEqual(peak["score"], want[by, bx], delta=1e-9 * scale)
                    self.assertNotIn("sum", peak)

    def test_text_gives_the_offset_and_its_score(self):
        image, ref, (x0, y0) = self.scene((23, 17), (5, 4), seed=3, noise=0.0)
        self.assertEqual(self.run_ok("find", "image.mrc", "ref.mrc", "--metric", "ssd").out.split("\n")[0],
                         f"offset {x0} {y0}")
        lines = self.run_ok("find", "image.mrc", "ref.mrc", "--metric", "ncc").out.splitlines()
        self.assertEqual(lines[0], f"offset {x0} {y0}")
        self.assertTrue(lines[1].startswith("score "))
        self.assertAlmostEqual(float(lines[1].split()[1]), 1.0, delta=1e-12)

    def test_a_window_of_offsets_scores_only_those(self):
        image, ref, _ = self.scene((24, 16), (6, 4), seed=4)
        want = periodic_scores(image, ref, "ncc")
        # From -3 (across the left edge) to 5 along x, rows 10 to 30: past a
        # period along y, which keeps one period.
        self.run_ok("find", "image.mrc", "ref.mrc", "--metric", "ncc", "--window", "-3", "10", "5", "40",
                    "--scores", "s.mrc", "--quiet")
        xs = [x % 16 for x in range(-3, 6)]
        ys = [y % 24 for y in range(10, 10 + 24)]
        np.testing.assert_allclose(mrcfile.read(self.path("s.mrc")), want[np.ix_(ys, xs)], atol=1e-6)

    def test_thresholds_bound_from_the_right_side(self):
        image, ref, _ = self.scene((23, 17), (5, 4), seed=5)
        ncc = periodic_scores(image, ref, "ncc")
        top = float(ncc.max())
        out = self.run_ok("find", "image.mrc", "ref.mrc", "--metric", "ncc", "--threshold", str(top + 1e-3)).out
        self.assertEqual(out, f"no offset with a score above {top + 1e-3:.17g}\n")
        out = self.run_ok("find", "image.mrc", "ref.mrc", "--metric", "ssd", "--threshold", "0").out
        self.assertEqual(out, "no offset with a score below 0\n")

    def test_constant_reference_and_constant_footprints(self):
        image = np.random.default_rng(6).normal(size=(21, 18)).astype(f32)
        image[2:14, 3:15] = 2.5  # footprints of one value inside
        write_mrc(self.path("image.mrc"), image)
        write_mrc(self.path("flat.mrc"), np.full((4, 5), 7.0, f32))
        r = run(["find", "image.mrc", "flat.mrc", "--metric", "ncc"], cwd=self.dir)
        self.assertEqual(r.status, 2)
        self.assertEqual(r.err, "mrcops: the reference is one value everywhere: its normalised correlation is "
                                "not defined\n")
        # ssd is defined for it: the flat patch nearest 7 wins.
        want = periodic_scores(image, np.full((4, 5), 7.0, f32), "ssd")
        got = json.loads(self.run_ok("find", "image.mrc", "flat.mrc", "--metric", "ssd", "--json").out)
        self.assertEqual(tuple(got["peaks"][0]["offset"]), best_offset(want, "ssd"))
        ref = image[0:4, 0:5].copy()
        write_mrc(self.path("ref.mrc"), ref)
        self.run_ok("find", "image.mrc", "ref.mrc", "--metric", "ncc", "--scores", "s.mrc")
        scores = mrcfile.read(self.path("s.mrc"))
        self.assertTrue((scores[2:11, 3:11] == 0.0).all())  # every footprint inside the flat patch
        np.testing.assert_allclose(scores, periodic_scores(image, ref, "ncc"), atol=1e-6)

    def test_nan_pixels_leave_their_footprints_without_a_score(self):
        image, ref, planted = self.scene((24, 16), (6, 4), seed=7, at=(3, 2))
        image[20, 12] = np.nan
        write_mrc(self.path("image.mrc"), image)
        self.run_ok("find", "image.mrc", "ref.mrc", "--metric", "ssd", "--scores", "s.mrc")
        scores = mrcfile.read(self.path("s.mrc"))
        ys, xs = np.nonzero(np.isnan(scores))
        touched = {((20 - j) % 24, (12 - i) % 16) for j in range(6) for i in range(4)}
        self.assertEqual(set(zip(ys.tolist(), xs.tolist())), touched)
        got = json.loads(self.run_ok("find", "image.mrc", "ref.mrc", "--metric", "ssd", "--json").out)
        self.assertEqual(tuple(got["peaks"][0]["offset"]), planted)

    def test_peaks_follow_their_definition_on_the_scores(self):
        image, ref, _ = self.scene((30, 28), (5, 4), seed=8)
        for metric, distance in (("ncc", None), ("ssd", 3)):
            with self.subTest(metric=metric, distance=distance):
                scores = periodic_scores(image, ref, metric)
                dx, dy = (distance, distance) if distance else (4, 5)
                order = sorted(((x, y) for x in range(28) for y in range(30)),
                               key=lambda p: ((-1 if metric == "ncc" else 1) * scores[p[1], p[0]], p))

                def near(p, q):
                    ex, ey = abs(p[0] - q[0]) % 28, abs(p[1] - q[1]) % 30
                    return min(ex, 28 - ex) < dx and min(ey, 30 - ey) < dy

                want = []
                for p in order:
                    if len(want) == 6:
                        break
                    if not any(near(p, q) for q in want):
                        want.append(p)
                args = ["--peaks", "6"] + (["--min-distance", str(distance)] if distance else [])
                got = json.loads(self.run_ok("find", "image.mrc", "ref.mrc", "--metric", metric, "--json",
                                             *args).out)
                self.assertEqual([tuple(p["offset"]) for p in got["peaks"]], want)
                self.assertEqual(got["min_distance"], [dx, dy])

    def test_refusals(self):
        self.scene((23, 17), (5, 4), seed=9)
        write_mrc(self.path("two.mrc"), np.ones((2, 4, 5), f32), stack=True)
        for args, message in [
            (["--scores", "s.mrc"], "--scores needs --metric ncc or ssd"),
            (["--metric", "ncc", "--scores", "image.mrc"], "--scores image.mrc would replace the input image.mrc"),
            (["--metric", "ncc", "--window", "0.5", "0", "3", "3"], "--window must start on whole pixels"),
            (["--metric", "sum"], "--metric"),
            (["--min-distance", "0.5"], "--min-distance must be a whole number of pixels"),
            (["--min-distance", "-2"], "--min-distance must be a whole number of pixels"),
        ]:
            with self.subTest(args=args):
                r = run(["find", "image.mrc", "ref.mrc", *args], cwd=self.dir)
                self.assertEqual(r.status, 2, r.err)
                self.assertIn(message, r.err)
                self.assertEqual(r.out, "")
        r = run(["find", "image.mrc", "two.mrc"], cwd=self.dir)
        self.assertEqual((r.status, r.err), (2, "mrcops: two.mrc has 2 sections: the reference must be a single "
                                                "section (each section of IMAGE is searched for it)\n"))
        self.assertFalse(any(name.startswith(".s.mrc") or name == "s.mrc" for name in self.leftovers([])))


class FindSectionsTest(ToolTest):
    def setUp(self):
        super().setUp()
        rng = np.random.default_rng(20)
        # Whole numbers: every sum is exact, whatever order it is added in.
        self.stack = rng.integers(0, 50, size=(3, 12, 16)).astype(f32)
        self.ref = self.stack[2][np.ix_([10, 11, 0], [14, 15, 0, 1])].copy()  # section 2, across both edges
        write_mrc(self.path("ref.mrc"), self.ref)

    def sums(self, section):
        image = self.stack[section].astype(np.float64)
        padded = np.pad(image, ((0, 2), (0, 3)), mode="wrap")
        windows = np.lib.stride_tricks.sliding_window_view(padded, self.ref.shape)
        return np.abs(windows - self.ref).sum(axis=(2, 3))

    def test_every_section_of_a_stack_and_of_a_volume_gets_its_line(self):
        for stack in (True, False):
            with self.subTest(stack=stack):
                write_mrc(self.path("image.mrc"), self.stack, stack=stack)
                lines = self.run_ok("find", "image.mrc", "ref.mrc").out.splitlines()
                want = []
                for z in range(3):
                    x, y = best_offset(self.sums(z), "ssd")
                    want.append(f"section {z}: offset {x} {y}, sum {self.sums(z)[y, x]:.17g}")
                self.assertEqual(lines, want)
                self.assertEqual(lines[2], "section 2: offset 14 10, sum 0")

    def test_json_and_peaks_carry_the_section(self):
        write_mrc(self.path("image.mrc"), self.stack, stack=True, voxel=2.0)
        got = json.loads(self.run_ok("find", "image.mrc", "ref.mrc", "--json", "--peaks", "2").out)
        self.assertEqual(got["image"]["sections"], 3)
        self.assertEqual([p["section"] for p in got["peaks"]], [0, 0, 1, 1, 2, 2])
        last = got["peaks"][4]
        self.assertEqual((last["offset"], last["sum"], last["score"]), ([14, 10], 0, 0))
        # The box centre: 4 x 3 reference, (1.5, 1) from its corner, wrapped.
        self.assertEqual(got["reference"]["centre"], [1.5, 1.0])
        self.assertEqual(last["centre"], [15.5, 11.0])
        self.assertEqual(last["centre_angstrom"], [31.0, 22.0])
        text = self.run_ok("find", "image.mrc", "ref.mrc", "--peaks", "2").out.splitlines()
        self.assertEqual(len(text), 6)
        self.assertTrue(text[4].startswith("section 2 peak 1: offset 14 10 (28 20 A), sum 0"))

    def test_a_stack_gets_a_score_map_per_section(self):
        write_mrc(self.path("image.mrc"), self.stack, stack=True)
        self.run_ok("find", "image.mrc", "ref.mrc", "--metric", "ssd", "--scores", "s.mrc")
        with mrcfile.open(self.path("s.mrc")) as mrc:
            self.assertEqual(mrc.data.shape, (3, 12, 16))
            self.assertEqual(int(mrc.header.ispg), 0)
            for z in range(3):
                np.testing.assert_allclose(mrc.data[z], periodic_scores(self.stack[z], self.ref, "ssd"), atol=1e-3)

    def test_a_section_answers_as_the_section_alone_would_on_every_path(self):
        # A fractional window goes to the SSDA routine's own sums, on a copy of
        # the section; a whole one to the fast search on the section itself.
        write_mrc(self.path("image.mrc"), self.stack, stack=True)
        for window in (["13.5", "9", "14.5", "10"], ["-3", "0", "15", "11"]):
            for peaks in ([], ["--peaks", "3"]):
                with self.subTest(window=window, peaks=peaks):
                    lines = self.run_ok("find", "image.mrc", "ref.mrc", "--window", *window, *peaks).out.splitlines()
                    for z in range(3):
                        write_mrc(self.path("one.mrc"), self.stack[z])
                        alone = self.run_ok("find", "one.mrc", "ref.mrc", "--window", *window, *peaks).out
                        if peaks:
                            mine = [line.split(" ", 2)[2] for line in lines if line.startswith(f"section {z} peak")]
                            self.assertEqual(mine, alone.splitlines()[:len(mine)])
                        else:
                            x, y, s = alone.split()[1], alone.split()[2], alone.split()[4]
                            self.assertEqual(lines[z], f"section {z}: offset {x} {y}, sum {s}")


class FindCountsTest(ToolTest):
    def test_a_count_beyond_the_window_reserves_nothing_and_gives_what_there_is(self):
        rng = np.random.default_rng(30)
        write_mrc(self.path("image.mrc"), rng.normal(size=(40, 48)).astype(f32))
        write_mrc(self.path("ref.mrc"), rng.normal(size=(8, 8)).astype(f32))
        for count in ("50000000", "2000000000"):
            with self.subTest(count=count):
                lines = self.run_ok("find", "image.mrc", "ref.mrc", "--peaks", count, "--quiet").out.splitlines()
                # Boxes of 8 x 8 apart on 48 x 40: no more than 30 fit.
                self.assertLessEqual(len(lines) - 1, 30)
                self.assertEqual(lines[-1], "no other offset a reference size from these has a sum below inf")


if __name__ == "__main__":
    unittest.main()
