"""ctf_compensate against the tool's ctf on the same file (bit for bit) and
against a double-precision numpy CTF (the imagejobs peer's reference);
read_defocus on the forms the library reads, CTFFIND's header line giving
the microscope; no microscope assumed, and values in another unit refused."""
import math

import numpy as np
import pytest

import mrcops
from jobs_numpy_peer import ctf_reference
from tooltest import write_mrc


def noise(shape, seed):
    return np.random.default_rng(seed).normal(size=shape).astype(np.float32)


# The microscope of the cases that give none of their own: the module assumes none.
MICROSCOPE = dict(kv=200.0, cs=2.0)


# kv, cs, amplitude ratio, mode, noise-to-signal, window (low, high) or None
SETTINGS = [
    (300.0, 2.7, 0.1, 0, 0.2, None),
    (200.0, 2.0, 0.07, 1, 0.1, (0.05, 0.31)),
    (300.0, 2.7, 0.1, 2, 0.2, (0.05, 0.31)),
    (120.0, 1.4, 0.15, 3, 0.1, None),
    (300.0, 0.0, 0.0, 5, 0.1, (0.08, 0.29)),
]


def peer_settings(kv, cs, ratio, mode, noise_to_signal, window):
    p = dict(kv=kv, cs=cs, ratio=ratio, mode=mode, noise=noise_to_signal, window=window is not None)
    if window:
        p["low"], p["high"] = window
    return p


@pytest.mark.parametrize("kv,cs,ratio,mode,noise_to_signal,window", SETTINGS)
@pytest.mark.parametrize("shape,defocus", [
    ((24, 33), (15000.0, 15000.0, 0.0)),
    ((31, 30), (21000.0, 18000.0, 35.0)),      # astigmatic
])
def test_a_micrograph_equals_the_tool_and_numpy(tmp_path, tool, capfd, routine_lines, shape, defocus, kv, cs, ratio,
                                                mode, noise_to_signal, window):
    data = noise(shape, 1)
    # The pixel size the file gives back (cell / sampling in float) is what
    # the tool works with.
    write_mrc(tmp_path / "in.mrc", data, voxel=1.7)
    pixel = mrcops.read(tmp_path / "in.mrc").voxel_size
    d1, d2, angle = defocus
    given = dict(defocus=d1) if d1 == d2 else dict(astigmatism=defocus)
    got = mrcops.ctf_compensate(data, pixel, kv=kv, cs=cs, amplitude_ratio=ratio, correction=mode,
                                noise_to_signal=noise_to_signal, window=window, **given)
    assert routine_lines() == [("lmrcImageCTFCompensation", f"Astigmatism {int(d1 != d2)}")]
    assert capfd.readouterr().err == ""
    assert got.dtype == np.float32 and got.shape == shape

    args = ["--kv", kv, "--cs", cs, "--amplitude", ratio, "--correction", mode, "--noise-to-signal", noise_to_signal]
    args += ["--defocus", d1] if d1 == d2 else ["--astigmatism", d1, d2, angle]
    args += ["--window", *window] if window else []
    tool("ctf", "in.mrc", "out.mrc", *args)
    np.testing.assert_array_equal(got, mrcops.read(tmp_path / "out.mrc").data)

    ref = ctf_reference(data[None], pixel[:2], peer_settings(kv, cs, ratio, mode, noise_to_signal, window),
                        [defocus])[0]
    np.testing.assert_allclose(got, ref, rtol=0, atol=2e-6 * np.abs(ref).max())


def test_a_stack_gets_a_defocus_per_section(routine_lines):
    stack = noise((3, 20, 21), 2)
    per_section = [(15000.0, 15000.0, 0.0), (21000.0, 18000.0, 35.0), (9000.0, 9000.0, 0.0)]
    got = mrcops.ctf_compensate(stack, (1.3, 1.3, 5.0), astigmatism=per_section, threads=np.int64(2), **MICROSCOPE)
    # Logged from the job's own threads too.
    assert sorted(line for _, line in routine_lines()) == ["Astigmatism 0", "Astigmatism 0", "Astigmatism 1"]
    p = peer_settings(200.0, 2.0, 0.1, 0, 0.1, None)
    ref = ctf_reference(stack, (np.float32(1.3),) * 2, p, per_section)
    np.testing.assert_allclose(got, ref, rtol=0, atol=2e-6 * np.abs(ref).max())
    for z, (d1, d2, angle) in enumerate(per_section):
        alone = mrcops.ctf_compensate(stack[z], 1.3, astigmatism=(d1, d2, angle), **MICROSCOPE)
        np.testing.assert_array_equal(got[z], alone)
    # One defocus for all, as a number or a list of one per section; threads 0: the CPUs it may use.
    np.testing.assert_array_equal(mrcops.ctf_compensate(stack, 1.3, defocus=12000, threads=0, **MICROSCOPE),
                                  mrcops.ctf_compensate(stack, 1.3, defocus=[12000] * 3, **MICROSCOPE))
    np.testing.assert_array_equal(mrcops.ctf_compensate(stack, 1.3, defocus=[12000, 13000, 14000], **MICROSCOPE)[1],
                                  mrcops.ctf_compensate(stack[1], 1.3, defocus=13000, **MICROSCOPE))


CORRECTIONS = ["flip", "multiply", "wiener", "clipped-division", "cut-division", "cut-flip", "none"]


def test_the_correction_is_named_as_the_tools_and_the_old_keyword_is_refused(tmp_path, tool):
    data = noise((18, 21), 8)
    write_mrc(tmp_path / "in.mrc", data)
    for number, name in enumerate(CORRECTIONS):
        got = mrcops.ctf_compensate(data, 1.0, defocus=14000, correction=name, **MICROSCOPE)
        np.testing.assert_array_equal(got, mrcops.ctf_compensate(data, 1.0, defocus=14000, correction=number,
                                                                 **MICROSCOPE))
        np.testing.assert_array_equal(got, mrcops.ctf_compensate(data, 1.0, defocus=14000, correction=str(number),
                                                                 **MICROSCOPE))
        tool("ctf", "in.mrc", "out.mrc", "--defocus", 14000, "--kv", 200, "--cs", 2, "--correction", name)
        np.testing.assert_array_equal(got, mrcops.read(tmp_path / "out.mrc").data)
    # 7 to 9 phase flip, as 0; flip is the default.
    flipped = mrcops.ctf_compensate(data, 1.0, defocus=14000, **MICROSCOPE)
    np.testing.assert_array_equal(flipped, mrcops.ctf_compensate(data, 1.0, defocus=14000, correction=np.int8(9),
                                                                 **MICROSCOPE))
    with pytest.raises(TypeError, match=r"mode= was the correction .* give correction="):
        mrcops.ctf_compensate(data, 1.0, defocus=14000, mode=0, **MICROSCOPE)
    for bad in ("phase-flip", "Flip", 10, -1, 1.5, True, None):
        with pytest.raises(ValueError, match="correction .*: expected flip, multiply, wiener, clipped-division, "
                                             "cut-division, cut-flip, none or 0-9"):
            mrcops.ctf_compensate(data, 1.0, defocus=14000, correction=bad, **MICROSCOPE)


def test_the_amplitude_contrast_as_a_fraction_is_the_ratio_w_over_sqrt_1_minus_w2():
    data = noise((32, 28), 3)
    w = 0.07
    got = mrcops.ctf_compensate(data, 1.1, defocus=12000, amplitude_contrast=w, correction="multiply", **MICROSCOPE)
    ref = ctf_reference(data[None], (np.float32(1.1),) * 2,
                        peer_settings(200.0, 2.0, w / math.sqrt(1 - w * w), 1, 0.1, None),
                        [(12000.0, 12000.0, 0.0)])[0]
    np.testing.assert_allclose(got, ref, rtol=0, atol=2e-6 * np.abs(ref).max())
    # The default is the ratio 0.1.
    np.testing.assert_array_equal(mrcops.ctf_compensate(data, 1.1, defocus=12000, **MICROSCOPE),
                                  mrcops.ctf_compensate(data, 1.1, defocus=12000, amplitude_ratio=0.1, **MICROSCOPE))


DEFOCUS_FILES = [
    ("# one number a line\n15000\n\n16000   # the second\n", [(15000, 15000, 0), (16000, 16000, 0)]),
    ("15000 14000 20\n16000\t16000\t0\n", [(15000, 14000, 20), (16000, 16000, 0)]),
    ("# Output from CTFFind version 4.1.14\n"
     "1.000000 10838.126953 10530.958008 -56.070000 0.000000 0.077932 4.155844\n"
     "2.000000 14210.5 14390.25 12.5 0.000000 0.081 inf\n",
     [(10838.126953, 10530.958008, -56.07), (14210.5, 14390.25, 12.5)]),
]


@pytest.mark.parametrize("text,expected", DEFOCUS_FILES)
def test_read_defocus_takes_one_three_or_ctffinds_seven_columns(tmp_path, text, expected):
    (tmp_path / "defocus.txt").write_text(text)
    got = mrcops.read_defocus(tmp_path / "defocus.txt")
    assert got.dtype == np.float32 and got.shape == (len(expected), 3)
    np.testing.assert_array_equal(got, np.array(expected, np.float32))
    assert (got.kv, got.cs, got.amplitude_contrast) == (None, None, None)
    # What it gives is what ctf_compensate takes, one row per section.
    stack = noise((len(expected), 12, 14), 4)
    np.testing.assert_array_equal(mrcops.ctf_compensate(stack, 1.0, astigmatism=got, **MICROSCOPE)[-1],
                                  mrcops.ctf_compensate(stack[-1], 1.0, astigmatism=tuple(got[-1]), **MICROSCOPE))


CTFFIND_300 = (
    "# Output from CTFFind version 4.1.14, run on 2026-12-23 17:59:16\n"
    "# Pixel size: 1.300 Angstroms ; acceleration voltage: 300.0 keV ; spherical aberration: 2.70 mm ; "
    "amplitude contrast: 0.07\n"
    "# Columns: #1 - micrograph number; #2 - defocus 1 [Angstroms]; #3 - defocus 2; ...\n"
    "1.000000 15000.0 14000.0 20.0 0.000000 0.08 4.2\n"
    "2.000000 21000.0 21000.0 0.0 0.000000 0.08 4.2\n")


def test_ctffinds_header_line_gives_the_microscope_to_ctf_compensate(tmp_path, tool):
    (tmp_path / "diagnostic.txt").write_text(CTFFIND_300)
    table = mrcops.read_defocus(tmp_path / "diagnostic.txt")
    assert isinstance(table, mrcops.DefocusTable) and isinstance(table, np.ndarray)
    assert (table.kv, table.cs, table.amplitude_contrast) == (300.0, 2.7, 0.07)
    assert table.source == str(tmp_path / "diagnostic.txt")
    assert table[1:].kv == 300.0  # a slice of the table is still of that file
    stack = noise((2, 20, 22), 5)
    write_mrc(tmp_path / "stack.mrc", stack, voxel=1.3)
    pixel = mrcops.read(tmp_path / "stack.mrc").voxel_size  # as the tool has it
    got = mrcops.ctf_compensate(stack, pixel, astigmatism=table, correction=1)
    np.testing.assert_array_equal(got, mrcops.ctf_compensate(stack, pixel, astigmatism=np.asarray(table), kv=300,
                                                             cs=2.7, amplitude_contrast=0.07, correction=1))
    ref = ctf_reference(stack, pixel[:2],
                        peer_settings(300.0, 2.7, 0.07 / math.sqrt(1 - 0.07 ** 2), 1, 0.1, None),
                        [tuple(row) for row in np.asarray(table, np.float64)])
    np.testing.assert_allclose(got, ref, rtol=0, atol=2e-6 * np.abs(ref).max())
    # The tool reads the same file the same way.
    tool("ctf", "stack.mrc", "out.mrc", "--defocus-file", "diagnostic.txt", "--correction", 1)
    np.testing.assert_array_equal(got, mrcops.read(tmp_path / "out.mrc").data)


@pytest.mark.parametrize("given,message", [
    (dict(kv=200), "diagnostic.txt gives an acceleration voltage of 300 kV, not the 200 kV given"),
    (dict(cs=2.0), "gives a spherical aberration of 2.7 mm, not the 2 mm given"),
    (dict(amplitude_contrast=0.1), "gives an amplitude contrast of 0.07, not the 0.1 given"),
    (dict(amplitude_ratio=0.1), r"gives an amplitude contrast of 0.07 \(as a ratio 0.0701721\), not the ratio 0.1"),
])
def test_a_value_that_disagrees_with_the_file_is_refused(tmp_path, given, message):
    (tmp_path / "diagnostic.txt").write_text(CTFFIND_300)
    table = mrcops.read_defocus(tmp_path / "diagnostic.txt")
    with pytest.raises(ValueError, match=message):
        mrcops.ctf_compensate(noise((2, 8, 8), 6), 1.3, astigmatism=table, **given)


@pytest.mark.parametrize("given,message", [
    (dict(defocus=12000), "kv is required: the accelerating voltage in kV"),
    (dict(defocus=12000, kv=300), "cs is required: the spherical aberration in mm"),
    (dict(defocus=1.5, **MICROSCOPE), r"defocus1 1.5: expected a defocus in Angstrom.*\(1.5 looks like micrometres"),
    (dict(astigmatism=(12000, 2.5, 0), **MICROSCOPE), "defocus2 2.5: expected a defocus in Angstrom"),
    (dict(defocus=12000, kv=300e3, cs=2.7), r"kV 300000: expected an accelerating voltage in kV, from 60 to 1000"),
    (dict(defocus=12000, kv=300, cs=2700), r"Cs 2700: expected a spherical aberration in mm, from 0 to 10"),
    (dict(defocus=12000, amplitude_contrast=0.7, **MICROSCOPE), "expected an amplitude contrast as a fraction"),
])
def test_no_microscope_is_assumed_and_other_units_are_refused(given, message):
    with pytest.raises(ValueError, match=message):
        mrcops.ctf_compensate(noise((8, 8), 7), 1.3, **given)


def test_read_defocus_refuses_with_the_readers_message(tmp_path):
    for name, text, message in [
        ("words.txt", "15000\nfocus\n", r"words.txt:2: .*focus"),
        ("mixed.txt", "15000 14000 20\n16000\n", "mixed.txt:2: "),
        ("phase.txt", "1 10000 10000 0 0.5 0.1 4\n", "phase.txt:1: .*phase"),
        ("empty.txt", "# nothing\n\n", "empty.txt"),
    ]:
        (tmp_path / name).write_text(text)
        with pytest.raises(ValueError, match=message):
            mrcops.read_defocus(tmp_path / name)
    with pytest.raises(FileNotFoundError, match="nothing.txt"):
        mrcops.read_defocus(tmp_path / "nothing.txt")
    with pytest.raises(IsADirectoryError):
        mrcops.read_defocus(tmp_path)
    (tmp_path / "nul.txt").write_bytes(b"15000\n\0")
    with pytest.raises(ValueError, match="NUL"):
        mrcops.read_defocus(tmp_path / "nul.txt")
