"""Shared pieces of the mrcops tool tests.

The tool runs as a user runs it, on files that python3-mrcfile writes; its
result files are read twice, by the library's image core (through the
mrc_probe helper) and by mrcfile, and the two readings must agree bit for
bit before a test looks at the values.

Environment: MRCOPS_TOOL (the mrcops program), MRCOPS_PROBE (mrc_probe).
Exit status 77 (a skip for ctest) when numpy or mrcfile is missing.
"""
import contextlib
import fcntl
import io
import json
import os
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import warnings
import zlib

try:
    import numpy as np
    import mrcfile
except ImportError:
    print("numpy and mrcfile (Debian python3-numpy, python3-mrcfile) are needed", file=sys.stderr)
    sys.exit(77)

TOOL = os.environ["MRCOPS_TOOL"]
PROBE = os.environ["MRCOPS_PROBE"]

class Run:
    def __init__(self, completed):
        self.status = completed.returncode
        self.out = completed.stdout
        self.err = completed.stderr

    def error_lines(self):
        """Standard-error lines (the library routines' announcements show
        only with --verbose)."""
        return self.err.splitlines()


def run(args, cwd=None, stdin=None):
    completed = subprocess.run([TOOL] + [str(a) for a in args], cwd=cwd, input=stdin,
                               capture_output=True, text=True, timeout=600)
    return Run(completed)


@contextlib.contextmanager
def waiting_tool(cwd):
    """A running mrcops that waits for its input: fit, reading its points
    from a pipe, once it has read the first ones (it is past its start then).
    The pipe closes when the block ends, and the tool exits with status 2."""
    read_end, write_end = os.pipe()
    p = subprocess.Popen([TOOL, "fit"], cwd=cwd, stdin=read_end, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    try:
        os.write(write_end, b"1 2\n")
        deadline = time.monotonic() + 60
        while int.from_bytes(fcntl.ioctl(read_end, termios.FIONREAD, b"\0\0\0\0"), "little") > 0:
            if time.monotonic() > deadline:
                raise AssertionError("the tool never read its input")
            time.sleep(0.01)
        yield p
    finally:
        os.close(write_end)
        os.close(read_end)
        p.wait(timeout=60)


def write_mrc(path, data, voxel=1.0, labels=(), origin_start=None, extended=None, stack=False, exttyp=None):
    """An MRC file from mrcfile; data indexed [z][y][x] (or [y][x]); 3-D
    data a volume (ISPG 1), or with stack an image stack (ISPG 0, MZ 1);
    exttyp names the extended header's type where there is one."""
    with warnings.catch_warnings(), mrcfile.new(path, overwrite=True) as mrc:
        warnings.simplefilter("ignore", RuntimeWarning)  # NaN on purpose
        mrc.set_data(np.asarray(data))
        if stack:
            mrc.set_image_stack()
        mrc.voxel_size = voxel
        if origin_start is not None:
            mrc.header.nxstart, mrc.header.nystart, mrc.header.nzstart = origin_start
        if extended is not None:
            mrc.set_extended_header(extended)
            if exttyp is not None:
                mrc.header.exttyp = exttyp
        for text in labels:
            mrc.add_label(text)
    return path


def probe_dump(path):
    completed = subprocess.run([PROBE, "dump", str(path)], capture_output=True, text=True,
                               timeout=120)
    if completed.returncode != 0:
        raise AssertionError(f"the image core cannot read {path}: {completed.stderr.strip()}")
    return json.loads(completed.stdout)


def probe_weight(*args):
    completed = subprocess.run([PROBE] + [str(a) for a in args], capture_output=True, text=True,
                               check=True, timeout=60)
    return float(completed.stdout)


class Image:
    """A result file as both readers see it (they have been checked to agree)."""

    def __init__(self, core, data, voxel, header):
        self.core = core          # the probe's dictionary
        self.data = data          # float64 array [z][y][x], from the core
        self.voxel = voxel        # mrcfile's voxel size (x, y, z)
        self.header = header      # mrcfile's header

    @property
    def mode(self):
        return self.core["mode"]

    @property
    def size(self):
        return tuple(int(v) for v in self.core["N"])

    @property
    def plane(self):
        return self.data[0]


def read_result(test, path):
    """Reads path through the core and through mrcfile; fails the test unless
    both see the same size, mode, pixel size and pixel values, and unless the
    header's statistics describe the pixels."""
    test.assertTrue(os.path.exists(path), f"{path} was not written")
    core = probe_dump(path)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # mrcfile's warnings name malformed headers
        with mrcfile.open(path, permissive=False) as mrc:
            peer = np.array(mrc.data)
            voxel = tuple(float(v) for v in (mrc.voxel_size.x, mrc.voxel_size.y, mrc.voxel_size.z))
            header = mrc.header.copy()
    nx, ny, nz = (int(v) for v in core["N"])
    if peer.ndim == 2:
        peer = peer[np.newaxis]
    test.assertEqual(peer.shape, (nz, ny, nx), f"{path}: mrcfile's shape against the core's N")
    test.assertEqual(int(header.mode), core["mode"], f"{path}: mode")
    test.assertEqual(voxel, tuple(float(np.float32(v)) for v in core["Length"]),
                     f"{path}: mrcfile's voxel size against the core's pixel size")
    data = np.array(core["pixels"], dtype=np.float64).reshape(nz, ny, nx)
    test.assertTrue(np.array_equal(peer.astype(np.float64), data, equal_nan=True),
                    f"{path}: mrcfile's pixels differ from the core's")
    if data.size and not np.isnan(data).any():
        amin, amax, amean = core["stats"]
        test.assertEqual(amin, float(np.float32(data.min())), f"{path}: AMin")
        test.assertEqual(amax, float(np.float32(data.max())), f"{path}: AMax")
        test.assertAlmostEqual(amean, data.mean(), delta=1e-6 * max(1.0, abs(data.mean())),
                               msg=f"{path}: AMean")
        test.assertEqual(float(header.dmin), amin)
        test.assertEqual(float(header.dmax), amax)
    elif data.size:
        # NaN among the values: every statistic says so, as numpy's do.
        stats = [float(header.dmin), float(header.dmax), float(header.dmean), float(header.rms)]
        test.assertTrue(np.isnan(core["stats"]).all() and np.isnan(stats).all(),
                        f"{path}: statistics of data with NaN: {core['stats']}, {stats}")
    return Image(core, data, voxel, header)


def assert_valid(test, path):
    """mrcfile's validator finds nothing wrong with the file.  (Its RMS is
    numpy's in single precision, which a nearly constant image throws off.)"""
    report = io.StringIO()
    test.assertTrue(mrcfile.validate(path, print_file=report), f"{path}: mrcfile's validator: {report.getvalue()}")


def read_png(path):
    """Decodes an 8-bit grey, non-interlaced PNG into rows (top row first)."""
    with open(path, "rb") as f:
        blob = f.read()
    assert blob[:8] == b"\x89PNG\r\n\x1a\n", f"{path}: not a PNG signature"
    pos, idat, ihdr = 8, b"", None
    while pos < len(blob):
        (length,) = struct.unpack(">I", blob[pos:pos + 4])
        kind = blob[pos + 4:pos + 8]
        body = blob[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", blob[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(kind + body) == crc, f"{path}: bad CRC in {kind!r}"
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = ihdr
    assert (depth, colour, interlace) == (8, 0, 0), f"{path}: not 8-bit grey: {ihdr}"
    raw = zlib.decompress(idat)
    rows, prior = [], bytearray(width)
    for r in range(height):
        line = raw[r * (width + 1):(r + 1) * (width + 1)]
        kind, cur = line[0], bytearray(line[1:])
        for i in range(width):
            left = cur[i - 1] if i else 0
            up, corner = prior[i], (prior[i - 1] if i else 0)
            if kind == 1:
                cur[i] = (cur[i] + left) & 255
            elif kind == 2:
                cur[i] = (cur[i] + up) & 255
            elif kind == 3:
                cur[i] = (cur[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                cur[i] = (cur[i] + pred) & 255
        rows.append(list(cur))
        prior = cur
    return np.array(rows, dtype=np.int64).reshape(height, width)


def read_plate(path):
    """An imaging-plate file: (pixel size, samples [row y][column x])."""
    with open(path, "rb") as f:
        blob = f.read()
    assert blob[:4] == b"IPLT", f"{path}: magic {blob[:4]!r}"
    order = {b"L": "<", b"B": ">"}[blob[4:5]]
    assert blob[5] == 1, f"{path}: version {blob[5]}"
    width, height = struct.unpack(order + "II", blob[8:16])
    (pixel,) = struct.unpack(order + "f", blob[16:20])
    samples = np.frombuffer(blob[32:], dtype=np.dtype(order + "u2"))
    assert samples.size == width * height, f"{path}: {samples.size} samples for {width} x {height}"
    return pixel, samples.reshape(height, width).astype(np.int64)


class ToolTest(unittest.TestCase):
    """A fresh directory per test, holding inputs and results."""

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="mrcops-tool-")
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_ok(self, *args, stdin=None):
        r = run(args, cwd=self.dir, stdin=stdin)
        self.assertEqual(r.status, 0, f"mrcops {' '.join(map(str, args))}: {r.err}")
        self.assertEqual(r.err, "", "a successful run prints nothing on standard error")
        return r

    def leftovers(self, expected):
        """Files in the directory beyond those expected (temporaries included)."""
        return sorted(set(os.listdir(self.dir)) - set(expected))
