#!/usr/bin/env python3
"""Writes the launcher window's skin as SVG sources and renders them to the
bitmaps the program embeds.

    python3 res/art/make_art.py            # write svg/ and render bitmaps
    python3 res/art/make_art.py --svg-only # only (re)write the SVG sources

Palette: deep night blue to indigo, warm gold accents and fills, off-white
titles. Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert.
Outputs: res/bitmaps/<id>.bmp (24-bit; the bar fills 175/176 8-bit palette)
and res/icons/128_<size>.png.
"""
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
RES = os.path.dirname(HERE)
SVG_DIR = os.path.join(HERE, "svg")
BMP_DIR = os.path.join(RES, "bitmaps")
ICON_DIR = os.path.join(RES, "icons")

NIGHT = "#0e122c"
NIGHT_DEEP = "#080a1c"
INDIGO = "#3a3478"
INDIGO_LIGHT = "#605caa"
STEEL = "#9ca2ca"
GOLD = "#e2b454"
GOLD_LIGHT = "#fadc8c"
GOLD_DARK = "#966a28"
OFF_WHITE = "#f0ece0"
PANEL = "#0f0f0f"

TITLE_FONT = "NanumSquareRound"
TEXT_FONT = "NanumGothic"


def svg(w, h, body, defs=""):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
            f'viewBox="0 0 {w} {h}">\n<defs>{defs}</defs>\n{body}\n</svg>\n')


# The emblem: a gold crescent over a peak inside a ring; used for the logo,
# the notice card and the icon.
def emblem(cx, cy, r, ring=GOLD, moon=GOLD_LIGHT, peak=OFF_WHITE, bg=NIGHT):
    return f'''
<circle cx="{cx}" cy="{cy}" r="{r}" fill="{bg}" stroke="{ring}" stroke-width="{max(1, r*0.12):.2f}"/>
<path d="M {cx - r*0.62:.2f} {cy + r*0.45:.2f} L {cx - r*0.12:.2f} {cy - r*0.25:.2f}
         L {cx + r*0.12:.2f} {cy + r*0.05:.2f} L {cx + r*0.3:.2f} {cy - r*0.12:.2f}
         L {cx + r*0.62:.2f} {cy + r*0.45:.2f} Z" fill="{peak}"/>
<circle cx="{cx + r*0.22:.2f}" cy="{cy - r*0.38:.2f}" r="{r*0.3:.2f}" fill="{moon}"/>
<circle cx="{cx + r*0.34:.2f}" cy="{cy - r*0.46:.2f}" r="{r*0.26:.2f}" fill="{bg}"/>
'''


def stars(seed, count, x0, y0, x1, y1):
    out = []
    state = seed
    for _ in range(count):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        x = x0 + state % (x1 - x0)
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        y = y0 + state % (y1 - y0)
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        r = 0.5 + (state % 10) / 10.0
        o = 0.35 + (state % 7) / 10.0
        out.append(f'<circle cx="{x}" cy="{y}" r="{r:.1f}" fill="{OFF_WHITE}" opacity="{o:.2f}"/>')
    return "\n".join(out)


def background():
    defs = f'''
<linearGradient id="sky" x1="0" y1="0" x2="0.35" y2="1">
  <stop offset="0" stop-color="{NIGHT_DEEP}"/><stop offset="0.55" stop-color="{NIGHT}"/>
  <stop offset="1" stop-color="{INDIGO}"/></linearGradient>
<radialGradient id="glow" cx="0.5" cy="0.5" r="0.5">
  <stop offset="0" stop-color="{GOLD_LIGHT}" stop-opacity="0.55"/>
  <stop offset="1" stop-color="{GOLD_LIGHT}" stop-opacity="0"/></radialGradient>
<mask id="crescent"><rect width="700" height="450" fill="white"/>
  <circle cx="624" cy="94" r="42" fill="black"/></mask>
<linearGradient id="panel" x1="0" y1="0" x2="0" y2="1">
  <stop offset="0" stop-color="#161616"/><stop offset="0.5" stop-color="{PANEL}"/>
  <stop offset="1" stop-color="#141414"/></linearGradient>
<linearGradient id="card" x1="0" y1="0" x2="0" y2="1">
  <stop offset="0" stop-color="#1b1f45"/><stop offset="1" stop-color="#12153a"/></linearGradient>
<linearGradient id="rule" x1="0" y1="0" x2="1" y2="0">
  <stop offset="0" stop-color="{GOLD}" stop-opacity="0"/><stop offset="0.2" stop-color="{GOLD}"/>
  <stop offset="0.8" stop-color="{GOLD}"/><stop offset="1" stop-color="{GOLD}" stop-opacity="0"/>
</linearGradient>'''
    body = f'''
<rect width="700" height="450" fill="url(#sky)"/>
{stars(7, 90, 0, 0, 700, 300)}
<!-- moon and mountains in the right column -->
<circle cx="600" cy="110" r="120" fill="url(#glow)"/>
<circle cx="600" cy="110" r="46" fill="{GOLD_LIGHT}" mask="url(#crescent)"/>
<path d="M 430 300 L 505 205 L 540 240 L 590 170 L 650 245 L 700 210 L 700 450 L 430 450 Z"
      fill="#1c1a4a"/>
<path d="M 470 330 L 540 260 L 580 290 L 630 235 L 700 300 L 700 450 L 470 450 Z"
      fill="#2a2666"/>
<path d="M 590 170 L 603 186 L 596 184 L 590 194 L 584 182 L 577 187 Z" fill="{OFF_WHITE}" opacity="0.8"/>
<!-- logo -->
{emblem(62, 62, 30)}
<text x="104" y="76" font-family="{TITLE_FONT}" font-weight="bold" font-size="40"
      fill="{OFF_WHITE}" letter-spacing="6">MORVI</text>
<text x="107" y="98" font-family="{TEXT_FONT}" font-size="13" fill="{GOLD}"
      letter-spacing="3">ONLINE · 모르비 온라인</text>
<rect x="40" y="118" width="400" height="1" fill="url(#rule)"/>
<!-- web button rail -->
<rect x="111" y="141" width="186" height="25" rx="4" fill="{NIGHT_DEEP}" opacity="0.65"/>
<!-- notice card (seen when no notice page is shown) -->
<rect x="48" y="200" width="374" height="121" rx="6" fill="{NIGHT_DEEP}" stroke="{GOLD_DARK}"
      stroke-width="1.5"/>
<rect x="53" y="209" width="364" height="103" fill="url(#card)"/>
<text x="60" y="196" font-family="{TEXT_FONT}" font-weight="bold" font-size="10" fill="{GOLD}"
      letter-spacing="2">NOTICE · 공지사항</text>
{emblem(235, 250, 22, ring=GOLD_DARK, moon=GOLD, peak=STEEL, bg="#161a40")}
<text x="235" y="294" text-anchor="middle" font-family="{TEXT_FONT}" font-size="11"
      fill="{STEEL}" letter-spacing="1">모험이 기다립니다 · Adventure awaits</text>
<!-- status panel behind the text rows and bars -->
<rect x="40" y="344" width="466" height="100" rx="6" fill="url(#panel)" stroke="{GOLD_DARK}"
      stroke-width="1.5"/>
<rect x="49" y="372" width="445" height="13" fill="#050505" stroke="{GOLD_DARK}" stroke-width="1"/>
<rect x="49" y="404" width="445" height="13" fill="#050505" stroke="{GOLD_DARK}" stroke-width="1"/>
<!-- frame around the Game Start / Cancel spot -->
<rect x="517" y="282" width="146" height="150" rx="10" fill="{NIGHT_DEEP}" opacity="0.7"
      stroke="{GOLD_DARK}" stroke-width="1.5"/>
<!-- exit corner -->
<rect x="664" y="4" width="32" height="26" rx="4" fill="{NIGHT_DEEP}" opacity="0.7"/>
<rect x="0.5" y="0.5" width="699" height="449" fill="none" stroke="{GOLD_DARK}"/>
'''
    return svg(700, 450, body, defs)


START_STATES = {
    # id: (ring, face top, face bottom, title colour, sub colour, pressed)
    167: (GOLD, "#4a44a0", "#221e5c", OFF_WHITE, GOLD_LIGHT, False),
    168: (GOLD_LIGHT, "#5d57c0", "#2c2772", GOLD_LIGHT, OFF_WHITE, True),
    169: ("#555a7a", "#2a2c44", "#1a1b2e", "#7c809c", "#62667e", False),
}


def big_button(ring, top, bottom, title_colour, sub_colour, pressed, title, sub):
    dy = 2 if pressed else 0
    defs = f'''<linearGradient id="face" x1="0" y1="0" x2="0" y2="1">
  <stop offset="0" stop-color="{top}"/><stop offset="1" stop-color="{bottom}"/></linearGradient>'''
    body = f'''
<rect width="134" height="138" fill="{NIGHT_DEEP}"/>
<rect x="3" y="{3 + dy}" width="128" height="130" rx="12" fill="url(#face)" stroke="{ring}" stroke-width="3"/>
<rect x="9" y="{9 + dy}" width="116" height="118" rx="8" fill="none" stroke="{ring}" stroke-opacity="0.45"/>
{emblem(67, 48 + dy, 22, ring=ring, moon=ring, peak=title_colour, bg=bottom)}
<text x="67" y="{94 + dy}" text-anchor="middle" font-family="{TITLE_FONT}" font-weight="bold"
      font-size="17" fill="{title_colour}" letter-spacing="1">{title}</text>
<text x="67" y="{114 + dy}" text-anchor="middle" font-family="{TEXT_FONT}" font-weight="bold"
      font-size="13" fill="{sub_colour}">{sub}</text>'''
    return svg(134, 138, body, defs)


CANCEL_STATES = {
    201: (GOLD_DARK, "#3a2f5c", "#1c1634", OFF_WHITE, GOLD, False),
    200: (GOLD, "#4c3e76", "#241c44", GOLD_LIGHT, OFF_WHITE, True),
}


def exit_button(pressed):
    face = INDIGO_LIGHT if pressed else "#1c1a4a"
    cross = GOLD_LIGHT if pressed else GOLD
    body = f'''
<rect width="20" height="18" fill="{NIGHT_DEEP}"/>
<rect x="0.5" y="0.5" width="19" height="17" rx="3" fill="{face}" stroke="{GOLD_DARK}"/>
<path d="M 6 5 L 14 13 M 14 5 L 6 13" stroke="{cross}" stroke-width="2" stroke-linecap="round"/>'''
    return svg(20, 18, body)


def link_button(w, label, state):
    colours = {
        "normal": (GOLD, "#1c1a4a", GOLD_DARK),
        "pressed": (NIGHT_DEEP, GOLD, GOLD_LIGHT),
        "disabled": ("#5a5e78", "#14162c", "#2c2e44"),
    }
    text, face, edge = colours[state]
    body = f'''
<rect width="{w}" height="17" fill="{NIGHT_DEEP}"/>
<rect x="0.5" y="0.5" width="{w - 1}" height="16" rx="3" fill="{face}" stroke="{edge}"/>
<text x="{w / 2}" y="12.5" text-anchor="middle" font-family="{TEXT_FONT}" font-weight="bold"
      font-size="10" fill="{text}" letter-spacing="1">{label}</text>'''
    return svg(w, 17, body)


def bar(top, mid, bottom):
    # Vertical gradient only: the bitmap is stretched along x.
    defs = f'''<linearGradient id="fill" x1="0" y1="0" x2="0" y2="1">
  <stop offset="0" stop-color="{top}"/><stop offset="0.45" stop-color="{mid}"/>
  <stop offset="1" stop-color="{bottom}"/></linearGradient>'''
    return svg(5, 10, '<rect width="5" height="10" fill="url(#fill)"/>', defs)


def icon():
    return svg(64, 64, f'<rect width="64" height="64" rx="12" fill="{NIGHT}"/>'
               + emblem(32, 32, 27, ring=GOLD, moon=GOLD_LIGHT, peak=OFF_WHITE, bg=NIGHT))


def sources():
    out = {"146": background()}
    for i, s in START_STATES.items():
        out[str(i)] = big_button(*s, "GAME START", "게임시작")
    for i, s in CANCEL_STATES.items():
        out[str(i)] = big_button(*s, "CANCEL", "패치 취소")
    out["170"] = exit_button(False)
    out["171"] = exit_button(True)
    for ids, w, label in (((190, 188, 192), 94, "HOMEPAGE"), ((206, 205, 207), 78, "WIKI")):
        for i, state in zip(ids, ("normal", "pressed", "disabled")):
            out[str(i)] = link_button(w, label, state)
    out["175"] = bar(GOLD_LIGHT, GOLD, GOLD_DARK)          # total
    out["176"] = bar("#fff2c8", GOLD_LIGHT, "#c8963c")     # current file
    out["icon128"] = icon()
    return out


def run(*cmd):
    subprocess.run(cmd, check=True)


def write_bmp8(png, target):
    """An uncompressed 8-bit palette bitmap (the bar fills are 8 bits per pixel)."""
    size = subprocess.run(["identify", "-format", "%w %h", png], check=True,
                          capture_output=True, text=True).stdout.split()
    w, h = int(size[0]), int(size[1])
    raw = subprocess.run(["convert", png, "-background", "black", "-flatten", "rgb:-"],
                         check=True, capture_output=True).stdout
    pixels = [tuple(raw[i:i + 3]) for i in range(0, w * h * 3, 3)]
    palette = sorted(set(pixels))
    index = {c: i for i, c in enumerate(palette)}
    stride = (w + 3) & ~3
    data = bytearray()
    for y in range(h - 1, -1, -1):  # bottom-up rows
        row = bytes(index[pixels[y * w + x]] for x in range(w))
        data += row + b"\0" * (stride - w)
    table = b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    table += b"\0" * (4 * 256 - len(table))
    offset = 14 + 40 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 0, len(data), 2835, 2835, 256, 0)
    with open(target, "wb") as f:
        f.write(header + info + table + data)


def render(name, path):
    png = os.path.join(SVG_DIR, name + ".png")
    if name == "icon128":
        os.makedirs(ICON_DIR, exist_ok=True)
        for size in (16, 32, 48, 64):
            run("rsvg-convert", "-w", str(size), "-h", str(size), path, "-o",
                os.path.join(ICON_DIR, f"128_{size}.png"))
        return
    run("rsvg-convert", path, "-o", png)
    target = os.path.join(BMP_DIR, name + ".bmp")
    if name in ("175", "176"):
        write_bmp8(png, target)
    else:
        run("convert", png, "-background", "black", "-flatten", "-type", "TrueColor",
            "BMP3:" + target)
    os.remove(png)


def main():
    os.makedirs(SVG_DIR, exist_ok=True)
    os.makedirs(BMP_DIR, exist_ok=True)
    for name, text in sources().items():
        path = os.path.join(SVG_DIR, name + ".svg")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        if "--svg-only" not in sys.argv:
            render(name, path)


if __name__ == "__main__":
    main()
