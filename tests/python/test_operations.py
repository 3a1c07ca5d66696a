"""paste, resample, area_map and find: each against the tool on the same
files (bit for bit) and against an independent computation in numpy or
scipy, on odd and even sizes."""
import json

import numpy as np
import pytest
from scipy import ndimage

import mrcops
from jobs_numpy_peer import bin_reference, fourier_reference, scipy_resample
from tooltest import write_mrc


def noise(shape, dtype=np.float32, seed=0, scale=1.0):
    return (np.random.default_rng(seed).normal(size=shape) * scale).astype(dtype)


def nearest(p):
    """The image core's nearest pixel: floor(p + 0.5)."""
    return np.floor(np.asarray(p, np.float64) + 0.5).astype(np.int64)


# ---------------------------------------------------------------- paste

PASTES = [
    # dst dtype, src dtype, dst shape, src shape, at (x, y[, z])
    (np.float32, np.float32, (7, 9), (3, 4), (2, 1)),
    (np.int16, np.float32, (6, 6), (4, 5), (-1.5, 3.49)),          # off the edge, fractional
    (np.uint16, np.float32, (5, 8), (5, 8), (0.5, -0.5)),
    (np.float32, np.int8, (3, 5, 4), (2, 2, 3), (1, 2, 1)),        # volume
    (np.float16, np.float32, (4, 4), (2, 2), (1, 1)),
]


@pytest.mark.parametrize("dst_dtype,src_dtype,dst_shape,src_shape,at", PASTES)
def test_paste_equals_the_tool_and_numpy(tmp_path, tool, dst_dtype, src_dtype, dst_shape, src_shape, at):
    dst = noise(dst_shape, np.float32, 1, 10).astype(dst_dtype) if dst_dtype != np.uint16 else \
        np.arange(np.prod(dst_shape), dtype=np.uint16).reshape(dst_shape)
    src = noise(src_shape, np.float32, 2, 1e5 if dst_dtype in (np.int16, np.uint16) else 10).astype(src_dtype)
    got = mrcops.paste(dst, src, at=at)
    assert got.dtype == dst.dtype and got.shape == dst.shape

    write_mrc(tmp_path / "dst.mrc", dst)
    write_mrc(tmp_path / "src.mrc", src)
    at3 = tuple(at) + (0,) * (3 - len(at))
    tool("paste", "dst.mrc", "src.mrc", "out.mrc", "--at", *at3)
    np.testing.assert_array_equal(got.view(np.uint8), mrcops.read(tmp_path / "out.mrc").data.view(np.uint8))

    # numpy: each source pixel to the nearest destination pixel, later ones
    # over earlier ones, converted as the core stores (round half away from
    # zero, saturate).
    expected = dst.astype(np.float64)
    src3 = src.reshape((-1,) + src.shape[-2:]).astype(np.float64)
    exp3 = expected.reshape((-1,) + expected.shape[-2:])
    for z in range(src3.shape[0]):
        for y in range(src3.shape[1]):
            for x in range(src3.shape[2]):
                tx, ty, tz = nearest(np.float32(at3[0]) + np.float32(x)), \
                    nearest(np.float32(at3[1]) + np.float32(y)), nearest(np.float32(at3[2]) + np.float32(z))
                if 0 <= tz < exp3.shape[0] and 0 <= ty < exp3.shape[1] and 0 <= tx < exp3.shape[2]:
                    exp3[tz, ty, tx] = src3[z, y, x]
    if np.dtype(dst_dtype).kind in "iu":
        info = np.iinfo(dst_dtype)
        expected = np.clip(np.sign(expected) * np.floor(np.abs(expected) + 0.5), info.min, info.max)
    np.testing.assert_array_equal(got, expected.astype(dst_dtype))


def test_paste_leaves_its_inputs_alone():
    dst, src = np.zeros((4, 4), np.float32), np.ones((2, 2), np.float32)
    mrcops.paste(dst, src, at=(1, 1))
    assert not dst.any()


# ---------------------------------------------------------------- resample

RESAMPLES = [
    # shape, old voxel, new voxel, method
    ((9, 12), 2.0, 1.0, "linear"),
    ((10, 7), 1.0, 3.0, "nearest"),
    ((10, 7), 0.9, 0.3, "linear"),              # k just below 3: 29 columns, not 30
    ((8, 9), (1.0, 2.0, 1.0), (0.7, 2.5, 0), "nearest"),
    ((5, 6, 7), 1.0, (2.0, 0.5, 0.75), "linear"),   # volume, every axis its own size
]


def resampled_by_numpy(data, old, new, method):
    """The resampling worked out in numpy: N = trunc(N * k), output pixel x
    read at x / k (float32 quotients), nearest or separable linear reads
    with edge extension, in double."""
    data3 = data.reshape((-1,) + data.shape[-2:]).astype(np.float64)
    k = [np.float32(o) / np.float32(n if n else o) for o, n in zip(old, new)]  # x, y, z
    sizes = [int(np.float32(s) * kk) for s, kk in zip(data3.shape[::-1], k)]
    axes = []
    for axis, (size, kk, n) in enumerate(zip(sizes, k, data3.shape[::-1])):
        p = (np.arange(size, dtype=np.float32) / kk).astype(np.float64)
        if method == "nearest":
            lo = np.clip(nearest(p), 0, n - 1)
            axes.append((lo, lo, np.zeros(size)))
        else:
            f = np.floor(p)
            axes.append((np.clip(f, 0, n - 1).astype(int), np.clip(f + 1, 0, n - 1).astype(int), p - f))
    (x0, x1, tx), (y0, y1, ty), (z0, z1, tz) = axes
    out = data3
    for (lo, hi, t), axis in (((z0, z1, tz), 0), ((y0, y1, ty), 1), ((x0, x1, tx), 2)):
        shape = [1, 1, 1]
        shape[axis] = -1
        t = t.reshape(shape)
        out = np.take(out, lo, axis=axis) * (1 - t) + np.take(out, hi, axis=axis) * t
    return out


@pytest.mark.parametrize("shape,old,new,method", RESAMPLES)
def test_resample_equals_the_tool_and_numpy(tmp_path, tool, shape, old, new, method):
    data = noise(shape, seed=3)
    # The pixel size the file gives back (cell / sampling in float) is what
    # the tool resamples from.
    write_mrc(tmp_path / "in.mrc", data, voxel=(old,) * 3 if np.isscalar(old) else old)
    old3 = mrcops.read(tmp_path / "in.mrc").voxel_size
    got = mrcops.resample(data, old3, new, method=method)
    new3 = (new, new, 0) if np.isscalar(new) else new
    assert got.voxel_size == tuple(float(np.float32(n if n else o)) for o, n in zip(old3, new3))

    pixel = [new] if np.isscalar(new) else list(new)
    tool("resample", "in.mrc", "out.mrc", "--pixel", *pixel, "--method", method)
    theirs = mrcops.read(tmp_path / "out.mrc")
    np.testing.assert_array_equal(got.data.reshape(theirs.data.shape), theirs.data)
    assert theirs.voxel_size == got.voxel_size

    expected = resampled_by_numpy(data, old3, new3, method)
    assert got.data.reshape(expected.shape).shape == expected.shape
    np.testing.assert_allclose(got.data.reshape(expected.shape), expected, rtol=1e-5, atol=1e-5)


def test_resample_keeps_the_dtype_and_a_single_section_stays_two_dimensional():
    data = np.arange(20, dtype=np.int16).reshape(4, 5) * 1000
    out = mrcops.resample(data, 1.0, 0.5, method="linear")
    assert out.data.dtype == np.int16 and out.data.shape == (8, 10)
    assert out.data[0, 1] == 500  # halfway between 0 and 1000, stored as int16


def test_resample_sizes_it_cannot_make():
    with pytest.raises(ValueError, match="no pixels"):
        mrcops.resample(np.ones((4, 4), np.float32), 1.0, 10.0)
    with pytest.raises(ValueError, match="16777216"):
        mrcops.resample(np.ones((4, 4), np.float32), 50000.0, (0.01, 1.0, 0))
    with pytest.raises(MemoryError, match="memory"):
        mrcops.resample(np.ones((4, 4), np.float32), 1000.0, 0.01)


FOURIER = [
    # shape, old voxel, new voxel (x, y[, z]), stack, output shape
    ((24, 30), 1.0, 2.0, None, (12, 15)),                 # even to even and odd
    ((25, 31), 1.3, 2.0, None, (16, 20)),                 # odd sizes; trunc(25 * 0.65) = 16
    ((20, 18), 1.0, (0.6, 0.75), None, (26, 30)),         # padding
    ((4, 22, 19), 1.0, 2.0, True, (4, 11, 9)),            # a stack, section by section
    ((9, 12, 10), 1.0, (2.0, 1.5, 1.5), False, (6, 8, 5)),  # a volume, in 3-D
]


@pytest.mark.parametrize("shape,old,new,stack,out_shape", FOURIER)
def test_fourier_resampling_is_scipys_band_limit(shape, old, new, stack, out_shape):
    data = noise(shape, seed=9)
    got = mrcops.resample(data, old, new, method="fourier", stack=stack, threads=2)
    assert got.data.dtype == np.float32 and got.data.shape == out_shape
    values = data.reshape((-1,) + data.shape[-2:])
    target = (values.shape[0] if stack or data.ndim == 2 else out_shape[0],) + out_shape[-2:]
    if stack:
        ref = np.stack([fourier_reference(s[None], (1,) + target[1:])[0] for s in values])
        theirs = np.stack([scipy_resample(s[None], (1,) + target[1:])[0] for s in values])
    else:
        ref, theirs = fourier_reference(values, target), scipy_resample(values, target)
    np.testing.assert_allclose(ref, theirs, atol=1e-9)
    np.testing.assert_allclose(got.data.reshape(ref.shape), ref, rtol=0, atol=2e-6 * np.abs(ref).max())
    # The new grid's own pixel size: old N / N' per axis.
    old3 = (old,) * 3
    sizes = (values.shape[2], values.shape[1], values.shape[0])
    expected = tuple(float(np.float32(o * n / m)) for o, n, m in zip(old3, sizes, target[::-1]))
    assert got.voxel_size == pytest.approx(expected, rel=1e-6)


@pytest.mark.parametrize("stack,method,out_shape,voxel", [
    (None, "fourier", (3, 4, 5), (2.0, 2.0, 2.0)),   # a volume: z goes with x and y
    (False, "bin", (3, 4, 5), (2.0, 2.0, 2.0)),
    (True, "fourier", (6, 4, 5), (2.0, 2.0, 1.0)),   # a stack's sections keep theirs
])
def test_one_new_voxel_size_reaches_every_axis_resampled(stack, method, out_shape, voxel):
    got = mrcops.resample(noise((6, 8, 10), seed=4), 1.0, 2.0, method=method, stack=stack)
    assert got.data.shape == out_shape and got.voxel_size == voxel


@pytest.mark.parametrize("shape,old,new,stack", [
    ((24, 30), 1.5, 3.0, None),
    ((25, 31), 1.0, (2.0, 3.0), None),          # the last row and column fill no block
    ((5, 17, 19), 1.0, (3.0, 4.0), True),
    ((9, 14, 13), 1.0, (2.0, 3.0, 4.0), False),
])
def test_binning_is_the_block_mean(shape, old, new, stack):
    data = noise(shape, seed=10, scale=100)
    got = mrcops.resample(data, old, new, method="bin", stack=stack)
    new3 = (new, new, 0) if np.isscalar(new) else tuple(new) + (0,) * (3 - len(new))
    f = [int(round(n / old)) if n else 1 for n in new3]  # x, y, z
    ref = bin_reference(data.reshape((-1,) + data.shape[-2:]), (f[2], f[1], f[0]))
    assert got.data.dtype == np.float32
    np.testing.assert_allclose(got.data.reshape(ref.shape), ref, rtol=1e-6, atol=1e-4)
    assert got.voxel_size == tuple(float(np.float32(old * k)) for k in f)


def test_auto_is_fourier_when_an_axis_coarsens_and_linear_otherwise(tmp_path, tool):
    data = noise((21, 26), seed=11)
    for new in (2.0, (0.5, 1.5), (2.0, 0.5)):
        np.testing.assert_array_equal(mrcops.resample(data, 1.0, new).data,
                                      mrcops.resample(data, 1.0, new, method="fourier").data)
    for new in (0.5, (1.0, 0.7), 1.0):
        finer = mrcops.resample(data.astype(np.int16), 1.0, new)
        assert finer.data.dtype == np.int16
        np.testing.assert_array_equal(finer.data, mrcops.resample(data.astype(np.int16), 1.0, new,
                                                                  method="linear").data)
    # Refining, the tool's default gives the same.
    write_mrc(tmp_path / "in.mrc", data)
    tool("resample", "in.mrc", "out.mrc", "--pixel", 0.7)
    np.testing.assert_array_equal(mrcops.resample(data, 1.0, 0.7).data, mrcops.read(tmp_path / "out.mrc").data)


def test_a_stack_is_resampled_section_by_section_whatever_the_method(tmp_path):
    stack = noise((3, 16, 18), seed=12)
    mrcops.write(tmp_path / "stack.mrc", stack, voxel_size=1.0, stack=True)
    image = mrcops.read(tmp_path / "stack.mrc")
    as_file_says = image.header["space_group"] == 0
    for method, new in (("fourier", 2.0), ("bin", 2.0), ("linear", 0.6), ("nearest", 0.6)):
        got = mrcops.resample(image.data, image.voxel_size, new, method=method, stack=as_file_says)
        one_by_one = np.stack([mrcops.resample(s, 1.0, new, method=method).data for s in stack])
        np.testing.assert_array_equal(got.data, one_by_one)
        with pytest.raises(ValueError, match="z"):
            mrcops.resample(stack, 1.0, (new, new, 2.0), method=method, stack=True)
    # As a volume the sections mix: z is Fourier resampled too.
    volume = mrcops.resample(stack, 1.0, (2.0, 2.0, 1.5), method="fourier")
    assert volume.data.shape == (2, 8, 9)


# ---------------------------------------------------------------- area_map

PATTERN = np.array([
    [1, 1, 0, 0, 0, 0, 3],
    [1, 1, 0, 0, 0, 0, 3],
    [0, 0, 0, 2, 0, 0, 0],
    [0, 0, 0, 2, 2, 0, 0],
    [0, 0, 0, 0, 0, 7, 0],
], dtype=np.float32)


def areas_by_scipy(regions, by_sections=False, min_area=0):
    """Area map, labels and table (label, section, area, box, centroid) of
    the face-connected regions, by scipy; a stack's sections each alone;
    regions of fewer than min_area pixels dropped and the rest renumbered."""
    structure = ndimage.generate_binary_structure(regions.ndim, 1)
    if by_sections and regions.ndim == 3:
        structure[0] = structure[2] = False
    labels, n = ndimage.label(regions, structure)  # labels in scan order
    counts = np.bincount(labels.ravel(), minlength=n + 1)
    if min_area > 1:
        keep = counts >= min_area
        keep[0] = False
        labels, n = np.where(keep, np.cumsum(keep), 0)[labels], int(keep.sum())
        counts = np.bincount(labels.ravel(), minlength=n + 1)
    rows = []
    labels3 = labels.reshape((-1,) + labels.shape[-2:])
    for i, ((zs, ys, xs), (cz, cy, cx)) in enumerate(zip(
            ndimage.find_objects(labels3), ndimage.center_of_mass(labels3 > 0, labels3, range(1, n + 1)))):
        rows.append((i + 1, zs.start if by_sections or regions.ndim == 2 else -1, counts[i + 1],
                     xs.start, ys.start, zs.start, xs.stop - xs.start, ys.stop - ys.start, zs.stop - zs.start,
                     cx, cy, cz))
    return np.where(labels > 0, counts[labels], 0), labels, rows


def assert_table(regions, rows):
    assert regions.dtype.names == ("label", "section", "area", "x", "y", "z", "width", "height", "depth",
                                   "centroid_x", "centroid_y", "centroid_z")
    assert len(regions) == len(rows)
    for got, want in zip(regions.tolist(), rows):
        assert got[:9] == tuple(int(v) for v in want[:9])
        np.testing.assert_allclose(got[9:], want[9:], rtol=1e-12)


@pytest.mark.parametrize("data,threshold", [
    (PATTERN, None),
    (PATTERN.astype(np.int8), None),
    ((PATTERN * 0.25 + 0.125 * (PATTERN == 0)).astype(np.float32), 0.2),
    (noise((6, 9, 11), seed=4), 0.3),          # a volume: regions join across sections
    (noise((31, 40), np.float16, seed=5), -0.1),
])
def test_area_map_equals_the_tool_and_scipy(tmp_path, tool, routine_lines, data, threshold):
    got = mrcops.area_map(data, threshold=threshold)
    assert routine_lines() == [("lmrcImageCalcArea", "lmrcImageCalcArea Start")]
    assert got.area.shape == got.labels.shape == data.shape
    assert got.area.dtype == got.labels.dtype == np.float32

    write_mrc(tmp_path / "in.mrc", data)
    args = ["--threshold", threshold] if threshold is not None else []
    tool("area", "in.mrc", "area.mrc", "--labels", "labels.mrc", *args)
    np.testing.assert_array_equal(got.area, mrcops.read(tmp_path / "area.mrc").data.astype(np.float32))
    np.testing.assert_array_equal(got.labels, mrcops.read(tmp_path / "labels.mrc").data)

    regions = data.astype(np.float64) > threshold if threshold is not None else data != 0
    areas, labels, rows = areas_by_scipy(regions)
    np.testing.assert_array_equal(got.area, areas)
    np.testing.assert_array_equal(got.labels, labels)
    assert_table(got.regions, rows)


@pytest.mark.parametrize("data,min_area,stack", [
    (PATTERN, 2, None),                          # the lone pixel goes; 1, 2, 3 stay
    (PATTERN, 3, None),                          # the pair goes too, and the L of three is label 2
    (PATTERN, 100, None),                        # nothing left
    (noise((5, 17, 14), seed=6) > 0.2, 4, True),  # a stack, each section alone
    (noise((4, 9, 11), seed=7) > 0.3, 5, False),  # a volume
])
def test_the_least_area_drops_regions_in_python_and_the_tool_as_scipy(tmp_path, tool, data, min_area, stack):
    data = data.astype(np.float32)
    got = mrcops.area_map(data, min_area=min_area, stack=stack)
    areas, labels, rows = areas_by_scipy(data != 0, by_sections=bool(stack), min_area=min_area)
    np.testing.assert_array_equal(got.area, areas)
    np.testing.assert_array_equal(got.labels, labels)
    assert_table(got.regions, rows)
    write_mrc(tmp_path / "in.mrc", data)
    tool("area", "in.mrc", "area.mrc", "--labels", "labels.mrc", "--min-area", min_area,
         "--2d" if stack else "--3d")
    np.testing.assert_array_equal(mrcops.read(tmp_path / "area.mrc").data, areas)
    np.testing.assert_array_equal(mrcops.read(tmp_path / "labels.mrc").data, labels)
    with pytest.raises(ValueError, match="min_area must be 0 or more"):
        mrcops.area_map(data, min_area=-1)


@pytest.mark.parametrize("shape,density,threshold,threads", [
    ((5, 23, 29), 0.55, None, 1),
    ((6, 31, 20), 0.6, None, 0),     # 0: the CPUs this process may use
    ((3, 25, 22), None, 0.4, 2),     # a threshold; NaN is never above it
])
def test_a_stack_is_measured_section_by_section(capfd, routine_lines, shape, density, threshold, threads):
    rng = np.random.default_rng(13)
    if density is None:
        data = rng.normal(size=shape).astype(np.float32)
        data[1, 3, 4] = np.nan
    else:
        data = np.where(rng.random(shape) < density, rng.uniform(0.5, 2.0, shape), 0).astype(np.float16)
    got = mrcops.area_map(data, threshold=threshold, stack=True, threads=threads)
    assert routine_lines() == [("lmrcImageCalcArea", "lmrcImageCalcArea Start")] * shape[0]
    assert capfd.readouterr().err == ""
    regions = np.nan_to_num(data.astype(np.float64), nan=-1) > threshold if threshold is not None else data != 0
    areas, labels, rows = areas_by_scipy(regions, by_sections=True)
    np.testing.assert_array_equal(got.area, areas)
    np.testing.assert_array_equal(got.labels, labels)  # unique across the stack, section after section
    assert_table(got.regions, rows)
    assert set(got.regions["section"]) == set(range(shape[0])) and (got.regions["depth"] == 1).all()
    # Each section alone gives its own part of the table.
    first = mrcops.area_map(data[0], threshold=threshold)
    np.testing.assert_array_equal(first.regions, got.regions[got.regions["section"] == 0])
    # As a volume the same pixels make fewer, larger regions.
    volume = mrcops.area_map(data, threshold=threshold)
    assert len(volume.regions) < len(got.regions) and (volume.regions["section"] == -1).all()


def test_no_regions_give_an_empty_table():
    got = mrcops.area_map(np.zeros((3, 4), np.int8))
    assert not got.area.any() and got.regions.shape == (0,)
    assert got.regions.dtype.names[:3] == ("label", "section", "area")


# ---------------------------------------------------------------- find

def sums_by_numpy(image, ref, xs, ys):
    """Sum of |ref - image| at every offset (x, y), the image periodic, in double."""
    image, ref = image.astype(np.float64), ref.astype(np.float64)
    h, w = ref.shape
    sums = np.empty((len(xs), len(ys)))
    for i, x in enumerate(xs):
        for j, y in enumerate(ys):
            rows = (y + np.arange(h)) % image.shape[0]
            cols = (x + np.arange(w)) % image.shape[1]
            sums[i, j] = np.abs(ref - image[np.ix_(rows, cols)]).sum()
    return sums


def tool_find(tool, *args):
    lines = tool("find", *args).out.splitlines()
    if lines[0].startswith("no offset"):
        return None
    (_, x, y), (_, s) = lines[0].split(), lines[1].split()
    return (float(x), float(y)), float(s)


@pytest.mark.parametrize("shape,ref_at,window,dtype", [
    ((24, 31), (5, 7), None, np.float32),
    ((17, 20), (15, 12), None, np.float32),              # the reference across both edges
    ((20, 22), (3, 4), (-6, -5, 8, 9), np.int16),        # a window from negative offsets
    ((16, 16), (2, 2), (6, 6, 11, 12), np.float16),      # a window without the match
])
def test_find_equals_the_tool_and_brute_force(tmp_path, tool, shape, ref_at, window, dtype):
    image = noise(shape, seed=6, scale=50).astype(dtype)
    x0, y0 = ref_at
    rows = (y0 + np.arange(6)) % shape[0]
    cols = (x0 + np.arange(5)) % shape[1]
    ref = image[np.ix_(rows, cols)] + noise((6, 5), seed=7).astype(dtype)

    got = mrcops.find(image, ref, window=window)
    write_mrc(tmp_path / "image.mrc", image)
    write_mrc(tmp_path / "ref.mrc", ref)
    theirs = tool_find(tool, "image.mrc", "ref.mrc", *(["--window", *window] if window else []))
    assert (got.offset, got.sum) == theirs

    wx0, wy0, wx1, wy1 = window or (0, 0, shape[1] - 1, shape[0] - 1)
    xs, ys = np.arange(wx0, wx1 + 1), np.arange(wy0, wy1 + 1)
    sums = sums_by_numpy(image, ref, xs, ys)
    i, j = np.unravel_index(np.argmin(sums), sums.shape)  # first least, x outer, y inner
    assert got.offset == (float(xs[i]), float(ys[j]))
    assert got.sum == pytest.approx(sums[i, j], rel=1e-12)


def test_find_threshold_bounds_what_counts(tmp_path, tool):
    image = noise((12, 13), seed=8)
    ref = image[2:6, 3:8].copy()
    assert mrcops.find(image, ref).sum == 0.0
    assert mrcops.find(image, ref, threshold=0.0) is None  # 0 is not below 0
    best_elsewhere = mrcops.find(image, ref + 1, window=(0, 0, 12, 11))
    assert mrcops.find(image, ref + 1, threshold=best_elsewhere.sum) is None
    write_mrc(tmp_path / "i.mrc", image)
    write_mrc(tmp_path / "r.mrc", ref)
    assert tool_find(tool, "i.mrc", "r.mrc", "--threshold", 0) is None
    # A 3-D array is searched section by section, even a single one.
    assert [m.offset for m in mrcops.find(image[np.newaxis], ref[np.newaxis])] == [(3.0, 2.0)]


def test_find_peaks_equal_the_tool_and_do_not_depend_on_threads(tmp_path, tool):
    # Three planted copies of a reference, apart from one another; the peaks
    # are the tool's --peaks to the bit, and one thread gives what every core does.
    image = noise((40, 48), seed=9, scale=2)
    ref = noise((6, 7), seed=10, scale=20)
    for x, y in ((3, 4), (30, 8), (17, 29)):
        image[y:y + 6, x:x + 7] = ref + noise((6, 7), seed=x + y, scale=0.1)
    got = mrcops.find(image, ref, peaks=4)
    assert sorted(m.offset for m in got[:3]) == [(3.0, 4.0), (17.0, 29.0), (30.0, 8.0)]
    assert [m.sum for m in got] == sorted(m.sum for m in got)
    assert mrcops.find(image, ref).offset == got[0].offset
    for threads in (1, 2, 3):
        again = mrcops.find(image, ref, peaks=4, threads=threads)
        assert [(m.offset, m.sum) for m in again] == [(m.offset, m.sum) for m in got]
    write_mrc(tmp_path / "image.mrc", image)
    write_mrc(tmp_path / "ref.mrc", ref)
    report = json.loads(tool("find", "image.mrc", "ref.mrc", "--peaks", 4, "--json").out)
    assert [(tuple(p["offset"]), p["sum"]) for p in report["peaks"]] == [(m.offset, m.sum) for m in got]
    with pytest.raises(ValueError, match="peaks"):
        mrcops.find(image, ref, peaks=0)
    with pytest.raises(ValueError, match="threads"):
        mrcops.find(image, ref, threads=-1)


def periodic_scores(image, ref, metric):
    """ncc or ssd of every periodic offset in double, [y][x]; a footprint of
    one value has ncc 0."""
    ry, rx = ref.shape
    padded = np.pad(image.astype(np.float64), ((0, ry - 1), (0, rx - 1)), mode="wrap")
    windows = np.lib.stride_tricks.sliding_window_view(padded, ref.shape)
    r = ref.astype(np.float64)
    if metric == "ssd":
        return ((windows - r) ** 2).sum(axis=(2, 3))
    a = windows - windows.mean(axis=(2, 3), keepdims=True)
    b = r - r.mean()
    with np.errstate(invalid="ignore", divide="ignore"):
        scores = (a * b).sum(axis=(2, 3)) / np.sqrt((a * a).sum(axis=(2, 3)) * (b * b).sum())
    return np.where(np.ptp(windows, axis=(2, 3)) == 0, 0.0, scores)


@pytest.mark.parametrize("metric", ["ncc", "ssd"])
@pytest.mark.parametrize("shape,ref_shape", [((21, 26), (5, 6)), ((16, 15), (4, 3))])
def test_find_ncc_and_ssd_equal_numpy_and_the_tool(tmp_path, tool, metric, shape, ref_shape):
    image = noise(shape, seed=11)
    image[1:9, 2:10] = 0.75  # footprints of one value
    ry, rx = ref_shape
    rows, cols = (np.arange(ry) + shape[0] - 2) % shape[0], (np.arange(rx) + shape[1] - 1) % shape[1]
    ref = image[np.ix_(rows, cols)] + noise(ref_shape, seed=12, scale=0.2)
    want = periodic_scores(image, ref, metric)
    match, maps = mrcops.find(image, ref, metric=metric, scores=True)
    assert maps.dtype == np.float32 and maps.shape == shape
    scale = 1.0 if metric == "ncc" else float(want.max())
    np.testing.assert_allclose(maps, want, atol=1e-6 * scale)
    assert match.offset == (float(shape[1] - 1), float(shape[0] - 2))  # across both edges
    assert match.score == pytest.approx(want[shape[0] - 2, shape[1] - 1], abs=1e-9 * scale)
    assert match.centre == ((shape[1] - 1 + (rx - 1) / 2) % shape[1], (shape[0] - 2 + (ry - 1) / 2) % shape[0])
    write_mrc(tmp_path / "image.mrc", image)
    write_mrc(tmp_path / "ref.mrc", ref)
    report = json.loads(tool("find", "image.mrc", "ref.mrc", "--metric", metric, "--peaks", 3, "--json").out)
    got = mrcops.find(image, ref, metric=metric, peaks=3)
    assert [(tuple(p["offset"]), p["score"], tuple(p["centre"])) for p in report["peaks"]] == \
        [(m.offset, m.score, m.centre) for m in got]


def test_find_searches_every_section_of_a_3d_array(tmp_path, tool):
    stack = np.stack([noise((18, 20), seed=20 + z) for z in range(3)])
    ref = stack[2, 5:11, 7:12].copy()
    got = mrcops.find(stack, ref)
    assert [m.offset for m in got][2] == (7.0, 5.0) and got[2].sum == 0.0
    for z in range(3):
        assert (got[z].offset, got[z].sum) == (mrcops.find(stack[z], ref).offset, mrcops.find(stack[z], ref).sum)
    peaks = mrcops.find(stack, ref, peaks=2, min_distance=3)
    assert [len(p) for p in peaks] == [2, 2, 2]
    assert [(m.offset, m.sum) for m in peaks[1]] == \
        [(m.offset, m.sum) for m in mrcops.find(stack[1], ref, peaks=2, min_distance=3)]
    found, maps = mrcops.find(stack, ref, metric="ncc", scores=True)
    assert maps.shape == (3, 18, 20)
    for z in range(3):
        np.testing.assert_allclose(maps[z], periodic_scores(stack[z], ref, "ncc"), atol=1e-6)
    assert found[2].offset == (7.0, 5.0) and found[2].score == pytest.approx(1.0, abs=1e-12)
    write_mrc(tmp_path / "stack.mrcs", stack, stack=True)
    write_mrc(tmp_path / "ref.mrc", ref)
    report = json.loads(tool("find", "stack.mrcs", "ref.mrc", "--json").out)
    assert [(p["section"], tuple(p["offset"]), p["sum"]) for p in report["peaks"]] == \
        [(z, m.offset, m.sum) for z, m in enumerate(got)]


def test_find_peaks_count_beyond_the_window_gives_what_there_is():
    image, ref = noise((24, 20), seed=30), noise((6, 5), seed=31)
    many = mrcops.find(image, ref, peaks=2_000_000_000)
    assert 1 <= len(many) <= (24 * 20) // (6 * 5)
    assert [(m.offset, m.sum) for m in many] == [(m.offset, m.sum) for m in mrcops.find(image, ref, peaks=len(many) + 5)]
