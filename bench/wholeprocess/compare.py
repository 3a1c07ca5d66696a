#!/usr/bin/python3
"""Whole-process times of mrcops jobs at 4096 x 4096 against peer.py, the same
job written with numpy and OpenCV: each command run as its own process, the
median of a few runs, reading and writing real files.

    compare.py MRCOPS WORKDIR OUT.json [RUNS]
"""
import json
import os
import statistics
import subprocess
import sys
import time

import mrcfile
import numpy as np

SIZE = 4096
PIXEL = 1.5


def make_inputs(work):
    rng = np.random.default_rng(20240611)
    paths = {}
    for name, data in (("image", rng.random((SIZE, SIZE), dtype=np.float32)),
                       ("other", rng.random((SIZE, SIZE), dtype=np.float32))):
        path = os.path.join(work, name + ".mrc")
        with mrcfile.new(path, overwrite=True) as m:
            m.set_data(data)
            m.voxel_size = PIXEL
        paths[name] = path
    return paths


def jobs(mrcops, peer, paths, work):
    image, other = paths["image"], paths["other"]
    out = os.path.join(work, "out")
    ctf = ["--kv", "300", "--cs", "2.7", "--defocus", "15000", "--amplitude", "0.07"]
    py = [sys.executable, peer]
    return [
        ("paste", "4096² into 4096² at (16, 16)",
         [mrcops, "paste", image, other, out + ".mrc", "--at", "16", "16", "0"],
         py + ["paste", image, other, out + ".mrc", "--at", "16", "16"]),
        ("resample nearest", "pixel 1.5 to 1.125 A (5461²)",
         [mrcops, "resample", image, out + ".mrc", "--pixel", "1.125", "--method", "nearest"],
         py + ["resample", image, out + ".mrc", "--pixel", "1.125", "--method", "nearest"]),
        ("resample linear", "pixel 1.5 to 1.125 A (5461²)",
         [mrcops, "resample", image, out + ".mrc", "--pixel", "1.125", "--method", "linear"],
         py + ["resample", image, out + ".mrc", "--pixel", "1.125", "--method", "linear"]),
        ("area", "regions above 0.5 of uniform noise",
         [mrcops, "area", image, out + ".mrc", "--threshold", "0.5"],
         py + ["area", image, out + ".mrc", "--threshold", "0.5"]),
        ("ctf", "phase flipping, 300 kV",
         [mrcops, "ctf", image, out + ".mrc", "--correction", "flip"] + ctf,
         py + ["ctf", image, out + ".mrc"] + ctf),
        ("png", "8-bit preview, 0.5 / 99.5 percentile contrast",
         [mrcops, "png", image, out + ".png"],
         py + ["png", image, out + ".png"]),
    ]


def timed(command, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    mrcops, work, out = sys.argv[1], sys.argv[2], sys.argv[3]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    os.makedirs(work, exist_ok=True)
    peer = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peer.py")
    paths = make_inputs(work)
    rows = []
    for name, what, ours, theirs in jobs(mrcops, peer, paths, work):
        rows.append({"job": name, "what": what, "mrcops_s": timed(ours, runs), "peer_s": timed(theirs, runs)})
    with open(out, "w") as f:
        json.dump({"size": SIZE, "runs": runs, "rows": rows}, f, indent=1)


if __name__ == "__main__":
    main()
