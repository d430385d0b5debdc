#!/usr/bin/env python3
"""The brush applet against a model of what it must show.

The applet (tests/player/brush_applet) loads a linked PNG as brushes, changes
copies of them with the brush commands and shows every copy at its own place
on a display. This script models each command on top of the kernel
reference (kernels_ref.py): it decodes the PNG itself with zlib, builds every
rotation matrix itself from the rotation formula, composes the window the
applet must leave, runs the built player under QZ_DUMP_WINDOWS and compares
the dump with the model pixel by pixel.

usage:
    brush_applet_ref.py run PLAYER [--keep DIR]   build, play and compare (exit 1 on a difference)
    brush_applet_ref.py fixture OUT.png           write the fixture picture
    brush_applet_ref.py listing OUT.qzs           write the applet's listing from the case table
    brush_applet_ref.py expect OUT.png            write the modelled window (for looking at a failure)
"""
import argparse
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, '..', '..', '..'))
APPLET_DIR = os.path.join(SOURCE, 'tests', 'player', 'brush_applet')
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, 'tests', 'support'))
import kernels_ref as R  # noqa: E402

with open(os.path.join(APPLET_DIR, 'brush_applet.json')) as _f:
    DESCRIPTION = json.load(_f)
DISPLAY_W, DISPLAY_H = DESCRIPTION['size']
BACKGROUND = DESCRIPTION['color']
CELL_W, CELL_H = 92, 80
COLUMNS = DISPLAY_W // CELL_W
PICTURE = 'brush.png'

# Position constants and the aspect marker, as the compiler writes them into a chunk.
CENTER, LEFT, RIGHT, TOP, BOTTOM = -100000, -90000, -80000, -70000, -60000
LEFTOUT, RIGHTOUT, TOPOUT, BOTTOMOUT = -50000, -40000, -30000, -20000
KEEPASPRAT = 100000
X_RANGES = {CENTER: 'c', LEFT: 'l', RIGHT: 'r', LEFTOUT: 'lo', RIGHTOUT: 'ro'}
Y_RANGES = {CENTER: 'c', TOP: 'l', BOTTOM: 'r', TOPOUT: 'lo', BOTTOMOUT: 'ro'}


# ---- the fixture picture ----------------------------------------------------

FRAME = 0x102030   # the outer and inner frames: the flood fills' border colour
KEY = 0xFF00FF     # the key colour of the masked brush
RED, GREEN = 0xFF0000, 0x00FF00
FIX_W, FIX_H = 40, 30


def fixture_rgba(x, y):
    """(r, g, b, a) of the fixture at (x, y): two frames, a gradient inside,
    a red and a green block, a magenta wedge and an alpha ramp with a hole."""
    on_outer = x in (0, FIX_W - 1) or y in (0, FIX_H - 1)
    on_inner = (x in (8, 31) and 6 <= y <= 23) or (y in (6, 23) and 8 <= x <= 31)
    if on_outer or on_inner:
        c = FRAME
    elif 3 <= x < 7 and 2 <= y < 6:
        c = RED
    elif 33 <= x < 37 and 24 <= y < 28:
        c = GREEN
    elif 10 <= x < 30 and 8 <= y < 22 and (x - 10) > 2 * (y - 8) + 8:
        c = KEY
    else:
        c = (((x * 6 + y * 3) & 255) << 16) | (((y * 8 + 40) & 255) << 8) | ((x * y * 3 + 17) & 255)
    a = 255
    if x >= 30:
        a = 255 - (x - 30) * 24
    if 2 <= x < 5 and 24 <= y < 27:
        a = 0
    if y == 1 and 10 <= x < 20:
        a = 128
    return (c >> 16) & 255, (c >> 8) & 255, c & 255, a


def png_chunk(tag, data):
    return struct.pack('>I', len(data)) + tag + data + struct.pack('>I', zlib.crc32(tag + data) & 0xFFFFFFFF)


def encode_png(w, h, rgba_at):
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            raw += bytes(rgba_at(x, y))
    return (b'\x89PNG\r\n\x1a\n' + png_chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
            png_chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + png_chunk(b'IEND', b''))


def fixture_png():
    return encode_png(FIX_W, FIX_H, fixture_rgba)


def decode_png(data):
    """8-bit, non-interlaced grey, RGB, grey-alpha or RGBA PNG -> (w, h, [(r, g, b, a)])."""
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError('not a PNG')
    pos, idat, w = 8, b'', None
    while pos < len(data):
        n, tag = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if tag == b'IHDR':
            w, h, depth, ctype, _, _, interlace = struct.unpack('>IIBBBBB', body)
            if depth != 8 or interlace != 0 or ctype not in (0, 2, 4, 6):
                raise ValueError(f'unsupported PNG (depth {depth}, type {ctype}, interlace {interlace})')
        elif tag == b'IDAT':
            idat += body
        elif tag == b'IEND':
            break
    bpp = {0: 1, 2: 3, 4: 2, 6: 4}[ctype]
    raw = zlib.decompress(idat)
    stride = w * bpp
    prev = bytearray(stride)
    px = []
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pr = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pr) & 255
        for x in range(w):
            s = line[x * bpp:(x + 1) * bpp]
            if ctype == 0:
                px.append((s[0], s[0], s[0], 255))
            elif ctype == 4:
                px.append((s[0], s[0], s[0], s[1]))
            elif ctype == 2:
                px.append((s[0], s[1], s[2], 255))
            else:
                px.append(tuple(s))
        prev = line
    return w, h, px


# ---- the brushes ------------------------------------------------------------

class Brush:
    def __init__(self, bm, mask=None, alpha=None):
        self.bm, self.mask, self.alpha = bm, mask, alpha

    @property
    def w(self):
        return self.bm.w

    @property
    def h(self):
        return self.bm.h

    def copy(self):
        return Brush(self.bm.copy(), self.mask.copy() if self.mask else None,
                     self.alpha.copy() if self.alpha else None)


def load_brush(png, args):
    """LoadBrush of the picture with the arguments after the file name: none, a transparent colour, an options
    table, or (four arguments) two values that are not read."""
    w, h, px = decode_png(png)
    opts = args[0] if args and isinstance(args[0], dict) else {}
    key = args[0] if len(args) == 1 and not opts else opts.get('transparency', 0xFFFFFFFF)
    x, y = opts.get('x', 0), opts.get('y', 0)
    rw, rh = opts.get('width', 0) or w, opts.get('height', 0) or h
    rw, rh = min(rw, w - x), min(rh, h - y)
    px = [px[(y + j) * w + x + i] for j in range(rh) for i in range(rw)]
    argb = [(a << 24) | (r << 16) | (g << 8) | b for r, g, b, a in px]
    bm, mask = R.bitmap_from_argb(argb, key, rw, rh)
    alpha = R.Plane(rw, rh, rw, bytes(p[3] for p in px)) if opts.get('loadalpha') else None
    level = opts.get('globalalpha', -1)
    if level != -1:
        level = max(0, min(255, level))
        if alpha is None:
            alpha = R.Plane(rw, rh, rw, bytes([level]) * (rw * rh))
        else:
            alpha.data = bytearray(R.tdiv(v * level, 255) for v in alpha.data)
    return Brush(bm, mask, alpha)


def percent_of(value, base):
    """A size or level argument: a number, or the text "N%" of base."""
    if isinstance(value, str):
        assert value.endswith('%')
        return base * float(value[:-1]) / 100
    return value


def resolve(v, obj, container, ranges):
    """A position constant (with its offset) against an object inside a container; anchor 0."""
    for base, kind in ranges.items():
        if base - 4999 <= v <= base + 4999:
            k = v - base
            return {'c': R.tdiv(container - obj, 2) + k, 'l': k, 'r': container - obj + k,
                    'lo': -obj + k, 'ro': container + k}[kind]
    return v


def keep_aspect(nat_w, nat_h, w, h):
    ratio = nat_w / nat_h

    def half_up(v):
        i = math.trunc(v)
        return i + 1 if R.f32(v - i) >= 0.5 else i
    assert w >= 1 and h >= 1 and not (w == KEEPASPRAT and h == KEEPASPRAT)
    if w == KEEPASPRAT:
        return half_up(h * ratio), h
    if h == KEEPASPRAT:
        return w, half_up(w / ratio)
    return w, h


def rotation_matrix(angle, scale_x, scale_y):
    """The scale matrix turned by 360 - (angle mod 360) degrees (the remainder
    keeps the angle's sign), as m0..m3 of (x, y) -> (m0 x + m2 y, m1 x + m3 y)."""
    m = [scale_x, 0.0, 0.0, scale_y]
    r = math.trunc(angle)
    r = r - 360 * R.tdiv(r, 360)
    if r == 0:
        return m
    theta = (360 - r) * 0.017453292519943295
    c, s = math.cos(theta), math.sin(theta)
    return [m[0] * c - m[1] * s, m[0] * s + m[1] * c, m[2] * c - m[3] * s, m[2] * s + m[3] * c]


def transform(b, m, smooth):
    ow, oh, nb, _written, nm, na = R.transform_image(b.bm, b.mask, b.alpha, 0, 0, b.w, b.h, m, smooth)
    return Brush(nb, nm, na)


def crop_planes(b, x, y, w, h):
    bm = R.Bitmap(w, h, [b.bm.get(x + i, y + j) for j in range(h) for i in range(w)])
    mask = alpha = None
    if b.mask is not None:
        mask = R.Plane(w, h, R.mask_bpr(w))
        for j in range(h):
            for i in range(w):
                mask.setbit(i, j, b.mask.bit(x + i, y + j))
    if b.alpha is not None:
        alpha = R.Plane(w, h, w, bytes(b.alpha.byte(x + i, y + j) for j in range(h) for i in range(w)))
    return Brush(bm, mask, alpha)


def pixel(colour):
    return R.rgb_to_pixel(colour, R.QZPF_BGRX32)


CMP = 0xFFFFFF00  # compare pixels without their fourth byte


def level_of(v):
    return max(0, min(255, math.trunc(percent_of(v, 255))))


def apply(op, b, brushes):
    """One command on brush b (changed in place or replaced); returns the brush."""
    name, args = op[0], op[1:]
    if name in ('DisplayBrush', 'ConvertToBrush', 'GetBrushLink'):
        return b  # how the copy is shown or made: its pixels are the base's
    if name == 'ScaleBrush':
        w = math.trunc(percent_of(args[0], b.w))
        h = math.trunc(percent_of(args[1], b.h))
        smooth = args[2] if len(args) > 2 else 0
        w, h = keep_aspect(b.w, b.h, w, h)
        if (w, h) == (b.w, b.h):
            return b
        nb, nm, na = R.scale_image(b.bm, b.mask, b.alpha, 0, 0, b.w, b.h, w, h, smooth)
        return Brush(nb, nm, na)
    if name == 'RotateBrush':
        sx = args[1] if len(args) > 1 else 1.0
        sy = args[2] if len(args) > 2 else 1.0
        smooth = math.trunc(args[3]) if len(args) > 3 else 0
        return transform(b, rotation_matrix(args[0], sx, sy), smooth)
    if name == 'TransformBrush':
        smooth = math.trunc(args[4]) if len(args) > 4 else 0
        return transform(b, list(args[:4]), smooth)
    if name == 'CropBrush':
        x, y, w, h = args
        x = resolve(x, w, b.w, X_RANGES)
        y = resolve(y, h, b.h, Y_RANGES)
        assert 0 <= x < b.w and 0 <= y < b.h
        return crop_planes(b, x, y, min(w, b.w - x), min(h, b.h - y))
    if name == 'FlipBrush':
        R.flip(b.bm, b.mask, b.alpha, args[0])
        return b
    if name == 'TintBrush':
        R.tint(b.bm, 0, 0, b.w, b.h, args[0], level_of(args[1]))
        return b
    if name == 'BrushToGray':
        R.gray(b.bm)
        return b
    if name == 'InvertBrush':
        R.invert(b.bm)
        return b
    if name == 'ReplaceColors':
        table = args[0]
        pairs = [(pixel(table[i]), pixel(table[i + 1])) for i in range(0, len(table), 2)]
        R.replace_colors(b.bm, pairs, CMP)
        return b
    if name == 'MixBrush':
        other = brushes[args[0]]
        w, h = min(b.w, other.w), min(b.h, other.h)
        R.mix(b.bm, other.bm, other.mask, 0, 0, 0, 0, w, h, level_of(args[1]), other.alpha)
        return b
    if name == 'SetBrushTransparency':
        mask = None if args[0] == 0xFFFFFFFF else R.make_mask(b.bm, args[0])
        return Brush(b.bm, mask, None)
    if name == 'DeleteMask':
        return Brush(b.bm, None, b.alpha)
    if name == 'DeleteAlphaChannel':
        return Brush(b.bm, b.mask, None)
    if name in ('InvertMask', 'InvertAlphaChannel'):
        R.invert_plane(b.mask if name == 'InvertMask' else b.alpha)
        return b
    if name == 'FloodFill':
        x = resolve(args[0], 1, b.w, X_RANGES)
        y = resolve(args[1], 1, b.h, Y_RANGES)
        assert 0 <= x < b.w and 0 <= y < b.h
        R.flood_fill(b.bm, pixel(args[2]), pixel(args[3]), x, y, CMP)
        return b
    raise ValueError(name)


# ---- the cases --------------------------------------------------------------
# A case is (label, base brush, commands): it copies the base into its own brush, runs the commands on the copy
# (each as (command, arguments after the id)) and shows it in its own cell. ConvertToBrush and GetBrushLink name
# how the copy is made instead of CopyBrush, from the base brush or its BGPic; DisplayBrush gives display options
# and an offset into the cell.

PLAIN, MASKED, ALPHA, REGION, LEVEL, SCALED_ALPHA, FOUR, KEYED_BY_TABLE, REGION_RIGHT, FULL_LEVEL = range(1, 11)
# The brushes LoadBrush makes of the picture, by id: the arguments after the file name. BGPics 1 to 3 are loaded
# like brushes 1 to 3.
BASES = {PLAIN: [], MASKED: [KEY], ALPHA: [{'loadalpha': 1}],
         REGION: [{'x': 10, 'y': 5, 'width': 20, 'height': 100}], LEVEL: [{'globalalpha': 128}],
         SCALED_ALPHA: [{'globalalpha': 128, 'loadalpha': 1}], FOUR: [KEY, 0],
         KEYED_BY_TABLE: [{'transparency': KEY}], REGION_RIGHT: [{'x': 25, 'y': 3, 'width': 100, 'height': 12}],
         FULL_LEVEL: [{'globalalpha': 300}]}
# Brushes the applet declares, made while it preloads, before the script runs: the options of their records.
DECLARED = {11: {}, 12: {'transparency': KEY}, 13: {'loadalpha': 1},
            14: {'x': 6, 'y': 4, 'width': 24, 'height': 18, 'globalalpha': 160}}
OBJECT_TYPES = {'bgpic': 1, 'brush': 3}

CASES = [
    ('the plain brush', PLAIN, []),
    ('the keyed brush', MASKED, []),
    ('the alpha brush', ALPHA, []),
    ('a region of the picture, cut at the bottom', REGION, []),
    ('the picture at a constant alpha', LEVEL, []),
    ('the alpha channel at half', SCALED_ALPHA, []),
    ('four arguments: no key', FOUR, []),
    ('a region cut at the right', REGION_RIGHT, []),
    ('an alpha level beyond full: opaque', FULL_LEVEL, []),
    ('opaque alpha, turned by 30 smoothly', FULL_LEVEL, [('RotateBrush', 30, 1, 1, 1)]),
    ('declared', 11, []),
    ('declared with a key', 12, []),
    ('declared with the alpha channel', 13, []),
    ('declared as a region at an alpha level', 14, []),
    ('declared with a key, turned by 30', 12, [('RotateBrush', 30)]),
    ('declared with the alpha channel, turned by 30 smoothly', 13, [('RotateBrush', 30, 1, 1, 1)]),
    ('keyed by the options table', KEYED_BY_TABLE, []),
    ('the region, turned by 90', REGION, [('RotateBrush', 90)]),
    ('constant alpha, turned by 30 smoothly', LEVEL, [('RotateBrush', 30, 1, 1, 1)]),
    ('half alpha, scaled', SCALED_ALPHA, [('ScaleBrush', 50, 35)]),
    ('keyed by the table, cropped', KEYED_BY_TABLE, [('CropBrush', RIGHT - 2, CENTER, 25, 20)]),
    ('scaled by numbers', PLAIN, [('ScaleBrush', 60, 45)]),
    ('scaled by percentages', PLAIN, [('ScaleBrush', '150%', '50%')]),
    ('scaled by a percentage that truncates', PLAIN, [('ScaleBrush', '33%', '75%')]),
    ('scaled by percentage, height kept in ratio', PLAIN, [('ScaleBrush', '50%', KEEPASPRAT)]),
    ('scaled, width kept in ratio', PLAIN, [('ScaleBrush', KEEPASPRAT, 45)]),
    ('scaled, height kept in ratio and rounded half up', PLAIN, [('ScaleBrush', 42, KEEPASPRAT)]),
    ('scaled smoothly', PLAIN, [('ScaleBrush', 70, 50, 1)]),
    ('scaled down smoothly', PLAIN, [('ScaleBrush', 23, 17, 1)]),
    ('keyed, scaled', MASKED, [('ScaleBrush', 64, 40)]),
    ('keyed, scaled smoothly', MASKED, [('ScaleBrush', 64, 40, 1)]),
    ('alpha, scaled smoothly', ALPHA, [('ScaleBrush', 64, 40, 1)]),
    ('scaled to its own size', PLAIN, [('ScaleBrush', 40, 30)]),
    ('scaled, width kept in ratio to a percentage height', PLAIN, [('ScaleBrush', KEEPASPRAT, '200%')]),
    ('alpha, scaled', ALPHA, [('ScaleBrush', 55, 41)]),
    ('a column, scaled smoothly', PLAIN, [('CropBrush', 12, 0, 1, 30), ('ScaleBrush', 9, 40, 1)]),
    ('a row, scaled smoothly', PLAIN, [('CropBrush', 0, 9, 40, 1), ('ScaleBrush', 60, 7, 1)]),
    ('scaled to one pixel, then up again', PLAIN, [('ScaleBrush', 1, 1), ('ScaleBrush', 12, 12)]),
    ('turned by 30, then scaled', PLAIN, [('RotateBrush', 30), ('ScaleBrush', 35, 30)]),
    ('turned by 0', PLAIN, [('RotateBrush', 0)]),
    ('turned by 90', PLAIN, [('RotateBrush', 90)]),
    ('turned by 180', PLAIN, [('RotateBrush', 180)]),
    ('turned by 270', PLAIN, [('RotateBrush', 270)]),
    ('turned by 30', PLAIN, [('RotateBrush', 30)]),
    ('turned by 30 smoothly', PLAIN, [('RotateBrush', 30, 1, 1, 1)]),
    ('turned by 30 and scaled', PLAIN, [('RotateBrush', 30, 1.5, 0.75)]),
    ('turned by 30, scaled, smoothly', PLAIN, [('RotateBrush', 30, 1.5, 0.75, 1)]),
    ('turned by 90 and scaled smoothly', PLAIN, [('RotateBrush', 90, 1.75, 0.5, 1)]),
    ('turned by 0 and scaled', PLAIN, [('RotateBrush', 0, 2, 2)]),
    ('turned by 180 and scaled', PLAIN, [('RotateBrush', 180, 0.5, 1.25)]),
    ('turned by a fraction (truncated to 30)', PLAIN, [('RotateBrush', 30.9)]),
    ('turned by -45', PLAIN, [('RotateBrush', -45)]),
    ('turned by 400', PLAIN, [('RotateBrush', 400)]),
    ('turned by 90 four times', PLAIN, [('RotateBrush', 90)] * 4),
    ('keyed, turned by 30', MASKED, [('RotateBrush', 30)]),
    ('keyed, turned by 30 smoothly', MASKED, [('RotateBrush', 30, 1, 1, 1)]),
    ('keyed, turned by 270', MASKED, [('RotateBrush', 270)]),
    ('alpha, turned by 30', ALPHA, [('RotateBrush', 30)]),
    ('alpha, turned by 30, scaled, smoothly', ALPHA, [('RotateBrush', 30, 1.25, 1.25, 1)]),
    ('alpha, turned by -90', ALPHA, [('RotateBrush', -90)]),
    ('turned by 30 and mirrored by a negative factor', PLAIN, [('RotateBrush', 30, -1, 1)]),
    ('turned by -390 smoothly', PLAIN, [('RotateBrush', -390, 1, 1, 1)]),
    ('turned by 30, then scaled smoothly', PLAIN, [('RotateBrush', 30), ('ScaleBrush', 60, 40, 1)]),
    ('keyed, turned by 30 twice', MASKED, [('RotateBrush', 30), ('RotateBrush', 30, 1, 1, 1)]),
    ('transformed to double width', PLAIN, [('TransformBrush', 2, 0, 0, 1)]),
    ('transformed by a shear', PLAIN, [('TransformBrush', 1, 0.5, 0, 1)]),
    ('transformed by a shear smoothly', PLAIN, [('TransformBrush', 1, 0, -0.5, 1, 1)]),
    ('transformed by a mirror', PLAIN, [('TransformBrush', -1, 0, 0, 1)]),
    ('transformed upside down', PLAIN, [('TransformBrush', 1, 0, 0, -1)]),
    ('alpha, transformed by a turn with a mirror', ALPHA, [('TransformBrush', 0.6, 0.8, 0.8, -0.6, 1)]),
    ('keyed, transformed', MASKED, [('TransformBrush', 0.8, 0.3, -0.3, 0.8)]),
    ('alpha, transformed smoothly', ALPHA, [('TransformBrush', 1, 0.25, 0.25, 1, 1)]),
    ('transformed by a singular matrix: all hidden', PLAIN, [('TransformBrush', 1, 1, 1, 1)]),
    ('hidden, then turned smoothly: still hidden', PLAIN, [('TransformBrush', 1, 1, 1, 1), ('RotateBrush', 30, 0.5, 0.5, 1)]),
    ('cropped at the centre', PLAIN, [('CropBrush', CENTER, CENTER, 20, 16)]),
    ('cropped at the bottom right', PLAIN, [('CropBrush', RIGHT, BOTTOM, 15, 10)]),
    ('cropped at offsets from left and top', PLAIN, [('CropBrush', LEFT + 3, TOP + 2, 20, 20)]),
    ('cropped at offsets from the centre', PLAIN, [('CropBrush', CENTER - 4, CENTER + 3, 24, 18)]),
    ('cropped past the edges', PLAIN, [('CropBrush', 10, 5, 100, 100)]),
    ('cropped at the centre to an odd size', PLAIN, [('CropBrush', CENTER, CENTER, 25, 17)]),
    ('keyed, cropped at the centre', MASKED, [('CropBrush', CENTER, CENTER, 26, 20)]),
    ('alpha, cropped at the right', ALPHA, [('CropBrush', RIGHT, TOP + 1, 21, 25)]),
    ('turned by 30, then cropped at the centre', PLAIN, [('RotateBrush', 30), ('CropBrush', CENTER, CENTER, 30, 30)]),
    ('flipped upside down', PLAIN, [('FlipBrush', 0)]),
    ('mirrored', PLAIN, [('FlipBrush', 1)]),
    ('keyed, mirrored', MASKED, [('FlipBrush', 5)]),
    ('alpha, flipped upside down', ALPHA, [('FlipBrush', 0)]),
    ('tinted halfway to red', PLAIN, [('TintBrush', 0xFF0000, 128)]),
    ('tinted by a percentage to green', PLAIN, [('TintBrush', 0x00FF00, '25%')]),
    ('tinted beyond full to blue', PLAIN, [('TintBrush', 0x0000FF, 300)]),
    ('tinted at level 0: unchanged', PLAIN, [('TintBrush', 0xFFFFFF, 0)]),
    ('mixed at level 0: unchanged', PLAIN, [('MixBrush', 'mirror', 0)]),
    ('grey', PLAIN, [('BrushToGray',)]),
    ('keyed, grey', MASKED, [('BrushToGray',)]),
    ('inverted', PLAIN, [('InvertBrush',)]),
    ('alpha, inverted', ALPHA, [('InvertBrush',)]),
    ('red to green to blue', PLAIN, [('ReplaceColors', [RED, GREEN, GREEN, 0x0000FF, FRAME, 0xFFFFFF])]),
    ('mixed with the mirrored copy', PLAIN, [('MixBrush', 'mirror', 128)]),
    ('mixed with the keyed brush', PLAIN, [('MixBrush', MASKED, '50%')]),
    ('mixed with the alpha brush', PLAIN, [('MixBrush', ALPHA, 200)]),
    ('doubled, mixed with the smaller brush', PLAIN, [('ScaleBrush', 80, 60), ('MixBrush', 'mirror', 255)]),
    ('flood filled from the centre', PLAIN, [('FloodFill', CENTER, CENTER, FRAME, 0xFFFF00)]),
    ('flood filled between the frames', PLAIN, [('FloodFill', 2, 2, FRAME, 0x00FFFF)]),
    ('flood filled on the border: unchanged', PLAIN, [('FloodFill', 0, 0, FRAME, 0xFF00FF)]),
    ('keyed, flood filled from the centre: the key stays hidden', MASKED, [('FloodFill', CENTER, CENTER, FRAME, 0xFFFF00)]),
    ('alpha, flood filled between the frames', ALPHA, [('FloodFill', RIGHT - 1, BOTTOM - 1, FRAME, 0xFF8000)]),
    ('keyed, tinted', MASKED, [('TintBrush', 0x0000FF, 100)]),
    ('alpha, grey', ALPHA, [('BrushToGray',)]),
    ('cropped, mixed with the alpha brush', PLAIN, [('CropBrush', 5, 5, 30, 20), ('MixBrush', ALPHA, 255)]),
    ('keyed, cropped to an odd width, mirrored', MASKED, [('CropBrush', 3, 2, 27, 25), ('FlipBrush', 1)]),
    ('keyed, cropped to an odd width, upside down', MASKED, [('CropBrush', 3, 2, 27, 25), ('FlipBrush', 0)]),
    ('keyed, cropped to an odd width, turned by 30', MASKED, [('CropBrush', 3, 2, 27, 25), ('RotateBrush', 30)]),
    ('replaced, then keyed on the new blue', PLAIN, [('ReplaceColors', [RED, GREEN, GREEN, 0x0000FF]),
                                                     ('SetBrushTransparency', 0x0000FF)]),
    ('alpha, keyed on the frame: the alpha channel goes', ALPHA, [('SetBrushTransparency', FRAME)]),
    ('keyed, key removed', MASKED, [('SetBrushTransparency', 0xFFFFFFFF)]),
    ('keyed, mask deleted', MASKED, [('DeleteMask',)]),
    ('alpha, alpha channel deleted', ALPHA, [('DeleteAlphaChannel',)]),
    ('keyed, mask inverted', MASKED, [('InvertMask',)]),
    ('alpha, alpha channel inverted', ALPHA, [('InvertAlphaChannel',)]),
    # Copies made by the conversions, from the base brush or from the BGPic of the same picture.
    ('converted from the keyed brush, turned by 90', MASKED, [('ConvertToBrush', 'brush'), ('RotateBrush', 90)]),
    ('converted from the keyed BGPic, turned by 30', MASKED, [('ConvertToBrush', 'bgpic'), ('RotateBrush', 30)]),
    ('linked from the alpha brush, scaled', ALPHA, [('GetBrushLink', 'brush'), ('ScaleBrush', 30, 60, 1)]),
    ('linked from the plain BGPic, transformed', PLAIN, [('GetBrushLink', 'bgpic'), ('TransformBrush', 1, -0.4, 0, 1)]),
    # Shown through display options, the same turns made while drawing; placed by an offset into the cell, since
    # a turned picture may start above or left of the point it is shown at.
    ('shown turned by 30', PLAIN, [('DisplayBrush', {'rotate': 30}, (0, 20))]),
    ('shown turned by 90 and scaled', PLAIN, [('DisplayBrush', {'rotate': 90, 'scalex': 1.5}, (0, 60))]),
    ('shown turned by -45 smoothly', PLAIN, [('DisplayBrush', {'rotate': -45, 'smoothscale': 1}, (21, 0))]),
    ('shown scaled', PLAIN, [('DisplayBrush', {'scalex': 1.5, 'scaley': 0.5}, (0, 0))]),
    ('keyed, shown turned by 30', MASKED, [('DisplayBrush', {'rotate': 30}, (0, 20))]),
    ('alpha, shown turned by 30 smoothly', ALPHA, [('DisplayBrush', {'rotate': 30, 'smoothscale': 1}, (0, 20))]),
    ('turned by 30, shown turned back', PLAIN, [('RotateBrush', 30), ('DisplayBrush', {'rotate': -30}, (23, 0))]),
]

# Extra brushes some cases mix in, made before the cases: (name, id, base, ops).
HELPERS = [('mirror', 99, PLAIN, [('FlipBrush', 1)])]

# Cases shown at a position constant of the display instead of a cell.
PLACED = [('the plain brush at the bottom right', PLAIN, [], (RIGHT, BOTTOM)),
          ('the keyed brush centred at the bottom', MASKED, [], (CENTER, BOTTOM - 4))]


def shown():
    """(label, base, ops, x, y) of every brush the applet shows, in order: the cases in their cells, then the
    brushes placed by position constants."""
    out = []
    for i, (label, base, ops) in enumerate(CASES):
        dx, dy = next((op[2] for op in ops if op[0] == 'DisplayBrush'), (0, 0))
        out.append((label, base, ops, (i % COLUMNS) * CELL_W + 4 + dx, (i // COLUMNS) * CELL_H + 4 + dy))
    out += [(label, base, ops, x, y) for label, base, ops, (x, y) in PLACED]
    return out, len(CASES)


# ---- the listing ------------------------------------------------------------

def lit(v):
    if isinstance(v, str):
        return '"' + v + '"'
    if isinstance(v, float):
        return '#' + repr(v)
    return '#' + str(v)


def set_field(key, value):
    """Table r20 gets key = value, through registers: the listing has more constants than an operand can name."""
    return [f'    LOADK 21, {key}', f'    LOADK 22, {value}', '    SETTABLE 20, 21, 22']


def listing():
    helper_ids = {name: hid for name, hid, _, _ in HELPERS}
    out = ['; Generated by tests/graphics/ref/brush_applet_ref.py from its case table (the "listing" command);',
           '; the same table gives the window this applet must leave. Brushes 1 to 10 come from the linked picture:',
           '; plain, keyed on magenta, with its alpha channel, and other loading options; BGPics 1 to 3 hold the',
           '; first three. Each case copies one into brush 100 + its number, changes the copy and shows it in its',
           '; own cell of the display. Brushes 11 to 14 are declared by the applet and exist before it runs.',
           '.source "brush_applet.qzs"']

    def load(command, bid, args):
        lines = []
        if args and isinstance(args[0], dict):
            lines.append('    NEWTABLE 20')
            for k, v in args[0].items():
                lines += set_field(f'"{k}"', lit(v))
            args = ['r20']
        lines.append(f'    .call 0, {command}, #{bid}, "{PICTURE}"' + ''.join(
            ', ' + (a if a == 'r20' else lit(a)) for a in args))
        return lines
    for bid in (PLAIN, MASKED, ALPHA):
        out += load('loadbgpic', bid, BASES[bid])
    for bid, args in BASES.items():
        out += load('loadbrush', bid, args)

    def copy(base, bid, ops=()):
        how = next((op for op in ops if op[0] in ('ConvertToBrush', 'GetBrushLink')), None)
        if how is not None:
            kind = OBJECT_TYPES[how[1]]
            if how[0] == 'ConvertToBrush':
                return f'    .call 0, converttobrush, #{kind}, #{base}, #{bid}'
            return f'    .call 0, getbrushlink, #{bid}, #{kind}, #{base}'
        return f'    .call 0, copybrush, #{base}, #{bid}'

    def ops_lines(bid, ops):
        lines = []
        for op in ops:
            name, args = op[0], list(op[1:])
            if name == 'ReplaceColors':
                lines.append('    NEWTABLE 20')
                for k, c in enumerate(args[0]):
                    lines += set_field(f'#{k}', f'#{c}')
                lines.append(f'    .call 0, replacecolors, #{bid}, r20')
                continue
            if name == 'MixBrush':
                args[0] = helper_ids.get(args[0], args[0])
            lines.append(f'    .call 0, {name.lower()}, ' + ', '.join([f'#{bid}'] + [lit(a) for a in args]))
        return lines

    for name, hid, base, ops in HELPERS:
        out.append(f'; helper: {name}')
        out.append(copy(base, hid))
        out += ops_lines(hid, ops)
    for i, (label, base, ops, x, y) in enumerate(shown()[0]):
        bid = 100 + i
        out.append(f'; {label}')
        out.append(copy(base, bid, ops))
        out += ops_lines(bid, [op for op in ops if op[0] not in ('DisplayBrush', 'ConvertToBrush', 'GetBrushLink')])
        opts = display_options(ops)
        if opts:
            out.append('    NEWTABLE 20')
            for k, v in opts.items():
                out += set_field(f'"{k}"', lit(v))
        out.append(f'    .call 0, displaybrush, #{bid}, #{x}, #{y}' + (', r20' if opts else ''))
    out.append('    .call 0, debugprint, "done"')
    out.append('    RETURN 0, 1')
    return '\n'.join(out) + '\n'


# ---- the window -------------------------------------------------------------

def display_options(ops):
    return next((op[1] for op in ops if op[0] == 'DisplayBrush'), {})


def shown_image(b, x, y, opts):
    """The images DisplayBrush draws and where (anchor 0): the brush itself, or its copy turned and scaled by
    the options' matrix, moved by the least corner of its turned box (corners 0 to w - 1, 0 to h - 1)."""
    x = resolve(x, b.w, DISPLAY_W, X_RANGES)
    y = resolve(y, b.h, DISPLAY_H, Y_RANGES)
    m = rotation_matrix(opts.get('rotate', 0), opts.get('scalex', 1.0), opts.get('scaley', 1.0))
    if m == [1.0, 0.0, 0.0, 1.0]:
        return b, x, y
    smooth = opts.get('smoothscale', 0)
    corners = [(0, 0), (b.w - 1, 0), (b.w - 1, b.h - 1), (0, b.h - 1)]
    min_x = min([100000.0] + [m[0] * cx + m[2] * cy for cx, cy in corners])
    min_y = min([100000.0] + [m[1] * cx + m[3] * cy for cx, cy in corners])
    # The corner is floored with an allowance for the noise of the sines and cosines (a turn by 90 maps a corner
    # to -1e-14 rather than 0), so that a turned picture lands on the whole position it stands for.
    nx, ny = math.floor(x + min_x + 1e-9), math.floor(y + min_y + 1e-9)
    if m[1] == 0 and m[2] == 0 and m[0] >= 0 and m[3] >= 0:
        w, h = max(1, math.trunc(m[0] * b.w)), max(1, math.trunc(m[3] * b.h))
        nb, nm, na = R.scale_image(b.bm, b.mask, b.alpha, 0, 0, b.w, b.h, w, h, smooth)
        return Brush(nb, nm, na), nx, ny
    return transform(b, m, smooth), nx, ny


def display_brush(win, b, x, y):
    c = R.clip(0, 0, x, y, b.w, b.h, b.w, b.h, DISPLAY_W, DISPLAY_H)
    if c is None:
        return
    sx, sy, dx, dy, w, h = c
    if b.mask is not None:
        R.blt_mask(b.bm, sx, sy, win, dx, dy, w, h, b.mask)
    elif b.alpha is not None:
        R.blt_alpha_bitmap(b.bm, sx, sy, win, dx, dy, w, h, b.alpha)
    else:
        R.blt_bitmap(b.bm, sx, sy, win, dx, dy, w, h)


def expected_window(png):
    """The window as 0xRRGGBB words, and for each pixel the case drawn last there (or None)."""
    bases = {bid: load_brush(png, args) for bid, args in BASES.items()}
    bases.update({bid: load_brush(png, [opts]) for bid, opts in DECLARED.items()})
    brushes = dict(bases)
    for name, _, base, ops in HELPERS:
        b = bases[base].copy()
        for op in ops:
            b = apply(op, b, brushes)
        brushes[name] = b
    win = R.Bitmap(DISPLAY_W, DISPLAY_H, [pixel(BACKGROUND)] * (DISPLAY_W * DISPLAY_H))
    owner = [None] * (DISPLAY_W * DISPLAY_H)
    cases, in_cells = shown()
    for n, (label, base, ops, x, y) in enumerate(cases):
        b = bases[base].copy()
        for op in ops:
            b = apply(op, b, brushes)
        b, rx, ry = shown_image(b, x, y, display_options(ops))
        if n < in_cells:
            cx, cy = (n % COLUMNS) * CELL_W, (n // COLUMNS) * CELL_H
            assert cx < rx and rx + b.w < cx + CELL_W and cy < ry and ry + b.h < cy + CELL_H, \
                f'case {n} ({label}) is {b.w} x {b.h} at {rx}, {ry}: beyond its cell'
        else:
            assert ry >= CELL_H * -(-in_cells // COLUMNS), f'{label}: over the cells'
        assert 0 <= rx and rx + b.w <= DISPLAY_W and 0 <= ry and ry + b.h <= DISPLAY_H, f'{label}: off the display'
        display_brush(win, b, rx, ry)
        for j in range(max(ry, 0), min(ry + b.h, DISPLAY_H)):
            for i in range(max(rx, 0), min(rx + b.w, DISPLAY_W)):
                owner[j * DISPLAY_W + i] = (n, label, i - rx, j - ry, b.w, b.h)
    rgb = [(r << 16) | (g << 8) | b_ for r, g, b_ in (R.w2rgb(p) for p in win.px)]
    return rgb, owner


def model_checks(png):
    """Properties the commands promise, checked on the model itself, so that a slip in the model cannot pass
    as the expected window."""
    base = load_brush(png, [])

    def after(*ops):
        b = base.copy()
        for op in ops:
            b = apply(op, b, {})
        return b
    full = R.Plane(base.w, base.h, R.mask_bpr(base.w))
    R.fill_mask_rect(full, 0, 0, base.w, base.h, 0)
    turned0 = after(('RotateBrush', 0))
    assert turned0.bm.px == base.bm.px and turned0.mask.data == full.data, 'a turn by 0 keeps the pixels'
    four = after(*[('RotateBrush', 90)] * 4)
    assert (four.w, four.h, four.bm.px) == (base.w, base.h, base.bm.px), 'four turns by 90 give the brush back'
    assert after(('RotateBrush', 90)).bm.px == [base.bm.get(base.w - 1 - y, x) for y in range(base.w)
                                                 for x in range(base.h)], 'a turn by 90 is counter-clockwise'
    assert after(('ScaleBrush', 40, 30)).bm.px == base.bm.px
    assert (after(('ScaleBrush', '50%', KEEPASPRAT)).w, after(('ScaleBrush', '50%', KEEPASPRAT)).h) == (20, 15)
    assert after(('ScaleBrush', 42, KEEPASPRAT)).h == 32, '31.5 rounds up'
    assert after(('TransformBrush', 2, 0, 0, 1)).w == 80
    assert after(('InvertBrush',), ('InvertBrush',)).bm.px == base.bm.px
    assert after(('FloodFill', 0, 0, FRAME, 0xFF00FF)).bm.px == base.bm.px, 'a border pixel fills nothing'
    assert after(('FlipBrush', 1), ('FlipBrush', 1)).bm.px == base.bm.px


def run(player, keep):
    model_checks(fixture_png())
    png = fixture_png()
    committed = os.path.join(APPLET_DIR, PICTURE)
    with open(committed, 'rb') as f:
        if f.read() != png:
            print(f'{committed} differs from the fixture this script makes (rewrite it with "fixture")')
            return 1
    with open(os.path.join(APPLET_DIR, 'brush_applet.qzs')) as f:
        if f.read() != listing():
            print('brush_applet.qzs differs from the case table (rewrite it with "listing")')
            return 1
    work = keep or tempfile.mkdtemp(prefix='brush_applet.')
    os.makedirs(os.path.join(work, 'dump'), exist_ok=True)
    import qzapplet
    spec = dict(DESCRIPTION)
    spec['objects'] = [dict({'kind': 'brush', 'id': bid, 'name': PICTURE}, **opts) for bid, opts in DECLARED.items()]
    spec['linked'] = [[PICTURE, png.decode('latin-1'), False]]
    applet = qzapplet.Applet.from_spec(spec, APPLET_DIR).build()
    path = os.path.join(work, 'brushes.qza')
    with open(path, 'wb') as f:
        f.write(applet)
    env = dict(os.environ, SDL_VIDEODRIVER='dummy', SDL_AUDIODRIVER='dummy',
               QZ_DUMP_WINDOWS=os.path.join(work, 'dump'))
    p = subprocess.run([player, '-QUIET', '-DEBUGDEVICE', 'con', path], cwd=work, env=env,
                       capture_output=True, timeout=240)
    out, err = p.stdout.decode('latin-1'), p.stderr.decode('latin-1')
    if p.returncode != 0 or out != 'done\n' or err != '':
        print(f'player exit {p.returncode}\n--- stdout\n{out}--- stderr\n{err}(applet kept in {work})')
        return 1
    with open(os.path.join(work, 'dump', 'display1-last.png'), 'rb') as f:
        w, h, px = decode_png(f.read())
    if (w, h) != (DISPLAY_W, DISPLAY_H):
        print(f'the window is {w} x {h}, not {DISPLAY_W} x {DISPLAY_H}')
        return 1
    got = [(r << 16) | (g << 8) | b for r, g, b, _ in px]
    want, owner = expected_window(png)
    bad = [i for i in range(len(want)) if got[i] != want[i]]
    if not bad:
        print(f'{len(shown()[0])} brushes: the window equals the model')
        if not keep:
            shutil.rmtree(work)
        return 0
    print(f'{len(bad)} pixels differ; the first ones:')
    cases_hit = {}
    for i in bad:
        o = owner[i]
        key = o[1] if o else 'background'
        cases_hit[key] = cases_hit.get(key, 0) + 1
    for i in bad[:40]:
        o = owner[i]
        where = f'case {o[0]} ({o[1]}) pixel {o[2]},{o[3]} of {o[4]}x{o[5]}' if o else 'background'
        print(f'  window {i % w},{i // w}: got {got[i]:06X}, expected {want[i]:06X}  [{where}]')
    print('differing pixels by case:')
    for k, v in cases_hit.items():
        print(f'  {v:6d}  {k}')
    if not keep:
        print(f'(window and applet kept in {work})')
    return 1


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = ap.add_subparsers(dest='cmd', required=True)
    r = sub.add_parser('run')
    r.add_argument('player')
    r.add_argument('--keep')
    for name in ('fixture', 'listing', 'expect'):
        sub.add_parser(name).add_argument('out')
    a = ap.parse_args(argv)
    if a.cmd == 'run':
        return run(os.path.abspath(a.player), a.keep and os.path.abspath(a.keep))
    if a.cmd == 'fixture':
        with open(a.out, 'wb') as f:
            f.write(fixture_png())
    elif a.cmd == 'listing':
        with open(a.out, 'w') as f:
            f.write(listing())
    else:
        want, _ = expected_window(fixture_png())
        with open(a.out, 'wb') as f:
            f.write(encode_png(DISPLAY_W, DISPLAY_H,
                               lambda x, y: ((want[y * DISPLAY_W + x] >> 16) & 255, (want[y * DISPLAY_W + x] >> 8) & 255,
                                             want[y * DISPLAY_W + x] & 255, 255)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
