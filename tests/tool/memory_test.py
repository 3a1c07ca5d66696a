"""mrcops when its address space runs out: every subcommand that fails says
so in exactly one line and exits with status 2, whichever allocation it was
(the image core's, the labelling's, the preview's), and leaves no result.
The routines' own lines about it (mrcInit's) show only with --verbose.

Not under the sanitizers (MRCOPS_SANITIZED), whose shadow memory needs an
unlimited address space; nor the subcommands' Fourier transforms, since
FFTW ends the process when it cannot allocate."""
import os
import resource
import subprocess
import unittest

# tooltest first: it skips the test when numpy or mrcfile is missing.
from tooltest import TOOL, ToolTest, np, waiting_tool, write_mrc

MIB = 1 << 20


@unittest.skipIf(os.environ.get("MRCOPS_SANITIZED") == "1", "the sanitizers need an unlimited address space")
class OutOfMemoryTest(ToolTest):
    def setUp(self):
        super().setUp()
        rng = np.random.default_rng(3)
        image = (rng.random((1200, 1500)) > 0.5).astype(np.float32)   # 7 MB, regions everywhere
        write_mrc(self.path("in.mrc"), image, voxel=1.0)
        write_mrc(self.path("ref.mrc"), image[:16, :16].copy(), voxel=1.0)
        self.baseline = self.address_space_of_an_idle_tool()

    def address_space_of_an_idle_tool(self):
        """The address space of the tool once it has started, which every
        limit below is counted from."""
        with waiting_tool(self.dir) as p:
            with open(f"/proc/{p.pid}/status") as f:
                return next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))

    def run_limited(self, args, limit):
        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        return subprocess.run([TOOL] + args, cwd=self.dir, capture_output=True, text=True, timeout=120,
                              preexec_fn=limited)

    def test_each_subcommand_says_it_in_one_line(self):
        for args, result in ((["info", "--stats", "in.mrc"], None),
                             (["paste", "in.mrc", "in.mrc", "out.mrc"], "out.mrc"),
                             (["resample", "in.mrc", "out.mrc", "--pixel", "0.7", "--method", "linear"], "out.mrc"),
                             (["resample", "in.mrc", "out.mrc", "--pixel", "2", "--method", "bin"], "out.mrc"),
                             (["area", "in.mrc", "out.mrc", "--labels", "labels.mrc"], "out.mrc"),
                             (["png", "in.mrc", "out.png"], "out.png"),
                             (["to-ip", "in.mrc", "out.ip"], "out.ip")):
            with self.subTest(args=" ".join(args)):
                failures = set()
                # From little more than the idle tool up, until the run succeeds.
                for extra in range(0, 400 * MIB, 4 * MIB):
                    r = self.run_limited(args, self.baseline + extra)
                    if r.returncode == 0:
                        break
                    self.assertEqual(r.returncode, 2, f"{extra // MIB} MiB more: {r.stderr}")
                    lines = r.stderr.splitlines()
                    self.assertEqual(len(lines), 1, f"{extra // MIB} MiB more: {r.stderr}")
                    self.assertTrue(lines[0].startswith("mrcops: "), lines[0])
                    self.assertNotIn("bad_alloc", lines[0])
                    if result is not None:
                        self.assertFalse(os.path.exists(self.path(result)), f"{extra // MIB} MiB more: {lines[0]}")
                    failures.add(lines[0])
                else:
                    self.fail("it never ran to the end")
                self.assertTrue(failures, "the tool never ran out of memory")
                for name in os.listdir(self.dir):
                    if name not in ("in.mrc", "ref.mrc"):
                        os.remove(self.path(name))

    def test_the_routines_lines_about_it_show_with_verbose(self):
        # Room for the image and its copy, not for the labels: the labelling
        # reports its failure, and mrcInit's own line says why.
        for extra in range(0, 400 * MIB, 4 * MIB):
            quiet = self.run_limited(["area", "in.mrc", "out.mrc"], self.baseline + extra)
            if "label image" in quiet.stderr:
                break
        else:
            self.fail("the labelling never ran out of memory")
        self.assertEqual(quiet.stderr, "mrcops: in.mrc: lmrcImageLabeling: the image core gave no storage for "
                                       "the 1500 x 1200 x 1 label image\n")
        verbose = self.run_limited(["area", "in.mrc", "out.mrc", "--verbose"], self.baseline + extra)
        self.assertEqual(verbose.stderr, "lmrcImageCalcArea Start\nmrcInit: out of memory for 7200000 bytes of "
                                         "pixels\n" + quiet.stderr)


if __name__ == "__main__":
    unittest.main()
