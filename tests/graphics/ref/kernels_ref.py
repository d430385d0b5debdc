"""Reference model of the graphics kernels, in plain Python.

Bitmaps are Bitmap records (width, height, list of 32-bit words in the
format-11 layout: bytes pad, R, G, B in memory, so the little-endian word is
B<<24 | G<<16 | R<<8 | pad). Planes are Plane records over a bytearray.
Integer division in the kernels truncates toward zero (tdiv); >> floors.
"""
import math
import struct


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


class Bitmap:
    def __init__(self, w, h, px=None):
        self.w, self.h = w, h
        self.px = list(px) if px is not None else [0] * (w * h)

    def get(self, x, y):
        return self.px[y * self.w + x]

    def set(self, x, y, v):
        self.px[y * self.w + x] = v & 0xFFFFFFFF

    def copy(self):
        return Bitmap(self.w, self.h, self.px)


class Plane:
    def __init__(self, w, h, bpr, data=None):
        self.w, self.h, self.bpr = w, h, bpr
        self.data = bytearray(data) if data is not None else bytearray(bpr * h)

    def bit(self, x, y):
        return (self.data[y * self.bpr + x // 8] >> (7 - x % 8)) & 1

    def setbit(self, x, y, v):
        i = y * self.bpr + x // 8
        m = 0x80 >> (x % 8)
        self.data[i] = (self.data[i] | m) if v else (self.data[i] & ~m & 0xFF)

    def byte(self, x, y):
        return self.data[y * self.bpr + x]

    def setbyte(self, x, y, v):
        self.data[y * self.bpr + x] = v & 0xFF

    def copy(self):
        return Plane(self.w, self.h, self.bpr, self.data)


def mask_bpr(w):
    return w // 8 + 1


# ---- formats -------------------------------------------------------------

# The pixel formats by the player's names for them (qzPixelFormat).
(QZPF_RGB555, QZPF_BGR555, QZPF_RGB555_SWAPPED, QZPF_BGR555_SWAPPED,
 QZPF_RGB565, QZPF_BGR565, QZPF_RGB565_SWAPPED, QZPF_BGR565_SWAPPED,
 QZPF_RGB24, QZPF_BGR24, QZPF_XRGB32, QZPF_BGRX32, QZPF_RGBX32) = range(13)
SWAPPED16 = (QZPF_RGB555_SWAPPED, QZPF_BGR555_SWAPPED, QZPF_RGB565_SWAPPED, QZPF_BGR565_SWAPPED)


def rgb_to_pixel(colour, fmt):
    r, g, b = (colour >> 16) & 255, (colour >> 8) & 255, colour & 255
    def swap(v):
        return ((v >> 8) | (v << 8)) & 0xFFFF
    f555 = lambda hi, mid, lo: ((hi >> 3) << 10) | ((mid >> 3) << 5) | (lo >> 3)
    f565 = lambda hi, mid, lo: ((hi >> 3) << 11) | ((mid >> 2) << 5) | (lo >> 3)
    table = {
        QZPF_RGB555: lambda: f555(r, g, b), QZPF_BGR555: lambda: f555(b, g, r),
        QZPF_RGB555_SWAPPED: lambda: swap(f555(r, g, b)), QZPF_BGR555_SWAPPED: lambda: swap(f555(b, g, r)),
        QZPF_RGB565: lambda: f565(r, g, b), QZPF_BGR565: lambda: f565(b, g, r),
        QZPF_RGB565_SWAPPED: lambda: swap(f565(r, g, b)), QZPF_BGR565_SWAPPED: lambda: swap(f565(b, g, r)),
        QZPF_RGB24: lambda: (r << 16) | (g << 8) | b, QZPF_BGR24: lambda: (b << 16) | (g << 8) | r,
        QZPF_XRGB32: lambda: (r << 16) | (g << 8) | b, QZPF_BGRX32: lambda: (b << 24) | (g << 16) | (r << 8),
        QZPF_RGBX32: lambda: (r << 24) | (g << 16) | (b << 8),
    }
    return table[fmt]() if fmt in table else 0


def pixel_to_rgb(raw, fmt):
    """raw: the pixel's bytes in memory. Returns [r, g, b] or None for unknown formats."""
    if QZPF_RGB555 <= fmt <= QZPF_BGR565_SWAPPED:
        w = raw[0] | (raw[1] << 8)
        if fmt in SWAPPED16:
            w = ((w >> 8) | (w << 8)) & 0xFFFF
        if fmt <= QZPF_BGR555_SWAPPED:
            hi, mid, lo = (w & 0x7C00) >> 7, (w & 0x3E0) >> 2, (w & 0x1F) << 3
        else:
            hi, mid, lo = (w & 0xF800) >> 8, (w & 0x7E0) >> 3, (w & 0x1F) << 3
        return [hi, mid, lo] if fmt % 2 == 0 else [lo, mid, hi]
    if fmt == QZPF_RGB24:
        return [raw[0], raw[1], raw[2]]
    if fmt == QZPF_BGR24:
        return [raw[2], raw[1], raw[0]]
    v = raw[0] | (raw[1] << 8) | (raw[2] << 16) | (raw[3] << 24)
    if fmt == QZPF_XRGB32:
        return [(v >> 16) & 255, (v >> 8) & 255, v & 255]
    if fmt == QZPF_BGRX32:
        return [(v >> 8) & 255, (v >> 16) & 255, (v >> 24) & 255]
    if fmt == QZPF_RGBX32:
        return [(v >> 24) & 255, (v >> 16) & 255, (v >> 8) & 255]
    return None


def store_rgb(raw, fmt, rgb):
    raw = bytearray(raw)
    r, g, b = rgb
    if QZPF_RGB555 <= fmt <= QZPF_BGR565_SWAPPED:
        v = rgb_to_pixel((r << 16) | (g << 8) | b, fmt)
        raw[0], raw[1] = v & 255, v >> 8
    elif fmt == QZPF_RGB24:
        raw[0:3] = bytes([r, g, b])
    elif fmt == QZPF_BGR24:
        raw[0:3] = bytes([b, g, r])
    elif fmt in (QZPF_XRGB32, QZPF_BGRX32, QZPF_RGBX32):
        raw[0:4] = struct.pack('<I', rgb_to_pixel((r << 16) | (g << 8) | b, fmt))
    return raw


def w2rgb(word):
    """format-11 word -> (r, g, b)"""
    return (word >> 8) & 255, (word >> 16) & 255, (word >> 24) & 255


def rgb2w(r, g, b):
    return ((b & 255) << 24) | ((g & 255) << 16) | ((r & 255) << 8)


def lerp8(d, s, a):
    return (d + (((s - d) * a) >> 8)) & 255


def blend_word(dw, sw, a):
    d, s = w2rgb(dw), w2rgb(sw)
    return rgb2w(*(lerp8(d[i], s[i], a) for i in range(3)))


def mix_color(c1, c2, ratio):
    out = 0
    for sh in (16, 8, 0):
        a, b = (c1 >> sh) & 255, (c2 >> sh) & 255
        out |= ((a + (((b - a) * ratio) >> 8)) & 255) << sh
    return out


# ---- blit primitives -------------------------------------------------------

def blt_bitmap(src, sx, sy, dst, dx, dy, w, h):
    # Pixel by pixel in the documented order: when src is dst, later reads see earlier writes.
    for j in range(h):
        for i in range(w):
            dst.set(dx + i, dy + j, src.get(sx + i, sy + j))


def blt_mask(src, sx, sy, dst, dx, dy, w, h, mask):
    for j in range(h):
        for i in range(w):
            if mask.bit(sx + i, sy + j):
                dst.set(dx + i, dy + j, src.get(sx + i, sy + j))


def blt_template(tmpl, tx, ty, dst, dx, dy, w, h, colour):
    p = rgb_to_pixel(colour, QZPF_BGRX32)
    for j in range(h):
        for i in range(w):
            if tmpl.bit(tx + i, ty + j):
                dst.set(dx + i, dy + j, p)


def fill_rect(dst, x, y, w, h, colour):
    p = rgb_to_pixel(colour, QZPF_BGRX32)
    for j in range(h):
        for i in range(w):
            dst.set(x + i, y + j, p)


def blt_alpha_bitmap(src, sx, sy, dst, dx, dy, w, h, alpha):
    for j in range(h):
        for i in range(w):
            a = alpha.byte(sx + i, sy + j)
            if a == 0:
                continue
            s = src.get(sx + i, sy + j)
            dst.set(dx + i, dy + j, s if a == 255 else blend_word(dst.get(dx + i, dy + j), s, a))


def blit_tiled(dst, x, y, w, h, tile, tw, th):
    if tw < 1 or th < 1:
        return
    cols, rows = w // tw, h // th
    for r in range(rows + 1):
        ty = y + r * th
        hh = (y + h - ty) if ty + th > y + h else th
        for c in range(cols + 1):
            tx = x + c * tw
            ww = (x + w - tx) if tx + tw > x + w else tw
            blt_bitmap(tile, 0, 0, dst, tx, ty, max(ww, 0), max(hh, 0))


def draw_gradient(dst, x, y, w, h, c1, c2, angle):
    if h < 1 or w < 1:
        return
    rad = angle * 3.141592653589793 / 180.0
    S = int(math.sin(rad) * 255.0)
    C = int(math.cos(rad) * -255.0)
    R1, G1, B1 = (c1 >> 16) & 255, (c1 >> 8) & 255, c1 & 255
    dR, dG, dB = ((c2 >> 16) & 255) - R1, ((c2 >> 8) & 255) - G1, (c2 & 255) - B1
    a = angle
    if a < 0:
        a = 360 - ((-a) % 360)
    a %= 360
    if a <= 90:
        P, Q, step, K0 = 0, h, 1, 0
    elif a <= 180:
        P, Q, step, K0 = 0, -h, -1, h
    elif a <= 270:
        P, Q, step, K0 = h, h, -1, h
    else:
        P, Q, step, K0 = h, -h, 1, 0
    N0 = P * w * S
    D = w * S - C * Q
    DX = step * S * Q
    RY = Q * C
    for j in range(h):
        k = K0 + step * j
        n = N0 - k * RY
        for i in range(w):
            t = tdiv(n, D) if D else 0
            r = (R1 + tdiv(dR * t, h)) & 255
            g = (G1 + tdiv(dG * t, h)) & 255
            b = (B1 + tdiv(dB * t, h)) & 255
            dst.set(x + i, y + j, rgb_to_pixel((r << 16) | (g << 8) | b, QZPF_BGRX32))
            n += DX


# ---- mask and alpha kernels ------------------------------------------------

def blt_alpha_channel(alpha, sx, sy, dst, dx, dy, w, h, colour, mode, dst_alpha, level, cells, cell_row, src):
    cp = rgb_to_pixel(colour, QZPF_BGRX32)
    if mode == 3:
        if cells is None or dst_alpha is None:
            return
    elif alpha is None:
        return
    if mode == 2 and dst_alpha is None:
        return
    use_src = src is not None and mode != 3
    for j in range(h):
        for i in range(w):
            S = src.get(sx + i, sy + j) if use_src else cp
            D = dst.get(dx + i, dy + j)
            if mode == 1:
                A = alpha.byte(sx + i, sy + j)
                if A:
                    dst.set(dx + i, dy + j, S if A == 255 else blend_word(D, S, A))
            elif mode in (2, 3):
                A = alpha.byte(sx + i, sy + j) if mode == 2 else cells[(sy + j) * cell_row + sx + i]
                if A == 0:
                    continue
                E = dst_alpha.byte(dx + i, dy + j)
                if E == 0:
                    dst.set(dx + i, dy + j, S)
                    dst_alpha.setbyte(dx + i, dy + j, tdiv(level * A, 255))
                else:
                    dst.set(dx + i, dy + j, blend_word(D, S, A & 255))
                    dst_alpha.setbyte(dx + i, dy + j, tdiv(level * ((((A - E) * A) >> 8) + E), 255))
            elif mode == 4:
                A = alpha.byte(sx + i, sy + j)
                if A:
                    dst.set(dx + i, dy + j, S if A == 64 else blend_word(D, S, (A * 4) & 255))
            else:
                if alpha.byte(sx + i, sy + j):
                    dst.set(dx + i, dy + j, S)


def clip(sx, sy, dx, dy, w, h, srcW, srcH, dstW, dstH):
    if sx < 0 or sy < 0:
        return None
    if dx < 0:
        sx -= dx; w += dx; dx = 0
    if dy < 0:
        sy -= dy; h += dy; dy = 0
    if sx + w > srcW:
        w = srcW - sx
    if sy + h > srcH:
        h = srcH - sy
    if dx + w > dstW:
        w = dstW - dx
    if dy + h > dstH:
        h = dstH - dy
    if w < 1 or h < 1:
        return None
    return sx, sy, dx, dy, w, h


def blt_alpha_plane(src, sx, sy, dst, dx, dy, w, h, mode, level):
    for j in range(h):
        for i in range(w):
            s, d = src.byte(sx + i, sy + j), dst.byte(dx + i, dy + j)
            n = d
            if mode == 1:
                n = s if s else d
            elif mode == 2:
                n = 255 - s if s else d
            elif mode == 3:
                n = 255 if s else d
            elif mode == 4:
                n = tdiv(s * level, 255) if s else d
            elif mode == 5:
                n = 255 - s if (s and d) else d
            elif mode == 6:
                n = (level & 255) if s else d
            elif mode == 7:
                n = s if (s and d) else 0
            else:
                n = s
            dst.setbyte(dx + i, dy + j, n)


def blit_mask_plane(src, sx, sy, dst, dx, dy, w, h, mode):
    ops = {0: lambda s, d: s | d, 1: lambda s, d: d & (1 - s), 2: lambda s, d: s,
           3: lambda s, d: s ^ d, 4: lambda s, d: s & d, 5: lambda s, d: s | d}
    if mode not in ops:
        return
    for j in range(h):
        for i in range(w):
            dst.setbit(dx + i, dy + j, ops[mode](src.bit(sx + i, sy + j), dst.bit(dx + i, dy + j)))


def fill_mask_rect(mask, x, y, w, h, mode):
    for j in range(h):
        for i in range(w):
            d = mask.bit(x + i, y + j)
            if mode in (0, 2, 5):
                mask.setbit(x + i, y + j, 1)
            elif mode == 1:
                mask.setbit(x + i, y + j, 0)
            elif mode == 3:
                mask.setbit(x + i, y + j, 1 - d)


def blt_mask_to_alpha(mask, sx, sy, alpha, dx, dy, w, h, value):
    for j in range(h):
        for i in range(w):
            if mask.bit(sx + i, sy + j):
                alpha.setbyte(dx + i, dy + j, value)


def blt_alpha_to_mask(alpha, sx, sy, mask, dx, dy, w, h, mode):
    for j in range(h):
        for i in range(w):
            full = alpha.byte(sx + i, sy + j) == 255
            d = mask.bit(dx + i, dy + j)
            if mode in (0, 2):
                n = 1 if full else 0
            elif mode == 1:
                n = 0 if full else 1
            elif mode == 3:
                n = (1 - d) if full else d
            elif mode == 5:
                n = 1 if full else d
            else:
                n = d
            mask.setbit(dx + i, dy + j, n)


def fill_alpha_rect(alpha, x, y, w, h, value):
    for j in range(h):
        for i in range(w):
            alpha.setbyte(x + i, y + j, value)


# ---- image operations ------------------------------------------------------

def tint(bm, x, y, w, h, colour, level):
    t = ((colour >> 16) & 255, (colour >> 8) & 255, colour & 255)
    for j in range(h):
        for i in range(w):
            c = w2rgb(bm.get(x + i, y + j))
            bm.set(x + i, y + j, rgb2w(*((c[k] + (((t[k] - c[k]) * level) >> 8)) & 255 for k in range(3))))


def mix(dst, src, mask, dx, dy, sx, sy, w, h, level, alpha):
    if alpha is not None:
        scaled = Plane(alpha.w, alpha.h, alpha.w)
        for yy in range(alpha.h):
            for xx in range(alpha.w):
                scaled.setbyte(xx, yy, tdiv(alpha.byte(xx, yy) * level, 255))
        blt_alpha_bitmap(src, sx, sy, dst, dx, dy, w, h, scaled)
        return
    for j in range(h):
        for i in range(w):
            if mask is not None and not mask.bit(sx + i, sy + j):
                continue
            s = w2rgb(src.get(sx + i, sy + j))
            d = w2rgb(dst.get(dx + i, dy + j))
            dst.set(dx + i, dy + j, rgb2w(*((s[k] + (((d[k] - s[k]) * (255 - level)) >> 8)) & 255
                                            for k in range(3))))


def invert(bm):
    bm.px = [p ^ 0xFFFFFF00 for p in bm.px]


def gray(bm):
    out = []
    for p in bm.px:
        r, g, b = w2rgb(p)
        v = int(r * 0.299 + g * 0.587 + b * 0.114) & 255
        out.append(rgb2w(v, v, v))
    bm.px = out


def invert_plane(p):
    p.data = bytearray((~b) & 255 for b in p.data)


def scale_alpha(p, level):
    for i in range(p.w * p.h):
        # the plane is packed (bpr == width) in these cases
        p.data[i] = tdiv(p.data[i] * level, 255) & 255


def replace_colors(bm, pairs, cmp):
    out = []
    for p in bm.px:
        for old, new in pairs:
            if p & cmp == old:
                p = new
        out.append(p)
    bm.px = out


def flip(bm, mask, alpha, direction):
    w, h = bm.w, bm.h
    if direction == 0:
        rows = [bm.px[y * w:(y + 1) * w] for y in range(h)]
        bm.px = [v for row in reversed(rows) for v in row]
        if h % 2 == 1:
            pass
        if mask is not None:
            mrows = [mask.data[y * mask.bpr:(y + 1) * mask.bpr] for y in range(h)]
            mask.data = bytearray(b for row in reversed(mrows) for b in row)
        if alpha is not None:
            arows = [alpha.data[y * alpha.bpr:(y + 1) * alpha.bpr] for y in range(h)]
            alpha.data = bytearray(b for row in reversed(arows) for b in row)
        return
    bm.px = [bm.px[y * w + (w - 1 - x)] for y in range(h) for x in range(w)]
    if alpha is not None:
        for y in range(h):
            row = alpha.data[y * alpha.bpr:y * alpha.bpr + w]
            alpha.data[y * alpha.bpr:y * alpha.bpr + w] = row[::-1]
    if mask is not None:
        old = mask.copy()
        for y in range(h):
            for x in range(w):
                mask.setbit(x, y, old.bit(w - 1 - x, y))


def flood_fill(bm, border, fill, x, y, cmp):
    """Border fill by runs; the final picture does not depend on the visiting
    order, so this walks a plain work list of seeds."""
    w, h = bm.w, bm.h
    B, F = border & cmp, fill & cmp
    if not (0 <= x < w and 0 <= y < h):
        return
    seeds = [(x, y)]
    while seeds:
        sx, sy = seeds.pop()
        if bm.get(sx, sy) & cmp == B:
            continue
        l = sx
        while l - 1 >= 0 and bm.get(l - 1, sy) & cmp != B:
            l -= 1
        r = sx
        while r + 1 < w and bm.get(r + 1, sy) & cmp != B:
            r += 1
        for i in range(l, r + 1):
            bm.set(i, sy, fill)
        for ny in (sy - 1, sy + 1):
            if not (0 <= ny < h):
                continue
            ready = True
            for i in range(l, r + 1):
                v = bm.get(i, ny) & cmp
                if v == B or v == F:
                    ready = True
                elif ready:
                    ready = False
                    seeds.append((i, ny))


def make_mask(bm, colour):
    key = rgb_to_pixel(colour, QZPF_BGRX32)
    m = Plane(bm.w, bm.h, mask_bpr(bm.w))
    for y in range(bm.h):
        for x in range(bm.w):
            m.setbit(x, y, 1 if (bm.get(x, y) & 0xFFFFFF00) != key else 0)
    return m


def bswap(v):
    return struct.unpack('<I', struct.pack('>I', v & 0xFFFFFFFF))[0]


def make_argb(bm, mask, alpha, colour, mask_as_alpha):
    out = [bswap(p) for p in bm.px]
    w, h = bm.w, bm.h
    if mask is not None:
        for y in range(h):
            for x in range(w):
                i = y * w + x
                b = mask.bit(x, y)
                if mask_as_alpha:
                    out[i] = (out[i] & 0xFFFFFF) | (0xFF000000 if b else 0)
                elif not b:
                    out[i] = colour & 0xFFFFFFFF
    if alpha is not None:
        for y in range(h):
            for x in range(w):
                i = y * w + x
                a = alpha.byte(x, y)
                out[i] = (out[i] & 0xFFFFFF) | (a << 24)
                if a == 0:
                    out[i] |= colour & 0xFFFFFF
    if mask is None and alpha is None:
        out = [v | 0xFF000000 for v in out]
    return out


def bitmap_from_argb(argb, key, w, h):
    bm = Bitmap(w, h, [bswap(v) for v in argb])
    if key == 0xFFFFFFFF:
        return bm, None
    m = Plane(w, h, mask_bpr(w))
    for y in range(h):
        for x in range(w):
            m.setbit(x, y, 1 if (argb[y * w + x] & 0xFFFFFF) != key else 0)
    return bm, m


def draw_line(bm, x1, y1, x2, y2, colour):
    """Every pixel of the line from (x1, y1) to (x2, y2), both ends included,
    stepping along the major axis and rounding the minor one (Bresenham)."""
    c16 = lambda v: max(-32768, min(32767, v))
    x, y, ex, ey = c16(x1), c16(y1), c16(x2), c16(y2)
    dx, dy = abs(ex - x), abs(ey - y)
    sx = 1 if x < ex else -1
    sy = 1 if y < ey else -1
    err = dx - dy
    p = rgb_to_pixel(colour, QZPF_BGRX32)
    while True:
        if 0 <= x < bm.w and 0 <= y < bm.h:
            bm.set(x, y, p)
        if x == ex and y == ey:
            break
        e2 = 2 * err
        if e2 > -dy:
            err -= dy
            x += sx
        if e2 < dx:
            err += dx
            y += sy


# ---- scaling and transforms ------------------------------------------------

def f32(v):
    return struct.unpack('<f', struct.pack('<f', v))[0]


def scale_positions(src_size, dst_size, smooth):
    step = int(f32(src_size - (1 if smooth else 0)) * 65536.0 / f32(dst_size))
    pos, frac = [], []
    for i in range(dst_size):
        p = i * step
        pos.append(p >> 16)
        frac.append(p & 0xFFFF)
    return pos, frac


def scale_image(src, mask, alpha, sx, sy, sw, sh, tw, th, smooth):
    if tw < 1 or th < 1:
        return None, None, None
    cols, fxs = scale_positions(sw, tw, smooth)
    rows, fys = scale_positions(sh, th, smooth)
    def lerp16(a, b, f):
        return (a + (((b - a) * f) >> 16)) & 255
    nb = Bitmap(tw, th) if src is not None else None
    nm = Plane(tw, th, mask_bpr(tw)) if mask is not None else None
    na = Plane(tw, th, tw) if alpha is not None else None
    for j in range(th):
        r = rows[j]
        r1 = r + 1 if r + 1 < sh else r
        fy = fys[j]
        for i in range(tw):
            c = cols[i]
            c1 = c + 1 if c + 1 < sw else c
            fx = fxs[i]
            if nb is not None:
                if not smooth:
                    nb.set(i, j, src.get(sx + c, sy + r))
                else:
                    p00, p10 = w2rgb(src.get(sx + c, sy + r)), w2rgb(src.get(sx + c1, sy + r))
                    p01, p11 = w2rgb(src.get(sx + c, sy + r1)), w2rgb(src.get(sx + c1, sy + r1))
                    ch = []
                    for k in range(3):
                        top = lerp16(p00[k], p10[k], fx)
                        bot = lerp16(p01[k], p11[k], fx)
                        ch.append(lerp16(top, bot, fy))
                    nb.set(i, j, rgb2w(*ch))
            if nm is not None:
                nm.setbit(i, j, mask.bit(sx + c, sy + r))
            if na is not None:
                if not smooth:
                    na.setbyte(i, j, alpha.byte(sx + c, sy + r))
                else:
                    top = lerp16(alpha.byte(sx + c, sy + r), alpha.byte(sx + c1, sy + r), fx)
                    bot = lerp16(alpha.byte(sx + c, sy + r1), alpha.byte(sx + c1, sy + r1), fx)
                    na.setbyte(i, j, lerp16(top, bot, fy))
    return nb, nm, na


def corners(m, w, h):
    pts = [(0, 0), (w, 0), (w, h), (0, h)]
    xs = [m[0] * x + m[2] * y for x, y in pts]
    ys = [m[1] * x + m[3] * y for x, y in pts]
    return min(xs), max(xs), min(ys), max(ys)


def transformed_bounds(m, w, h):
    minx, maxx, miny, maxy = corners(m, w, h)
    ow = math.ceil(maxx - minx - 0.5)
    oh = math.ceil(maxy - miny - 0.5)
    return max(0, ow), max(0, oh), minx, miny


def transform_image(src, mask, alpha, sx, sy, W, H, m, smooth):
    """Returns (w, h, bitmap, written, mask plane, alpha plane); written marks
    the pixels whose colour is defined."""
    ow, oh, minx, miny = transformed_bounds(m, W, H)
    ow, oh = max(ow, 1), max(oh, 1)
    nb = Bitmap(ow, oh) if src is not None else None
    written = [False] * (ow * oh)
    na = Plane(ow, oh, ow) if alpha is not None else None
    nm = Plane(ow, oh, mask_bpr(ow)) if alpha is None else None
    _, maxx, _, maxy = corners(m, W, H)
    det = m[0] * m[3] - m[2] * m[1]
    if det == 0:
        return ow, oh, nb, written, nm, na
    A, B, D, E = m[3] / det, -m[2] / det, -m[1] / det, m[0] / det
    C = A * minx + B * miny
    F = D * minx + E * miny
    if not all(math.isfinite(v) for v in (A, B, C, D, E, F)):
        return ow, oh, nb, written, nm, na
    mxX = maxx - minx
    mxY = maxy - miny
    if mxY >= oh:
        mxY = oh - 1
    last_row = min(math.floor(mxY + 0.5), oh - 1)
    for r in range(0, last_row + 1):
        rc = r + 0.5
        lo, hi = 0.0, mxX
        empty = False
        for cf, c0, lim in ((A, B * rc + C, W), (D, E * rc + F, H)):
            if cf > 1e-12:
                l = math.ceil(-c0 / cf + 1e-12 - 0.5)
                hh = math.ceil((lim - c0) / cf - 1e-12 - 0.5)
            elif cf < -1e-12:
                l = math.ceil((lim - c0) / cf + 1e-12 - 0.5)
                hh = math.ceil(-c0 / cf - 1e-12 - 0.5)
            elif 0 <= c0 < lim:
                l, hh = 0, mxX
            else:
                empty = True
                break
            lo = max(lo, l)
            hi = min(hi, hh)
        if empty or not lo <= hi:
            continue
        first = 0 if lo < 0 else math.ceil(lo - 0.5)
        if hi >= ow:
            hi = ow - 1
        last = min(math.floor(hi + 0.5), ow - 1)
        for u in range(first, last + 1):
            uc = u + 0.5
            X = (A * uc + B * rc) + C
            Y = (D * uc + E * rc) + F
            ix = min(max(math.floor(X), 0), W - 1)
            iy = min(max(math.floor(Y), 0), H - 1)
            if not smooth:
                if nb is not None:
                    nb.set(u, r, src.get(sx + ix, sy + iy))
                    written[r * ow + u] = True
                if na is not None:
                    na.setbyte(u, r, alpha.byte(sx + ix, sy + iy))
                else:
                    nm.setbit(u, r, mask.bit(sx + ix, sy + iy) if mask is not None else 1)
                continue
            Xb, Yb = X - 0.5, Y - 0.5
            flx, fly = math.floor(Xb), math.floor(Yb)
            fx, fy = Xb - flx, Yb - fly
            pts = []
            for ddy in (0, 1):
                for ddx in (0, 1):
                    pts.append((min(max(flx + ddx, 0), W - 1), min(max(fly + ddy, 0), H - 1)))
            if mask is not None:
                vis = [mask.bit(sx + px, sy + py) for px, py in pts]
                if not any(vis):
                    if nm is not None:
                        nm.setbit(u, r, 0)
                    continue
                fv = pts[vis.index(1)]
                pts = [p if v else fv for p, v in zip(pts, vis)]

            def interp(v):
                tl, tr, bl, br = v
                return int(((tl * (1 - fx) + tr * fx) * (1 - fy) + (bl * (1 - fx) + br * fx) * fy) + 0.5) & 255
            if nb is not None:
                cs = [w2rgb(src.get(sx + px, sy + py)) for px, py in pts]
                nb.set(u, r, rgb2w(*(interp([c[k] for c in cs]) for k in range(3))))
                written[r * ow + u] = True
            if na is not None:
                na.setbyte(u, r, interp([alpha.byte(sx + px, sy + py) for px, py in pts]))
            else:
                nm.setbit(u, r, mask.bit(sx + ix, sy + iy) if mask is not None else 1)
    return ow, oh, nb, written, nm, na


# ---- colour quantiser ------------------------------------------------------

def quantize(rgbs, w, h, wanted, transparent, reserve, dither):
    """rgbs: list of (r, g, b) per pixel. Returns (indices, palette words)."""
    has_t = transparent != 0xFFFFFFFF
    reserved = has_t or reserve
    wanted = max(1, min(wanted, 255 if reserved else 256))
    tkey = transparent & 0xFFFFFF
    is_t = lambda c: has_t and ((c[0] << 16) | (c[1] << 8) | c[2]) == tkey
    hist = {}
    for c in rgbs:
        if is_t(c):
            continue
        k = (c[0] >> 3, c[1] >> 2, c[2] >> 3)
        hist[k] = min(hist.get(k, 0) + 1, 65535)
    cells = list(hist.keys())

    def shrink(b):
        inside = [k for k in cells if b[0] <= k[0] <= b[1] and b[2] <= k[1] <= b[3] and b[4] <= k[2] <= b[5]]
        if inside:
            # A box shrinks to the bounds of the filled cells it holds.
            b = [min(k[0] for k in inside), max(k[0] for k in inside),
                 min(k[1] for k in inside), max(k[1] for k in inside),
                 min(k[2] for k in inside), max(k[2] for k in inside)]
        vol = (16 * (b[1] - b[0])) ** 2 + (12 * (b[3] - b[2])) ** 2 + (8 * (b[5] - b[4])) ** 2
        return [b, vol, len(inside)]

    boxes = [shrink([0, 31, 0, 63, 0, 31])]
    while len(boxes) < wanted:
        pick, best = None, 0
        key = 2 if 2 * len(boxes) <= wanted else 1
        for i, bx in enumerate(boxes):
            if bx[1] > 0 and bx[key] > best:
                best, pick = bx[key], i
        if pick is None:
            break
        b = boxes[pick][0]
        lens = [16 * (b[1] - b[0]), 12 * (b[3] - b[2]), 8 * (b[5] - b[4])]
        axis = 1
        if lens[0] > lens[axis]:
            axis = 0
        if lens[2] > lens[axis]:
            axis = 2
        lo, hi = b[2 * axis], b[2 * axis + 1]
        mid = (lo + hi) // 2
        old, new = list(b), list(b)
        old[2 * axis + 1] = mid
        new[2 * axis] = mid + 1
        boxes[pick] = shrink(old)
        boxes.append(shrink(new))
    pal = []
    for b, _, _ in boxes:
        tot = sr = sg = sb = 0
        for k, n in hist.items():
            if b[0] <= k[0] <= b[1] and b[2] <= k[1] <= b[3] and b[4] <= k[2] <= b[5]:
                tot += n
                sr += n * (8 * k[0] + 4)
                sg += n * (4 * k[1] + 2)
                sb += n * (8 * k[2] + 4)
        pal.append(((sr + tot // 2) // tot, (sg + tot // 2) // tot, (sb + tot // 2) // tot) if tot else (255, 255, 255))
    ncol = len(pal)
    if reserved:
        pal.append(((tkey >> 16) & 255, (tkey >> 8) & 255, tkey & 255) if has_t else (0, 0, 0))
    cache = {}

    def nearest(c):
        k = (c[0] >> 3, c[1] >> 2, c[2] >> 3)
        if k not in cache:
            cr, cg, cb = 8 * k[0] + 4, 4 * k[1] + 2, 8 * k[2] + 4
            best, bd = 0, None
            for i in range(ncol):
                p = pal[i]
                d = (2 * (cr - p[0])) ** 2 + (3 * (cg - p[1])) ** 2 + (cb - p[2]) ** 2
                if bd is None or d < bd:
                    best, bd = i, d
            cache[k] = best
        return cache[k]

    idx = [0] * (w * h)
    if not dither:
        for i, c in enumerate(rgbs):
            idx[i] = ncol if is_t(c) else nearest(c)
    else:
        def limit(e):
            a, s = abs(e), (-1 if e < 0 else 1)
            if a < 16:
                return e
            if a < 48:
                return s * (16 + (a - 16) // 2)
            return s * 32
        below = [[0, 0, 0] for _ in range(w + 2)]  # entry col + 1: error (x16) for the next row
        for y in range(h):
            d = 1 if y % 2 == 0 else -1
            order = range(w) if d == 1 else range(w - 1, -1, -1)
            carried = [0, 0, 0]
            pend_a = [0, 0, 0]
            pend_b = [0, 0, 0]
            col = None
            for col in order:
                c = rgbs[y * w + col]
                here, behind = below[col + 1], below[col + 1 - d]
                if is_t(c):
                    idx[y * w + col] = ncol
                    for k in range(3):
                        behind[k] = pend_a[k]
                        pend_a[k] = pend_b[k]
                        pend_b[k] = 0
                        here[k] = 0
                    continue
                v = [min(255, max(0, c[k] + limit((carried[k] + here[k] + 8) >> 4))) for k in range(3)]
                pi = nearest(v)
                idx[y * w + col] = pi
                for k in range(3):
                    e = v[k] - pal[pi][k]
                    behind[k] = pend_a[k] + 3 * e
                    pend_a[k] = pend_b[k] + 5 * e
                    pend_b[k] = e
                    carried[k] = 7 * e
            if col is not None:
                below[col + 1] = list(pend_a)
    words = [(p[0] << 16) | (p[1] << 8) | p[2] for p in pal]
    return idx, words


# ---- polygon and arc masks -------------------------------------------------

def _trig1024(fn, exact):
    """1024 x fn(d degrees) truncated toward zero, from the exact value: where
    the exact value is rational (multiples of 30 degrees) it is given, since a
    rounded double may fall just short of it (1024 sin 30 = 511.99999...)."""
    table = []
    for d in range(360):
        if d % 30 == 0:
            table.append(exact[d // 30])
        else:
            table.append(int(1024 * fn(math.radians(d))))
    return table


SIN1024 = _trig1024(math.sin, [0, 512, 886, 1024, 886, 512, 0, -512, -886, -1024, -886, -512])
COS1024 = _trig1024(math.cos, [1024, 886, 512, 0, -512, -886, -1024, -886, -512, 0, 512, 886])


def _rem(a, b):
    """Remainder with the sign of a."""
    return a - b * tdiv(a, b)


def trunc_i32(v):
    """A double truncated toward zero into a 32-bit integer, held at its
    limits; NaN gives 0."""
    if v != v:
        return 0
    if v >= 2147483648.0:
        return 2147483647
    if v < -2147483648.0:
        return -2147483648
    return math.trunc(v)


def sat_i32(v):
    return max(-2147483648, min(2147483647, v))


def arc_points(rx, ry, start, end):
    def point(d):
        i = _rem(d, 360)  # a negative remainder indexes from the end: the same angle
        return (rx + tdiv((2 * rx + 1) * COS1024[i], 2048), ry + tdiv((2 * ry + 1) * SIN1024[i], 2048))
    out = [point(start)]
    for d in range(start + 1, end + 1):
        out.append(point(d))
    if not (start == 0 and end == 360):
        out.append((rx, ry))
        out.append(out[0])
    return out


def clip_polygon_edge(pts, c, edge):
    """One Sutherland-Hodgman step of the closed polygon against x = c (edges
    0, 2) or y = c (edges 1, 3); inside is x >= c, y >= c, x <= c, y <= c."""
    n = len(pts)
    if n < 1 or edge not in (0, 1, 2, 3):
        return []
    ring = list(pts) + [pts[0]]

    def inside(p):
        return (p[0] >= c, p[1] >= c, p[0] <= c, p[1] <= c)[edge]
    out = []
    for i in range(n):
        p, q = ring[i], ring[i + 1]
        if inside(p):
            out.append(p)
        if inside(p) != inside(q):
            if edge in (0, 2):
                m = (q[1] - p[1]) / (q[0] - p[0])
                out.append((c, p[1] + math.trunc(m * (c - p[0]))))
            elif q[0] == p[0]:
                out.append((p[0], c))
            else:
                m = (q[1] - p[1]) / (q[0] - p[0])
                out.append((p[0] + math.trunc((c - p[1]) / m), c))
    return out


def fill_mask_polygon(mask, pts):
    """Even-odd scanline fill into the mask plane: half-open edges, the last
    scanline closed from below, crossings in single precision. Spans and rows
    outside the plane are cut away."""
    n = len(pts)
    if n == 0:
        return
    ymin = min(p[1] for p in pts)
    ymax = max(p[1] for p in pts)
    edges = [(pts[k - 1], pts[k]) for k in range(1, n)] + [(pts[n - 1], pts[0])]
    for y in range(max(ymin, 0), min(ymax, mask.h - 1) + 1):
        xs = []
        for a, b in edges:
            if a[1] == b[1]:
                continue
            (x1, y1), (x2, y2) = (a, b) if a[1] < b[1] else (b, a)
            if y == ymax:
                hit = y1 < y <= y2
            else:
                hit = y1 <= y < y2
            if not hit:
                continue
            q = f32(f32(float((y - y1) * (x2 - x1))) / f32(float(y2 - y1)))
            xs.append(trunc_i32(q + 0.5 + x1))
        xs.sort()
        for i in range(0, len(xs) - 1, 2):
            for x in range(max(xs[i], 0), min(xs[i + 1], mask.w - 1) + 1):
                mask.setbit(x, y, 1)


def transform_points(m, anchor_x, anchor_y, w, h, pts, move):
    """Points turned about the anchor pixel; returns (points, left, top, width,
    height). The box is that of the results (empty: all 0)."""
    ax = trunc_i32(w * anchor_x)
    ay = trunc_i32(h * anchor_y)
    out = []
    for x, y in pts:
        dx, dy = x - ax, y - ay
        out.append((sat_i32(ax + trunc_i32(m[0] * dx + m[2] * dy)), sat_i32(ay + trunc_i32(m[1] * dx + m[3] * dy))))
    if not out:
        return out, 0, 0, 0, 0
    left = min(p[0] for p in out)
    top = min(p[1] for p in out)
    right = max(p[0] for p in out)
    bottom = max(p[1] for p in out)
    if move:
        out = [(sat_i32(x - left), sat_i32(y - top)) for x, y in out]
    return out, left, top, sat_i32(right - left + 1), sat_i32(bottom - top + 1)
