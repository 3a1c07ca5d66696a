#!/usr/bin/python3
"""What a numpy / OpenCV user writes for each mrcops job, one process per
job, for scripts/bench to time against the tool's whole process.

    peer.py paste DST SRC OUT --at X Y       (whole-pixel offset)
    peer.py resample IN OUT --pixel P --method nearest|linear
    peer.py area IN OUT --threshold T        (face-connected regions above T)
    peer.py ctf IN OUT --kv KV --cs CS --defocus DF --amplitude A   (phase flip)
    peer.py png IN OUT

Images are read and written with mrcfile, the peers' usual MRC library.
"""
import argparse
import math

import cv2
import mrcfile
import numpy as np


def read(path):
    with mrcfile.open(path, permissive=True) as m:
        return m.data.copy(), float(m.voxel_size.x)


def write(path, data, pixel):
    with mrcfile.new(path, overwrite=True) as m:
        m.set_data(np.ascontiguousarray(data, dtype=np.float32))
        m.voxel_size = pixel


def paste(a):
    dst, pixel = read(a.dst)
    src, _ = read(a.src)
    x, y = a.at
    h, w = src.shape
    dst[y:y + h, x:x + w] = src[: dst.shape[0] - y, : dst.shape[1] - x]
    write(a.out, dst, pixel)


def resample(a):
    image, pixel = read(a.input)
    k = pixel / a.pixel
    size = (int(image.shape[1] * k), int(image.shape[0] * k))
    method = cv2.INTER_NEAREST if a.method == "nearest" else cv2.INTER_LINEAR
    write(a.out, cv2.resize(image, size, interpolation=method), a.pixel)


def area(a):
    image, pixel = read(a.input)
    regions = (image > a.threshold).astype(np.uint8)
    _, labels, stats, _ = cv2.connectedComponentsWithStats(regions, connectivity=4, ltype=cv2.CV_32S)
    sizes = stats[:, cv2.CC_STAT_AREA].astype(np.float32)
    sizes[0] = 0.0
    write(a.out, sizes[labels], pixel)


def ctf(a):
    image, pixel = read(a.input)
    ny, nx = image.shape
    volts = a.kv * 1000.0
    wavelength = 12.26426 / math.sqrt(volts * (1.0 + 0.978476e-6 * volts))
    fy = np.fft.fftfreq(ny, d=pixel)[:, None]
    fx = np.fft.rfftfreq(nx, d=pixel)[None, :]
    r2 = fx * fx + fy * fy
    cs = a.cs * 1e7
    chi = math.pi * wavelength * r2 * (a.defocus - 0.5 * cs * wavelength * wavelength * r2)
    transfer = np.sin(chi) + a.amplitude * np.cos(chi)
    flipped = np.fft.rfft2(image) * np.where(transfer < 0.0, -1.0, 1.0)
    write(a.out, np.fft.irfft2(flipped, s=image.shape), pixel)


def png(a):
    image, _ = read(a.input)
    finite = image[np.isfinite(image)]
    # The tool's default contrast: black and white at the 0.5th and 99.5th
    # percentiles of the finite values.
    low, high = (float(v) for v in np.percentile(finite, [0.5, 99.5])) if finite.size else (0.0, 0.0)
    scale = 255.0 / (high - low) if high > low else 0.0
    grey = np.clip((np.nan_to_num(image, nan=low, posinf=high, neginf=low) - low) * scale + 0.5, 0, 255)
    cv2.imwrite(a.out, grey.astype(np.uint8)[::-1])


def main():
    parser = argparse.ArgumentParser()
    jobs = parser.add_subparsers(dest="job", required=True)
    p = jobs.add_parser("paste")
    p.add_argument("dst")
    p.add_argument("src")
    p.add_argument("out")
    p.add_argument("--at", type=int, nargs=2, default=[0, 0])
    p.set_defaults(run=paste)
    p = jobs.add_parser("resample")
    p.add_argument("input")
    p.add_argument("out")
    p.add_argument("--pixel", type=float, required=True)
    p.add_argument("--method", default="linear")
    p.set_defaults(run=resample)
    p = jobs.add_parser("area")
    p.add_argument("input")
    p.add_argument("out")
    p.add_argument("--threshold", type=float, default=0.0)
    p.set_defaults(run=area)
    p = jobs.add_parser("ctf")
    p.add_argument("input")
    p.add_argument("out")
    p.add_argument("--kv", type=float, default=200.0)
    p.add_argument("--cs", type=float, default=2.0)
    p.add_argument("--defocus", type=float, default=20000.0)
    p.add_argument("--amplitude", type=float, default=0.1)
    p.set_defaults(run=ctf)
    p = jobs.add_parser("png")
    p.add_argument("input")
    p.add_argument("out")
    p.set_defaults(run=png)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
