"""What mrcops does with the paths it is given: every kind of output target
for each kind of result file (MRC, PNG, plate), terminating signals in the
middle of a write, the two results of area, and inputs that are not regular
files.  Whatever happens, no temporary is left behind."""
import os
import resource
import signal
import stat
import subprocess
import threading
import time
import unittest

# tooltest first: it skips the test when numpy or mrcfile is missing.
from tooltest import TOOL, ToolTest, np, read_plate, read_png, read_result, run, write_mrc

OLD = b"old contents\n"
IMAGE = np.arange(12, dtype=np.float32).reshape(3, 4)

# One subcommand per kind of result, and a check that a file holds it.
WRITERS = {
    "mrc": (["paste", "in.mrc", "in.mrc"], lambda test, path: read_result(test, path)),
    "png": (["png", "in.mrc"], lambda test, path: read_png(path)),
    "plate": (["to-ip", "in.mrc"], lambda test, path: read_plate(path)),
}


def is_root():
    return os.geteuid() == 0


def put(path, blob=OLD, mode=0o644):
    with open(path, "wb") as f:
        f.write(blob)
    os.chmod(path, mode)


def contents(path):
    with open(path, "rb") as f:
        return f.read()


class Target:
    """An output target: `make(test)` prepares it in the test's directory and
    returns the path to give mrcops; `fault` is a piece of the message when
    it is refused (None: it is written); `entries` the directory afterwards;
    `check(test, path, holds)` what became of it."""

    def __init__(self, name, make, fault=None, entries=None, check=None, root=False):
        self.name, self.make, self.fault = name, make, fault
        self.entries, self.check, self.root = entries, check, root


def symlinked(t):
    os.mkdir(t.path("sub"))
    put(t.path("sub/real"), mode=0o640)
    os.symlink("sub/real", t.path("link"))
    return "link"


def check_symlinked(t, path, holds):
    t.assertTrue(os.path.islink(t.path("link")), "the link stays a link")
    holds(t, t.path("sub/real"))
    t.assertEqual(stat.S_IMODE(os.stat(t.path("sub/real")).st_mode), 0o640)
    t.assertEqual(os.listdir(t.path("sub")), ["real"])


def device(t):
    os.mknod(t.path("null"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    return "null"


def foreign(t):
    put(t.path("theirs"), mode=0o640)
    os.chown(t.path("theirs"), 4242, 4343)
    return "theirs"


def check_foreign(t, path, holds):
    info = os.stat(t.path("theirs"))
    t.assertEqual((info.st_uid, info.st_gid), (4242, 4343), "the owner and group are kept")
    t.assertEqual(stat.S_IMODE(info.st_mode), 0o640)
    holds(t, t.path("theirs"))


def hard_linked(t):
    put(t.path("a"))
    os.link(t.path("a"), t.path("b"))
    return "a"


def check_hard_linked(t, path, holds):
    holds(t, t.path("a"))
    t.assertEqual(contents(t.path("b")), OLD, "the other name keeps the old file")


LONG = "x" * 250

TARGETS = [
    Target("new file", lambda t: "out", entries=["out"],
           check=lambda t, p, holds: holds(t, t.path("out"))),
    Target("replaced file keeps its mode", lambda t: put(t.path("out"), mode=0o604) or "out",
           entries=["out"],
           check=lambda t, p, holds: (holds(t, t.path("out")), t.assertEqual(
               stat.S_IMODE(os.stat(t.path("out")).st_mode), 0o604))),
    Target("read-only file", lambda t: put(t.path("ro"), mode=0o444) or "ro",
           fault="ro: not writable (mode 0444): left as it is", entries=["ro"],
           check=lambda t, p, holds: t.assertEqual(contents(t.path("ro")), OLD)),
    Target("symbolic link", symlinked, entries=["link", "sub"], check=check_symlinked),
    Target("dangling symbolic link", lambda t: os.symlink("nowhere", t.path("dangling")) or "dangling",
           fault="dangling: a symbolic link to 'nowhere', which does not exist", entries=["dangling"]),
    Target("device node", device, entries=["null"], root=True,
           check=lambda t, p, holds: t.assertTrue(stat.S_ISCHR(os.lstat(t.path("null")).st_mode))),
    Target("foreign owner", foreign, entries=["theirs"], check=check_foreign, root=True),
    Target("hard link", hard_linked, entries=["a", "b"], check=check_hard_linked),
    Target("long name", lambda t: LONG, entries=[LONG], check=lambda t, p, holds: holds(t, t.path(LONG))),
    Target("directory", lambda t: os.mkdir(t.path("sub")) or "sub", fault="sub: is a directory",
           entries=["sub"]),
    Target("dot", lambda t: ".", fault=".: is a directory", entries=[]),
]


class OutputTargetTest(ToolTest):
    def setUp(self):
        super().setUp()
        write_mrc(self.path("in.mrc"), IMAGE)

    def test_each_target_for_each_kind_of_result(self):
        for target in TARGETS:
            for kind, (args, holds) in WRITERS.items():
                with self.subTest(target=target.name, result=kind):
                    if target.root and not is_root():
                        self.skipTest("needs root")
                    for name in os.listdir(self.dir):
                        if name != "in.mrc":
                            subprocess.run(["rm", "-rf", self.path(name)], check=True)
                    umask = os.umask(0o022)
                    try:
                        path = target.make(self)
                        r = run(args + [path], cwd=self.dir)
                    finally:
                        os.umask(umask)
                    if target.fault is None:
                        self.assertEqual(r.status, 0, r.err)
                    else:
                        self.assertEqual(r.status, 2, r.err)
                        self.assertIn(target.fault, r.err)
                    self.assertEqual(self.leftovers(["in.mrc"]), sorted(target.entries))
                    if target.check:
                        target.check(self, path, holds)

    def test_a_fifo_is_written_directly_for_its_reader(self):
        os.mkfifo(self.path("fifo"))
        for kind, (args, holds) in WRITERS.items():
            with self.subTest(result=kind):
                received = []
                reader = threading.Thread(target=lambda: received.append(contents(self.path("fifo"))),
                                          daemon=True)
                reader.start()
                r = run(args + ["fifo"], cwd=self.dir)
                reader.join(timeout=60)
                self.assertEqual(r.status, 0, r.err)
                self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("fifo")).st_mode), "still a FIFO")
                self.assertFalse(reader.is_alive(), "the reader got nothing")
                put(self.path("received"), received[0])
                holds(self, self.path("received"))
                os.remove(self.path("received"))
                self.assertEqual(self.leftovers(["in.mrc"]), ["fifo"])

    def test_standard_output_is_written_where_it_goes(self):
        # Into a pipe, and appended to a file the shell opened: what was
        # there before stays.  /dev/stdout is a link to /proc/self/fd/1, as
        # "stdout" here is; the test names those rather than /dev/stdout
        # itself, which a build that replaces links would replace.
        os.symlink("/proc/self/fd/1", self.path("stdout"))
        for name in ("stdout", "/dev/fd/1"):
            for kind, (args, holds) in WRITERS.items():
                with self.subTest(name=name, result=kind):
                    # One date in the history label of both runs.
                    same_date = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
                    piped = subprocess.run([TOOL] + args + [name], cwd=self.dir, env=same_date,
                                           capture_output=True, timeout=60)
                    self.assertEqual(piped.returncode, 0, piped.stderr)
                    put(self.path("piped"), piped.stdout)
                    holds(self, self.path("piped"))
                    put(self.path("log"), b"before\n")
                    with open(self.path("log"), "ab") as log:
                        appended = subprocess.run([TOOL] + args + [name], cwd=self.dir, env=same_date,
                                                  stdout=log, stderr=subprocess.PIPE, timeout=60)
                    self.assertEqual(appended.returncode, 0, appended.stderr)
                    self.assertEqual(contents(self.path("log")), b"before\n" + piped.stdout)
                    self.assertEqual(self.leftovers(["in.mrc"]), ["log", "piped", "stdout"])
                    self.assertTrue(os.path.islink(self.path("stdout")))
                    os.remove(self.path("log"))
                    os.remove(self.path("piped"))


class SignalTest(ToolTest):
    """A terminating signal while a result is being written ends mrcops by
    that signal and leaves neither a temporary nor a changed target.  The
    tool stops itself where its temporary is written and not yet in place
    (its first fsync, through a preloaded library: stop_at_fsync.c), and the
    signal comes there.  SIGXFSZ comes from the kernel, at a file size
    limit."""

    def setUp(self):
        super().setUp()
        write_mrc(self.path("big.mrc"), np.zeros((4096, 4096), dtype=np.float32))
        write_mrc(self.path("small.mrc"), IMAGE)
        put(self.path("out.mrc"))
        self.inputs = ["big.mrc", "small.mrc", "out.mrc"]

    def stopped_with_its_temporary(self):
        env = dict(os.environ, LD_PRELOAD=os.environ["MRCOPS_STOP_AT_FSYNC"])
        # A sanitized tool wants its runtime first among the libraries.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
        p = subprocess.Popen([TOOL, "paste", "small.mrc", "small.mrc", "out.mrc"], cwd=self.dir, env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, status = os.waitpid(p.pid, os.WUNTRACED)
        self.assertTrue(os.WIFSTOPPED(status), f"the tool ended ({status}) before its temporary was synced")
        self.assertEqual(len(self.leftovers(self.inputs)), 1, "one temporary")
        return p

    def test_each_signal_removes_the_temporary(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                p = self.stopped_with_its_temporary()
                p.send_signal(sig)
                p.send_signal(signal.SIGCONT)
                p.communicate(timeout=60)
                self.assertEqual(p.returncode, -sig, "ended by the signal")
                self.assertEqual(self.leftovers(self.inputs), [])
                self.assertEqual(contents(self.path("out.mrc")), OLD)

    def test_a_file_size_limit_removes_the_temporary(self):
        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, resource.RLIM_INFINITY))
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        p = subprocess.run([TOOL, "paste", "big.mrc", "small.mrc", "out.mrc"], cwd=self.dir,
                           capture_output=True, preexec_fn=limited, timeout=120)
        self.assertEqual(p.returncode, -signal.SIGXFSZ)
        self.assertEqual(self.leftovers(self.inputs), [])
        self.assertEqual(contents(self.path("out.mrc")), OLD)


class TwoResultsTest(ToolTest):
    """area OUT --labels L: both results take their places, or neither does,
    and a file that was there before is never removed."""

    def setUp(self):
        super().setUp()
        write_mrc(self.path("in.mrc"), np.array([[1, 0, 1], [1, 0, 0]], dtype=np.float32))
        put(self.path("out.mrc"))
        self.old_inode = os.stat(self.path("out.mrc")).st_ino

    def test_both_results_are_written(self):
        r = run(["area", "in.mrc", "out.mrc", "--labels", "labels.mrc"], cwd=self.dir)
        self.assertEqual(r.status, 0, r.err)
        np.testing.assert_array_equal(read_result(self, self.path("out.mrc")).plane,
                                      [[2, 0, 1], [2, 0, 0]])
        labels = read_result(self, self.path("labels.mrc")).plane
        self.assertEqual(len(set(labels[labels > 0])), 2)
        self.assertEqual(self.leftovers(["in.mrc"]), ["labels.mrc", "out.mrc"])

    def test_a_failing_second_result_leaves_the_first_as_it_was(self):
        put(self.path("ro.mrc"), mode=0o444)
        for labels, fault in (("nodir/labels.mrc", "nodir/labels.mrc: cannot create a file"),
                              ("ro.mrc", "ro.mrc: not writable"),
                              ("out.mrc", "name the same file"),
                              ("./out.mrc", "name the same file")):
            with self.subTest(labels=labels):
                r = run(["area", "in.mrc", "out.mrc", "--labels", labels], cwd=self.dir)
                self.assertEqual(r.status, 2, r.err)
                self.assertEqual(len(r.error_lines()), 1, r.err)
                self.assertIn(fault, r.error_lines()[0])
                self.assertEqual(contents(self.path("out.mrc")), OLD)
                self.assertEqual(os.stat(self.path("out.mrc")).st_ino, self.old_inode)
                self.assertEqual(self.leftovers(["in.mrc"]), ["out.mrc", "ro.mrc"])


class ErrorStreamTest(ToolTest):
    """Standard error passes through a filter process of the tool's own (it
    holds back the library routines' announcements): what the tool wrote
    before it died, as a sanitizer's report before an abort, still arrives."""

    def filter_of(self, pid):
        children = []

        def started():
            with open(f"/proc/{pid}/task/{pid}/children") as f:
                children[:] = f.read().split()
            return bool(children)

        self.wait_until(started, "no filter process")
        return int(children[0])

    def wait_until(self, condition, what):
        """Looks until condition() holds (a minute at most, which only a
        fault takes)."""
        deadline = time.monotonic() + 60
        while not condition():
            if time.monotonic() > deadline:
                self.fail(what)
            time.sleep(0.01)

    def test_lines_written_just_before_the_tool_dies_arrive(self):
        p = subprocess.Popen([TOOL, "fit"], cwd=self.dir, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
        filt = self.filter_of(p.pid)

        def own_error_stream():  # the tool's standard error is the pipe to this test, not the filter's
            return os.stat(f"/proc/{p.pid}/fd/2").st_ino == os.fstat(p.stderr.fileno()).st_ino

        self.wait_until(lambda: not own_error_stream(), "the filter's pipe never became standard error")
        os.kill(filt, signal.SIGSTOP)
        try:
            # The tool writes its complaint into the pipe, which the stopped
            # filter cannot empty, and is killed before the filter copies it:
            # once its complaint is written, it puts its own standard error
            # back and waits for the filter.
            p.stdin.write(b"1 2\n")
            p.stdin.close()
            self.wait_until(own_error_stream, "the tool never finished with the filter's pipe")
            p.kill()
            p.wait(timeout=30)
        finally:
            os.kill(filt, signal.SIGCONT)
        err = p.stderr.read()
        p.stderr.close()
        self.assertEqual(p.returncode, -signal.SIGKILL)
        self.assertEqual(err, b"mrcops: a fit needs at least 3 points, found 1\n")
        # The filter ends with the tool: nobody is left writing to the pipe.
        deadline = time.monotonic() + 30
        while os.path.exists(f"/proc/{filt}") and time.monotonic() < deadline:
            with open(f"/proc/{filt}/stat") as f:
                if f.read().split()[2] == "Z":
                    break
            time.sleep(0.01)
        else:
            self.assertFalse(os.path.exists(f"/proc/{filt}"), "the filter went on")

    def test_usage_names_the_tool_not_the_path_it_was_run_by(self):
        for args in (["resample", "--help"], ["--help"]):
            with self.subTest(args=args):
                out = self.run_ok(*args).out
                usage = [l for l in out.splitlines() if l.startswith("Usage:")]
                self.assertEqual(len(usage), 1, out)
                self.assertTrue(usage[0].startswith("Usage: mrcops"), usage[0])
                self.assertNotIn(TOOL, out)


class InputTest(ToolTest):
    """A FIFO (or anything but a regular file) given as an input is refused
    at once by every subcommand that reads images; fit reads it as a stream,
    which without a writer is empty.  None of them may wait for a writer."""

    def setUp(self):
        super().setUp()
        write_mrc(self.path("good.mrc"), IMAGE, voxel=1.5)
        os.mkfifo(self.path("fifo"))

    def test_a_fifo_input_is_refused_without_waiting(self):
        for args, message in ((["info", "fifo"], "fifo: not a regular file"),
                              (["paste", "fifo", "good.mrc", "out.mrc"], "fifo: not a regular file"),
                              (["paste", "good.mrc", "fifo", "out.mrc"], "fifo: not a regular file"),
                              (["resample", "fifo", "out.mrc", "--pixel", "2"], "fifo: not a regular file"),
                              (["area", "fifo", "out.mrc"], "fifo: not a regular file"),
                              (["find", "fifo", "good.mrc"], "fifo: not a regular file"),
                              (["find", "good.mrc", "fifo"], "fifo: not a regular file"),
                              (["ctf", "fifo", "out.mrc", "--defocus", "1e4"], "fifo: not a regular file"),
                              (["png", "fifo", "out.png"], "fifo: not a regular file"),
                              (["to-ip", "fifo", "out.ip"], "fifo: not a regular file"),
                              (["fit", "fifo"], "a fit needs at least 3 points, found 0")):
            with self.subTest(args=" ".join(args)):
                try:
                    r = subprocess.run([TOOL] + args, cwd=self.dir, capture_output=True, text=True,
                                       timeout=20)
                except subprocess.TimeoutExpired:
                    # Let the waiting program go before failing.
                    os.close(os.open(self.path("fifo"), os.O_WRONLY | os.O_NONBLOCK))
                    self.fail("mrcops waited on the FIFO")
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertEqual(self.leftovers(["good.mrc"]), ["fifo"])


if __name__ == "__main__":
    unittest.main()
