"""Each mrcops subcommand on small files: result files through the core and
mrcfile, printed numbers against values worked out by hand or by the
library's own weight function."""
import json
import math
import os
import unittest

# tooltest first: it skips the test when numpy or mrcfile is missing.
from tooltest import (TOOL, ToolTest, mrcfile, np, probe_weight, read_plate, read_png, read_result,
                      run, write_mrc)


def printed(text):
    """'name   value' lines of the tool's output as a dictionary of strings."""
    out = {}
    for line in text.splitlines():
        key, _, value = line.partition(" ")
        out[key.rstrip(":")] = value.strip()
    return out


class InfoTest(ToolTest):
    # Per mode: the data written by mrcfile, and the name info gives the mode.
    CASES = [
        (np.int8, 0, "8-bit signed"),
        (np.int16, 1, "16-bit signed"),
        (np.float32, 2, "32-bit float"),
        (np.uint16, 6, "16-bit unsigned"),
        (np.float16, 12, "16-bit half float"),
    ]

    def test_every_mode_reports_size_mode_pixel_statistics_and_labels(self):
        # 5 x 4 x 2 values 0..39, shifted down by 4: min -4, max 35, mean 15.5.
        values = np.arange(40).reshape(2, 4, 5) - 4
        for dtype, mode, name in self.CASES:
            with self.subTest(mode=mode):
                data = values.astype(dtype) if mode != 6 else (values + 4).astype(dtype)
                path = write_mrc(self.path(f"m{mode}.mrc"), data, voxel=(1.5, 2.0, 2.5),
                                 labels=["second label"])
                r = self.run_ok("info", "--stats", path)
                lines = r.out.splitlines()
                self.assertIn("size:       5 x 4 x 2", lines)
                self.assertIn(f"mode:       {mode} ({name})", lines)
                self.assertIn("pixel size: 1.5 x 2 x 2.5 A", lines)
                low = 0 if mode == 6 else -4
                self.assertIn(f"min:        {low}", lines)
                self.assertIn(f"max:        {low + 39}", lines)
                self.assertIn(f"mean:       {low + 19.5}", lines)
                self.assertIn("nan:        0", lines)
                self.assertIn("label 1:    second label", lines)

    def test_the_header_says_its_statistics_and_stats_computes_them(self):
        path = write_mrc(self.path("a.mrc"), np.array([[1, 2], [3, 10]], dtype=np.float32))
        with mrcfile.open(path, "r+") as mrc:
            mrc.header.dmin, mrc.header.dmax, mrc.header.dmean, mrc.header.rms = -99, 99, 0, 7
        out = printed(self.run_ok("info", path).out)
        self.assertEqual((out["min"], out["max"], out["mean"], out["rms"]),
                         ("-99 (header)", "99 (header)", "0 (header)", "7 (header)"))
        self.assertNotIn("nan", out)
        out = printed(self.run_ok("info", "--stats", path).out)
        self.assertEqual((out["min"], out["max"], out["mean"], out["nan"]), ("1", "10", "4", "0"))
        self.assertAlmostEqual(float(out["rms"]), np.std([1, 2, 3, 10]), delta=1e-6)
        record = json.loads(self.run_ok("info", "--json", path).out)
        self.assertEqual(record["header"], {"min": -99, "max": 99, "mean": 0, "rms": 7})
        self.assertNotIn("min", record, "no statistics of the pixels unless asked for")
        record = json.loads(self.run_ok("info", "--json", "--stats", path).out)
        self.assertEqual((record["min"], record["max"], record["mean"], record["nan"]), (1, 10, 4, 0))

    def test_stats_in_blocks_on_any_thread_count_per_section_as_numpy_has_them(self):
        rng = np.random.default_rng(9)
        # Rows of one section in several blocks (1100 x 1001 values), many
        # small sections in one, a volume, odd and even sizes, NaN in one
        # section and infinity in another.
        wide = rng.normal(5, 2, (2, 1001, 1100)).astype(np.float32)
        small = rng.normal(-1, 3, (37, 7, 6)).astype(np.float32)
        small[4, 2, 3] = np.nan
        small[4, 5, 1] = np.nan
        small[9, 0, 0] = np.inf
        volume = rng.integers(-300, 300, (5, 12, 13)).astype(np.int16)
        cases = [("wide.mrcs", wide, True), ("small.mrcs", small, True), ("volume.mrc", volume, False)]
        for name, data, stack in cases:
            with self.subTest(name=name):
                path = write_mrc(self.path(name), data, stack=stack)
                outputs = {self.run_ok("info", "--json", "--sections", "--threads", t, path).out
                           for t in ("1", "3", "8")}
                self.assertEqual(len(outputs), 1, "the same on every thread count")
                record = json.loads(outputs.pop())
                d = data.astype(np.float64)
                parts = [("whole", d, record)] + [(f"section {z}", d[z], record["sections"][z])
                                                  for z in range(d.shape[0])]
                self.assertEqual(len(record["sections"]), d.shape[0])
                for what, values, got in parts:
                    nan = int(np.isnan(values).sum())
                    self.assertEqual(got["nan"], nan, what)
                    if nan or not np.isfinite(values).all():
                        # NaN (null in JSON) where numpy gives NaN; infinity likewise.
                        with np.errstate(invalid="ignore"):
                            expected = [values.min(), values.max(), values.mean(), values.std()]
                        self.assertEqual([None if got[k] is None else np.float32(got[k])
                                          for k in ("min", "max", "mean", "rms")],
                                         [None if not np.isfinite(v) else np.float32(v) for v in expected], what)
                        continue
                    self.assertEqual(np.float32(got["min"]), np.float32(values.min()), what)
                    self.assertEqual(np.float32(got["max"]), np.float32(values.max()), what)
                    self.assertAlmostEqual(got["mean"], values.mean(), delta=1e-6 * max(1, abs(values.mean())),
                                           msg=what)
                    self.assertAlmostEqual(got["rms"], values.std(), delta=1e-6 * values.std(), msg=what)
        text = self.run_ok("info", "--sections", "small.mrcs").out.splitlines()
        self.assertIn("nan:        2", text)
        section = next(l for l in text if l.startswith("section 4: "))
        self.assertEqual(section, "section 4: min nan max nan mean nan rms nan (2 nan)")

    def test_byte_order_and_stamps_as_the_file_has_them(self):
        data = np.arange(12, dtype=np.float32).reshape(3, 4)
        write_mrc(self.path("little.mrc"), data)
        write_mrc(self.path("big.mrc"), data.astype(">f4"))
        with open(self.path("big.mrc"), "rb") as f:
            blob = bytearray(f.read())
        blob[208:216] = bytes(8)   # an old file: no "MAP ", no stamp
        with open(self.path("old.mrc"), "wb") as f:
            f.write(blob)
        cases = [("little.mrc", "little-endian (machine stamp 44 44 00 00)", '"MAP " at byte 208',
                  ["little-endian", "44 44 00 00", True, True]),
                 ("big.mrc", "big-endian (machine stamp 11 11 00 00)", '"MAP " at byte 208',
                  ["big-endian", "11 11 00 00", True, True]),
                 ("old.mrc", "big-endian (by the header's numbers: the machine stamp 00 00 00 00 names no order)",
                  "none (an old file, read by its header's sense)", ["big-endian", "00 00 00 00", False, False])]
        for name, order, stamp, facts in cases:
            with self.subTest(name=name):
                out = printed(self.run_ok("info", "--stats", name).out)
                self.assertEqual((out["byte"], out["map"]), ("order: " + order, "stamp:  " + stamp))
                self.assertEqual((out["min"], out["max"]), ("0", "11"))
                record = json.loads(self.run_ok("info", "--json", name).out)
                self.assertEqual([record[k] for k in ("byteOrder", "machineStamp", "orderStamped", "mapStamp")],
                                 facts)

    def test_the_header_alone_of_a_hundred_gigabytes_and_stats_in_bounded_memory(self):
        if os.environ.get("MRCOPS_SANITIZED") == "1":
            self.skipTest("the sanitizers need an unlimited address space")
        import resource
        import struct
        import subprocess

        def sparse(name, nx, ny, nz):
            header = bytearray(1024)
            struct.pack_into("<4i", header, 0, nx, ny, nz, 2)
            header[208:214] = b"MAP DD"
            path = self.path(name)
            with open(path, "wb") as f:
                f.write(header)
            try:
                os.truncate(path, 1024 + 4 * nx * ny * nz)
            except OSError as e:
                self.skipTest(f"no sparse file of that size here: {e}")
            return path

        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))

        def info(*args):
            return subprocess.run([TOOL, "info", *args], capture_output=True, text=True, timeout=300,
                                  preexec_fn=limited)

        movie = sparse("movie.mrcs", 4096, 4096, 1600)          # 100 GiB
        r = info("--json", movie)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout)["size"], [4096, 4096, 1600])
        tomogram = sparse("tomogram.mrc", 6000, 4000, 24)       # 2.3 GB, more than the 1 GiB allowed
        r = info("--stats", "--threads", "4", tomogram)
        self.assertEqual(r.returncode, 0, r.stderr)
        out = printed(r.stdout)
        self.assertEqual([out[k] for k in ("min", "max", "mean", "rms", "nan")], ["0", "0", "0", "0", "0"])


    def header_file(self, name, data, *, volume=False, extended=None, exttyp=b""):
        """A file as mrcfile makes it, with an origin, swapped axes and a
        label that ends in blanks."""
        path = self.path(name)
        with mrcfile.new(path) as mrc:
            mrc.set_data(np.asarray(data))
            if volume:
                mrc.set_volume()
            else:
                mrc.set_image_stack()
            mrc.voxel_size = (1.25, 2.5, 5.0)
            mrc.header.origin = (1.5, -2.25, 3.0)
            mrc.header.mapc, mrc.header.mapr = 2, 1
            if extended is not None:
                mrc.set_extended_header(extended)
                mrc.header.exttyp = exttyp
            mrc.add_label("ends in blanks   ")
        return path

    def test_header_fields_as_mrcfile_wrote_them(self):
        rng = np.random.default_rng(2)
        data = rng.normal(0, 3, (3, 4, 5)).astype(np.float32)
        ext = np.arange(6, dtype=np.int32)
        cases = [
            ("stack.mrc", dict(), "0 (images or an image stack)", "5 4 1"),
            ("volume.mrc", dict(volume=True), "1 (a volume)", "5 4 3"),
            ("ext.mrc", dict(extended=ext, exttyp=b"FEI1"), "0 (images or an image stack)", "5 4 1"),
        ]
        for name, options, ispg, sampling in cases:
            with self.subTest(name=name):
                path = self.header_file(name, data, **options)
                lines = self.run_ok("info", "--stats", path).out.splitlines()
                for line in ("pixel size: 1.25 x 2.5 x 5 A", "origin:     1.5 -2.25 3 A",
                             f"sampling:   {sampling} (MX MY MZ)", "axes:       2 1 3 (MAPC MAPR MAPS)",
                             f"ispg:       {ispg}", "nversion:   20141", "label 1:    ends in blanks",
                             f"extended:   {24 if 'extended' in options else 0} bytes",
                             "exttyp:     FEI1" if "extended" in options else "exttyp:"):
                    self.assertIn(line, lines)
                out = printed("\n".join(lines))
                expected_rms = np.sqrt(((data.astype(np.float64) - data.mean(dtype=np.float64)) ** 2).mean())
                self.assertAlmostEqual(float(out["rms"]), expected_rms, delta=1e-6 * expected_rms)
                self.assertFalse(any(l != l.rstrip() for l in lines), "no line ends in blanks")

    def test_a_transform_shows_its_stored_columns_and_real_width(self):
        rng = np.random.default_rng(5)
        data = (rng.normal(3, 1, (6, 5)) + 1j * rng.normal(-2, 2, (6, 5))).astype(np.complex64)
        path = write_mrc(self.path("fft.mrc"), data)
        out = self.run_ok("info", path).out
        self.assertIn("size:       8 x 6 x 1\n", out)
        self.assertIn("stored:     5 x 6 x 1 complex values (the transform of a real width of 8 or 9)\n", out)
        record = json.loads(self.run_ok("info", path, "--json", "--stats").out)
        self.assertEqual((record["size"], record["stored"], record["complex"]), ([8, 6, 1], [5, 6, 1], True))
        # Each part about its own mean, as the writer stores it.
        d = data.astype(np.complex128)
        expected_rms = np.sqrt((np.abs(d.real - d.real.mean()) ** 2 + np.abs(d.imag - d.imag.mean()) ** 2).mean())
        self.assertAlmostEqual(record["rms"], expected_rms, delta=1e-6 * expected_rms)

    def test_several_files_in_order_with_json_lines_and_the_bad_ones_named(self):
        rng = np.random.default_rng(4)
        paths = [self.header_file(f"f{i}.mrc", rng.normal(0, 1, (2, 3, 4)).astype(np.float32),
                                  volume=i % 2 == 1) for i in range(5)]
        with open(self.path("bad.mrc"), "wb") as f:
            f.write(b"short")
        names = paths[:2] + [self.path("bad.mrc")] + paths[2:]
        r = run(["info", "--json", "--stats", "--threads", "3"] + names, cwd=self.dir)
        self.assertEqual(r.status, 2, r.err)
        records = [json.loads(line) for line in r.out.splitlines()]
        self.assertEqual([rec["file"] for rec in records], names, "one line per file, in order")
        self.assertIn("truncated header", records[2]["error"])
        for rec in records[:2] + records[3:]:
            with mrcfile.open(rec["file"]) as mrc:
                h = mrc.header
                self.assertEqual(rec["size"], [int(h.nx), int(h.ny), int(h.nz)])
                self.assertEqual(rec["sampling"], [int(h.mx), int(h.my), int(h.mz)])
                self.assertEqual(rec["axes"], [int(h.mapc), int(h.mapr), int(h.maps)])
                self.assertEqual(rec["origin"], [float(h.origin.x), float(h.origin.y), float(h.origin.z)])
                self.assertEqual(rec["pixelSize"], [float(mrc.voxel_size.x), float(mrc.voxel_size.y),
                                                    float(mrc.voxel_size.z)])
                self.assertEqual((rec["ispg"], rec["nversion"], rec["exttyp"]),
                                 (int(h.ispg), int(h.nversion), ""))
                # Single-precision values in their shortest form: the same float.
                self.assertEqual(np.float32(rec["min"]), mrc.data.min())
                self.assertEqual(np.float32(rec["max"]), mrc.data.max())
                self.assertEqual(rec["labels"][1], "ends in blanks")
        self.assertEqual(r.error_lines()[-1], "mrcops: info: 1 of 6 files failed: " + self.path("bad.mrc"))
        alone = run(["info", "--json", "bad.mrc"], cwd=self.dir)
        self.assertEqual(alone.status, 2)
        self.assertEqual(json.loads(alone.out), {"file": "bad.mrc", "error": records[2]["error"].replace(
            self.path("bad.mrc"), "bad.mrc")})
        # Text: the same files, blocks apart by a blank line.
        blocks = self.run_ok("info", *paths).out.split("\n\n")
        self.assertEqual([b.splitlines()[0] for b in blocks], [f"file:       {p}" for p in paths])


class PasteTest(ToolTest):
    SRC = np.array([[1, 2], [3, 4], [5, 6]], dtype=np.float32)  # 2 wide, 3 high

    def setUp(self):
        super().setUp()
        self.dst = write_mrc(self.path("dst.mrc"), np.full((5, 6), 0.5, dtype=np.float32),
                             voxel=2.5)
        self.src = write_mrc(self.path("src.mrc"), self.SRC)

    def test_source_lands_at_the_offset_rounded_to_the_nearest_pixel(self):
        # (--at, where src's first pixel lands); positions round as floor(p + 0.5)
        cases = [
            (None, (0, 0)),
            (("3", "1", "0"), (3, 1)),
            (("2.4", "0.5", "0"), (2, 1)),
            (("-1", "-1", "0"), (-1, -1)),
            (("5", "3", "0"), (5, 3)),   # across the top right corner: the rest is dropped
            (("0", "0", "1"), None),     # a section that dst lacks: nothing changes
        ]
        for at, corner in cases:
            with self.subTest(at=at):
                args = ["paste", self.dst, self.src, "out.mrc"] + (["--at", *at] if at else [])
                self.run_ok(*args)
                out = read_result(self, self.path("out.mrc"))
                expected = np.full((5, 6), 0.5)
                if corner is not None:
                    x0, y0 = corner
                    for y in range(3):
                        for x in range(2):
                            if 0 <= x0 + x < 6 and 0 <= y0 + y < 5:
                                expected[y0 + y, x0 + x] = self.SRC[y, x]
                np.testing.assert_array_equal(out.plane, expected)
                self.assertEqual(out.voxel, (2.5, 2.5, 2.5), "the destination's header stays")
                self.assertEqual(out.mode, 2)

    def test_at_without_z_pastes_into_section_0(self):
        self.run_ok("paste", self.dst, self.src, "two.mrc", "--at", "3", "1")
        self.run_ok("paste", "--at", "3", "1", "0", self.dst, self.src, "three.mrc")
        np.testing.assert_array_equal(read_result(self, self.path("two.mrc")).plane,
                                      read_result(self, self.path("three.mrc")).plane)
        self.assertEqual(read_result(self, self.path("two.mrc")).plane[1, 3], 1)

    def test_one_source_into_many_destinations(self):
        rng = np.random.default_rng(8)
        names = []
        for i in range(4):
            names.append(f"d{i}.mrc")
            write_mrc(self.path(names[-1]), rng.normal(0, 1, (5, 6)).astype(np.float32), voxel=1 + i)
        self.run_ok("paste", "--src", "src.mrc", "--at", "1", "2", *names, "--out-dir", "res")
        for i, name in enumerate(names):
            with self.subTest(name=name):
                self.run_ok("paste", name, "src.mrc", "one.mrc", "--at", "1", "2")
                alone = read_result(self, self.path("one.mrc"))
                together = read_result(self, self.path("res/" + name))
                np.testing.assert_array_equal(together.plane, alone.plane)
                self.assertEqual(together.voxel, (1.0 + i,) * 3)

    def test_values_convert_to_the_destination_mode(self):
        dst = write_mrc(self.path("short.mrc"), np.zeros((2, 3), dtype=np.int16))
        src = write_mrc(self.path("f.mrc"), np.array([[2.5, -2.5, 1e6]], dtype=np.float32))
        self.run_ok("paste", dst, src, "out.mrc")
        out = read_result(self, self.path("out.mrc"))
        self.assertEqual(out.mode, 1)
        # rounds to nearest (ties away from zero) and saturates
        np.testing.assert_array_equal(out.plane, [[3, -3, 32767], [0, 0, 0]])


class ResampleTest(ToolTest):
    def setUp(self):
        super().setUp()
        # A ramp v = x + 10 y, 8 x 6 pixels of 1.5 A, start index (4, -6, 0).
        y, x = np.mgrid[0:6, 0:8]
        self.ramp = (x + 10 * y).astype(np.float32)
        self.input = write_mrc(self.path("in.mrc"), self.ramp, voxel=1.5,
                               origin_start=(4, -6, 0))

    def test_larger_pixels_take_every_other_pixel(self):
        self.run_ok("resample", self.input, "out.mrc", "--pixel", "3", "--method", "nearest")
        out = read_result(self, self.path("out.mrc"))
        self.assertEqual(out.size, (4, 3, 1))
        self.assertEqual(out.voxel, (3.0, 3.0, 1.5), "readers see the new pixel size; z kept")
        np.testing.assert_array_equal(out.plane, self.ramp[::2, ::2])
        self.assertEqual(out.core["StartN"], [2, -3, 0])
        self.assertEqual((int(out.header.nxstart), int(out.header.nystart)), (2, -3))

    def test_the_pixel_sizes_end_where_the_numbers_do(self):
        # Before the files, in every spelling, as after them.
        self.run_ok("resample", self.input, "after.mrc", "--pixel", "3", "1.5", "0", "--method", "nearest")
        for args in (["--pixel", "3", "1.5", "0", self.input, "out.mrc"],
                     ["--pixel=3", "1.5", "0", self.input, "out.mrc"],
                     ["--method", "nearest", "--pixel", "3", "1.5", "0", "--", self.input, "out.mrc"]):
            with self.subTest(args=args):
                method = [] if "--method" in args else ["--method", "nearest"]
                self.run_ok("resample", *args, *method)
                np.testing.assert_array_equal(read_result(self, self.path("out.mrc")).data,
                                              read_result(self, self.path("after.mrc")).data)
        self.run_ok("resample", "--pixel", "3", self.input, "one.mrc", "--method", "nearest")
        self.assertEqual(read_result(self, self.path("one.mrc")).size, (4, 3, 1))

    def test_smaller_pixels_interpolate_linearly_with_edge_extension(self):
        self.run_ok("resample", self.input, "out.mrc", "--pixel", "0.75")
        out = read_result(self, self.path("out.mrc"))
        self.assertEqual(out.size, (16, 12, 1))
        self.assertEqual(out.voxel, (0.75, 0.75, 1.5))
        y, x = np.mgrid[0:12, 0:16]
        # Reads at half-pixel steps; the last one, half a pixel past the edge,
        # takes the edge pixel: the ramp is exact in single precision.
        expected = np.minimum(x / 2, 7) + 10 * np.minimum(y / 2, 5)
        np.testing.assert_array_equal(out.plane, expected)

    def test_each_axis_may_get_its_own_size(self):
        self.run_ok("resample", self.input, "out.mrc", "--pixel", "3", "1.5", "0",
                    "--method", "nearest")
        out = read_result(self, self.path("out.mrc"))
        self.assertEqual(out.size, (4, 6, 1))
        self.assertEqual(out.voxel, (3.0, 1.5, 1.5))
        np.testing.assert_array_equal(out.plane, self.ramp[:, ::2])


class AreaTest(ToolTest):
    # Three face-connected regions of 4, 3 and 1 pixels; the lone pixel at
    # (5, 4) touches the L only diagonally.
    PATTERN = np.array([
        [1, 1, 0, 0, 0, 0],
        [1, 1, 0, 0, 0, 0],
        [0, 0, 0, 2, 0, 0],
        [0, 0, 0, 2, 2, 0],
        [0, 0, 0, 0, 0, 7],
    ], dtype=np.float32)
    AREAS = np.array([
        [4, 4, 0, 0, 0, 0],
        [4, 4, 0, 0, 0, 0],
        [0, 0, 0, 3, 0, 0],
        [0, 0, 0, 3, 3, 0],
        [0, 0, 0, 0, 0, 1],
    ])

    def test_regions_of_non_zero_pixels_get_their_areas(self):
        path = write_mrc(self.path("in.mrc"), self.PATTERN, voxel=3.0)
        r = run(["area", path, "out.mrc", "--labels", "labels.mrc"], cwd=self.dir)
        self.assertEqual(r.status, 0, r.err)
        self.assertEqual(r.err, "", "the routine's announcement shows only with --verbose")
        r = run(["area", path, "out.mrc", "--labels", "labels.mrc", "--verbose"], cwd=self.dir)
        self.assertEqual((r.status, r.err), (0, "lmrcImageCalcArea Start\n"))
        out = read_result(self, self.path("out.mrc"))
        np.testing.assert_array_equal(out.plane, self.AREAS)
        self.assertEqual(out.voxel, (3.0, 3.0, 3.0), "the map lines up with the input")
        labels = read_result(self, self.path("labels.mrc")).plane
        self.assertTrue(((labels == 0) == (self.AREAS == 0)).all())
        regions = [labels[0, 0], labels[2, 3], labels[4, 5]]
        self.assertEqual(len(set(regions)), 3, "three regions, three labels")
        for label, area in zip(regions, (4, 3, 1)):
            self.assertEqual(int((labels == label).sum()), area)

    def test_threshold_makes_the_regions_from_a_grey_image(self):
        grey = self.PATTERN * 0.25 + 0.125 * (self.PATTERN == 0)  # background 0.125
        path = write_mrc(self.path("grey.mrc"), grey.astype(np.float32))
        r = run(["area", path, "out.mrc", "--threshold", "0.2"], cwd=self.dir)
        self.assertEqual(r.status, 0, r.err)
        np.testing.assert_array_equal(read_result(self, self.path("out.mrc")).plane, self.AREAS)

    def test_areas_beyond_a_small_integer_mode_survive(self):
        # 200 pixels in one region of an 8-bit image: the map is float.
        path = write_mrc(self.path("big.mrc"), np.ones((10, 20), dtype=np.int8))
        run(["area", path, "out.mrc"], cwd=self.dir)
        out = read_result(self, self.path("out.mrc"))
        self.assertEqual(out.mode, 2)
        self.assertTrue((out.plane == 200).all())


class FindTest(ToolTest):
    def setUp(self):
        super().setUp()
        rng = np.random.default_rng(7)
        # Whole numbers: every sum is exact, whatever order it is added in.
        self.image = rng.integers(0, 50, size=(12, 16)).astype(np.float32)
        write_mrc(self.path("image.mrc"), self.image)

    def reference(self, x0, y0, w=4, h=3):
        ys = [(y0 + j) % 12 for j in range(h)]
        xs = [(x0 + i) % 16 for i in range(w)]
        ref = self.image[np.ix_(ys, xs)]
        return write_mrc(self.path("ref.mrc"), ref.astype(np.float32))

    def sum_at(self, ref, x0, y0):
        h, w = ref.shape
        ys = [(y0 + j) % 12 for j in range(h)]
        xs = [(x0 + i) % 16 for i in range(w)]
        return float(np.abs(self.image[np.ix_(ys, xs)] - ref).sum())

    def find(self, *args):
        return self.run_ok("find", "image.mrc", "ref.mrc", *args).out

    def test_a_cut_reference_is_found_with_sum_zero(self):
        for x0, y0 in [(5, 7), (0, 0), (14, 10)]:  # the last reaches across both edges
            with self.subTest(at=(x0, y0)):
                self.reference(x0, y0)
                self.assertEqual(self.find(), f"offset {x0} {y0}\nsum 0\n")

    def test_a_window_without_the_match_gives_its_own_best_and_sum(self):
        self.reference(5, 7)
        ref = self.image[7:10, 5:9]
        window = [(x, y) for x in range(0, 4) for y in range(0, 3)]
        sums = [self.sum_at(ref, x, y) for x, y in window]
        best = min(range(len(window)), key=lambda i: (sums[i], i))  # first of equals
        out = self.find("--window", "0", "0", "3", "2")
        bx, by = window[best]
        self.assertEqual(out, f"offset {bx} {by}\nsum {sums[best]:.17g}\n")

    def test_a_threshold_below_every_sum_finds_nothing(self):
        self.reference(5, 7)
        self.assertEqual(self.find("--window", "0", "0", "3", "2", "--threshold", "1"),
                         "no offset with a sum below 1\n")
        self.assertEqual(self.find("--threshold", "0"), "no offset with a sum below 0\n")

    def peaks(self, ref, count, x0=0, y0=0, x1=15, y1=11, threshold=math.inf):
        """The peaks by their definition: each the first offset in visiting order
        (x outer) with the least sum below the threshold among those whose
        periodic distance from every earlier peak reaches the reference's size
        along x or along y."""
        h, w = ref.shape
        offsets = [(x, y) for x in range(x0, x1 + 1) for y in range(y0, y1 + 1)]
        sums = [self.sum_at(ref, x % 16, y % 12) for x, y in offsets]

        def near(a, b, n, r):
            d = abs(a - b) % n
            return min(d, n - d) < r

        chosen = []
        while len(chosen) < count:
            open_ = [i for i, (x, y) in enumerate(offsets) if sums[i] < threshold and not any(
                near(x, offsets[c][0], 16, w) and near(y, offsets[c][1], 12, h) for c in chosen)]
            if not open_:
                break
            chosen.append(min(open_, key=lambda i: (sums[i], i)))
        return [(offsets[i][0], offsets[i][1], sums[i]) for i in chosen]

    def test_peaks_are_the_best_offsets_a_reference_size_apart(self):
        self.reference(5, 7)
        ref = self.image[7:10, 5:9]
        write_mrc(self.path("image.mrc"), self.image, voxel=(2.5, 1.5, 1.0))
        for count, window in [(4, None), (30, None), (3, (-4, -2, 20, 8))]:
            with self.subTest(count=count, window=window):
                args = ["--peaks", str(count)] + (["--window", *map(str, window)] if window else [])
                want = self.peaks(ref, count, *(window or ()))
                if window is None:
                    self.assertEqual(want[0], (5, 7, 0.0))
                lines = [f"peak {k + 1}: offset {x} {y} ({x * 2.5:.7g} {y * 1.5:.7g} A), sum {s:.17g}"
                         for k, (x, y, s) in enumerate(want)]
                if len(want) < count:
                    lines.append("no other offset a reference size from these has a sum below inf")
                self.assertEqual(self.find(*args), "\n".join(lines) + "\n")

    def test_json_holds_the_peaks_sizes_pixel_size_and_time(self):
        self.reference(14, 10)  # across both edges
        ref = self.image[np.ix_([10, 11, 0], [14, 15, 0, 1])]
        write_mrc(self.path("image.mrc"), self.image, voxel=(2.5, 1.5, 1.0))
        out = self.find("--json", "--peaks", "3", "--quiet")
        self.assertEqual(out.count("\n"), 1)  # one object, one line
        got = json.loads(out)
        self.assertEqual(got["image"], {"file": "image.mrc", "size": [16, 12], "sections": 1,
                                        "pixel_size": [2.5, 1.5]})
        self.assertEqual(got["reference"], {"file": "ref.mrc", "size": [4, 3], "centre": [1.5, 1.0]})
        self.assertEqual(got["window"], [0, 0, 15, 11])
        self.assertIsNone(got["threshold"])
        want = self.peaks(ref, 3)
        self.assertEqual([(p["offset"], p["offset_angstrom"], p["sum"]) for p in got["peaks"]],
                         [([x, y], [x * 2.5, y * 1.5], s) for x, y, s in want])
        self.assertEqual(want[0], (14, 10, 0.0))
        self.assertGreaterEqual(got["seconds"], 0.0)
        # Without a pixel size (mrcfile's default), no Angstrom; nothing below the threshold, no peaks.
        write_mrc(self.path("image.mrc"), self.image, voxel=0.0)
        got = json.loads(self.find("--json", "--threshold", "0", "--quiet"))
        self.assertIsNone(got["image"]["pixel_size"])
        self.assertEqual((got["threshold"], got["peaks"]), (0, []))
        got = json.loads(self.find("--json", "--quiet"))
        self.assertIsNone(got["peaks"][0]["offset_angstrom"])
        self.assertIn("no other offset", self.find("--peaks", "200", "--window", "0", "0", "1", "1"))

    def test_every_thread_count_gives_the_same_output_and_quiet_prints_no_progress(self):
        self.reference(3, 4)
        want = self.find("--peaks", "5")
        for threads in ("0", "1", "2", "3", "8"):
            with self.subTest(threads=threads):
                r = self.run_ok("find", "image.mrc", "ref.mrc", "--peaks", "5", "--threads", threads, "--quiet")
                self.assertEqual(r.out, want)
                self.assertEqual(r.err, "")


class CtfTest(ToolTest):
    N, PIXEL = 32, 2.0
    KX, KY = 5, 9  # cycles across the image along x and along y
    # The microscope of a case that gives none of its own: the tool assumes none.
    MICROSCOPE = ["--kv", "200", "--cs", "2"]

    def setUp(self):
        super().setUp()
        y, x = np.mgrid[0:self.N, 0:self.N]
        self.wave_x = np.cos(2 * np.pi * self.KX * x / self.N)
        self.wave_y = 0.5 * np.cos(2 * np.pi * self.KY * y / self.N)
        write_mrc(self.path("in.mrc"), (self.wave_x + self.wave_y).astype(np.float32),
                  voxel=self.PIXEL)

    def frequency(self, k):
        return k / (self.N * self.PIXEL)

    def microscope(self, args):
        return list(args) + ([] if "--kv" in args else self.MICROSCOPE)

    def compensate(self, *args):
        r = run(["ctf", "in.mrc", "out.mrc", *self.microscope(args)], cwd=self.dir)
        self.assertEqual(r.status, 0, r.err)
        out = read_result(self, self.path("out.mrc"))
        self.assertEqual((out.mode, out.size, out.voxel), (2, (32, 32, 1), (2.0, 2.0, 2.0)))
        return out.plane

    def test_each_frequency_is_weighted_as_the_weight_library_says(self):
        # (options, kV, Cs, defocus, amplitude, noise-to-signal, mode); at
        # 10000 A and 15000 A defocus the two waves lie in lobes of opposite
        # sign, so a flip of the wrong wave, or of none, shows.
        cases = [
            (["--defocus", "10000"], 200, 2, 10000, 0.1, 0.1, 0),
            (["--defocus", "15000", "--correction", "flip"], 200, 2, 15000, 0.1, 0.1, 0),
            (["--correction", "1", "--defocus", "15000"], 200, 2, 15000, 0.1, 0.1, 1),
            (["--correction", "wiener", "--kv", "300", "--cs", "2.7", "--amplitude", "0.07",
              "--noise-to-signal", "0.5", "--defocus", "20000"], 300, 2.7, 20000, 0.07, 0.5, 2),
            (["--correction", "none", "--defocus", "20000"], 200, 2, 20000, 0.1, 0.1, 6),
            # The field's fraction F becomes the ratio F / sqrt(1 - F^2), from
            # F in single precision as the tool reads it.
            (["--correction", "multiply", "--defocus", "15000", "--amplitude-contrast", "0.07"], 200, 2, 15000,
             float(np.float32(float(np.float32(0.07)) / math.sqrt(1 - float(np.float32(0.07)) ** 2))), 0.1, 1),
            (["--correction", "1", "--defocus", "15000", "--amplitude-contrast", "0"], 200, 2, 15000, 0.0, 0.1, 1),
        ]
        for options, kv, cs, defocus, amp, ns, mode in cases:
            with self.subTest(options=options):
                wx = probe_weight("weight", kv, cs, defocus, repr(amp), ns, mode, self.frequency(self.KX))
                wy = probe_weight("weight", kv, cs, defocus, repr(amp), ns, mode, self.frequency(self.KY))
                if mode == 0:
                    self.assertEqual(wx, -wy, "the fixture needs one wave flipped, one kept")
                out = self.compensate(*options)
                np.testing.assert_allclose(out, wx * self.wave_x + wy * self.wave_y, atol=2e-6)

    def test_window_removes_frequencies_above_its_end(self):
        wx = probe_weight("weight", 200, 2, 20000, 0.1, 0.1, 0, self.frequency(self.KX))
        high = (self.frequency(self.KX) + self.frequency(self.KY)) / 2
        out = self.compensate("--defocus", "20000", "--window", f"{high * 0.9}", f"{high}")
        np.testing.assert_allclose(out, wx * self.wave_x, atol=2e-6)

    def test_odd_sizes_weight_the_zero_frequency_by_the_amplitude_term(self):
        # An image of ones is its zero frequency alone, where the CTF is the
        # amplitude contrast: multiplying by the CTF leaves 0.1 everywhere.
        for shape in ((15, 16), (16, 15), (15, 15), (1, 7)):
            with self.subTest(shape=shape):
                write_mrc(self.path("ones.mrc"), np.ones(shape, dtype=np.float32))
                r = run(["ctf", "ones.mrc", "out.mrc", "--correction", "multiply", "--defocus", "20000",
                         *self.MICROSCOPE], cwd=self.dir)
                self.assertEqual(r.status, 0, r.err)
                np.testing.assert_allclose(read_result(self, self.path("out.mrc")).plane,
                                           np.full(shape, 0.1), rtol=1e-6)

    def test_astigmatism_weights_by_direction(self):
        angle = 30.0
        args = (200, 2, 12000, 25000, math.radians(angle), 0.1, 0.1, 1)
        wx = probe_weight("weight2d", *args, self.frequency(self.KX), 0)
        wy = probe_weight("weight2d", *args, 0, self.frequency(self.KY))
        out = self.compensate("--correction", "multiply", "--astigmatism", "12000", "25000", f"{angle}")
        np.testing.assert_allclose(out, wx * self.wave_x + wy * self.wave_y, atol=2e-6)

    def test_the_routines_line_shows_only_when_asked(self):
        for args, err in ((["--defocus", "1e4"], ""), (["--defocus", "1e4", "--verbose"], "Astigmatism 0\n"),
                          (["--astigmatism", "1e4", "2e4", "0", "--verbose"], "Astigmatism 1\n")):
            with self.subTest(args=args):
                r = run(["ctf", "in.mrc", "out.mrc", *self.microscope(args)], cwd=self.dir)
                self.assertEqual((r.status, r.err), (0, err))

    def test_no_microscope_is_assumed(self):
        for args, message in ((["--defocus", "1e4"], "--kv is required: the accelerating voltage in kV"),
                              (["--defocus", "1e4", "--kv", "300"], "--cs is required: the spherical aberration in mm"),
                              (["--defocus", "1e4", "--cs", "2.7"], "--kv is required")):
            with self.subTest(args=args):
                r = run(["ctf", "in.mrc", "out.mrc", *args], cwd=self.dir)
                self.assertEqual(r.status, 2)
                self.assertIn(message, r.err)
                self.assertFalse(os.path.exists(self.path("out.mrc")))

    def test_values_in_another_unit_are_refused_naming_the_unit(self):
        defocus_unit = "expected a defocus in Angstrom, positive for underfocus"
        for args, message in (
                (["--defocus", "1.5"], "--defocus 1.5: " + defocus_unit),
                (["--defocus", "1.5"], "(1.5 looks like micrometres: 15000 Angstrom)"),
                (["--defocus", "250000"], "--defocus 250000: " + defocus_unit),
                (["--defocus", "-60000"], "--defocus -60000: " + defocus_unit),
                (["--defocus", "50"], "--defocus 50: " + defocus_unit),
                (["--astigmatism", "12000", "1.1", "30"], "--astigmatism D2 1.1: " + defocus_unit),
                (["--defocus", "1e4", "--kv", "300000", "--cs", "2.7"],
                 "--kv 300000: expected an accelerating voltage in kV, from 60 to 1000 (300000 looks like volts: "
                 "300 kV)"),
                (["--defocus", "1e4", "--kv", "30", "--cs", "2.7"], "--kv 30: expected an accelerating voltage in kV"),
                (["--defocus", "1e4", "--kv", "300", "--cs", "2700"],
                 "--cs 2700: expected a spherical aberration in mm, from 0 to 10 (2700 looks like micrometres: 2.7 mm)"),
                (["--defocus", "1e4", "--kv", "300", "--cs", "-1"], "--cs -1: expected a spherical aberration in mm"),
                (["--defocus", "1e4", "--amplitude-contrast", "7"],
                 "--amplitude-contrast 7: expected an amplitude contrast as a fraction, from 0 to 0.5"),
                (["--defocus", "1e4", "--amplitude", "0.9"],
                 "--amplitude 0.9: expected an amplitude contrast as a ratio to the phase contrast, from 0 to 0.57735"),
        ):
            with self.subTest(args=args):
                r = run(["ctf", "in.mrc", "out.mrc", *self.microscope(args)], cwd=self.dir)
                self.assertEqual(r.status, 2)
                self.assertEqual(len(r.error_lines()), 1, r.err)
                self.assertIn(message, r.err)
                self.assertFalse(os.path.exists(self.path("out.mrc")))


class FitTest(ToolTest):
    def fit(self, text, *args, use_file=True):
        if use_file:
            with open(self.path("points.txt"), "w") as f:
                f.write(text)
            return printed(self.run_ok("fit", "points.txt", *args).out)
        return printed(self.run_ok("fit", *args, stdin=text).out)

    def test_exact_line_from_a_file_and_from_standard_input(self):
        text = "# x y\n0 1\n1 3\n\n2 5   # a comment\n3 7\n"
        for use_file, args in [(True, []), (False, []), (False, ["-"])]:
            with self.subTest(file=use_file, args=args):
                out = self.fit(text, *args, use_file=use_file)
                self.assertEqual(out["points"], "4 (unweighted)")
                self.assertEqual((out["intercept"], out["slope"]), ("1", "2"))
                self.assertEqual((out["sigmaIntercept"], out["sigmaSlope"]), ("0", "0"))
                self.assertEqual((out["chiSquare"], out["goodness"]), ("0", "1"))

    def test_sigma_column_weights_unless_told_otherwise(self):
        text = "0 1 1\n1 3 1\n2 5 1\n3 7 1\n"
        out = self.fit(text)
        self.assertEqual(out["points"], "4 (weighted)")
        self.assertEqual((out["intercept"], out["slope"], out["chiSquare"]), ("1", "2", "0"))
        # with unit sigmas: sigma_a^2 = (1 + Sx^2 / (S Stt)) / S, sigma_b^2 = 1 / Stt
        self.assertAlmostEqual(float(out["sigmaIntercept"]), math.sqrt(0.7), places=6)
        self.assertAlmostEqual(float(out["sigmaSlope"]), math.sqrt(0.2), places=6)
        self.assertEqual(out["goodness"], "1")
        self.assertEqual(self.fit(text, "--unweighted")["points"], "4 (unweighted)")
        mixed = self.fit("0 1 1\n1 3\n2 5 1\n")
        self.assertEqual(mixed["points"], "3 (unweighted)", "weighted only when every line has sigma")

    def test_scattered_points_agree_with_least_squares(self):
        x = np.array([0.5, 1.0, 2.0, 3.5, 4.0, 6.0])
        y = np.array([2.1, 2.9, 5.2, 7.7, 9.1, 12.8])
        out = self.fit("".join(f"{a} {b}\n" for a, b in zip(x, y)))
        slope, intercept = np.polyfit(x, y, 1)
        self.assertAlmostEqual(float(out["slope"]), slope, delta=1e-5 * abs(slope))
        self.assertAlmostEqual(float(out["intercept"]), intercept, delta=1e-5 * abs(intercept))
        residual = float(((y - intercept - slope * x) ** 2).sum())
        self.assertAlmostEqual(float(out["chiSquare"]), residual, delta=1e-4 * residual)

    def test_far_from_zero_agrees_with_numpy_polyfit_to_single_precision(self):
        # 2000 noisy points over 100 units of x, at offsets of x and of y
        # where single-precision sums of the raw points lose the slope (0.1%
        # and more; y near 5e5 gave 0.50516 for 0.502368).
        from scipy import stats
        rng = np.random.default_rng(5)
        n = 2000
        for offset, y_offset in ((0.0, 0.0), (1e4, 0.0), (1e5, 0.0), (0.0, 5e5), (1e5, 5e5)):
            for weighted in (False, True):
                with self.subTest(offset=offset, y_offset=y_offset, weighted=weighted):
                    x = offset + 0.05 * np.arange(n)
                    sigma = rng.uniform(0.2, 0.5, n)
                    y = y_offset + 2 + 0.5 * (x - offset) + rng.standard_normal(n) * sigma
                    columns = (x, y, sigma) if weighted else (x, y)
                    out = self.fit("".join(" ".join(repr(float(v)) for v in row) + "\n"
                                           for row in zip(*columns)))
                    # The tool reads y and sigma in single precision.
                    y32 = y.astype(np.float32).astype(np.float64)
                    s32 = sigma.astype(np.float32).astype(np.float64)
                    if weighted:
                        (b, a), cov = np.polyfit(x, y32, 1, w=1 / s32, cov="unscaled")
                        chi2 = float((((y32 - a - b * x) / s32) ** 2).sum())
                        goodness = stats.chi2.sf(chi2, n - 2)
                    else:
                        (b, a), cov = np.polyfit(x, y32, 1, cov=True)  # scaled by chi2 / (n - 2)
                        chi2 = float(((y32 - a - b * x) ** 2).sum())
                        goodness = 1.0
                    got = {k: float(v) for k, v in out.items() if k != "points"}
                    self.assertAlmostEqual(got["slope"], b, delta=5e-5 * abs(b))
                    # The intercept is a difference of terms of |a| and |b| mean(x).
                    self.assertAlmostEqual(got["intercept"], a, delta=5e-5 * (abs(a) + abs(b) * x.mean()))
                    self.assertAlmostEqual(got["sigmaSlope"], np.sqrt(cov[0, 0]), delta=5e-5 * np.sqrt(cov[0, 0]))
                    self.assertAlmostEqual(got["sigmaIntercept"], np.sqrt(cov[1, 1]),
                                           delta=5e-5 * np.sqrt(cov[1, 1]))
                    self.assertAlmostEqual(got["chiSquare"], chi2, delta=1e-5 * chi2)
                    self.assertAlmostEqual(got["goodness"], goodness, delta=1e-4)


    def test_json_gives_the_same_numbers(self):
        x = np.array([0.5, 1.0, 2.0, 3.5, 4.0, 6.0])
        text = "".join(f"{a} {b} 0.{i + 1}\n" for i, (a, b) in enumerate(zip(x, 2 * x + 1 + 0.01 * x * x)))
        plain = self.fit(text)
        with open(self.path("points.txt"), "w") as f:
            f.write(text)
        line = self.run_ok("fit", "points.txt", "--json").out
        self.assertEqual(line.count("\n"), 1, "one line")
        record = json.loads(line)
        self.assertEqual(list(record), ["points", "weighted", "intercept", "slope", "sigmaIntercept",
                                        "sigmaSlope", "chiSquare", "goodness"])
        self.assertEqual((record["points"], record["weighted"]), (6, True))
        for key in list(record)[2:]:
            with self.subTest(key=key):
                self.assertEqual(np.float32(record[key]), np.float32(plain[key]))


class RandnTest(ToolTest):
    def draw(self, *args):
        return [float(v) for v in self.run_ok("randn", *args).out.split()]

    def test_seeded_draws_repeat_and_each_method_has_its_own(self):
        runs = {}
        for method in ("sum12", "box-muller", "polar", "0", "1", "2"):
            with self.subTest(method=method):
                first = self.draw("5", "--method", method, "--seed", "11")
                self.assertEqual(len(first), 5)
                self.assertEqual(first, self.draw("5", "--method", method, "--seed", "11"))
                self.assertNotEqual(first, self.draw("5", "--method", method, "--seed", "12"))
                runs[method] = first
        self.assertEqual(runs["sum12"], runs["0"])
        self.assertEqual(runs["polar"], runs["2"])
        self.assertNotEqual(runs["sum12"], runs["polar"])
        self.assertNotEqual(runs["box-muller"], runs["polar"])

    def test_deviates_look_standard_normal(self):
        for method in ("sum12", "box-muller", "polar"):
            with self.subTest(method=method):
                v = np.array(self.draw("4000", "--method", method, "--seed", "3"))
                self.assertTrue(np.isfinite(v).all())
                self.assertLess(abs(v.mean()), 0.06)
                self.assertLess(abs(v.std() - 1.0), 0.05)
                if method == "sum12":
                    self.assertLessEqual(np.abs(v).max(), 6.0)

    def test_zero_draws_print_nothing(self):
        self.assertEqual(self.run_ok("randn", "0").out, "")

    def test_without_a_seed_every_run_draws_anew(self):
        runs = [tuple(self.draw("4")) for _ in range(3)]
        self.assertEqual(len(set(runs)), 3, runs)


def grey(values, low, high):
    """What a preview shows of values between the limits: 0..255, rounded,
    clipped; NaN black, +inf white."""
    v = np.asarray(values, dtype=np.float64)
    with np.errstate(invalid="ignore"):
        t = (v - low) / (high - low) * 255
        g = np.clip(np.floor(np.where(np.isnan(t), 0, t) + 0.5), 0, 255)
    g[v == np.inf] = 255
    g[np.isnan(v) | (v == -np.inf)] = 0
    return g


def robust(values, percent=0.5):
    """numpy's percentile limits of the finite values."""
    v = np.asarray(values, dtype=np.float64)
    v = v[np.isfinite(v)]
    return np.percentile(v, percent), np.percentile(v, 100 - percent)


def blocks(plane, n):
    """Means of n x n blocks, edge blocks of what is left (numpy, [y][x])."""
    ny, nx = plane.shape
    out = np.empty(((ny + n - 1) // n, (nx + n - 1) // n))
    for by in range(out.shape[0]):
        for bx in range(out.shape[1]):
            out[by, bx] = plane[by * n:(by + 1) * n, bx * n:(bx + 1) * n].astype(np.float64).mean()
    return out


class PngTest(ToolTest):
    def setUp(self):
        super().setUp()
        # 5 x 3, two sections; section 0 holds 0..14, section 1 holds 100 + 10 x.
        z0 = np.arange(15).reshape(3, 5)
        z1 = 100 + 10 * np.tile(np.arange(5), (3, 1))
        write_mrc(self.path("in.mrc"), np.stack([z0, z1]).astype(np.float32))
        self.z0 = z0

    def test_default_limits_are_the_half_percent_tails_top_row_last(self):
        self.run_ok("png", "in.mrc", "out.png")
        got = read_png(self.path("out.png"))
        self.assertEqual(got.shape, (3, 5))
        np.testing.assert_array_equal(got, grey(self.z0, *robust(self.z0))[::-1])
        self.run_ok("png", "in.mrc", "range.png", "--percentile", "0")
        np.testing.assert_array_equal(read_png(self.path("range.png")),
                                      np.floor(self.z0 / 14 * 255 + 0.5)[::-1])

    def test_one_hot_pixel_does_not_grey_out_the_picture(self):
        # Odd and even sizes, and percentiles that fall between ranks.
        rng = np.random.default_rng(3)
        for shape, percent in (((30, 41), "0.5"), ((16, 16), "2"), ((7, 9), "0.25")):
            with self.subTest(shape=shape, percent=percent):
                values = rng.normal(10, 1, shape).astype(np.float32)
                values[2, 3] = 1e6
                write_mrc(self.path("hot.mrc"), values)
                self.run_ok("png", "hot.mrc", "hot.png", "--percentile", percent)
                got = read_png(self.path("hot.png"))[::-1]
                np.testing.assert_array_equal(got, grey(values, *robust(values, float(percent))))
                self.assertGreater(np.std(got), 30, "the noise is seen")
                self.run_ok("png", "hot.mrc", "flat.png", "--percentile", "0")
                self.assertEqual((read_png(self.path("flat.png")) == 0).sum(), values.size - 1,
                                 "the range makes all but the hot pixel black")

    def test_percentiles_of_a_large_picture(self):
        # Past a million finite values the tails are picked out through a
        # sample; ties, and a picture mostly NaN, take the full selection.
        rng = np.random.default_rng(7)
        shape = (1100, 1000)
        noisy = rng.normal(10, 1, shape).astype(np.float32)
        noisy.flat[rng.choice(noisy.size, 40, replace=False)] = [np.nan, np.inf, -np.inf, 1e6, -1e6] * 8
        few = rng.integers(0, 4, shape).astype(np.float32)
        mostly_nan = np.where(rng.random(shape) < 0.6, np.nan, noisy).astype(np.float32)
        for name, values, percent in (("noise", noisy, "0.5"), ("noise", noisy, "3.7"), ("ties", few, "0.5"),
                                      ("nan", mostly_nan, "1")):
            with self.subTest(name=name, percent=percent):
                write_mrc(self.path("big.mrc"), values)
                self.run_ok("png", "big.mrc", "big.png", "--percentile", percent)
                np.testing.assert_array_equal(read_png(self.path("big.png"))[::-1],
                                              grey(values, *robust(values, float(percent))))

    def test_given_limits_clip_and_sections_are_chosen(self):
        self.run_ok("png", "in.mrc", "out.png", "--limits", "4", "9")
        got = read_png(self.path("out.png"))[::-1]
        expected = np.clip(np.floor((self.z0 - 4) / 5 * 255 + 0.5), 0, 255)
        np.testing.assert_array_equal(got, expected)
        self.run_ok("png", "in.mrc", "one.png", "--section", "1", "--percentile", "0")
        np.testing.assert_array_equal(read_png(self.path("one.png")),
                                      np.tile([0, 64, 128, 191, 255], (3, 1)))

    def test_non_finite_pixels_neither_set_the_limits_nor_blank_them(self):
        values = self.z0.astype(np.float32)
        values[0, 1], values[1, 2], values[2, 3] = np.inf, -np.inf, np.nan
        write_mrc(self.path("odd.mrc"), values)
        finite = np.isfinite(values)
        for percent in ("0", "0.5"):
            with self.subTest(percent=percent):
                low, high = robust(values, float(percent))
                self.run_ok("png", "odd.mrc", "odd.png", "--percentile", percent)
                np.testing.assert_array_equal(read_png(self.path("odd.png"))[::-1],
                                              grey(values, low, high))
                self.assertEqual((low, high) == (0, 14), percent == "0")
                self.assertTrue(finite.sum() < values.size)
        # A section of one value and a +inf: the +inf is still white.
        flat = np.full((2, 3), 5.0, dtype=np.float32)
        flat[1, 1] = np.inf
        write_mrc(self.path("flat.mrc"), flat)
        self.run_ok("png", "flat.mrc", "flat.png")
        np.testing.assert_array_equal(read_png(self.path("flat.png")), [[0, 255, 0], [0, 0, 0]])

    def test_shrink_shows_block_means(self):
        rng = np.random.default_rng(11)
        for shape, n in (((5, 7), 2), ((6, 9), 3), ((4, 4), 4), ((3, 5), 7)):
            with self.subTest(shape=shape, shrink=n):
                values = rng.integers(0, 1000, shape).astype(np.float32)
                write_mrc(self.path("b.mrc"), values)
                self.run_ok("png", "b.mrc", "b.png", "--shrink", n)
                means = blocks(values, n)
                got = read_png(self.path("b.png"))[::-1]
                self.assertEqual(got.shape, means.shape)
                np.testing.assert_array_equal(got, grey(means, *robust(means)))

    def test_every_section_to_its_own_file_or_all_in_a_montage(self):
        rng = np.random.default_rng(5)
        stack = rng.normal(0, 1, (3, 4, 6)).astype(np.float32)
        stack[1] += 50  # sections apart: each file has its own limits
        # An image stack as mrcfile writes it (ISPG 0, MZ 1) and a volume.
        for is_stack in (True, False):
            with self.subTest(stack=is_stack):
                write_mrc(self.path("stack.mrc"), stack, stack=is_stack)
                self.run_ok("png", "stack.mrc", "s.png", "--section", "all")
                self.assertEqual(self.leftovers(["in.mrc", "stack.mrc", "m.png"]),
                                 ["s_0000.png", "s_0001.png", "s_0002.png"])
                for z in range(3):
                    np.testing.assert_array_equal(read_png(self.path(f"s_{z:04d}.png"))[::-1],
                                                  grey(stack[z], *robust(stack[z])))
                # Two to a row, section 0 top left, the fourth place black;
                # one set of limits over the three sections.
                self.run_ok("png", "stack.mrc", "m.png", "--montage", "--shrink", "2")
                tiles = [blocks(stack[z], 2)[::-1] for z in range(3)]
                low, high = robust(np.concatenate([t.ravel() for t in tiles]))
                top = np.hstack([grey(tiles[0], low, high), grey(tiles[1], low, high)])
                bottom = np.hstack([grey(tiles[2], low, high), np.zeros_like(tiles[2])])
                np.testing.assert_array_equal(read_png(self.path("m.png")), np.vstack([top, bottom]))
                self.run_ok("png", "stack.mrc", "one.png", "--section", "2", "--percentile", "0")
                np.testing.assert_array_equal(read_png(self.path("one.png"))[::-1], grey(stack[2], stack[2].min(),
                                                                                         stack[2].max()))
                for name in ("s_0000.png", "s_0001.png", "s_0002.png", "one.png"):
                    os.remove(self.path(name))


class ToIpTest(ToolTest):
    def test_unsigned_16_bit_values_go_to_the_plate_unchanged(self):
        values = np.array([[0, 1, 2, 65535, 40000], [7, 65534, 3, 4, 5], [9, 8, 1000, 6, 0]],
                          dtype=np.uint16)
        write_mrc(self.path("u.mrc"), values, voxel=50.0)
        self.run_ok("to-ip", "u.mrc", "u.ip")
        pixel, plate = read_plate(self.path("u.ip"))
        np.testing.assert_array_equal(plate, values)  # row y, column x
        self.assertEqual(pixel, np.float32(50.0 / 1e4), "Angstrom become micrometres")
        self.run_ok("to-ip", "u.mrc", "p.ip", "--pixel", "25")
        self.assertEqual(read_plate(self.path("p.ip"))[0], 25.0)

    def test_other_modes_scale_between_limits(self):
        values = np.array([[-1.0, 0.0, 1.0], [0.5, -0.5, 0.25]], dtype=np.float32)
        write_mrc(self.path("f.mrc"), values)
        self.run_ok("to-ip", "f.mrc", "auto.ip")
        expected = np.floor((values.astype(np.float64) + 1) / 2 * 65535 + 0.5)
        np.testing.assert_array_equal(read_plate(self.path("auto.ip"))[1], expected)
        self.run_ok("to-ip", "f.mrc", "given.ip", "--limits", "0", "0.5")
        expected = np.clip(np.floor(values.astype(np.float64) / 0.5 * 65535 + 0.5), 0, 65535)
        np.testing.assert_array_equal(read_plate(self.path("given.ip"))[1], expected)

    def test_non_finite_pixels_go_to_the_ends_of_the_range(self):
        values = np.array([[-1.0, np.inf, 1.0], [np.nan, -np.inf, 0.0]], dtype=np.float32)
        write_mrc(self.path("odd.mrc"), values)
        self.run_ok("to-ip", "odd.mrc", "odd.ip")
        np.testing.assert_array_equal(read_plate(self.path("odd.ip"))[1],
                                      [[0, 65535, 65535], [0, 0, 32768]])

    def test_an_image_without_a_pixel_size_gets_the_default_scan_step(self):
        # mrcfile writes voxel size 0 unless told otherwise.
        write_mrc(self.path("bare.mrc"), np.ones((2, 2), dtype=np.float32), voxel=0.0)
        self.run_ok("to-ip", "bare.mrc", "bare.ip")
        self.assertEqual(read_plate(self.path("bare.ip"))[0], 25.0)
        self.assertIn("25 when the image has none", self.run_ok("to-ip", "--help").out)


class ResultPermissionTest(ToolTest):
    """Results are written through private temporaries; the renamed file must
    come out as an ordinary new file, or keep the permissions of the file it
    replaces."""
    RESULTS = [
        (["png", "in.mrc", "out"], "out"),
        (["to-ip", "in.mrc", "out"], "out"),
        (["resample", "in.mrc", "out", "--pixel", "2"], "out"),
    ]

    def test_new_results_follow_the_umask_and_replaced_ones_keep_their_mode(self):
        write_mrc(self.path("in.mrc"), np.arange(12, dtype=np.float32).reshape(3, 4))
        old = os.umask(0o027)
        try:
            for args, out in self.RESULTS:
                with self.subTest(args=" ".join(args)):
                    target = self.path(out)
                    if os.path.exists(target):
                        os.remove(target)
                    self.run_ok(*args)
                    self.assertEqual(os.stat(target).st_mode & 0o7777, 0o640)
                    os.chmod(target, 0o604)
                    self.run_ok(*args)
                    self.assertEqual(os.stat(target).st_mode & 0o7777, 0o604)
        finally:
            os.umask(old)


class HelpTest(ToolTest):
    SUBCOMMANDS = ["info", "header", "paste", "resample", "convert", "area", "find", "ctf", "fit", "randn",
                   "png", "to-ip", "demo"]

    def test_every_subcommand_has_help(self):
        for sub in self.SUBCOMMANDS:
            with self.subTest(sub=sub):
                r = self.run_ok(sub, "--help")
                self.assertIn("Usage:", r.out)
                self.assertIn(sub, r.out)
                self.assertEqual(os.listdir(self.dir), [])
        self.assertIn("Subcommands:", self.run_ok("--help").out)


if __name__ == "__main__":
    unittest.main()
