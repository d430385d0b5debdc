#!/usr/bin/env python3
"""Real input for the event library: an X server (Xvfb), the player on SDL's X11 driver, and clicks and a key sent
through the server's XTest extension (libXtst by ctypes). Python 3 standard library only.

    xvfb_input.py PLAYER APPLET

Starts Xvfb on a display number it chooses itself, runs PLAYER APPLET with SDL_VIDEODRIVER=x11 and waits for the applet's
"ready" line; then sends, at window coordinates: a click at (20, 20), a click at (100, 100), a click at (170, 30)
and the key "a". Prints the applet's output after "ready" and exits 0, or exits 77 when Xvfb, libX11 or libXtst
is missing (the test is then skipped), or 1 on a failure of its own.
"""
import ctypes
import ctypes.util
import os
import select
import shutil
import subprocess
import sys
import time


def load(name):
    path = ctypes.util.find_library(name)
    return ctypes.CDLL(path) if path else None


def read_line(proc, deadline):
    line = b""
    while time.time() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], 0.1)
        if not ready:
            if proc.poll() is not None:
                return None
            continue
        c = os.read(proc.stdout.fileno(), 1)  # unbuffered, so that select sees what is left
        if not c:
            return None
        if c == b"\n":
            return line.decode("latin-1")
        line += c
    return None


def main():
    player, applet = sys.argv[1], sys.argv[2]
    xvfb = shutil.which("Xvfb")
    x11, xtst = load("X11"), load("Xtst")
    if not xvfb or not x11 or not xtst:
        print("Xvfb, libX11 or libXtst missing", file=sys.stderr)
        return 77
    # The server picks a free display number itself and writes it to the pipe.
    rfd, wfd = os.pipe()
    server = subprocess.Popen([xvfb, "-displayfd", str(wfd), "-screen", "0", "640x480x24", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(wfd,))
    os.close(wfd)
    number = b""
    while not number.endswith(b"\n"):
        ready, _, _ = select.select([rfd], [], [], 10)
        chunk = os.read(rfd, 16) if ready else b""
        if not chunk:
            break
        number += chunk
    os.close(rfd)
    if not number.strip().isdigit():
        server.terminate()
        server.wait()
        print("Xvfb did not start", file=sys.stderr)
        return 77
    n = int(number)
    try:
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        dpy = None
        for _ in range(100):
            dpy = x11.XOpenDisplay((":%d" % n).encode())
            if dpy:
                break
            time.sleep(0.05)
        if not dpy:
            print("no X server", file=sys.stderr)
            return 1
        env = dict(os.environ, DISPLAY=":%d" % n, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy")
        # stdbuf preloads its library ahead of a sanitizer runtime, which the sanitizer would refuse; the X11
        # driver's system libraries (D-Bus) leave blocks of their own at exit, which every other test covers for us.
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0:detect_leaks=0").lstrip(":")
        # Line-buffered output, so that "ready" arrives when it is printed.
        cmd = [player, "-QUIET", applet]
        if shutil.which("stdbuf"):
            cmd = ["stdbuf", "-oL"] + cmd
        proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        try:
            deadline = time.time() + 20
            line = read_line(proc, deadline)
            if line != "ready":
                if proc.poll() is not None:
                    sys.stderr.write(proc.stderr.read().decode("latin-1"))
                print("no ready line: %r" % line, file=sys.stderr)
                return 1
            time.sleep(0.3)  # let the window settle
            xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                  ctypes.c_ulong]
            xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
            xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
            x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
            x11.XKeysymToKeycode.restype = ctypes.c_ubyte
            x11.XFlush.argtypes = [ctypes.c_void_p]
            x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

            def click(x, y):
                xtst.XTestFakeMotionEvent(dpy, 0, x, y, 0)
                x11.XFlush(dpy)
                time.sleep(0.15)
                xtst.XTestFakeButtonEvent(dpy, 1, 1, 0)
                x11.XFlush(dpy)
                time.sleep(0.1)
                xtst.XTestFakeButtonEvent(dpy, 1, 0, 0)
                x11.XFlush(dpy)
                time.sleep(0.2)

            click(20, 20)
            click(100, 100)
            click(170, 30)
            code = x11.XKeysymToKeycode(dpy, ord("a"))
            xtst.XTestFakeKeyEvent(dpy, code, 1, 0)
            x11.XFlush(dpy)
            time.sleep(0.1)
            xtst.XTestFakeKeyEvent(dpy, code, 0, 0)
            x11.XFlush(dpy)
            out, err = proc.communicate(timeout=20)
            sys.stdout.write(out.decode("latin-1"))
            sys.stderr.write(err.decode("latin-1"))
            x11.XCloseDisplay(dpy)
            return 0
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    sys.exit(main())
