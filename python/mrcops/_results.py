"""What the functions of mrcops give: plain classes that pickle (the arrays
with their values), so that results travel to other processes, as
multiprocessing and dask.distributed send them."""
import dataclasses
from typing import Any, Dict, Optional, Tuple

import numpy as np

Triple = Tuple[float, float, float]


def _shown(array: Optional[np.ndarray]) -> str:
    return "None" if array is None else f"<{array.dtype} {array.shape}>"


@dataclasses.dataclass(frozen=True, eq=False, repr=False)
class Image:
    """An MRC file as read() gives it.

    data: the pixels, (z, y, x), or (y, x) for a file of one section;
    voxel_size: the pixel size (x, y, z) in Angstrom (cell / sampling);
    header: a dict of the other fields (mode, nstart, sampling, cell_angles,
    axis_order, dmin, dmax, dmean, rms, space_group, origin, labels, exttyp,
    nversion, extended_header); stack: whether the sections are images of
    their own (True for ISPG 0 or a name ending in .mrcs, False for a volume,
    None when ISPG says neither), as resample(..., stack=) and area_map take
    it.  write(path, image) writes it back with its header and extended
    header."""

    data: np.ndarray
    voxel_size: Triple
    header: Dict[str, Any]
    stack: Optional[bool]

    def __repr__(self) -> str:
        return f"Image(data={_shown(self.data)}, voxel_size={self.voxel_size!r})"


@dataclasses.dataclass(frozen=True, eq=False, repr=False)
class ImageHeader:
    """An MRC file's header as read_header() gives it, no pixel read: shape
    and dtype, what read() would give as data.shape and data.dtype, and
    voxel_size, header and stack as read() gives them."""

    shape: Tuple[int, ...]
    dtype: np.dtype
    voxel_size: Triple
    header: Dict[str, Any]
    stack: Optional[bool]

    def __repr__(self) -> str:
        return f"ImageHeader(shape={self.shape!r}, dtype={self.dtype}, voxel_size={self.voxel_size!r})"


@dataclasses.dataclass(frozen=True, eq=False, repr=False)
class Resampled:
    """What resample() gives: data and its voxel_size (x, y, z), Angstrom."""

    data: np.ndarray
    voxel_size: Triple

    def __repr__(self) -> str:
        return f"Resampled(data={_shown(self.data)}, voxel_size={self.voxel_size!r})"


@dataclasses.dataclass(frozen=True, eq=False, repr=False)
class AreaMap:
    """What area_map() gives: area, each region's pixels holding its area in
    pixels (the rest 0); labels, each region's pixels holding its label 1,
    2, ... (the rest 0), both float32; regions, one row per region by label
    (label, section, area, x, y, z, width, height, depth, centroid_x,
    centroid_y, centroid_z)."""

    area: np.ndarray
    labels: np.ndarray
    regions: np.ndarray

    def __repr__(self) -> str:
        return f"AreaMap(area={_shown(self.area)}, labels={_shown(self.labels)}, regions=<{len(self.regions)} regions>)"


@dataclasses.dataclass(frozen=True)
class Match:
    """What find() gives: offset (x, y), where ref's pixel (0, 0), its corner,
    lies on the image; centre (x, y), the image position under the centre of
    ref's box, offset + ((w - 1) / 2, (h - 1) / 2) for ref of h x w, wrapped
    into the image; score, the score at that offset (the sum of |ref - image|
    over ref for sad, the correlation for ncc, the sum of squares for ssd),
    and sum, the same number."""

    offset: Tuple[float, float]
    centre: Tuple[float, float]
    score: float

    @property
    def sum(self) -> float:
        return self.score


@dataclasses.dataclass(frozen=True)
class Fit:
    """What fit() gives: the line y = intercept + slope x, the standard
    deviations of both, chi_square, goodness (Q((n - 2) / 2, chi_square / 2)
    when weighted, else 1) and whether the fit was weighted."""

    intercept: float
    slope: float
    sigma_intercept: float
    sigma_slope: float
    chi_square: float
    goodness: float
    weighted: bool


class DefocusTable(np.ndarray):
    """What read_defocus() gives: an (n, 3) float32 array of defocus1,
    defocus2 and angle per section, and the microscope its file names
    (CTFFIND's header line): kv (kV), cs (mm) and amplitude_contrast (a
    fraction), each None when the file does not say; source, the file.
    ctf_compensate takes them from astigmatism= when it is one.  Its views
    and slices, and a pickled copy, keep them."""

    _MICROSCOPE = ("kv", "cs", "amplitude_contrast", "source")
    kv: Optional[float] = None
    cs: Optional[float] = None
    amplitude_contrast: Optional[float] = None
    source: Optional[str] = None

    def __array_finalize__(self, obj: Any) -> None:
        for name in self._MICROSCOPE:
            setattr(self, name, getattr(obj, name, None))

    def __reduce__(self):
        rebuild, args, state = super().__reduce__()
        return rebuild, args, (state, tuple(getattr(self, name) for name in self._MICROSCOPE))

    def __setstate__(self, state):
        array_state, microscope = state
        super().__setstate__(array_state)
        for name, value in zip(self._MICROSCOPE, microscope):
            setattr(self, name, value)


class ConversionWarning(UserWarning):
    """write(..., mode=) stored values the mode cannot hold: clipped is how
    many were saturated at its range (or made infinite in float16),
    nan_to_zero how many NaN an integer mode stored as 0."""

    clipped: int = 0
    nan_to_zero: int = 0
