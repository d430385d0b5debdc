#!/usr/bin/env python3
"""qzasm: assemble a readable listing into a compiled Corvalune chunk.

Python 3 standard library only.  Written from the chunk format and the
instruction set, independently of the C++ loader and dumper, so that test
fixtures made here can catch mistakes that a loader/dumper pair would share.

Usage:
    qzasm.py [--big-endian] [-o OUT] [--labels LABELS.json] [--source NAME] LISTING

    -o OUT          output chunk (default: LISTING with the suffix .qzb)
                    (a chunk that the code checker would refuse is written
                    all the same, with a warning naming the loader's code)
    --big-endian    write the chunk big-endian (byte-order flag 0)
    --labels FILE   write the applet labels (.label directives) as JSON:
                    [{"position": PC, "name": "NAME"}, ...]; a label declared
                    inside a nested function also carries "function": "a/b"
    --source NAME   source name of the top-level function when the listing
                    gives no .source (default "@" + the listing's file name)

As a module: assemble(text, filename) -> Assembly (with .main, a Proto, and
.labels); chunk_bytes(proto, big_endian=False) -> bytes; Proto can also be
built or altered by hand (tests/support/make_bad_chunks.py does that).

LISTING SYNTAX
==============
One statement per line.  ';' starts a comment (outside string literals).
Mnemonics and directives are case-insensitive; label names are not.
Operands are separated by commas and/or blanks.

Functions
---------
The listing is the top-level function ("main").  A nested function is written
inline, where it belongs in its parent:

    .function NAME            ; starts a nested function of the current one
      ...directives and code...
    .end                      ; closes it

Nested functions are numbered in the order they appear (CLOSURE's Bx); CLOSURE
names them (or gives the raw index).  Directives about the current function:

    .source "NAME" | .source none   top-level: written in full (default: see
                                    --source); nested: written only when it
                                    differs from the parent's (else size 0)
    .linedefined N                  default: 0 for main, the listing line of
                                    .function for nested functions
    .params N                       fixed parameter count (default 0)
    .vararg                         collects extra arguments (flag 1)
    .maxstack N                     default: computed from the registers the
                                    code uses (at least 2, and at least
                                    params + vararg)
    .upvalue NAME                   declares the next upvalue, with its name
    .upvalues N                     sets the upvalue count without names
    .const VALUE                    adds a constant now (fixes the order of
                                    the constant table; constants used by
                                    instructions are added on first use and
                                    shared)
    .local NAME                     a local variable starting at the next
                                    instruction, ended by ".endlocal NAME" or
                                    by the end of the function
    .local NAME FROM TO             explicit positions (labels or numbers);
                                    active for FROM <= pc < TO
    .line N                         line of the following instructions
    .line auto                      back to automatic lines (the default: the
                                    listing line of each statement, so an error
                                    raised by a statement reports the listing
                                    line it is written on)
    .nolineinfo                     write no line info for this function
    .label NAME                     applet label at the next instruction
                                    (written to --labels)
    .word N                         a raw instruction word (any value)

Code labels
-----------
    NAME:                           names the next instruction; may share the
                                    line with an instruction.  Jumps name them.

Operands of instructions
------------------------
    3 or r3          register 3.  A bare integer is always the raw field value
                     (so in an RK slot 250 and above mean constants)
    k2               constant 2 (in an RK slot: the field 252)
    "text"           string constant (added to the constant table); escapes
                     \\n \\t \\r \\0 \\\\ \\" \\xHH; text is Latin-1
    #1.5 #-2 #0x10   number constant; also #inf #-inf #nan
    nil              the nil constant
    u1 or NAME       upvalue 1 (GETUPVAL, SETUPVAL), or a declared upvalue's name
    LABEL            jump destination (JMP, GOSUB, FORLOOP, TFORPREP); a bare
                     integer is the raw signed offset
    NAME             nested function (CLOSURE); a bare integer is the index

Instruction forms (field order A, B, C; optional operands in brackets):
    MOVE a, b              LOADK a, K             LOADBOOL a, b [, c]
    LOADNIL a, b           GETUPVAL a, U          GETGLOBAL a, K
    GETTABLE a, b, RK      SETGLOBAL a, K         SETUPVAL a, U
    SETTABLE a, RK, RK     NEWTABLE a, b, c | NEWTABLE a [, array=N] [, hash=N]
    ADD SUB MUL DIV DIVINT MOD LSH RSH OR AND XOR POW   a, RK, RK
    UNM NOT BNOT a, b      CONCAT a, b, c
    JMP LABEL [, mark=M]   (M = the raw top two bits of A; 2 is the Gosub mark)
    GOSUB LABEL            (JMP with the Gosub mark)
    EQ LT LE a, RK, RK     TEST a, b, c
    CALL TAILCALL a, b, c  RETURN a [, b [, c]]  (defaults b = 1, c = 0)
    RETGOSUB               (RETURN 0, 0, 1: return from a Gosub)
    FORLOOP a, LABEL       TFORLOOP a, c          TFORPREP a, LABEL
    SETLIST SETLISTO a, bx | a, first=N, count=M  (first: the first key less
                           one, a multiple of 32; count 1 to 32)
    CLOSE a                CLOSURE a, FUNC        SELF a, b, RK
A NEWTABLE size in array=N is encoded as the smallest "floating byte" B with
(B & 7) << (B >> 3) >= N; hash=N gives the smallest C with 2**C >= N.

Idioms (macros)
---------------
Macros that load values take VALUE operands: rN is a register (copied with
MOVE), @name a global (GETGLOBAL), uN an upvalue (GETUPVAL), and a bare
number, #number, "text", nil or kN a constant (LOADK; nil uses LOADNIL).

    .for a, START, LIMIT, STEP      numeric loop over R(a) (index), R(a+1)
      ...body, R(a) is the index... (limit), R(a+2) (step):
    .endfor                         LOADs, SUB a,a,a+2, JMP test, body,
                                    test: FORLOOP a, body
    .tfor a, c                      generic loop: R(a) the iterator function
      ...body, R(a+2)..R(a+c+2)...  (or a table), R(a+1) the state, R(a+2)
    .endtfor                        the control value are set before it:
                                    TFORPREP a, test; body; test: TFORLOOP a, c;
                                    JMP body
    .if COND                        COND is one of  eq X, Y | ne X, Y |
      ...                           lt X, Y | le X, Y | gt X, Y | ge X, Y
    .else                           (X, Y are RK operands) | true R | false R;
      ...                           the body runs when COND holds (EQ/LT/LE/
    .endif                          TEST followed by JMP to the else part)
    .bool r, COND                   R(r) = 1 when COND holds, else 0 (the
                                    compiled form: test, JMP +1,
                                    LOADBOOL r,0,1, LOADBOOL r,1,0)
    .call a, FUNC, ARG... [, results=N|all]
                                    FUNC is a global name (bare word or
                                    "text", read with GETGLOBAL) or a VALUE;
                                    the arguments are VALUEs loaded into
                                    a+1...; CALL a, nargs+1, N+1 (default
                                    results=0; all gives C = 0)
    .list a, VALUE...               table constructor: NEWTABLE a, then
                                    batches of at most 32 values in a+1... each
                                    stored by SETLIST (keys 1, 2, ...)
    .closure a, FUNC, CAPTURE...    CLOSURE a, FUNC followed by one
                                    pseudo-instruction per upvalue of FUNC:
                                    rN (or a bare number) -> MOVE 0, N (capture
                                    register N), uN or an upvalue name ->
                                    GETUPVAL 0, N (share upvalue N)
Every instruction a macro emits carries the macro's line.

Example (fib(30) with a "print" command):
    .function fib
    .params 1
        LT 0, 0, #2
        JMP rec
        RETURN 0, 2
    rec:
        GETGLOBAL 1, "fib"
        SUB 2, 0, #1
        CALL 1, 2, 2
        GETGLOBAL 2, "fib"
        SUB 3, 0, #2
        CALL 2, 2, 2
        ADD 1, 1, 2
        RETURN 1, 2
    .end
        .closure 0, fib
        SETGLOBAL 0, "fib"
        .call 0, fib, 30, results=1     ; R(0) = fib(30)
        .call 1, print, r0              ; print(R(0)); a bare 0 would be
        RETURN 0, 1                     ; the number constant 0
"""

import json
import math
import os
import struct
import sys

OPNAMES = [
    "MOVE", "LOADK", "LOADBOOL", "LOADNIL", "GETUPVAL", "GETGLOBAL", "GETTABLE",
    "SETGLOBAL", "SETUPVAL", "SETTABLE", "NEWTABLE", "ADD", "SUB", "MUL", "DIV",
    "DIVINT", "MOD", "LSH", "RSH", "OR", "AND", "XOR", "POW", "UNM", "NOT", "BNOT",
    "CONCAT", "JMP", "EQ", "LT", "LE", "TEST", "CALL", "TAILCALL", "RETURN",
    "FORLOOP", "TFORLOOP", "TFORPREP", "SETLIST", "SETLISTO", "CLOSE", "CLOSURE",
    "SELF",
]
OP = {name: i for i, name in enumerate(OPNAMES)}

# Mode byte per opcode: bits 0-1 form (0 ABC, 1 ABx, 2 AsBx, 3 sJ), 4 B register,
# 8 B register-or-constant, 16 C register-or-constant, 32 sets R(A),
# 64 Bx is a constant index, 128 test followed by a jump.
_MODE_GROUPS = [
    (0x24, ["MOVE", "LOADNIL", "UNM", "NOT", "BNOT"]),
    (0x61, ["LOADK", "GETGLOBAL"]),
    (0x20, ["LOADBOOL", "GETUPVAL", "NEWTABLE"]),
    (0x34, ["GETTABLE", "CONCAT", "SELF"]),
    (0x41, ["SETGLOBAL"]),
    (0x00, ["SETUPVAL", "CALL", "TAILCALL", "RETURN", "CLOSE"]),
    (0x18, ["SETTABLE"]),
    (0x38, ["ADD", "SUB", "MUL", "DIV", "DIVINT", "MOD", "LSH", "RSH", "OR", "AND",
            "XOR", "POW"]),
    (0x03, ["JMP"]),
    (0x98, ["EQ", "LT", "LE"]),
    (0xA4, ["TEST"]),
    (0x02, ["FORLOOP", "TFORPREP"]),
    (0x80, ["TFORLOOP"]),
    (0x01, ["SETLIST", "SETLISTO"]),
    (0x21, ["CLOSURE"]),
]
MODE = [None] * len(OPNAMES)
for _byte, _names in _MODE_GROUPS:
    for _n in _names:
        MODE[OP[_n]] = _byte
assert None not in MODE

RK_BASE = 250          # RK(x) >= 250 is constant x - 250
MAX_REGS = 250
SBX_BIAS = 131071
SJ_BIAS = 8388607
GOSUB_MARK = 2         # top two bits of A: 1, 0
TEST_NUMBER = 31415926.535897933
HEADER_SIZES = bytes([4, 4, 4, 6, 8, 9, 9, 8])
SIGNATURE = b"\x1bQZB"

T_NIL, T_NUMBER, T_STRING = 0, 3, 4


class AsmError(Exception):
    pass


# ---------------------------------------------------------------------------
# Instruction words

def _field(name, value, bits):
    if not 0 <= value < (1 << bits):
        raise AsmError("%s field %d out of range 0..%d" % (name, value, (1 << bits) - 1))
    return value


def enc_abc(op, a, b, c):
    return (op | _field("C", c, 9) << 6 | _field("B", b, 9) << 15
            | _field("A", a, 8) << 24)


def enc_abx(op, a, bx):
    return op | _field("Bx", bx, 18) << 6 | _field("A", a, 8) << 24


def enc_asbx(op, a, sbx):
    if not -SBX_BIAS <= sbx <= (1 << 18) - 1 - SBX_BIAS:
        raise AsmError("signed offset %d out of range" % sbx)
    return enc_abx(op, a, sbx + SBX_BIAS)


def enc_jmp(sj, mark=0):
    if not -SJ_BIAS <= sj <= (1 << 24) - 1 - SJ_BIAS:
        raise AsmError("jump offset %d out of range" % sj)
    return OP["JMP"] | ((sj + SJ_BIAS) & 0xFFFFFF) << 6 | _field("mark", mark, 2) << 30


def decode(word):
    """(opcode, A, B, C, Bx) of an instruction word."""
    return (word & 63, word >> 24, (word >> 15) & 511, (word >> 6) & 511,
            (word >> 6) & 0x3FFFF)


def floating_byte(n):
    """Smallest B with (B & 7) << (B >> 3) >= n (NEWTABLE's array size)."""
    if n < 0:
        raise AsmError("negative table size")
    for b in range(512):
        if (b & 7) << (b >> 3) >= n:
            return b
    raise AsmError("table size %d not encodable" % n)


def hash_log(n):
    c = 0
    while (1 << c) < n:
        c += 1
    return c


# ---------------------------------------------------------------------------
# Prototypes and the chunk writer

class Proto:
    """One function record.  Counts are taken from the lists unless one of the
    *_count attributes is set (to write inconsistent records on purpose)."""

    def __init__(self):
        self.source = None          # bytes or None (absent)
        self.linedefined = 0
        self.nups = 0
        self.nparams = 0
        self.vararg = 0
        self.maxstack = 2
        self.lineinfo = []          # ints
        self.locals = []            # (name bytes or None, startpc, endpc)
        self.upvalnames = []        # bytes or None
        self.constants = []         # (T_NIL,) | (T_NUMBER, float) | (T_STRING, bytes or None)
                                    # | ("raw", type byte, payload bytes)
        self.protos = []
        self.code = []              # ints (32-bit words)
        # overrides for malformed records
        self.lineinfo_count = None
        self.locals_count = None
        self.upvalnames_count = None
        self.constants_count = None
        self.protos_count = None
        self.code_count = None
        self.write_source_always = False


class _Writer:
    def __init__(self, big_endian):
        self.e = ">" if big_endian else "<"
        self.out = bytearray()

    def byte(self, v):
        self.out += struct.pack("B", v)

    def int(self, v):
        self.out += struct.pack(self.e + "i", v)

    def size(self, v):
        self.out += struct.pack(self.e + "I", v)

    def number(self, v):
        self.out += struct.pack(self.e + "d", v)

    def word(self, v):
        self.out += struct.pack(self.e + "I", v & 0xFFFFFFFF)

    def string(self, s):
        if s is None:
            self.size(0)
        else:
            self.size(len(s) + 1)
            self.out += s + b"\0"


def header_bytes(big_endian=False):
    e = ">" if big_endian else "<"
    return SIGNATURE + bytes([0 if big_endian else 1]) + HEADER_SIZES + struct.pack(e + "d", TEST_NUMBER)


def _write_proto(w, p, parent_source, top):
    if p.write_source_always or top:
        w.string(p.source)
    elif p.source is None or p.source == parent_source:
        w.size(0)
    else:
        w.string(p.source)
    own_source = p.source if p.source is not None else parent_source
    w.int(p.linedefined)
    w.byte(p.nups)
    w.byte(p.nparams)
    w.byte(p.vararg)
    w.byte(p.maxstack)
    w.int(len(p.lineinfo) if p.lineinfo_count is None else p.lineinfo_count)
    for line in p.lineinfo:
        w.int(line)
    w.int(len(p.locals) if p.locals_count is None else p.locals_count)
    for name, start, end in p.locals:
        w.string(name)
        w.int(start)
        w.int(end)
    w.int(len(p.upvalnames) if p.upvalnames_count is None else p.upvalnames_count)
    for name in p.upvalnames:
        w.string(name)
    w.int(len(p.constants) if p.constants_count is None else p.constants_count)
    for k in p.constants:
        if k[0] == "raw":
            w.byte(k[1])
            w.out += k[2]
        elif k[0] == T_NIL:
            w.byte(T_NIL)
        elif k[0] == T_NUMBER:
            w.byte(T_NUMBER)
            w.number(k[1])
        elif k[0] == T_STRING:
            w.byte(T_STRING)
            w.string(k[1])
        else:
            raise AsmError("bad constant %r" % (k,))
    w.int(len(p.protos) if p.protos_count is None else p.protos_count)
    for sub in p.protos:
        _write_proto(w, sub, own_source, False)
    w.int(len(p.code) if p.code_count is None else p.code_count)
    for word in p.code:
        w.word(word)


def chunk_bytes(proto, big_endian=False):
    """The chunk (header and function tree) of a top-level prototype."""
    w = _Writer(big_endian)
    w.out += header_bytes(big_endian)
    _write_proto(w, proto, None, True)
    return bytes(w.out)


# ---------------------------------------------------------------------------
# Listing parser

def _tokenize(text, lineno):
    """Split a statement into tokens; strings stay quoted.  Stops at ';'."""
    toks = []
    i, n = 0, len(text)
    cur = None
    while i < n:
        ch = text[i]
        if ch == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            if j >= n:
                raise AsmError("line %d: unterminated string" % lineno)
            cur = (cur or "") + text[i:j + 1]
            i = j + 1
            continue
        if ch == ";":
            break
        if ch in ", \t\r\n":
            if cur is not None:
                toks.append(cur)
                cur = None
        else:
            cur = (cur or "") + ch
        i += 1
    if cur is not None:
        toks.append(cur)
    return toks


def _unescape(lit, lineno):
    body = lit[1:-1]
    out = bytearray()
    i = 0
    while i < len(body):
        ch = body[i]
        if ch == "\\":
            i += 1
            if i >= len(body):
                raise AsmError("line %d: bad escape" % lineno)
            e = body[i]
            if e == "n":
                out.append(10)
            elif e == "t":
                out.append(9)
            elif e == "r":
                out.append(13)
            elif e == "0":
                out.append(0)
            elif e in "\\\"":
                out.append(ord(e))
            elif e == "x":
                out.append(int(body[i + 1:i + 3], 16))
                i += 2
            else:
                raise AsmError("line %d: bad escape \\%s" % (lineno, e))
        else:
            if ord(ch) > 255:
                raise AsmError("line %d: character outside Latin-1" % lineno)
            out.append(ord(ch))
        i += 1
    return bytes(out)


def _parse_int(tok):
    try:
        return int(tok, 0)
    except ValueError:
        return None


def _parse_number(tok):
    t = tok.lower()
    sign = 1.0
    if t.startswith("-"):
        sign, t = -1.0, t[1:]
    elif t.startswith("+"):
        t = t[1:]
    if t.startswith("0x"):
        return sign * float(int(t, 16))
    if t in ("inf", "nan"):
        return sign * float(t)
    try:
        return sign * float(t)
    except ValueError:
        return None


def _is_ident(tok):
    return tok and (tok[0].isalpha() or tok[0] == "_") and all(c.isalnum() or c in "_." for c in tok)


class _Instr:
    """An instruction whose word is computed once labels are known."""

    def __init__(self, line, build):
        self.line = line
        self.build = build      # callable(pc, func) -> word


class _Func:
    def __init__(self, name, parent, line, lineno):
        self.name = name
        self.parent = parent
        self.p = Proto()
        self.items = []             # _Instr
        self.labels = {}            # code label -> pc
        self.children = {}          # name -> index
        self.konst = {}             # key -> index
        self.upnames = []
        self.nups = None
        self.maxstack = None
        self.line_mode = parent.line_mode if parent else None   # None = auto
        self.no_lineinfo = False
        self.open_locals = {}       # name -> index into p.locals
        self.pending_locals = []    # (index, from, to) with labels
        self.linedefined = None
        self.source_set = False
        self.blocks = []            # macro stack
        self.uniq = 0
        self.defline = lineno

    @property
    def pc(self):
        return len(self.items)

    def path(self):
        names = []
        f = self
        while f.parent is not None:
            names.append(f.name)
            f = f.parent
        return "/".join(reversed(names)) or "main"

    def new_label(self):
        self.uniq += 1
        return ".L%d" % self.uniq

    def const(self, k):
        if k[0] == T_NUMBER:
            key = (T_NUMBER, struct.pack("<d", k[1]))
        else:
            key = k
        if key not in self.konst:
            self.konst[key] = len(self.p.constants)
            self.p.constants.append(k)
        return self.konst[key]


class Assembly:
    def __init__(self, main, labels):
        self.main = main
        self.labels = labels

    def to_bytes(self, big_endian=False):
        return chunk_bytes(self.main, big_endian)


class Assembler:
    def __init__(self, filename="listing", default_source=None):
        self.filename = filename
        self.default_source = default_source
        self.lineno = 0
        self.func = _Func("main", None, 0, 0)
        self.main = self.func
        self.applet_labels = []

    # -- errors
    def err(self, msg):
        return AsmError("%s:%d: %s" % (self.filename, self.lineno, msg))

    # -- emitting
    def cur_line(self):
        f = self.func
        return self.lineno if f.line_mode is None else f.line_mode

    def emit(self, build):
        if callable(build):
            self.func.items.append(_Instr(self.cur_line(), build))
        else:
            word = build
            self.func.items.append(_Instr(self.cur_line(), lambda pc, f, w=word: w))

    # -- operand parsing
    def constant_of(self, tok):
        """Constant index for a constant operand, or None if tok is not one."""
        f = self.func
        if tok.startswith('"'):
            return f.const((T_STRING, _unescape(tok, self.lineno)))
        if tok.lower() == "nil":
            return f.const((T_NIL,))
        if tok.startswith("#"):
            v = _parse_number(tok[1:])
            if v is None:
                raise self.err("bad number %s" % tok)
            return f.const((T_NUMBER, v))
        if len(tok) > 1 and tok[0] in "kK" and tok[1:].isdigit():
            return int(tok[1:])
        return None

    def reg(self, tok):
        if len(tok) > 1 and tok[0] in "rR" and tok[1:].isdigit():
            return int(tok[1:])
        v = _parse_int(tok)
        if v is None:
            raise self.err("register expected, got %s" % tok)
        return v

    def rk(self, tok):
        k = self.constant_of(tok)
        if k is not None:
            if k + RK_BASE > 511:
                raise self.err("constant %d beyond the RK range" % k)
            return k + RK_BASE
        return self.reg(tok)

    def kx(self, tok):
        k = self.constant_of(tok)
        if k is not None:
            return k
        v = _parse_int(tok)
        if v is None:
            raise self.err("constant expected, got %s" % tok)
        return v

    def upv(self, tok):
        if len(tok) > 1 and tok[0] in "uU" and tok[1:].isdigit():
            return int(tok[1:])
        if tok in self.func.upnames:
            return self.func.upnames.index(tok)
        v = _parse_int(tok)
        if v is None:
            raise self.err("upvalue expected, got %s" % tok)
        return v

    def num(self, tok):
        v = _parse_int(tok)
        if v is None:
            raise self.err("number expected, got %s" % tok)
        return v

    def target(self, tok):
        """A deferred jump destination: returns callable(pc, func) -> offset."""
        v = _parse_int(tok)
        if v is not None:
            return lambda pc, f: v
        if not (_is_ident(tok) or tok.startswith(".L")):
            raise self.err("label expected, got %s" % tok)
        line = self.lineno

        def resolve(pc, f):
            if tok not in f.labels:
                raise AsmError("%s:%d: unknown label %s" % (self.filename, line, tok))
            return f.labels[tok] - (pc + 1)
        return resolve

    def split_kw(self, ops):
        pos, kw = [], {}
        for t in ops:
            if "=" in t and not t.startswith('"'):
                k, v = t.split("=", 1)
                kw[k.lower()] = v
            else:
                pos.append(t)
        return pos, kw

    def need(self, ops, lo, hi=None):
        hi = lo if hi is None else hi
        if not lo <= len(ops) <= hi:
            raise self.err("expected %s operands, got %d" % (
                lo if lo == hi else "%d to %d" % (lo, hi), len(ops)))

    # -- instructions
    def instruction(self, mn, ops):
        name = mn.upper()
        op = OP.get(name)
        pos, kw = self.split_kw(ops)
        if name == "GOSUB":
            self.need(pos, 1)
            t = self.target(pos[0])
            self.emit(lambda pc, f: enc_jmp(t(pc, f), GOSUB_MARK))
            return
        if name == "RETGOSUB":
            self.need(pos, 0)
            self.emit(enc_abc(OP["RETURN"], 0, 0, 1))
            return
        if op is None:
            raise self.err("unknown instruction %s" % mn)
        try:
            self._instruction(name, op, pos, kw)
        except AsmError as e:
            if str(e).startswith(self.filename + ":"):
                raise
            raise self.err(str(e))

    def _instruction(self, name, op, pos, kw):
        if name in ("MOVE", "LOADNIL", "UNM", "NOT", "BNOT"):
            self.need(pos, 2)
            self.emit(enc_abc(op, self.reg(pos[0]), self.reg(pos[1]), 0))
        elif name in ("LOADK", "GETGLOBAL", "SETGLOBAL"):
            self.need(pos, 2)
            self.emit(enc_abx(op, self.reg(pos[0]), self.kx(pos[1])))
        elif name == "LOADBOOL":
            self.need(pos, 2, 3)
            c = self.num(pos[2]) if len(pos) > 2 else 0
            self.emit(enc_abc(op, self.reg(pos[0]), self.num(pos[1]), c))
        elif name in ("GETUPVAL", "SETUPVAL"):
            self.need(pos, 2)
            self.emit(enc_abc(op, self.reg(pos[0]), self.upv(pos[1]), 0))
        elif name in ("GETTABLE", "SELF"):
            self.need(pos, 3)
            self.emit(enc_abc(op, self.reg(pos[0]), self.reg(pos[1]), self.rk(pos[2])))
        elif name == "SETTABLE" or OP["ADD"] <= op <= OP["POW"]:
            self.need(pos, 3)
            self.emit(enc_abc(op, self.reg(pos[0]), self.rk(pos[1]), self.rk(pos[2])))
        elif name in ("EQ", "LT", "LE"):
            self.need(pos, 3)
            self.emit(enc_abc(op, self.num(pos[0]), self.rk(pos[1]), self.rk(pos[2])))
        elif name == "NEWTABLE":
            if kw:
                self.need(pos, 1)
                b = floating_byte(self.num(kw.pop("array", "0")))
                c = hash_log(self.num(kw.pop("hash", "0")))
                if kw:
                    raise self.err("unknown keyword %s" % ", ".join(kw))
                self.emit(enc_abc(op, self.reg(pos[0]), b, c))
            else:
                self.need(pos, 1, 3)
                b = self.num(pos[1]) if len(pos) > 1 else 0
                c = self.num(pos[2]) if len(pos) > 2 else 0
                self.emit(enc_abc(op, self.reg(pos[0]), b, c))
        elif name == "CONCAT":
            self.need(pos, 3)
            self.emit(enc_abc(op, self.reg(pos[0]), self.reg(pos[1]), self.reg(pos[2])))
        elif name == "JMP":
            self.need(pos, 1)
            mark = self.num(kw.pop("mark", "0"))
            t = self.target(pos[0])
            self.emit(lambda pc, f: enc_jmp(t(pc, f), mark))
        elif name == "TEST":
            self.need(pos, 3)
            self.emit(enc_abc(op, self.reg(pos[0]), self.reg(pos[1]), self.num(pos[2])))
        elif name in ("CALL", "TAILCALL"):
            self.need(pos, 3)
            self.emit(enc_abc(op, self.reg(pos[0]), self.num(pos[1]), self.num(pos[2])))
        elif name == "RETURN":
            self.need(pos, 1, 3)
            b = self.num(pos[1]) if len(pos) > 1 else 1
            c = self.num(pos[2]) if len(pos) > 2 else 0
            self.emit(enc_abc(op, self.reg(pos[0]), b, c))
        elif name in ("FORLOOP", "TFORPREP"):
            self.need(pos, 2)
            a = self.reg(pos[0])
            t = self.target(pos[1])
            self.emit(lambda pc, f: enc_asbx(op, a, t(pc, f)))
        elif name == "TFORLOOP":
            self.need(pos, 2)
            self.emit(enc_abc(op, self.reg(pos[0]), 0, self.num(pos[1])))
        elif name in ("SETLIST", "SETLISTO"):
            if kw:
                self.need(pos, 1)
                first = self.num(kw.pop("first", "0"))
                count = self.num(kw.pop("count", "1"))
                if kw:
                    raise self.err("unknown keyword %s" % ", ".join(kw))
                if first % 32 or not 1 <= count <= 32:
                    raise self.err("SETLIST first must be a multiple of 32, count 1..32")
                self.emit(enc_abx(op, self.reg(pos[0]), first | (count - 1)))
            else:
                self.need(pos, 2)
                self.emit(enc_abx(op, self.reg(pos[0]), self.num(pos[1])))
        elif name == "CLOSE":
            self.need(pos, 1)
            self.emit(enc_abc(op, self.reg(pos[0]), 0, 0))
        elif name == "CLOSURE":
            self.need(pos, 2)
            a = self.reg(pos[0])
            fx = self.func_ref(pos[1])
            self.emit(lambda pc, f: enc_abx(op, a, fx(f)))
        else:
            raise self.err("unhandled instruction %s" % name)
        if kw:
            raise self.err("unknown keyword %s" % ", ".join(kw))

    def func_ref(self, tok):
        v = _parse_int(tok)
        if v is not None:
            return lambda f: v
        line = self.lineno

        def resolve(f):
            if tok not in f.children:
                raise AsmError("%s:%d: unknown function %s" % (self.filename, line, tok))
            return f.children[tok]
        return resolve

    # -- values for macros
    def load_value(self, reg, tok):
        f = self.func
        if len(tok) > 1 and tok[0] in "rR" and tok[1:].isdigit():
            src = int(tok[1:])
            if src != reg:
                self.emit(enc_abc(OP["MOVE"], reg, src, 0))
            return
        if len(tok) > 1 and tok[0] in "uU" and tok[1:].isdigit():
            self.emit(enc_abc(OP["GETUPVAL"], reg, int(tok[1:]), 0))
            return
        if tok.startswith("@"):
            k = f.const((T_STRING, tok[1:].encode("latin-1")))
            self.emit(enc_abx(OP["GETGLOBAL"], reg, k))
            return
        if tok.lower() == "nil":
            self.emit(enc_abc(OP["LOADNIL"], reg, reg, 0))
            return
        k = self.constant_of(tok)
        if k is None:
            v = _parse_number(tok)
            if v is None:
                raise self.err("value expected, got %s" % tok)
            k = f.const((T_NUMBER, v))
        self.emit(enc_abx(OP["LOADK"], reg, k))

    # -- macros
    def macro_for(self, ops):
        self.need(ops, 4)
        a = self.reg(ops[0])
        for i, tok in enumerate(ops[1:]):
            self.load_value(a + i, tok)
        self.emit(enc_abc(OP["SUB"], a, a, a + 2))
        test, body = self.func.new_label(), self.func.new_label()
        t = self.target(test)
        self.emit(lambda pc, f: enc_jmp(t(pc, f)))
        self.func.labels[body] = self.func.pc
        self.func.blocks.append(("for", a, test, body))

    def macro_endfor(self):
        kind = self.pop_block("for")
        _, a, test, body = kind
        self.func.labels[test] = self.func.pc
        t = self.target(body)
        self.emit(lambda pc, f: enc_asbx(OP["FORLOOP"], a, t(pc, f)))

    def macro_tfor(self, ops):
        self.need(ops, 2)
        a, c = self.reg(ops[0]), self.num(ops[1])
        test, body = self.func.new_label(), self.func.new_label()
        t = self.target(test)
        self.emit(lambda pc, f: enc_asbx(OP["TFORPREP"], a, t(pc, f)))
        self.func.labels[body] = self.func.pc
        self.func.blocks.append(("tfor", a, c, test, body))

    def macro_endtfor(self):
        _, a, c, test, body = self.pop_block("tfor")
        self.func.labels[test] = self.func.pc
        self.emit(enc_abc(OP["TFORLOOP"], a, 0, c))
        t = self.target(body)
        self.emit(lambda pc, f: enc_jmp(t(pc, f)))

    def emit_test(self, ops, jump_when):
        """The test of COND, to be followed by a JMP that is taken when COND
        equals jump_when."""
        if not ops:
            raise self.err("a condition is needed")
        cond, rest = ops[0].lower(), ops[1:]
        # (opcode, A that makes the JMP run when the condition is false)
        table = {"eq": ("EQ", 0), "ne": ("EQ", 1), "lt": ("LT", 0),
                 "ge": ("LT", 1), "le": ("LE", 0), "gt": ("LE", 1)}
        if cond in table:
            self.need(rest, 2)
            mn, flag = table[cond]
            if jump_when:
                flag = 1 - flag
            self.emit(enc_abc(OP[mn], flag, self.rk(rest[0]), self.rk(rest[1])))
        elif cond in ("true", "false"):
            self.need(rest, 1)
            r = self.reg(rest[0])
            # TEST skips the JMP when (R is false) equals C
            c = 0 if cond == "true" else 1
            if jump_when:
                c = 1 - c
            self.emit(enc_abc(OP["TEST"], r, r, c))
        else:
            raise self.err("unknown condition %s" % cond)

    def macro_bool(self, ops):
        if not ops:
            raise self.err(".bool needs a register")
        r = self.reg(ops[0])
        self.emit_test(ops[1:], True)
        self.emit(enc_jmp(1))
        self.emit(enc_abc(OP["LOADBOOL"], r, 0, 1))
        self.emit(enc_abc(OP["LOADBOOL"], r, 1, 0))

    def macro_if(self, ops):
        self.emit_test(ops, False)
        els = self.func.new_label()
        t = self.target(els)
        self.emit(lambda pc, f: enc_jmp(t(pc, f)))
        self.func.blocks.append(["if", els, None])

    def macro_else(self):
        blk = self.func.blocks[-1] if self.func.blocks else None
        if not blk or blk[0] != "if" or blk[2] is not None:
            raise self.err(".else without .if")
        end = self.func.new_label()
        t = self.target(end)
        self.emit(lambda pc, f: enc_jmp(t(pc, f)))
        self.func.labels[blk[1]] = self.func.pc
        blk[2] = end

    def macro_endif(self):
        blk = self.pop_block("if")
        self.func.labels[blk[2] if blk[2] is not None else blk[1]] = self.func.pc

    def pop_block(self, kind):
        if not self.func.blocks or self.func.blocks[-1][0] != kind:
            raise self.err(".end%s without .%s" % (kind, kind))
        return self.func.blocks.pop()

    def macro_call(self, ops):
        pos, kw = self.split_kw(ops)
        if len(pos) < 2:
            raise self.err(".call needs a register and a function")
        a = self.reg(pos[0])
        fn = pos[1]
        if _is_ident(fn) and fn.lower() != "nil" and not (fn[0] in "rRuUkK" and fn[1:].isdigit()):
            fn = "@" + fn
        elif fn.startswith('"'):
            fn = "@" + _unescape(fn, self.lineno).decode("latin-1")
        self.load_value(a, fn)
        args = pos[2:]
        for i, tok in enumerate(args):
            self.load_value(a + 1 + i, tok)
        res = kw.pop("results", "0")
        c = 0 if res == "all" else self.num(res) + 1
        if kw:
            raise self.err("unknown keyword %s" % ", ".join(kw))
        self.emit(enc_abc(OP["CALL"], a, len(args) + 1, c))

    def macro_list(self, ops):
        if not ops:
            raise self.err(".list needs a register")
        a = self.reg(ops[0])
        vals = ops[1:]
        self.emit(enc_abc(OP["NEWTABLE"], a, floating_byte(len(vals)), 0))
        for start in range(0, len(vals), 32):
            batch = vals[start:start + 32]
            for j, tok in enumerate(batch):
                self.load_value(a + 1 + j, tok)
            self.emit(enc_abx(OP["SETLIST"], a, start | (len(batch) - 1)))

    def macro_closure(self, ops):
        if len(ops) < 2:
            raise self.err(".closure needs a register and a function")
        a = self.reg(ops[0])
        fx = self.func_ref(ops[1])
        op = OP["CLOSURE"]
        self.emit(lambda pc, f: enc_abx(op, a, fx(f)))
        caps = ops[2:]
        for tok in caps:
            if (len(tok) > 1 and tok[0] in "uU" and tok[1:].isdigit()) or tok in self.func.upnames:
                self.emit(enc_abc(OP["GETUPVAL"], 0, self.upv(tok), 0))
            else:
                self.emit(enc_abc(OP["MOVE"], 0, self.reg(tok), 0))
        line = self.lineno
        name = ops[1]

        def check(f):
            idx = fx(f)
            if 0 <= idx < len(f.p.protos) and f.p.protos[idx].nups != len(caps):
                raise AsmError("%s:%d: %s has %d upvalues, %d captures given" % (
                    self.filename, line, name, f.p.protos[idx].nups, len(caps)))
        self.func.checks = getattr(self.func, "checks", []) + [check]

    # -- directives
    def directive(self, d, ops):
        f = self.func
        if d == ".function":
            self.need(ops, 1)
            if ops[0] in f.children:
                raise self.err("function %s defined twice" % ops[0])
            f.children[ops[0]] = len(f.p.protos)
            child = _Func(ops[0], f, 0, self.lineno)
            f.p.protos.append(child.p)
            child.linedefined = self.cur_line()
            self.func = child
        elif d == ".end":
            self.need(ops, 0)
            if f.parent is None:
                raise self.err(".end outside a function")
            self.finish(f)
            self.func = f.parent
        elif d == ".source":
            self.need(ops, 1)
            f.source_set = True
            f.p.source = None if ops[0].lower() == "none" else _unescape(ops[0], self.lineno)
        elif d == ".linedefined":
            self.need(ops, 1)
            f.linedefined = self.num(ops[0])
        elif d == ".params":
            self.need(ops, 1)
            f.p.nparams = self.num(ops[0])
        elif d == ".vararg":
            f.p.vararg = self.num(ops[0]) if ops else 1
        elif d == ".maxstack":
            self.need(ops, 1)
            f.maxstack = self.num(ops[0])
        elif d == ".upvalue":
            self.need(ops, 1)
            f.upnames.append(ops[0])
        elif d == ".upvalues":
            self.need(ops, 1)
            f.nups = self.num(ops[0])
        elif d == ".const":
            self.need(ops, 1)
            if self.constant_of(ops[0]) is None:
                v = _parse_number(ops[0])
                if v is None:
                    raise self.err("constant expected, got %s" % ops[0])
                f.const((T_NUMBER, v))
        elif d == ".local":
            if len(ops) == 1:
                f.open_locals[ops[0]] = len(f.p.locals)
                f.p.locals.append([ops[0].encode("latin-1"), f.pc, None])
            elif len(ops) == 3:
                f.pending_locals.append((len(f.p.locals), ops[1], ops[2], self.lineno))
                f.p.locals.append([ops[0].encode("latin-1"), None, None])
            else:
                raise self.err(".local NAME [FROM TO]")
        elif d == ".endlocal":
            self.need(ops, 1)
            if ops[0] not in f.open_locals:
                raise self.err("local %s is not open" % ops[0])
            f.p.locals[f.open_locals.pop(ops[0])][2] = f.pc
        elif d == ".line":
            self.need(ops, 1)
            f.line_mode = None if ops[0].lower() == "auto" else self.num(ops[0])
        elif d == ".nolineinfo":
            f.no_lineinfo = True
        elif d == ".label":
            self.need(ops, 1)
            entry = {"position": f.pc, "name": ops[0]}
            if f.parent is not None:
                entry["function"] = f.path()
            self.applet_labels.append(entry)
        elif d == ".word":
            self.need(ops, 1)
            self.emit(self.num(ops[0]) & 0xFFFFFFFF)
        elif d == ".for":
            self.macro_for(ops)
        elif d == ".endfor":
            self.macro_endfor()
        elif d == ".tfor":
            self.macro_tfor(ops)
        elif d == ".endtfor":
            self.macro_endtfor()
        elif d == ".if":
            self.macro_if(ops)
        elif d == ".else":
            self.macro_else()
        elif d == ".endif":
            self.macro_endif()
        elif d == ".call":
            self.macro_call(ops)
        elif d == ".bool":
            self.macro_bool(ops)
        elif d == ".list":
            self.macro_list(ops)
        elif d == ".closure":
            self.macro_closure(ops)
        else:
            raise self.err("unknown directive %s" % d)

    # -- finishing a function
    def finish(self, f):
        if f.blocks:
            raise self.err("unclosed .%s in %s" % (f.blocks[-1][0], f.path()))
        p = f.p
        code = []
        for pc, item in enumerate(f.items):
            code.append(item.build(pc, f))
        p.code = code
        p.lineinfo = [] if f.no_lineinfo else [it.line for it in f.items]
        if f.nups is not None:
            if f.upnames and len(f.upnames) != f.nups:
                raise self.err("%s: .upvalues %d but %d named" % (f.path(), f.nups, len(f.upnames)))
            p.nups = f.nups
        else:
            p.nups = len(f.upnames)
        p.upvalnames = [n.encode("latin-1") for n in f.upnames]
        for loc in p.locals:
            if loc[2] is None and loc[1] is not None:
                loc[2] = len(code)
        for idx, a, b, line in f.pending_locals:
            p.locals[idx][1] = self.position(f, a, line)
            p.locals[idx][2] = self.position(f, b, line)
        p.locals = [tuple(loc) for loc in p.locals]
        if f.parent is None:
            p.linedefined = f.linedefined if f.linedefined is not None else 0
            if not f.source_set:
                p.source = self.default_source
        else:
            p.linedefined = f.linedefined
        for check in getattr(f, "checks", []):
            check(f)
        auto = max(2, p.nparams + (1 if p.vararg else 0), max_register(p) + 1)
        p.maxstack = f.maxstack if f.maxstack is not None else auto
        if p.maxstack > 255:
            raise self.err("%s needs %d registers" % (f.path(), p.maxstack))

    def position(self, f, tok, line):
        v = _parse_int(tok)
        if v is not None:
            return v
        if tok not in f.labels:
            raise AsmError("%s:%d: unknown label %s" % (self.filename, line, tok))
        return f.labels[tok]

    # -- driver
    def feed(self, text):
        for lineno, raw in enumerate(text.splitlines(), 1):
            self.lineno = lineno
            toks = _tokenize(raw, lineno)
            while toks and toks[0].endswith(":") and _is_ident(toks[0][:-1]):
                name = toks.pop(0)[:-1]
                if name in self.func.labels:
                    raise self.err("label %s defined twice" % name)
                self.func.labels[name] = self.func.pc
            if not toks:
                continue
            head = toks[0]
            if head.startswith("."):
                self.directive(head.lower(), toks[1:])
            else:
                self.instruction(head, toks[1:])
        if self.func is not self.main:
            raise self.err("missing .end for function %s" % self.func.name)
        self.finish(self.main)
        return Assembly(self.main.p, self.applet_labels)


def max_register(p):
    """Highest register index the code refers to (-1 when none)."""
    hi = -1
    n = len(p.code)
    skip = 0
    for pc, word in enumerate(p.code):
        op, a, b, c, bx = decode(word)
        if skip:
            skip -= 1
            if op == OP["MOVE"]:
                hi = max(hi, b)
            continue
        if op >= len(OPNAMES):
            continue
        mode = MODE[op]
        form = mode & 3
        if form == 3:
            continue
        regs = [a]
        if form == 0:
            if mode & 4:
                regs.append(b)
            elif mode & 8 and b < RK_BASE:
                regs.append(b)
            if mode & 16 and c < RK_BASE:
                regs.append(c)
        name = OPNAMES[op]
        if name == "LOADNIL":
            regs.append(b)
        elif name == "CONCAT":
            regs += [b, c]
        elif name in ("CALL", "TAILCALL"):
            if b:
                regs.append(a + b - 1)
            if c > 1:
                regs.append(a + c - 2)
        elif name == "RETURN":
            if c != 1 and b > 1:
                regs.append(a + b - 2)
        elif name == "FORLOOP":
            regs.append(a + 2)
        elif name == "TFORPREP":
            regs.append(a + 1)
        elif name == "TFORLOOP":
            regs.append(a + c + 5)
        elif name in ("SETLIST",):
            regs.append(a + (bx & 31) + 1)
        elif name == "SELF":
            regs.append(a + 1)
        elif name == "CLOSURE":
            if bx < len(p.protos):
                skip = p.protos[bx].nups
        hi = max(hi, max(regs))
    return hi


def assemble(text, filename="listing", default_source=None):
    """Assemble listing text; returns an Assembly."""
    return Assembler(filename, default_source).feed(text)


def assemble_file(path, source=None):
    with open(path, encoding="utf-8") as fh:
        text = fh.read()
    if source is None:
        source = "@" + os.path.basename(path)
    return assemble(text, path, source.encode("latin-1") if source != "none" else None)


def main(argv=None):
    import argparse
    ap = argparse.ArgumentParser(description="Assemble a listing into a compiled chunk.")
    ap.add_argument("listing")
    ap.add_argument("-o", dest="out")
    ap.add_argument("--big-endian", action="store_true")
    ap.add_argument("--labels")
    ap.add_argument("--source")
    args = ap.parse_args(argv)
    try:
        asm = assemble_file(args.listing, args.source)
    except AsmError as e:
        print("qzasm: %s" % e, file=sys.stderr)
        return 1
    out = args.out or os.path.splitext(args.listing)[0] + ".qzb"
    data = asm.to_bytes(args.big_endian)
    with open(out, "wb") as fh:
        fh.write(data)
    # a listing may be malformed on purpose; say so, but write it all the same
    try:
        import vm_model
        vm_model.load(data)
    except ImportError:
        pass
    except vm_model.LoadError as e:
        print("qzasm: warning: %s: the loader will refuse this chunk with %d" % (args.listing, e.code),
              file=sys.stderr)
    if args.labels:
        with open(args.labels, "w", encoding="utf-8") as fh:
            json.dump(asm.labels, fh, indent=1)
            fh.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
