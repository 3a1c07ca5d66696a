"""Bad invocations of mrcops: one line on standard error naming the fault,
exit status 2, and no output file (nor a temporary one) left behind."""
import os
import unittest

# tooltest first: it skips the test when numpy or mrcfile is missing.
from tooltest import ToolTest, mrcfile, np, run, write_mrc

# ctf assumes no microscope: the cases that reach beyond the command line give one.
MICROSCOPE = ["--kv", "300", "--cs", "2.7"]

# (arguments, a piece of the message, standard input).  Result files are
# always named out.*; inputs are the fixtures made in setUp.
CASES = [
    # the command line itself
    ([], "A subcommand is required", None),
    (["bogus", "good.mrc"], "unknown subcommand 'bogus'", None),
    (["info", "good.mrc", "--bogus"], "unknown option '--bogus' for info", None),
    (["resample", "--pixle", "3", "good.mrc", "out.mrc"], "unknown option '--pixle' for resample", None),
    (["resample", "good.mrc", "out.mrc", "--pixel=2", "--mehtod=linear"], "unknown option '--mehtod'",
     None),
    (["info"], "FILE is required", None),
    # info: missing and malformed files
    (["info", "missing.mrc"], "missing.mrc: cannot open", None),
    (["info", "truncated.mrc"], "truncated.mrc: truncated header", None),
    (["info", "text.mrc"], "text.mrc: truncated header", None),
    (["info", "notes.txt"], "notes.txt: not an MRC file: no \"MAP \" at byte 208, and read as one it would have "
     "mode 1935960434 and size 1702129486 x 1948269171 x 1730176360", None),
    (["resample", "notes.txt", "out.mrc", "--pixel", "2"], "notes.txt: not an MRC file", None),
    (["info", "diagnostic.txt"], "diagnostic.txt: not an MRC file: 300 bytes, fewer than a header's 1024", None),
    (["info", "badmode.mrc"], "badmode.mrc: unknown mode 99", None),
    (["info", "short.mrc"], "short.mrc: truncated data", None),
    (["info", "stamped.mrc"], "stamped.mrc: unknown mode 33554432; the machine stamp 11 11 names "
     "big-endian order, but only little-endian order gives a sane header (mode 2, 8 x 6 x 1): the "
     "stamp disagrees with the data's byte order", None),
    # paste
    (["paste", "missing.mrc", "good.mrc", "out.mrc"], "missing.mrc: cannot open", None),
    (["paste", "good.mrc", "short.mrc", "out.mrc"], "short.mrc: truncated data", None),
    (["paste", "good.mrc", "good.mrc"], "OUT is required", None),
    (["paste", "good.mrc", "good.mrc", "out.mrc", "--at", "1"], "--at", None),
    (["paste", "good.mrc", "out.mrc"], "OUT is required: DST SRC OUT", None),
    (["paste", "good.mrc", "good.mrc", "--out-dir", "res"], "take the pasted image as --src SRC", None),
    (["paste", "good.mrc", "out.mrc", "--src", "missing.mrc"], "missing.mrc: cannot open", None),
    (["paste", "good.mrc", "good.mrc", "out.mrc", "--at", "nan", "0", "0"],
     "--at nan: an offset must be finite", None),
    (["paste", "good.mrc", "good.mrc", "out.mrc", "--to", "1"], "unknown option '--to' for paste", None),
    (["paste", "good.mrc", "good.mrc", "nodir/out.mrc"], "nodir/out.mrc", None),
    # resample
    (["resample", "good.mrc", "out.mrc"],
     "give the new pixel size, --pixel L [LY LZ], or a binning factor, --bin N", None),
    (["resample", "good.mrc", "out.mrc", "--pixel", "2", "--bin", "2"], "--pixel and --bin are exclusive", None),
    (["resample", "good.mrc", "out.mrc", "--bin", "0"], "--bin: Value 0 not in range", None),
    (["resample", "good.mrc", "out.mrc", "--bin", "1.5"], "--bin", None),
    (["resample", "good.mrc", "out.mrc", "--bin", "2", "--method", "fourier"],
     "good.mrc: a binning factor bins by block means: resampling method 1 makes its pixels another way", None),
    (["resample", "good.mrc", "out.mrc", "--bin", "9"], "good.mrc: a binning factor of 9 along x leaves none of its 8",
     None),
    (["resample", "stack401.mrc", "out.mrc", "--pixel", "3"],
     "stack401.mrc: ISPG 401 says neither an image stack nor a volume, so one pixel size leaves z in doubt", None),
    (["resample", "stack401.mrc", "out.mrc", "--bin", "2"],
     "stack401.mrc: ISPG 401 says neither an image stack nor a volume, so one binning factor leaves z in doubt",
     None),
    (["resample", "good.mrc", "out.mrc", "--pixel", "3", "--angpix", "0"],
     "--angpix 0: expected a pixel size in Angstrom", None),
    (["resample", "cube.mrc", "out.mrc", "--pixel", "3", "0", "0", "--angpix", "1e-6"],
     "--angpix 1e-06: expected a pixel size in Angstrom", None),
    (["resample", "good.mrc", "out.mrc", "--pixel", "-1"], "--pixel -1: a pixel size must be positive", None),
    (["resample", "good.mrc", "out.mrc", "--pixel", "nan"], "--pixel nan", None),
    (["resample", "good.mrc", "out.mrc", "--pixel", "1", "2"], "--pixel takes one size or three", None),
    (["resample", "good.mrc", "out.mrc", "--pixel", "1", "--method", "cubic"],
     "unknown method 'cubic' (expected auto, fourier, bin, nearest or linear)", None),
    (["resample", "good.mrc", "out.mrc", "--pixel", "1e-30"],
     "--pixel 1e-30: expected a pixel size in Angstrom, from 0.01 to 100000", None),
    (["resample", "good.mrc", "out.mrc", "--pixel", "0.00026"], "--pixel 0.00026: expected a pixel size in Angstrom",
     None),
    (["resample", "coarse.mrc", "out.mrc", "--pixel", "0.01"], "more than 16777216", None),
    (["resample", "cube.mrc", "out.mrc", "--pixel", "1", "1", "100"], "leaves no pixels", None),
    (["resample", "cube.mrc", "out.mrc", "--pixel", "1", "1", "100", "--method", "fourier"],
     "leaves no pixels along z", None),
    (["resample", "good.mrc", "out.mrc", "--pixel", "2", "2", "3"],
     "good.mrc: an image stack is resampled section by section and keeps its z axis", None),
    (["resample", "stack401.mrc", "out.mrc", "--pixel", "3", "3", "3"],
     "stack401.mrc: ISPG 401 says neither an image stack nor a volume: to resample along z, say which", None),
    (["resample", "good.mrc", "out.mrc", "--pixel", "2", "--method", "bin"],
     "good.mrc: pixel size 2 along x is 1.33333 times the image's 1.5: binning needs a whole factor", None),
    (["resample", "good.mrc", "out.mrc", "--pixel", "0.5", "--method", "bin"],
     "good.mrc: pixel size 0.5 along x is 0.333333 times", None),
    (["resample", "good.mrc", "out.mrc", "--pixel", "3", "--2d", "--3d"], "--2d excludes --3d", None),
    (["resample", "good.mrc", "out.mrc", "--pixel", "3", "--mode", "4"], "--mode: 4 not in {0,1,2,6,12}", None),
    (["resample", "complex.mrc", "out.mrc", "--pixel", "3"],
     "complex.mrc: resampling works on real images, not Fourier transforms", None),
    (["resample", "zeropixel.mrc", "out.mrc", "--pixel", "1"],
     "zeropixel.mrc: the pixel size along x is 0: give it with --angpix A, or set it in the file with mrcops header "
     "zeropixel.mrc --set-pixel A", None),
    (["resample", "zeropixel.mrc", "out.mrc", "--pixel", "0", "2", "0"], "zeropixel.mrc: the pixel size along y is 0",
     None),
    (["resample", "zerozpixel.mrc", "out.mrc", "--pixel", "2"],
     "zerozpixel.mrc: the pixel size along z is 0: give it with --angpix A", None),
    (["resample", "truncated.mrc", "out.mrc", "--pixel", "1"], "truncated.mrc: truncated header", None),
    # the many-file form
    (["resample", "good.mrc", "--pixel", "2"], "OUT is required (or several inputs with --out-dir DIR)", None),
    (["resample", "good.mrc", "ref.mrc", "out.mrc", "--pixel", "2"],
     "several inputs need --out-dir DIR for their results", None),
    (["resample", "--list", "missing.txt", "--out-dir", "res", "--pixel", "2"],
     "--list missing.txt: cannot open", None),
    (["resample", "--list", "empty.txt", "--out-dir", "res", "--pixel", "2"], "names no files", None),
    (["resample", "--list", "good.mrc.list", "--pixel", "2"], "--list needs --out-dir DIR", None),
    (["resample", "good.mrc", "sub/good.mrc", "--out-dir", "res", "--pixel", "2"],
     "good.mrc and sub/good.mrc would both be written to res/good.mrc", None),
    (["resample", "good.mrc", "--out-dir", ".", "--pixel", "2"], "good.mrc: its result ./good.mrc would replace it",
     None),
    (["resample", "good.mrc", "--out-dir", "good.mrc/x", "--pixel", "2"], "--out-dir good.mrc", None),
    (["resample", "good.mrc", "--out-dir", "res", "--pixel", "2", "--threads", "1000"], "--threads", None),
    (["resample", "good.mrc", "--out-dir", "res", "--pixel", "2", "--progress", "-1"], "--progress", None),
    # area
    (["area", "missing.mrc", "out.mrc"], "missing.mrc: cannot open", None),
    (["area", "good.mrc", "--out-dir", "res", "--labels", "res"], "--labels res is --out-dir", None),
    # the same file by two names before either exists
    (["area", "good.mrc", "--out-dir", "./res", "--labels", "res/"], "--labels res/ is --out-dir", None),
    (["area", "good.mrc", "out.mrc", "--labels", "./out.mrc"], "out.mrc and --labels ./out.mrc name the same file",
     None),
    (["area", "good.mrc", "sub/../out.mrc", "--labels", "out.mrc"], "name the same file", None),
    (["area", "complex.mrc", "out.mrc"], "not Fourier transforms", None),
    (["area", "good.mrc", "out.mrc", "--threshold", "nan"], "--threshold must be a finite number", None),
    (["area", "good.mrc", "out.mrc", "--threshold", "x"], "--threshold", None),
    (["area", "stack401.mrc", "out.mrc"],
     "stack401.mrc: ISPG 401 says neither an image stack nor a volume: give --2d (regions within each section) or "
     "--3d", None),
    (["area", "good.mrc", "out.mrc", "--mode", "3"], "--mode: 3 not in {0,1,2,6,12}", None),
    # find
    (["find", "ref.mrc", "good.mrc"], "is larger than ref.mrc", None),
    (["find", "good.mrc", "ref.mrc", "--window", "3", "0", "1", "0"], "--window is empty", None),
    (["find", "good.mrc", "ref.mrc", "--window", "0", "0", "1"], "--window", None),
    (["find", "good.mrc", "ref.mrc", "--window", "-20", "0", "1", "1"],
     "--window starts below minus the image size", None),
    (["find", "good.mrc", "ref.mrc", "--window", "100000000", "0", "100000010", "0"],
     "--window corners must be numbers within", None),
    (["find", "good.mrc", "ref.mrc", "--window", "nan", "0", "1", "1"],
     "--window corners must be numbers within", None),
    (["find", "good.mrc", "ref.mrc", "--threshold", "nan"], "--threshold is not a number", None),
    (["find", "good.mrc", "ref.mrc", "--threads", "-1"], "--threads must be 0 (the CPUs this process may use) or more", None),
    (["find", "good.mrc", "ref.mrc", "--threads", "two"], "--threads", None),
    (["find", "good.mrc", "ref.mrc", "--peaks", "0"], "--peaks must be 1 or more", None),
    (["find", "good.mrc", "ref.mrc", "--peaks", "1.5"], "--peaks", None),
    (["find", "complex.mrc", "ref.mrc"], "not Fourier transforms", None),
    (["find", "good.mrc", "badmode.mrc"], "badmode.mrc: unknown mode 99", None),
    # ctf
    (["ctf", "good.mrc", "out.mrc"], "--defocus is required (Angstrom, positive for underfocus)", None),
    (["ctf", "good.mrc", "out.mrc", "--defocus", "1e4", "--astigmatism", "1", "2", "3"],
     "--defocus, --astigmatism and --defocus-file are exclusive", None),
    (["ctf", "good.mrc", "out.mrc", "--defocus-file", "two.txt", "--astigmatism", "1", "2", "3"],
     "--defocus, --astigmatism and --defocus-file are exclusive", None),
    (["ctf", "good.mrc", "out.mrc", "--defocus", "1e4", "--correction", "10"],
     "--correction 10: expected flip, multiply, wiener, clipped-division, cut-division, cut-flip, none or 0-9", None),
    (["ctf", "good.mrc", "out.mrc", "--defocus", "1e4", "--correction", "phase"], "--correction phase", None),
    # the old spelling of the correction is refused, never read as an output mode
    (["ctf", "good.mrc", "out.mrc", "--defocus", "1e4", "--mode", "1"],
     "ctf --mode is now the output mode, as on every subcommand that writes images; the CTF correction is "
     "--correction", None),
    (["ctf", "good.mrc", "out.mrc", "--defocus", "1e4", "--mode", "5"], "--mode: 5 not in {0,1,2,6,12}", None),
    (["ctf", "good.mrc", "out.mrc", "--defocus-file", "missing.txt"], "--defocus-file missing.txt: ", None),
    (["ctf", "good.mrc", "out.mrc", "--defocus-file", "bad.txt"], "--defocus-file bad.txt:2: ", None),
    (["ctf", "cube.mrc", "out.mrc", "--defocus-file", "three.txt"] + MICROSCOPE,
     "cube.mrc: 2 sections, but --defocus-file three.txt has 3 lines (one for every section, or one for all)", None),
    (["ctf", "good.mrc", "out.mrc", "--defocus-file", "two.txt"] + MICROSCOPE,
     "good.mrc: 1 section, but --defocus-file two.txt has 2 lines", None),
    (["ctf", "good.mrc", "out.mrc", "--defocus-file", "two.txt"],
     "--kv is required: the accelerating voltage in kV (--defocus-file two.txt has no CTFFIND header line giving it)",
     None),
    (["ctf", "good.mrc", "out.mrc", "--defocus", "1e4"],
     "--kv is required: the accelerating voltage in kV (CTFFIND's output as --defocus-file gives it)", None),
    (["ctf", "good.mrc", "out.mrc", "--defocus", "1e4", "--kv", "300"], "--cs is required", None),
    (["ctf", "good.mrc", "out.mrc", "--defocus", "1e4", "--kv", "0"],
     "--kv 0: expected an accelerating voltage in kV, from 60 to 1000", None),
    (["ctf", "good.mrc", "out.mrc", "--defocus", "inf"], "--defocus inf: expected a defocus in Angstrom", None),
    (["ctf", "good.mrc", "out.mrc", "--defocus-file", "microns.txt"] + MICROSCOPE,
     "--defocus-file microns.txt:1: defocus 1.2: expected a defocus in Angstrom", None),
    (["ctf", "good.mrc", "out.mrc", "--defocus", "1e4", "--noise-to-signal", "-1"], "--noise-to-signal", None),
    (["ctf", "good.mrc", "out.mrc", "--defocus", "1e4", "--window", "0.3", "0.2"],
     "--window: expected 0 <= low < high", None),
    (["ctf", "good.mrc", "out.mrc", "--astigmatism", "1", "2"], "--astigmatism", None),
    (["ctf", "good.mrc", "out.mrc", "--defocus", "1e4", "--amplitude", "0.1", "--amplitude-contrast", "0.07"],
     "--amplitude excludes --amplitude-contrast", None),
    (["ctf", "good.mrc", "out.mrc", "--defocus", "1e4", "--amplitude-contrast", "1"],
     "--amplitude-contrast 1: expected an amplitude contrast as a fraction, from 0 to 0.5", None),
    (["ctf", "good.mrc", "out.mrc", "--defocus", "1e4", "--amplitude-contrast", "-0.1"],
     "--amplitude-contrast -0.1", None),
    (["ctf", "complex.mrc", "out.mrc", "--defocus", "1e4"] + MICROSCOPE,
     "complex.mrc: the CTF compensation takes a real-space image, not a Fourier transform", None),
    (["ctf", "zeropixel.mrc", "out.mrc", "--defocus", "1e4"] + MICROSCOPE,
     "zeropixel.mrc: the pixel size along x is 0: give it with --angpix A, or set it in the file with mrcops header "
     "zeropixel.mrc --set-pixel A", None),
    (["ctf", "good.mrc", "out.mrc", "--defocus", "1e4", "--angpix", "-1"] + MICROSCOPE, "--angpix -1: expected", None),
    # convert
    (["convert", "good.mrc", "out.mrc"], "--mode is required", None),
    (["convert", "good.mrc", "out.mrc", "--mode", "3"], "--mode: 3 not in {0,1,2,6,12}", None),
    (["convert", "good.mrc", "out.mrc", "--mode", "2", "--scale", "0", "1"],
     "--scale maps values onto an integer mode's range (--mode 0, 1 or 6); mode 2 holds them as they are", None),
    (["convert", "good.mrc", "out.mrc", "--mode", "12", "--percentile", "1"], "--percentile maps values onto", None),
    (["convert", "good.mrc", "out.mrc", "--mode", "0", "--scale", "3", "1"],
     "--scale 3 1: expected finite MIN and MAX, MIN below MAX", None),
    (["convert", "good.mrc", "out.mrc", "--mode", "0", "--scale", "0", "inf"], "--scale 0 inf: expected", None),
    (["convert", "good.mrc", "out.mrc", "--mode", "0", "--scale", "0"], "--scale", None),
    (["convert", "good.mrc", "out.mrc", "--mode", "0", "--percentile", "50"], "--percentile 50: expected 0 <= P < 50",
     None),
    (["convert", "good.mrc", "out.mrc", "--mode", "0", "--percentile", "1", "--scale", "0", "1"], "excludes", None),
    (["convert", "complex.mrc", "out.mrc", "--mode", "2"], "complex.mrc: convert takes real images", None),
    (["convert", "cube.mrc", "out.mrc", "--mode", "1", "--percentile", "2"],
     "cube.mrc: the values from the 2th to the 98th percentile are all 0: no range to scale", None),
    (["convert", "nan.mrc", "out.mrc", "--mode", "1", "--percentile", "2"], "nan.mrc: no finite value to scale", None),
    (["convert", "good.mrc", "good.mrc", "--mode", "1"], "good.mrc: the result would replace the input", None),
    # header
    (["header", "good.mrc"], "nothing to change: give --set-pixel, --set-origin, --stack, --volume or --add-label",
     None),
    (["header", "good.mrc", "--set-pixel", "0"], "--set-pixel 0: expected a pixel size in Angstrom", None),
    (["header", "good.mrc", "--set-pixel", "1", "2"], "--set-pixel takes one size or three", None),
    (["header", "good.mrc", "--set-origin", "1", "nan", "2"], "--set-origin nan: an origin must be finite", None),
    (["header", "good.mrc", "--set-origin", "1", "2"], "--set-origin", None),
    (["header", "good.mrc", "--stack", "--volume"], "--stack excludes --volume", None),
    (["header", "good.mrc", "--add-label", "x" * 81], "--add-label: a label holds 80 characters, not 81", None),
    (["header", "good.mrc", "--add-label", "caf\u00e9"], "--add-label: a label is printable ASCII text", None),
    (["header", "good.mrc", "--add-label", "   "], "--add-label: the label is blank", None),
    (["header", "missing.mrc", "--stack"], "missing.mrc: cannot open", None),
    (["header", "notes.txt", "--stack"], "notes.txt: not an MRC file", None),
    (["header", "short.mrc", "--stack"], "short.mrc: truncated data", None),
    (["header", "sub", "--stack"], "sub: not a regular file", None),
    # fit
    (["fit", "missing.txt"], "missing.txt: cannot open", None),
    (["fit"], "standard input:2: 'x' is not a number", "1 2\n3 x\n"),
    (["fit"], "standard input:1: expected x y [sigma], found 4 columns", "1 2 3 4\n"),
    (["fit"], "standard input:1: '1e39' is beyond single precision", "1e39 2\n2 3\n3 4\n"),
    (["fit"], "a fit needs at least 3 points, found 2", "1 2\n2 3\n"),
    (["fit"], "all x values are equal", "1 2\n1 3\n1 4\n"),
    (["fit"], "point 2 has sigma 0", "1 2 1\n2 3 0\n3 4 1\n"),
    # randn
    (["randn", "-1"], "the count must not be negative", None),
    (["randn", "x"], "Could not convert: N = x", None),
    (["randn", "3", "--method", "gauss"], "unknown method 'gauss'", None),
    (["randn", "3", "--seed", "-1"], "--seed: Value -1 not in range", None),
    # png
    (["png", "good.mrc", "out.png", "--section", "1"], "--section 1 is outside the image", None),
    (["png", "good.mrc", "out.png", "--limits", "3", "1"], "the high limit must exceed the low one", None),
    (["png", "good.mrc", "out.png", "--limits", "0", "inf"], "the limits must be finite", None),
    (["png", "complex.mrc", "out.png"], "not Fourier transforms", None),
    (["png", "good.mrc", "nodir/out.png"], "nodir/out.png", None),
    (["png", "good.mrc", "out.png", "--section", "x"], "--section x is outside the image", None),
    (["png", "good.mrc", "out.png", "--percentile", "50"], "--percentile 50: expected 0 <= P < 50", None),
    (["png", "good.mrc", "out.png", "--percentile", "1", "--limits", "0", "1"], "excludes", None),
    (["png", "good.mrc", "out.png", "--shrink", "0"], "--shrink 0", None),
    (["png", "good.mrc", "out.png", "--montage", "--section", "all"], "excludes", None),
    # to-ip
    (["to-ip", "good.mrc", "out.ip", "--section", "-1"], "--section -1 is outside the image", None),
    (["to-ip", "good.mrc", "out.ip", "--limits", "5", "5"], "the high limit must exceed the low one", None),
    (["to-ip", "good.mrc", "out.ip", "--pixel", "-2"], "--pixel -2: a scan pixel size must be positive", None),
    (["to-ip", "complex.mrc", "out.ip"], "real images, not Fourier transforms", None),
    (["to-ip", "good.mrc", "nodir/out.ip"], "nodir/out.ip", None),
    # demo
    (["demo", "--out", "good.mrc"], "good.mrc: not a directory", None),
    (["demo", "--out", "nodir/out"], "nodir/out: cannot create", None),
]


class BadInvocationTest(ToolTest):
    def setUp(self):
        super().setUp()
        good = np.arange(48, dtype=np.float32).reshape(6, 8)
        write_mrc(self.path("good.mrc"), good, voxel=1.5)
        write_mrc(self.path("ref.mrc"), good[:2, :3].copy())
        write_mrc(self.path("cube.mrc"), np.zeros((2, 6, 8), dtype=np.float32), voxel=1.5)
        write_mrc(self.path("zeropixel.mrc"), good, voxel=0.0)
        write_mrc(self.path("zerozpixel.mrc"), np.zeros((2, 6, 8), dtype=np.float32), voxel=(1.5, 1.5, 0.0))
        write_mrc(self.path("nan.mrc"), np.full((6, 8), np.nan, dtype=np.float32))
        write_mrc(self.path("complex.mrc"), np.zeros((6, 5), dtype=np.complex64), voxel=1.5)
        with open(self.path("good.mrc"), "rb") as f:
            blob = f.read()
        self.write("truncated.mrc", blob[:100])
        self.write("short.mrc", blob[:-8])
        mode99 = bytearray(blob)
        mode99[12:16] = (99).to_bytes(4, "little")
        self.write("badmode.mrc", bytes(mode99))
        stamped = bytearray(blob)
        stamped[212:214] = b"\x11\x11"  # big-endian, on little-endian data
        self.write("stamped.mrc", bytes(stamped))
        self.write("text.mrc", b"not an image\n")
        self.write("empty.txt", b"# nothing\n\n")
        self.write("good.mrc.list", b"good.mrc\n")
        os.mkdir(self.path("sub"))
        write_mrc(self.path("sub/good.mrc"), good)
        write_mrc(self.path("stack401.mrc"), np.zeros((2, 6, 8), dtype=np.float32), voxel=1.5)
        with mrcfile.open(self.path("stack401.mrc"), "r+") as mrc:
            mrc.header.ispg = 401  # a stack of volumes: neither way by itself
        self.write("two.txt", b"10000\n12000\n")
        self.write("three.txt", b"10000 10000 0\n12000 11000 5\n9000 9000 0\n")
        self.write("bad.txt", b"10000 10000 0\n12000 x 5\n")
        self.write("microns.txt", b"1.2\n")
        self.write("notes.txt", b"Notes: the grids were clipped on Monday, and screened on Tuesday.\n" * 30)
        self.write("diagnostic.txt", (b"1.000000 10838.126953 10530.958008 -56.070000 0.000000 0.077932 4.155\n" * 5)[:300])
        write_mrc(self.path("coarse.mrc"), good, voxel=50000.0)
        self.inputs = sorted(os.listdir(self.dir))

    def write(self, name, blob):
        with open(self.path(name), "wb") as f:
            f.write(blob)

    def test_each_bad_invocation_is_refused_cleanly(self):
        for args, message, stdin in CASES:
            with self.subTest(args=" ".join(args)):
                r = run(args, cwd=self.dir, stdin=stdin)
                self.assertEqual(r.status, 2, f"stdout {r.out!r}, stderr {r.err!r}")
                lines = r.err.splitlines()
                self.assertEqual(len(lines), 1, f"one line on standard error: {r.err!r}")
                self.assertTrue(lines[0].startswith("mrcops: "), lines[0])
                self.assertIn(message, lines[0])
                self.assertEqual(self.leftovers(self.inputs), [], "nothing written")

    def test_a_failed_second_result_takes_the_first_with_it(self):
        r = run(["area", "good.mrc", "out.mrc", "--labels", "nodir/labels.mrc"], cwd=self.dir)
        self.assertEqual(r.status, 2)
        self.assertEqual(len(r.error_lines()), 1, r.err)
        self.assertIn("nodir/labels.mrc", r.error_lines()[0])
        self.assertEqual(self.leftovers(self.inputs), [])

    def test_a_result_that_cannot_take_its_place_leaves_no_temporary(self):
        # The target is a directory: the finished temporary cannot be renamed
        # onto it and must go.
        os.mkdir(self.path("taken"))
        for args in (["png", "good.mrc", "taken"], ["to-ip", "good.mrc", "taken"],
                     ["resample", "good.mrc", "taken", "--pixel", "3"]):
            with self.subTest(args=" ".join(args)):
                r = run(args, cwd=self.dir)
                self.assertEqual(r.status, 2, r.err)
                self.assertEqual(len(r.error_lines()), 1, r.err)
                self.assertIn("taken", r.error_lines()[0])
                self.assertEqual(self.leftovers(self.inputs + ["taken"]), [])
                self.assertEqual(os.listdir(self.path("taken")), [])


class BeyondTheCountersTest(ToolTest):
    """Inputs the operations' float counters cannot step through (an axis of
    2^24 + 1 pixels), and a result larger than memory: each is refused at
    once with one line and exit status 2, where the subcommand used to run
    for ever."""
    CASES = [
        (["paste", "small.mrc", "long.mrc", "out.mrc"],
         "lmrcImageCopy: cannot visit every pixel of a 16777217 x 1 x 1 source"),
        (["area", "long.mrc", "out.mrc"],
         "long.mrc: the image (16777217 x 1 x 1) has an axis longer than 16777216 pixels"),
        (["find", "long.mrc", "small.mrc"], "long.mrc (16777217 x 1) is beyond the search"),
        (["resample", "cube.mrc", "out.mrc", "--pixel", "0.01"],
         "bytes, more than this machine's memory"),
    ]

    def setUp(self):
        super().setUp()
        write_mrc(self.path("long.mrc"), np.ones((1, 16777217), dtype=np.int8))
        write_mrc(self.path("small.mrc"), np.ones((1, 2), dtype=np.int8))
        write_mrc(self.path("cube.mrc"), np.ones((2, 2, 2), dtype=np.float32), voxel=1000.0)
        self.inputs = sorted(os.listdir(self.dir))

    def test_each_is_refused_at_once(self):
        for args, message in self.CASES:
            with self.subTest(args=" ".join(args)):
                r = run(args, cwd=self.dir)
                self.assertEqual(r.status, 2, r.err)
                self.assertEqual(len(r.error_lines()), 1, r.err)
                self.assertEqual(r.error_lines()[0][:8], "mrcops: ")
                self.assertIn(message, r.error_lines()[0])
                self.assertEqual(self.leftovers(self.inputs), [], "nothing written")


if __name__ == "__main__":
    unittest.main()
