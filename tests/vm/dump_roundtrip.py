#!/usr/bin/env python3
"""dump_roundtrip.py QZVM_RUN LISTING

Assembles LISTING in both byte orders with the independent assembler, has
qzvm-run load each chunk and write it back with its dumper (--dump, and
--big-endian-dump for the big-endian form), and requires the bytes to be
identical to the assembler's.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import qzasm  # noqa: E402


def main():
    exe, listing = sys.argv[1], sys.argv[2]
    asm = qzasm.assemble_file(listing)
    status = 0
    with tempfile.TemporaryDirectory() as tmp:
        for big in (False, True):
            src = os.path.join(tmp, "in.qzb")
            out = os.path.join(tmp, "out.qzb")
            data = asm.to_bytes(big)
            with open(src, "wb") as fh:
                fh.write(data)
            args = [exe] + (["--big-endian-dump"] if big else []) + ["--dump", out, src]
            proc = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if proc.returncode != 0 or not os.path.exists(out):
                print("dump failed (%s): %s %s" % ("big" if big else "little", proc.stdout, proc.stderr))
                status = 1
                continue
            with open(out, "rb") as fh:
                got = fh.read()
            if got != data:
                diff = next((i for i in range(min(len(got), len(data))) if got[i] != data[i]), min(len(got), len(data)))
                print("%s-endian dump differs at byte %d (sizes %d / %d)" % ("big" if big else "little", diff,
                                                                            len(got), len(data)))
                status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
