"""Writes four-voice "M.K." modules from a table of rows (Python standard library only).

    song = Song(length=1, order=[0])
    song.instrument(1, data=square(32, 100), volume=64, loop=(0, 32))
    song.cell(pattern=0, row=0, voice=0, period=428, instrument=1, effect=0xC, param=0x20)
    open("t.mod", "wb").write(song.bytes())

Lengths and loop points are given in bytes (even); they are stored in words as the format holds them.
"""
import struct

# Finetune-0 periods C-1 to B-3.
PERIODS = [856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
           428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
           214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113]


def square(length, amplitude):
    half = length // 2
    return [amplitude] * half + [-amplitude] * (length - half)


def saw(length, low=-128, high=127):
    return [low + (high - low) * i // max(length - 1, 1) for i in range(length)]


class Song:
    def __init__(self, length=1, order=None, name="test"):
        self.name = name
        self.length = length
        self.order = list(order or [0])
        self.instruments = {}
        self.patterns = {}
        self.truncate = None
        self.raw_words = {}

    def instrument(self, number, data, volume=64, finetune=0, loop=None, length_words=None):
        self.instruments[number] = dict(data=list(data), volume=volume, finetune=finetune, loop=loop,
                                        length_words=length_words)

    def cell(self, pattern, row, voice, period=0, instrument=0, effect=0, param=0):
        self.patterns.setdefault(pattern, {})[(row, voice)] = (period, instrument, effect, param)

    def bytes(self):
        out = bytearray(self.name.encode("latin-1")[:20].ljust(20, b"\0"))
        for n in range(1, 32):
            ins = self.instruments.get(n)
            if ins is None:
                out += bytes(22) + struct.pack(">HBBHH", 0, 0, 0, 0, 1)
                continue
            words = ins["length_words"] if ins["length_words"] is not None else len(ins["data"]) // 2
            start, length = ins["loop"] if ins["loop"] else (0, 2)
            out += ("ins%d" % n).encode().ljust(22, b"\0")
            out += struct.pack(">HBBHH", words, ins["finetune"] & 15, ins["volume"], start // 2, length // 2)
        out.append(self.length & 255)
        out.append(127)
        order = (self.order + [0] * 128)[:128]
        out += bytes(order)
        out += b"M.K."
        for p in range(max(order) + 1):
            cells = self.patterns.get(p, {})
            for row in range(64):
                for voice in range(4):
                    period, ins, effect, param = cells.get((row, voice), (0, 0, 0, 0))
                    out += bytes([(ins & 0xF0) | (period >> 8), period & 0xFF, ((ins & 15) << 4) | effect,
                                  param & 255])
        for n in range(1, 32):
            ins = self.instruments.get(n)
            if ins is not None:
                out += bytes((s & 255) for s in ins["data"])
        if self.truncate is not None:
            del out[self.truncate:]
        return bytes(out)
