#!/usr/bin/env python3
"""Independent reader of table files: prints ascii() of the parsed table, keys in a fixed order. Usage: qzt_read.py FILE [OFFSET]"""
import struct
import sys


def rd(f, n):
    b = f.read(n)
    assert len(b) == n, 'truncated'
    return b


def table(f, depth=0):
    assert depth < 200
    t = {}
    while True:
        kt = rd(f, 1)[0]
        if kt == 0:
            return t
        if kt == 2:
            k = struct.unpack('>d', rd(f, 8))[0]
        elif kt == 3:
            k = rd(f, struct.unpack('>I', rd(f, 4))[0]).decode('latin-1')
        else:
            raise ValueError('key type %d' % kt)
        vt = rd(f, 1)[0]
        if vt == 2:
            v = struct.unpack('>d', rd(f, 8))[0]
        elif vt == 3:
            v = rd(f, struct.unpack('>I', rd(f, 4))[0]).decode('latin-1')
        elif vt == 4:
            v = table(f, depth + 1)
        elif vt == 5:
            v = ('function', rd(f, struct.unpack('>I', rd(f, 4))[0])[:4])
        else:
            raise ValueError('value type %d' % vt)
        t[k] = v


def canon(v):
    """The table with its keys in a fixed order (numbers, then strings), as file order is traversal order."""
    if not isinstance(v, dict):
        return v
    return {k: canon(v[k]) for k in sorted(v, key=lambda k: (isinstance(k, str), k))}


f = open(sys.argv[1], 'rb')
f.seek(int(sys.argv[2]) if len(sys.argv) > 2 else 0)
assert rd(f, 4) == b'QZT0'
print(ascii(canon(table(f))))
