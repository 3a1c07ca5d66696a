"""Parts of files and what travels with them: read_header (no pixel read),
read(sections=) and read(mmap=True) against mrcfile's whole reads in every
mode and byte order, a 1 GiB file read in part, the extended header through
mrcfile and back (FEI-style), and uint8 stored as mrcfile stores it."""
import os
import shutil
import struct

import mrcfile
import numpy as np
import pytest

import mrcops
from conftest import SANITIZED, run_python
from test_files import complex_short_file, values
from tooltest import write_mrc

MODES = [np.int8, np.int16, np.float32, np.complex64, np.uint16, np.float16]


def stack_file(path, dtype, big=False, sections=5):
    data = values(dtype, (sections, 4, 6), seed=sections)
    write_mrc(path, data.astype(data.dtype.newbyteorder(">")) if big else data, voxel=(1.5, 2.0, 2.5),
              origin_start=(0, 0, 7), stack=True)
    return data


@pytest.mark.parametrize("big", [False, True], ids=["little-endian", "big-endian"])
@pytest.mark.parametrize("dtype", MODES)
def test_the_header_alone_is_what_a_whole_read_says(tmp_path, dtype, big):
    path = tmp_path / "s.mrcs"
    stack_file(path, dtype, big)
    whole = mrcops.read(path)
    header = mrcops.read_header(path)
    assert header.shape == whole.data.shape and header.dtype == whole.data.dtype
    assert header.voxel_size == whole.voxel_size == (1.5, 2.0, 2.5)
    assert header.header == whole.header and header.stack is whole.stack is True


def test_the_header_of_the_files_read_otherwise(tmp_path):
    # Mode 3 comes as complex64, IMOD's unsigned bytes as uint8, one section as 2-D.
    complex_short_file(tmp_path / "c.mrc", np.ones((3, 2, 2), np.int16))
    raw = np.array([[0, 200, 255]], np.uint8)
    write_mrc(tmp_path / "b.mrc", raw.view(np.int8))
    with open(tmp_path / "b.mrc", "r+b") as f:
        f.seek(152)
        f.write(struct.pack("<ii", 1146047817, 0))
    for name, shape, dtype, mode in (("c.mrc", (3, 2), np.complex64, 3), ("b.mrc", (1, 3), np.uint8, 0)):
        header = mrcops.read_header(tmp_path / name)
        assert (header.shape, header.dtype, header.header["mode"]) == (shape, dtype, mode)
        whole = mrcops.read(tmp_path / name)
        assert (whole.data.shape, whole.data.dtype) == (shape, dtype)


SLICES = [slice(None), slice(1, 3), slice(-2, None), slice(0, 1), slice(4, 5), slice(3, 99), slice(None, -3)]


@pytest.mark.parametrize("big", [False, True], ids=["little-endian", "big-endian"])
@pytest.mark.parametrize("dtype", MODES)
def test_sections_and_the_mapped_file_are_those_of_the_whole_read(tmp_path, dtype, big):
    path = tmp_path / "s.mrcs"
    data = stack_file(path, dtype, big)
    whole = mrcops.read(path)
    np.testing.assert_array_equal(whole.data, data)
    for sections in SLICES:
        part = mrcops.read(path, sections=sections)
        assert part.data.dtype == dtype and part.data.shape == data[sections].shape  # 3-D, even of one section
        np.testing.assert_array_equal(part.data.view(np.uint8), data[sections].view(np.uint8))
        assert part.header == whole.header and part.voxel_size == whole.voxel_size  # the file's, NZSTART 7 too
        mapped = mrcops.read(path, mmap=True, sections=sections)
        assert not mapped.data.flags.writeable and isinstance(mapped.data.base, np.memmap)
        # In the file's byte order (a byte has none).
        assert mapped.data.dtype.newbyteorder("=") == dtype
        assert mapped.data.dtype.isnative == (not big or np.dtype(dtype).itemsize == 1)
        np.testing.assert_array_equal(mapped.data, data[sections])
        assert mapped.header == whole.header
    mapped = mrcops.read(path, mmap=True).data
    assert mapped.shape == data.shape
    with pytest.raises(ValueError, match="read-only"):
        mapped[0, 0, 0] = 1


def test_a_mapped_file_goes_into_the_operations_as_any_array(tmp_path):
    path = tmp_path / "s.mrcs"
    for big in (False, True):
        data = stack_file(path, np.float32, big).astype(np.float32)
        mapped = mrcops.read(path, mmap=True, sections=slice(1, 4)).data
        for call in (lambda d: mrcops.area_map(d, threshold=0.0, stack=True).labels,
                     lambda d: mrcops.resample(d, 1.0, 2.0, stack=True, method="bin").data,
                     lambda d: mrcops.ctf_compensate(d, 1.0, defocus=12000, kv=300, cs=2.7),
                     lambda d: mrcops.paste(d, d[:, :2, :2] * 0 + 5, at=(1, 1))):
            np.testing.assert_array_equal(call(mapped), call(data[1:4]))
    mrcops.write(tmp_path / "again.mrc", mapped)  # a view of the other byte order is written as its values
    np.testing.assert_array_equal(mrcfile.read(tmp_path / "again.mrc"), data[1:4])


def test_one_section_mapped_whole_is_two_dimensional_and_imods_bytes_map_as_uint8(tmp_path):
    write_mrc(tmp_path / "one.mrc", np.arange(12, dtype=np.int16).reshape(3, 4))
    assert mrcops.read(tmp_path / "one.mrc", mmap=True).data.shape == (3, 4)
    assert mrcops.read(tmp_path / "one.mrc", mmap=True, sections=slice(0, 1)).data.shape == (1, 3, 4)
    raw = np.array([[0, 200, 255]], np.uint8)
    write_mrc(tmp_path / "b.mrc", raw.view(np.int8))
    with open(tmp_path / "b.mrc", "r+b") as f:
        f.seek(152)
        f.write(struct.pack("<ii", 1146047817, 0))
    np.testing.assert_array_equal(mrcops.read(tmp_path / "b.mrc", mmap=True).data, raw)


@pytest.mark.parametrize("sections,message", [
    (slice(5, 9), "selects none of the file's 5 sections"),
    (slice(3, 1), "selects none"),
    (slice(0, 4, 2), "only consecutive sections are read"),
    (2, "must be a slice"),
    ([1, 2], "must be a slice"),
])
def test_sections_that_select_nothing_or_skip_are_refused(tmp_path, sections, message):
    stack_file(tmp_path / "s.mrcs", np.float32)
    for mmap in (False, True):
        with pytest.raises(ValueError, match=message):
            mrcops.read(tmp_path / "s.mrcs", sections=sections, mmap=mmap)


def test_what_no_view_can_show_and_broken_files_are_refused(tmp_path):
    complex_short_file(tmp_path / "c.mrc", np.ones((3, 2, 2), np.int16))
    with pytest.raises(ValueError, match="mode 3 .* read it without mmap"):
        mrcops.read(tmp_path / "c.mrc", mmap=True)
    assert mrcops.read(tmp_path / "c.mrc", sections=slice(0, 1)).data.dtype == np.complex64
    good = open(write_mrc(tmp_path / "good.mrc", np.ones((3, 4, 4), np.float32)), "rb").read()
    (tmp_path / "cut.mrc").write_bytes(good[:-4])
    for call in (mrcops.read_header, lambda p: mrcops.read(p, mmap=True),
                 lambda p: mrcops.read(p, sections=slice(0, 1))):
        with pytest.raises(ValueError, match="cut.mrc: truncated data"):
            call(tmp_path / "cut.mrc")
    with pytest.raises(FileNotFoundError):
        mrcops.read_header(tmp_path / "none.mrc")


# ---------------------------------------------------------------- 1 GiB

LARGE_CODE = """
import resource, sys, numpy as np, mrcops
path = sys.argv[1]
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
header = mrcops.read_header(path)
mapped = mrcops.read(path, mmap=True)
part = mrcops.read(path, sections=slice(100, 102))
mapped_part = mrcops.read(path, mmap=True, sections=slice(255, None))
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
print(header.shape, header.dtype, mapped.data.shape, part.data.shape, mapped_part.data.shape)
print(float(mapped.data[100, 7, 9]), float(mapped.data[101, 1023, 1023]), float(mapped.data[0, 0, 0]))
print(float(part.data[0, 7, 9]), float(part.data[1, 1023, 1023]), float(part.data[1].sum()), float(mapped_part.data[0, 5, 6]))
print(grown < 64 * 1024)   # KiB: the two sections read, not the gigabyte
"""


@pytest.mark.large_file
def test_a_gigabyte_file_is_read_in_part(tmp_path):
    if shutil.disk_usage(tmp_path).free < 3 << 30:
        pytest.skip("less than 3 GB free where the 1 GiB file would go")
    # 1024 x 1024 x 256 floats: a header from mrcfile, the data a hole but
    # for three pixels, so the file takes almost no disk.
    path = tmp_path / "large.mrc"
    write_mrc(path, np.zeros((1, 1024, 1024), np.float32))
    section = 1024 * 1024 * 4
    try:
        with open(path, "r+b") as f:
            f.seek(8)
            f.write(struct.pack("<i", 256))
            f.truncate(1024 + 256 * section)
            for z, y, x, v in ((100, 7, 9, 1.5), (101, 1023, 1023, -2.25), (255, 5, 6, 7.0)):
                f.seek(1024 + z * section + (y * 1024 + x) * 4)
                f.write(struct.pack("<f", v))
        assert os.path.getsize(path) == 1024 + (1 << 30)
        # A fresh interpreter: a fresh peak resident size to measure.
        r = run_python(LARGE_CODE, path)
        assert r.returncode == 0, r.stderr
        lines = r.stdout.splitlines()
        assert lines[0] == "(256, 1024, 1024) float32 (256, 1024, 1024) (2, 1024, 1024) (1, 1024, 1024)"
        assert lines[1] == "1.5 -2.25 0.0"
        assert lines[2] == "1.5 -2.25 -2.25 7.0"
        assert lines[3] == "True" or SANITIZED
    finally:
        path.unlink()


# ---------------------------------------------------------------- extended headers

def fei_file(path, sections=3):
    data = values(np.float32, (sections, 5, 7), seed=3)
    dtype = mrcfile.dtypes.get_ext_header_dtype(b"FEI1")
    extended = np.zeros(sections, dtype=dtype)
    extended["Metadata size"] = dtype.itemsize
    extended["Microscope type"] = b"TITAN52336320"
    extended["HT"] = 300000.0
    extended["Dose"] = np.arange(sections) * 1.5 + 40
    extended["Alpha tilt"] = np.linspace(-60, 60, sections)
    with mrcfile.new(path, overwrite=True) as mrc:
        mrc.set_data(data)
        mrc.set_extended_header(extended)
        mrc.header.exttyp = b"FEI1"
        mrc.set_image_stack()
        mrc.voxel_size = 1.1
        mrc.header.origin = (3.0, -4.0, 5.0)
    return data, extended


def test_an_fei_extended_header_comes_through_read_and_write(tmp_path):
    data, extended = fei_file(tmp_path / "fei.mrcs")
    image = mrcops.read(tmp_path / "fei.mrcs")
    assert image.header["exttyp"] == b"FEI1"
    assert image.header["extended_header"] == extended.tobytes()
    assert mrcops.read(tmp_path / "fei.mrcs", sections=slice(1, 2)).header["extended_header"] == extended.tobytes()

    mrcops.write(tmp_path / "again.mrcs", image)                         # read -> write keeps it
    flipped = mrcops.ctf_compensate(image.data, image.voxel_size, defocus=15000, kv=300, cs=2.7)
    mrcops.write(tmp_path / "flipped.mrcs", flipped, image.voxel_size,   # an array with the file's header
                 extended_header=mrcfile.open(tmp_path / "fei.mrcs").extended_header, exttyp="FEI1")
    for name, pixels in (("again.mrcs", data), ("flipped.mrcs", flipped)):
        with mrcfile.open(tmp_path / name, permissive=False) as mrc:
            assert mrc.header.exttyp == b"FEI1" and int(mrc.header.nsymbt) == extended.nbytes
            assert mrc.extended_header.dtype.names == extended.dtype.names
            for field in ("Microscope type", "HT", "Dose", "Alpha tilt"):
                np.testing.assert_array_equal(mrc.extended_header[field], extended[field])
            np.testing.assert_array_equal(mrc.data, pixels)
            assert mrc.is_image_stack() and tuple(mrc.voxel_size.item()) == pytest.approx((1.1,) * 3)
    with mrcfile.open(tmp_path / "again.mrcs") as mrc:
        assert tuple(mrc.header.origin.item()) == (3.0, -4.0, 5.0)
    # What is given replaces what the Image brings.
    mrcops.write(tmp_path / "plain.mrcs", image, extended_header=b"", labels=["mine"])
    plain = mrcops.read(tmp_path / "plain.mrcs")
    assert plain.header["extended_header"] == b"" and plain.header["exttyp"] == b"\0\0\0\0"
    assert plain.header["labels"] == ["mine"]


@pytest.mark.parametrize("kwargs,message", [
    (dict(exttyp="FEI1"), "names the type of an extended header: give extended_header too"),
    (dict(extended_header=b"", exttyp="MRCO"), "names the type of an extended header"),
    (dict(extended_header=b"12345678", exttyp="FEI"), "4 ASCII characters"),
    (dict(extended_header=b"12345678", exttyp="F\u00c9I1"), "4 ASCII characters"),
    (dict(extended_header=b"12345678", exttyp=4), "4 ASCII characters"),
    (dict(extended_header=12345678), "bytes or a numpy array"),
])
def test_an_extended_header_the_file_cannot_hold_is_refused(tmp_path, kwargs, message):
    with pytest.raises(ValueError, match=message):
        mrcops.write(tmp_path / "x.mrc", np.zeros((2, 2), np.float32), **kwargs)
    assert not (tmp_path / "x.mrc").exists()


def test_bytes_of_any_kind_make_an_extended_header(tmp_path):
    for given in (b"abcdefgh", bytearray(b"abcdefgh"), memoryview(b"xxabcdefgh")[2:],
                  np.frombuffer(b"abcdefgh", np.uint8)):
        mrcops.write(tmp_path / "x.mrc", np.zeros((2, 2), np.float32), extended_header=given, exttyp=b"MRCO")
        with mrcfile.open(tmp_path / "x.mrc") as mrc:
            assert mrc.extended_header.tobytes() == b"abcdefgh" and mrc.header.exttyp == b"MRCO"


# ---------------------------------------------------------------- uint8

def test_uint8_is_written_as_mode_6_as_mrcfile_writes_it(tmp_path):
    data = np.array([[[0, 1, 127], [128, 200, 255]], [[3, 4, 5], [250, 251, 252]]], np.uint8)
    mrcops.write(tmp_path / "ours.mrc", data)
    mrcfile.write(tmp_path / "theirs.mrc", data)
    with mrcfile.open(tmp_path / "ours.mrc", permissive=False) as ours, mrcfile.open(tmp_path / "theirs.mrc") as theirs:
        assert int(ours.header.mode) == int(theirs.header.mode) == 6
        assert ours.data.dtype == theirs.data.dtype == np.uint16
        np.testing.assert_array_equal(ours.data, theirs.data)
        np.testing.assert_array_equal(ours.data, data)
    back = mrcops.read(tmp_path / "ours.mrc")
    assert back.data.dtype == np.uint16 and back.header["dmax"] == 255.0
