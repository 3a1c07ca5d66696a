"""mrcops.read and mrcops.write against mrcfile, both ways, for every mode;
the header fields; files the core refuses."""
import os
import struct

import mrcfile
import numpy as np
import pytest

import mrcops
from tooltest import write_mrc

MODES = [(np.int8, 0), (np.int16, 1), (np.float32, 2), (np.complex64, 4), (np.uint16, 6),
         (np.float16, 12)]


def values(dtype, shape, seed=0):
    """Awkward values of a dtype: its extremes, negative zero, subnormal halves."""
    rng = np.random.default_rng(seed)
    dtype = np.dtype(dtype)
    if dtype.kind in "iu":
        info = np.iinfo(dtype)
        v = rng.integers(info.min, info.max, size=shape, endpoint=True).astype(dtype)
        v.flat[:2] = (info.min, info.max)
    elif dtype.kind == "c":
        v = (rng.normal(size=shape) + 1j * rng.normal(size=shape)).astype(dtype)
    else:
        v = (rng.normal(size=shape) * 100).astype(dtype)
        v.flat[:3] = (-0.0, np.finfo(dtype).max, np.finfo(dtype).tiny / 4)
    return v


@pytest.mark.parametrize("dtype,mode", MODES)
@pytest.mark.parametrize("shape", [(5, 7), (3, 4, 5), (1, 6, 2)])
def test_write_then_mrcfile_reads_the_same_values(tmp_path, dtype, mode, shape):
    data = values(dtype, shape)
    path = tmp_path / "a.mrc"
    mrcops.write(path, data, voxel_size=(1.5, 2.0, 2.5), origin=(1, -2, 3), nstart=(-4, 5, 6),
                 labels=["first", "second label"])
    with mrcfile.open(path, permissive=False) as mrc:
        assert int(mrc.header.mode) == mode
        peer = np.array(mrc.data)
        assert peer.shape == data.shape
        np.testing.assert_array_equal(peer.view(np.uint8), data.view(np.uint8))  # bit for bit
        assert tuple(mrc.voxel_size.item()) == (1.5, 2.0, 2.5)
        assert tuple(mrc.header.origin.item()) == (1.0, -2.0, 3.0)
        assert (int(mrc.header.nxstart), int(mrc.header.nystart), int(mrc.header.nzstart)) == (-4, 5, 6)
        assert [mrc.header.label[i].decode().rstrip() for i in range(int(mrc.header.nlabl))] == \
            ["first", "second label"]
        assert int(mrc.header.ispg) == (1 if len(shape) == 3 else 0)
        if mode != 4:
            finite = data.astype(np.float64)
            assert float(mrc.header.dmin) == np.float32(finite.min())
            assert float(mrc.header.dmax) == np.float32(finite.max())
            assert float(mrc.header.rms) == pytest.approx(finite.std(), rel=1e-6)


@pytest.mark.parametrize("dtype,mode", MODES)
def test_mrcfile_writes_then_read_gives_the_same_array_and_header(tmp_path, dtype, mode):
    data = values(dtype, (2, 3, 5), seed=1)
    path = write_mrc(tmp_path / "a.mrc", data, voxel=(0.5, 1.25, 3.0), labels=["made by mrcfile"],
                     origin_start=(7, -8, 9))
    with mrcfile.open(path, "r+") as mrc:
        mrc.header.origin = (10.5, 11.5, -12.5)
        labels = [mrc.header.label[i].decode().rstrip() for i in range(int(mrc.header.nlabl))]
    image = mrcops.read(path)
    assert image.data.dtype == dtype and image.data.shape == data.shape
    np.testing.assert_array_equal(image.data.view(np.uint8), data.view(np.uint8))
    assert image.voxel_size == (0.5, 1.25, 3.0)
    h = image.header
    assert h["mode"] == mode
    assert h["nstart"] == (7, -8, 9)
    assert h["origin"] == (10.5, 11.5, -12.5)
    assert h["labels"] == labels and labels[-1] == "made by mrcfile"
    assert h["axis_order"] == (1, 2, 3) and h["cell_angles"] == (90.0, 90.0, 90.0)
    assert h["sampling"] == (5, 3, 2) and h["space_group"] == 1
    assert h["nversion"] == 20141 and h["extended_header"] == b""  # as mrcfile wrote it


def test_a_single_section_reads_as_two_dimensions_and_a_stack_keeps_its_voxel(tmp_path):
    mrcops.write(tmp_path / "one.mrc", np.ones((1, 3, 4), np.float32))
    assert mrcops.read(tmp_path / "one.mrc").data.shape == (3, 4)
    stack = values(np.float32, (4, 3, 2))
    mrcops.write(tmp_path / "stack.mrc", stack, voxel_size=2.0, stack=True)
    with mrcfile.open(tmp_path / "stack.mrc") as mrc:
        assert mrc.is_image_stack() and mrc.voxel_size.item() == (2.0, 2.0, 2.0)
    image = mrcops.read(tmp_path / "stack.mrc")
    assert image.header["space_group"] == 0 and image.header["sampling"] == (2, 3, 1)
    np.testing.assert_array_equal(image.data, stack)


def test_arrays_as_mrcfile_gives_them_other_byte_order_and_strides(tmp_path):
    data = np.random.default_rng(2).normal(size=(6, 8)).astype(np.float32) * 100
    for array in (data.astype(">f4"), data.T.copy().T, data[::2, 1::3], np.asfortranarray(data),
                  data.astype(">i2"), data.astype(">c8")[:, ::2]):
        path = tmp_path / "a.mrc"
        mrcops.write(path, array)
        with mrcfile.open(path) as mrc:
            np.testing.assert_array_equal(mrc.data, array)
        np.testing.assert_array_equal(mrcops.read(path).data, array)
    # A big-endian file, as mrcfile writes one from big-endian data.
    with mrcfile.new(tmp_path / "big.mrc", overwrite=True) as mrc:
        mrc.set_data(data.astype(">f4"))
    np.testing.assert_array_equal(mrcops.read(tmp_path / "big.mrc").data, data)


def test_extended_header_and_machine_order_fields_come_through(tmp_path):
    extended = np.frombuffer(bytes(range(48)), dtype="V1")
    path = write_mrc(tmp_path / "x.mrc", np.zeros((2, 2), np.int16), extended=extended)
    with mrcfile.open(path, "r+") as mrc:
        mrc.header.exttyp = b"FEI1"
    h = mrcops.read(path).header
    assert h["extended_header"] == bytes(range(48))
    assert h["exttyp"] == b"FEI1"


def complex_short_file(path, parts):
    """A mode-3 file (mrcfile writes none): parts int16 [rows][columns][2]."""
    rows, columns, _ = parts.shape
    write_mrc(path, np.zeros((rows, 2 * columns), np.int16))
    with open(path, "r+b") as f:
        f.seek(12)
        f.write(struct.pack("<i", 3))
        f.seek(0)
        f.write(struct.pack("<i", columns))
        f.seek(1024)
        f.write(parts.astype("<i2").tobytes())


def test_mode_3_reads_as_complex64_exactly(tmp_path):
    parts = np.array([[[1, -2], [32767, -32768]], [[0, 5], [-7, 9]], [[3, 3], [4, -4]]])
    complex_short_file(tmp_path / "c.mrc", parts)
    image = mrcops.read(tmp_path / "c.mrc")
    assert image.header["mode"] == 3 and image.data.dtype == np.complex64
    np.testing.assert_array_equal(image.data, parts[..., 0] + 1j * parts[..., 1])


@pytest.mark.parametrize("flags,dtype", [(0, np.uint8), (4, np.uint8), (1, np.int8), (5, np.int8)])
def test_imods_byte_files_read_as_their_flag_says(tmp_path, flags, dtype):
    # mrcfile writes the bytes (as int8), then IMOD's stamp and flags go in:
    # without bit 0 (signed) the bytes are unsigned, 200 is 200.
    raw = np.array([[0, 1, 127], [128, 200, 255]], np.uint8)
    write_mrc(tmp_path / "b.mrc", raw.view(np.int8))
    with open(tmp_path / "b.mrc", "r+b") as f:
        f.seek(152)
        f.write(struct.pack("<ii", 1146047817, flags))
    image = mrcops.read(tmp_path / "b.mrc")
    assert image.header["mode"] == 0 and image.data.dtype == dtype
    np.testing.assert_array_equal(image.data, raw.view(dtype))


@pytest.mark.parametrize("name,as_volume,stack", [
    ("particles.mrcs", True, True),      # RELION's stacks, whatever ISPG says
    ("particles.MRCS", True, True),
    ("micrographs.mrc", False, True),    # ISPG 0
    ("tomogram.mrc", True, False),       # ISPG 1
])
def test_read_says_whether_a_file_is_a_stack(tmp_path, name, as_volume, stack):
    with mrcfile.new(tmp_path / name) as mrc:
        mrc.set_data(np.zeros((3, 4, 5), np.float32))
        mrc.set_volume() if as_volume else mrc.set_image_stack()
    assert mrcops.read(tmp_path / name).stack is stack


def test_a_stack_of_volumes_is_neither(tmp_path):
    write_mrc(tmp_path / "s.mrc", np.zeros((3, 4, 5), np.float32))
    with mrcfile.open(tmp_path / "s.mrc", "r+") as mrc:
        mrc.header.ispg = 401
    assert mrcops.read(tmp_path / "s.mrc").stack is None


@pytest.mark.parametrize("name,stack,ispg", [
    ("out.mrcs", None, 0), ("out.mrcs", False, 1), ("out.mrc", None, 1), ("out.mrc", True, 0),
])
def test_write_makes_a_mrcs_file_a_stack_unless_told(tmp_path, name, stack, ispg):
    mrcops.write(tmp_path / name, np.zeros((3, 4, 5), np.float32), stack=stack)
    with mrcfile.open(tmp_path / name) as mrc:
        assert int(mrc.header.ispg) == ispg
    mrcops.write(tmp_path / ("flat" + name[3:]), np.zeros((4, 5), np.float32), stack=None)  # one image: fine


def malformed(tmp_path):
    good = bytearray(open(write_mrc(tmp_path / "good.mrc", np.ones((4, 4), np.float32)), "rb").read())
    cases = {}

    def case(name, blob):
        path = tmp_path / name
        path.write_bytes(bytes(blob))
        cases[name] = path

    case("truncated.mrc", good[:1024 + 30])
    case("header-only.mrc", good[:500])
    bad = good.copy()
    bad[12:16] = struct.pack("<i", 5)
    case("mode5.mrc", bad)
    bad = good.copy()
    bad[0:4] = struct.pack("<i", -4)
    case("negative.mrc", bad)
    bad = good.copy()
    bad[92:96] = struct.pack("<i", 1 << 30)
    case("extended.mrc", bad)
    case("empty.mrc", b"")
    case("notes.txt", b"Grids clipped on Monday, screened on Tuesday.\n" * 40)
    return cases


def test_malformed_files_are_value_errors_naming_the_file(tmp_path):
    for name, path in malformed(tmp_path).items():
        with pytest.raises(ValueError) as raised:
            mrcops.read(path)
        assert name in str(raised.value)
        assert ("not an MRC file" in str(raised.value)) == (name == "notes.txt")


def test_missing_unreadable_and_special_files(tmp_path):
    with pytest.raises(FileNotFoundError, match="nothing.mrc"):
        mrcops.read(tmp_path / "nothing.mrc")
    with pytest.raises(IsADirectoryError):
        mrcops.read(tmp_path)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    with pytest.raises(ValueError, match="fifo"):  # refused at once, never waited on
        mrcops.read(fifo)
    if os.geteuid() != 0:
        locked = write_mrc(tmp_path / "locked.mrc", np.ones((2, 2), np.float32))
        os.chmod(locked, 0)
        with pytest.raises(PermissionError):
            mrcops.read(locked)


def test_paths_as_str_bytes_and_path_objects_name_the_same_file(tmp_path):
    data = np.arange(6, dtype=np.float32).reshape(2, 3)
    for path in (str(tmp_path / "s.mrc"), os.fsencode(tmp_path / "b.mrc"), tmp_path / "p.mrc"):
        mrcops.write(path, data)
        np.testing.assert_array_equal(mrcfile.read(os.fsdecode(path)), data)
        np.testing.assert_array_equal(mrcops.read(path).data, data)
    with open(tmp_path / "defocus.txt", "w") as f:
        f.write("15000\n")
    assert mrcops.read_defocus(os.fsencode(tmp_path / "defocus.txt")).shape == (1, 3)
    # A NUL would cut the name short and write another file.
    with pytest.raises(ValueError, match="null byte"):
        mrcops.write(str(tmp_path / "cut.mrc") + "\0.bak", data)
    assert not (tmp_path / "cut.mrc").exists()


def test_a_write_that_cannot_happen_leaves_the_target_alone(tmp_path):
    target = tmp_path / "keep.mrc"
    target.write_bytes(b"old contents")
    with pytest.raises(OSError, match="nowhere"):
        mrcops.write(tmp_path / "nowhere" / "a.mrc", np.ones((2, 2), np.float32))
    with pytest.raises(OSError):
        mrcops.write(tmp_path, np.ones((2, 2), np.float32))
    with pytest.raises(ValueError):
        mrcops.write(target, np.ones((2, 2), np.float64))
    assert target.read_bytes() == b"old contents"
    assert sorted(os.listdir(tmp_path)) == ["keep.mrc"]


def rounded(v):
    """Nearest whole number, halves away from zero, as the core rounds."""
    return np.where(v >= 0, np.floor(v + 0.5), np.ceil(v - 0.5))


@pytest.mark.parametrize("mode,dtype", [(0, np.int8), (1, np.int16), (6, np.uint16)])
def test_write_in_an_integer_mode_rounds_saturates_and_warns(tmp_path, mode, dtype):
    edges = [127.5, -128.5, 127.49, -0.5, -0.49, 0.5, 1.5, 2.5, 32767.5, -32768.6, 65535.5, np.inf, -np.inf, 1e30]
    data = np.concatenate([edges, np.random.default_rng(3).uniform(-70000, 70000, 34)]).astype(np.float32)
    data = data.reshape(2, 4, 6)
    data[1, 3, 5] = np.nan
    path = tmp_path / "a.mrc"
    with pytest.warns(mrcops.ConversionWarning, match=f"mode {mode} cannot hold every value") as caught:
        mrcops.write(path, data, voxel_size=1.5, mode=mode, labels=["converted"])
    info = np.iinfo(dtype)
    v = data.astype(np.float64)
    stored = np.where(np.isnan(v), 0, np.clip(rounded(np.nan_to_num(v, posinf=1e300, neginf=-1e300)), info.min,
                                              info.max))
    (warning,) = caught
    with np.errstate(invalid="ignore"):
        assert warning.message.clipped == int(np.sum(~np.isnan(v) & ~(np.abs(stored - v) <= 0.5)))
    assert warning.message.nan_to_zero == 1
    assert warning.filename == __file__  # the caller's line
    with mrcfile.open(path) as mrc:
        assert int(mrc.header.mode) == mode and mrc.data.dtype == dtype
        np.testing.assert_array_equal(mrc.data, stored.astype(dtype))
        assert tuple(mrc.voxel_size.item()) == (1.5, 1.5, 1.5)
        assert float(mrc.header.dmax) == stored.max() and float(mrc.header.dmin) == stored.min()
    assert mrcops.read(path).header["labels"] == ["converted"]


def test_write_in_a_float_mode_and_without_loss_gives_no_warning(tmp_path, recwarn):
    halves = np.array([[65504.0, 65519.0, 65520.0, -70000.0], [np.inf, np.nan, 1e-8, 3.14159]], np.float32)
    with pytest.warns(mrcops.ConversionWarning) as caught:
        mrcops.write(tmp_path / "h.mrc", halves, mode=12)
    assert (caught[0].message.clipped, caught[0].message.nan_to_zero) == (2, 0)  # inf and NaN stay
    with np.errstate(over="ignore"):
        np.testing.assert_array_equal(mrcops.read(tmp_path / "h.mrc").data, halves.astype(np.float16))
    shorts = np.arange(-300, 300, 25, dtype=np.int16).reshape(4, 6)
    recwarn.clear()
    for mode, dtype in ((2, np.float32), (np.int32(12), np.float16), (1, np.int16)):  # any whole number
        mrcops.write(tmp_path / "s.mrc", shorts, mode=mode)
        got = mrcops.read(tmp_path / "s.mrc").data
        assert got.dtype == dtype
        np.testing.assert_array_equal(got, shorts)
    mrcops.write(tmp_path / "c.mrc", np.ones((3, 2), np.complex64), mode=4)  # its own mode
    assert not recwarn.list


def test_a_lossy_write_made_an_error_leaves_no_file(tmp_path):
    import warnings
    target = tmp_path / "keep.mrc"
    target.write_bytes(b"old contents")
    with warnings.catch_warnings():
        warnings.simplefilter("error", mrcops.ConversionWarning)
        with pytest.raises(mrcops.ConversionWarning):
            mrcops.write(target, np.array([[1.0, 200.0]], np.float32), mode=0)
    assert target.read_bytes() == b"old contents"
    assert sorted(os.listdir(tmp_path)) == ["keep.mrc"]
    assert issubclass(mrcops.ConversionWarning, UserWarning)
