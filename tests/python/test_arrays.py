"""What the operations take and give: bool, uint8 and float64 computed in
float32, every layout and byte order as its values; arrays read in place
(never written, never copied where they need not be) and results that own
the library's storage."""
import numpy as np
import pytest

import mrcops
from conftest import SANITIZED, run_python

IMAGE = np.random.default_rng(0).normal(size=(3, 21, 26)) * 40

# Each operation as it is called on a (z, y, x) array; the stack ones take
# z as sections.
CALLS = {
    "paste dst": lambda a: mrcops.paste(a, np.full((2, 4, 5), 7, np.int16), at=(3, 2, 1)),
    "paste src": lambda a: mrcops.paste(np.zeros((3, 30, 30), np.float32), a, at=(1.5, 2, 0)),
    "resample linear": lambda a: mrcops.resample(a, 1.0, 0.7, method="linear", stack=True).data,
    "resample nearest": lambda a: mrcops.resample(a, 1.0, 1.9, method="nearest", stack=True).data,
    "resample fourier": lambda a: mrcops.resample(a, 1.0, 2.0, method="fourier", stack=True).data,
    "resample bin": lambda a: mrcops.resample(a, 1.0, 2.0, method="bin", stack=True).data,
    "area_map": lambda a: mrcops.area_map(a, threshold=0.5, stack=True).labels,
    "ctf_compensate": lambda a: mrcops.ctf_compensate(a, 1.2, defocus=12000, kv=300, cs=2.7),
    "find": lambda a: np.array([m.offset + (m.sum,) for m in mrcops.find(a[0], a[0, 3:8, 4:10], peaks=3)]),
}

# What keeps the input's dtype for a stored mode gives float32 for the rest.
KEEPS_DTYPE = {"paste dst", "resample linear", "resample nearest"}


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("dtype", [np.float64, np.uint8, np.bool_])
def test_bool_uint8_and_float64_are_computed_in_float32(call, dtype):
    given = np.abs(IMAGE).astype(dtype) if dtype != np.bool_ else IMAGE > 10
    got = CALLS[call](given)
    expected = CALLS[call](given.astype(np.float32))
    assert got.dtype == expected.dtype
    if call in KEEPS_DTYPE:
        assert got.dtype == np.float32
    np.testing.assert_array_equal(got, expected)


def test_float64_is_rounded_to_float32_once_and_overflows_as_numpy_says():
    fine = np.full((4, 4), 1 + 2.0 ** -30)            # 1 in float32
    np.testing.assert_array_equal(mrcops.paste(fine, np.zeros((1, 1), np.float32), at=(9, 9)), np.ones((4, 4)))
    huge = np.full((4, 4), 1e300)
    with pytest.warns(RuntimeWarning, match="overflow"):
        flipped = mrcops.resample(huge, 1.0, 0.5, method="nearest").data
    assert np.isinf(flipped).all()


LAYOUTS = {
    "big-endian": lambda a: a.astype(a.dtype.newbyteorder(">")),
    "Fortran order": np.asfortranarray,
    "a strided view": lambda a: np.repeat(a, 2, axis=2)[:, :, ::2],
    "reversed": lambda a: a[:, ::-1, ::-1].copy()[:, ::-1, ::-1],
    "read-only": lambda a: np.lib.stride_tricks.as_strided(a, writeable=False),
    "misaligned": lambda a: np.frombuffer(b"\0" + a.tobytes(), a.dtype, offset=1).reshape(a.shape),
}


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("dtype", [np.float32, np.int16, np.float16])
def test_every_layout_and_byte_order_gives_what_its_values_give(call, layout, dtype):
    native = IMAGE.astype(dtype)
    given = LAYOUTS[layout](native)
    np.testing.assert_array_equal(given, native)
    before = given.copy()
    np.testing.assert_array_equal(CALLS[call](given), CALLS[call](native))
    np.testing.assert_array_equal(given, before)  # read, never written


@pytest.mark.parametrize("result", [
    lambda: mrcops.resample(IMAGE.astype(np.float32), 1.0, 2.0).data,
    lambda: mrcops.resample(IMAGE.astype(np.int16), 1.0, 0.5, method="linear").data,
    lambda: mrcops.area_map(IMAGE.astype(np.float32), threshold=1.0).area,
    lambda: mrcops.area_map(IMAGE.astype(np.float32), threshold=1.0).labels,
    lambda: mrcops.ctf_compensate(IMAGE.astype(np.float32), 1.0, defocus=15000, kv=300, cs=2.7),
])
def test_results_are_the_librarys_storage_owned_by_the_array(result):
    array = result()
    assert type(array.base).__name__ == "PyCapsule" and not array.flags.owndata
    assert array.flags.c_contiguous and array.flags.writeable and array.flags.aligned
    array[...] = 3  # the caller's to change
    assert (array == 3).all()


# Peak resident memory over one call, beyond what the process held with its
# input made and touched: what the call allocated.  In a fresh process, so
# that the peak is the call's.
MEMORY_CODE = """
import os, resource, sys, numpy as np, mrcops
n = 2048                                           # 16 MiB of float32
data = np.random.default_rng(0).standard_normal((n, n), dtype=np.float32)   # no larger temporary
small = np.ones((64, 64), np.float32)
mrcops.write("in.mrc", data)
call = {call!r}
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
if call == "resample bin": out = mrcops.resample(data, 1.0, 2.0, method="bin").data
if call == "paste": out = mrcops.paste(data, small, at=(5, 6))
if call == "write": mrcops.write("out.mrc", data)
if call == "read": out = mrcops.read("in.mrc").data
if call == "read_header": out = mrcops.read_header("in.mrc")
if call == "find": out = mrcops.find(data, data[100:164, 200:264], window=(180, 90, 220, 110))
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)   # MiB
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizers' allocator holds freed memory back and adds its own")
@pytest.mark.parametrize("call,most", [
    ("resample bin", 14),     # the 4 MiB result and its sums in double, 8 MiB: the 16 MiB input is read in place
    ("paste", 20),            # one copy of the destination, 16 MiB, which is the result
    ("write", 4),             # written from the array itself
    ("read", 20),             # the pixels, 16 MiB, once: the array is the core's storage
    ("read_header", 2),
])
def test_no_pixel_is_copied_where_none_need_be(tmp_path, call, most):
    r = run_python(MEMORY_CODE.format(call=call), cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert int(r.stdout) <= most, f"{call}: {r.stdout.strip()} MiB"
