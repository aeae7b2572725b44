#!/usr/bin/env python3
"""Renders the skin pieces of the list view, its header and its scroll bars.

Every piece is drawn pixel by pixel from the palette below and written as an
uncompressed 24-bit bitmap res/bitmaps/<id>.bmp. The pieces are tiny and get
stretched by the controls along one axis, so slices carry detail only across
the stretch direction.

    python3 res/art-controls/render_controls.py [output-dir]
"""
import os
import struct
import sys

# The launcher's palette: deep night blue to indigo, warm gold, off-white.
NIGHT = (14, 18, 44)
INDIGO = (58, 52, 120)
INDIGO_LIGHT = (96, 92, 170)
STEEL_LIGHT = (206, 210, 232)
STEEL = (156, 162, 202)
GOLD = (226, 180, 84)
GOLD_LIGHT = (250, 220, 140)
GOLD_DARK = (150, 106, 40)
OFF_WHITE = (240, 236, 224)


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def canvas(w, h, fill=NIGHT):
    return [[fill for _ in range(w)] for _ in range(h)]


def write_bmp(path, px):
    h = len(px)
    w = len(px[0])
    stride = (w * 3 + 3) & ~3
    data = bytearray()
    for y in range(h - 1, -1, -1):  # bottom-up rows
        row = bytearray()
        for (r, g, b) in px[y]:
            row += bytes((b, g, r))
        row += b"\0" * (stride - len(row))
        data += row
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


# Header: a pale steel band (black column titles read on it) with a gold
# rule along the bottom.
def header_colour(y, h=12):
    if y == h - 1:
        return GOLD_DARK
    if y == 0:
        return OFF_WHITE
    return mix(STEEL_LIGHT, STEEL, (y - 1) / (h - 3))


def header_slice():  # 225, 1 x 12
    return [[header_colour(y)] for y in range(12)]


def header_right_cap():  # 224, 2 x 12: the shaded edge closing a column
    px = canvas(2, 12)
    for y in range(12):
        px[y][0] = mix(header_colour(y), INDIGO, 0.55)
        px[y][1] = INDIGO if y < 11 else GOLD_DARK
    return px


def header_left_cap():  # 226, 2 x 12: the bright edge opening the first column
    px = canvas(2, 12)
    for y in range(12):
        px[y][0] = GOLD if 0 < y < 11 else GOLD_DARK
        px[y][1] = mix(header_colour(y), OFF_WHITE, 0.5)
    return px


# Scroll bars: indigo buttons with a gold arrow, a night-blue track and a
# gold thumb with grip lines.
def button(w, h, vertical):
    px = canvas(w, h)
    for y in range(h):
        for x in range(w):
            t = x / (w - 1) if vertical else y / (h - 1)
            px[y][x] = mix(INDIGO_LIGHT, INDIGO, t)
    for x in range(w):
        px[0][x] = mix(INDIGO_LIGHT, OFF_WHITE, 0.4)
        px[h - 1][x] = NIGHT
    for y in range(h):
        px[y][0] = mix(INDIGO_LIGHT, OFF_WHITE, 0.4)
        px[y][w - 1] = NIGHT
    return px


def arrow(px, direction):
    h = len(px)
    w = len(px[0])
    cx = (w - 1) / 2.0
    cy = (h - 1) / 2.0
    for y in range(h):
        for x in range(w):
            # Distance along and across the arrow's axis from its centre.
            if direction in ("left", "right"):
                along = (x - cx) if direction == "right" else (cx - x)
                across = abs(y - cy)
            else:
                along = (y - cy) if direction == "down" else (cy - y)
                across = abs(x - cx)
            # A triangle 5 px long with its tip at along = +2.5.
            if -2.5 <= along <= 2.5 and across <= (2.5 - along) * 0.8:
                px[y][x] = GOLD_LIGHT if across < 1 else GOLD
    return px


def thumb(w, h, vertical):
    px = canvas(w, h)
    for y in range(h):
        for x in range(w):
            t = x / (w - 1) if vertical else y / (h - 1)
            px[y][x] = mix(GOLD_LIGHT, GOLD_DARK, t)
    for x in range(w):
        px[0][x] = GOLD_LIGHT
        px[h - 1][x] = mix(GOLD_DARK, NIGHT, 0.5)
    for y in range(h):
        px[y][0] = GOLD_LIGHT
        px[y][w - 1] = mix(GOLD_DARK, NIGHT, 0.5)
    # Three grip lines across the middle.
    if vertical:
        for k in (-3, 0, 3):
            for x in range(3, w - 3):
                px[h // 2 + k][x] = GOLD_DARK
    else:
        for k in (-3, 0, 3):
            for y in range(3, h - 3):
                px[y][w // 2 + k] = GOLD_DARK
    return px


def track_slice(vertical):  # a groove, shaded across the bar
    n = 12
    cols = []
    for i in range(n):
        edge = min(i, n - 1 - i)
        cols.append(mix(NIGHT, INDIGO, 0.15 + 0.12 * edge) if edge > 0 else INDIGO)
    if vertical:  # 233, 12 x 1
        return [cols]
    return [[c] for c in cols]  # 229, 1 x 12


def cap(w, h, top):  # 235 top cap 12 x 11, 231 bottom cap 11 x 11
    px = canvas(w, h)
    for y in range(h):
        for x in range(w):
            t = y / (h - 1) if top else 1 - y / (h - 1)
            px[y][x] = mix(INDIGO, NIGHT, t)
    rule = h - 1 if top else 0
    for x in range(1, w - 1):
        px[rule][x] = GOLD_DARK
    # A small gold stud in the middle.
    cx, cy = w // 2, h // 2
    for (dx, dy) in ((0, 0), (-1, 0), (1, 0), (0, -1), (0, 1)):
        px[cy + dy][cx + dx] = GOLD if (dx, dy) != (0, 0) else GOLD_LIGHT
    return px


PIECES = {
    224: header_right_cap,
    225: header_slice,
    226: header_left_cap,
    227: lambda: arrow(button(26, 12, False), "left"),
    228: lambda: arrow(button(26, 12, False), "right"),
    229: lambda: track_slice(False),
    230: lambda: thumb(26, 12, False),
    231: lambda: cap(11, 11, False),
    232: lambda: arrow(button(12, 26, True), "down"),
    233: lambda: track_slice(True),
    234: lambda: thumb(12, 26, True),
    235: lambda: cap(12, 11, True),
    137: lambda: arrow(button(12, 26, True), "up"),
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "bitmaps")
    os.makedirs(out, exist_ok=True)
    for ident, draw in PIECES.items():
        write_bmp(os.path.join(out, "%d.bmp" % ident), draw())


if __name__ == "__main__":
    main()
