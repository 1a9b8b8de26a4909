#!/usr/bin/env python3
"""Draws the programs' icon and writes it as a Windows .ico file.

The picture is described by shapes in a unit square (an amber tile with
three server units, each with a green light and two vents) and rendered at
every size the icon carries, with 4 x 4 samples per pixel. 16, 24, 32 and
48 pixels are stored as 32-bit bitmaps, 256 pixels as PNG.

Usage: jov_icon.py OUT.ico [PREVIEW.png]
"""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)
SAMPLES = 4

AMBER_TOP = (0xF7, 0xBE, 0x45)
AMBER_BOTTOM = (0xD4, 0x7A, 0x22)
EDGE = (0x7A, 0x41, 0x10)
UNIT = (0x26, 0x2A, 0x35)
VENT = (0x5E, 0x66, 0x78)
LIGHT = (0x52, 0xE3, 0x7F)


def in_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(x, y):
    """The colour (r, g, b) at a point of the unit square, or None (clear)."""
    if not in_round_rect(x, y, 0.04, 0.04, 0.96, 0.96, 0.18):
        return None
    if not in_round_rect(x, y, 0.075, 0.075, 0.925, 0.925, 0.15):
        return EDGE
    for top in (0.20, 0.41, 0.62):
        bottom = top + 0.17
        if in_round_rect(x, y, 0.17, top, 0.83, bottom, 0.04):
            mid = (top + bottom) / 2
            if (x - 0.29) ** 2 + (y - mid) ** 2 <= 0.045 ** 2:
                return LIGHT
            for vent in (mid - 0.03, mid + 0.03):
                if 0.44 <= x <= 0.75 and abs(y - vent) <= 0.012:
                    return VENT
            return UNIT
    t = (y - 0.075) / 0.85
    return tuple(round(a + (b - a) * t) for a, b in zip(AMBER_TOP, AMBER_BOTTOM))


def render(size):
    """Rows of (r, g, b, a) pixels, top row first."""
    rows = []
    n = SAMPLES * SAMPLES
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size)
                    if c is not None:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            if a:
                row.append((r // a, g // a, b // a, a * 255 // n))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def bitmap_entry(rows):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    return header + bytes(pixels) + bytes(mask_row * size)


def png(rows):
    size = len(rows)
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for px in row:
            raw += bytes(px)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def icon(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png(rows) if size >= 256 else bitmap_entry(rows)))
        if size == 256 and len(sys.argv) == 3:
            with open(sys.argv[2], "wb") as f:
                f.write(png(rows))
    with open(sys.argv[1], "wb") as f:
        f.write(icon(images))


if __name__ == "__main__":
    main()
