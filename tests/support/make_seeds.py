#!/usr/bin/env python3
"""Write a small seed corpus for the chunk loader fuzz target.

    make_seeds.py OUTDIR

About a dozen small chunks in both byte orders that together use every
opcode, nested functions, upvalues, locals, line info and every constant type.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import qzasm  # noqa: E402

LISTINGS = os.path.join(HERE, "..", "vm", "listings")

# (listing, big-endian) pairs taken from the listing tests
FROM_LISTINGS = [
    ("loops", False), ("tfor", True), ("closures", False), ("varargs", True),
    ("tables", False), ("strings", True), ("arith", False), ("compare", False),
    ("gosub", True), ("toplevel_upvalues", False),
]

# small programs for what the listings do not cover
EXTRA = {
    "misc": """
.source "=seed"
.local x
    LOADNIL 0, 3
    LOADK 0, nil
    GETGLOBAL 1, "x"
    SETGLOBAL 0, "y"
    NEWTABLE 2, array=4, hash=2
    SETTABLE 2, "k", #1
    .endlocal x
    GETTABLE 3, 2, "k"
    SELF 3, 2, "k"
    JMP skip
    CLOSE 0
skip:
    RETURN 0, 1
""",
    "nolines": """
.source none
.nolineinfo
.function f
.params 1
.vararg
.upvalue u
    GETUPVAL 2, u
    TAILCALL 0, 1, 0
    RETURN 0, 0
.end
    .closure 1, f, r0
    RETURN 0, 1
""",
}


def main(argv):
    if len(argv) != 2:
        print("usage: make_seeds.py OUTDIR", file=sys.stderr)
        return 2
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    n = 0
    for name, be in FROM_LISTINGS:
        asm = qzasm.assemble_file(os.path.join(LISTINGS, name + ".qzs"))
        with open(os.path.join(out, "%s%s.qzb" % (name, "_be" if be else "")), "wb") as fh:
            fh.write(asm.to_bytes(be))
        n += 1
    for name, text in EXTRA.items():
        asm = qzasm.assemble(text, name)
        for be in (False, True):
            with open(os.path.join(out, "%s%s.qzb" % (name, "_be" if be else "")), "wb") as fh:
                fh.write(asm.to_bytes(be))
            n += 1
    print("%d seeds written to %s" % (n, out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
