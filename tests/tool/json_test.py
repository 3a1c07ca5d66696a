"""JSON numbers: every single-precision value the tool writes as JSON (info,
find, fit) is the shortest text that reads back as the stored float, 1.06
rather than 1.059999942779541, whatever the subcommand."""
import json
import unittest

# tooltest first: it skips the test when numpy or mrcfile is missing.
from tooltest import ToolTest, mrcfile, np

f32 = np.float32


def shortest(value):
    """The double a JSON reader gets from the shortest text of the float."""
    return float(str(f32(value)))


class JsonNumbersTest(ToolTest):
    def setUp(self):
        super().setUp()
        values = (np.arange(128, dtype=f32).reshape(8, 16) * f32(0.1)).astype(f32)
        with mrcfile.new(self.path("image.mrc")) as mrc:
            mrc.set_data(values)
            mrc.voxel_size = 1.06  # 16 and 8 pixels: the pixel size reads back as float32(1.06)
            mrc.header.origin = (0.1, -2.3, 7.7)
        with mrcfile.new(self.path("ref.mrc")) as mrc:
            mrc.set_data(values[3:6, 5:9].copy())

    def assert_shortest(self, numbers, what):
        for v in numbers:
            self.assertEqual(v, shortest(v), f"{what}: {v!r} is not the shortest text of its float")

    def test_info_find_and_fit_write_the_shortest_text(self):
        info = json.loads(self.run_ok("info", "--json", "--stats", "image.mrc").out)
        self.assertEqual(info["pixelSize"], [1.06, 1.06, 1.06])
        self.assertEqual(info["origin"], [0.1, -2.3, 7.7])
        self.assert_shortest(info["pixelSize"] + info["origin"] + [info[k] for k in ("min", "max", "mean", "rms")] +
                             list(info["header"].values()), "info")
        raw = self.run_ok("find", "image.mrc", "ref.mrc", "--json", "--quiet", "--peaks", "3", "--window", "0.5", "0",
                          "9.1", "4").out
        self.assertNotIn("1.0599999", raw)
        found = json.loads(raw)
        self.assertEqual(found["image"]["pixel_size"], [1.06, 1.06])
        self.assertEqual(found["window"], [0.5, 0.0, 9.1, 4.0])
        numbers = found["image"]["pixel_size"] + found["window"]
        for peak in found["peaks"]:
            numbers += peak["offset"] + peak["offset_angstrom"]
            # The offset in Angstrom is the float product of offset and pixel size.
            self.assertEqual(peak["offset_angstrom"], [shortest(f32(o) * f32(1.06)) for o in peak["offset"]])
        self.assert_shortest(numbers, "find")
        fit = json.loads(self.run_ok("fit", "--json", stdin="0.1 0.3\n0.2 0.7\n0.4 1.06\n").out)
        self.assert_shortest([fit[k] for k in ("intercept", "slope", "sigmaIntercept", "sigmaSlope", "chiSquare")],
                             "fit")


if __name__ == "__main__":
    unittest.main()
