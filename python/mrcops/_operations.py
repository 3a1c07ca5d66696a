"""The image operations and jobs on numpy arrays, each a thin layer over one
library routine.

Arrays are indexed (z, y, x) as mrcfile gives them (a 2-D array is one
section); offsets, windows and pixel sizes are given in x, y, z order, as
the tool takes them.  An operation takes int8, int16, uint16, float16 and
float32 arrays (and complex64 where a transform is wanted) as they are, and
bool, uint8 and float64 arrays as float32: it computes in single precision,
as the library does, and gives float32 where it would give the input's
dtype.  An array of a stored dtype in the machine's byte order, C-ordered,
is read in place, never copied; any other (another byte order, a view with
strides, float64) is converted by numpy first.  Results are arrays that own
the library's storage."""
from __future__ import annotations

import functools
from typing import Any, Callable, Optional, Sequence, Union

import numpy as np
from numpy.typing import ArrayLike

from . import _mrcops
from ._results import AreaMap, DefocusTable, Match, Resampled

Sizes = Union[float, Sequence[float]]


def paste(dst: ArrayLike, src: ArrayLike, at: Sequence[float] = (0.0, 0.0, 0.0)) -> np.ndarray:
    """Paste src into a copy of dst (lmrcImageCopy) and return the copy.

    src's pixel (x, y, z) goes to dst's position at + (x, y, z), rounded to
    the nearest pixel; what falls outside dst is dropped.  at is (x, y) or
    (x, y, z) in pixels, in x, y, z order like the library and the tool (the
    arrays are indexed [z][y][x]); it may be negative or fractional.  Both
    images are real 2-D or 3-D arrays; the result has dst's shape and dtype
    (float32 for a bool, uint8 or float64 dst), each value passed through
    the image core's conversion to that dtype (rounded to nearest and
    saturated for the integer ones).  dst is copied once, by numpy, and the
    paste goes into that copy."""
    return _mrcops.paste(dst, src, at)


def resample(data: ArrayLike, voxel_size: Sizes, new_voxel_size: Sizes, *, method: str = "auto",
             stack: Optional[bool] = None, threads: int = 1) -> Resampled:
    """Resample an image, a stack or a volume to a new pixel size
    (lmrcImageResample).

    data: a real 2-D (y, x) or 3-D (z, y, x) array; voxel_size: its pixel
    size, one number or (x, y, z), each positive.  new_voxel_size: one number
    for every axis resampled, as the tool's --pixel L (x and y of a 2-D
    array or a stack, whose sections keep theirs; x, y and z of a volume),
    or (x, y) or (x, y, z), in Angstrom (0.01 to 100000: a size in
    micrometres is refused); 0 keeps an axis's size.

    method:
      "auto"     (default) "fourier" when any axis gets a larger pixel,
                 "linear" otherwise: the tool's default, so that coarsening
                 never aliases.
      "fourier"  lmrcImageFourierResample: the transform cropped or padded to
                 trunc(N * old / new) pixels per axis (scipy.signal.resample
                 along each axis); the pixel size becomes old * N / N', the
                 new grid's own, which is new itself when N * old / new is
                 whole.
      "bin"      lmrcImageBin: means of f x f (x f) blocks, f = new / old,
                 which must be a whole number (within 1e-3) of at least 1
                 (lmrcImageBinFactor); the last N mod f pixels are left out.
      "nearest", "linear"  lmrcImageSamplingUnitChange: trunc(N * old / new)
                 pixels, pixel (x, y, z) read at (x, y, z) * new / old by the
                 nearest pixel or linearly (edge pixels extend past the
                 border).

    stack: True treats a 3-D array's sections as images of their own (an
    image stack, space group 0: resampled section by section, z never
    changes); False or None (default) as one volume, resampled in 3-D.  For
    an array read from a file, stack=image.stack follows the file's
    convention (ISPG 0, or a .mrcs name).  threads: "fourier" and "bin" of a
    stack work on that many sections at once (0: the CPUs this process may
    use), "fourier" sharing the rest among each section's 2-D transforms (all
    of them for one image; a volume of several sections is one 3-D
    transform); the result does not depend on it.

    Returns a Resampled: data, float32 from "fourier" and "bin", the input's
    dtype from "nearest" and "linear" (float32 for bool, uint8 and float64;
    a 2-D input stays 2-D while it has one section), and voxel_size.
    ValueError for what a routine refuses (no pixels left, an axis past 2^24
    pixels, a factor that is not whole, a change of a stack's z);
    MemoryError beyond this machine's memory.  Ctrl-C stops "fourier" and
    "bin" between sections."""
    data, voxel = _mrcops.resample(data, voxel_size, new_voxel_size, method, stack, threads)
    return Resampled(data, voxel)


def area_map(data: ArrayLike, *, threshold: Optional[float] = None, min_area: int = 0,
             stack: Optional[bool] = None, threads: int = 1) -> AreaMap:
    """Map every pixel of a connected region to the region's area
    (lmrcImageAreaMap).

    data: a real 2-D image (y, x) or 3-D array (z, y, x).  Regions are
    face-connected sets of non-zero pixels (NaN included) or, with
    threshold, of pixels whose value is above it (NaN is not).  min_area:
    the regions of fewer pixels are dropped from the area map, the labels
    and the table, and the others numbered 1, 2, ... in their order (0, the
    default: none).  stack: True measures a 3-D array section by section,
    an image stack (space group 0): a region never reaches into the next
    section; False or None (default) measures it as one volume, whose
    regions connect across sections.  For an array read from a file,
    stack=image.stack follows the file's convention (ISPG 0, or a .mrcs
    name).  threads: how many sections of a stack at once (0: the CPUs this
    process may use); the result does not depend on it.

    Returns an AreaMap:
      area     float32 of data's shape: each region's pixel count at its
               pixels, 0 elsewhere;
      labels   float32 of data's shape: the region's label at its pixels, 0
               elsewhere.  Labels run 1, 2, ... in the order a region's
               first pixel is met (x fastest, then y, then z; a stack
               section after section, unique across it):
               scipy.ndimage.label's numbering;
      regions  a structured numpy array, one row per region in label order,
               with fields label, section (the section holding it: z in a
               stack and 0 in a 2-D image, -1 in a volume), area, the
               bounding box x, y, z (first column, row, section) and width,
               height, depth (int64), and centroid_x, centroid_y, centroid_z,
               the mean position of its pixels (float64).  regions["area"]
               is a column; a row converts with .tolist().
    lmrcImageCalcArea announces itself ("lmrcImageCalcArea Start") to the
    logger "mrcops" at DEBUG, once per section of a stack (a 2-D image is
    one) and once for a volume."""
    area, labels, regions = _mrcops.area_map(data, threshold, min_area, stack, threads)
    return AreaMap(area, labels, regions)


def _refusing(keyword: str, why: str) -> Callable[[Callable[..., Any]], Callable[..., Any]]:
    """A function that refuses a keyword it no longer takes, saying what to
    give instead; its signature is the function's own."""

    def wrap(function: Callable[..., Any]) -> Callable[..., Any]:
        @functools.wraps(function)
        def refusing(*args: Any, **kwargs: Any) -> Any:
            if keyword in kwargs:
                raise TypeError(f"{function.__name__}: {keyword}= {why}")
            return function(*args, **kwargs)

        return refusing

    return wrap


@_refusing("mode", "was the correction and is no longer taken: give correction= (flip, multiply, wiener, "
                   "clipped-division, cut-division, cut-flip, none or 0-9; mode=0 was correction='flip'), as the "
                   "tool's --correction; an MRC mode is write(..., mode=)")
def ctf_compensate(data: ArrayLike, voxel_size: Sizes, *, defocus: Union[float, Sequence[float], None] = None,
                   astigmatism: Union[ArrayLike, DefocusTable, None] = None, kv: Optional[float] = None,
                   cs: Optional[float] = None, amplitude_contrast: Optional[float] = None,
                   amplitude_ratio: Optional[float] = None, correction: Union[str, int] = "flip",
                   noise_to_signal: float = 0.1, window: Optional[Sequence[float]] = None,
                   threads: int = 1) -> np.ndarray:
    """Compensate a micrograph, or each section of a stack, for the CTF
    (lmrcImageCTFCompensate).

    data: a real 2-D image (y, x) or a stack (z, y, x), whose sections are
    always images of their own (a CTF belongs to one exposure); voxel_size:
    its pixel size, one number or (x, y[, z]), Angstrom, x and y positive
    (the frequencies follow from them).  Each section is Fourier transformed,
    weighted with T = sin chi + A cos chi, chi = pi lambda R^2 (df - Cs
    lambda^2 R^2 / 2), as the correction says, and transformed back.

    defocus: Angstrom, positive for underfocus (0, or 100 to 200000
    underfocus, -100 to -50000 overfocus): one number for every section, or
    a sequence of one per section.  astigmatism, in its place: (defocus1,
    defocus2, angle), defocus1 along the direction angle (degrees,
    counter-clockwise from +x towards +y), defocus2 across it, for every
    section, or an (n, 3) array-like of one per section, as read_defocus()
    returns it; a section whose two values are equal gets the radial weight.
    One of the two is required.  kv: accelerating voltage, kV (60 to 1000);
    cs: spherical aberration, mm (0 to 10); both required, unless
    astigmatism is a read_defocus() table whose file gave them (CTFFIND's
    header line), which a value given must then equal.  amplitude_contrast:
    the fraction w of the field's CTF tools (0.07 for ice), 0 to 0.5, used
    as the ratio w / sqrt(1 - w^2); or amplitude_ratio: the ratio A itself
    (0 to 0.577); the two are exclusive; when neither is given, the table's
    fraction, or the ratio 0.1.

    correction: as the tool's --correction, "flip" (default, phase
    flipping), "multiply" (by the CTF), "wiener" (Wiener filter with
    noise_to_signal, 0.1), "clipped-division", "cut-division", "cut-flip"
    (phase flipping cut where the CTF is small), "none", or the number 0 to
    9 (7 to 9 phase flip as 0).  The keyword mode, which the correction was
    before, is refused.  window: (low, high), 1/Angstrom, a raised-cosine
    window from weight 1 at low to 0 at high.  threads: how many sections at
    once (0: the CPUs this process may use), the rest sharing each section's
    transforms (all of them for one image); the result does not depend on
    it.  These are the tool's --defocus, --astigmatism, --kv, --cs,
    --amplitude-contrast, --amplitude, --correction, --noise-to-signal and
    --window.

    Returns a float32 array of data's shape.  ValueError for what the
    routine refuses, with its message (a pixel size, defocus, kv, cs or
    amplitude contrast outside its range in its unit, a correction not
    named, a window without 0 <= low < high, a defocus count that is neither
    1 nor the number of sections), and for a kv, cs or amplitude contrast
    that disagrees with the defocus table's.  lmrcImageCTFCompensation
    announces "Astigmatism 0" or "Astigmatism 1" once per section, to the
    logger "mrcops" at DEBUG.  Ctrl-C stops it between sections."""
    return _mrcops.ctf_compensate(data, voxel_size, defocus, astigmatism, kv, cs, amplitude_contrast,
                                  amplitude_ratio, correction, noise_to_signal, window, threads)


def find(image: ArrayLike, ref: ArrayLike, *, metric: str = "sad", window: Optional[Sequence[float]] = None,
         threshold: float = float("inf"), peaks: Optional[int] = None, min_distance: Optional[int] = None,
         scores: bool = False, threads: int = 0) -> Any:
    """Locate ref in image (lmrcImageSearchPeaks).

    image: a real 2-D array (y, x), or 3-D (z, y, x): every section searched
    as an image of its own; ref: a real 2-D array (or 3-D of one section),
    no larger than the image along x or y.  The image is periodic: a
    reference past an edge continues on the opposite one.

    metric: "sad" (default), the least sum of absolute differences, the SSDA
    search's answer bit for bit (the first offset, x outer and y inner, with
    the least sum); "ncc", the greatest zero-mean normalised
    cross-correlation (OpenCV's TM_CCOEFF_NORMED); "ssd", the least sum of
    squared differences (TM_SQDIFF).  ncc and ssd come from FFT correlations
    in double, a fraction of sad's time where its bounds drop few offsets
    (faint particles in noise); ncc refuses a constant reference and scores
    a constant footprint 0.  window: (x0, y0, x1, y1), the offsets searched,
    inclusive, in x, y order (default every offset; whole-number corners for
    ncc and ssd; x1 below x0 or y1 below y0 is refused, as is a window of
    more than 10^6 offsets along an axis); threshold: only a score strictly
    below it counts (ncc: above it; default: none).

    peaks: when given, the N best offsets as a list of Match (fewer when no
    other offset far enough from them passes the threshold), pairwise at
    least min_distance pixels apart along x or y in the periodic image
    (default: the reference's size, so that their boxes share no pixel;
    greedy non-maximum suppression in order of score and visiting order; the
    first is the search's answer), found in about one search.  threads: 0
    (default) the CPUs this process may use (its affinity mask, within its
    cgroup's CPU quota), otherwise that many; the answer does not depend on
    it.  The tool's find (mrcops find) takes and refuses the same.

    Returns, for a 2-D image, a Match (offset, centre, score; sum the same as
    score) or None when nothing passes the threshold, or with peaks a list of
    Match; for a 3-D image a list of those, one per section.  With
    scores=True (ncc and ssd), a tuple (that, maps): float32 maps of the
    score of every offset of the window (pixel [j, i] the offset (x0 + i, y0
    + j), NaN where a footprint meets a non-finite value), (y, x), or (z, y,
    x) for a 3-D image.  ValueError for what the search refuses (its
    message: a window corner beyond +-2^23 or below minus the image's size,
    a NaN threshold, a score map for sad) and for what the tool refuses
    before it searches.  Ctrl-C stops it."""
    sections, maps, dimensions = _mrcops.find(image, ref, metric, window, threshold, peaks, min_distance, scores,
                                              threads)

    def result(found: list) -> Any:
        matches = [Match(*m) for m in found]
        if peaks is None:
            return matches[0] if matches else None
        return matches

    found = [result(f) for f in sections]
    answer = found[0] if dimensions == 2 else found
    if not scores:
        return answer
    return answer, (maps[0] if dimensions == 2 else np.stack(maps))
