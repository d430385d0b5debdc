"""Renders one small module per effect through the replayer (the module_render tool) and through the reference
model (tests/support/pt_model.py), and requires the frames to be equal."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import modwriter  # noqa: E402
import pt_model  # noqa: E402
import struct  # noqa: E402

FRAMES = 48000  # one second


def base_song():
    song = modwriter.Song(length=2, order=[0, 1])
    song.instrument(1, modwriter.square(32, 100), volume=64, loop=(0, 32))
    song.instrument(2, modwriter.saw(64), volume=40, loop=(16, 48))
    song.instrument(3, modwriter.saw(400, -90, 90), volume=50)  # one-shot
    song.instrument(4, modwriter.square(64, 60), volume=64, finetune=3, loop=(8, 56))
    return song


def effect_song(effect, param, second=None, period=428, instrument=1):
    """A note with the effect on row 0 of voice 0, rows without note that keep the effect on rows 1 to 3, and
    notes on the other voices so the pan layout shows."""
    song = base_song()
    song.cell(0, 0, 0, period, instrument, effect, param)
    for r in (1, 2, 3):
        song.cell(0, r, 0, 0, 0, effect, param if second is None else second)
    song.cell(0, 0, 1, 214, 2)
    song.cell(0, 2, 2, 320, 3)
    song.cell(0, 4, 3, 570, 4, 0xC, 20)
    return song


def cases():
    yield "arpeggio", effect_song(0x0, 0x47)
    yield "slide_up", effect_song(0x1, 0x04)
    yield "slide_down", effect_song(0x2, 0x06)
    yield "tone_portamento", effect_song(0x3, 0x08, period=214)
    yield "vibrato", effect_song(0x4, 0x6A)
    yield "tone_portamento_volume", effect_song(0x5, 0x02, period=285)
    yield "vibrato_volume", effect_song(0x6, 0x20)
    yield "tremolo", effect_song(0x7, 0x48)
    yield "offset", effect_song(0x9, 0x01, second=0, instrument=3)
    yield "volume_slide_down", effect_song(0xA, 0x03)
    yield "set_volume", effect_song(0xC, 0x40)
    yield "break", effect_song(0xD, 0x10)
    yield "jump", effect_song(0xB, 0x01)
    yield "speed", effect_song(0xF, 0x03)
    yield "tempo", effect_song(0xF, 0x96)
    for x, y in ((0, 0), (1, 3), (2, 3), (3, 1), (4, 2), (5, 5), (7, 1), (9, 2), (0xA, 4), (0xB, 4), (0xC, 2),
                 (0xD, 3), (0xE, 2), (0xF, 5)):
        yield "extended_%X%X" % (x, y), effect_song(0xE, (x << 4) | y)
    # Tone portamento with glissando; vibrato and tremolo waveforms.
    song = effect_song(0x3, 0x10, period=214)
    song.cell(0, 0, 1, 0, 0, 0xE, 0x31)
    song.cell(0, 1, 0, 0, 0, 0xE, 0x31)
    yield "glissando", song
    song = effect_song(0x4, 0x48)
    song.cell(0, 0, 1, 0, 0, 0xE, 0x42)
    yield "vibrato_square", song
    # A pattern loop, pattern delay and a pending instrument swap on a looped sample.
    song = base_song()
    song.cell(0, 0, 0, 428, 1)
    song.cell(0, 1, 0, 0, 0, 0xE, 0x60)
    song.cell(0, 3, 0, 0, 0, 0xE, 0x62)
    song.cell(0, 4, 1, 0, 2)
    song.cell(0, 2, 2, 0, 0, 0xE, 0xE1)
    yield "loop_delay_pending", song
    # The filter on for the whole second.
    song = effect_song(0x0, 0x00)
    song.cell(0, 0, 2, 0, 0, 0xE, 0x00)
    yield "filter", song
    # A cut module: the last sample ends inside the file.
    song = effect_song(0x0, 0x00, instrument=3)
    song.truncate = len(song.bytes()) - 150
    yield "cut_sample", song


def mixer_cases():
    """Cases for the mixer alone, kept out of cases(): the tick-by-tick comparison with libxmp would meet its
    limits on fine slides there."""
    # A four-byte loop and a one-shot sample pushed by fine slides far above the table's pitches, until one step
    # spans several loops and then, past period 0, stands still.
    song = base_song()
    song.instrument(5, modwriter.square(4, 110), volume=60, loop=(0, 4))
    song.instrument(6, modwriter.saw(40), volume=50)
    song.cell(0, 0, 0, 113, 5)
    song.cell(0, 0, 1, 113, 6)
    for r in range(1, 12):
        song.cell(0, r, 0, 0, 0, 0xE, 0x1F)
        song.cell(0, r, 1, 0, 0, 0xE, 0x1F)
    song.cell(0, 6, 1, 113, 6, 0xE, 0x1F)
    yield "fast_short_loop", song


def main():
    tool = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, song in list(cases()) + list(mixer_cases()):
            data = song.bytes()
            path = os.path.join(tmp, name + ".mod")
            with open(path, "wb") as f:
                f.write(data)
            out = os.path.join(tmp, name + ".raw")
            subprocess.run([tool, path, str(FRAMES), out], check=True)
            ours = open(out, "rb").read()
            model = pt_model.Model(data).render(FRAMES)
            want = b"".join(struct.pack("<hh", l, r) for l, r in model)
            if ours != want:
                at = next(i for i in range(0, min(len(ours), len(want)), 4) if ours[i:i + 4] != want[i:i + 4])
                failures.append("%s: first difference at frame %d" % (name, at // 4))
            elif not any(ours):
                failures.append("%s: silent" % name)
    for f in failures:
        print(f)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
