"""Renders a generated module through our replayer (the module_render tool) and through the players `xmp` and
`openmpt123` at 48000 Hz, and compares the sound within what the replayer's departures allow:

- its voices 0 and 3 play on the right and 1 and 2 on the left, the other way round from the peers: the channels
  are swapped before comparing;
- its first tick comes one tick (960 frames) late: our frames are shifted by 960;
- its clock is about 3,579,327 Hz against the peers' 3,546,895 Hz: the fundamental of a held note is 1.0091 times
  the peer's (within 0.002);
- each note starts within 1 ms of the peer's, and the loudness of every tick is within 1.5 dB of the peer's once
  the players' overall gains are matched.

    xmp_audio_check.py MODULE_RENDER_TOOL
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import modwriter  # noqa: E402

RATE = 48000
START = RATE // 50  # our first tick comes this many frames late
SECONDS = 4
SKIP = 77


def song(tempo=None):
    """Voice 0 alone for eight rows, then voice 1 joins, voice 0 stops, voice 3 plays a higher note, all stop; with
    a tempo, F on the first row sets it (137 makes ticks that are not a whole number of our mixed samples)."""
    s = modwriter.Song(length=1, order=[0])
    if tempo:
        s.cell(0, 0, 2, 0, 0, 0xF, tempo)
    s.instrument(1, modwriter.square(32, 100), volume=64, loop=(0, 32))
    s.instrument(2, modwriter.square(64, 60), volume=48, loop=(0, 64))
    s.cell(0, 0, 0, 428, 1)
    s.cell(0, 8, 1, 285, 2)
    s.cell(0, 16, 0, 0, 0, 0xC, 0)
    s.cell(0, 20, 3, 214, 1, 0xC, 32)
    s.cell(0, 24, 1, 0, 0, 0xC, 0)
    s.cell(0, 24, 3, 0, 0, 0xC, 0)
    s.cell(0, 28, 2, 320, 2)
    s.cell(0, 31, 2, 0, 0, 0xC, 0)
    s.cell(0, 32, 0, 0, 0, 0xD, 0)  # back to the start: the song loops
    return s


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getnchannels() == 2 and w.getsampwidth() == 2, path
        raw = w.readframes(w.getnframes())
    v = struct.unpack("<%dh" % (len(raw) // 2), raw)
    return list(v[0::2]), list(v[1::2])


def read_raw(path):
    raw = open(path, "rb").read()
    v = struct.unpack("<%dh" % (len(raw) // 2), raw)
    return list(v[0::2]), list(v[1::2])


def rms(x):
    return math.sqrt(sum(s * s for s in x) / max(len(x), 1))


def onset(x, start, end, level):
    for i in range(start, min(end, len(x))):
        if abs(x[i]) > level:
            return i
    return None


def crossings(x):
    """Rising zero crossings per frame, interpolated, over a held note."""
    at = [i + x[i] / (x[i] - x[i + 1]) for i in range(len(x) - 1) if x[i] <= 0 < x[i + 1]]
    return (len(at) - 1) / (at[-1] - at[0]) if len(at) > 2 else 0


def compare(label, ours, peer, tempo):
    """ours and peer are (left, right) lists at 48000 Hz; ours is not yet swapped nor shifted."""
    problems = []
    TICK = RATE * 5 // (2 * tempo)  # the peer's tick, in whole frames for the windows below
    ROW = 6 * TICK
    # Voice 0 alone (rows 0 to 7): ours is on the right, the peer's on the left.
    o_left, o_right = ours
    if rms(o_left[TICK * 2:ROW * 7]) > 1 or rms(o_right[TICK * 2:ROW * 7]) < 100:
        problems.append("voice 0 is not on the right alone")
    # Swap and shift.
    o_left, o_right = o_right[START:], o_left[START:]
    p_left, p_right = peer
    n = min(len(o_left), len(p_left))
    # Onsets: voice 0 on row 0 (left), voice 1 on row 8 and voice 2 on row 28 (right), voice 3 on row 20 (left,
    # after voice 0 stopped on row 16).
    for name, (o, p), row in (("voice 0", (o_left, p_left), 0), ("voice 1", (o_right, p_right), 8),
                              ("voice 3", (o_left, p_left), 20), ("voice 2", (o_right, p_right), 28)):
        a = onset(o, row * ROW - ROW // 2 if row else 0, row * ROW + ROW, 50)
        b = onset(p, row * ROW - ROW // 2 if row else 0, row * ROW + ROW, 50)
        # Within 1 ms, and a frame per tick for the whole samples per tick of our mixing.
        if a is None or b is None or abs(a - b) > RATE // 1000 + 6 * row:
            problems.append("%s starts at frame %s, peer %s" % (name, a, b))
    # The fundamental of the held note of voice 0.
    f_ours, f_peer = crossings(o_left[TICK:ROW * 7]), crossings(p_left[TICK:ROW * 7])
    ratio = f_ours / f_peer if f_peer else 0
    if abs(ratio - 1.0091) > 0.002:
        problems.append("fundamental ratio %.4f" % ratio)
    # Loudness per tick, the overall gains matched on voice 0 alone.
    gain = rms(o_left[TICK:ROW * 7]) / max(rms(p_left[TICK:ROW * 7]), 1e-9)
    loud = 0
    for channel, o, p in (("left", o_left, p_left), ("right", o_right, p_right)):
        for t in range(1, n // TICK - 1):
            a, b = rms(o[t * TICK:(t + 1) * TICK]), rms(p[t * TICK:(t + 1) * TICK]) * gain
            if max(a, b) < 300:
                continue
            # A tick in which a note starts or stops holds part of a tick of silence at a slightly different place.
            edge = any(min(rms(x[u * TICK:(u + 1) * TICK]) for x in (o, p)) < 30 for u in (t - 1, t + 1))
            if edge:
                continue
            loud += 1
            if a < 1 or b < 1 or abs(20 * math.log10(a / b)) > 1.5:
                level = 20 * math.log10(max(a, 1) / max(b, 1))
                problems.append("%s tick %d: %.1f dB from the peer" % (channel, t, level))
    if loud < 100:
        problems.append("only %d loud ticks compared" % loud)
    for p in problems[:10]:
        print("%s at tempo %d: %s" % (label, tempo, p))
    return not problems


def render_and_compare(tool, xmp, openmpt, tempo):
    with tempfile.TemporaryDirectory() as tmp:
        mod = os.path.join(tmp, "song.mod")
        with open(mod, "wb") as f:
            f.write(song(tempo if tempo != 125 else None).bytes())
        ours_raw = os.path.join(tmp, "ours.raw")
        subprocess.run([tool, mod, str(SECONDS * RATE), ours_raw], check=True, capture_output=True)
        ours = read_raw(ours_raw)
        # Both peers pan the voices of these modules part of the way only by default; these options give the hard
        # left and right the replayer uses.
        xmp_wav = os.path.join(tmp, "xmp.wav")
        subprocess.run([xmp, "--norc", "--nocmd", "-q", "-f", str(RATE), "-i", "nearest", "-P", "100", "-p", "100",
                        "-e", "protracker", "-l", "-t", str(SECONDS), "-o", xmp_wav, mod], check=True,
                       capture_output=True)
        mpt_wav = os.path.join(tmp, "song.mod.wav")
        subprocess.run([openmpt, "--render", "--force", "--samplerate", str(RATE), "--channels", "2", "--no-float",
                        "--filter", "1", "--stereo", "200", "--ramping", "0", "--dither", "0", "--repeat", "-1",
                        "--end-time", str(SECONDS), "-q", mod], check=True, capture_output=True, cwd=tmp)
        ok = compare("xmp", ours, read_wav(xmp_wav), tempo)
        return compare("openmpt123", ours, read_wav(mpt_wav), tempo) and ok


def main():
    tool = sys.argv[1]
    xmp, openmpt = shutil.which("xmp"), shutil.which("openmpt123")
    if not xmp or not openmpt:
        print("xmp or openmpt123 is not installed: skipped")
        return SKIP
    ok = True
    for tempo in (125, 137):
        ok = render_and_compare(tool, xmp, openmpt, tempo) and ok
    print("audio agrees with both peers" if ok else "audio differs")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
