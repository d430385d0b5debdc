#!/usr/bin/env python3
"""Reference model of the VM's string hash and hybrid tables.

Written independently of the C++ code, standard library only. It models a
table's array part and its node array (main positions, collision handling
with the first-free node, rehash with the power-of-two array sizing) and the
traversal order that scripts see, for number and string keys.

    table_model.py --cases N --seed S    prints N random cases with their results

Output, one record per line (numbers as the 16 hex digits of their IEEE bits,
strings as hex bytes, "-" for an empty string):
    case NARRAY LSIZE
    set n BITS VALUE | set s HEX VALUE      (VALUE: BITS, or nil)
    expect SIZEARRAY LSIZENODE COUNT
    key n BITS VALUE | key s HEX VALUE      (COUNT lines, in traversal order)
    end
"""
import argparse
import random
import struct

M32 = 0xFFFFFFFF
MAX_BITS = 24
MAX_ARRAY_KEY = 1 << 24


def string_hash(b):
    n = len(b)
    h = n & M32
    step = (n >> 5) + 1
    i = n
    while i >= step:
        h = (h ^ ((((h << 5) & M32) + (h >> 2) + b[i - 1]) & M32)) & M32
        i -= step
    return h


def log2(x):
    return x.bit_length() - 1  # -1 for 0


def double_bits(x):
    return struct.unpack('<Q', struct.pack('<d', x))[0]


def as_int32(x):
    """The integer value of x when x is an integer in the int32 range, else None."""
    if x != x or x in (float('inf'), float('-inf')):
        return None
    if -2147483648.0 <= x < 2147483648.0 and float(int(x)) == x:
        return int(x)
    return None


class Node:
    __slots__ = ('key', 'value', 'next')

    def __init__(self):
        self.key = None    # None = nil, else ('n', float) or ('s', bytes)
        self.value = None  # None = nil
        self.next = None   # index of the next node of the chain


def keys_equal(a, b):
    return a is not None and b is not None and a[0] == b[0] and a[1] == b[1]


class Table:
    def __init__(self, narray, lsize):
        self.array = [None] * narray
        self.set_nodes(lsize)

    def set_nodes(self, lsize):
        if lsize > MAX_BITS:
            raise OverflowError('table overflow')
        self.lsize = lsize
        self.nodes = [Node() for _ in range(1 << lsize)]
        self.firstfree = (1 << lsize) - 1

    # -- main positions
    def main_position(self, key):
        n = len(self.nodes)
        if key[0] == 'n':
            bits = double_bits(key[1] + 1.0)
            s = ((bits & M32) + (bits >> 32)) & M32
            return s % ((n - 1) | 1)
        return string_hash(key[1]) & (n - 1)

    # -- slots are ('a', index) or ('h', index)
    def read(self, slot):
        return self.array[slot[1]] if slot[0] == 'a' else self.nodes[slot[1]].value

    def write(self, slot, value):
        if slot[0] == 'a':
            self.array[slot[1]] = value
        else:
            self.nodes[slot[1]].value = value

    def find_in_chain(self, key):
        i = self.main_position(key)
        while i is not None:
            if keys_equal(self.nodes[i].key, key):
                return ('h', i)
            i = self.nodes[i].next
        return None

    def get_int(self, k):
        if 1 <= k <= len(self.array):
            return ('a', k - 1)
        return self.find_in_chain(('n', float(k)))

    def get(self, key):
        if key[0] == 'n':
            k = as_int32(key[1])
            if k is not None:
                return self.get_int(k)
        return self.find_in_chain(key)

    def set(self, key):
        slot = self.get(key)
        if slot is not None:
            return slot
        return self.new_key(key)

    def set_int(self, k):
        slot = self.get_int(k)
        if slot is not None:
            return slot
        return self.new_key(('n', float(k)))

    def new_key(self, key):
        nodes = self.nodes
        mp = self.main_position(key)
        if nodes[mp].value is not None:
            other = self.main_position(nodes[mp].key)
            free = self.firstfree
            if other != mp:
                while nodes[other].next != mp:
                    other = nodes[other].next
                nodes[other].next = free
                nodes[free].key = nodes[mp].key
                nodes[free].value = nodes[mp].value
                nodes[free].next = nodes[mp].next
                nodes[mp].next = None
                nodes[mp].value = None
            else:
                nodes[free].next = nodes[mp].next
                nodes[mp].next = free
                mp = free
        nodes[mp].key = key
        while True:
            if nodes[self.firstfree].key is None:
                return ('h', mp)
            if self.firstfree == 0:
                break
            self.firstfree -= 1
        nodes[mp].value = False  # keeps the key through the rehash
        self.rehash()
        slot = self.get(key)
        self.write(slot, None)
        return slot

    def compute_sizes(self):
        nums = [0] * (MAX_BITS + 1)
        size = len(self.array)
        if size > 0 and self.array[0] is not None:
            nums[0] += 1
        j, lo = 1, 1
        while j <= MAX_BITS and lo < size:
            hi = min(lo * 2, size)
            nums[j] += sum(1 for i in range(lo, hi) if self.array[i] is not None)
            j += 1
            lo *= 2
        candidates = sum(nums)
        total = candidates
        for n in self.nodes:
            if n.value is None:
                continue
            total += 1
            if n.key[0] == 'n':
                k = as_int32(n.key[1])
                if k is not None and 1 <= k <= MAX_ARRAY_KEY:
                    nums[log2(k - 1) + 1] += 1
                    candidates += 1
        a = nums[0]
        taken = a
        best = 0 if a > 0 else -1
        j = 1
        while j <= MAX_BITS and a < candidates and candidates >= (1 << (j - 1)):
            if nums[j] > 0:
                a += nums[j]
                if a >= (1 << (j - 1)):
                    best = j
                    taken = a
            j += 1
        narray = 0 if best < 0 else (1 << best)
        return narray, log2(total - taken) + 1

    def rehash(self):
        narray, lsize = self.compute_sizes()
        old_nodes = self.nodes
        old_size = len(self.array)
        if narray > old_size:
            self.array.extend([None] * (narray - old_size))
        self.set_nodes(lsize)
        if narray < old_size:
            vanishing = self.array[narray:]
            self.array = self.array[:narray]
            for i, v in enumerate(vanishing):
                if v is not None:
                    self.write(self.set_int(narray + i + 1), v)
        for n in reversed(old_nodes):
            if n.value is not None:
                self.write(self.set(n.key), n.value)

    def traverse(self):
        out = []
        for i, v in enumerate(self.array):
            if v is not None:
                out.append((('n', float(i + 1)), v))
        for n in self.nodes:
            if n.value is not None:
                out.append((n.key, n.value))
        return out


def random_key(rng):
    r = rng.random()
    if r < 0.35:
        return ('n', float(rng.randint(1, 40)))
    if r < 0.45:
        return ('n', float(rng.randint(-50, 3000)))
    if r < 0.52:
        return ('n', rng.choice([0.0, -0.0, 0.5, -1.5, 1e300, -1e-300, 16777216.0, 16777217.0,
                                 2147483647.0, 2147483648.0, -2147483648.0, 4294967296.0]))
    if r < 0.58:
        return ('n', rng.uniform(-1000, 1000))
    length = rng.choice([0, 1, 2, 3, 5, 8, 31, 32, 33, 64, 70])
    alphabet = b'abcxyz\x00\xff'
    return ('s', bytes(rng.choice(alphabet) for _ in range(length)))


def fmt_key(key):
    if key[0] == 'n':
        return 'n %016x' % double_bits(key[1])
    return 's ' + (key[1].hex() or '-')


def fmt_value(v):
    return 'nil' if v is None else '%016x' % double_bits(v)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--cases', type=int, default=200)
    ap.add_argument('--seed', type=int, default=1)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    lines = []
    for _ in range(args.cases):
        narray = rng.choice([0, 0, 0, 1, 4, 7])
        lsize = rng.choice([0, 0, 0, 1, 2, 4])
        t = Table(narray, lsize)
        lines.append('case %d %d' % (narray, lsize))
        for _ in range(rng.randint(1, 120)):
            key = random_key(rng)
            value = None if rng.random() < 0.15 else float(rng.randint(1, 1000))
            t.write(t.set(key), value)
            lines.append('set %s %s' % (fmt_key(key), fmt_value(value)))
        order = t.traverse()
        lines.append('expect %d %d %d' % (len(t.array), t.lsize, len(order)))
        for key, value in order:
            lines.append('key %s %s' % (fmt_key(key), fmt_value(value)))
        lines.append('end')
    print('\n'.join(lines))


if __name__ == '__main__':
    main()
