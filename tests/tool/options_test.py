"""Options of more than one value placed right before the files: each takes
its own count of values (or, for X Y [Z], the numbers up to its most) and
leaves the files to the subcommand, with the result it gives after them."""
import os
import re
import unittest

# tooltest first: it skips the test when numpy or mrcfile is missing.
from tooltest import ToolTest, np, run, write_mrc

SUBCOMMANDS = ["info", "paste", "resample", "area", "find", "ctf", "fit", "randn", "png", "to-ip", "demo"]
MICROSCOPE = ["--kv", "300", "--cs", "2.7"]

# subcommand, the option with its values, the other options, the files
# (the last ones the results written, when any), the results.
CASES = [
    ("png", ["--limits", "-1", "1"], [], ["in.mrc", "out.png"], ["out.png"]),
    ("to-ip", ["--limits", "-1", "1"], [], ["in.mrc", "out.ip"], ["out.ip"]),
    ("ctf", ["--astigmatism", "12000", "11000", "30"], MICROSCOPE, ["in.mrc", "out.mrc"], ["out.mrc"]),
    ("ctf", ["--window", "0.2", "0.25"], MICROSCOPE + ["--defocus", "12000"], ["in.mrc", "out.mrc"], ["out.mrc"]),
    ("find", ["--window", "0", "0", "9", "9"], ["--quiet"], ["in.mrc", "ref.mrc"], []),
    ("paste", ["--at", "1", "2"], [], ["in.mrc", "ref.mrc", "out.mrc"], ["out.mrc"]),
    ("paste", ["--at", "1", "2", "0"], [], ["in.mrc", "ref.mrc", "out.mrc"], ["out.mrc"]),
    ("resample", ["--pixel", "2"], [], ["in.mrc", "out.mrc"], ["out.mrc"]),
    ("resample", ["--pixel", "2", "2.5", "0"], [], ["in.mrc", "out.mrc"], ["out.mrc"]),
]


class OptionsBeforeFilesTest(ToolTest):
    def setUp(self):
        super().setUp()
        rng = np.random.default_rng(4)
        write_mrc(self.path("in.mrc"), rng.normal(size=(24, 21)).astype(np.float32), voxel=1.5)
        write_mrc(self.path("ref.mrc"), rng.normal(size=(5, 6)).astype(np.float32), voxel=1.5)
        # The results' history labels must not differ by the second they were made in.
        self.epoch = os.environ.get("SOURCE_DATE_EPOCH")
        os.environ["SOURCE_DATE_EPOCH"] = "1700000000"

    def tearDown(self):
        if self.epoch is None:
            del os.environ["SOURCE_DATE_EPOCH"]
        else:
            os.environ["SOURCE_DATE_EPOCH"] = self.epoch
        super().tearDown()

    def results(self, args, outputs):
        r = self.run_ok(*args)
        made = {}
        for name in outputs:
            with open(self.path(name), "rb") as f:
                made[name] = f.read()
            os.remove(self.path(name))
        return r.out, made

    def test_each_option_takes_its_values_and_leaves_the_files(self):
        for sub, option, others, files, outputs in CASES:
            with self.subTest(sub=sub, option=option):
                before = self.results([sub] + others + option + files, outputs)
                after = self.results([sub] + others + files + option, outputs)
                self.assertEqual(before, after)

    def test_every_option_of_several_values_is_in_the_table(self):
        tested = {(sub, option[0]) for sub, option, _, _, _ in CASES}
        for sub in SUBCOMMANDS:
            # "--limits FLOAT x 2", "--at X Y [Z]", "--pixel L [LY LZ]".
            shown = re.findall(r"^\s+(--[a-z0-9-]+) (?:\S+ x \d+|[A-Z0-9]+ \[?[A-Z0-9]+\]?(?:\s|$))",
                               run([sub, "--help"]).out, re.M)
            for option in shown:
                self.assertIn((sub, option), tested)

    def test_a_third_number_is_z_and_a_file_of_a_number_goes_after_dashes(self):
        write_mrc(self.path("3"), np.zeros((4, 4), np.float32))
        self.run_ok("paste", "--at", "1", "2", "--", "in.mrc", "3", "out.mrc")
        self.assertTrue(os.path.exists(self.path("out.mrc")))
        r = run(["paste", "--at", "1", "2", "3", "in.mrc", "out2.mrc"], cwd=self.dir)
        self.assertEqual(r.status, 2)
        self.assertIn("OUT is required: DST SRC OUT", r.err)


if __name__ == "__main__":
    unittest.main()
