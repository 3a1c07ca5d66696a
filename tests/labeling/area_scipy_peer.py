"""Peer test: lmrcImageLabeling and lmrcImageCalcArea against
scipy.ndimage.label with face connectivity on random 1-D, 2-D and 3-D images.

For each image the two labellings must give the same partition of the pixels
(equal up to renumbering) and the same number of regions, our labels must be
numbered in the order their first pixel is met with x fastest, and the area
map must equal the region sizes scipy's partition gives.

usage: area_scipy_peer.py AREA_PEER_TOOL
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy import ndimage

# (shape as (nz, ny, nx), fraction of pixels set, seed).  Densities around
# the percolation thresholds (0.59 in 2-D, 0.31 in 3-D) give large, winding
# regions that need many merges.
CASES = [
    ((1, 1, 257), 0.5, 1),
    ((1, 61, 83), 0.5, 2),
    ((1, 64, 64), 0.6, 3),
    ((1, 200, 173), 0.59, 4),
    ((13, 17, 19), 0.3, 5),
    ((24, 24, 24), 0.32, 6),
    ((9, 31, 7), 0.5, 7),
    # Sparse and nearly full images; rows of a whole number of 64-pixel
    # words and not; rows longer than the core's blocks of 65536 values.
    ((1, 50, 64), 0.05, 8),
    ((3, 11, 128), 0.95, 9),
    ((2, 5, 129), 0.9, 10),
    ((1, 3, 70001), 0.5, 11),
]


def run_case(tool, shape, density, seed, work):
    rng = np.random.default_rng(seed)
    mask = rng.random(shape) < density
    # Region pixels carry arbitrary non-zero values, negative ones included.
    values = np.where(mask, rng.uniform(0.5, 2.0, shape) * rng.choice([-1.0, 1.0], shape), 0.0)
    values = values.astype(np.float32)
    nz, ny, nx = shape
    paths = [os.path.join(work, name) for name in ("in.raw", "label.raw", "area.raw")]
    values.tofile(paths[0])
    done = subprocess.run([tool, str(nx), str(ny), str(nz)] + paths,
                          capture_output=True, text=True, check=True)
    count = int(done.stdout.split()[0])
    ours = np.fromfile(paths[1], dtype=np.float32).reshape(shape)
    area = np.fromfile(paths[2], dtype=np.float32).reshape(shape)

    # Face connectivity in any dimension: scipy's default structure.
    theirs, n = ndimage.label(values != 0)
    faults = []
    if count != n:
        faults.append(f"{count} regions, scipy {n}")
    if not np.array_equal(ours != 0, theirs != 0):
        faults.append("region pixels differ")
    else:
        pairs = np.unique(np.stack([ours[mask], theirs[mask]]), axis=1)
        # A partition equal up to renumbering pairs each label with exactly one.
        if not (pairs.shape[1] == n and len(np.unique(pairs[0])) == n
                and len(np.unique(pairs[1])) == n):
            faults.append("partitions differ")
    labels, first = np.unique(ours.ravel(), return_index=True)
    first = first[labels != 0]
    if not (np.array_equal(labels[labels != 0], np.arange(1, n + 1))
            and np.all(np.diff(first) > 0)):
        faults.append("labels are not 1..n in first-met order")
    sizes = np.bincount(theirs.ravel())
    expected = np.where(theirs != 0, sizes[theirs], 0).astype(np.float32)
    if not np.array_equal(area, expected):
        faults.append(f"area maps differ at {int(np.sum(area != expected))} pixels")
    return n, faults


def main():
    tool = sys.argv[1]
    failed = False
    with tempfile.TemporaryDirectory() as work:
        for shape, density, seed in CASES:
            n, faults = run_case(tool, shape, density, seed, work)
            status = "ok" if not faults else "FAIL: " + "; ".join(faults)
            print(f"shape {shape} density {density} seed {seed}: {n} regions, {status}")
            failed = failed or bool(faults)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
