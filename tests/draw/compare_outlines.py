"""Holds the outlines of the drawing code against the reference model: fixed cases from the description and
seeded random boxes, rounded boxes, circles, ellipses, arcs both ways, polygons and polygon edges, plain and turned.
Usage: compare_outlines.py DRIVER"""
import math
import random
import subprocess
import sys

import outline_model as om


def fmt(v):
    return repr(float(v))


def matrix(rotate, sx=1.0, sy=1.0):
    r = math.fmod(rotate, 360)
    if r == 0:
        return (sx, 0.0, 0.0, sy)
    a = (360 - r) * om.RAD
    c, s = math.cos(a), math.sin(a)
    return (sx * c, sx * s, -sy * s, sy * c)


def cases():
    rnd = random.Random(24)
    out = []

    def add(kind, w, h, m=om.IDENTITY, ax=0.0, ay=0.0, rl=0, start=0, end=0, cw=1, verts=()):
        out.append(('outline', (kind, w, h, m, ax, ay, rl, start, end, cw, tuple(verts))))

    add(om.CIRCLE, 5, 5)
    add(om.CIRCLE, 31, 31)
    add(om.BOX, 40, 20, rl=100)
    add(om.BOX, 40, 20, rl=150)
    add(om.ARC, 21, 21, start=0, end=90, cw=1)
    add(om.ARC, 21, 21, start=0, end=90, cw=0)
    add(om.POLYGON, 11, 11, verts=[(0, 0), (10, 0), (5, 10), (0, 0)])
    for _ in range(300):
        kind = rnd.choice([om.BOX, om.BOX, om.CIRCLE, om.ELLIPSE, om.ARC])
        w, h = rnd.randint(1, 300), rnd.randint(1, 300)
        if kind == om.CIRCLE:
            h = w = 2 * rnd.randint(0, 150) + 1
        elif kind in (om.ELLIPSE, om.ARC):
            w, h = 2 * (w // 2) + 1, 2 * (h // 2) + 1
        turned = rnd.random() < 0.5
        m = matrix(rnd.randint(-359, 359), rnd.choice([1.0, 0.5, 2.0, 1.5]), rnd.choice([1.0, 0.75, 3.0])) \
            if turned else om.IDENTITY
        add(kind, w, h, m, rnd.choice([0.0, 0.5, 1.0, 0.25]), rnd.choice([0.0, 0.5, 1.0, 0.3]),
            rnd.choice([0, 0, 1, 20, 50, 100, 250]), rnd.randint(0, 720), rnd.randint(0, 720), rnd.randint(0, 1))
    for _ in range(100):
        n = rnd.randint(3, 40)
        pts = [(rnd.randint(0, 200) + rnd.choice([0, 0.5, 0.25]), rnd.randint(0, 200)) for _ in range(n)]
        pts.append(pts[0])
        out.append(('edge', (rnd.randint(1, 64), tuple(pts))))
    # Squares with points along their sides, a spike, and a run that wraps past the end of the list.
    out.append(('edge', (4, ((0, 0), (10, 0), (20, 0), (20, 20), (0, 20), (0, 0)))))
    out.append(('edge', (3, ((5, 0), (10, 0), (10, 10), (0, 10), (0, 0), (5, 0)))))
    out.append(('edge', (2, ((0, 0), (10, 5), (0, 10), (20, 5), (0, 0)))))
    out.append(('edge', (5, ((0, 0), (30, 0), (0, 0.01), (0, 0)))))
    return out


def line_of(case):
    op, a = case
    if op == 'outline':
        kind, w, h, m, ax, ay, rl, start, end, cw, verts = a
        pts = ' '.join(f'{fmt(x)} {fmt(y)}' for x, y in verts)
        return (f'outline {kind} {w} {h} {rl} {start} {end} {cw} {" ".join(fmt(v) for v in m)} {fmt(ax)} {fmt(ay)} '
                f'{len(verts)} {pts}')
    e, verts = a
    return f'edge {e} {len(verts)} ' + ' '.join(f'{fmt(x)} {fmt(y)}' for x, y in verts)


def expected(case):
    op, a = case
    if op == 'outline':
        kind, w, h, m, ax, ay, rl, start, end, cw, verts = a
        return om.outline(kind, w, h, m, ax, ay, rl, start, end, cw, verts)
    e, verts = a
    return om.polygon_edge(list(verts), e)


def main():
    driver = sys.argv[1]
    all_cases = cases()
    lines = ['tables'] + [line_of(c) for c in all_cases]
    res = subprocess.run([driver], input='\n'.join(lines) + '\n', capture_output=True, text=True, check=True)
    got = res.stdout.splitlines()
    bad = 0
    tables = [float(v) for v in got[0].split()]
    if tables != om.SIN + om.COS:
        print('sine and cosine tables differ')
        bad += 1
    for case, text in zip(all_cases, got[1:]):
        vals = text.split()
        n = int(vals[0])
        pts = [(float(vals[1 + 2 * i]), float(vals[2 + 2 * i])) for i in range(n)]
        want = [(float(x), float(y)) for x, y in expected(case)]
        if pts != want:
            bad += 1
            if bad <= 5:
                print('differs:', line_of(case)[:200])
                print('  got ', pts[:12], len(pts))
                print('  want', want[:12], len(want))
    if len(got) != len(all_cases) + 1:
        print('driver answered', len(got), 'lines for', len(all_cases) + 1)
        bad += 1
    print(f'{len(all_cases)} cases, {bad} differ')
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
