"""A slow, plain model of the four-voice module replayer, to render reference frames.

It reads the module bytes itself and follows the replayer's rules step by step: 96 kHz mixing for 48 kHz output,
ticks every samples-per-tick mixed samples, rows and effects, the voice mix with its fixed pan layout, the
optional two-stage low-pass filter in single precision, clipping, and pairs averaged into 16-bit stereo frames.
Standard library only.

    python3 pt_model.py module.mod frames out.raw     # writes frames x (left, right) little-endian int16
"""
import math
import struct
import sys

PERIOD_ROWS = """
856 808 762 720 678 640 604 570 538 508 480 453 428 404 381 360 339 320 302 285 269 254 240 226 214 202 190 180 170 160 151 143 135 127 120 113
850 802 757 715 674 637 601 567 535 505 477 450 425 401 379 357 337 318 300 284 268 253 239 225 213 201 189 179 169 159 150 142 134 126 119 113
844 796 752 709 670 632 597 563 532 502 474 447 422 398 376 355 335 316 298 282 266 251 237 224 211 199 188 177 167 158 149 141 133 125 118 112
838 791 746 704 665 628 592 559 528 498 470 444 419 395 373 352 332 314 296 280 264 249 235 222 209 198 187 176 166 157 148 140 132 125 118 111
832 785 741 699 660 623 588 555 524 495 467 441 416 392 370 350 330 312 294 278 262 247 233 220 208 196 185 175 165 156 147 139 131 124 117 110
826 779 736 694 655 619 584 551 520 491 463 437 413 390 368 347 328 309 292 276 260 245 232 219 206 195 184 174 164 155 146 138 130 123 116 109
820 774 730 689 651 614 580 547 516 487 460 434 410 387 365 345 325 307 290 274 258 244 230 217 205 193 183 172 163 154 145 137 129 122 115 109
814 768 725 684 646 610 575 543 513 484 457 431 407 384 363 342 323 305 288 272 256 242 228 216 204 192 181 171 161 152 144 136 128 121 114 108
907 856 808 762 720 678 640 604 570 538 508 480 453 428 404 381 360 339 320 302 285 269 254 240 226 214 202 190 180 170 160 151 143 135 127 120
900 850 802 757 715 675 636 601 567 535 505 477 450 425 401 379 357 337 318 300 284 268 253 238 225 212 200 189 179 169 159 150 142 134 126 119
894 844 796 752 709 670 632 597 563 532 502 474 447 422 398 376 355 335 316 298 282 266 251 237 223 211 199 188 177 167 158 149 141 133 125 118
887 838 791 746 704 665 628 592 559 528 498 470 444 419 395 373 352 332 314 296 280 264 249 235 222 209 198 187 176 166 157 148 140 132 125 118
881 832 785 741 699 660 623 588 555 524 494 467 441 416 392 370 350 330 312 294 278 262 247 233 220 208 196 185 175 165 156 147 139 131 123 117
875 826 779 736 694 655 619 584 551 520 491 463 437 413 390 368 347 328 309 292 276 260 245 232 219 206 195 184 174 164 155 146 138 130 123 116
868 820 774 730 689 651 614 580 547 516 487 460 434 410 387 365 345 325 307 290 274 258 244 230 217 205 193 183 172 163 154 145 137 129 122 115
862 814 768 725 684 646 610 575 543 513 484 457 431 407 384 363 342 323 305 288 272 256 242 228 216 203 192 181 171 161 152 144 136 128 121 114
"""
TABLE = [[int(v) for v in line.split()] for line in PERIOD_ROWS.strip().splitlines()]
SINE = [0, 24, 49, 74, 97, 120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
        255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97, 74, 49, 24]
FUNK = [0, 5, 6, 7, 8, 10, 11, 13, 16, 19, 22, 26, 32, 43, 64, 128]
ONE = 16384


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


def index_of(period):
    return TABLE[0].index(period) if period in TABLE[0] else 35


def wave(form, p):
    form &= 3
    if form == 0:
        return -SINE[p % 32] if p >= 32 else SINE[p % 32]
    if form == 2:
        return -255 if p >= 32 else 255
    return 8 * p - 512 if p > 31 else 8 * p


class Voice:
    def __init__(self, pan):
        for name in ("ins last pos base step offmem slide vol outvol volslide fine skip porta tspeed target cur "
                     "retrig cut delay arp noteper vmem vdepth vspeed vpos tmem tdepth2 tspeed_t tpos vwave twave "
                     "gliss funkc funko pending lstart lcount lstate").split():
            setattr(self, name, 0)
        self.pos = -1
        self.pan = pan


class Model:
    def __init__(self, data, rate=48000):
        self.b = bytearray(data)
        b = self.b
        if len(b) < 1084:
            raise ValueError("short")
        self.npat = max(b[952:1080]) + 1
        if 1084 + self.npat * 1024 > len(b):
            raise ValueError("short")
        self.mix = 2 * rate
        self.songlen = min(max(b[950], 1), 128)
        k = math.atan(2 * math.pi * 2000 / rate)
        a = (1 - k) / (1 + k)
        self.fa = f32(a)
        self.fb = f32((1 - a) * 0.5)
        self.fmem = [[0.0] * 4, [0.0] * 4]
        self.ins = [dict(data=0, length=0, ls=0, ll=0, le=0, fine=0, vol=0)]
        at = 1084 + self.npat * 1024
        for n in range(31):
            h = b[20 + 30 * n: 50 + 30 * n]
            words = (h[22] << 8) | h[23]
            length = min(words * 2, max(len(b) - at, 0))
            ls = ((h[26] << 8) | h[27]) * 2
            ll = ((h[28] << 8) | h[29]) * 2
            if ls >= length:
                ls, ll = 0, 0
            else:
                ll = min(ll, length - ls)
            self.ins.append(dict(data=min(at, len(b)), length=length * ONE, ls=ls * ONE, ll=ll * ONE,
                                 le=(ls + ll) * ONE, fine=h[24] & 15, vol=h[25]))
            at += words * 2
        self.order = list(b[952:1080])
        self.voices = [Voice(255 if i in (1, 2) else 0) for i in range(4)]
        self.pos, self.row, self.speed, self.tempo = 0, 0, 6, 125
        self.spt = self.mix // 50
        self.counter = 0
        self.tick = 0
        self.pdelay = 0
        self.brk = 0
        self.filter = 0
        self.trace = []

    def step_of(self, p):
        if p <= 0:
            return 0
        d = (p * self.mix) // 50
        return 1172874197 // d if d > 0 else 0

    def cell(self, pat, row, voice):
        o = 1084 + ((pat * 64 + row) * 4 + voice) * 4
        b0, b1, b2, b3 = self.b[o:o + 4]
        return ((b0 & 15) << 8) | b1, (b0 & 0xF0) | (b2 >> 4), b2 & 15, b3

    def next_pos(self, s):
        return 0 if s + 1 >= self.songlen or s + 1 < 0 else s + 1

    def read_row(self):
        self.brk = 0
        r, s = self.row, self.pos
        row_read = r
        pat = self.order[s]
        for i, v in enumerate(self.voices):
            P, S, e, xy = self.cell(pat, row_read, i)
            x, y = xy >> 4, xy & 15
            newpos = v.pos
            hold = False
            if S:
                v.last = S
            if P and not S and e in (0, 12, 15):
                S = v.last
                hold = True
            if P and e != 3:
                v.cur = v.base
            if not P and v.vspeed and e not in (4, 6):
                v.cur = v.base
                v.step = self.step_of(v.base)
            v.porta = 0
            v.vspeed = v.tspeed_t = v.volslide = v.slide = v.arp = v.delay = v.retrig = 0
            if 1 <= S <= 31:
                if P:
                    v.pending = 0
                    v.ins = S
                else:
                    v.pending = S
                if not hold:
                    v.vol = v.outvol = min(self.ins[S]["vol"], 63)
                if P:
                    v.fine = self.ins[S]["fine"]
                    newpos = 0
            if P:
                v.vpos = v.tpos = 0
                v.noteper = P
                if e not in (3, 5):
                    v.base = v.cur = v.target = TABLE[v.fine][index_of(P)]
                    v.step = self.step_of(v.base)
                    newpos = 0
            if v.gliss >> 4:
                v.funkc += FUNK[(v.gliss >> 4) & 15]
                if v.funkc % 8 == 0:
                    v.funkc = 0
                    ins = self.ins[v.ins]
                    v.funko = v.funko + 1 if v.funko + 1 <= ins["ll"] // ONE else 0
                    if ins["ls"] // ONE:
                        at = ins["ls"] // ONE + v.funko
                        if at < ins["length"] // ONE:
                            self.b[ins["data"] + at] ^= 0xFF
                        v.pos = min(v.pos + v.funko, 2 ** 31 - 1)
                        v.offmem = v.pos
                        newpos = v.pos
            if e == 0:
                if xy:
                    v.arp = xy
            elif e in (1, 2):
                v.slide = -xy if e == 1 else xy
                v.skip = 1
            elif e in (3, 5):
                if e == 3 and xy:
                    v.tspeed = xy
                if e == 5:
                    v.volslide = x if x else -y
                if P:
                    v.target = TABLE[v.fine][index_of(P)]
                if v.tspeed:
                    v.porta = 1
                    v.skip = 1
                newpos = v.pos
            elif e == 4:
                if y:
                    v.vdepth = y
                if x:
                    v.vmem = x
                v.vspeed = v.vmem
                v.skip = 1
            elif e == 6:
                v.volslide = x if x else -y
                v.vspeed = v.vmem
                v.skip = 1
            elif e == 7:
                if y:
                    v.tdepth2 = 2 * y
                if x:
                    v.tmem = x
                v.tspeed_t = v.tmem
            elif e == 9:
                if P:
                    off = xy * 256 * ONE if xy else v.offmem
                    v.offmem = off
                    newpos = off
            elif e == 10:
                v.volslide = x if x else -y
            elif e == 11:
                s, r = xy - 1, 63
            elif e == 12:
                v.vol = min(xy, 63)
            elif e == 13:
                if xy and 10 * x + y <= 63:
                    self.brk = 10 * x + y
                else:
                    r = 63
            elif e == 14:
                if x == 0:
                    self.filter = 1 if y % 2 == 0 else 0
                elif x in (1, 2):
                    if y:
                        v.base += -y if x == 1 else y
                        v.target = v.base
                        v.step = self.step_of(v.base)
                elif x == 3:
                    v.gliss = y
                elif x == 4:
                    v.vwave = y
                elif x == 5:
                    if P:
                        v.fine = y
                        v.base = v.target = TABLE[y][index_of(P)]
                        v.step = self.step_of(v.base)
                        newpos = 0
                elif x == 6:
                    if y == 0:
                        if v.lstate == 0:
                            v.lstate, v.lstart = 1, row_read
                    else:
                        if v.lstate in (0, 1):
                            v.lcount = y
                        v.lstate = 2
                        if v.lcount > 0:
                            v.lcount -= 1
                            r, s = v.lstart - 1, s - 1
                        else:
                            v.lcount, v.lstate = 0, 0
                elif x == 7:
                    v.twave = y
                elif x == 9:
                    v.retrig, v.delay, newpos = y, y + 1, 0
                elif x == 10:
                    v.vol = v.outvol = min(v.vol + y, 63)
                elif x == 11:
                    v.vol = v.outvol = max(v.vol - y, 0)
                elif x == 12:
                    v.cut = y + 1
                elif x == 13:
                    if P:
                        v.delay = y + 1
                        newpos = v.pos
                elif x == 14:
                    self.pdelay = y
                elif x == 15:
                    v.gliss = y * 16
            elif e == 15:
                if 1 <= xy <= 31:
                    self.speed = xy
                elif xy >= 32:
                    self.tempo = xy
                    self.spt = (self.mix * 60) // (xy * 24)
            v.pos = newpos
        if self.brk:
            self.pos, self.row = self.next_pos(s), self.brk
        else:
            self.row = (r + 1) % 64
            if self.row == 0:
                self.pos = self.next_pos(s)

    def slide_step(self, v, p):
        if v.gliss:
            row = TABLE[v.fine]
            p = next((q for q in row if q <= p), row[35])
        v.step = self.step_of(p)

    def run_tick(self):
        if self.tick == 0:
            if self.pdelay:
                self.pdelay -= 1
            else:
                self.read_row()
            self.tick = self.speed
        self.tick -= 1
        for v in self.voices:
            if v.skip:
                v.skip = 0
            elif v.slide:
                p = clamp(v.cur + v.slide, 113, 856)
                v.cur = v.base = p
                self.slide_step(v, p)
            elif v.porta:
                d = v.target - v.cur
                if d:
                    d = clamp(d, -v.tspeed, v.tspeed)
                    p = clamp(v.cur + d, 113, 856)
                    v.cur = v.base = p
                    self.slide_step(v, p)
            elif v.arp:
                add = [0, v.arp >> 4, v.arp & 15][self.tick % 3]
                v.step = self.step_of(TABLE[v.fine][min(index_of(v.noteper) + add, 35)])
            elif v.vspeed:
                p = v.vpos
                v.vpos = (p + v.vspeed) % 64
                per = clamp(v.base + ((wave(v.vwave, p) * v.vdepth) >> 7), 113, 856)
                v.step = self.step_of(per)
                v.cur = per
            if v.volslide:
                v.vol = clamp(v.vol + v.volslide, 0, 63)
            v.outvol = v.vol
            if v.tspeed_t:
                p = v.tpos
                v.tpos = (p + v.tspeed_t) % 64
                v.outvol = clamp(v.vol + ((wave(v.twave, p) * v.tdepth2 * 2) >> 8), 0, 63)
            if v.cut:
                v.cut -= 1
                if v.cut == 0:
                    v.vol = v.outvol = 0
            if v.delay:
                v.delay -= 1
                if v.delay == 0:
                    v.pos = 0
                    v.delay = v.retrig
        self.trace.append((self.pos, self.row, self.speed, self.tempo,
                           tuple((v.step, v.outvol, v.pos) for v in self.voices)))

    def sample_of(self, v):
        ins = self.ins[v.ins]
        looped = ins["ll"] > 2 * ONE
        if not looped:
            if v.pos >= ins["length"]:
                v.pos = -1
                return None
        elif v.pos >= ins["le"]:
            if v.pending:
                v.ins, v.pending = v.pending, 0
                ins = self.ins[v.ins]
            if ins["ll"] <= 2 * ONE:
                if v.pos >= ins["length"]:
                    v.pos = -1
                    return None
            elif v.pos >= ins["le"]:
                v.pos = ins["ls"] + (v.pos - ins["ls"]) % ins["ll"]
        s = self.b[ins["data"] + (v.pos >> 14)]
        s = s - 256 if s > 127 else s
        v.pos = min(v.pos + v.step, 2 ** 31 - 1)
        return s

    def filt(self, mem, x):
        y1 = f32(f32(self.fb * f32(x + mem[0])) + f32(self.fa * mem[1]))
        mem[0], mem[1] = x, y1
        y2 = f32(f32(self.fb * f32(y1 + mem[2])) + f32(self.fa * mem[3]))
        mem[2], mem[3] = y1, y2
        return int(y2)

    def mixed(self):
        if self.counter >= self.spt:
            self.counter -= self.spt
            self.run_tick()
        self.counter += 1
        a = c = 0
        for v in self.voices:
            if v.pos < 0:
                continue
            s = self.sample_of(v)
            if s is None:
                continue
            a += s * v.outvol * v.pan
            c += s * v.outvol * (255 - v.pan)
        L, R = a >> 7, c >> 7
        if self.filter:
            L, R = self.filt(self.fmem[0], float(L)), self.filt(self.fmem[1], float(R))
        return clamp(L, -32768, 32767), clamp(R, -32768, 32767)

    def render(self, frames):
        out = []
        for _ in range(frames):
            l1, r1 = self.mixed()
            l2, r2 = self.mixed()
            out.append((((l1 + l2) * 256) >> 9, ((r1 + r2) * 256) >> 9))
        return out


def main():
    data = open(sys.argv[1], "rb").read()
    frames = int(sys.argv[2])
    out = Model(data).render(frames)
    with open(sys.argv[3], "wb") as f:
        f.write(b"".join(struct.pack("<hh", l, r) for l, r in out))


if __name__ == "__main__":
    main()
