#!/usr/bin/env python3
"""Assemble a listing, run it with qzvm-run and compare its output.

    run_listing.py --qzvm-run EXE [--big-endian] LISTING EXPECTED

Assembles LISTING into a temporary directory (big-endian with --big-endian),
runs `EXE CHUNK`, and compares standard output exactly with the file EXPECTED
and the exit status with 0.  On a mismatch prints a unified diff (and the exit
status and standard error) and exits with 1.
"""

import argparse
import difflib
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qzasm  # noqa: E402


def main(argv=None):
    ap = argparse.ArgumentParser()
    ap.add_argument("--qzvm-run", required=True, dest="exe")
    ap.add_argument("--big-endian", action="store_true")
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("listing")
    ap.add_argument("expected")
    args = ap.parse_args(argv)

    try:
        asm = qzasm.assemble_file(args.listing)
    except qzasm.AsmError as e:
        print("run_listing: %s" % e)
        return 1
    with open(args.expected, "rb") as fh:
        expected = fh.read()

    with tempfile.TemporaryDirectory() as tmp:
        chunk = os.path.join(tmp, os.path.splitext(os.path.basename(args.listing))[0] + ".qzb")
        with open(chunk, "wb") as fh:
            fh.write(asm.to_bytes(args.big_endian))
        try:
            proc = subprocess.run([args.exe, chunk], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  stdin=subprocess.DEVNULL, timeout=args.timeout)
        except subprocess.TimeoutExpired:
            print("run_listing: %s timed out after %g s" % (args.listing, args.timeout))
            return 1

    ok = proc.stdout == expected and proc.returncode == 0
    if ok:
        return 0
    name = os.path.basename(args.listing) + (" (big-endian)" if args.big_endian else "")
    print("run_listing: %s: output differs from %s" % (name, args.expected))
    exp = expected.decode("latin-1").splitlines(keepends=True)
    got = proc.stdout.decode("latin-1").splitlines(keepends=True)
    sys.stdout.writelines(difflib.unified_diff(exp, got, "expected", "qzvm-run"))
    if proc.returncode != 0:
        print("\nexit status %d (expected 0)" % proc.returncode)
    if proc.stderr:
        print("\nstderr:\n" + proc.stderr.decode("latin-1", "replace"))
    return 1


if __name__ == "__main__":
    sys.exit(main())
