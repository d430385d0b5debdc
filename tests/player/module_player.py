#!/usr/bin/env python3
"""An applet played by the player headless opens a module linked into it, plays it, pauses and resumes it, stops it
and plays it again; the QZ_DUMP_AUDIO copy of the output must hold exactly the frames the reference model renders:
the paused part goes on where it stopped (the replayer renders exactly what is asked, so a pause loses nothing) and
the second play starts from the beginning, silent first tick included.

    module_player.py PLAYER
"""
import os
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import audio_dump  # noqa: E402
import modwriter  # noqa: E402
import pt_model  # noqa: E402

RATE = 48000
FIRST_TICK = 960  # frames of silence before the first tick


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def song():
    """Held notes on voice 0 (right) and voice 1 (left) that never pass through zero, so the dump's silent frames
    are only the gaps and the module's silent first tick; the notes change every four rows."""
    s = modwriter.Song(length=1, order=[0])
    s.instrument(1, modwriter.square(32, 100), volume=64, loop=(0, 32))
    s.instrument(2, [v if v else 1 for v in modwriter.saw(64)], volume=40, loop=(0, 64))
    for row in range(0, 64, 4):
        s.cell(0, row, 0, modwriter.PERIODS[12 + row // 4 % 12], 1)
        s.cell(0, row, 1, modwriter.PERIODS[(row // 4 * 5) % 24], 2, 0xC, 20 + row // 2)
    return s


def runs(frames):
    """The runs of frames that are not silent, with the length of the silence before each."""
    out, current, gap = [], [], 0
    for fr in frames:
        if fr != (0.0, 0.0):
            current.append(fr)
        elif current:
            out.append((gap, current))
            current, gap = [], 1
        else:
            gap += 1
    if current:
        out.append((gap, current))
    return out


def main():
    player = sys.argv[1]
    data = song().bytes()
    listing = "\n".join([
        '    .call 0, openmusic, 1, "song.mod"',
        "    .call 0, playmusic, 1",
        "    .call 0, waitpatternposition, 6",
        "    .call 0, pausemusic",
        "    .call 0, wait, 10",
        "    .call 0, resumemusic",
        "    .call 0, waitpatternposition, 14",
        "    .call 0, stopmusic",
        "    .call 0, wait, 10",
        "    .call 0, playmusic, 1",
        "    .call 0, waitpatternposition, 5",
        "    .call 0, stopmusic",
        "    .call 0, closemusic, 1",
        "    RETURN 0, 1",
    ]) + "\n"
    with tempfile.TemporaryDirectory() as tmp:
        applet = audio_dump.write_applet(tmp, {"song.mod": data}, listing, "module.qza")
        frames = audio_dump.play_and_read(player, applet, os.path.join(tmp, "out.wav"), RATE)
    if frames is None:
        return 1
    found = runs(frames)
    if len(found) != 3:
        print("%d sounds in the dump, 3 expected: lengths %s" % (len(found), [len(r) for _, r in found]))
        return 1
    (_, first), (_, resumed), (gap, again) = found
    need = FIRST_TICK + max(len(first) + len(resumed), len(again))
    model = [(f32(l / 32768.0), f32(r / 32768.0)) for l, r in pt_model.Model(data).render(need)]
    failures = 0
    if any(fr != (0.0, 0.0) for fr in model[:FIRST_TICK]) or (0.0, 0.0) in model[FIRST_TICK:need]:
        print("the model's song is not silent exactly on its first tick")
        return 1
    played = first + resumed
    for name, got, want in (("played, paused and resumed", played, model[FIRST_TICK:FIRST_TICK + len(played)]),
                            ("played again", again, model[FIRST_TICK:FIRST_TICK + len(again)])):
        if got != want:
            at = next(i for i, (g, w) in enumerate(zip(got, want)) if g != w)
            print("%s: first difference at frame %d of %d: %s, model %s" % (name, at, len(got), got[at], want[at]))
            failures += 1
    # Several rows of 0.12 s before the pause and before the second stop; the restart's silent first tick.
    if min(len(first), len(resumed), len(again)) < 3 * 5760 or gap < FIRST_TICK:
        print("runs of %d, %d and %d frames, gap %d" % (len(first), len(resumed), len(again), gap))
        failures += 1
    print("ok" if failures == 0 else "%d failures" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
