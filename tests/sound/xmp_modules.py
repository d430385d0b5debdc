"""The generated modules the peer comparisons play: one per effect (the same songs the reference model renders)
and a few longer songs made from a seeded random table of rows. Also writes them as files:

    xmp_modules.py OUTDIR        (one NAME.mod per module)
"""
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
import modwriter  # noqa: E402
import module_model_check  # noqa: E402


def long_song(seed, patterns=3, effects=(0x0, 0x1, 0x2, 0x3, 0x4, 0xA, 0xC)):
    """Notes from the period table on every voice, with a sprinkle of standard effects."""
    rnd = random.Random(seed)
    order = [rnd.randrange(patterns) for _ in range(4)]
    song = modwriter.Song(length=len(order), order=order, name="long%d" % seed)
    song.instrument(1, modwriter.square(32, 100), volume=64, loop=(0, 32))
    song.instrument(2, modwriter.saw(64), volume=48, loop=(0, 64))
    song.instrument(3, modwriter.square(64, 70), volume=56, loop=(0, 64))
    song.instrument(4, modwriter.saw(128, -100, 100), volume=40, loop=(0, 128))
    for p in range(patterns):
        for row in range(64):
            for voice in range(4):
                if rnd.random() < 0.3:
                    period = rnd.choice(modwriter.PERIODS[6:30])
                    effect = rnd.choice(effects) if rnd.random() < 0.4 else 0
                    param = {0x0: rnd.choice((0x00, 0x37, 0x47)), 0x1: rnd.randrange(1, 6),
                             0x2: rnd.randrange(1, 6), 0x3: rnd.randrange(4, 32),
                             0x4: rnd.choice((0x44, 0x68, 0x2A)), 0xA: rnd.choice((0x01, 0x10, 0x02)),
                             0xC: rnd.randrange(0, 64)}.get(effect, 0)
                    song.cell(p, row, voice, period, rnd.randrange(1, 5), effect, param)
                elif rnd.random() < 0.1:
                    song.cell(p, row, voice, 0, 0, 0xA, rnd.choice((0x01, 0x20)))
    return song


def modules():
    """(name, song) for every module the comparisons play."""
    for name, song in module_model_check.cases():
        yield name, song
    for seed in (1, 2, 3):
        yield "long%d" % seed, long_song(seed)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, song in modules():
        with open(os.path.join(out, name + ".mod"), "wb") as f:
            f.write(song.bytes())
    return 0


if __name__ == "__main__":
    sys.exit(main())
