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


# operations_fuzz.cpp: the counters' edges its size codes 0xf0.. name.
EDGES = [16777214, 16777215, 16777216, 16777217, 16777218, 33554431, 33554432, 33554433,
         33554434, -1, -2, 2**31 - 1, -2**31, 1000, 65536]
OPERATION_MODES = [0, 1, 2, 3, 4, 6, 12]


def size_code(v):
    if 0 <= v <= 8:
        return bytes([v])
    if v in EDGES:
        return bytes([0xF0 + EDGES.index(v)])
    return b"\xff" + struct.pack("<i", v)


def number(v):
    return b"\x00" + struct.pack("<f", v)


def record(storage, mode, values=None, n=None, header_mode=None, length=None):
    """An image of operations_fuzz.cpp: storage size and mode, its bytes (a
    pattern unless given), then what the header claims instead."""
    out = bytes([*storage, OPERATION_MODES.index(mode)])
    out += b"\x02" if values is None else b"\x01" + values
    flags = (n is not None) | (header_mode is not None) << 1 | (length is not None) << 2
    out += bytes([flags])
    if n is not None:
        out += b"".join(size_code(v) for v in n)
    if header_mode is not None:
        out += struct.pack("<i", header_mode)
    if length is not None:
        out += b"".join(number(v) for v in length)
    return out


def floats(values):
    return struct.pack("<%df" % len(values), *values)


def ctf_arguments(mode, window=None, astigmatism=0):
    low, high = window if window else (0.0, 0.0)
    return (bytes([mode & 0xFF]) + b"".join(number(v) for v in (200.0, 2.0, 15000.0, 0.1, 1.0, 0.1))
            + bytes([window is not None]) + number(low) + number(high) + bytes([astigmatism])
            + number(18000.0) + number(12000.0) + number(0.4))


def ssda_search(window, ref_n=None, threshold=None):
    (x0, y0), (x1, y1) = window
    return (b"\x04" + record((4, 4, 1), 2) + record((2, 2, 1), 2, n=ref_n)
            + number(x0) + number(y0) + number(x1) + number(y1)
            + (b"\x00" if threshold is None else b"\x01" + struct.pack("<d", threshold)) + number(0.0))


def operations():
    """Seeds reaching every operation, and the inputs that hung before the
    operations refused what their counters cannot step through."""
    regions = floats([1, 1, 0, 2, 1, 0, 0, 2, 0, 0, 3, 0, 4, 0, 3, 3])
    seeds = {
        "copy.bin": b"\x00" + record((4, 4, 1), 2) + b"\x00" + record((2, 3, 1), 1)
                    + number(1.5) + number(-1.0) + number(0.0),
        "copy_into_itself.bin": b"\x00" + record((3, 2, 2), 4) + b"\x01" + number(1.0) + number(0.0) + number(0.0),
        "sampling.bin": b"\x01" + record((4, 3, 2), 2, length=(2.0, 1.0, 1.0)) + number(1.0) + number(0.5)
                        + number(0.0) + bytes(12) + b"\x01",
        "area.bin": b"\x02" + record((4, 4, 1), 2, values=regions) + bytes(4),
        "ctf.bin": b"\x03" + record((4, 3, 1), 4) + ctf_arguments(1, (0.1, 0.3)),
        "ctf_astigmatism.bin": b"\x03" + record((3, 3, 1), 4, length=(1.5, 2.0, 1.0)) + ctf_arguments(0, None, 1),
        "ssda.bin": ssda_search(((0.0, 0.0), (3.0, 3.0))),
        "residual.bin": b"\x05" + record((4, 4, 1), 2) + record((2, 2, 1), 2) + number(-1.0) + number(2.0)
                        + number(0.0) + b"\x00",
    }
    hung = {
        "copy_source_of_2to25_columns.bin": b"\x00" + record((2, 2, 1), 2) + b"\x00"
                                            + record((1, 1, 1), 2, n=(33554432, 1, 1)) + bytes(15),
        "copy_empty_sections_beyond_2to24.bin": b"\x00" + record((2, 2, 1), 2) + b"\x00"
                                                + record((1, 1, 1), 2, n=(0, 0, 16777217)) + bytes(15),
        "sampling_output_beyond_2to24.bin": b"\x01" + record((2, 1, 1), 2, n=(16777218, 1, 1)) + bytes(28),
        "sampling_without_storage.bin": b"\x01" + record((2, 2, 1), 2, header_mode=5) + bytes(28),
        "area_image_beyond_2to24.bin": b"\x02" + record((2, 1, 1), 2, n=(16777217, 1, 1)) + bytes(4),
        "ctf_columns_of_2to25.bin": b"\x03" + record((2, 1, 1), 4, n=(33554432, 1, 1)) + ctf_arguments(0),
        "ctf_rows_beyond_2to25.bin": b"\x03" + record((2, 1, 1), 4, n=(-2, 33554433, 1)) + ctf_arguments(0),
        "ssda_window_to_2to25.bin": ssda_search(((0.0, 0.0), (33554432.0, 0.0))),
        "ssda_reference_beyond_2to24.bin": ssda_search(((0.0, 0.0), (1.0, 1.0)), ref_n=(16777217, 1, 1)),
    }
    for name, data in seeds.items():
        write("operations", name, data)
    for name, data in hung.items():
        write_regression("operations", name, data)


def write_regression(target, name, data):
    directory = os.path.join(HERE, "regressions", target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def write(target, name, data):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    write("mrc_file_read", "mode0_le.mrc", mrc_file(0, 3, 2, 1))
    imod = bytearray(mrc_file(0, 3, 2, 1))
    struct.pack_into("<ii", imod, 152, 1146047817, 0)  # IMOD's unsigned bytes
    write("mrc_file_read", "mode0_imod_unsigned.mrc", bytes(imod))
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
    # The batch services take any bytes as their script: a few random ones
    # for each mode of the first image.
    for mode_index, name in enumerate(["char", "short", "float", "cshort", "cfloat", "ushort", "half"]):
        write("pixel_batch", "%s.bin" % name, bytes([mode_index]) + bytes(rng.randrange(256) for _ in range(700)))

    operations()

    # Defocus files: the first byte sizes the message buffer, the rest is
    # the text (one number, three, or CTFFIND's seven a line).
    write("defocus_parse", "one.txt", b"\x40" + b"20000\n21000\n")
    write("defocus_parse", "three.txt", b"\x40" + b"# d1 d2 angle\n15000 15500 30.0\n\n15010\t15510\t-12.5e0\n")
    write("defocus_parse", "ctffind.txt", b"\x20" + b"# Output from CTFFIND\n1 15000 15500 30 0 0.1 4.2\n2 15010 15510 31 0.0 0.2 4.1\n")
    write("defocus_parse", "bad_word.txt", b"\x08" + b"15000 nan\n")
    write("defocus_parse", "ctffind_header.txt", b"\x40" + b"# Pixel size: 1.0 Angstroms ; acceleration voltage: 300.0 keV ; "
          b"spherical aberration: 2.70 mm ; amplitude contrast: 0.07\n1 15000 15500 30 0 0.1 4.2\n")


if __name__ == "__main__":
    main()
