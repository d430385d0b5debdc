"""Reference model of the shape outlines, written from the description of the drawing system alone (standard
library only): the shared sine and cosine tables, the outlines of boxes, rounded boxes, circles, ellipses, arcs and
polygons in 16.16 fixed point, their turn about the anchor point, and the outward offset of a polygon's edge band."""
import math

RAD = 0.017453292519943295
SIN = [0.0] * 361
COS = [0.0] * 361
for i in range(360, -1, -1):
    SIN[360 - i] = math.sin(i * RAD)
    COS[360 - i] = math.cos(i * RAD)

BOX, CIRCLE, ELLIPSE, POLYGON, ARC = 14, 15, 16, 27, 31
IDENTITY = (1.0, 0.0, 0.0, 1.0)


def step_for(r):
    if r <= 2:
        return 90
    if r <= 9:
        return 30
    if r <= 14:
        return 18
    return 5


def length(x, y):
    return math.sqrt(x * x + y * y)


def lrint(v):
    return int(round(v))  # halves to even, as the C library rounds by default


def turn_about(m, px, py, cx, cy):
    dx, dy = cx - px, cy - py
    return px + math.trunc(m[0] * dx + m[2] * dy), py + math.trunc(m[1] * dx + m[3] * dy)


def arc(m, start, end, ax, ay, step, close, bbox, cx16, cy16, rx16, ry16):
    cx, cy = cx16 >> 16, cy16 >> 16
    ow, oh = 2 * (rx16 >> 16) + 1, 2 * (ry16 >> 16) + 1
    sx = sy = 0
    if tuple(m) != IDENTITY:
        mx, my = turn_about(m, ow // 2, oh // 2, cx, cy)
        px, py = turn_about(m, math.trunc(ow * ax), math.trunc(oh * ay), cx, cy)
        sx, sy = px - mx, py - my
    if start > end:
        start, end = end, start
    while start < 0:
        start += 360
        end += 360
    while end > 360:
        start -= 360
        end -= 360
    if end - start > 360:
        start, end = 0, 360

    def point(k):
        i = k + 360 if k < 0 else k
        c, s = COS[i], -SIN[i]
        x = lrint(rx16 * c * m[0] + cx16 - ry16 * s * m[2]) >> 16
        y = lrint(rx16 * c * m[1] + cy16 - ry16 * s * m[3]) >> 16
        return (x, y)

    out = []
    if bbox:
        lo, hi = [100000, 100000], [-100000, -100000]
        k = 0
        while k < 360 + step:
            x, y = point(min(k, 360))
            lo = [min(lo[0], x), min(lo[1], y)]
            hi = [max(hi[0], x), max(hi[1], y)]
            k += step
        out += [tuple(lo), tuple(hi)]
    first = len(out)
    k = start
    while k < end + step:
        p = point(min(end, k))
        if not (len(out) > first and out[-1] == p):
            out.append(p)
        k += step
    if close and end - start < 360:
        out.append((cx, cy))
    while 0 < len(out) < 2:
        out.append(out[-1])
    return [(x + sx, y + sy) for x, y in out]


def close(points):
    if points and points[-1] != points[0]:
        points.append(points[0])
    return points


def outline(kind, w, h, m=IDENTITY, ax=0.0, ay=0.0, round_level=0, start=0, end=0, clockwise=1, vertices=()):
    if kind == BOX and round_level <= 0:
        return [(0, 0), (w - 1, 0), (w - 1, h - 1), (0, h - 1), (0, 0)]
    if kind == BOX:
        level = min(round_level, 100)
        r = math.trunc((min(w, h) // 2) * level / 100)
        step = step_for(r)
        turned = tuple(m) != IDENTITY
        bcx, bcy = w // 2, h // 2
        pts = []
        for cx, cy, a, b in ((r, r, 90, 180), (r, h - 1 - r, 180, 270), (w - 1 - r, h - 1 - r, 270, 360),
                             (w - 1 - r, r, 0, 90)):
            if turned:
                cx, cy = turn_about(m, bcx, bcy, cx, cy)
            pts += arc(m, a, b, 0.5, 0.5, step, False, False, cx << 16, cy << 16, r << 16, r << 16)
        pts = close(pts)
        if turned:
            tx, ty = turn_about(m, math.trunc(w * ax), math.trunc(h * ay), bcx, bcy)
            pts = [(x + tx - bcx, y + ty - bcy) for x, y in pts]
        return pts
    if kind in (CIRCLE, ELLIPSE):
        rx, ry = w // 2, h // 2
        return close(arc(m, 0, 360, ax, ay, step_for(max(rx, ry)), True, False, rx << 16, ry << 16, rx << 16,
                         ry << 16))
    if kind == POLYGON:
        return list(vertices)
    if kind == ARC:
        if clockwise and start > end:
            while end < start:
                end += 360
        if not clockwise and start < end:
            while start < end:
                start += 360
        rx, ry = w // 2, h // 2
        pts = arc(m, -start, -end, ax, ay, step_for(max(rx, ry)), True, True, rx << 16, ry << 16, rx << 16, ry << 16)
        if len(pts) > 2 and pts[-1] != pts[2]:
            pts.append(pts[2])
        return pts
    return []


def polygon_edge(points, e):
    ring = points[:-1] if len(points) > 1 else points
    area = sum(ring[i][0] * ring[(i + 1) % len(ring)][1] - ring[(i + 1) % len(ring)][0] * ring[i][1]
               for i in range(len(ring)))
    orientation = 1 if area > 0 else -1
    p = list(points)
    while len(p) > 1 and p[-1] == p[0]:
        p.pop()
    q = []
    for pt in p:
        if not q or q[-1] != pt:
            q.append(pt)
    p = q
    k = len(p)
    if k >= 3:
        inner = [(p[i - 1][0] == p[i][0] == p[(i + 1) % k][0]) or (p[i - 1][1] == p[i][1] == p[(i + 1) % k][1])
                 for i in range(k)]
        if 0 < sum(inner) < k:
            first = 0
            if inner[0]:
                first = k - 1
                while inner[first]:
                    first -= 1
            p = [p[(first + j) % k] for j in range(k) if not inner[(first + j) % k]]
    n = len(p)
    far = 0.0
    for i in range(n):
        for j in range(i + 1, n):
            far = max(far, length(p[i][0] - p[j][0], p[i][1] - p[j][1]))
    dirs = []
    degenerate = n < 3 or far == 0
    for i in range(n):
        if degenerate:
            break
        a, b = p[i - 1], p[(i + 1) % n]
        u = (p[i][0] - a[0], p[i][1] - a[1])
        v = (p[i][0] - b[0], p[i][1] - b[1])
        lu, lv = length(*u), length(*v)
        if lu:
            u = (u[0] / lu, u[1] / lu)
        if lv:
            v = (v[0] / lv, v[1] / lv)
        cross = u[0] * v[1] - u[1] * v[0]
        dot = u[0] * v[0] + u[1] * v[1]
        if abs(cross) < 0.0010000000474974513:
            degenerate = True
            break
        factor = (e / far) * math.sqrt(max(0.0, 1 - dot * dot)) or 0.0001
        sign = 1 if (orientation >= 0 and cross < 0) or (orientation < 0 and cross > 0) else -1
        dirs.append(((u[0] + v[0]) * sign / factor, (u[1] + v[1]) * sign / factor))
    if degenerate:
        xs = [lrint(x) for x, _ in points]
        ys = [lrint(y) for _, y in points]
        x0, y0, x1, y1 = min(xs), min(ys), max(xs), max(ys)
        return [(x0 - e, y0 - e), (x1 + e, y0 - e), (x1 + e, y1 + e), (x0 - e, y1 + e), (x0 - e, y0 - e)]
    move = e * e / far
    return close([(p[i][0] + move * dirs[i][0], p[i][1] + move * dirs[i][1]) for i in range(n)])


def turn_points(m, ax, ay, w, h, points, normalise):
    px, py = math.trunc(w * ax), math.trunc(h * ay)
    out = [turn_about(m, px, py, x, y) for x, y in points]
    lo_x = min([100000] + [x for x, _ in out])
    lo_y = min([100000] + [y for _, y in out])
    hi_x = max([-100000] + [x for x, _ in out])
    hi_y = max([-100000] + [y for _, y in out])
    if normalise:
        out = [(x - lo_x, y - lo_y) for x, y in out]
    return out, lo_x, lo_y, hi_x - lo_x + 1, hi_y - lo_y + 1


if __name__ == '__main__':
    # outline_model.py KIND W H [ROUND START END CLOCKWISE]: the outline's points, one "x y" pair a line.
    import sys
    a = [int(v) for v in sys.argv[1:]]
    a += [0, 0, 0, 1][len(a) - 3:]
    for x, y in outline(a[0], a[1], a[2], round_level=a[3], start=a[4], end=a[5], clockwise=a[6]):
        print(x, y)
