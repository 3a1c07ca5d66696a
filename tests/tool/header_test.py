"""mrcops header: each file's header changed in place (pixel size, origin,
stack or volume, labels) through the writer, the extended header and the
data kept byte for byte, in the file's own byte order; and --angpix, the
pixel size resample, ctf, find and to-ip use instead of the header's.  A
file without a pixel size (mrcfile's default) is fixed, or processed, from
the tool either way."""
import json
import os
import stat
import unittest

# tooltest first: it skips the test when numpy or mrcfile is missing.
from tooltest import ToolTest, assert_valid, mrcfile, np, read_plate, read_result, run, write_mrc

f32 = np.float32


def write(path, data, voxel=0.0, stack=True, extended=None, labels=()):
    return write_mrc(path, data, voxel, labels=labels, extended=extended, exttyp=b"MRCO",
                     stack=stack and np.ndim(data) == 3)


def cell_of(pixel, m):
    """The cell the tool writes for a pixel size: float32(A) times M in
    double, rounded once."""
    return float(f32(float(f32(pixel)) * m))


def labels_of(path):
    with mrcfile.open(path) as mrc:
        return [bytes(label).decode().rstrip() for label in mrc.header.label[:int(mrc.header.nlabl)]]


class HeaderTest(ToolTest):
    def setUp(self):
        super().setUp()
        self.values = np.random.default_rng(3).normal(size=(3, 8, 16)).astype(f32)
        self.extended = np.arange(96, dtype=np.uint8)
        write(self.path("stack.mrcs"), self.values, 0.0, True, self.extended, ["Created by the microscope"])
        write(self.path("volume.mrc"), self.values, 1.5, False)
        with open(self.path("stack.mrcs"), "rb") as f:
            self.body = f.read()[1024:]

    def edit(self, name, *args):
        self.run_ok("header", name, *args)
        with open(self.path(name), "rb") as f:
            blob = f.read()
        assert_valid(self, self.path(name))
        with mrcfile.open(self.path(name)) as mrc:
            return blob, mrc.header.copy(), tuple(float(v) for v in mrc.voxel_size.item())

    def test_each_change_reads_back_and_the_rest_stays_byte_for_byte(self):
        # (options, the header's fields after them, as mrcfile reads them)
        cases = [
            (["--set-pixel", "1.06"], {"cella": (cell_of(1.06, 16), cell_of(1.06, 8), cell_of(1.06, 1))}),
            (["--set-pixel", "1", "2", "3"], {"cella": (16.0, 16.0, 3.0)}),
            (["--set-origin", "10", "-20.5", "0.25"], {"origin": (10.0, -20.5, 0.25)}),
            (["--volume", "--set-pixel", "2"], {"ispg": 1, "mz": 3, "cella": (32.0, 16.0, 6.0)}),
            (["--add-label", "dose-weighted", "--add-label", "gain reference applied"], {"nlabl": 5}),
        ]
        with mrcfile.open(self.path("stack.mrcs")) as mrc:
            before = mrc.header.copy()
        kept = ("mode", "nx", "ny", "nz", "mx", "my", "nsymbt", "exttyp", "dmin", "dmax", "dmean", "rms")
        for args, fields in cases:
            with self.subTest(args=args):
                write(self.path("stack.mrcs"), self.values, 0.0, True, self.extended, ["Created by the microscope"])
                blob, h, _ = self.edit("stack.mrcs", *args)
                self.assertEqual(blob[1024:], self.body, "the extended header and the data stay")
                for field, want in fields.items():
                    got = h[field].item()
                    self.assertEqual(tuple(float(v) for v in got) if isinstance(want, tuple) else got, want, field)
                for field in kept:
                    self.assertEqual(h[field], before[field], field)
                # mrcfile's own label, the file's, then ours and the one saying what changed it.
                labels = labels_of(self.path("stack.mrcs"))
                self.assertEqual(labels[1], "Created by the microscope")
                self.assertTrue(labels[-1].startswith("mrcops header --"), labels[-1])
                self.assertTrue(all(a in labels[-1] for a in args if a.startswith("--")), labels[-1])
        self.assertEqual(labels[2:4], ["dose-weighted", "gain reference applied"])

    def test_stack_and_volume_keep_the_z_pixel_size(self):
        _, h, voxel = self.edit("volume.mrc", "--stack")
        self.assertEqual((int(h.ispg), int(h.mz), voxel), (0, 1, (1.5, 1.5, 1.5)))
        _, h, voxel = self.edit("volume.mrc", "--volume")
        self.assertEqual((int(h.ispg), int(h.mz), voxel), (1, 3, (1.5, 1.5, 1.5)))

    def test_labels_past_ten_drop_the_oldest_but_the_first(self):
        write(self.path("full.mrc"), self.values[0], 1.0, labels=[f"label {i}" for i in range(1, 10)])
        self.edit("full.mrc", "--add-label", "mine")
        labels = labels_of(self.path("full.mrc"))
        self.assertTrue(labels[0].startswith("Created by mrcfile.py"), labels[0])
        self.assertEqual(labels[1:8], [f"label {i}" for i in range(3, 10)])
        self.assertEqual(labels[8], "mine")
        self.assertTrue(labels[9].startswith("mrcops header --add-label mine full.mrc"), labels[9])

    def test_a_big_endian_file_stays_big_endian(self):
        with mrcfile.new(self.path("big.mrc"), overwrite=True) as mrc:
            mrc.set_data(self.values.astype(">f4"))
        with open(self.path("big.mrc"), "rb") as f:
            body = f.read()[1024:]
        blob, h, voxel = self.edit("big.mrc", "--set-pixel", "2.5", "--set-origin", "1", "2", "3")
        self.assertEqual(blob[212:214], b"\x11\x11")
        self.assertEqual(int.from_bytes(blob[0:4], "big"), 16)
        self.assertEqual(blob[1024:], body)
        self.assertEqual((voxel, tuple(float(v) for v in h.origin.item())), ((2.5, 2.5, 2.5), (1.0, 2.0, 3.0)))
        np.testing.assert_array_equal(read_result(self, self.path("big.mrc")).data, self.values)

    def test_the_writer_keeps_links_permissions_and_snapshots(self):
        os.chmod(self.path("volume.mrc"), 0o640)
        os.link(self.path("volume.mrc"), self.path("snapshot.mrc"))
        os.symlink("volume.mrc", self.path("link.mrc"))
        self.edit("link.mrc", "--set-pixel", "3")
        self.assertTrue(os.path.islink(self.path("link.mrc")))
        self.assertEqual(stat.S_IMODE(os.stat(self.path("volume.mrc")).st_mode), 0o640)
        with mrcfile.open(self.path("volume.mrc")) as mrc, mrcfile.open(self.path("snapshot.mrc")) as old:
            self.assertEqual((float(mrc.voxel_size.x), float(old.voxel_size.x)), (3.0, 1.5))
        # A read-only file is refused and left as it was.
        os.chmod(self.path("volume.mrc"), 0o444)
        before = open(self.path("volume.mrc"), "rb").read()
        r = run(["header", "volume.mrc", "--set-pixel", "4"], cwd=self.dir)
        self.assertEqual(r.status, 2)
        self.assertIn("volume.mrc", r.err)
        self.assertEqual(open(self.path("volume.mrc"), "rb").read(), before)

    def test_many_files_each_their_own_and_a_bad_one_named(self):
        with open(self.path("notes.txt"), "w") as f:
            f.write("not an image\n" * 100)
        r = run(["header", "stack.mrcs", "notes.txt", "volume.mrc", "--set-pixel", "2", "--threads", "2"],
                cwd=self.dir)
        self.assertEqual(r.status, 2)
        self.assertEqual(r.error_lines()[-1], "mrcops: header: 1 of 3 files failed: notes.txt")
        for name in ("stack.mrcs", "volume.mrc"):
            with mrcfile.open(self.path(name)) as mrc:
                self.assertEqual(float(mrc.voxel_size.x), 2.0, name)

    def test_a_file_without_a_pixel_size_is_fixed_and_then_processed(self):
        r = run(["resample", "stack.mrcs", "out.mrcs", "--pixel", "3"], cwd=self.dir)
        self.assertEqual(r.err, "mrcops: stack.mrcs: the pixel size along x is 0: give it with --angpix A, or set "
                                "it in the file with mrcops header stack.mrcs --set-pixel A\n")
        self.run_ok("header", "stack.mrcs", "--set-pixel", "1.5")
        self.run_ok("resample", "stack.mrcs", "fixed.mrcs", "--pixel", "3")
        write(self.path("known.mrcs"), self.values, 1.5, True)
        self.run_ok("resample", "known.mrcs", "known-out.mrcs", "--pixel", "3")
        fixed, known = read_result(self, self.path("fixed.mrcs")), read_result(self, self.path("known-out.mrcs"))
        np.testing.assert_array_equal(fixed.data, known.data)
        self.assertEqual(fixed.voxel, known.voxel)


class PixelSizeOverrideTest(ToolTest):
    """--angpix A stands in for the header's pixel size on every axis, and the
    results record it: the same results as from a file holding it."""

    MICROSCOPE = ["--defocus", "12000", "--kv", "300", "--cs", "2.7"]

    def setUp(self):
        super().setUp()
        self.values = np.random.default_rng(5).normal(size=(2, 16, 15)).astype(f32)
        write(self.path("none.mrcs"), self.values, 0.0)
        write(self.path("wrong.mrcs"), self.values, 7.0)
        write(self.path("known.mrcs"), self.values, 1.25)

    def same_as_known(self, *args):
        for name in ("none.mrcs", "wrong.mrcs"):
            with self.subTest(args=args, name=name):
                self.run_ok(args[0], name, "out.mrcs", *args[1:], "--angpix", "1.25")
                self.run_ok(args[0], "known.mrcs", "known-out.mrcs", *args[1:])
                out, known = read_result(self, self.path("out.mrcs")), read_result(self, self.path("known-out.mrcs"))
                np.testing.assert_array_equal(out.data, known.data)
                self.assertEqual(out.voxel, known.voxel)

    def test_resample_and_ctf_take_it(self):
        self.same_as_known("resample", "--pixel", "2.5")
        self.same_as_known("resample", "--pixel", "1", "--method", "linear")
        self.same_as_known("ctf", *self.MICROSCOPE)

    def test_find_gives_offsets_in_angstrom_from_it(self):
        write(self.path("ref.mrc"), self.values[0, 3:9, 4:10].copy())
        got = json.loads(self.run_ok("find", "none.mrcs", "ref.mrc", "--json", "--quiet", "--angpix", "1.06").out)
        self.assertEqual(got["image"]["pixel_size"], [1.06, 1.06])
        self.assertEqual(got["peaks"][0]["offset_angstrom"], [float(str(f32(4) * f32(1.06))),
                                                              float(str(f32(3) * f32(1.06)))])

    def test_to_ip_takes_its_scan_step_from_it(self):
        self.run_ok("to-ip", "none.mrcs", "plate.ip", "--angpix", "250")
        self.assertEqual(read_plate(self.path("plate.ip"))[0], f32(0.025))


if __name__ == "__main__":
    unittest.main()
