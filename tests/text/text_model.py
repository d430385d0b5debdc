#!/usr/bin/env python3
"""A reference model of one line of text in a bitmap font, drawn as the run renderer draws it: the font's size file
read on its own (monochrome or colour), the measure with the style's corrections, the block, bold, italic,
underline, shadow, edge and fill.

    text_model.py < CASES

Each line of CASES: SIZEFILE, then for each run of the line HEXTEXT FLAGS COLOUR SHADOWCOLOUR EDGECOLOUR SHADOWSIZE
SHADOWDIR EDGESIZE (numbers decimal or 0x hex); each run begins where the previous one's width ends. For each case prints "W H XOFF YOFF", then H rows of W blank-separated tokens: "." where nothing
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
    glyphs = data[glyph_ptr + 32:glyph_ptr + 32 + modulo * height] if glyph_ptr else b""
    locs = [struct.unpack_from(">HH", data, loc_ptr + 32 + 4 * k) for k in range(n)]
    spacing = [struct.unpack_from(">h", data, space_ptr + 32 + 2 * k)[0] for k in range(n)] if space_ptr else None
    kerning = [struct.unpack_from(">h", data, kern_ptr + 32 + 2 * k)[0] for k in range(n)] if kern_ptr else None
    font = dict(height=height, flags=flags, width=width, baseline=baseline, first=first, last=last, modulo=modulo,
                glyphs=glyphs, locs=locs, spacing=spacing, kerning=kerning, colours=None)
    if style & 0x40:
        # A colour font: each pixel's colour index has bit k set where the k-th picked plane is set; index 0 is
        # transparent. Colours are 0x0RGB, each component repeated.
        depth, pick = data[144], data[148]
        table = struct.unpack_from(">I", data, 150)[0] + 32
        count, colours_ptr = struct.unpack_from(">HI", data, table + 2)
        colours = []
        for k in range(count):
            c = struct.unpack_from(">H", data, colours_ptr + 32 + 2 * k)[0]
            colours.append(((c >> 8 & 15) * 17) << 16 | ((c >> 4 & 15) * 17) << 8 | (c & 15) * 17)
        nplanes = bin(pick & ((1 << depth) - 1)).count("1")
        ptrs = [p for p in struct.unpack_from(">8I", data, 154) if p][:nplanes]
        planes = [data[p + 32:p + 32 + modulo * height] for p in ptrs]
        image = []
        for y in range(height):
            row = []
            for x in range(modulo * 8):
                idx = 0
                for k, pl in enumerate(planes):
                    if (pl[y * modulo + x // 8] >> (7 - x % 8)) & 1:
                        idx |= 1 << k
                row.append(colours[idx] if idx and idx < len(colours) else None)
            image.append(row)
        font["colours"] = image
    return font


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


def underline(f, m, d, rows, width):
    """The underline bar's pixels in the glyph plane: thickness max(1, g / 3) at row b + t, or one row at b."""
    h, b = f["height"], f["baseline"]
    g = h - b
    t = max(1, g // 3) if g >= 1 else 1
    row = b + t if g >= 1 else b
    return [(y, x) for y in range(row, min(row + t, rows)) for x in range(max(-d, 0), min(-d + m["width"], width))]


def glyph_bit(f, x, y):
    return (f["glyphs"][y * f["modulo"] + x // 8] >> (7 - x % 8)) & 1


def main():
    for line in sys.stdin:
        if line.strip():
            draw_case(line.split())
            print("=")


def draw_case(args):
    """One line of runs, each at the pen where the previous one ended."""
    f = read_font(args[0])
    h = f["height"]
    runs, pen = [], 0
    for i in range(1, len(args), 8):
        text = bytes.fromhex(args[i])
        flags, colour, shadow_colour, edge_colour, shadow_size, shadow_dir, edge_size = (
            int(a, 0) for a in args[i + 1:i + 8])
        style = dict(flags=flags, colour=colour, shadow_colour=shadow_colour, edge_colour=edge_colour,
                     shadow_size=shadow_size, shadow_dir=shadow_dir, edge_size=edge_size)
        m = measure(f, text, flags, shadow_size, shadow_dir, edge_size)
        runs.append((pen, text, style, m))
        pen += m["width"]

    # The block of the runs (each term starts at 0).
    min_x = min([0] + [x + min(m["min_x"], 0) + m["left"] for x, _, _, m in runs])
    min_y = min([0] + [m["top"] for _, _, _, m in runs])
    bottom = max([0] + [m["bottom"] for _, _, _, m in runs])
    right = max([0] + [x + m["advance"] + m["right"] for x, _, _, m in runs])
    width, height = right - min_x, h + 1 + bottom - min_y
    alpha = False
    for _, _, s, _ in runs:
        alpha = alpha or any(c >> 24 for c in [s["colour"]] + ([s["shadow_colour"]] if s["flags"] & SHADOW else []) +
                             ([s["edge_colour"]] if s["flags"] & EDGE else []))

    pixels = [[None] * width for _ in range(height)]
    for x, text, style, m in runs:
        if not text:
            continue
        # The glyphs at (-d, 0) of a plane of the block's width and font height + 1 rows, placed at (bx, by).
        d = min(m["min_x"], 0)
        bx, by = x + d - min_x, -min_y
        if f["colours"] is not None:
            colour_run(f, text, style, m, d, bx, by, pixels)
        else:
            mono_run(f, text, style, m, d, bx, by, pixels)
    print_image(pixels, width, height, min_x, min_y, alpha)


def mono_run(f, text, style, m, d, bx, by, pixels):
    h, b = f["height"], f["baseline"]
    height, width = len(pixels), len(pixels[0])
    rows = h + 1
    flags = style["flags"]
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
        for y, x in underline(f, m, d, rows, width):
            plane[y][x] = 1

    def draw(px, py, c):
        for y in range(rows):
            for x in range(width):
                if plane[y][x] and 0 <= px + x < width and 0 <= py + y < height:
                    pixels[py + y][px + x] = c

    e = style["edge_size"]
    if flags & SHADOW:
        ox, oy = shadow_offset(style["shadow_size"], style["shadow_dir"])
        if flags & EDGE:
            for sy in range(2 * e + 1):
                for sx in range(2 * e + 1):
                    draw(bx + ox - e + sx, by + oy - e + sy, style["shadow_colour"])
        else:
            draw(bx + ox, by + oy, style["shadow_colour"])
    if flags & EDGE:
        for sy in range(2 * e + 1):
            for sx in range(2 * e + 1):
                draw(bx - e + sx, by - e + sy, style["edge_colour"])
    draw(bx, by, style["colour"])


def colour_run(f, text, style, m, d, bx, by, pixels):
    """A colour font's run: its pixels (no bold, shadow or edge), the underline in the run colour, the italic shift
    applied row by row as the pixels are copied."""
    h, b = f["height"], f["baseline"]
    height, width = len(pixels), len(pixels[0])
    rows = h + 1
    flags, colour = style["flags"], style["colour"]
    plane = [[None] * width for _ in range(rows)]
    pen = -d
    for c in text:
        e = entry(f, c)
        pen += kern(f, e)
        off, w = f["locs"][e]
        for y in range(h):
            for x in range(w):
                if 0 <= pen + x < width:
                    plane[y][pen + x] = f["colours"][y][off + x]
        pen += space(f, e)
    if flags & UNDERLINED:
        for y, x in underline(f, m, d, rows, width):
            plane[y][x] = colour & 0xFFFFFF
    for r in range(rows):
        shift = (b - 1 - r) // 2 if flags & ITALIC else 0
        for x in range(width):
            px, py = bx + shift + x, by + r
            if plane[r][x] is not None and 0 <= px < width and 0 <= py < height:
                pixels[py][px] = plane[r][x] | (colour & 0xFF000000)


def print_image(pixels, width, height, min_x, min_y, alpha):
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
