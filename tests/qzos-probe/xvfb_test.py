#!/usr/bin/env python3
"""A real X11 window under Xvfb: qzos-probe draws into it, ImageMagick's `import` takes a screenshot of the
screen, and the window's part of it must equal the framebuffer the probe dumped. Exits 77 (skipped) when Xvfb
or ImageMagick is missing."""
import os
import shutil
import subprocess
import sys
import tempfile

probe = sys.argv[1]
xvfb = shutil.which("Xvfb")
convert = shutil.which("convert")
imp = shutil.which("import")
if not (xvfb and convert and imp):
    print("Xvfb or ImageMagick is missing")
    sys.exit(77)

W, H, X, Y = 120, 90, 30, 40
with tempfile.TemporaryDirectory() as tmp:
    rfd, wfd = os.pipe()
    server = subprocess.Popen([xvfb, "-displayfd", str(wfd), "-screen", "0", "320x240x24", "-nolisten", "tcp"],
                              pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(wfd)
    try:
        with os.fdopen(rfd) as f:
            number = f.readline().strip()
        if not number:
            print("Xvfb did not start")
            sys.exit(77)
        # SDL's X11 driver leaves libdbus's own allocations behind at exit (not ours): no leak report for them.
        env = dict(os.environ, DISPLAY=":" + number, SDL_VIDEODRIVER="x11",
                   ASAN_OPTIONS=(os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":"))
        dump = os.path.join(tmp, "fb.png")
        shot = os.path.join(tmp, "shot.png")
        p = subprocess.Popen([probe, "window", f"{W}x{H}", "--borderless", "--at", f"{X},{Y}",
                              "--fill", f"0,0,{W},{H},0x336699", "--fill", "10,10,30,20,0xFFCC00",
                              "--line", f"0,0,{W - 1},{H - 1},0xFFFFFF", "--dump", dump, "--hold"],
                             env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = p.stdout.readline().strip()
        if line != "ready":
            p.kill()
            sys.exit(f"qzos-probe did not get ready: {line!r}")
        # The server draws asynchronously: take screenshots until the window shows or a few tries passed.
        want = subprocess.run([convert, dump, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
        got = b""
        for _ in range(20):
            subprocess.run([imp, "-display", ":" + number, "-window", "root", shot], check=True, env=env)
            got = subprocess.run([convert, shot, "-crop", f"{W}x{H}+{X}+{Y}", "+repage", "-depth", "8", "rgb:-"],
                                 capture_output=True, check=True).stdout
            if got == want:
                break
            subprocess.run(["sleep", "0.1"])
        # The layer's own capture of the screen (the X11 root window) sees the same pixels.
        captured = b""
        raw = os.path.join(tmp, "capture.rgb")
        for _ in range(20):
            subprocess.run([probe, "window", "1x1", "--borderless", "--at", "300,230",
                            "--capture", f"{X},{Y},{W},{H},{raw}"], env=env, check=True, timeout=60)
            with open(raw, "rb") as f:
                captured = f.read()
            if captured == want:
                break
            subprocess.run(["sleep", "0.1"])
        p.stdin.close()
        p.wait(timeout=30)
    finally:
        server.terminate()
        server.wait(timeout=30)
    if captured != want:
        diff = sum(1 for i in range(0, min(len(captured), len(want)), 3) if captured[i:i + 3] != want[i:i + 3])
        sys.exit(f"the layer's screen capture differs from the framebuffer in {diff} pixels")
    if got != want:
        diff = sum(1 for i in range(0, min(len(got), len(want)), 3) if got[i:i + 3] != want[i:i + 3])
        sys.exit(f"screenshot differs from the framebuffer in {diff} pixels ({len(got)} vs {len(want)} bytes)")
print("ok")
