#!/usr/bin/env python3
"""Differential fuzzing of qzvm-run against the Python reference model.

    diff_fuzz.py --qzvm-run EXE [--count N] [--seed S] [--out DIR]

Takes the listings of tests/vm/listings, changes one to three fields of their
instructions or records at random, and compares
  - the loader's verdict (qzvm-run --dump) with the model's loader and checker,
  - for chunks that load, the output of qzvm-run with the model's (only for
    programs the model finishes within its instruction budget, and leaving
    out the open forms whose registers above the frame hold undefined values),
  - and looks for sanitizer reports and signals in every run.
Each disagreement is saved in DIR (default: a temporary directory) and
printed; the exit status is 1 when there was one.  A developer tool: it is
registered in no test suite.
"""

import argparse
import copy
import glob
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import qzasm  # noqa: E402
import vm_model  # noqa: E402

LISTINGS = os.path.join(HERE, "..", "vm", "listings")
# too slow or too deep for the model
SKIP = ("fib", "stop_loop", "gosub_depth", "error_gosub_overflow", "error_stack_overflow")
OPEN_FORMS = (qzasm.OP["CALL"], qzasm.OP["TAILCALL"], qzasm.OP["RETURN"])


def functions(p):
    yield p
    for sub in p.protos:
        yield from functions(sub)


def mutate(rnd, top, for_running):
    ps = [p for p in functions(top) if p.code]
    for _ in range(1 if for_running else rnd.randint(1, 3)):
        p = rnd.choice(ps)
        k = rnd.randrange(len(p.code))
        w = p.code[k]
        field = rnd.choice(["op", "a", "b", "c", "bx", "bit", "record"])
        small = [0, 1, 2, 3, 249, 250, 251, 252, 511]
        if field == "op":
            w = (w & ~63) | rnd.randrange(43 if for_running else 64)
        elif field == "a":
            w = (w & 0x00FFFFFF) | rnd.randrange(12 if for_running else 256) << 24
        elif field == "b":
            w = (w & ~(511 << 15)) | rnd.choice(small) << 15
        elif field == "c":
            w = (w & ~(511 << 6)) | rnd.choice(small) << 6
        elif field == "bx" and not for_running:
            w = (w & ~(0x3FFFF << 6)) | rnd.randrange(1 << 18) << 6
        elif field == "record" and not for_running:
            p.maxstack = rnd.choice([0, 1, 2, p.maxstack - 1, p.maxstack + 1, 250, 251]) & 255
        else:
            w ^= 1 << rnd.randrange(32)
        op, _, b, c, _ = qzasm.decode(w)
        if for_running and ((op in OPEN_FORMS and b == 0) or op == qzasm.OP["SETLISTO"]
                            or (op in OPEN_FORMS[:2] and c == 0)):
            return False
        p.code[k] = w
    return True


def sanitizer_trouble(proc):
    err = proc.stderr.decode("latin-1", "replace")
    return proc.returncode < 0 or "Sanitizer" in err or "runtime error" in err


def main(argv=None):
    ap = argparse.ArgumentParser()
    ap.add_argument("--qzvm-run", required=True, dest="exe")
    ap.add_argument("--count", type=int, default=500)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out")
    args = ap.parse_args(argv)
    out = args.out or tempfile.mkdtemp(prefix="qz-diff-")
    os.makedirs(out, exist_ok=True)
    bases = [(os.path.basename(f)[:-4], qzasm.assemble_file(f).main)
             for f in sorted(glob.glob(os.path.join(LISTINGS, "*.qzs")))
             if os.path.basename(f)[:-4] not in SKIP]
    rnd = random.Random(args.seed)
    chunk = os.path.join(out, "case.qzb")
    found = compared = 0

    def report(kind, data, detail):
        nonlocal found
        found += 1
        path = os.path.join(out, "%s-%d.qzb" % (kind, found))
        with open(path, "wb") as fh:
            fh.write(data)
        print("%s %s\n  %s" % (kind, path, detail))
        sys.stdout.flush()

    for _ in range(args.count):
        name, base = rnd.choice(bases)
        top = copy.deepcopy(base)
        running = rnd.random() < 0.5
        if not mutate(rnd, top, running):
            continue
        data = qzasm.chunk_bytes(top, rnd.random() < 0.3)
        try:
            vm_model.load(data)
            want_code = 0
        except vm_model.LoadError as e:
            want_code = e.code
        with open(chunk, "wb") as fh:
            fh.write(data)
        proc = subprocess.run([args.exe, "--dump", os.path.join(out, "dump.qzb"), chunk],
                              capture_output=True, timeout=60)
        text = proc.stdout.decode("latin-1")
        got_code = int(text.split()[1]) if text.startswith("error") else 0
        if sanitizer_trouble(proc) or got_code != want_code:
            report("load", data, "%s: model %d, qzvm-run %r" % (name, want_code, text[:200]))
            continue
        if want_code or not running:
            continue
        try:
            want = vm_model.run_chunk(data, budget=200000)
        except Exception:       # the model prints only numbers and strings
            continue
        if want is None:
            continue
        try:
            proc = subprocess.run([args.exe, chunk], capture_output=True, timeout=20)
        except subprocess.TimeoutExpired:
            report("timeout", data, name)
            continue
        compared += 1
        if sanitizer_trouble(proc) or proc.stdout != want:
            report("run", data, "%s:\n    model:    %r\n    qzvm-run: %r %r" % (
                name, want[-300:], proc.stdout[-300:], proc.stderr[:300]))
    print("%d cases, %d runs compared, %d disagreements (saved in %s)" % (args.count, compared, found, out))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
