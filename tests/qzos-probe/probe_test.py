#!/usr/bin/env python3
"""qzos-probe from the shell: a window's framebuffer dumped as PNG and read back by ImageMagick, and system
events pushed through the real pump. Standard library only; exits 77 (skipped) without ImageMagick."""
import os
import shutil
import subprocess
import sys
import tempfile

probe = sys.argv[1]
convert = shutil.which("convert") or shutil.which("magick")
if not convert:
    print("ImageMagick is missing")
    sys.exit(77)


def run(*args):
    r = subprocess.run([probe, *args], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        sys.exit(f"qzos-probe {' '.join(args)} failed ({r.returncode}): {r.stderr}")
    return r.stdout


failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


with tempfile.TemporaryDirectory() as tmp:
    png = os.path.join(tmp, "w.png")
    run("window", "320x200", "--fill", "0,0,320,200,0x0000FF", "--line", "0,0,319,199,0x00FF00",
        "--pixel", "5,100,0xFF0000", "--fill", "300,-10,50,20,0x123456", "--dump", png)
    size = subprocess.run([convert, png, "-format", "%w %h", "info:"], capture_output=True, text=True).stdout
    check("size", size.strip(), "320 200")
    raw = subprocess.run([convert, png, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    check("bytes", len(raw), 320 * 200 * 3)

    def px(x, y):
        o = (y * 320 + x) * 3
        return tuple(raw[o:o + 3])

    check("line start", px(0, 0), (0, 255, 0))
    check("line end", px(319, 199), (0, 255, 0))
    check("background", px(319, 100), (0, 0, 255))
    check("pixel", px(5, 100), (255, 0, 0))
    check("clipped fill", px(310, 5), (0x12, 0x34, 0x56))
    check("below clipped fill", px(310, 10), (0, 0, 255))
    # The line has one pixel per column (|dx| > |dy|).
    for x in (1, 100, 200, 318):
        column = [y for y in range(200) if px(x, y) == (0, 255, 0)]
        check(f"line column {x}", len(column), 1)

    out = run("window", "50x40", "--push", "button:3:down:5,6", "--push", "button:1:up:7,8",
              "--push", "key:down:97", "--push", "text:97", "--push", "key:up:97",
              "--push", "key:down:275", "--push", "wheel:1", "--push", "wheel:0", "--push", "wheel:-4",
              "--push", "drop:/tmp/a b", "--push", "close", "--push", "quit", "--events")
    check("events", out.splitlines(), [
        "2 5 6 1", "1 7 8 0", "3 1 0 97", "3 0 0 97", "3 1 0 275", "11 0 0 0", "12 0 0 0",
        "14 0 0 0 /tmp/a b", "7 0 0 0", "7 0 0 0"])

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
