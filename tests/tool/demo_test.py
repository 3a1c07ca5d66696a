"""mrcops demo, the main job: it finds what it planted, and every result it
writes reads back through the core and mrcfile and says what the summary
says."""
import os
import re
import tempfile
import unittest

# tooltest first: it skips the test when numpy or mrcfile is missing.
from tooltest import np, read_png, read_result, run

RESULTS = ["micrograph", "reference", "resampled", "area", "ctf-recorded", "ctf-compensated"]


class DemoTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One run serves every check; it takes a few seconds, more under the sanitizers.
        cls.work = tempfile.TemporaryDirectory(prefix="mrcops-demo-")
        cls.out_dir = os.path.join(cls.work.name, "results")
        cls.result = run(["demo", "--out", cls.out_dir], cwd=cls.work.name)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def summary_line(self, start):
        lines = [l for l in self.result.out.splitlines() if l.strip().startswith(start)]
        self.assertEqual(len(lines), 1, f"one '{start}' line in:\n{self.result.out}")
        return lines[0]

    def test_runs_cleanly(self):
        self.assertEqual(self.result.status, 0, self.result.err)
        self.assertEqual(self.result.error_lines(), [])

    def test_finds_a_planted_particle_with_the_sum_it_prints(self):
        planted = [(int(x), int(y)) for x, y in
                   re.findall(r"\((\d+), (\d+)\)", self.summary_line("mrcops demo:"))]
        self.assertEqual(len(planted), 4)
        micrograph = read_result(self, os.path.join(self.out_dir, "micrograph.mrc")).plane
        reference = read_result(self, os.path.join(self.out_dir, "reference.mrc")).plane
        for which in ("find, every offset:", "find, near the edge:"):
            with self.subTest(which=which):
                line = self.summary_line(which)
                m = re.search(r"offset \((-?\d+), (-?\d+)\), sum ([0-9.]+): planted particle (\d)", line)
                self.assertIsNotNone(m, line)
                x, y, total, k = int(m[1]), int(m[2]), float(m[3]), int(m[4])
                self.assertEqual((x, y), planted[k - 1])
                h, w = reference.shape
                under = micrograph[np.ix_([(y + j) % micrograph.shape[0] for j in range(h)],
                                          [(x + i) % micrograph.shape[1] for i in range(w)])]
                self.assertAlmostEqual(np.abs(under - reference).sum(), total, delta=5e-5)

    def test_every_result_is_written_as_mrc_and_png(self):
        self.assertEqual(sorted(os.listdir(self.out_dir)),
                         sorted(f"{n}.{e}" for n in RESULTS for e in ("mrc", "png")))
        for name in RESULTS:
            with self.subTest(name=name):
                image = read_result(self, os.path.join(self.out_dir, name + ".mrc"))
                grey = read_png(os.path.join(self.out_dir, name + ".png"))
                nx, ny, _ = image.size
                self.assertEqual(grey.shape, (ny, nx))
                self.assertEqual((grey.min(), grey.max()), (0, 255), "scaled to the full range")

    def test_resampled_and_area_results_match_the_summary(self):
        resampled = read_result(self, os.path.join(self.out_dir, "resampled.mrc"))
        self.assertIn("256 x 256, pixel 4 A", self.summary_line("resample:"))
        self.assertEqual(resampled.size, (256, 256, 1))
        self.assertEqual(resampled.voxel[:2], (4.0, 4.0))
        line = self.summary_line("area map:")
        large = [int(v) for v in line.split(":")[-1].split()]
        area = read_result(self, os.path.join(self.out_dir, "area.mrc")).plane
        self.assertEqual(set(large), {int(v) for v in np.unique(area) if v >= 20})
        regions = int(re.search(r"(\d+) regions", line)[1])
        self.assertGreaterEqual(regions, len(large))

    def test_phase_flipping_brings_the_image_closer_to_the_particles(self):
        line = self.result.out[self.result.out.index("ctf compensation:"):]
        recorded, compensated = (float(v) for v in re.findall(r"(\d\.\d{3}) (?:as recorded|after)", line))
        self.assertGreater(compensated, recorded)


if __name__ == "__main__":
    unittest.main()
