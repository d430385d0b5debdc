#!/usr/bin/env python3
"""Seeded random cases for the graphics kernels: runs the C++ driver and the
Python reference on each and compares the results byte for byte.

usage: compare_kernels.py DRIVER GROUP [--seed N] [--cases N]
"""
import argparse
import math
import os
import random
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), 'ref'))
import kernels_ref as R  # noqa: E402

ODD_WIDTHS = [1, 7, 9, 17, 33]
ALPHAS = [0, 1, 127, 128, 254, 255]


# ---- encoding --------------------------------------------------------------

def hx(b):
    return '#' + bytes(b).hex()


def enc_bitmap(bm):
    if bm is None:
        return '-'
    return f'{bm.w} {bm.h} ' + hx(struct.pack(f'<{len(bm.px)}I', *bm.px))


def enc_plane(p):
    if p is None:
        return '-'
    return f'{p.w} {p.h} {p.bpr} ' + hx(p.data)


def enc_double(v):
    return 'd' + struct.pack('<d', v).hex()


def dec_words(tok):
    b = bytes.fromhex(tok[1:])
    return list(struct.unpack(f'<{len(b) // 4}I', b))


def bm_hex(bm):
    return '-' if bm is None else hx(struct.pack(f'<{len(bm.px)}I', *bm.px))


def pl_hex(p):
    return '-' if p is None else hx(p.data)


# ---- random material -------------------------------------------------------

class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)

    def size(self, lo=1, hi=40):
        r = self.r
        return r.choice(ODD_WIDTHS) if r.random() < 0.4 else r.randint(lo, hi)

    def word(self):
        r = self.r
        if r.random() < 0.3:
            ch = [r.choice([0, 1, 254, 255]) for _ in range(3)]
            return (ch[2] << 24) | (ch[1] << 16) | (ch[0] << 8) | r.randint(0, 255)
        return r.getrandbits(32)

    def bitmap(self, w, h, palette=None):
        if palette:
            return R.Bitmap(w, h, [self.r.choice(palette) for _ in range(w * h)])
        return R.Bitmap(w, h, [self.word() for _ in range(w * h)])

    def mask(self, w, h):
        bpr = R.mask_bpr(w)
        r = self.r
        kind = r.random()
        if kind < 0.15:
            data = bytes([0xFF] * (bpr * h))
        elif kind < 0.3:
            data = bytes(bpr * h)
        else:
            data = bytes(r.getrandbits(8) for _ in range(bpr * h))
        return R.Plane(w, h, bpr, data)

    def alpha(self, w, h):
        r = self.r
        heavy = r.random() < 0.5
        data = bytes((r.choice(ALPHAS) if heavy or r.random() < 0.3 else r.randint(0, 255)) for _ in range(w * h))
        return R.Plane(w, h, w, data)

    def rect_in(self, w, h):
        """A rectangle inside a w x h area: x, y, rw, rh (rw, rh may be 0)."""
        r = self.r
        x = r.randint(0, w - 1)
        y = r.randint(0, h - 1)
        rw = r.randint(0, w - x)
        rh = r.randint(0, h - y)
        return x, y, rw, rh

    def two_rects(self, sw, sh, dw, dh):
        """Source and destination positions for one w x h rectangle."""
        r = self.r
        w = r.randint(0, min(sw, dw))
        h = r.randint(0, min(sh, dh))
        return r.randint(0, sw - w), r.randint(0, sh - h), r.randint(0, dw - w), r.randint(0, dh - h), w, h

    def colour(self):
        return self.r.choice([0, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, self.r.getrandbits(24)])


# ---- cases: each returns (line, expected-checker) ----------------------------

def exact(expected):
    def check(out):
        return out == expected, expected
    return check


def case_conv(g):
    r = g.r
    colour = r.getrandbits(24)
    fmt = r.randint(R.QZPF_RGB555, R.QZPF_RGBX32 + 2)  # and two numbers that name no format
    raw = bytes(r.getrandbits(8) for _ in range(4))
    init = bytes(r.getrandbits(8) for _ in range(4))
    rgb = R.pixel_to_rgb(raw, fmt) or [0, 0, 0]
    st = R.store_rgb(init, fmt, [(colour >> 16) & 255, (colour >> 8) & 255, colour & 255])
    exp = f'{R.rgb_to_pixel(colour, fmt)} {rgb[0]} {rgb[1]} {rgb[2]} {hx(st)}'
    return f'conv {colour} {fmt} {hx(raw)} {hx(init)}', exact(exp)


def case_mixcolor(g):
    r = g.r
    a, b = g.colour(), g.colour()
    ratio = r.choice([0, 1, 127, 128, 255, 256, r.randint(0, 256)])
    return f'mixcolor {a} {b} {ratio}', exact(str(R.mix_color(a, b, ratio)))


def case_blit(g, kind):
    r = g.r
    dw, dh = g.size(), g.size(1, 24)
    dst = g.bitmap(dw, dh)
    same = kind != 'bltalphabitmap' and r.random() < 0.25
    if same:
        src = dst
        sw, sh = dw, dh
    else:
        sw, sh = g.size(), g.size(1, 24)
        src = g.bitmap(sw, sh)
    sx, sy, dx, dy, w, h = g.two_rects(sw, sh, dw, dh)
    plane = None
    if kind == 'bltmask':
        plane = g.mask(sw, sh)
    elif kind == 'bltalphabitmap':
        plane = g.alpha(sw, sh)
    line = f'{kind} {enc_bitmap(dst)} {1 if same else 0} ' + ('' if same else enc_bitmap(src) + ' ')
    if plane is not None:
        line += enc_plane(plane) + ' '
    line += f'{sx} {sy} {dx} {dy} {w} {h}'
    exp = dst.copy()
    esrc = exp if same else src
    if kind == 'bltbitmap':
        R.blt_bitmap(esrc, sx, sy, exp, dx, dy, w, h)
    elif kind == 'bltmask':
        R.blt_mask(esrc, sx, sy, exp, dx, dy, w, h, plane)
    else:
        R.blt_alpha_bitmap(esrc, sx, sy, exp, dx, dy, w, h, plane)
    return line, exact(bm_hex(exp))


def case_template(g):
    dw, dh = g.size(), g.size(1, 24)
    tw, th = g.size(), g.size(1, 24)
    dst = g.bitmap(dw, dh)
    t = g.mask(tw, th)
    tx, ty, dx, dy, w, h = g.two_rects(tw, th, dw, dh)
    c = g.colour()
    exp = dst.copy()
    R.blt_template(t, tx, ty, exp, dx, dy, w, h, c)
    return f'blttemplate {enc_bitmap(dst)} {enc_plane(t)} {tx} {ty} {dx} {dy} {w} {h} {c}', exact(bm_hex(exp))


def case_fill(g):
    dw, dh = g.size(), g.size(1, 24)
    dst = g.bitmap(dw, dh)
    x, y, w, h = g.rect_in(dw, dh)
    c = g.colour()
    exp = dst.copy()
    R.fill_rect(exp, x, y, w, h, c)
    return f'fill {enc_bitmap(dst)} {x} {y} {w} {h} {c}', exact(bm_hex(exp))


def case_tiled(g):
    r = g.r
    dw, dh = g.size(), g.size(1, 24)
    dst = g.bitmap(dw, dh)
    x, y, w, h = g.rect_in(dw, dh)
    tw, th = r.randint(0, 12), r.randint(0, 12)
    tile = g.bitmap(max(tw, 1), max(th, 1))
    tw = min(tw, tile.w)
    th = min(th, tile.h)
    exp = dst.copy()
    R.blit_tiled(exp, x, y, w, h, tile, tw, th)
    return f'tiled {enc_bitmap(dst)} {enc_bitmap(tile)} {x} {y} {w} {h} {tw} {th}', exact(bm_hex(exp))


def case_gradient(g):
    r = g.r
    dw, dh = g.size(), g.size(1, 24)
    dst = g.bitmap(dw, dh)
    x, y, w, h = g.rect_in(dw, dh)
    c1, c2 = g.colour(), g.colour()
    angle = r.choice([0, 45, 90, 135, 180, 225, 270, 315, -90, 450, 359, 1, r.randint(-800, 800)])
    exp = dst.copy()
    R.draw_gradient(exp, x, y, w, h, c1, c2, angle)
    return f'gradient {enc_bitmap(dst)} {x} {y} {w} {h} {c1} {c2} {angle}', exact(bm_hex(exp))


def case_alphachannel(g, clipped):
    r = g.r
    mode = r.choice([0, 1, 1, 2, 2, 3, 3, 4, 7])
    dw, dh = g.size(), g.size(1, 24)
    sw, sh = g.size(), g.size(1, 24)
    dst = g.bitmap(dw, dh)
    alpha = None if mode == 3 else g.alpha(sw, sh)
    if mode == 4 and alpha is not None:
        alpha.data = bytearray(r.choice([0, 1, 16, 63, 64, 65, 128]) for _ in alpha.data)
    dst_alpha = g.alpha(dw, dh) if (mode in (2, 3) or r.random() < 0.2) else None
    src = g.bitmap(sw, sh) if (mode != 3 and r.random() < 0.5) else None
    cells = None
    cell_row = sw
    if mode == 3:
        cells = [r.choice(ALPHAS + [r.randint(0, 255)]) for _ in range(sw * sh)]
    colour = g.colour()
    level = r.choice([255, 128, 0, r.randint(0, 255)])
    if clipped:
        sx, sy = r.randint(-3, sw), r.randint(-3, sh)
        dx, dy = r.randint(-sw, dw), r.randint(-sh, dh)
        w, h = r.randint(0, sw + 4), r.randint(0, sh + 4)
    else:
        sx, sy, dx, dy, w, h = g.two_rects(sw, sh, dw, dh)
    line = (f'{"alphachannelclip" if clipped else "alphachannel"} {enc_bitmap(dst)} {enc_plane(alpha)} '
            f'{enc_plane(dst_alpha)} {enc_bitmap(src)} ')
    line += '- ' if cells is None else f'{cell_row} ' + hx(struct.pack(f'<{len(cells)}H', *cells)) + ' '
    line += f'{sx} {sy} {dx} {dy} {w} {h} {colour} {mode} {level}'
    exp, exp_a = dst.copy(), (dst_alpha.copy() if dst_alpha else None)
    if clipped:
        line += f' {sw} {sh} {dw} {dh}'
        c = R.clip(sx, sy, dx, dy, w, h, sw, sh, dw, dh)
        if c is not None:
            R.blt_alpha_channel(alpha, c[0], c[1], exp, c[2], c[3], c[4], c[5], colour, mode, exp_a, level, cells,
                                cell_row, src)
    else:
        R.blt_alpha_channel(alpha, sx, sy, exp, dx, dy, w, h, colour, mode, exp_a, level, cells, cell_row, src)
    return line, exact(bm_hex(exp) + ' ' + pl_hex(exp_a))


def case_planes(g, kind):
    r = g.r
    sw, sh = g.size(), g.size(1, 24)
    dw, dh = g.size(), g.size(1, 24)
    src_mask = kind in ('maskplane', 'masktoalpha')
    dst_mask = kind in ('maskplane', 'alphatomask')
    src = g.mask(sw, sh) if src_mask else g.alpha(sw, sh)
    dst = g.mask(dw, dh) if dst_mask else g.alpha(dw, dh)
    if kind == 'alphaplaneclip':
        sx, sy = r.randint(-3, sw), r.randint(-3, sh)
        dx, dy = r.randint(-sw, dw), r.randint(-sh, dh)
        w, h = r.randint(0, sw + 4), r.randint(0, sh + 4)
    else:
        sx, sy, dx, dy, w, h = g.two_rects(sw, sh, dw, dh)
    if kind in ('alphaplane', 'alphaplaneclip'):
        mode = r.randint(0, 8)
    elif kind == 'masktoalpha':
        mode = r.randint(0, 255)  # the value
    else:
        mode = r.randint(-1, 6)
    exp = dst.copy()
    line = f'{kind} {enc_plane(src)} {enc_plane(dst)} {sx} {sy} {dx} {dy} {w} {h} {mode}'
    if kind == 'alphaplane':
        level = r.choice([255, 128, 0, 300, -5, r.randint(0, 255)])
        line += f' {level}'
        R.blt_alpha_plane(src, sx, sy, exp, dx, dy, w, h, mode, level)
    elif kind == 'alphaplaneclip':
        level = r.randint(0, 255)
        line += f' {level} {sw} {sh} {dw} {dh}'
        c = R.clip(sx, sy, dx, dy, w, h, sw, sh, dw, dh)
        if c is not None:
            R.blt_alpha_plane(src, c[0], c[1], exp, c[2], c[3], c[4], c[5], mode, level)
    elif kind == 'maskplane':
        R.blit_mask_plane(src, sx, sy, exp, dx, dy, w, h, mode)
    elif kind == 'masktoalpha':
        R.blt_mask_to_alpha(src, sx, sy, exp, dx, dy, w, h, mode)
    else:
        R.blt_alpha_to_mask(src, sx, sy, exp, dx, dy, w, h, mode)
    return line, exact(pl_hex(exp))


def case_fillplane(g, kind):
    r = g.r
    w, h = g.size(), g.size(1, 24)
    p = g.mask(w, h) if kind == 'fillmask' else g.alpha(w, h)
    x, y, rw, rh = g.rect_in(w, h)
    v = r.randint(-1, 6) if kind == 'fillmask' else r.randint(0, 255)
    exp = p.copy()
    (R.fill_mask_rect if kind == 'fillmask' else R.fill_alpha_rect)(exp, x, y, rw, rh, v)
    return f'{kind} {enc_plane(p)} {x} {y} {rw} {rh} {v}', exact(pl_hex(exp))


def case_tint(g):
    r = g.r
    w, h = g.size(), g.size(1, 24)
    bm = g.bitmap(w, h)
    x, y, rw, rh = g.rect_in(w, h)
    c = g.colour()
    level = r.choice([0, 1, 128, 255, r.randint(0, 255), 256, -3])
    exp = bm.copy()
    R.tint(exp, x, y, rw, rh, c, level)
    return f'tint {enc_bitmap(bm)} {x} {y} {rw} {rh} {c} {level}', exact('0 ' + bm_hex(exp))


def case_mix(g):
    r = g.r
    dw, dh = g.size(), g.size(1, 24)
    sw, sh = g.size(), g.size(1, 24)
    dst, src = g.bitmap(dw, dh), g.bitmap(sw, sh)
    kind = r.random()
    mask = g.mask(sw, sh) if kind < 0.33 else None
    alpha = g.alpha(sw, sh) if kind > 0.66 else None
    sx, sy, dx, dy, w, h = g.two_rects(sw, sh, dw, dh)
    level = r.choice([0, 1, 128, 255, r.randint(0, 255)])
    exp = dst.copy()
    R.mix(exp, src, mask, dx, dy, sx, sy, w, h, level, alpha)
    line = f'mix {enc_bitmap(dst)} {enc_bitmap(src)} {enc_plane(mask)} {enc_plane(alpha)} {dx} {dy} {sx} {sy} {w} {h} {level}'
    return line, exact('0 ' + bm_hex(exp))


def case_pixelop(g, kind):
    r = g.r
    w, h = g.size(), g.size(1, 24)
    if kind in ('invert', 'gray'):
        bm = g.bitmap(w, h)
        exp = bm.copy()
        (R.invert if kind == 'invert' else R.gray)(exp)
        return f'{kind} {enc_bitmap(bm)}', exact(bm_hex(exp))
    if kind == 'invertplane':
        p = g.mask(w, h) if r.random() < 0.5 else g.alpha(w, h)
        exp = p.copy()
        R.invert_plane(exp)
        return f'invertplane {enc_plane(p)}', exact(pl_hex(exp))
    if kind == 'scalealpha':
        p = g.alpha(w, h)
        level = r.choice([0, 128, 255, r.randint(0, 255)])
        exp = p.copy()
        R.scale_alpha(exp, level)
        return f'scalealpha {enc_plane(p)} {level}', exact(pl_hex(exp))
    if kind == 'replace':
        pal = [g.word() for _ in range(4)]
        bm = g.bitmap(w, h, pal)
        cmp = 0xFFFFFF00
        pairs = [((r.choice(pal) & cmp), g.word()) for _ in range(r.randint(0, 4))]
        if pairs and r.random() < 0.5:
            pairs.append((pairs[-1][1] & cmp, g.word()))  # a chained pair
        exp = bm.copy()
        R.replace_colors(exp, pairs, cmp)
        flat = ' '.join(f'{a} {b}' for a, b in pairs)
        return f'replace {enc_bitmap(bm)} {cmp} {2 * len(pairs)} {flat}', exact(bm_hex(exp))
    if kind == 'flip':
        bm = g.bitmap(w, h)
        m = g.mask(w, h) if r.random() < 0.7 else None
        a = g.alpha(w, h) if r.random() < 0.7 else None
        d = r.choice([0, 1, 2])
        eb, em, ea = bm.copy(), (m.copy() if m else None), (a.copy() if a else None)
        R.flip(eb, em, ea, d)
        return f'flip {enc_bitmap(bm)} {enc_plane(m)} {enc_plane(a)} {d}', exact(f'{bm_hex(eb)} {pl_hex(em)} {pl_hex(ea)}')
    if kind == 'flood':
        border, other, fillw = g.word(), g.word(), g.word()
        pal = [border, other, fillw, other ^ 0xFF]  # the last differs from 'other' only in the pad
        bm = g.bitmap(w, h, pal)
        x, y = r.randint(0, w - 1), r.randint(0, h - 1)
        cmp = 0xFFFFFF00
        exp = bm.copy()
        R.flood_fill(exp, border, fillw, x, y, cmp)
        return f'flood {enc_bitmap(bm)} {border} {fillw} {x} {y} {cmp}', exact(bm_hex(exp))
    if kind == 'makemask':
        c = g.colour()
        key = R.rgb_to_pixel(c, R.QZPF_BGRX32)
        bm = g.bitmap(w, h, [key | r.randint(0, 255), key, g.word()])
        return f'makemask {enc_bitmap(bm)} {c}', exact(pl_hex(R.make_mask(bm, c)))
    if kind == 'argb':
        bm = g.bitmap(w, h)
        m = g.mask(w, h) if r.random() < 0.5 else None
        a = g.alpha(w, h) if r.random() < 0.5 else None
        colour = r.getrandbits(32)
        maa = r.randint(0, 1)
        img = R.make_argb(bm, m, a, colour, maa)
        key = r.choice([0xFFFFFFFF, img[0] & 0xFFFFFF, g.colour()])
        nb, nm = R.bitmap_from_argb(img, key, w, h)
        exp = hx(struct.pack(f'<{len(img)}I', *img)) + f' 0 {bm_hex(nb)} {pl_hex(nm)}'
        return f'argb {enc_bitmap(bm)} {enc_plane(m)} {enc_plane(a)} {colour} {maa} {key}', exact(exp)
    if kind == 'line':
        bm = g.bitmap(w, h)
        pts = [r.randint(-5, w + 5), r.randint(-5, h + 5), r.randint(-5, w + 5), r.randint(-5, h + 5)]
        c = g.colour()
        exp = bm.copy()
        R.draw_line(exp, *pts, c)
        return f'line {enc_bitmap(bm)} {pts[0]} {pts[1]} {pts[2]} {pts[3]} {c}', exact(bm_hex(exp))
    raise ValueError(kind)


def case_scale(g):
    r = g.r
    w, h = g.size(1, 24), g.size(1, 16)
    bm = g.bitmap(w, h) if r.random() < 0.9 else None
    m = g.mask(w, h) if r.random() < 0.4 else None
    a = g.alpha(w, h) if r.random() < 0.4 else None
    sx, sy, sw, sh = g.rect_in(w, h)
    sw, sh = max(sw, 1), max(sh, 1)
    tw = r.choice([sw * 2, max(1, sw // 2), r.randint(0, 40), 1])
    th = r.choice([sh * 2, max(1, sh // 2), r.randint(0, 30), 1])
    smooth = r.randint(0, 1)
    nb, nm, na = R.scale_image(bm, m, a, sx, sy, sw, sh, tw, th, smooth)
    exp = f'0 {bm_hex(nb)} {pl_hex(nm)} {pl_hex(na)}'
    return f'scale {enc_bitmap(bm)} {enc_plane(m)} {enc_plane(a)} {sx} {sy} {sw} {sh} {tw} {th} {smooth}', exact(exp)


def random_matrix(r):
    kind = r.random()
    if kind < 0.45:
        ang = r.choice([0, 30, 45, 90, 180, 270, -90, 33, r.randint(-359, 359)])
        s = r.choice([1.0, 1.0, 0.5, 2.0, r.uniform(0.3, 2.5)])
        t = math.radians(ang)
        c, sn = math.cos(t), math.sin(t)
        return [s * c, -s * sn, s * sn, s * c]
    if kind < 0.6:
        return [r.choice([-1.0, 1.0, 1.5]), 0.0, 0.0, r.choice([-1.0, 1.0, 0.75])]
    if kind < 0.65:
        return [1.0, 1.0, 1.0, 1.0]  # singular
    return [r.uniform(-2, 2), r.uniform(-1, 1), r.uniform(-1, 1), r.uniform(-2, 2)]


def case_bounds(g):
    r = g.r
    w, h = g.size(1, 200), g.size(1, 200)
    m = random_matrix(r)
    ow, oh, _, _ = R.transformed_bounds(m, w, h)
    return f'bounds 0 0 {w} {h} ' + ' '.join(enc_double(v) for v in m), exact(f'0 {ow} {oh}')


def case_transform(g):
    r = g.r
    w, h = g.size(1, 20), g.size(1, 16)
    bm = g.bitmap(w, h) if r.random() < 0.9 else None
    m_ = g.mask(w, h) if r.random() < 0.5 else None
    a = g.alpha(w, h) if r.random() < 0.3 else None
    sx, sy, sw, sh = g.rect_in(w, h)
    sw, sh = max(sw, 1), max(sh, 1)
    mat = random_matrix(r)
    smooth = r.randint(0, 1)
    ow, oh, nb, written, nm, na = R.transform_image(bm, m_, a, sx, sy, sw, sh, mat, smooth)
    line = (f'transform {enc_bitmap(bm)} {enc_plane(m_)} {enc_plane(a)} {sx} {sy} {sw} {sh} '
            + ' '.join(enc_double(v) for v in mat) + f' {smooth}')

    def check(out):
        t = out.split()
        expected = f'0 {ow} {oh} (pixels where written) {pl_hex(nm)} {pl_hex(na)}'
        if len(t) != 6 or t[0] != '0' or t[1] != str(ow) or t[2] != str(oh) or t[4] != pl_hex(nm) or t[5] != pl_hex(na):
            return False, expected
        if nb is None:
            return t[3] == '-', expected
        got = dec_words(t[3])
        for i, wr in enumerate(written):
            if wr and got[i] != nb.px[i]:
                return False, expected + f' (pixel {i}: want {nb.px[i]:08x} got {got[i]:08x})'
        return True, expected
    return line, check


def case_quantize(g):
    r = g.r
    w, h = g.size(1, 24), g.size(1, 16)
    kind = r.random()
    if kind < 0.3:
        pal = [r.getrandbits(24) for _ in range(r.randint(1, 6))]
        rgbs = [r.choice(pal) for _ in range(w * h)]
    elif kind < 0.6:  # a smooth ramp
        rgbs = [(((x * 255 // max(w - 1, 1)) << 16) | ((y * 255 // max(h - 1, 1)) << 8) | ((x * y) & 255))
                for y in range(h) for x in range(w)]
    else:
        rgbs = [r.getrandbits(24) for _ in range(w * h)]
    trans = 0xFFFFFFFF
    if r.random() < 0.3:
        trans = r.choice(rgbs)
    reserve = 1 if r.random() < 0.2 else 0
    dither = r.randint(0, 1)
    wanted = r.choice([2, 3, 4, 8, 16, 17, 64, 256, 255, r.randint(1, 300)])
    fmt = r.choice([R.QZPF_XRGB32, R.QZPF_BGRX32])
    words = [R.rgb_to_pixel(c, fmt) | (r.randint(0, 255) << (24 if fmt == R.QZPF_XRGB32 else 0)) for c in rgbs]
    trip = [((c >> 16) & 255, (c >> 8) & 255, c & 255) for c in rgbs]
    idx, pal = R.quantize(trip, w, h, wanted, trans, reserve, dither)
    exp = f'1 {len(pal)} {hx(bytes(idx))} ' + hx(struct.pack(f'<{len(pal)}I', *pal))
    line = f'quantize {fmt} {w} {h} ' + hx(struct.pack(f'<{len(words)}I', *words)) + f' {wanted} {trans} {reserve} {dither}'
    return line, exact(exp)


# ---- polygons ----------------------------------------------------------------

def enc_points(pts):
    flat = [v for p in pts for v in p]
    return f'{len(pts)} ' + hx(struct.pack(f'<{len(flat)}i', *flat))


def random_polygon(r, lo_x, hi_x, lo_y, hi_y, n=None):
    n = r.randint(1, 24) if n is None else n
    kind = r.random()
    if kind < 0.25 and n >= 3:  # a star or a blob about a centre: self-touching, concave
        cx, cy = r.randint(lo_x, hi_x), r.randint(lo_y, hi_y)
        rad = max(1, (hi_x - lo_x) // 2)
        pts = []
        for k in range(n):
            t = 2 * math.pi * k / n
            rr = rad * (r.choice([1.0, 0.4]) if r.random() < 0.5 else r.uniform(0.2, 1.0))
            pts.append((cx + int(rr * math.cos(t)), cy + int(rr * math.sin(t))))
        return pts
    if kind < 0.35:  # axis-aligned: horizontal edges and shared rows
        pts = []
        for _ in range(n):
            if pts and r.random() < 0.6:
                px, py = pts[-1]
                pts.append((px, r.randint(lo_y, hi_y)) if r.random() < 0.5 else (r.randint(lo_x, hi_x), py))
            else:
                pts.append((r.randint(lo_x, hi_x), r.randint(lo_y, hi_y)))
        return pts
    return [(r.randint(lo_x, hi_x), r.randint(lo_y, hi_y)) for _ in range(n)]


def random_angles(r):
    k = r.random()
    if k < 0.3:
        return 0, 360
    if k < 0.85:
        a, b = r.randint(0, 360), r.randint(0, 360)
        return (min(a, b), max(a, b)) if r.random() < 0.85 else (max(a, b), min(a, b))
    return r.randint(-400, 400), r.randint(-400, 800)  # beyond what the callers pass: angles wrap


def case_arc(g):
    r = g.r
    rx = r.choice([0, 1, 2, 10, r.randint(0, 60), r.randint(0, 2000)])
    ry = r.choice([rx, 0, 5, r.randint(0, 60), r.randint(0, 2000)])
    start, end = random_angles(r)
    return f'arc {rx} {ry} {start} {end}', exact(enc_points(R.arc_points(rx, ry, start, end)))


def case_clip(g):
    r = g.r
    pts = random_polygon(r, -60, 160, -60, 160, r.choice([0, 1, 2, 3, r.randint(1, 30)]))
    if r.random() < 0.2:
        pts = [(r.randint(-100000, 100000), r.randint(-100000, 100000)) for _ in pts]
    edge = r.randint(0, 3)
    c = r.choice([0, 50, 99, r.randint(-80, 180)])
    return f'clip {enc_points(pts)} {c} {edge}', exact(enc_points(R.clip_polygon_edge(pts, c, edge)))


def case_fillpoly(g):
    r = g.r
    w, h = g.size(1, 70), g.size(1, 40)
    mask = g.mask(w, h) if r.random() < 0.3 else R.Plane(w, h, R.mask_bpr(w))
    kind = r.random()
    if kind < 0.03:
        pts = random_polygon(r, -2, w + 1, -2, h + 1, r.randint(1000, 1300))  # around the size of the edge table
    elif kind < 0.5:
        pts = random_polygon(r, 0, w - 1, 0, h - 1)  # inside the plane, as clipped callers pass
    elif kind < 0.7:
        pts = random_polygon(r, -w, 2 * w, -h, 2 * h)  # spans and rows to cut away
    else:
        # Long edges through the plane from far outside: crossings of large offsets, where single and double
        # precision part ways near the halves.
        pts = []
        for _ in range(r.randint(1, 3)):
            cx, cy = r.uniform(0, w), r.uniform(0, h)
            t = r.uniform(0, 2 * math.pi)
            length = r.choice([1000, 30000, 3000000])
            dx, dy = math.cos(t) * length, math.sin(t) * length
            back = r.random()
            pts += [(int(cx + dx), int(cy + dy)), (int(cx - dx * back), int(cy - dy * back))]
    exp = mask.copy()
    R.fill_mask_polygon(exp, pts)
    return f'fillpoly {enc_plane(mask)} {enc_points(pts)}', exact(pl_hex(exp))


def case_arcfill(g):
    """An arc placed in an area, clipped left, top, right, bottom and filled:
    the shaped-wipe path."""
    r = g.r
    w, h = g.size(1, 60), g.size(1, 40)
    rx, ry = r.randint(0, 40), r.randint(0, 40)
    start, end = random_angles(r)
    ox, oy = r.randint(-2 * rx - 5, w + 5), r.randint(-2 * ry - 5, h + 5)
    pts = [(x + ox, y + oy) for x, y in R.arc_points(rx, ry, start, end)]
    for c, e in ((0, 0), (0, 1), (w - 1, 2), (h - 1, 3)):
        pts = R.clip_polygon_edge(pts, c, e)
    mask = R.Plane(w, h, R.mask_bpr(w))
    R.fill_mask_polygon(mask, pts)
    return f'arcfill {w} {h} {rx} {ry} {start} {end} {ox} {oy}', exact(f'{len(pts)} {pl_hex(mask)}')


def case_tpoints(g):
    r = g.r
    m = random_matrix(r)
    if r.random() < 0.05:
        m = [r.choice([1e12, -1e12, float('nan'), float('inf')]), 0.0, 0.0, 1.0]
    ax = r.choice([0.0, 0.5, 1.0, r.random(), r.uniform(-1, 2)])
    ay = r.choice([0.0, 0.5, 1.0, ax, r.random()])
    w, h = g.size(0, 300), g.size(0, 300)
    span = r.choice([50, 400, 200000])
    pts = [(r.randint(-span, span), r.randint(-span, span)) for _ in range(r.choice([0, 1, 4, r.randint(1, 30)]))]
    move = r.randint(0, 1)
    out, left, top, bw, bh = R.transform_points(m, ax, ay, w, h, pts, move)
    line = ('tpoints ' + ' '.join(enc_double(v) for v in m) + f' {enc_double(ax)} {enc_double(ay)} {w} {h} {move} '
            + enc_points(pts))
    return line, exact(f'{left} {top} {bw} {bh} {enc_points(out)}')


GROUPS = {
    'formats': [case_conv, case_mixcolor, lambda g: case_pixelop(g, 'argb'), lambda g: case_pixelop(g, 'line')],
    'blits': [lambda g: case_blit(g, 'bltbitmap'), lambda g: case_blit(g, 'bltmask'),
              lambda g: case_blit(g, 'bltalphabitmap'), case_template, case_fill, case_tiled, case_gradient],
    'alpha': [lambda g: case_alphachannel(g, False), lambda g: case_alphachannel(g, True),
              lambda g: case_planes(g, 'alphaplane'), lambda g: case_planes(g, 'alphaplaneclip'),
              lambda g: case_planes(g, 'maskplane'), lambda g: case_planes(g, 'masktoalpha'),
              lambda g: case_planes(g, 'alphatomask'), lambda g: case_fillplane(g, 'fillmask'),
              lambda g: case_fillplane(g, 'fillalpha')],
    'imageops': [case_tint, case_mix] + [(lambda k: (lambda g: case_pixelop(g, k)))(k) for k in
                                         ('invert', 'gray', 'invertplane', 'scalealpha', 'replace', 'flip', 'flood',
                                          'makemask')],
    'scale': [case_scale, case_bounds, case_transform],
    'quantize': [case_quantize],
    'polygons': [case_arc, case_clip, case_fillpoly, case_arcfill, case_tpoints],
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('driver')
    ap.add_argument('group', choices=sorted(GROUPS))
    ap.add_argument('--seed', type=int, default=20261218)
    ap.add_argument('--cases', type=int, default=2000, help='cases per kernel')
    args = ap.parse_args()
    gen = Gen(args.seed)
    lines, checks, names = [], [], []
    for make in GROUPS[args.group]:
        for _ in range(args.cases):
            line, check = make(gen)
            lines.append(line)
            checks.append(check)
            names.append(line.split(' ', 1)[0])
    res = subprocess.run([args.driver], input='\n'.join(lines) + '\n', capture_output=True, text=True)
    if res.returncode != 0:
        print(res.stderr[-4000:])
        print(f'driver exited with {res.returncode}')
        return 1
    outs = res.stdout.split('\n')
    failed = 0
    per = {}
    for i, (line, check) in enumerate(zip(lines, checks)):
        out = outs[i] if i < len(outs) else '<missing>'
        ok, expected = check(out)
        per.setdefault(names[i], [0, 0])[0 if ok else 1] += 1
        if not ok:
            failed += 1
            if failed <= 5:
                print(f'MISMATCH case {i}:\n  in:   {line[:600]}\n  want: {expected[:600]}\n  got:  {out[:600]}')
    for name, (ok, bad) in sorted(per.items()):
        print(f'{name:18s} {ok} passed, {bad} failed')
    print(f'{len(lines) - failed} passed, {failed} failed')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
