"""mrcops find beyond the exact sums: ncc and ssd against numpy on odd and
even sizes (the score of every offset, the best offsets, periodic edges,
constant references and footprints), every section of a stack and of a
volume, peaks a chosen distance apart, counts beyond what a window holds,
and the refusals; the peaks as RELION's STAR and EMAN2's box files, read
back with a small STAR reader, and many micrographs with --ref."""
import json
import os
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


def read_star(path):
    """A small STAR reader, for the tests: {block name: table}, where a
    loop_ gives a table {"labels": [...], "rows": [[...], ...]} and single
    items {"items": {label: value}}; '#' starts a comment, values are words
    (no quoting: the files read here have none)."""
    blocks, block, table, in_loop = {}, None, None, False
    with open(path) as f:
        for raw in f:
            line = raw.split("#", 1)[0].strip() if not raw.lstrip().startswith("_") else raw.strip()
            if not line:
                in_loop = False if table is not None and table["rows"] else in_loop
                continue
            words = line.split()
            if words[0].startswith("data_"):
                block = words[0][len("data_"):]
                blocks[block] = {"labels": [], "rows": [], "items": {}}
                table, in_loop = blocks[block], False
            elif words[0] == "loop_":
                in_loop, table["labels"], table["rows"] = True, [], []
            elif words[0].startswith("_"):
                if in_loop and not table["rows"]:
                    table["labels"].append(words[0])   # "_rlnCoordinateX #1": the column's number is a comment
                else:
                    table["items"][words[0]] = words[1]
            elif in_loop:
                assert len(words) == len(table["labels"]), f"{path}: {line!r} against {table['labels']}"
                table["rows"].append(words)
    return blocks


def star_column(table, label):
    return [row[table["labels"].index(label)] for row in table["rows"]]


def read_box(path):
    with open(path) as f:
        return [tuple(float(v) for v in line.split("\t")) for line in f]


class FindCoordinatesTest(ToolTest):
    """The peaks as RELION's STAR and EMAN2's box files, read back: a box
    of the reference's size cut from the micrograph where the files say,
    by each program's convention, holds the particle planted there."""

    def scene(self, shape, ref_shape, corners, seed, name="image.mrc", sections=1, stack=True):
        rng = np.random.default_rng(seed)
        ry, rx = ref_shape
        ref = (rng.random(ref_shape) * 40 + 30).astype(f32)
        images = []
        for z in range(sections):
            image = rng.normal(0, 1, shape).astype(f32)
            for x0, y0 in corners[z]:
                image[np.ix_([(y0 + j) % shape[0] for j in range(ry)], [(x0 + i) % shape[1] for i in range(rx)])] = ref
            images.append(image)
        data = images[0] if sections == 1 else np.stack(images)
        write_mrc(self.path(name), data, voxel=1.5, stack=stack and sections > 1)
        write_mrc(self.path("ref.mrc"), ref)
        return data, ref

    def relion_box(self, image, ref, x, y):
        """The box RELION extracts around (x, y): columns x - w/2 .. x - w/2 + w - 1,
        the half rounded down, and rows likewise."""
        ry, rx = ref.shape
        x0, y0 = int(x) - rx // 2, int(y) - ry // 2
        return image[np.ix_([(y0 + j) % image.shape[0] for j in range(ry)],
                            [(x0 + i) % image.shape[1] for i in range(rx)])]

    def test_a_micrograph_of_odd_and_even_sizes_by_each_programs_convention(self):
        # (image shape, reference shape, planted corners: one across the right edge)
        # (image shape, reference shape, planted corners: boxes across the
        # edges, their centres wrapping round or not)
        for shape, ref_shape, corners in (((41, 52), (7, 6), [(3, 5), (30, 36), (50, 20)]),
                                          ((48, 39), (6, 9), [(10, 2), (1, 30), (36, 45)])):
            with self.subTest(shape=shape, ref=ref_shape):
                image, ref = self.scene(shape, ref_shape, [corners], seed=shape[0])
                r = self.run_ok("find", "image.mrc", "ref.mrc", "--peaks", "3", "--star", "picks.star",
                                "--box", "picks.box", "--json", "--quiet")
                peaks = json.loads(r.out)["peaks"]
                self.assertEqual(sorted(tuple(p["offset"]) for p in peaks), sorted(corners))
                table = read_star(self.path("picks.star"))[""]
                self.assertEqual(table["labels"], ["_rlnCoordinateX", "_rlnCoordinateY", "_rlnMicrographName"])
                xs = [float(v) for v in star_column(table, "_rlnCoordinateX")]
                ys = [float(v) for v in star_column(table, "_rlnCoordinateY")]
                self.assertEqual(star_column(table, "_rlnMicrographName"), ["image.mrc"] * 3)
                ry, rx = ref_shape
                for p, x, y in zip(peaks, xs, ys):
                    ox, oy = p["offset"]
                    self.assertEqual((x, y), ((ox + rx // 2) % shape[1], (oy + ry // 2) % shape[0]))
                    np.testing.assert_array_equal(self.relion_box(image, ref, x, y), ref)
                boxes = read_box(self.path("picks.box"))
                for p, (bx, by, w, h), x, y in zip(peaks, boxes, xs, ys):
                    self.assertEqual((w, h), (rx, ry))
                    self.assertEqual((bx, by), (x - rx // 2, y - ry // 2), "the centre less half the box")
                    # The offset itself, or where the centre wrapped round, one period before it.
                    self.assertEqual((bx % shape[1], by % shape[0]), tuple(p["offset"]))
                    self.assertEqual(bx < 0, p["offset"][0] + rx // 2 >= shape[1])
                self.assertTrue(any(b[0] < 0 or b[1] < 0 for b in boxes), "a centre wrapped round")

    def test_a_stack_names_its_sections_and_a_volume_gives_z(self):
        corners = [[(2, 3)], [(20, 9), (5, 14)], [(11, 1)]]
        for stack, name in ((True, "stack.mrcs"), (False, "volume.mrc")):
            with self.subTest(name=name):
                self.scene((24, 30), (5, 6), corners, seed=4, name=name, sections=3, stack=stack)
                self.run_ok("find", name, "ref.mrc", "--peaks", "2", "--threshold", "100", "--star", "p.star",
                            "--box", "p.box")
                table = read_star(self.path("p.star"))[""]
                found = sorted(zip(star_column(table, "_rlnCoordinateX"), star_column(table, "_rlnCoordinateY")))
                want = sorted((f"{x + 3:.6f}", f"{y + 2:.6f}") for section in corners for x, y in section)
                self.assertEqual(found, want)
                if stack:
                    self.assertNotIn("_rlnCoordinateZ", table["labels"])
                    names = star_column(table, "_rlnMicrographName")
                    self.assertEqual(sorted(names), ["000001@stack.mrcs", "000002@stack.mrcs", "000002@stack.mrcs",
                                                     "000003@stack.mrcs"])
                else:
                    self.assertEqual(sorted(float(z) for z in star_column(table, "_rlnCoordinateZ")), [0, 1, 1, 2])
                for z, section in enumerate(corners):
                    self.assertEqual(sorted(read_box(self.path(f"p_{z:04d}.box"))),
                                     sorted((float(x), float(y), 6.0, 5.0) for x, y in section))
                for f in os.listdir(self.dir):
                    if f.startswith("p"):
                        os.remove(self.path(f))

    def test_ncc_gives_its_score_as_the_figure_of_merit(self):
        self.scene((33, 40), (8, 8), [[(7, 9), (25, 20)]], seed=8)
        r = self.run_ok("find", "image.mrc", "ref.mrc", "--metric", "ncc", "--peaks", "2", "--star", "p.star",
                        "--json", "--quiet")
        table = read_star(self.path("p.star"))[""]
        self.assertEqual(table["labels"], ["_rlnCoordinateX", "_rlnCoordinateY", "_rlnAutopickFigureOfMerit",
                                           "_rlnMicrographName"])
        scores = [p["score"] for p in json.loads(r.out)["peaks"]]
        np.testing.assert_allclose([float(v) for v in star_column(table, "_rlnAutopickFigureOfMerit")], scores,
                                   rtol=1e-8)
        self.assertEqual(sorted(float(v) for v in star_column(table, "_rlnCoordinateX")), [11.0, 29.0])

    def test_many_micrographs_each_their_own_files_in_the_out_dir(self):
        names = [f"mic{i}.mrc" for i in range(4)]
        planted = {}
        for i, name in enumerate(names):
            corners = [(3 + 5 * i, 4 + 2 * i)]
            self.scene((30, 35), (6, 7), [corners], seed=40 + i, name=name)
            planted[name] = corners[0]
        self.scene((30, 35), (6, 7), [[(1, 1)]], seed=40, name="first.mrc")  # the reference all share
        os.remove(self.path("first.mrc"))
        with open(self.path("bad.mrc"), "wb") as f:
            f.write(b"not an image")
        r = run(["find", "--ref", "ref.mrc", *names[:2], "bad.mrc", *names[2:], "--out-dir", "picks",
                 "--star", "_autopick.star", "--box", ".box", "--threads", "3", "--quiet"], cwd=self.dir)
        self.assertEqual(r.status, 2, r.err)
        self.assertEqual(r.error_lines()[-1], "mrcops: find: 1 of 5 files failed: bad.mrc")
        self.assertEqual(sorted(os.listdir(self.path("picks"))),
                         sorted([f"mic{i}_autopick.star" for i in range(4)] + [f"mic{i}.box" for i in range(4)]))
        blocks = r.out.split("\n\n")
        self.assertEqual([b.splitlines()[0] for b in blocks], [f"image: {n}" for n in names])
        for name in names:
            stem = name[:-4]
            x0, y0 = planted[name]
            # Each image's answer is the one it gives alone.
            alone = self.run_ok("find", name, "ref.mrc", "--quiet").out
            self.assertIn(alone, r.out)
            table = read_star(self.path(f"picks/{stem}_autopick.star"))[""]
            self.assertEqual((star_column(table, "_rlnCoordinateX"), star_column(table, "_rlnMicrographName")),
                             ([f"{x0 + 3:.6f}"], [name]))
            self.assertEqual(read_box(self.path(f"picks/{stem}.box")), [(x0, y0, 7.0, 6.0)])
        lines = [json.loads(line) for line in
                 run(["find", "--ref", "ref.mrc", names[0], "bad.mrc", "--json", "--quiet"], cwd=self.dir).out.splitlines()]
        self.assertEqual([line.get("image", {}).get("file", line.get("file")) for line in lines], [names[0], "bad.mrc"])
        self.assertIn("error", lines[1])

    def test_refusals(self):
        self.scene((20, 20), (4, 4), [[(2, 2)]], seed=2)
        write_mrc(self.path("other.mrc"), np.zeros((20, 20), f32))
        write_mrc(self.path("my stack.mrcs"), np.zeros((2, 20, 20), f32), stack=True)
        for args, message in (
                (["--ref", "ref.mrc", "image.mrc", "other.mrc", "--star", "p.star"],
                 "several images need --out-dir DIR for their coordinate files"),
                (["image.mrc", "ref.mrc", "--out-dir", "d"], "--out-dir DIR is where --star and --box write"),
                (["--ref", "ref.mrc", "image.mrc", "other.mrc", "--metric", "ncc", "--scores", "s.mrc"],
                 "--scores writes one image's score map"),
                (["image.mrc", "ref.mrc", "--star", "p.txt", "--box", "p.txt"],
                 "--star and --box would both be written to p.txt"),
                (["image.mrc", "ref.mrc", "--box", "image.mrc"], "image.mrc: the result would replace the input"),
                (["image.mrc", "ref.mrc", "--star", "ref.mrc"], "ref.mrc: the result would replace the input"),
                (["image.mrc", "ref.mrc", "other.mrc"], "several images take their reference from --ref REF"),
                (["my stack.mrcs", "ref.mrc", "--star", "p.star"], "this name cannot stand as a STAR value")):
            with self.subTest(args=args):
                r = run(["find", *args, "--quiet"], cwd=self.dir)
                self.assertEqual(r.status, 2, r.err)
                self.assertIn(message, r.err)
                self.assertFalse(os.path.exists(self.path("p.txt")) or os.path.exists(self.path("p.star")))
        # One image of a name with a blank: the file goes without the name.
        os.rename(self.path("image.mrc"), self.path("my image.mrc"))
        self.run_ok("find", "my image.mrc", "ref.mrc", "--star", "p.star", "--quiet")
        self.assertEqual(read_star(self.path("p.star"))[""]["labels"], ["_rlnCoordinateX", "_rlnCoordinateY"])
