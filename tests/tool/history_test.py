"""What every image result says about itself: a history label naming the
command and the date (IMOD's habit), and the input's extended header where
the sections keep their meaning, its EXTTYP with it, or neither."""
import datetime
import os
import subprocess
import unittest

# tooltest first: it skips the test when numpy or mrcfile is missing.
from tooltest import TOOL, ToolTest, mrcfile, np, read_result, run, write_mrc

EXTENDED = np.arange(16, dtype=np.int32)  # 64 bytes of per-section metadata


def labels_of(path):
    with mrcfile.open(path) as mrc:
        return [bytes(l).decode() for l in mrc.header.label[:int(mrc.header.nlabl)]]


def extended_of(path):
    with mrcfile.open(path) as mrc:
        return (mrc.extended_header.tobytes(), bytes(mrc.header.exttyp).rstrip(b"\0"),
                int(mrc.header.nsymbt))


class HistoryTest(ToolTest):
    def setUp(self):
        super().setUp()
        y, x = np.mgrid[0:8, 0:10]
        self.plane = (x + 3 * y).astype(np.float32)
        write_mrc(self.path("in.mrc"), self.plane, voxel=2.0, labels=["from the microscope"])
        write_mrc(self.path("mask.mrc"), (self.plane > 10).astype(np.float32), voxel=2.0)

    def assert_history(self, path, command, before, since):
        """The result's labels: the input's, then the command and the time,
        from `since` (the whole second before the run) to now."""
        got = labels_of(path)
        self.assertEqual(got[:-1], before)
        label = got[-1]
        self.assertEqual(len(label), 80, "the label fills its 80 characters")
        self.assertEqual(label[:60].rstrip(), command)
        stamp = datetime.datetime.strptime(label[61:], "%Y-%m-%d %H:%M:%S")
        self.assertTrue(since <= stamp <= datetime.datetime.now(), f"{label} not from {since} on")

    def test_each_writer_appends_what_made_the_result(self):
        cases = [
            (["paste", "in.mrc", "mask.mrc", "out.mrc", "--at", "1", "2"],
             "mrcops paste --at 1 2 in.mrc mask.mrc", ["out.mrc"]),
            (["resample", "in.mrc", "out.mrc", "--pixel", "4", "--method", "nearest"],
             "mrcops resample --pixel 4 --method nearest in.mrc", ["out.mrc"]),
            (["area", "mask.mrc", "out.mrc", "--labels", "labels.mrc", "--threshold", "0.5"],
             "mrcops area --threshold 0.5 --labels labels.mrc mask.mrc", ["out.mrc", "labels.mrc"]),
            # flags by their names alone
            (["area", "mask.mrc", "out.mrc", "--3d", "--json", "--mode", "6"],
             "mrcops area --json --3d --mode 6 mask.mrc", ["out.mrc"]),
            (["ctf", "in.mrc", "out.mrc", "--defocus", "12000", "--correction", "1", "--mode", "12", "--kv", "300",
              "--cs", "2.7"],
             "mrcops ctf --kv 300 --cs 2.7 --defocus 12000 --correction...", ["out.mrc"]),  # cut to fit
            # --in-place says where the result goes, not what made it
            (["resample", "in.mrc", "in.mrc", "--pixel", "4", "--method", "nearest", "--in-place"],
             "mrcops resample --pixel 4 --method nearest in.mrc", ["in.mrc"]),
            # so do --memory and --skip-existing
            (["resample", "in.mrc", "fresh.mrc", "--pixel", "4", "--memory", "2G", "--skip-existing"],
             "mrcops resample --pixel 4 in.mrc", ["fresh.mrc"]),
        ]
        for args, command, results in cases:
            with self.subTest(args=" ".join(args)):
                before = labels_of(self.path(args[1]))
                since = datetime.datetime.now().replace(microsecond=0)
                self.run_ok(*args)
                for result in results:
                    self.assert_history(self.path(result), command, before, since)

    def test_source_date_epoch_fixes_the_date_for_results_that_must_repeat(self):
        for epoch, date in (("1700000000", "2023-11-14 22:13:20"), ("0", "1970-01-01 00:00:00")):
            with self.subTest(epoch=epoch):
                done = subprocess.run([TOOL, "resample", "in.mrc", "out.mrc", "--pixel", "4"], cwd=self.dir,
                                      env=dict(os.environ, SOURCE_DATE_EPOCH=epoch), capture_output=True)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(labels_of(self.path("out.mrc"))[-1][61:], date)
        for bad in ("", "soon", "-5", "1e9", "99999999999999"):
            with self.subTest(bad=bad):
                since = datetime.datetime.now().replace(microsecond=0)
                subprocess.run([TOOL, "resample", "in.mrc", "out.mrc", "--pixel", "4"], cwd=self.dir,
                               env=dict(os.environ, SOURCE_DATE_EPOCH=bad), check=True)
                self.assert_history(self.path("out.mrc"), "mrcops resample --pixel 4 in.mrc",
                                    labels_of(self.path("in.mrc")), since)

    def assert_history_starts(self, path, command):
        self.assertEqual(labels_of(path)[-1][:60].rstrip(), command)

    def test_a_many_file_run_names_each_result_its_own_input(self):
        write_mrc(self.path("b.mrc"), self.plane, voxel=2.0)
        self.run_ok("resample", "--pixel", "4", "in.mrc", "b.mrc", "--out-dir", "res", "--threads", "2")
        self.assert_history_starts(self.path("res/in.mrc"), "mrcops resample --pixel 4 in.mrc")
        self.assert_history_starts(self.path("res/b.mrc"), "mrcops resample --pixel 4 b.mrc")

    def test_a_long_command_is_shortened_to_fit(self):
        deep = os.path.join("a" * 30, "b" * 30)
        os.makedirs(self.path(deep))
        write_mrc(self.path(os.path.join(deep, "image.mrc")), self.plane, voxel=2.0)
        self.run_ok("resample", os.path.join(deep, "image.mrc"), "out.mrc", "--pixel", "4")
        self.assert_history_starts(self.path("out.mrc"), "mrcops resample --pixel 4 image.mrc")
        self.run_ok("resample", "in.mrc", "out.mrc", "--pixel", "4.00000000000000000000000000000000000001",
                    "--method", "linear")
        label = labels_of(self.path("out.mrc"))[-1]
        whole = "mrcops resample --pixel 4.00000000000000000000000000000000000001 --method linear in.mrc"
        self.assertEqual(label[:60], whole[:57] + "...")

    def test_with_all_ten_labels_used_the_oldest_after_the_first_goes(self):
        ten = [f"label number {i}" for i in range(9)]  # mrcfile's own makes ten
        write_mrc(self.path("full.mrc"), self.plane, voxel=2.0, labels=ten)
        self.assertEqual(len(labels_of(self.path("full.mrc"))), 10)
        self.run_ok("resample", "full.mrc", "out.mrc", "--pixel", "4")
        got = labels_of(self.path("out.mrc"))
        self.assertEqual(len(got), 10)
        self.assertTrue(got[0].startswith("Created by mrcfile.py"), "the first label stays")
        self.assertEqual([l.rstrip() for l in got[1:9]], ten[1:])
        self.assertTrue(got[9].startswith("mrcops resample --pixel 4 full.mrc"))


class ExtendedHeaderTest(ToolTest):
    """Carried where the result's sections are the input's sections; dropped
    with EXTTYP where they are not."""

    def setUp(self):
        super().setUp()
        rng = np.random.default_rng(1)
        self.stack = rng.normal(0, 1, (2, 8, 10)).astype(np.float32)
        with mrcfile.new(self.path("stack.mrc")) as mrc:
            mrc.set_data(self.stack)
            mrc.set_image_stack()
            mrc.voxel_size = 2.0
            mrc.set_extended_header(EXTENDED)
            mrc.header.exttyp = b"SERI"
        with mrcfile.new(self.path("one.mrc")) as mrc:
            mrc.set_data(self.stack[0])
            mrc.voxel_size = 2.0
            mrc.set_extended_header(EXTENDED)
            mrc.header.exttyp = b"SERI"
        with mrcfile.new(self.path("typed.mrc")) as mrc:  # a type without bytes
            mrc.set_data(self.stack[0])
            mrc.voxel_size = 2.0
            mrc.header.exttyp = b"MRCO"

    def test_carried_or_dropped_by_what_became_of_the_sections(self):
        carried = (EXTENDED.tobytes(), b"SERI", 64)
        dropped = (b"", b"", 0)
        cases = [
            (["paste", "stack.mrc", "one.mrc", "out.mrc"], carried),
            (["paste", "typed.mrc", "one.mrc", "out.mrc"], dropped),
            (["resample", "stack.mrc", "out.mrc", "--pixel", "4"], carried),
            (["resample", "stack.mrc", "out.mrc", "--pixel", "4", "--method", "bin"], carried),
            (["resample", "stack.mrc", "out.mrc", "--pixel", "1", "--method", "linear", "--mode", "1"], carried),
            (["resample", "stack.mrc", "out.mrc", "--pixel", "4", "4", "1", "--3d"], dropped),
            (["resample", "stack.mrc", "out.mrc", "--pixel", "4", "4", "4", "--3d", "--method", "bin"], dropped),
            (["area", "stack.mrc", "out.mrc", "--threshold", "0"], carried),
            (["area", "stack.mrc", "out.mrc", "--threshold", "0", "--3d", "--mode", "6"], carried),
            (["ctf", "one.mrc", "out.mrc", "--defocus", "12000", "--kv", "300", "--cs", "2.7"], carried),
            (["ctf", "stack.mrc", "out.mrc", "--defocus", "12000", "--kv", "300", "--cs", "2.7"], carried),
            (["ctf", "typed.mrc", "out.mrc", "--defocus", "12000", "--kv", "300", "--cs", "2.7"], dropped),
        ]
        for args, expected in cases:
            with self.subTest(args=" ".join(args)):
                self.run_ok(*args)
                read_result(self, self.path("out.mrc"))
                self.assertEqual(extended_of(self.path("out.mrc")), expected)


if __name__ == "__main__":
    unittest.main()
