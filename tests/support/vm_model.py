#!/usr/bin/env python3
"""A small reference model of the chunk loader, code checker and executor.

    vm_model.py CHUNK_OR_LISTING      run it, print what qzvm-run should print
    vm_model.py --load CHUNK          print the loader's code (0 = loads)

Python 3 standard library only, written from the behaviour the VM must have,
independently of the C++ code.  It covers what the test listings use: nil,
numbers, strings, tables without metatables, closures and upvalues, varargs,
Gosub, the stop flag, errors with their lines, and the test commands print,
fail, setstop and collect.  It is slow (a plain interpreter in Python); the
listing tests use it to check the expected outputs written by hand.
"""

import math
import os
import struct
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import qzasm  # noqa: E402
from qzasm import MODE, OP  # noqa: E402

MAX_FRAMES = 4096
GOSUB_LIMIT = 4096
NESTING_LIMIT = 200
ARRAY_LIMIT = 1 << 24


class LoadError(Exception):
    def __init__(self, code):
        Exception.__init__(self, code)
        self.code = code


# ---------------------------------------------------------------------------
# Loader and checker

class MProto:
    pass


class _Reader:
    def __init__(self, data):
        self.d = data
        self.i = 0
        self.e = "<"

    def take(self, n):
        if n > len(self.d) - self.i:
            raise LoadError(1198)
        b = self.d[self.i:self.i + n]
        self.i += n
        return b

    def remaining(self):
        return len(self.d) - self.i

    def byte(self):
        return self.take(1)[0]

    def int(self):
        v = struct.unpack(self.e + "i", self.take(4))[0]
        if v < 0:
            raise LoadError(1200)
        return v

    def size(self):
        return struct.unpack(self.e + "I", self.take(4))[0]

    def number(self):
        return struct.unpack(self.e + "d", self.take(8))[0]

    def count(self, min_bytes):
        n = self.int()
        if n * min_bytes > self.remaining():
            raise LoadError(1198)
        return n

    def string(self):
        n = self.size()
        if n == 0:
            return None
        return self.take(n)[:-1]


def load(data):
    """The top-level prototype of a chunk; raises LoadError."""
    r = _Reader(data)
    for ch in qzasm.SIGNATURE:
        if r.byte() != ch:
            raise LoadError(1204)
    if r.byte() != 1:
        r.e = ">"
    for want in qzasm.HEADER_SIZES:
        if r.byte() != want:
            raise LoadError(1199)
    x = r.number()
    if not (x == x and abs(x) < 2 ** 31 and int(x) == 31415926):
        raise LoadError(1205)
    return _load_function(r, None, 0)


def _load_function(r, parent_source, depth):
    if depth > NESTING_LIMIT:
        raise LoadError(1203)
    p = MProto()
    src = r.string()
    p.source = src if src is not None else parent_source
    p.linedefined = r.int()
    p.nups = r.byte()
    p.nparams = r.byte()
    p.vararg = r.byte()
    p.maxstack = r.byte()
    p.lineinfo = [r.int() for _ in range(r.count(4))]
    p.locals = []
    for _ in range(r.count(12)):
        name = r.string()
        p.locals.append((name, r.int(), r.int()))
    n = r.count(4)
    if n not in (0, p.nups):
        raise LoadError(1201)
    p.upvalnames = [r.string() for _ in range(n)]
    p.constants = []
    for _ in range(r.count(1)):
        t = r.byte()
        if t == 0:
            p.constants.append(None)
        elif t == 3:
            p.constants.append(r.number())
        elif t == 4:
            s = r.string()
            if s is None:
                raise LoadError(1202)
            p.constants.append(s)
        else:
            raise LoadError(1202)
    p.protos = [_load_function(r, p.source, depth + 1) for _ in range(r.count(20))]
    p.code = [r.size() for _ in range(r.count(4))]
    check(p)
    return p


def check(p):
    """Raise LoadError(1203 or 1207) when the code checker refuses p."""
    S, K, N = p.maxstack, len(p.constants), len(p.code)

    def bad(ok):
        if not ok:
            raise LoadError(1203)

    def rk(x):
        return x < S or (x >= 250 and x - 250 < K)

    bad(S <= 250)
    bad(len(p.lineinfo) in (0, N))
    bad(N >= 1 and p.code[-1] & 63 == OP["RETURN"])
    bad(p.nparams + (1 if p.vararg else 0) <= S)
    for pc, w in enumerate(p.code):
        op, a, b, c, bx = qzasm.decode(w)
        bad(op <= 42)
        mode = MODE[op]
        form = mode & 3
        if form != 3:
            bad(a < S)
        if form == 0:
            if mode & 4:
                bad(b < S)
            elif mode & 8:
                bad(rk(b))
            if mode & 16:
                bad(rk(c))
        elif form == 1 and mode & 64:
            bad(bx < K)
        if mode & 128:
            bad(pc + 2 < N and p.code[pc + 1] & 63 == OP["JMP"])
        name = qzasm.OPNAMES[op]
        sbx = bx - qzasm.SBX_BIAS
        if name == "LOADBOOL" and c:
            bad(pc + 2 < N)
        elif name in ("GETUPVAL", "SETUPVAL"):
            bad(b < p.nups)
        elif name in ("GETGLOBAL", "SETGLOBAL"):
            bad(isinstance(p.constants[bx], bytes))
        elif name == "CONCAT":
            bad(c < 250 and b < c)
        elif name == "JMP":
            sj = ((w >> 6) & 0xFFFFFF) - qzasm.SJ_BIAS
            bad(0 <= pc + 1 + sj < N)
        elif name in ("CALL", "TAILCALL"):
            if b:
                bad(a + b - 1 < S)
            if c == 0:
                bad(pc + 1 < N)
                nop, _, nb, _, _ = qzasm.decode(p.code[pc + 1])
                bad((nop in (OP["CALL"], OP["TAILCALL"], OP["RETURN"]) and nb == 0)
                    or nop == OP["SETLISTO"])
            elif c > 1:
                bad(a + c - 2 < S)
        elif name == "RETURN":
            if c != 1 and b > 1:
                bad(a + b - 2 < S)
        elif name == "SETLIST":
            bad(a + (bx & 31) + 1 < S)
        elif name == "CLOSURE":
            bad(bx < len(p.protos))
            u = p.protos[bx].nups
            bad(pc + u < N)
            for k in range(1, u + 1):
                bad(p.code[pc + k] & 63 in (OP["MOVE"], OP["GETUPVAL"]))
        elif name == "SELF":
            bad(a + 1 < S)
        elif name == "FORLOOP":
            bad(0 <= pc + 1 + sbx < N and a + 2 < S)
        elif name == "TFORPREP":
            bad(0 <= pc + 1 + sbx < N and a + 1 < S)
        elif name == "TFORLOOP":
            bad(a + c + 5 < S)
        elif name == "NEWTABLE":
            if (b & 7) << (b >> 3) > ARRAY_LIMIT or c > 24:
                raise LoadError(1207)


# ---------------------------------------------------------------------------
# Values and operations

class VmError(Exception):
    def __init__(self, code):
        Exception.__init__(self, code)
        self.code = code


class StopScript(Exception):
    pass


class BudgetExceeded(Exception):
    pass


class Malformed(Exception):
    """The executor gives up on malformed code (SETLIST on a non-table, SELF
    with a key that is no string): the function ends without results and
    without an error."""


class Table:
    def __init__(self):
        self.d = {}


class Closure:
    def __init__(self, proto, upvals):
        self.p = proto
        self.upvals = upvals


class Command:
    def __init__(self, name, fn):
        self.name = name
        self.fn = fn


class Upval:
    def __init__(self, regs, idx):
        self.regs, self.idx, self.value, self.open = regs, idx, None, True

    def get(self):
        return self.regs[self.idx] if self.open else self.value

    def set(self, v):
        if self.open:
            self.regs[self.idx] = v
        else:
            self.value = v

    def close(self):
        self.value = self.regs[self.idx]
        self.open = False


def fmt(x):
    if x != x:
        return "nan"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    return "%.14g" % x


WS = b" \t\n\v\f\r"


def str2num(s):
    if (len(s) >= 3 and s.startswith(b"0x")) or s.startswith(b"$"):
        t = s[1:] if s.startswith(b"$") else s[2:]
        i = 0
        while i < len(t) and t[i:i + 1] in (b" ", b"\t", b"\n", b"\v", b"\f", b"\r"):
            i += 1
        neg = False
        if t[i:i + 1] in (b"+", b"-"):
            neg = t[i:i + 1] == b"-"
            i += 1
        if t[i:i + 2] in (b"0x", b"0X") and t[i + 2:i + 3] and t[i + 2:i + 3] in b"0123456789abcdefABCDEF":
            i += 2
        j = i
        while j < len(t) and t[j:j + 1] in b"0123456789abcdefABCDEF" and t[j:j + 1]:
            j += 1
        if j == i:
            return None
        v = min(int(t[i:j], 16), 0xFFFFFFFF)
        if neg:
            v = (-v) % (1 << 32)
        rest = t[j:]
    else:
        i = 0
        while i < len(s) and s[i] in WS:
            i += 1
        j = i
        if s[j:j + 1] in (b"+", b"-"):
            j += 1
        d0 = j
        while s[j:j + 1].isdigit():
            j += 1
        nd = j - d0
        if s[j:j + 1] == b".":
            j += 1
            f0 = j
            while s[j:j + 1].isdigit():
                j += 1
            nd += j - f0
        if nd == 0:
            return None
        if s[j:j + 1] in (b"e", b"E"):
            k = j + 1
            if s[k:k + 1] in (b"+", b"-"):
                k += 1
            if s[k:k + 1].isdigit():
                while s[k:k + 1].isdigit():
                    k += 1
                j = k
        v = float(s[i:j])
        rest = s[j:]
    if any(ch not in WS for ch in rest):
        return None
    return float(v)


def tonum(v):
    if isinstance(v, float):
        return v
    if v is None:
        return 0.0
    if isinstance(v, bytes):
        return str2num(v)
    return None


def tostr(v):
    if isinstance(v, bytes):
        return v
    if isinstance(v, float):
        return fmt(v).encode()
    if v is None:
        return b""
    return None


def isfalse(v):
    return v is None or (isinstance(v, float) and v == 0) or (isinstance(v, bytes) and (v == b"" or v[0] == 0))


def trunc32(x):
    if x != x:
        return -2 ** 31
    if x >= 2 ** 31:
        return 2 ** 31 - 1
    if x <= -2 ** 31:
        return -2 ** 31
    return int(x)


def u32(x):
    if x != x or x <= 0:
        return 0
    if x >= 4294967295:
        return 4294967295
    return int(x)


def arith(name, a, b):
    x, y = tonum(a), tonum(b)
    if x is None or y is None:
        raise VmError(1030)
    if name == "ADD":
        return x + y
    if name == "SUB":
        return x - y
    if name == "MUL":
        return x * y
    if name == "DIV":
        if y == 0:
            raise VmError(1089)
        return x / y
    if name in ("DIVINT", "MOD"):
        ib, ia = trunc32(y), trunc32(x)
        if ib == 0:
            raise VmError(1089)
        q = abs(ia) // abs(ib) * (1 if (ia < 0) == (ib < 0) else -1)
        return float(q) if name == "DIVINT" else float(ia - q * ib)
    n = trunc32(y) & 31
    if name == "LSH":
        return float((u32(x) << n) & 0xFFFFFFFF)
    if name == "RSH":
        return float(u32(x) >> n)
    if name == "OR":
        return float(u32(x) | u32(y))
    if name == "AND":
        return float(u32(x) & u32(y))
    if name == "XOR":
        return float(u32(x) ^ u32(y))
    if name == "POW":
        try:
            return math.pow(x, y)
        except (OverflowError, ValueError):
            return float("nan")
    raise AssertionError(name)


def equal(a, b):
    if a is None or b is None:
        if a is None and b is None:
            return True
        o = b if a is None else a
        if isinstance(o, float):
            return o == 0
        if isinstance(o, bytes):
            return o == b"" or o[0] == 0
        return False
    if type(a) is not type(b):
        if {type(a), type(b)} == {float, bytes}:
            raise VmError(1130)
        raise VmError(1030)
    if isinstance(a, float):
        return a == b
    if isinstance(a, bytes):
        return a == b
    return a is b


def less(a, b, orequal):
    if a is None:
        if isinstance(b, float):
            return b >= 0 if orequal else b > 0
        if b is None:
            return orequal
        if isinstance(b, bytes):
            return False
        raise VmError(1030)
    if b is None:
        if isinstance(a, float):
            return a <= 0 if orequal else a < 0
        if isinstance(a, bytes):
            return False
        raise VmError(1030)
    if type(a) is not type(b):
        if {type(a), type(b)} == {float, bytes}:
            raise VmError(1130)
        raise VmError(1030)
    if isinstance(a, (float, bytes)):
        return a <= b if orequal else a < b
    raise VmError(1030)


def key_of(k):
    if k is None:
        return 0.0
    if isinstance(k, float) and k != k:
        raise VmError(1208)
    return k


# ---------------------------------------------------------------------------
# Executor

class Machine:
    def __init__(self):
        self.globals = Table()
        self.gosub = []
        self.frames = 2          # the base frame and the frame of main
        self.out = []
        self.stop = False
        self.line = -1
        self.stack = [None] * 64
        self.budget = None
        self.openups = {}
        for name in ("print", "fail", "setstop", "collect"):
            self.globals.d[name.encode()] = Command(name, getattr(self, "cmd_" + name))

    # test commands: return (error code or 0, results)
    def cmd_print(self, args):
        parts = []
        for v in args:
            if isinstance(v, float):
                parts.append(fmt(v).encode())
            elif isinstance(v, bytes):
                parts.append(v)
            else:
                raise AssertionError("the model prints only numbers and strings")
        self.out.append(b"\t".join(parts) + b"\n")
        return 0, []

    def cmd_fail(self, args):
        return int(args[0]), []

    def cmd_setstop(self, args):
        self.stop = True
        return 0, []

    def cmd_collect(self, args):
        # a collection sets the stack slots above the top to nil
        for i in range(self.cmd_top, len(self.stack)):
            self.stack[i] = None
        return 0, []

    def ensure(self, n):
        if len(self.stack) < n:
            self.stack.extend([None] * (n - len(self.stack)))

    def call(self, func, nargs, frame_line):
        """Call the value in stack slot func with the nargs values above it;
        the callee's registers start at func + 1, over the caller's upper
        registers, as on the real shared stack.  Returns the results."""
        st = self.stack
        fn = st[func]
        if isinstance(fn, Command):
            self.cmd_top = func + 1 + nargs
            code, res = fn.fn(st[func + 1:func + 1 + nargs])
            if code:
                # ExitOnError is on: the error stops the script at the calling line
                self.line = frame_line
                self.stop = True
                raise VmError(code)
            return res
        if not isinstance(fn, Closure):
            self.line = frame_line
            raise VmError(1133)
        if self.frames >= MAX_FRAMES:
            self.line = frame_line
            raise VmError(1135)
        self.frames += 1
        try:
            return self.execute(fn, func, nargs)
        finally:
            self.frames -= 1

    def execute(self, cl, func, nargs):
        while True:
            p = cl.p
            base = func + 1
            self.ensure(base + max(p.maxstack, nargs) + 8)
            st = self.stack
            args = st[base:base + nargs]
            if p.vararg:
                fixed = (args[:p.nparams] + [None] * p.nparams)[:p.nparams]
                t = Table()
                for i, v in enumerate(args[p.nparams:]):
                    t.d[float(i)] = v
                t.d[b"n"] = float(max(0, nargs - p.nparams))
                st[base:base + p.nparams + 1] = fixed + [t]
                first_free = p.nparams + 1
            else:
                first_free = min(nargs, p.nparams)
            for i in range(first_free, p.maxstack):
                st[base + i] = None
            result = self.run(cl, base)
            if result[0] == "tail":
                _, nargs, line = result
                fn = st[func]
                if isinstance(fn, Closure):
                    cl = fn
                    continue
                return self.call(func, nargs, line)
            return result[1]

    def run(self, cl, base):
        p = cl.p
        K, code, N = p.constants, p.code, len(p.code)
        st = self.stack
        openups = self.openups
        top = [base + p.maxstack]

        def line_at(pc):
            return p.lineinfo[pc] if p.lineinfo else 0

        def R(i):
            self.ensure(base + i + 1)
            return st[base + i]

        def setR(i, v):
            self.ensure(base + i + 1)
            st[base + i] = v

        def RK(x):
            return K[x - 250] if x >= 250 else R(x)

        def find_up(i):
            if base + i not in openups:
                openups[base + i] = Upval(st, base + i)
            return openups[base + i]

        def close_from(i):
            for k in [k for k in openups if k >= base + i]:
                openups.pop(k).close()

        def jump_of(w):
            return ((w >> 6) & 0xFFFFFF) - qzasm.SJ_BIAS

        def gettable(t, k, raise_absent):
            if not isinstance(t, Table):
                raise VmError(1132)
            v = t.d.get(0.0 if k is None else k)      # a NaN key finds nothing
            if v is None and raise_absent:
                raise VmError(1159)
            return v

        pc = 0
        cur = 0
        try:
            return self.run_code(cl, base, p, K, code, N, st, openups, top, line_at, R, setR, RK,
                                 find_up, close_from, jump_of, gettable)
        except Malformed:
            close_from(0)
            return ("ret", [])

    def run_code(self, cl, base, p, K, code, N, st, openups, top, line_at, R, setR, RK,
                 find_up, close_from, jump_of, gettable):
        pc = 0
        cur = 0
        try:
            while True:
                if self.stop:
                    raise StopScript()
                if self.budget is not None:
                    self.budget -= 1
                    if self.budget < 0:
                        raise BudgetExceeded()
                cur = pc
                w = code[pc]
                pc += 1
                op, a, b, c, bx = qzasm.decode(w)
                if op > 42:
                    continue
                name = qzasm.OPNAMES[op]
                if name == "MOVE":
                    setR(a, R(b))
                elif name == "LOADK":
                    setR(a, K[bx])
                elif name == "LOADBOOL":
                    setR(a, float(b))
                    if c:
                        pc += 1
                elif name == "LOADNIL":
                    for i in range(a, b + 1):
                        setR(i, None)
                elif name == "GETUPVAL":
                    setR(a, cl.upvals[b].get())
                elif name == "GETGLOBAL":
                    setR(a, self.globals.d.get(K[bx]))
                elif name == "GETTABLE":
                    setR(a, gettable(R(b), RK(c), True))
                elif name == "SETGLOBAL":
                    self.globals.d[K[bx]] = R(a)
                elif name == "SETUPVAL":
                    cl.upvals[b].set(R(a))
                elif name == "SETTABLE":
                    t = R(a)
                    if not isinstance(t, Table):
                        raise VmError(1132)
                    k, v = key_of(RK(b)), RK(c)
                    if v is None:
                        t.d.pop(k, None)
                    else:
                        t.d[k] = v
                elif name == "NEWTABLE":
                    setR(a, Table())
                elif OP["ADD"] <= op <= OP["POW"]:
                    setR(a, arith(name, RK(b), RK(c)))
                elif name == "UNM":
                    x = tonum(R(b))
                    if x is None:
                        raise VmError(1030)
                    setR(a, -x)
                elif name == "NOT":
                    setR(a, 1.0 if isfalse(R(b)) else 0.0)
                elif name == "BNOT":
                    x = tonum(R(b))
                    if x is None:
                        raise VmError(1030)
                    setR(a, float(~u32(x) & 0xFFFFFFFF))
                elif name == "CONCAT":
                    # the pieces are converted in place and joined into R(B)
                    parts = []
                    for i in range(b, c + 1):
                        s = tostr(R(i))
                        if s is None:
                            raise VmError(1131)
                        setR(i, s)
                        parts.append(s)
                    setR(b, b"".join(parts))
                    setR(a, R(b))
                elif name == "JMP":
                    if a >> 6 == 2:
                        if len(self.gosub) >= GOSUB_LIMIT:
                            raise VmError(1066)
                        self.gosub.append(pc)
                    pc += jump_of(w)
                elif name in ("EQ", "LT", "LE"):
                    x, y = RK(b), RK(c)
                    r = equal(x, y) if name == "EQ" else less(x, y, name == "LE")
                    if int(r) != a:        # A is compared as a number
                        pc += 1
                    else:
                        pc = pc + 1 + jump_of(code[pc])
                elif name == "TEST":
                    if int(isfalse(R(b))) == c:
                        pc += 1
                    else:
                        setR(a, R(b))
                        pc = pc + 1 + jump_of(code[pc])
                elif name in ("CALL", "TAILCALL"):
                    nargs = (b - 1) if b else top[0] - (base + a + 1)
                    # a tail call replaces the frame only for a script function;
                    # a command runs as with CALL and the code goes on
                    if name == "TAILCALL" and isinstance(R(a), Closure):
                        close_from(0)
                        st[base - 1:base + nargs] = st[base + a:base + a + 1 + nargs]
                        return ("tail", nargs, line_at(cur))
                    res = self.call(base + a, nargs, line_at(cur))
                    if c == 0:
                        for i, v in enumerate(res):
                            setR(a + i, v)
                        top[0] = base + a + len(res)
                    else:
                        res = (list(res) + [None] * (c - 1))[:c - 1]
                        for i, v in enumerate(res):
                            setR(a + i, v)
                        top[0] = base + p.maxstack
                elif name == "RETURN":
                    if c == 1:
                        if not self.gosub:
                            raise VmError(1040)
                        target = self.gosub.pop()
                        if not 0 <= target < N:
                            raise VmError(1040)
                        pc = target
                        continue
                    end = (a + b - 1) if b else top[0] - base
                    res = [R(i) for i in range(a, end)]
                    close_from(0)
                    return ("ret", res)
                elif name == "FORLOOP":
                    idx = R(a)
                    if not isinstance(idx, float):
                        raise VmError(1024)
                    for i in (a + 1, a + 2):
                        v = R(i)
                        if v is None:
                            v = 0.0
                        elif isinstance(v, bytes):
                            v = str2num(v)
                        if not isinstance(v, float):
                            raise VmError(1024)
                        setR(i, v)
                    step, limit = R(a + 2), R(a + 1)
                    idx = idx + step
                    if (idx <= limit) if step > 0 else (idx >= limit):
                        pc += bx - qzasm.SBX_BIAS
                        setR(a, idx)
                elif name == "TFORLOOP":
                    for i in range(3):
                        setR(a + c + 3 + i, R(a + i))
                    res = self.call(base + a + c + 3, 2, line_at(cur))
                    res = (list(res) + [None] * (c + 1))[:c + 1]
                    # the results land in the function's slot first, then move down
                    for i, v in enumerate(res):
                        setR(a + c + 3 + i, v)
                    for i, v in enumerate(res):
                        setR(a + 2 + i, v)
                    if R(a + 2) is None:
                        pc += 1
                    else:
                        pc = pc + 1 + jump_of(code[pc])
                elif name == "TFORPREP":
                    if isinstance(R(a), Table):
                        setR(a + 1, R(a))
                        setR(a, self.globals.d.get(b"next"))
                    pc += bx - qzasm.SBX_BIAS
                elif name in ("SETLIST", "SETLISTO"):
                    t = R(a)
                    if not isinstance(t, Table):
                        raise Malformed()
                    n = (bx & 31) + 1 if name == "SETLIST" else top[0] - base - a - 1
                    for j in range(n, 0, -1):
                        v = R(a + j)
                        k = float((bx & ~31) + j)
                        if v is None:
                            t.d.pop(k, None)
                        else:
                            t.d[k] = v
                    if name == "SETLISTO":
                        top[0] = base + p.maxstack
                elif name == "CLOSE":
                    close_from(a)
                elif name == "CLOSURE":
                    sub = p.protos[bx]
                    ups = []
                    for _ in range(sub.nups):
                        pop, _, pb, _, _ = qzasm.decode(code[pc])
                        pc += 1
                        ups.append(cl.upvals[pb] if pop == OP["GETUPVAL"] else find_up(pb))
                    setR(a, Closure(sub, ups))
                elif name == "SELF":
                    if not isinstance(RK(c), bytes):
                        raise Malformed()
                    obj = R(b)
                    setR(a + 1, obj)
                    setR(a, gettable(obj, RK(c), False))
        except VmError:
            if self.line == -1:
                self.line = line_at(cur)
            raise


def run_chunk(data, budget=None):
    """What qzvm-run prints for a chunk (bytes); None when more than budget
    instructions would run."""
    try:
        main = load(data)
    except LoadError as e:
        return ("error %d line -1\n" % e.code).encode()
    m = Machine()
    m.budget = budget
    cl = Closure(main, [Upval(None, 0) for _ in range(main.nups)])
    for u in cl.upvals:
        u.open = False
    result = {}

    def body():
        try:
            m.stack[1] = cl
            m.execute(cl, 1, 0)
        except StopScript:
            pass
        except VmError as e:
            m.out.append(b"error %d line %d\n" % (e.code, m.line))
        except BudgetExceeded:
            result["out"] = None
            return
        except Exception as e:      # raised again in the calling thread
            result["exc"] = e
            return
        result["out"] = b"".join(m.out)

    sys.setrecursionlimit(200000)
    threading.stack_size(512 * 1024 * 1024)
    t = threading.Thread(target=body)
    t.start()
    t.join()
    if "exc" in result:
        raise result["exc"]
    return result["out"]


def main(argv):
    if len(argv) >= 2 and argv[1] == "--load":
        with open(argv[2], "rb") as fh:
            try:
                load(fh.read())
                print(0)
            except LoadError as e:
                print(e.code)
        return 0
    path = argv[1]
    if path.endswith(".qzs"):
        data = qzasm.assemble_file(path).to_bytes()
    else:
        with open(path, "rb") as fh:
            data = fh.read()
    sys.stdout.buffer.write(run_chunk(data))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
