"""What mrcops does with the paths it is given: every kind of output target
for each kind of result file (MRC, PNG, plate), terminating signals in the
middle of a write, the two results of area, writers racing onto one target,
and inputs that are not regular files or have no end.  Whatever happens, no
temporary is left behind."""
import os
import resource
import json
import signal
import stat
import struct
import subprocess
import threading
import time
import unittest

# tooltest first: it skips the test when numpy or mrcfile is missing.
from tooltest import TOOL, ToolTest, np, read_plate, read_png, read_result, run, waiting_tool, write_mrc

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


def foreign_link_in_sticky_directory(t):
    """Another user's link in a sticky world-writable directory (as /tmp)
    to a file of root's: the writer refuses what protected_symlinks refuses,
    whatever the system's setting, since it follows links itself."""
    os.mkdir(t.path("tmp"))
    os.chmod(t.path("tmp"), 0o1777)
    put(t.path("real"))
    os.symlink(t.path("real"), t.path("tmp/link"))
    os.lchown(t.path("tmp/link"), 4242, 4242)
    return "tmp/link"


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
    Target("another user's link in a sticky directory", foreign_link_in_sticky_directory,
           fault="tmp/link: the symbolic link 'tmp/link' is another user's, in a sticky world-writable directory",
           entries=["real", "tmp"], root=True,
           check=lambda t, p, holds: t.assertEqual(contents(t.path("real")), OLD)),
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


class RaceTest(ToolTest):
    """Processes racing to write one target: each puts its complete result
    there in turn, none leaves a temporary, and the target ends as one of
    theirs."""

    def test_racing_writers_leave_one_result_and_no_temporary(self):
        write_mrc(self.path("big.mrc"), np.zeros((40, 50), dtype=np.float32))
        for i in range(8):
            write_mrc(self.path(f"patch{i}.mrc"), np.full((3, 4), i + 1, dtype=np.float32))
        inputs = ["big.mrc"] + [f"patch{i}.mrc" for i in range(8)]
        script = "for round in 1 2 3 4 5 6 7 8 9 10; do \"$0\" paste big.mrc \"$1\" t.mrc || exit 1; done"
        writers = [subprocess.Popen(["sh", "-c", script, TOOL, f"patch{i}.mrc"], cwd=self.dir,
                                    stderr=subprocess.PIPE, text=True) for i in range(8)]
        for w in writers:
            _, err = w.communicate(timeout=300)
            self.assertEqual(w.returncode, 0, err)
        self.assertEqual(self.leftovers(inputs), ["t.mrc"])
        result = read_result(self, self.path("t.mrc")).plane
        patch = result[:3, :4]
        self.assertIn(patch[0, 0], range(1, 9))
        np.testing.assert_array_equal(patch, patch[0, 0], "one writer's patch, whole")
        result[:3, :4] = 0
        np.testing.assert_array_equal(result, 0)


class ErrorStreamTest(ToolTest):
    """Standard error is the tool's own: no process of its own stands
    between them (a sanitizer's report, or what the tool wrote before it
    died, reaches it as written), and the tool forks nothing."""

    def test_the_tool_forks_nothing(self):
        with waiting_tool(self.dir) as p:
            for task in os.listdir(f"/proc/{p.pid}/task"):
                with open(f"/proc/{p.pid}/task/{task}/children") as f:
                    self.assertEqual(f.read().split(), [], "the tool has a child process")
        err = p.stderr.read()
        p.stderr.close()
        self.assertEqual(p.returncode, 2)
        self.assertEqual(err, b"mrcops: a fit needs at least 3 points, found 1\n")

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
    which without a writer is empty.  None of them may wait for a writer.
    Text inputs (fit's, --list, --defocus-file) are a regular file or a pipe
    of at most 64 MiB: a device that never ends is refused before it is
    read, a longer input by its size or once past the limit."""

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
                              (["ctf", "fifo", "out.mrc", "--defocus", "1e4", "--kv", "300", "--cs", "2.7"],
                               "fifo: not a regular file"),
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

    def memory_limit(self):
        """A preexec_fn holding mrcops to 512 MiB of address space, where the
        build runs under one (the sanitizers' shadow memory does not)."""
        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (512 << 20, 512 << 20))

        probe = subprocess.run([TOOL, "--help"], capture_output=True, preexec_fn=limited, timeout=60)
        return limited if probe.returncode == 0 else None

    def test_endless_and_overlong_text_inputs_are_refused(self):
        # A sparse file just past the 64 MiB limit: refused by its size.
        with open(self.path("long.txt"), "wb") as f:
            f.truncate((64 << 20) + 1)
        limited = self.memory_limit()
        too_long = "longer than the 64 MiB a text input may have"
        endless = "/dev/zero: not a regular file or a pipe"
        for args, stdin, message in (
                (["fit", "/dev/zero"], None, endless),
                (["fit"], "/dev/zero", "standard input: " + too_long),
                (["fit", "long.txt"], None, "long.txt: " + too_long),
                (["ctf", "good.mrc", "out.mrc", "--defocus-file", "/dev/zero"], None, "--defocus-file " + endless),
                (["ctf", "good.mrc", "out.mrc", "--defocus-file", "long.txt"], None,
                 "--defocus-file long.txt: " + too_long),
                (["info", "--list", "/dev/zero"], None, "--list " + endless),
                (["area", "--list", "-", "--out-dir", "res"], "/dev/zero", "--list -: " + too_long),
                (["info", "--list", "long.txt"], None, "--list long.txt: " + too_long)):
            with self.subTest(args=" ".join(args), stdin=stdin):
                with open(stdin or os.devnull, "rb") as source:
                    r = subprocess.run([TOOL] + args, cwd=self.dir, stdin=source, capture_output=True, text=True,
                                       preexec_fn=limited, timeout=120)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stderr, f"mrcops: {message}\n")
                self.assertEqual(self.leftovers(["good.mrc"]), ["fifo", "long.txt"])

    def test_a_pipe_named_as_a_file_is_read(self):
        points = "1 2\n2 3\n3 5\n"
        for name in ("/dev/stdin", "-"):
            with self.subTest(name=name):
                r = subprocess.run([TOOL, "fit", name, "--json"], cwd=self.dir, input=points, capture_output=True,
                                   text=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn('"points":3', r.stdout)


class SameFileTest(ToolTest):
    """A result that names a file the run reads (the same name, another name
    of it, a symbolic or a hard link to it) is refused before anything is
    read or written; --in-place lets a result replace its own input, and
    only that, still through the writer that renames it into place."""

    MICROSCOPE = ["--kv", "300", "--cs", "2.7"]

    def setUp(self):
        super().setUp()
        write_mrc(self.path("in.mrc"), IMAGE, voxel=1.5)
        write_mrc(self.path("src.mrc"), IMAGE[:2, :2].copy(), voxel=1.5)
        os.symlink("in.mrc", self.path("link.mrc"))
        os.link(self.path("in.mrc"), self.path("hard.mrc"))
        put(self.path("defocus.txt"), b"12000\n")
        os.mkdir(self.path("sub"))
        write_mrc(self.path("sub/other.mrc"), IMAGE, voxel=1.5)
        os.symlink("../src.mrc", self.path("sub/in.mrc"))
        self.before = {name: contents(self.path(name)) for name in
                       ("in.mrc", "src.mrc", "defocus.txt", "sub/other.mrc")}
        self.names = sorted(os.listdir(self.dir))

    def test_a_result_naming_an_input_is_refused(self):
        in_place = "or give --in-place to replace it"
        for args, message in (
                (["resample", "in.mrc", "in.mrc", "--pixel", "3"], "in.mrc: the result would replace the input: "
                                                                   "name another result, " + in_place),
                (["resample", "in.mrc", "./in.mrc", "--pixel", "3"], "the input in.mrc (the same file)"),
                (["resample", "in.mrc", "link.mrc", "--pixel", "3"], "link.mrc: the result would replace the input "
                                                                     "in.mrc (the same file)"),
                (["resample", "in.mrc", "hard.mrc", "--pixel", "3"], "hard.mrc: the result would replace"),
                (["ctf", "in.mrc", "in.mrc", "--defocus", "12000"] + self.MICROSCOPE, in_place),
                (["ctf", "in.mrc", "defocus.txt", "--defocus-file", "defocus.txt"] + self.MICROSCOPE,
                 "defocus.txt: the result would replace the input: name another result"),
                (["paste", "in.mrc", "src.mrc", "link.mrc"], in_place),
                (["paste", "in.mrc", "src.mrc", "src.mrc"], "src.mrc: the result would replace the input: name "
                                                            "another result"),
                (["paste", "in.mrc", "src.mrc", "--src", "src.mrc"], "src.mrc: the result"),
                (["area", "in.mrc", "hard.mrc"], in_place),
                (["area", "in.mrc", "out.mrc", "--labels", "link.mrc"], "link.mrc: the result would replace the "
                                                                       "input in.mrc"),
                (["png", "in.mrc", "link.mrc"], "name another result"),
                (["to-ip", "in.mrc", "hard.mrc"], "name another result"),
                # The many-file form: a result is one of the inputs, its own or another's.
                (["resample", "in.mrc", "--out-dir", ".", "--pixel", "3"],
                 "in.mrc: its result ./in.mrc would replace it: choose another --out-dir (or --in-place)"),
                (["resample", "in.mrc", "src.mrc", "--out-dir", "sub", "--pixel", "3"],
                 "in.mrc: its result sub/in.mrc would replace the input src.mrc: choose another --out-dir"),
                (["area", "in.mrc", "--out-dir", "sub", "--labels", "."], "in.mrc: its result ./in.mrc would "
                                                                           "replace it"),
                (["paste", "in.mrc", "--src", "sub/in.mrc", "--out-dir", "sub"],
                 "in.mrc: its result sub/in.mrc would replace the input sub/in.mrc"),
        ):
            with self.subTest(args=" ".join(args)):
                r = run(args, cwd=self.dir)
                self.assertEqual(r.status, 2, r.err)
                self.assertEqual(len(r.error_lines()), 1, r.err)
                self.assertIn(message, r.err)
                for name, blob in self.before.items():
                    self.assertEqual(contents(self.path(name)), blob, name)
                self.assertEqual(self.leftovers(self.names), [])

    def test_in_place_replaces_the_input_with_its_result(self):
        for args in (["resample", "in.mrc", "in.mrc", "--pixel", "3", "--in-place"],
                     ["resample", "in.mrc", "link.mrc", "--pixel", "3", "--in-place"],
                     ["ctf", "in.mrc", "in.mrc", "--defocus", "12000", "--in-place"] + self.MICROSCOPE,
                     ["paste", "in.mrc", "src.mrc", "in.mrc", "--in-place"],
                     ["area", "in.mrc", "in.mrc", "--in-place"],
                     ["resample", "in.mrc", "--out-dir", ".", "--pixel", "3", "--in-place"]):
            with self.subTest(args=" ".join(args)):
                write_mrc(self.path("in.mrc"), IMAGE, voxel=1.5)
                os.remove(self.path("hard.mrc"))
                os.link(self.path("in.mrc"), self.path("hard.mrc"))
                old = contents(self.path("in.mrc"))
                self.run_ok(*args)
                self.assertNotEqual(contents(self.path("in.mrc")), old)
                read_result(self, self.path("in.mrc"))
                # Written beside it and renamed: the link still leads to it,
                # the other hard link keeps the old file.
                self.assertEqual(os.readlink(self.path("link.mrc")), "in.mrc")
                self.assertEqual(contents(self.path("hard.mrc")), old)
                self.assertEqual(self.leftovers(self.names), [])

    def test_in_place_lets_no_result_replace_another_input(self):
        for args, message in ((["paste", "in.mrc", "src.mrc", "src.mrc", "--in-place"], "src.mrc: the result"),
                              (["area", "in.mrc", "out.mrc", "--labels", "in.mrc", "--in-place"], "in.mrc: the result"),
                              (["ctf", "in.mrc", "defocus.txt", "--defocus-file", "defocus.txt", "--in-place"]
                               + self.MICROSCOPE, "defocus.txt: the result"),
                              (["resample", "in.mrc", "src.mrc", "--out-dir", "sub", "--pixel", "3", "--in-place"],
                               "would replace the input src.mrc")):
            with self.subTest(args=" ".join(args)):
                r = run(args, cwd=self.dir)
                self.assertEqual(r.status, 2, r.err)
                self.assertIn(message, r.err)
                for name, blob in self.before.items():
                    self.assertEqual(contents(self.path(name)), blob, name)


def imod_bytes(path, values, signed_flag=False):
    """A mode-0 file written by mrcfile (its int8 view of the bytes) with
    IMOD's stamp at byte 152 and its flags at 156, bit 0 set for signed."""
    write_mrc(path, np.asarray(values, np.uint8).view(np.int8), voxel=1.5)
    with open(path, "r+b") as f:
        f.seek(152)
        f.write(struct.pack("<ii", 1146047817, 1 if signed_flag else 0))
    return path


class ImodBytesTest(ToolTest):
    """IMOD's byte files without the signed-bytes flag hold unsigned bytes:
    200 reads as 200, info says so, and no result turns it into anything
    else (a mode that holds it, or a clipping counted)."""

    VALUES = np.array([[0, 1, 127], [128, 200, 255]], np.uint8)

    def setUp(self):
        super().setUp()
        imod_bytes(self.path("unsigned.mrc"), self.VALUES)
        imod_bytes(self.path("signed.mrc"), self.VALUES, signed_flag=True)

    def test_info_says_which_bytes_the_file_holds(self):
        lines = self.run_ok("info", "--stats", "unsigned.mrc").out.splitlines()
        self.assertIn("mode:       0 (8-bit unsigned, by IMOD's flags)", lines)
        self.assertIn("min:        0", lines)
        self.assertIn("max:        255", lines)
        self.assertIn("mode:       0 (8-bit signed)", self.run_ok("info", "signed.mrc").out.splitlines())
        unsigned, signed = (json.loads(line) for line in
                            self.run_ok("info", "--json", "--stats", "unsigned.mrc", "signed.mrc").out.splitlines())
        self.assertEqual((unsigned["mode"], unsigned["unsignedBytes"], unsigned["max"]), (0, True, 255.0))
        self.assertEqual((signed["mode"], signed["unsignedBytes"], signed["min"]), (0, False, -128.0))

    def test_results_keep_the_values(self):
        for args in (["resample", "unsigned.mrc", "out.mrc", "--pixel", "1.5", "--method", "nearest"],
                     ["paste", "unsigned.mrc", "unsigned.mrc", "out.mrc"]):
            with self.subTest(args=" ".join(args)):
                self.run_ok(*args)
                out = read_result(self, self.path("out.mrc"))
                self.assertEqual(out.mode, 6)
                np.testing.assert_array_equal(out.plane, self.VALUES)
        # 200 and 255 are above 150 (as -56 and -1 they were not): one region of two pixels.
        self.run_ok("area", "unsigned.mrc", "out.mrc", "--threshold", "150")
        np.testing.assert_array_equal(read_result(self, self.path("out.mrc")).plane, [[0, 0, 0], [0, 2, 2]])
        # The preview shows 255 brightest (its top row is the image's last).
        self.run_ok("png", "unsigned.mrc", "out.png", "--percentile", "0")
        self.assertEqual(read_png(self.path("out.png"))[0].tolist(), [128, 200, 255])

    def test_a_result_in_mode_0_says_its_bytes_are_signed(self):
        r = run(["paste", "unsigned.mrc", "unsigned.mrc", "out.mrc", "--mode", "0"], cwd=self.dir)
        self.assertEqual(r.status, 0, r.err)
        self.assertEqual(r.err, "mrcops: out.mrc: mode 0 (8-bit signed) cannot hold 3 values: clipped to its range\n")
        with open(self.path("out.mrc"), "rb") as f:
            self.assertEqual(struct.unpack("<ii", f.read()[152:160]), (1146047817, 1))
        np.testing.assert_array_equal(read_result(self, self.path("out.mrc")).plane, [[0, 1, 127], [127, 127, 127]])


if __name__ == "__main__":
    unittest.main()
