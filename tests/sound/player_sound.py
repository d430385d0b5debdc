#!/usr/bin/env python3
"""An applet played by the player headless (SDL's dummy audio driver) plays a WAVE, a 16SV, an AIFF and a stereo
8SVX linked into it and a CreateSample table with times, a time limit, volume, panning, pitch and two samples in one
PlaySample; the QZ_DUMP_AUDIO copy of the output must hold exactly those sounds, each worked out here from the
files' bytes, the gain and pan law and (for the resampled one) the cubic interpolation. With -NOSOUND nothing
plays and nothing fails.

    player_sound.py PLAYER
"""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "fixtures"))
import audio_dump  # noqa: E402
import make_fixtures as mf  # noqa: E402

RATE = 48000


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def ext80(rate):
    """An IEEE 754 80-bit extended number (AIFF's sample rate)."""
    exponent, mantissa = 16383 + rate.bit_length() - 1, rate << (64 - rate.bit_length())
    return struct.pack(">HQ", exponent, mantissa)


def aiff(frames):
    data = b"".join(struct.pack(">h", v) for v in frames)
    comm = struct.pack(">hIh", 1, len(frames), 16) + ext80(RATE)
    body = mf.chunk(b"COMM", comm) + mf.chunk(b"SSND", struct.pack(">II", 0, 0) + data)
    return b"FORM" + struct.pack(">I", 4 + len(body)) + b"AIFF" + body


def values16(n, seed):
    return [1000 + (i * 37 + seed) % 5000 for i in range(n)]


def values8(n, seed):
    return [1 + (i * 7 + seed) % 100 for i in range(n)]


def gains(volume, panning):
    g = f32(round(volume / 64.0, 17) ** (1.0 / 3.0)) if volume not in (0, 64) else float(volume // 64)
    pan = 0.5 if panning == 128 else f32(panning / 255.0)
    left = f32(g * min(1.0, f32(2.0 * f32(1.0 - pan))))
    right = f32(g * min(1.0, f32(2.0 * pan)))
    return left, right


def catmull(xm1, x0, x1, x2, t):
    t = f32(t)
    inner = f32(f32(f32(f32(f32(2.0 * xm1) - f32(5.0 * x0)) + f32(4.0 * x1)) - x2) +
                f32(t * f32(f32(f32(3.0 * f32(x0 - x1)) + x2) - xm1)))
    return f32(x0 + f32(f32(f32(0.5 * t) * f32(f32(x1 - xm1) + f32(t * inner)))))


def main():
    player = sys.argv[1]
    wav = values16(2400, 1)
    sv16 = values16(2400, 2)
    aif = values16(2400, 3)
    left8, right8 = values8(2400, 4), values8(2400, 5)
    table = values8(200, 6)  # CreateSample bytes
    files = {
        "a.wav": mf.wave(b"".join(struct.pack("<h", v) for v in wav), rate=RATE, bits=16),
        "b.16sv": mf.iff(b"16SV", b"".join(struct.pack(">h", v) for v in sv16), rate=RATE),
        "c.aiff": aiff(aif),
        "d.8svx": mf.iff(b"8SVX", bytes(left8) + bytes(right8), rate=RATE, chan=6),
    }
    gap = "    .call 0, playsample, 9\n    .call 0, waitsampleend, 9\n"
    listing = "\n".join([
        '    .call 0, loadsample, 1, "a.wav"',
        '    .call 0, loadsample, 2, "b.16sv"',
        '    .call 0, loadsample, 3, "c.aiff"',
        '    .call 0, loadsample, 4, "d.8svx"',
        # tables from index 0: the constructor fills keys 1, 2, ..., key 0 is set after it
        "    .list 0, " + ", ".join("#%d" % v for v in table[1:]),
        "    SETTABLE 0, #0, #%d" % table[0],
        "    .call 1, createsample, 5, r0, 24000",
        "    .list 0, " + ", ".join(["#0"] * 479),
        "    SETTABLE 0, #0, #0",
        "    .call 1, createsample, 9, r0, 48000",
        gap,
        "    .call 0, playsample, 1", "    .call 0, waitsampleend, 1", gap,
        "    .call 0, playsample, 2", "    .call 0, waitsampleend, 2", gap,
        "    .call 0, playsample, 3", "    .call 0, waitsampleend, 3", gap,
        "    .call 0, playsample, 4", "    .call 0, waitsampleend, 4", gap,
        # the table at half the device rate, twice, at half volume, fully left
        "    NEWTABLE 0", "    SETTABLE 0, \"times\", #2", "    SETTABLE 0, \"volume\", #32",
        "    SETTABLE 0, \"panning\", #-90000",
        "    .call 1, playsample, 5, r0", "    .call 0, waitsampleend, 5", gap,
        # a time limit of 30 ms, then the WAVE at twice its pitch
        "    NEWTABLE 0", "    SETTABLE 0, \"time\", #30",
        "    .call 1, playsample, 1, r0", "    .call 0, waitsampleend, 1", gap,
        "    NEWTABLE 0", "    SETTABLE 0, \"pitch\", #96000",
        "    .call 1, playsample, 1, r0", "    .call 0, waitsampleend, 1", gap,
        # two samples in one PlaySample
        "    .call 0, playsample, 2, 1, 3, 1", "    .call 0, waitsampleend, 2", "    .call 0, waitsampleend, 3",
        "    RETURN 0, 1",
    ]) + "\n"

    def expect_mono16(vals, volume=64, panning=128):
        gl, gr = gains(volume, panning)
        return [(f32(f32(v / 32768.0) * gl), f32(f32(v / 32768.0) * gr)) for v in vals]

    mix = [(f32(a + b), f32(a + b)) for a, b in
           ((f32(x / 32768.0), f32(y / 32768.0)) for x, y in zip(sv16, aif))]
    expected = [
        ("WAVE", expect_mono16(wav)),
        ("16SV", expect_mono16(sv16)),
        ("AIFF", expect_mono16(aif)),
        ("stereo 8SVX", [(f32(l / 128.0), f32(r / 128.0)) for l, r in zip(left8, right8)]),
        ("table", None),  # checked by the resampler's model below
        ("time limit", expect_mono16(wav[:1440])),
        ("pitch", expect_mono16(wav[0::2])),
        ("pair", mix),
    ]

    with tempfile.TemporaryDirectory() as tmp:
        applet = audio_dump.write_applet(tmp, files, listing, "sound.qza")
        dump = os.path.join(tmp, "out.wav")
        frames = audio_dump.play_and_read(player, applet, dump, RATE)
        if frames is None:
            return 1
        segments, current = [], []
        for fr in frames:
            if fr != (0.0, 0.0):
                current.append(fr)
            elif current:
                segments.append(current)
                current = []
        if current:
            segments.append(current)
        if len(segments) != len(expected):
            print("%d sounds in the dump, %d expected: lengths %s" % (len(segments), len(expected),
                                                                    [len(s) for s in segments]))
            return 1
        failures = 0
        for (name, want), got in zip(expected, segments):
            if want is None:
                failures += check_table(table, got)
                continue
            if got != want:
                first = next((i for i, (g, w) in enumerate(zip(got, want)) if g != w), min(len(got), len(want)))
                print("%s: %d frames, %d expected; first difference at frame %d" % (name, len(got), len(want), first))
                failures += 1

        # Without sound nothing plays and nothing fails.
        os.remove(dump)
        run = subprocess.run([player, "-QUIET", "-NOSOUND", applet], env=audio_dump.dump_env(dump),
                             capture_output=True, timeout=120)
        if run.returncode != 0 or os.path.exists(dump):
            print("-NOSOUND: status %d, dump %s" % (run.returncode, os.path.exists(dump)))
            failures += 1
    print("ok" if failures == 0 else "%d failures" % failures)
    return 1 if failures else 0


def check_table(table, got):
    """Two passes of the table at 24000 Hz into 48000: even frames are the source frames, odd ones the cubic
    interpolation halfway, both through the gain of volume 32 on the left only."""
    gl, gr = gains(32, 0)
    src = [f32(v / 128.0) for v in table] * 2
    n = len(src)
    want = []
    for j in range(2 * n - 1):
        k, t = divmod(j, 2)
        xm1 = src[k - 1] if k > 0 else 0.0
        x1 = src[k + 1] if k + 1 < n else 0.0
        x2 = src[k + 2] if k + 2 < n else 0.0
        v = catmull(xm1, src[k], x1, x2, 0.5 * t)
        want.append((f32(v * gl), f32(v * gr)))
    # The last source frame's half step leans on silence after it: the dump may end a frame later.
    if len(got) not in (len(want), len(want) + 1):
        print("table: %d frames, %d expected" % (len(got), len(want)))
        return 1
    worst = max(abs(g[0] - w[0]) for g, w in zip(got, want))
    if worst > 1e-6 or any(g[1] != 0.0 for g in got):
        print("table: worst difference %g" % worst)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
