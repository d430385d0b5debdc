#!/usr/bin/env python3
"""Writes bitmap font fixtures: a contents file DIR/NAME.font and its size file DIR/NAME/SIZE.

    make_font.py DIR NAME KIND

KIND: "fixed" (8 rows, width 6, characters 65..67), "proportional" (spacing and a kerning of -2 on 'A'),
"incomplete" (the only entry for size 8 is "::incomplete"), "f02" (contents id 0x0F02), "truncated" (the size
file cut inside the glyph plane), "colour" (two planes, red, green and blue), "hostile" (a glyph past the strip's end and pointers past the file), "planeless" (a colour font
of no planes whose rows and modulo, 65535 each, claim a picture far larger than the file).
Glyph k of the strip is a solid box of its width whose top row k is clear, so every glyph differs.
"""
import os
import struct
import sys


def size_file(first, last, widths, spacing=None, kerning=None, height=8, baseline=6, hostile=False):
    n = last - first + 2
    offsets, bit = [], 0
    for w in widths:
        offsets.append(bit)
        bit += w
    modulo = (bit + 15) // 16 * 2
    plane = bytearray(modulo * height)
    for k, (off, w) in enumerate(zip(offsets, widths)):
        for r in range(height):
            if r == k % height:
                continue
            for x in range(off, off + w):
                plane[r * modulo + x // 8] |= 0x80 >> (x % 8)
    rec = bytearray(142)
    # hunk offsets count from file offset 32; the tables follow the record
    glyph_ptr = 142 - 32
    loc_ptr = glyph_ptr + len(plane)
    locs = b"".join(struct.pack(">HH", (off if not hostile else 60000), w) for off, w in zip(offsets, widths))
    space_ptr = loc_ptr + len(locs) if spacing else 0
    sp = b"".join(struct.pack(">h", s) for s in spacing) if spacing else b""
    kern_ptr = loc_ptr + len(locs) + len(sp) if kerning else 0
    kn = b"".join(struct.pack(">h", s) for s in kerning) if kerning else b""
    if hostile:
        kern_ptr = 0x7FFFFFF0
    struct.pack_into(">H", rec, 50, 0x0F80)
    struct.pack_into(">HBBHHHHBB", rec, 110, height, 0, 0x20 if spacing else 0, widths[0], baseline, 1, 0, first, last)
    struct.pack_into(">IHIII", rec, 124, glyph_ptr, modulo, loc_ptr, space_ptr, kern_ptr)
    assert len(widths) == n
    return bytes(rec) + bytes(plane) + locs + sp + kn


def colour_size_file(first, last, widths, height=8, baseline=6):
    """Two planes: plane 0 the boxes of size_file, plane 1 column 0 of every glyph; colours red, green, blue."""
    offsets, bit = [], 0
    for w in widths:
        offsets.append(bit)
        bit += w
    modulo = (bit + 15) // 16 * 2
    p0, p1 = bytearray(modulo * height), bytearray(modulo * height)
    for k, (off, w) in enumerate(zip(offsets, widths)):
        for r in range(height):
            p1[r * modulo + off // 8] |= 0x80 >> (off % 8)
            if r == k % height:
                continue
            for x in range(off, off + w):
                p0[r * modulo + x // 8] |= 0x80 >> (x % 8)
    head = 186
    p0_ptr = head - 32
    p1_ptr = p0_ptr + len(p0)
    loc_ptr = p1_ptr + len(p1)
    locs = b"".join(struct.pack(">HH", off, w) for off, w in zip(offsets, widths))
    ct_ptr = loc_ptr + len(locs)
    colours = [0x000, 0xF00, 0x0F0, 0x00F]
    ct = struct.pack(">HHI", 0, len(colours), ct_ptr + 8) + b"".join(struct.pack(">H", c) for c in colours)
    rec = bytearray(head)
    struct.pack_into(">H", rec, 50, 0x0F80)
    struct.pack_into(">HBBHHHHBB", rec, 110, height, 0x40, 0, widths[0], baseline, 1, 0, first, last)
    struct.pack_into(">IHIII", rec, 124, 0, modulo, loc_ptr, 0, 0)
    struct.pack_into(">HB3sBBI", rec, 142, 0, 2, b"\0\0\0", 3, 0, ct_ptr)
    struct.pack_into(">8I", rec, 154, p0_ptr, p1_ptr, 0, 0, 0, 0, 0, 0)
    return bytes(rec) + bytes(p0) + bytes(p1) + locs + ct


def contents(entries, file_id=0x0F00):
    out = struct.pack(">HH", file_id, len(entries))
    for name, height in entries:
        out += name.encode("latin-1").ljust(256, b"\0") + struct.pack(">HBB", height, 0, 0)
    return out


def main():
    d, name, kind = sys.argv[1:4]
    os.makedirs(os.path.join(d, name), exist_ok=True)
    fixed = [6, 6, 6, 6]  # 'A', 'B', 'C' and the fallback
    if kind == "proportional":
        data = size_file(65, 67, [5, 3, 7, 4], spacing=[6, 4, 8, 5], kerning=[-2, 0, 1, 0])
    elif kind == "colour":
        data = colour_size_file(65, 67, fixed)
    elif kind == "planeless":
        rec = bytearray(colour_size_file(65, 67, fixed))
        struct.pack_into(">H", rec, 110, 0xFFFF)
        struct.pack_into(">H", rec, 128, 0xFFFF)
        rec[144] = 0
        struct.pack_into(">8I", rec, 154, *([0] * 8))
        data = bytes(rec)
    elif kind == "truncated":
        data = size_file(65, 67, fixed)[:150]
    elif kind == "hostile":
        data = size_file(65, 67, fixed, hostile=True)
    else:
        data = size_file(65, 67, fixed)
    with open(os.path.join(d, name, "8"), "wb") as f:
        f.write(data)
    entries = [("::incomplete", 8)] if kind == "incomplete" else [(name + "/11", 11), (name + "/8", 8)]
    with open(os.path.join(d, name + ".font"), "wb") as f:
        f.write(contents(entries, 0x0F02 if kind == "f02" else 0x0F00))


if __name__ == "__main__":
    main()
