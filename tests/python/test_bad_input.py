"""Input the module refuses: each a ValueError (TypeError for what is no
number at all) naming what was wrong, never a crash, and nothing written."""
import numpy as np
import pytest

import mrcops

GOOD = np.ones((4, 5), np.float32)

# One image argument at a time, as each function takes it.
IMAGE_CALLS = {
    "write": lambda a, tmp: mrcops.write(tmp / "out.mrc", a),
    "paste dst": lambda a, tmp: mrcops.paste(a, GOOD),
    "paste src": lambda a, tmp: mrcops.paste(GOOD, a),
    "resample": lambda a, tmp: mrcops.resample(a, 1.0, 2.0),
    "area_map": lambda a, tmp: mrcops.area_map(a),
    "ctf_compensate": lambda a, tmp: mrcops.ctf_compensate(a, 1.0, defocus=1e4, kv=300, cs=2.7),
    "find image": lambda a, tmp: mrcops.find(a, GOOD[:2, :2]),
    "find ref": lambda a, tmp: mrcops.find(GOOD, a),
}

# What neither a file nor an operation takes: no MRC mode, and no safe
# conversion to float32 (bool, uint8 and float64 are computed in float32,
# and a file stores uint8 as mode 6).
NO_MODE = "(has no MRC mode|is not one the operations take)"
BAD_ARRAYS = [
    (np.ones((3, 3), np.int32), "dtype int32 " + NO_MODE),
    (np.ones((3, 3), np.uint32), "dtype uint32 " + NO_MODE),
    (np.ones((3, 3), np.int64), "dtype int64 " + NO_MODE),
    (np.ones((3, 3), np.complex128), "dtype complex128 " + NO_MODE),
    (np.ones((3, 3), np.longdouble), "dtype float128 " + NO_MODE),
    (np.array([["a", "b"]]), NO_MODE),
    (np.array([[None, 1]], dtype=object), "dtype object " + NO_MODE),
    ([[1, 2]], "dtype int64 " + NO_MODE),                      # a list of whole numbers makes int64
    (np.ones(5, np.float32), r"2-D image \(y, x\) or a 3-D"),
    (np.ones((2, 2, 2, 2), np.float32), "got 4-D shape"),
    (np.float32(1), "got 0-D"),
    (np.ones((0, 3), np.float32), "no pixels along an axis"),
    (np.ones((3, 0, 3), np.int16), "no pixels along an axis"),
]


@pytest.mark.parametrize("call", IMAGE_CALLS)
@pytest.mark.parametrize("array,message", BAD_ARRAYS)
def test_arrays_without_a_mode_or_of_the_wrong_shape(tmp_path, call, array, message):
    with pytest.raises(ValueError, match=message):
        IMAGE_CALLS[call](array, tmp_path)
    assert not (tmp_path / "out.mrc").exists()


@pytest.mark.parametrize("array", [np.ones((3, 3), np.float64), np.ones((3, 3), bool), [[1.0, 2.0]]],
                         ids=["float64", "bool", "a list of floats"])
def test_a_file_takes_no_dtype_without_a_mode_of_its_own(tmp_path, array):
    # The operations compute these in float32; a file would have to round
    # float64, and mrcfile refuses both.
    with pytest.raises(ValueError, match=r"write: dtype (float64|bool) has no MRC mode .*astype"):
        mrcops.write(tmp_path / "out.mrc", array)
    with pytest.raises(ValueError, match="has no MRC mode"):
        mrcops.write(tmp_path / "out.mrc", array, mode=2)
    assert not (tmp_path / "out.mrc").exists()


@pytest.mark.parametrize("call", [c for c in IMAGE_CALLS if c != "write"] + ["write in another mode"])
def test_transforms_are_refused_where_real_images_are_needed(tmp_path, call):
    calls = dict(IMAGE_CALLS, **{"write in another mode": lambda a, tmp: mrcops.write(tmp / "out.mrc", a, mode=2)})
    with pytest.raises(ValueError, match="real images|Fourier transforms"):
        calls[call](np.ones((4, 3), np.complex64), tmp_path)
    assert not (tmp_path / "out.mrc").exists()


def test_an_axis_beyond_the_float_positions_is_refused_without_a_copy():
    wide = np.broadcast_to(np.float32(0), (1, 1 << 24 | 1))  # no memory behind it
    with pytest.raises(ValueError, match="16777216"):
        mrcops.area_map(wide)


NaN, Inf = float("nan"), float("inf")

BAD_PARAMETERS = [
    (lambda: mrcops.paste(GOOD, GOOD, at=(NaN, 0)), ValueError, "at .*finite"),
    (lambda: mrcops.paste(GOOD, GOOD, at=(0, 1e39)), ValueError, "finite"),   # inf as a float
    (lambda: mrcops.paste(GOOD, GOOD, at=(1,)), ValueError, "2 or 3 numbers"),
    (lambda: mrcops.paste(GOOD, GOOD, at=(1, 2, 3, 4)), ValueError, "2 or 3 numbers"),
    (lambda: mrcops.paste(GOOD, GOOD, at=("x", 1)), TypeError, ""),
    (lambda: mrcops.resample(GOOD, 0.0, 1.0), ValueError, "positive"),
    (lambda: mrcops.resample(GOOD, (1, -1, 1), 1.0), ValueError, "axis 1 is -1"),
    (lambda: mrcops.resample(GOOD, NaN, 1.0), ValueError, "positive"),
    (lambda: mrcops.resample(GOOD, 1.0, Inf), ValueError, "finite"),
    (lambda: mrcops.resample(GOOD, 1.0, -2.0), ValueError, "positive"),
    (lambda: mrcops.resample(GOOD, 1.0, (1, NaN)), ValueError, "finite"),
    (lambda: mrcops.resample(GOOD, (1, 1), 1.0), ValueError, "3 numbers"),
    (lambda: mrcops.resample(GOOD, 1.0, 2.0, method="cubic"), ValueError,
     "'auto', 'fourier', 'bin', 'nearest' or 'linear'"),
    (lambda: mrcops.resample(GOOD, 1.0, 2.0, method=1), ValueError, "unknown method"),
    (lambda: mrcops.resample(GOOD, 1.0, 1.5, method="bin"), ValueError, "whole factor"),
    (lambda: mrcops.resample(GOOD, 1.0, 0.5, method="bin"), ValueError, "whole factor of at least 1"),
    (lambda: mrcops.resample(GOOD, 1.0, 10.0, method="fourier"), ValueError, "no pixels along x"),
    (lambda: mrcops.resample(GOOD, 1.0, 10.0, method="bin"), ValueError, "leaves none of its"),
    (lambda: mrcops.resample(GOOD, 1.0, 2.0, stack=1), ValueError, "stack must be True, False or None"),
    (lambda: mrcops.resample(GOOD, 1.0, 2.0, threads=-1), ValueError, r"threads must be 0 \(the CPUs this process may use\) or more"),
    (lambda: mrcops.resample(GOOD, 1.0, 2.0, threads=2.0), ValueError, "threads must be a whole number"),
    (lambda: mrcops.resample(GOOD, 1000.0, 0.01, method="fourier"), MemoryError, "memory"),
    (lambda: mrcops.resample(GOOD, 1.0, 2e-4), ValueError, "new_voxel_size 0.0002: expected a pixel size in Angstrom"),
    (lambda: mrcops.resample(GOOD, 1.0, (2.0, 2.0, 1e9)), ValueError, "expected a pixel size in Angstrom"),
    (lambda: mrcops.area_map(GOOD, threshold=NaN), ValueError, "threshold must be a finite"),
    (lambda: mrcops.area_map(GOOD, threshold=-Inf), ValueError, "threshold must be a finite"),
    (lambda: mrcops.area_map(GOOD, threshold="high"), TypeError, ""),
    (lambda: mrcops.area_map(GOOD, stack="yes"), ValueError, "stack must be"),
    (lambda: mrcops.area_map(GOOD, threads=-1), ValueError, "threads must be 0"),
    (lambda: mrcops.find(GOOD, GOOD, threads=-2), ValueError, "threads must be 0"),
    (lambda: mrcops.ctf_compensate(GOOD, 1.0), ValueError, "defocus is required"),
    (lambda: mrcops.ctf_compensate(GOOD, 1.0, defocus=1e4, astigmatism=(1e4, 1e4, 0)), ValueError, "exclusive"),
    (lambda: mrcops.ctf_compensate(GOOD, 1.0, defocus=NaN), ValueError, r"defocus\[0\] is nan"),
    (lambda: mrcops.ctf_compensate(GOOD, 1.0, defocus=[1e4, 1e39]), ValueError, r"defocus\[1\] is 1e\+39"),
    (lambda: mrcops.ctf_compensate(GOOD, 1.0, defocus=[]), ValueError, "one number or one per section"),
    (lambda: mrcops.ctf_compensate(GOOD, 1.0, defocus=[[1e4]]), ValueError, "one number or one per section"),
    (lambda: mrcops.ctf_compensate(GOOD, 1.0, defocus="far"), ValueError, "expected numbers"),
    (lambda: mrcops.ctf_compensate(GOOD, 1.0, defocus=[1e4, 2e4], kv=300, cs=2.7), ValueError, "2 defocus values for 1 sections"),
    (lambda: mrcops.ctf_compensate(GOOD, 1.0, astigmatism=(1e4, 1e4)), ValueError, r"\(defocus1, defocus2, angle\)"),
    (lambda: mrcops.ctf_compensate(GOOD, 1.0, astigmatism=[(1e4, 1e4, Inf)]), ValueError, r"astigmatism\[0\] angle"),
    (lambda: mrcops.ctf_compensate(GOOD, 0.0, defocus=1e4, kv=300, cs=2.7), ValueError, "pixel size"),
    (lambda: mrcops.ctf_compensate(GOOD, (1.0, NaN), defocus=1e4, kv=300, cs=2.7), ValueError, "pixel size"),
    (lambda: mrcops.ctf_compensate(GOOD, 1.0, defocus=1e4, kv=0, cs=2.7), ValueError, "kV 0: expected an accelerating voltage in kV"),
    (lambda: mrcops.ctf_compensate(GOOD, 1.0, defocus=1e4, kv=300, cs=Inf), ValueError, "cs must be a finite number"),
    (lambda: mrcops.ctf_compensate(GOOD, 1.0, defocus=1e4, kv=300, cs=-1), ValueError, "Cs -1: expected a spherical aberration in mm"),
    (lambda: mrcops.ctf_compensate(GOOD, 1.0, defocus=1e4, kv=300, cs=2.7, amplitude_contrast=1.0), ValueError,
     "amplitude contrast 1: expected an amplitude contrast as a fraction, from 0 to 0.5"),
    (lambda: mrcops.ctf_compensate(GOOD, 1.0, defocus=1e4, kv=300, cs=2.7, amplitude_contrast=0.07, amplitude_ratio=0.1),
     ValueError, "exclusive"),
    (lambda: mrcops.ctf_compensate(GOOD, 1.0, defocus=1e4, kv=300, cs=2.7, amplitude_ratio=NaN), ValueError, "ratio"),
    (lambda: mrcops.ctf_compensate(GOOD, 1.0, defocus=1e4, kv=300, cs=2.7, noise_to_signal=-1), ValueError, "noise-to-signal"),
    (lambda: mrcops.ctf_compensate(GOOD, 1.0, defocus=1e4, kv=300, cs=2.7, window=(0.3, 0.1)), ValueError, "low < high"),
    (lambda: mrcops.ctf_compensate(GOOD, 1.0, defocus=1e4, kv=300, cs=2.7, window=(0.1,)), ValueError, r"\(low, high\)"),
    (lambda: mrcops.find(GOOD, GOOD, threshold=NaN), ValueError, "threshold is not a number"),
    (lambda: mrcops.find(GOOD, GOOD, window=(0, 0, NaN, 1)), ValueError, "window"),
    (lambda: mrcops.find(GOOD, GOOD, window=(0, 0, 1e30, 1)), ValueError, "window"),
    (lambda: mrcops.find(GOOD, GOOD, window=(-6, 0, 1, 1)), ValueError, "window"),
    (lambda: mrcops.find(GOOD, GOOD, window=(0, 0, 1)), ValueError, r"\(x0, y0, x1, y1\)"),
    (lambda: mrcops.find(GOOD, np.ones((2, 2, 2), np.float32)), ValueError, "a single section"),
    (lambda: mrcops.find(GOOD, GOOD[:2, :2], metric="cc"), ValueError, '"sad", "ncc" or "ssd"'),
    (lambda: mrcops.find(GOOD, GOOD[:2, :2], peaks=2, min_distance=0), ValueError, "min_distance"),
    (lambda: mrcops.find(GOOD, GOOD[:2, :2], peaks=2.5), ValueError, "peaks must be a whole number"),
    (lambda: mrcops.find(GOOD, GOOD[:2, :2], scores=True), ValueError, "score map needs the metric ncc or ssd"),
    (lambda: mrcops.find(GOOD, np.ones((2, 2), np.float32), metric="ncc"), ValueError, "one value everywhere"),
    (lambda: mrcops.find(GOOD, GOOD[:2, :2], metric="ssd", window=(0.5, 0, 2, 2)), ValueError, "whole pixels"),
    # What the tool refuses before it searches (lmrcImageSearchRequestFault).
    (lambda: mrcops.find(GOOD, np.ones((4, 6), np.float32)), ValueError, r"ref \(6 x 4\) is larger than the image \(5 x 4\)"),
    (lambda: mrcops.find(GOOD[:, :3], GOOD[:3, :]), ValueError, r"ref \(5 x 3\) is larger than the image \(3 x 4\)"),
    (lambda: mrcops.find(GOOD, GOOD[:2, :2], window=(3, 0, 1, 2)), ValueError, r"window \(3, 0, 1, 2\) is empty"),
    (lambda: mrcops.find(GOOD, GOOD[:2, :2], window=(0, 2, 3, 1)), ValueError, "is empty"),
    (lambda: mrcops.find(GOOD, GOOD[:2, :2], window=(0, 0, 2e6, 1)), ValueError, "too large: more than 1e\\+06 offsets"),
    (lambda: mrcops.randn(-1), ValueError, "must not be negative"),
    (lambda: mrcops.randn(3, method="gauss"), ValueError, "'sum12', 'box-muller' or 'polar'"),
    (lambda: mrcops.randn(3, seed=-1), ValueError, "0 .. 4294967295"),
    (lambda: mrcops.randn(3, seed=1 << 32), ValueError, "0 .. 4294967295"),
    (lambda: mrcops.randn(3, seed=1.5), ValueError, "whole number"),
]


@pytest.mark.parametrize("call,error,message", BAD_PARAMETERS)
def test_parameters_out_of_range(call, error, message):
    with pytest.raises(error, match=message):
        call()


@pytest.mark.parametrize("kwargs,message", [
    ({"voxel_size": -1.0}, "voxel_size"),
    ({"voxel_size": (1, NaN, 1)}, "voxel_size"),
    ({"voxel_size": (1, 2)}, "voxel_size"),
    ({"origin": (0, Inf, 0)}, "origin must be finite"),
    ({"nstart": (0, 1.5, 0)}, "nstart"),
    ({"nstart": (0, 1 << 31, 0)}, "beyond 32 bits"),
    ({"labels": ["x" * 81]}, "longer than 80"),
    ({"labels": ["caf\u00e9"]}, "printable ASCII"),
    ({"labels": ["a"] * 11}, "at most 10"),
    ({"labels": [b"bytes"]}, "must be a str"),
    ({"labels": "one label"}, "a sequence of str"),
    ({"nstart": 3}, "3 whole numbers"),
    ({"stack": True}, "3-D array"),
    ({"mode": 3}, "converted to mode 0, 1, 2, 6 or 12"),
    ({"mode": 4}, "converted to mode 0, 1, 2, 6 or 12"),
    ({"mode": -1}, "converted to mode 0, 1, 2, 6 or 12"),
    ({"mode": 1 << 40}, "converted to mode 0, 1, 2, 6 or 12"),
    ({"mode": "2"}, "an MRC mode"),
    ({"mode": True}, "an MRC mode"),
    ({"mode": np.float32}, "an MRC mode"),
])
def test_write_parameters_the_file_cannot_hold(tmp_path, kwargs, message):
    with pytest.raises(ValueError, match=message):
        mrcops.write(tmp_path / "out.mrc", GOOD, **kwargs)
    assert not (tmp_path / "out.mrc").exists()


@pytest.mark.parametrize("image,ref,window", [
    ((4, 5), (4, 6), None),            # the reference larger than the image
    ((4, 5), (5, 5), None),
    ((8, 8), (2, 2), (3, 0, 1, 2)),    # an empty window
    ((8, 8), (2, 2), (0, 0, 1, 2e6)),  # a window beyond 10^6 offsets
])
def test_find_refuses_what_the_tool_refuses(tmp_path, tool, image, ref, window):
    from tooltest import write_mrc
    a, r = np.ones(image, np.float32), np.ones(ref, np.float32)
    with pytest.raises(ValueError, match="find: (ref|window)"):
        mrcops.find(a, r, window=window)
    write_mrc(tmp_path / "a.mrc", a)
    write_mrc(tmp_path / "r.mrc", r)
    refused = tool("find", "a.mrc", "r.mrc", *(["--window", *window] if window else []), ok=False)
    assert refused.status == 2 and ("is larger than" in refused.err or "--window is" in refused.err)
