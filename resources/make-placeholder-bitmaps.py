#!/usr/bin/env python3
"""Writes the editor's five bitmaps as 24-bit uncompressed BMP files.

Placeholders of the right sizes until the panel's artwork takes their place:
flat shapes that show where each bitmap goes. Usage:

    make-placeholder-bitmaps.py OUTPUT_DIR

writes OUTPUT_DIR/<id>.bmp for every id; the same files on every run.
"""
import os
import struct
import sys

# id: (width, height), as in ResourceIds.h
SIZES = {
    10001: (450, 365),  # background
    10003: (32, 153),   # slider body
    10004: (32, 27),    # slider handle
    10005: (75, 15),    # voice-count menu
    10012: (70, 15),    # read-out
}

PANEL = (0x2B, 0x33, 0x3D)
STRIP = (0x1B, 0x21, 0x29)
FRAME = (0x5A, 0x66, 0x73)
GROOVE = (0x10, 0x14, 0x18)
HANDLE = (0xC8, 0xCE, 0xD4)
BAR = (0x1E, 0x4F, 0x9A)


def pixel_of(bitmap_id, x, y, w, h):
    """The colour (r, g, b) of pixel (x, y), y from the top."""
    edge = x == 0 or y == 0 or x == w - 1 or y == h - 1
    if bitmap_id == 10001:
        if edge:
            return FRAME
        return STRIP if y < 40 else PANEL
    if bitmap_id == 10003:
        return GROOVE if 13 <= x < 19 else PANEL
    if bitmap_id == 10004:
        if edge:
            return FRAME
        return GROOVE if y == h // 2 else HANDLE
    return FRAME if edge else BAR


def bmp(bitmap_id, w, h):
    row_size = (3 * w + 3) // 4 * 4
    rows = []
    for y in range(h - 1, -1, -1):  # bottom-up
        row = bytearray()
        for x in range(w):
            r, g, b = pixel_of(bitmap_id, x, y, w, h)
            row += bytes((b, g, r))
        row += bytes(row_size - len(row))
        rows.append(bytes(row))
    pixels = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + pixels


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: make-placeholder-bitmaps.py OUTPUT_DIR\n")
        return 2
    out = sys.argv[1]
    try:
        os.makedirs(out, exist_ok=True)
        for bitmap_id, (w, h) in SIZES.items():
            path = os.path.join(out, "%d.bmp" % bitmap_id)
            with open(path + ".part", "wb") as f:
                f.write(bmp(bitmap_id, w, h))
            os.replace(path + ".part", path)
    except OSError as e:
        sys.stderr.write("make-placeholder-bitmaps.py: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
