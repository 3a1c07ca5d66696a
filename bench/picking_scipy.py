"""What a user would write with scipy instead of mrcops find --metric ncc or
ssd: the periodic cross-correlation of the whole micrograph through
scipy.fft (double precision, on one worker and on every core), the
footprints' sums from cumulative sums of the periodically padded image, the
best offset.  Reads the scenes that bench_mrcops writes (MRCOPS_BENCH_PICKING:
picking_image_R.f32, picking_ref_R.f32, raw float32, x fastest) and writes the
times, seconds (the faster of two runs), and best offsets as JSON.

    picking_scipy.py DIR OUT.json
"""
import json
import os
import sys
import time

import numpy as np
from scipy import fft

SIDE = 4096
REFERENCES = (32, 64, 128, 256)


def footprint_sums(values, ry, rx):
    """Sum over the ry x rx footprint at every periodic offset, [y][x]."""
    padded = np.pad(values, ((0, ry), (0, rx)), mode="wrap")
    table = padded.cumsum(axis=0).cumsum(axis=1)
    table = np.pad(table, ((1, 0), (1, 0)))
    ny, nx = values.shape
    return table[ry:ry + ny, rx:rx + nx] - table[:ny, rx:rx + nx] - table[ry:ry + ny, :nx] + table[:ny, :nx]


def scores(image, ref, metric, workers):
    image = image.astype(np.float64)
    centre = image.mean()
    centred = image - centre
    ry, rx = ref.shape
    r = ref.astype(np.float64) - (ref.mean() if metric == "ncc" else centre)
    padded = np.zeros_like(centred)
    padded[:ry, :rx] = r
    correlation = fft.irfft2(fft.rfft2(centred, workers=workers) * np.conj(fft.rfft2(padded, workers=workers)),
                             s=centred.shape, workers=workers)
    s2 = footprint_sums(centred * centred, ry, rx)
    if metric == "ssd":
        return (r * r).sum() - 2.0 * correlation + s2
    s1 = footprint_sums(centred, ry, rx)
    with np.errstate(invalid="ignore", divide="ignore"):
        return correlation / np.sqrt((r * r).sum() * (s2 - s1 * s1 / (rx * ry)))


def best(map_, metric):
    y, x = np.unravel_index(np.nanargmax(map_) if metric == "ncc" else np.nanargmin(map_), map_.shape)
    return [int(x), int(y)]


def main(directory, out):
    rows = []
    for r in REFERENCES:
        image_path = os.path.join(directory, f"picking_image_{r}.f32")
        if not os.path.exists(image_path):
            continue
        image = np.fromfile(image_path, np.float32).reshape(SIDE, SIDE)
        ref = np.fromfile(os.path.join(directory, f"picking_ref_{r}.f32"), np.float32).reshape(r, r)
        for metric in ("ncc", "ssd"):
            for workers in (1, -1):
                times = []
                for _ in range(2):
                    start = time.perf_counter()
                    map_ = scores(image, ref, metric, workers)
                    offset = best(map_, metric)
                    times.append(time.perf_counter() - start)
                rows.append({"r": r, "metric": metric, "workers": workers if workers > 0 else os.cpu_count(),
                             "seconds": min(times), "best": offset})
    with open(out, "w") as f:
        json.dump({"rows": rows}, f)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
