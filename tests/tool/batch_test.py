"""Many files in one call: every subcommand that reads one image per file
takes several (or --list) with --out-dir, runs them on several threads, and
gives each result what a run on that file alone gives.  A bad file is
reported and skipped; the summary names it and the exit status says so.
The same work split over processes, as GNU parallel and a SLURM job array
run it, comes out the same."""
import json
import os
import random
import re
import shutil
import signal
import subprocess
import time
import unittest

# tooltest first: it skips the test when numpy or mrcfile is missing.
from tooltest import TOOL, ToolTest, mrcfile, np, read_plate, read_png, read_result, run, write_mrc

NAMES = ["a.mrc", "b.mrc", "sub/c.mrc", "d.mrc", "sub/e.mrc"]

# (subcommand and options, the result's name for an input called NAME.mrc,
# how to read a result for comparison)
KINDS = [
    (["resample", "--pixel", "3", "--method", "linear"], "{}.mrc", "mrc"),
    (["area", "--threshold", "0.2"], "{}.mrc", "mrc"),
    (["convert", "--mode", "1", "--scale", "-4", "4"], "{}.mrc", "mrc"),
    (["ctf", "--defocus", "15000", "--correction", "multiply", "--kv", "300", "--cs", "2.7"], "{}.mrc", "mrc"),
    (["png", "--shrink", "2"], "{}.png", "png"),
    (["to-ip"], "{}.ip", "plate"),
]


class ManyFilesTest(ToolTest):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("sub"))
        rng = np.random.default_rng(12)
        # Odd and even sizes, one stack: each file its own.
        for i, name in enumerate(NAMES):
            shape = (9 + i, 12 - i)
            write_mrc(self.path(name), rng.normal(0, 1, shape).astype(np.float32), voxel=1.5)

    def content(self, kind, path):
        if kind == "mrc":
            return read_result(self, path).data
        if kind == "png":
            return read_png(path)
        return read_plate(path)[1]

    def assert_same_as_alone(self, command, pattern, kind, out_dir):
        for name in NAMES:
            stem = os.path.splitext(os.path.basename(name))[0]
            alone = self.path("alone." + pattern.split(".")[-1])
            self.run_ok(command[0], name, alone, *command[1:])
            np.testing.assert_array_equal(self.content(kind, os.path.join(out_dir, pattern.format(stem))),
                                          self.content(kind, alone), err_msg=name)

    def test_each_subcommand_gives_every_file_what_it_gives_one(self):
        for command, pattern, kind in KINDS:
            with self.subTest(command=command[0]):
                res = self.path("res-" + command[0])
                self.run_ok(command[0], *NAMES, "--out-dir", res, "--threads", "3", *command[1:])
                self.assertEqual(sorted(os.listdir(res)),
                                 sorted(pattern.format(os.path.splitext(os.path.basename(n))[0]) for n in NAMES))
                self.assert_same_as_alone(command, pattern, kind, res)

    def test_a_list_of_files_from_a_file_or_standard_input(self):
        with open(self.path("list.txt"), "w") as f:
            f.write("# the first three\n\na.mrc\n  b.mrc  \nsub/c.mrc\n")
        self.run_ok("resample", "--list", "list.txt", "d.mrc", "sub/e.mrc", "--out-dir", "res", "--pixel", "3")
        self.assertEqual(sorted(os.listdir(self.path("res"))), ["a.mrc", "b.mrc", "c.mrc", "d.mrc", "e.mrc"])
        r = run(["info", "--list", "-", "--json"], cwd=self.dir, stdin="sub/e.mrc\na.mrc\n")
        self.assertEqual(r.status, 0, r.err)
        self.assertEqual([line.split('"')[3] for line in r.out.splitlines()], ["sub/e.mrc", "a.mrc"])

    def test_labels_of_many_inputs_go_to_their_own_directory(self):
        self.run_ok("area", *NAMES, "--out-dir", "maps", "--labels", "labels", "--threshold", "0.5")
        for name in NAMES:
            base = os.path.basename(name)
            self.run_ok("area", name, "map.mrc", "--labels", "label.mrc", "--threshold", "0.5")
            np.testing.assert_array_equal(read_result(self, self.path("labels/" + base)).data,
                                          read_result(self, self.path("label.mrc")).data)

    def test_a_bad_file_is_reported_and_skipped_and_the_rest_is_done(self):
        with open(self.path("bad.mrc"), "wb") as f:
            f.write(b"not an image")
        inputs = NAMES[:2] + ["bad.mrc", "missing.mrc"] + NAMES[2:]
        for threads in ("1", "4"):
            with self.subTest(threads=threads):
                res = self.path("res" + threads)
                r = run(["resample", *inputs, "--out-dir", res, "--pixel", "3", "--threads", threads],
                        cwd=self.dir)
                self.assertEqual(r.status, 2)
                lines = r.error_lines()
                self.assertEqual(len(lines), 3, r.err)
                self.assertEqual(sorted(lines[:2]),
                                 ["mrcops: bad.mrc: truncated header: file has 12 bytes, a header needs 1024",
                                  "mrcops: missing.mrc: cannot open: No such file or directory"])
                self.assertEqual(lines[2], "mrcops: resample: 2 of 7 files failed: bad.mrc, missing.mrc")
                self.assertEqual(sorted(os.listdir(res)), sorted(os.path.basename(n) for n in NAMES),
                                 "every good file done, nothing else (no temporary) there")

    def test_progress_lines_away_from_a_terminal(self):
        r = run(["resample", *NAMES, "--out-dir", "res", "--pixel", "3", "--progress", "0", "--threads", "2"],
                cwd=self.dir)
        self.assertEqual(r.status, 0, r.err)
        counts = []
        for line in r.error_lines():
            self.assertRegex(line, r"^mrcops resample: \d of 5 files done$")
            counts.append(int(line.split()[2]))
        self.assertEqual(counts, sorted(set(counts)), "rising, each count once")
        self.assertEqual(counts[-1], 5, "the log ends with the final count")
        # An interval of a day, which no run of these five small files
        # reaches on any machine (a slow one could outlast the default 5 s).
        quick = run(["resample", *NAMES, "--out-dir", "res", "--pixel", "3", "--progress", "86400"], cwd=self.dir)
        self.assertEqual((quick.status, quick.err), (0, ""), "a run shorter than the interval prints nothing")

    def test_one_file_shows_its_sections_in_a_log_when_progress_is_given(self):
        rng = np.random.default_rng(13)
        write_mrc(self.path("stack.mrcs"), rng.normal(0, 1, (9, 16, 15)).astype(np.float32), voxel=1.5, stack=True)
        write_mrc(self.path("volume.mrc"), (rng.random((4, 10, 11)) > 0.5).astype(np.float32))
        ctf = ["ctf", "stack.mrcs", "out.mrcs", "--defocus", "15000", "--kv", "300", "--cs", "2.7", "--threads", "3"]
        for args, pattern, last in (
                (ctf, r"^mrcops ctf: (\d) of 9 sections done$", 9),
                (["area", "stack.mrcs", "out.mrcs", "--threshold", "0.5"], r"^mrcops area: (\d) of 9 sections done$", 9),
                (["area", "volume.mrc", "out.mrc"], r"^mrcops area: (\d+)% done$", 100)):
            with self.subTest(args=" ".join(args[:2])):
                r = run(args + ["--progress", "0"], cwd=self.dir)
                self.assertEqual(r.status, 0, r.err)
                counts = [int(re.match(pattern, line).group(1)) for line in r.error_lines()]
                self.assertEqual(counts, sorted(set(counts)), "rising, each count once: " + r.err)
                self.assertEqual(counts[-1], last, "the log ends with the last step")
                self.assertEqual(run(args, cwd=self.dir).err, "", "without --progress a log gets no lines")

    def test_a_live_line_on_a_terminal(self):
        import pty
        try:
            master, slave = pty.openpty()
        except OSError as e:  # no devpts mounted: a container or a chroot without one
            self.skipTest(f"no terminal device to draw on ({e})")
        p = subprocess.Popen([TOOL, "area", *NAMES, "--out-dir", "res", "--threads", "2"], cwd=self.dir,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        seen = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal's last writer has gone
                break
            if not chunk:
                break
            seen += chunk
        os.close(master)
        self.assertEqual(p.wait(timeout=60), 0, seen)
        text = seen.decode()
        self.assertTrue(text.startswith("\rarea: 0/5 files\x1b[K"), text)
        self.assertTrue(text.endswith("\r\x1b[K"), "the line is cleared at the end")
        drawn = re.findall(r"\rarea: (\d)/5 files\x1b\[K", text)
        self.assertEqual(text, "".join(f"\rarea: {n}/5 files\x1b[K" for n in drawn) + "\r\x1b[K",
                         "nothing but the line, drawn over itself")
        self.assertEqual(drawn, sorted(set(drawn)))
        self.assertNotIn("lmrcImageCalcArea", text)
        self.assertEqual(len(os.listdir(self.path("res"))), 5)


class SkipExistingTest(ToolTest):
    """--skip-existing, a rerun of a job cut short: a result that is there
    and complete is kept and its input skipped; one cut short is made again;
    the summary counts the skipped."""

    def setUp(self):
        super().setUp()
        rng = np.random.default_rng(17)
        self.names = [f"f{i}.mrc" for i in range(5)]
        for i, name in enumerate(self.names):
            write_mrc(self.path(name), rng.normal(0, 1, (10 + i, 13 - i)).astype(np.float32), voxel=1.5)

    def stamp(self, path):
        st = os.stat(path)
        return (st.st_ino, st.st_mtime_ns, st.st_size)

    def test_a_rerun_keeps_complete_results_and_makes_the_rest(self):
        args = ["resample", *self.names, "--out-dir", "res", "--pixel", "3", "--method", "linear"]
        self.run_ok(*args)
        fresh = {n: read_result(self, self.path("res/" + n)).data for n in self.names}
        # The run cut short: f1's result half written by another tool, f3's missing.
        with open(self.path("res/f1.mrc"), "r+b") as f:
            f.truncate(1100)
        os.remove(self.path("res/f3.mrc"))
        kept = {n: self.stamp(self.path("res/" + n)) for n in ("f0.mrc", "f2.mrc", "f4.mrc")}
        r = run(args + ["--skip-existing", "--threads", "3"], cwd=self.dir)
        self.assertEqual(r.status, 0, r.err)
        lines = r.error_lines()
        self.assertEqual(len(lines), 2, r.err)
        self.assertRegex(lines[0], r"^mrcops: res/f1.mrc: truncated data: header announces \d+ bytes, file has 76: "
                                   r"made again$")
        self.assertEqual(lines[1], "mrcops resample: 3 of 5 files skipped: their results exist (--skip-existing)")
        for name, before in kept.items():
            self.assertEqual(self.stamp(self.path("res/" + name)), before, f"{name} is left as it was")
        for name in self.names:
            np.testing.assert_array_equal(read_result(self, self.path("res/" + name)).data, fresh[name], name)
        # All there: every input skipped, nothing written.
        again = run(args + ["--skip-existing"], cwd=self.dir)
        self.assertEqual((again.status, again.error_lines()),
                         (0, ["mrcops resample: 5 of 5 files skipped: their results exist (--skip-existing)"]))

    def test_each_kind_of_result_says_whether_it_is_complete(self):
        # (subcommand and options, the result of f0.mrc, how to spoil it)
        for args, result in ((["png"], "f0.png"), (["to-ip"], "f0.ip"),
                             (["area", "--labels", "labels"], "f0.mrc")):
            with self.subTest(command=args[0]):
                out = self.path(f"out-{args[0]}")
                self.run_ok(args[0], *self.names[:2], "--out-dir", out, *args[1:])
                spoiled = self.path(f"out-{args[0]}/{result}")
                with open(spoiled, "r+b") as f:
                    f.truncate(os.path.getsize(spoiled) - 1)
                r = run([args[0], *self.names[:2], "--out-dir", out, "--skip-existing", *args[1:]], cwd=self.dir)
                self.assertEqual(r.status, 0, r.err)
                self.assertEqual(r.error_lines()[-1],
                                 f"mrcops {args[0]}: 1 of 2 files skipped: their results exist (--skip-existing)")
                self.assertIn(": made again", r.error_lines()[0])
                self.assertEqual(run([args[0], *self.names[:2], "--out-dir", out, "--skip-existing", *args[1:]],
                                     cwd=self.dir).error_lines(),
                                 [f"mrcops {args[0]}: 2 of 2 files skipped: their results exist (--skip-existing)"])
        # area's label image is a result too: without it the map is made again.
        os.remove(self.path("labels/f1.mrc"))
        r = run(["area", *self.names[:2], "--out-dir", "out-area", "--labels", "labels", "--skip-existing", "--json"],
                cwd=self.dir)
        self.assertEqual(r.status, 0, r.err)
        records = [json.loads(line) for line in r.out.splitlines()]
        self.assertEqual(records[0], {"file": "f0.mrc", "result": "out-area/f0.mrc",
                                      "skipped": "its result exists (--skip-existing)"})
        self.assertIn("regions", records[1])
        self.assertTrue(os.path.exists(self.path("labels/f1.mrc")))

    def test_one_file_and_what_cannot_go_with_it(self):
        self.run_ok("resample", "f0.mrc", "out.mrc", "--pixel", "3")
        before = self.stamp(self.path("out.mrc"))
        r = run(["resample", "f0.mrc", "out.mrc", "--pixel", "3", "--skip-existing"], cwd=self.dir)
        self.assertEqual((r.status, r.error_lines()),
                         (0, ["mrcops: out.mrc exists and is complete: f0.mrc skipped (--skip-existing)"]))
        self.assertEqual(self.stamp(self.path("out.mrc")), before)
        r = run(["resample", "f0.mrc", "f0.mrc", "--pixel", "3", "--skip-existing", "--in-place"], cwd=self.dir)
        self.assertEqual((r.status, r.error_lines()),
                         (2, ["mrcops: --skip-existing and --in-place: a result that replaces its input is always "
                              "there"]))


@unittest.skipIf(os.environ.get("MRCOPS_SANITIZED") == "1", "the sanitizers' own memory hides the files'")
class MemoryAdmissionTest(ToolTest):
    """A many-file run holds no more files at once than the memory allows
    (--memory here, the machine's by default): with room for one, eight
    threads on eight files take no more than one file alone, and every file
    is still done."""

    def peak_rss(self, args):
        # One arena, and every large block mapped and given back when freed,
        # so that what a run holds at its peak is what its resident size says.
        env = dict(os.environ, MALLOC_ARENA_MAX="1", MALLOC_MMAP_THRESHOLD_="131072")
        p = subprocess.Popen([TOOL, *args], cwd=self.dir, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        err = p.stderr.read().decode()
        _, status, usage = os.wait4(p.pid, 0)
        p.stderr.close()
        p.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual(p.returncode, 0, err)
        return usage.ru_maxrss * 1024, err

    def test_room_for_one_file_holds_one_at_a_time(self):
        rng = np.random.default_rng(23)
        names = [f"m{i}.mrc" for i in range(8)]
        for name in names:
            write_mrc(self.path(name), rng.normal(0, 1, (1536, 1536)).astype(np.float32), voxel=1.0)  # 9.4 MB
        common = ["--pixel", "2", "--method", "bin"]
        alone, _ = self.peak_rss(["resample", names[0], "alone.mrc", *common])
        gated, err = self.peak_rss(["resample", *names, "--out-dir", "res", "--threads", "8", "--memory", "1M",
                                    *common])
        self.assertLess(gated, alone + 6 * 1024 * 1024,
                        f"one file at a time: {gated >> 20} MiB against {alone >> 20} MiB for one alone")
        self.assertRegex(err, r"^(mrcops resample: files wait for memory: 1 MiB for the files in flight, m\d.mrc "
                              r"foreseen to need [\d.]+ MiB\n)?$")
        self.assertEqual(sorted(os.listdir(self.path("res"))), names)
        np.testing.assert_array_equal(read_result(self, self.path("res/m0.mrc")).data,
                                      read_result(self, self.path("alone.mrc")).data)


class ManyFilesSignalTest(ToolTest):
    """A terminating signal at a moment that varies from trial to trial,
    sent to a many-file area run on eight threads that writes a label image
    beside each map: whichever thread takes it, no temporary is left in
    either directory, and each input's map and label image are both new or
    both as they were."""

    OLD = b"old contents\n"

    def test_signals_during_the_run_leave_no_temporary_and_no_half_pair(self):
        rng = np.random.default_rng(31)
        names = [f"f{i:02d}.mrc" for i in range(64)]
        for name in names:
            write_mrc(self.path(name), (rng.random((48, 56)) > 0.6).astype(np.float32))
        moments = random.Random(5)
        signals = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
        temporaries = broken = stopped = 0
        for trial in range(16):
            for where in ("maps", "labels"):
                shutil.rmtree(self.path(where), ignore_errors=True)
                os.mkdir(self.path(where))
                for name in names:
                    with open(self.path(f"{where}/{name}"), "wb") as f:
                        f.write(self.OLD)
            p = subprocess.Popen([TOOL, "area", *names, "--out-dir", "maps", "--labels", "labels", "--threads", "8"],
                                 cwd=self.dir, stderr=subprocess.DEVNULL)
            # Once the run is writing, somewhere in the next few files.
            while p.poll() is None and all(os.path.getsize(self.path(f"maps/{n}")) == len(self.OLD) for n in names):
                time.sleep(0.001)
            time.sleep(moments.uniform(0.0, 0.02))
            sig = signals[trial % 3]
            p.send_signal(sig)
            p.wait(timeout=120)
            self.assertIn(p.returncode, (0, -sig), "ended by the signal, or done before it came")
            stopped += p.returncode == -sig
            for where in ("maps", "labels"):
                temporaries += sum(name.startswith(".") for name in os.listdir(self.path(where)))
            for name in names:
                with open(self.path(f"maps/{name}"), "rb") as m, open(self.path(f"labels/{name}"), "rb") as l:
                    broken += (m.read() == self.OLD) != (l.read() == self.OLD)
        self.assertEqual((temporaries, broken), (0, 0),
                         f"temporaries and half-written pairs over 16 trials ({stopped} stopped by the signal)")


@unittest.skipUnless(shutil.which("parallel"), "GNU parallel (Debian package parallel) is needed")
class ManyMachinesTest(ToolTest):
    """The README's forms of one command over many processes."""

    def setUp(self):
        super().setUp()
        rng = np.random.default_rng(21)
        self.names = [f"m{i}.mrc" for i in range(6)]
        for name in self.names:
            write_mrc(self.path(name), rng.normal(0, 1, (10, 14)).astype(np.float32), voxel=2.0)
        self.run_ok("resample", *self.names, "--out-dir", "together", "--pixel", "4")

    def assert_same_results(self, where):
        self.assertEqual(sorted(os.listdir(self.path(where))), sorted(self.names))
        for name in self.names:
            np.testing.assert_array_equal(read_result(self, self.path(f"{where}/{name}")).data,
                                          read_result(self, self.path(f"together/{name}")).data)

    def shell(self, command):
        return subprocess.run(["bash", "-c", command], cwd=self.dir, capture_output=True, text=True,
                              timeout=300, env=dict(os.environ, MRCOPS=TOOL))

    def test_gnu_parallel_one_file_per_process_and_files_per_process(self):
        os.mkdir(self.path("each"))
        r = self.shell('parallel --will-cite "$MRCOPS" resample {} each/{/} --pixel 4 ::: m*.mrc')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_same_results("each")
        r = self.shell('ls m*.mrc | parallel --will-cite -n 2 "$MRCOPS" resample {} --out-dir chunks '
                       '--pixel 4 --threads 1')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_same_results("chunks")

    def test_gnu_parallel_reports_a_failed_file(self):
        with open(self.path("m9.mrc"), "wb") as f:
            f.write(b"broken")
        r = self.shell('parallel --will-cite "$MRCOPS" resample {} --out-dir out --pixel 4 ::: m*.mrc')
        self.assertEqual(r.returncode, 1, "parallel counts the one failed job")
        self.assertIn("mrcops: m9.mrc: truncated header", r.stderr)
        self.assertEqual(len(os.listdir(self.path("out"))), 6)

    def test_a_slurm_job_array_as_the_readme_gives_it(self):
        with open(self.path("files.txt"), "w") as f:
            f.write("\n".join(self.names) + "\n")
        # Each task of the array takes every COUNT-th file from its own.
        for task in range(4):
            r = self.shell(f'SLURM_ARRAY_TASK_ID={task} SLURM_ARRAY_TASK_COUNT=4; '
                           'sed -n "$((SLURM_ARRAY_TASK_ID + 1))~${SLURM_ARRAY_TASK_COUNT}p" files.txt | '
                           '"$MRCOPS" resample --list - --out-dir array --pixel 4')
            self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_same_results("array")


if __name__ == "__main__":
    unittest.main()
