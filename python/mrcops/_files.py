"""MRC2014 files through the library's image core (mrcImageFile.h), as the
tool and the library see them; defocus files through the CTF job's
reader."""
from __future__ import annotations

import os
from typing import Optional, Sequence, Tuple, Union

import numpy as np
from numpy.typing import ArrayLike

from . import _mrcops
from ._results import DefocusTable, Image, ImageHeader

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

# The dtype each mode's values come as (mode 3, complex 16-bit, as
# complex64); mode 0 of IMOD's unsigned bytes as uint8.
_DTYPES = {0: np.int8, 1: np.int16, 2: np.float32, 3: np.complex64, 4: np.complex64, 6: np.uint16,
           12: np.float16}


def _dtype(layout: dict) -> np.dtype:
    return np.dtype(np.uint8 if layout["unsigned_bytes"] else _DTYPES[layout["mode"]])


def _shape(layout: dict) -> Tuple[int, ...]:
    nz, ny, nx = layout["shape"]
    return (ny, nx) if nz == 1 else (nz, ny, nx)


def read_header(path: PathLike) -> ImageHeader:
    """Read an MRC2014 file's header and extended header, and no pixel.

    The file passes every check read() makes (a truncated one is refused as
    read() refuses it); a 2 GiB volume's size, mode and header come without
    its data.  Returns an ImageHeader: shape and dtype, what read() would
    give as data.shape and data.dtype; voxel_size, header and stack as read()
    gives them.  Raises as read() does."""
    _, voxel_size, header, stack, layout = _mrcops.read(path, None, True)
    return ImageHeader(_shape(layout), _dtype(layout), voxel_size, header, stack)


def _section_range(sections: slice, count: int) -> Tuple[int, int]:
    if not isinstance(sections, slice):
        raise ValueError(f"read: sections must be a slice of the file's sections, such as slice(10, 20), "
                         f"got {sections!r}")
    if sections.step not in (None, 1):
        raise ValueError(f"read: sections {sections!r}: only consecutive sections are read (step 1); "
                         f"take every other one from the result")
    start, stop, _ = sections.indices(count)
    if stop <= start:
        raise ValueError(f"read: sections {sections!r} selects none of the file's {count} sections")
    return start, stop - start


def _mapped(path: PathLike, layout: dict, first: int, count: int) -> np.ndarray:
    if layout["mode"] == 3:
        raise ValueError("read: mmap=True: mode 3 (complex 16-bit) has no numpy dtype to view it as; read it "
                         "without mmap, as complex64")
    dtype = _dtype(layout)
    if layout["swapped"]:
        dtype = dtype.newbyteorder()
    _, ny, nx = layout["shape"]
    start = layout["offset"] + first * ny * nx * dtype.itemsize
    return np.memmap(os.fspath(path), dtype=dtype, mode="r", offset=start, shape=(count, ny, nx)).view(np.ndarray)


def read(path: PathLike, *, mmap: bool = False, sections: Optional[slice] = None) -> Image:
    """Read an MRC2014 file through the library's image core.

    Returns an Image: data, a numpy array (z, y, x), or (y, x) for a file of
    one section read whole, of the file's mode (0 int8, 1 int16, 2 float32,
    4 complex64, 6 uint16, 12 float16; mode 3, complex 16-bit, as complex64,
    exactly; mode 0 of IMOD's unsigned bytes, its stamp without the
    signed-bytes flag, as uint8); voxel_size, the pixel size (x, y, z) in
    Angstrom (cell / sampling); header, a dict of the other fields (mode,
    nstart, sampling, cell_angles, axis_order, dmin, dmax, dmean, rms,
    space_group, origin, labels, exttyp, nversion, extended_header: the
    extended header's bytes); and stack, whether its sections are images of
    their own (ISPG 0, or a name ending in .mrcs whatever ISPG says; False
    for a volume, None when ISPG says neither).  A Fourier transform (modes
    3, 4) gives its stored columns, N.x / 2 + 1.  The array owns the core's
    storage: nothing is copied after the read.

    sections: a slice of the sections (slice(10, 20), slice(-5, None)),
    consecutive (step 1): only those are read, from where they start in the
    file; data is then (z, y, x) with z the sections read, and every header
    field the file's.  mmap=True: data is a read-only view of the file
    (numpy.memmap; nothing read until used, nothing copied), in the file's
    byte order, of those sections or of all; mode 3 has no dtype to view and
    is refused.

    Raises FileNotFoundError, PermissionError or IsADirectoryError where
    they explain the failure, ValueError for a file that is no image the
    core reads (truncated, unknown mode, bad sizes, a FIFO), each with the
    core's message, and for sections outside the file."""
    if not mmap and sections is None:
        data, voxel_size, header, stack, _ = _mrcops.read(path, None, False)
        return Image(data, voxel_size, header, stack)
    _, voxel_size, header, stack, layout = _mrcops.read(path, None, True)
    sections_in_file = layout["shape"][0]
    first, count = (0, sections_in_file) if sections is None else _section_range(sections, sections_in_file)
    if mmap:
        data = _mapped(path, layout, first, count)
        if sections is None and count == 1:
            data = data.reshape(data.shape[1:])
    else:
        data, voxel_size, header, stack, _ = _mrcops.read(path, (first, count), False)
    return Image(data, voxel_size, header, stack)


def _extended_bytes(extended_header: object) -> bytes:
    if extended_header is None:
        return b""
    if isinstance(extended_header, np.ndarray):
        return extended_header.tobytes()
    try:
        return memoryview(extended_header).tobytes()  # type: ignore[arg-type]
    except TypeError:
        raise ValueError(f"write: extended_header must be bytes or a numpy array (mrcfile's extended_header), "
                         f"got {type(extended_header).__name__}") from None


def _type_bytes(exttyp: object) -> bytes:
    if exttyp is None:
        return b""
    text = exttyp.encode("ascii", "ignore") if isinstance(exttyp, str) and exttyp.isascii() else exttyp
    if not isinstance(text, bytes) or len(text) != 4 or any(c < 0x20 or c > 0x7e for c in text if c != 0):
        raise ValueError(f"write: exttyp must be 4 ASCII characters, such as 'FEI1', got {exttyp!r}")
    return b"" if text == b"\0\0\0\0" else text


def write(path: PathLike, data: Union[ArrayLike, Image], voxel_size: Union[float, Sequence[float], None] = None, *,
          origin: Optional[Sequence[float]] = None, nstart: Optional[Sequence[int]] = None,
          labels: Optional[Sequence[str]] = None, stack: Optional[bool] = None, mode: Optional[int] = None,
          extended_header: Union[bytes, np.ndarray, None] = None,
          exttyp: Union[str, bytes, None] = None) -> None:
    """Write a numpy array, or an Image as read() gives it, as an MRC2014 file
    through the library's image core.

    data: 2-D (y, x) or 3-D (z, y, x), of dtype int8, int16, uint16,
    float16, float32 or complex64 (modes 0, 1, 6, 12, 2, 4), or uint8,
    stored as mode 6 (16-bit unsigned, as mrcfile stores it), in either byte
    order and any memory layout (an array of the machine's order, C-ordered,
    is written as it is, no copy); a complex64 array is a half-plane
    transform of an even width 2 (columns - 1).  Other dtypes (float64
    among them) are refused: convert them with .astype.  An Image brings its
    data, voxel_size, origin, nstart, labels, stack and extended header
    with its type, each of which an argument given replaces: a read -> write
    keeps the extended header.

    voxel_size: one number or (x, y, z), Angstrom (0: unknown; None: the
    Image's, or 1.0); origin (x, y, z) (default 0), nstart (x, y, z)
    (default 0), up to ten labels of up to 80 ASCII characters; stack=True
    writes a 3-D array as a stack of images (space group 0), False as a
    volume (1); None: the Image's, and otherwise a stack when the name ends
    in .mrcs (RELION's convention), a volume for any other name.
    extended_header: its bytes (bytes, or a numpy array such as mrcfile's
    extended_header, whose bytes are taken as they are), and exttyp its type,
    4 ASCII characters ('FEI1', 'FEI2', 'CCP4', 'MRCO', 'SERI', 'AGAR'); a
    type without bytes is refused.

    mode: the MRC mode to store the values in, 0 (int8), 1 (int16), 2
    (float32), 6 (uint16) or 12 (float16), through lmrcImageConvertMode: each
    value rounded to nearest (halves away from 0) and saturated at the
    mode's range, NaN stored as 0 in the integer modes, a value beyond the
    float16 range infinite; None (default) keeps the dtype's mode.  When
    values are clipped or NaN become 0, write issues an
    mrcops.ConversionWarning (attributes clipped and nan_to_zero, the
    counts) before it writes: warnings.simplefilter("error",
    mrcops.ConversionWarning) turns a lossy write into an exception that
    leaves no file.  The statistics (dmin, dmax, dmean, rms) are computed
    from the stored data.  The file is written under a temporary name and
    renamed into place, so it is never left half written.

    Raises ValueError for an array or a parameter the file cannot hold (a
    complex64 array in another mode among them), OSError with the core's
    message when the file cannot be written."""
    if isinstance(data, Image):
        image, data = data, data.data
        voxel_size = image.voxel_size if voxel_size is None else voxel_size
        origin = image.header["origin"] if origin is None else origin
        nstart = image.header["nstart"] if nstart is None else nstart
        labels = image.header["labels"] if labels is None else labels
        stack = image.stack if stack is None else stack
        if extended_header is None and exttyp is None and image.header["extended_header"]:
            extended_header, exttyp = image.header["extended_header"], image.header["exttyp"]
    extended, kind = _extended_bytes(extended_header), _type_bytes(exttyp)
    if kind and not extended:
        raise ValueError(f"write: exttyp {exttyp!r} names the type of an extended header: give extended_header "
                         f"too")
    _mrcops.write(path, data, 1.0 if voxel_size is None else voxel_size,
                  (0.0, 0.0, 0.0) if origin is None else origin, (0, 0, 0) if nstart is None else nstart,
                  () if labels is None else labels, stack, mode, extended, kind)


def read_defocus(path: PathLike) -> DefocusTable:
    """The defocus of each section from a text file (lmrcImageCTFDefocusRead).

    One line per section, in section order; '#' starts a comment, blank
    lines are skipped; every line holds the same count of numbers: 1 (a
    defocus, no astigmatism), 3 (defocus 1, defocus 2, angle: Angstrom,
    Angstrom, degrees) or 7 or more (CTFFIND's diagnostic output: micrograph
    number 1, 2, ..., defocus 1, defocus 2, azimuth, a phase shift that must
    be 0, and columns not used, three more in newer versions).  The
    micrograph numbers may start again at 1 where another micrograph's
    output follows: CTFFIND's files of single micrographs concatenated, each
    with its header, give one section each.  Every defocus must be one in
    Angstrom (a file in micrometres is refused).  CTFFIND's header comment
    ("# Pixel size: ... ; acceleration voltage: 300.0 keV ; spherical
    aberration: 2.70 mm ; amplitude contrast: 0.07") gives the microscope;
    headers that disagree (files of two microscopes concatenated) are
    refused.

    Returns a DefocusTable, a float32 array of shape (sections, 3):
    defocus1, defocus2, angle, as ctf_compensate(..., astigmatism=) takes
    it, with kv, cs and amplitude_contrast from the header line (None
    without one), which ctf_compensate then takes for what it is not given.
    Raises FileNotFoundError, PermissionError or IsADirectoryError where they
    explain a file that cannot be read, ValueError for text the reader
    refuses, with its message "PATH:LINE: what was wrong"."""
    values, kv, cs, amplitude_contrast = _mrcops.read_defocus(path)
    table = values.view(DefocusTable)
    table.kv, table.cs, table.amplitude_contrast = kv, cs, amplitude_contrast
    table.source = os.fsdecode(os.fspath(path))
    return table
