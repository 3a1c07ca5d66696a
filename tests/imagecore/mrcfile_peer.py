"""The peer side of the image core's interop tests, run with python3-mrcfile.

    mrcfile_peer.py write DIR   writes peer_<mode>.mrc for modes 0 1 2 4 6 12
                                (with an extended header), half_all_16.mrc
                                (every binary16 pattern) and half_all_32.mrc
                                (the same values as float32)
    mrcfile_peer.py check DIR   checks written_<mode>.mrc and half_rounding.mrc,
                                which the core wrote

The pixel values follow value(mode, i) below, mirrored by the C++ side.
Exit status 0: all good; 1: a mismatch (printed); 77: no mrcfile here.
"""
import io
import sys

import warnings

try:
    import numpy as np
    import mrcfile
except ImportError:
    sys.exit(77)

SHAPE = (3, 4, 5)  # sections, rows, stored columns
VOXEL = (1.5, 2.0, 2.5)
EXT_BYTES = 160
MODES = (0, 1, 2, 4, 6, 12)


def values(mode, count):
    i = np.arange(count, dtype=np.int64)
    if mode == 0:
        return ((i * 37) % 256 - 128).astype(np.int8)
    if mode == 1:
        return ((i * 1237) % 65536 - 32768).astype(np.int16)
    if mode == 6:
        return ((i * 1237) % 65536).astype(np.uint16)
    if mode == 2:
        return (i * 0.37 - 5.5).astype(np.float32)
    if mode == 12:
        return ((i % 200) * 0.125 - 12.0).astype(np.float16)
    if mode == 4:
        return ((i * 0.5 - 3.0) + 1j * (1.0 - i * 0.25)).astype(np.complex64)
    raise ValueError(mode)


def half_rounding_values(count):
    """Doubles around and between binary16 values: ties, subnormals, overflow."""
    i = np.arange(count, dtype=np.int64)
    sign = np.where(i % 2 == 1, -1.0, 1.0)
    mantissa = 1.0 + (i % 1024) / 1024.0 + (i % 3) / 4096.0
    return sign * np.ldexp(mantissa, (i // 1024 - 26).astype(np.int32))


def write(directory):
    count = SHAPE[0] * SHAPE[1] * SHAPE[2]
    extended = (np.arange(EXT_BYTES) % 251).astype(np.uint8)
    for mode in MODES:
        with mrcfile.new(f"{directory}/peer_{mode}.mrc", overwrite=True) as mrc:
            mrc.set_data(values(mode, count).reshape(SHAPE))
            mrc.voxel_size = VOXEL
            mrc.set_extended_header(extended.view(np.dtype("V1")))
            mrc.header.exttyp = b"MRCO"
            mrc.update_header_stats()
    patterns = np.arange(65536, dtype=np.uint32).astype(np.uint16).view(np.float16)
    with mrcfile.new(f"{directory}/half_all_16.mrc", overwrite=True) as mrc:
        mrc.set_data(patterns.reshape(1, 256, 256))
    with mrcfile.new(f"{directory}/half_all_32.mrc", overwrite=True) as mrc:
        mrc.set_data(patterns.astype(np.float32).reshape(1, 256, 256))


def same_bits(a, b):
    if a.dtype != b.dtype or a.shape != b.shape:
        return False
    if np.issubdtype(a.dtype, np.complexfloating):
        return same_bits(a.real.copy(), b.real.copy()) and same_bits(a.imag.copy(), b.imag.copy())
    if np.issubdtype(a.dtype, np.floating):
        nan = np.isnan(a)
        return bool(np.array_equal(nan, np.isnan(b)) and
                    np.array_equal(a[~nan].view(np.uint8), b[~nan].view(np.uint8)))
    return bool(np.array_equal(a, b))


def check(directory):
    faults = []
    count = SHAPE[0] * SHAPE[1] * SHAPE[2]
    for mode in MODES:
        name = f"{directory}/written_{mode}.mrc"
        with mrcfile.open(name, permissive=False) as mrc:
            data = mrc.data
            if data.shape != SHAPE:
                faults.append(f"{name}: shape {data.shape}, expected {SHAPE}")
            if int(mrc.header.mode) != mode:
                faults.append(f"{name}: mode {int(mrc.header.mode)}, expected {mode}")
            want = values(mode, count).reshape(SHAPE)
            if not same_bits(np.ascontiguousarray(data), want):
                faults.append(f"{name}: data differ ({data.dtype}, expected {want.dtype})")
            voxel = tuple(float(v) for v in (mrc.voxel_size.x, mrc.voxel_size.y, mrc.voxel_size.z))
            if voxel != VOXEL:
                faults.append(f"{name}: voxel size {voxel}, expected {VOXEL}")
        report = io.StringIO()
        if not mrcfile.validate(name, print_file=report):
            faults.append(f"{name}: mrcfile.validate failed: {report.getvalue().strip()}")
    name = f"{directory}/half_rounding.mrc"
    with mrcfile.open(name, permissive=False) as mrc:
        got = np.ascontiguousarray(mrc.data).ravel()
        want = half_rounding_values(got.size).astype(np.float16)
        if not same_bits(got, want):
            bad = np.flatnonzero(got.view(np.uint16) != want.view(np.uint16))
            faults.append(f"{name}: {bad.size} values differ from numpy's rounding, first at {bad[:5]}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    # The all-patterns files hold NaN on purpose.
    warnings.simplefilter("ignore", RuntimeWarning)
    if len(sys.argv) != 3 or sys.argv[1] not in ("write", "check"):
        print(__doc__)
        sys.exit(2)
    if sys.argv[1] == "write":
        write(sys.argv[2])
        sys.exit(0)
    sys.exit(check(sys.argv[2]))
