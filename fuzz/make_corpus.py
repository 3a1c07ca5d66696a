#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

The seeds are small valid inputs that reach deep into each reader; the
fuzzer mutates them into the malformed ones.  Run again after changing an
input format; the output is the same on every run.
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# MRC2014 modes: struct code of one band, bands per pixel.
MODES = {0: ("b", 1), 1: ("h", 1), 2: ("f", 1), 3: ("h", 2), 4: ("f", 2), 6: ("H", 1), 12: ("e", 1)}


def mrc_file(mode, nx, ny, nz, order="<", stamp=b"\x44\x44\x00\x00", ext=b""):
    """nx counts stored columns, as on disk for a complex mode."""
    code, bands = MODES[mode]
    header = bytearray(1024)
    struct.pack_into(order + "3i i 3i 3i 3f 3f 3i 3f i i", header, 0,
                     nx, ny, nz, mode, 0, 0, 0, nx, ny, nz,
                     1.5 * nx, 1.5 * ny, 1.5 * nz, 90.0, 90.0, 90.0, 1, 2, 3,
                     0.0, 0.0, 0.0, 0, len(ext))
    header[104:108] = b"FEI1" if ext else b"\0\0\0\0"
    struct.pack_into(order + "i", header, 108, 20140)
    header[208:212] = b"MAP "
    header[212:216] = stamp
    struct.pack_into(order + "i", header, 220, 1)
    header[224:244] = b"fuzz seed".ljust(20, b" ")
    count = nx * ny * nz * bands
    if code in "fe":
        values = [float(i % 7) - 2.5 for i in range(count)]
    elif code == "b":
        values = [(i * 37) % 256 - 128 for i in range(count)]
    elif code == "H":
        values = [(i * 4099) % 65536 for i in range(count)]
    else:
        values = [(i * 4099) % 65536 - 32768 for i in range(count)]
    return bytes(header) + ext + struct.pack(order + code * count, *values)


def plate(width, height, order="L", trailing=b""):
    fmt = "<" if order == "L" else ">"
    header = bytearray(32)
    header[0:4] = b"IPLT"
    header[4:5] = order.encode()
    header[5] = 1
    struct.pack_into(fmt + "IIf", header, 8, width, height, 25.0)
    samples = [(x * 0x10 + y * 0x100 + 1) & 0xFFFF for y in range(height) for x in range(width)]
    return bytes(header) + struct.pack(fmt + "H" * len(samples), *samples) + trailing


def pixel_script(rng, mode_index, n, steps):
    """Mode selector, three axis sizes, then steps of the script language of
    pixel_services_fuzz.cpp; the fuzzer finds the rest of the language."""
    out = bytearray([mode_index, *n])
    for _ in range(steps):
        out.append(rng.randrange(256))
        out.extend(rng.randrange(256) for _ in range(rng.randrange(4, 24)))
    return bytes(out)


def write(target, name, data):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    write("mrc_file_read", "mode0_le.mrc", mrc_file(0, 3, 2, 1))
    write("mrc_file_read", "mode1_be.mrc", mrc_file(1, 2, 3, 1, ">", b"\x11\x11\x00\x00"))
    write("mrc_file_read", "mode2_exthdr.mrc", mrc_file(2, 2, 2, 2, ext=bytes(range(16))))
    write("mrc_file_read", "mode3_fft.mrc", mrc_file(3, 2, 2, 1, stamp=b"\x44\x41\x00\x00"))
    write("mrc_file_read", "mode4_fft_be.mrc", mrc_file(4, 3, 2, 1, ">", b"\x11\x11\x00\x00"))
    write("mrc_file_read", "mode6_nostamp.mrc", mrc_file(6, 2, 2, 1, stamp=b"\0\0\0\0"))
    write("mrc_file_read", "mode12_half.mrc", mrc_file(12, 4, 1, 1, stamp=b"\x44\x00\x00\x00"))

    # Headers that claim far more than the file holds: refused without
    # taking storage of the claimed size.
    huge = bytearray(mrc_file(0, 4, 4, 1))
    struct.pack_into("<i", huge, 0, 2**31 - 1)
    write("mrc_file_read", "huge_claim_short.mrc", bytes(huge))
    huge_plate = bytearray(plate(3, 2))
    struct.pack_into("<II", huge_plate, 8, 65536, 65536)
    write("large_ip_read", "huge_claim_short.ip", bytes(huge_plate))

    write("large_ip_read", "little_3x2.ip", plate(3, 2))
    write("large_ip_read", "big_2x2.ip", plate(2, 2, "B"))
    write("large_ip_read", "little_1x1_trailing.ip", plate(1, 1, trailing=b"\xff" * 5))

    rng = random.Random(11)
    for mode_index, name in enumerate(["char", "short", "float", "cshort", "cfloat", "ushort", "half"]):
        write("pixel_services", "%s.bin" % name, pixel_script(rng, mode_index, (3, 2, 2), 24))
    write("pixel_services", "float_empty_axis.bin", pixel_script(rng, 2, (4, 0, 1), 6))


if __name__ == "__main__":
    main()
