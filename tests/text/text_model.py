#!/usr/bin/env python3
"""A reference model of one line of text in a bitmap font, drawn as the run renderer draws it: the font's size file
read on its own, the measure with the style's corrections, the block, bold, italic, underline, shadow, edge and fill.

    text_model.py < CASES

Each line of CASES: SIZEFILE HEXTEXT FLAGS COLOUR SHADOWCOLOUR EDGECOLOUR SHADOWSIZE SHADOWDIR EDGESIZE (numbers
decimal or 0x hex). For each case prints "W H XOFF YOFF", then H rows of W blank-separated tokens: "." where nothing
was drawn, else the pixel as RRGGBB, followed by "/AA" (its alpha) when the image has an alpha plane; then "=".
"""
import struct
import sys

BOLD, ITALIC, UNDERLINED, SHADOW, EDGE = 2, 4, 8, 32, 64


def read_font(path):
    data = open(path, "rb").read()
    assert struct.unpack_from(">H", data, 50)[0] == 0x0F80
    height, style, flags, width, baseline, _smear, _acc, first, last = struct.unpack_from(">HBBHHHHBB", data, 110)
    glyph_ptr, modulo, loc_ptr, space_ptr, kern_ptr = struct.unpack_from(">IHIII", data, 124)
    n = last - first + 2
    glyphs = data[glyph_ptr + 32:glyph_ptr + 32 + modulo * height]
    locs = [struct.unpack_from(">HH", data, loc_ptr + 32 + 4 * k) for k in range(n)]
    spacing = [struct.unpack_from(">h", data, space_ptr + 32 + 2 * k)[0] for k in range(n)] if space_ptr else None
    kerning = [struct.unpack_from(">h", data, kern_ptr + 32 + 2 * k)[0] for k in range(n)] if kern_ptr else None
    return dict(height=height, flags=flags, width=width, baseline=baseline, first=first, last=last, modulo=modulo,
                glyphs=glyphs, locs=locs, spacing=spacing, kerning=kerning)


def entry(f, c):
    return c - f["first"] if f["first"] <= c <= f["last"] else f["last"] - f["first"] + 1


def kern(f, e):
    return f["kerning"][e] if f["kerning"] else 0


def space(f, e):
    return f["spacing"][e] if f["spacing"] else f["width"]


def measure(f, text, flags, shadow_size, shadow_dir, edge_size):
    h, b = f["height"], f["baseline"]
    if not (f["flags"] & 0x20) and f["spacing"] is None and f["kerning"] is None:
        width = len(text) * f["width"]
        min_x, max_x = 0, width - 1
    else:
        lo = hi = pen = 0
        width = 0
        for c in text:
            e = entry(f, c)
            at = pen + kern(f, e)
            pen = at + space(f, e)
            width += kern(f, e) + space(f, e)
            for v in (at, at + f["locs"][e][1], pen):
                lo, hi = min(lo, v), max(hi, v)
        min_x, max_x = lo, hi - (1 if text else 0)
    if flags & BOLD:
        max_x += 1
    if flags & ITALIC:
        max_x += b // 2
        min_x -= (h - b) // 2
    advance = max_x + 1 if max_x + 1 >= width else width
    top = bottom = left = right = 0
    if flags & EDGE:
        top, left, bottom, right = -edge_size, -edge_size, edge_size, edge_size
    if flags & SHADOW:
        ox, oy = shadow_offset(shadow_size, shadow_dir)
        left += min(ox, 0)
        right += max(ox, 0)
        top += min(oy, 0)
        bottom += max(oy, 0)
    return dict(width=width, min_x=min_x, max_x=max_x, advance=advance, top=top, bottom=bottom, left=left,
                right=right)


def shadow_offset(s, d):
    return {0: (0, -s), 1: (s, -s), 2: (s, 0), 4: (0, s), 5: (-s, s), 6: (-s, 0), 7: (-s, -s)}.get(d, (s, s))


def glyph_bit(f, x, y):
    return (f["glyphs"][y * f["modulo"] + x // 8] >> (7 - x % 8)) & 1


def main():
    for line in sys.stdin:
        if line.strip():
            draw_case(line.split())
            print("=")


def draw_case(args):
    path, hextext = args[0], args[1]
    flags, colour, shadow_colour, edge_colour, shadow_size, shadow_dir, edge_size = (int(a, 0) for a in args[2:9])
    f = read_font(path)
    text = bytes.fromhex(hextext)
    h, b = f["height"], f["baseline"]
    m = measure(f, text, flags, shadow_size, shadow_dir, edge_size)

    # The block of the one run at pen 0 on line 0.
    min_x = min(0, min(m["min_x"], 0) + m["left"])
    min_y = min(0, m["top"])
    bottom = max(0, m["bottom"])
    right = max(0, m["advance"] + m["right"])
    width, height = right - min_x, h + 1 + bottom - min_y
    alpha = any(c >> 24 for c in [colour] + ([shadow_colour] if flags & SHADOW else []) +
                ([edge_colour] if flags & EDGE else []))

    # The glyphs, at (-d, 0) in a plane of the block's width and font height + 1 rows.
    d = min(m["min_x"], 0)
    rows = h + 1
    plane = [[0] * width for _ in range(rows)]
    pen = -d
    for c in text:
        e = entry(f, c)
        pen += kern(f, e)
        off, w = f["locs"][e]
        for y in range(h):
            for x in range(w):
                if glyph_bit(f, off + x, y) and 0 <= pen + x < width:
                    plane[y][pen + x] = 1
        pen += space(f, e)
    if flags & (BOLD | ITALIC):
        styled = [[0] * width for _ in range(rows)]
        for r in range(rows):
            shift = (b - 1 - r) // 2 if flags & ITALIC else 0
            for x in range(width):
                if plane[r][x]:
                    for k in ((0, 1) if flags & BOLD else (0,)):
                        if 0 <= x + shift + k < width:
                            styled[r][x + shift + k] = 1
        plane = styled
    if flags & UNDERLINED:
        g = h - b
        t = max(1, g // 3) if g >= 1 else 1
        row = b + t if g >= 1 else b
        for y in range(row, min(row + t, rows)):
            for x in range(max(-d, 0), min(-d + m["width"], width)):
                plane[y][x] = 1

    pixels = [[None] * width for _ in range(height)]

    def draw(px, py, c):
        for y in range(rows):
            for x in range(width):
                if plane[y][x] and 0 <= px + x < width and 0 <= py + y < height:
                    pixels[py + y][px + x] = c

    bx, by = d - min_x, -min_y
    e = edge_size
    if flags & SHADOW:
        ox, oy = shadow_offset(shadow_size, shadow_dir)
        if flags & EDGE:
            for sy in range(2 * e + 1):
                for sx in range(2 * e + 1):
                    draw(bx + ox - e + sx, by + oy - e + sy, shadow_colour)
        else:
            draw(bx + ox, by + oy, shadow_colour)
    if flags & EDGE:
        for sy in range(2 * e + 1):
            for sx in range(2 * e + 1):
                draw(bx - e + sx, by - e + sy, edge_colour)
    draw(bx, by, colour)

    print(width, height, min_x, min_y)
    for row in pixels:
        out = []
        for c in row:
            if c is None:
                out.append(".")
            elif alpha:
                out.append("%06X/%02X" % (c & 0xFFFFFF, 255 - (c >> 24)))
            else:
                out.append("%06X" % (c & 0xFFFFFF))
        print(" ".join(out))


if __name__ == "__main__":
    main()
