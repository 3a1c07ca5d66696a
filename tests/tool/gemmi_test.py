"""Maps written by gemmi (Debian python3-gemmi), the other common writer of
the format: a CCP4 volume with a symmetry record as its extended header.
The tool reads them as mrcfile does, and gemmi reads the tool's results."""
import sys
import unittest

from tooltest import ToolTest, mrcfile, np

try:
    import gemmi
except ImportError:
    print("gemmi (Debian python3-gemmi) is needed", file=sys.stderr)
    sys.exit(77)


class GemmiMapTest(ToolTest):
    def write_map(self, name, shape_xyz=(20, 30, 40), cell=(40.0, 60.0, 80.0)):
        """A map of normal noise, gemmi's axes x, y, z; returns its array."""
        values = np.random.default_rng(7).normal(size=shape_xyz).astype(np.float32)
        ccp4 = gemmi.Ccp4Map()
        ccp4.grid = gemmi.FloatGrid(values, gemmi.UnitCell(*cell, 90, 90, 90), gemmi.SpaceGroup("P1"))
        ccp4.update_ccp4_header(2, True)
        ccp4.write_ccp4_map(self.path(name))
        return values

    def test_info_reads_what_gemmi_wrote(self):
        values = self.write_map("g.map")
        out = self.run_ok("info", "--stats", self.path("g.map")).out
        for line in ("size:       20 x 30 x 40", "pixel size: 2 x 2 x 2 A", "ispg:       1 (a volume)",
                     "extended:   80 bytes", "exttyp:     CCP4"):
            self.assertIn(line + "\n", out)
        fields = dict(line.split(":", 1) for line in out.splitlines() if ":" in line)
        self.assertEqual(np.float32(fields["min"]), values.min())
        self.assertEqual(np.float32(fields["max"]), values.max())
        self.assertAlmostEqual(float(fields["mean"]), values.mean(dtype=np.float64), delta=1e-6)

    def test_gemmi_reads_the_results_with_their_cell_and_values(self):
        values = self.write_map("g.map")
        for method in ("bin", "fourier"):
            with self.subTest(method=method):
                out = self.path(f"{method}.mrc")
                # z kept: the sections, and their extended header, stay.
                self.run_ok("resample", self.path("g.map"), out, "--pixel", "4", "4", "0", "--method", method)
                result = gemmi.read_ccp4_map(out)
                self.assertEqual((result.grid.nu, result.grid.nv, result.grid.nw), (10, 15, 40))
                cell = result.grid.unit_cell
                self.assertEqual((cell.a, cell.b, cell.c), (40.0, 60.0, 80.0))
                got = np.array(result.grid, copy=False)
                # gemmi's array is indexed x, y, z; mrcfile's z, y, x.
                np.testing.assert_array_equal(got.transpose(2, 1, 0), mrcfile.read(out))
                if method == "bin":
                    expected = values.astype(np.float64).reshape(10, 2, 15, 2, 40).mean(axis=(1, 3))
                    np.testing.assert_allclose(got, expected, atol=1e-6)
                # The symmetry record goes with the volume.
                with mrcfile.open(out) as mrc:
                    self.assertEqual((bytes(mrc.header.exttyp), int(mrc.header.nsymbt)), (b"CCP4", 80))

    def test_one_pixel_size_or_factor_resamples_the_volume_along_every_axis(self):
        self.write_map("g.map", shape_xyz=(20, 30, 40), cell=(40.0, 60.0, 80.0))
        for args in (["--pixel", "4"], ["--bin", "2"], ["--pixel", "3", "--method", "fourier"]):
            with self.subTest(args=args):
                out = self.path("out.mrc")
                self.run_ok("resample", self.path("g.map"), out, *args)
                result = gemmi.read_ccp4_map(out)
                n = (10, 15, 20) if args[0] == "--bin" or args[1] == "4" else (13, 20, 26)
                self.assertEqual((result.grid.nu, result.grid.nv, result.grid.nw), n)
                cell = result.grid.unit_cell
                # Each grid spans the map's extent (whole blocks; the Fourier
                # grid over the same period, 13 pixels of 40/13 A): the cell
                # stays exactly what it was.
                self.assertEqual((cell.a, cell.b, cell.c), (40.0, 60.0, 80.0))
                # New sections: the symmetry record of the old ones goes.
                with mrcfile.open(out) as mrc:
                    self.assertEqual(int(mrc.header.nsymbt), 0)


if __name__ == "__main__":
    unittest.main()
