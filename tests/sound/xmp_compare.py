"""Plays every generated module through our replayer and through libxmp (Protracker mode), tick by tick, and
requires the two to agree on the song position, row, speed and tempo of every tick and, per voice, on the note
triggers, periods and volumes, after the replayer's known departures from the classic player:

- instrument volume 64 (and C40) plays as 63;
- volume slides (A, 5, 6) act on the first tick of a row too: once a voice slides, its volume is compared by the
  change from tick to tick on the other ticks of a row until a new instrument or C sets the volume again;
- the tremolo acts on every tick, so its phase runs ahead: on tremolo rows the depth it reaches is compared
  (the classic depth, within one step), not the volume of each tick;
- the arpeggio counts its ticks down, so a row plays the same three notes in another order: the periods of an
  arpeggio row are compared as a set;
- the pitch effects skip the first tick of a row: a vibrato that goes on holds its last pitch there where the peer
  returns to the base pitch;
- E9y starts the sample again on the row's first tick even without a note;
- the funk effect (EFx) moves the playing position: triggers are not compared on voices that use it;
- the clock (periods become steps at about 3.579 MHz) shows in the sound, not in the periods; a period may
  differ by one where the peer derives it from its own pitch arithmetic;
- the one-tick start and the voices on the left and right show only in the audio, checked by xmp_audio_check.py.

    xmp_compare.py XMP_STATE_TOOL
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import xmp_modules  # noqa: E402

TICKS = 1600  # the long songs' four positions at speed 6
SKIP = 77


def dump(tool, mode, path):
    out = subprocess.run([tool, mode, path, str(TICKS)], check=True, capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        f = [int(x) for x in line.split()]
        rows.append((tuple(f[:4]), [tuple(f[4 + 3 * c:7 + 3 * c]) for c in range(4)]))
    return rows


def cell(data, pos, row, voice):
    """(period, instrument, effect, parameter) of a voice's cell at a song position and row."""
    pattern = data[952 + pos]
    b = data[1084 + pattern * 1024 + row * 16 + voice * 4:][:4]
    return ((b[0] & 15) << 8 | b[1], (b[0] & 0xF0) | (b[2] >> 4), b[2] & 15, b[3])


def present(data, instrument):
    """Whether any of an instrument's sample bytes are in the file (a cut file can end before them)."""
    at = 1084 + (max(data[952:1080]) + 1) * 1024
    for n in range(1, instrument):
        at += 2 * (data[20 + 30 * (n - 1) + 22] << 8 | data[20 + 30 * (n - 1) + 23])
    return at + 2 < len(data)


def compare(data, ours, peer):
    problems = []
    n = min(len(ours), len(peer))
    if n < 50:
        return ["only %d ticks" % n]
    slid = [False] * 4
    offset = [0] * 4  # 1 while a volume set to 64 plays as 63
    instrument = [0] * 4
    funk = [False] * 4
    arpeggio = [([], []) for _ in range(4)]
    tremolo = [None] * 4  # (base volume, lowest ours, lowest peer)
    tick_in_row = 0
    for t in range(n):
        (pos, row, speed, tempo), ov = ours[t]
        pseq, pv = peer[t]
        if (pos, row, speed, tempo) != pseq:
            problems.append("tick %d: position, row, speed, tempo %s, peer %s" % (t, ours[t][0], pseq))
            break
        new_row = t == 0 or ours[t - 1][0][:2] != (pos, row) or tick_in_row + 1 >= speed
        tick_in_row = 0 if new_row else tick_in_row + 1
        last_of_row = t + 1 >= n or ours[t + 1][0][:2] != (pos, row) or tick_in_row + 1 >= speed
        for c in range(4):
            period, ins, effect, param = cell(data, pos, row, c)
            (otrig, oper, ovol), (ptrig, pper, pvol) = ov[c], pv[c]
            raw = pvol
            pvol = min(pvol, 63)
            where = "tick %d (position %d row %d tick %d) voice %d" % (t, pos, row, tick_in_row, c)
            if tick_in_row == 0:
                if ins or effect == 0xC:
                    slid[c] = False
                    level = param if effect == 0xC else data[20 + 30 * (ins - 1) + 25]
                    offset[c] = 1 if level >= 64 else 0
                if ins:
                    instrument[c] = ins
                if effect in (0x5, 0x6, 0xA) and param:
                    slid[c] = True
                if effect == 0xE and param >> 4 == 0xF and param & 15:
                    funk[c] = True
            if instrument[c] and not present(data, instrument[c]):
                continue  # the peer reports a volume for a sample with no bytes; both are silent
            # Triggers.
            retrigger_without_note = effect == 0xE and param >> 4 == 0x9 and tick_in_row == 0 and period == 0
            if otrig != ptrig and not funk[c] and not (retrigger_without_note and otrig):
                problems.append("%s: trigger %d, peer %d" % (where, otrig, ptrig))
            # Volumes.
            if effect == 0x7:
                if tremolo[c] is None:
                    before = (ours[t - 1][1][c][2], peer[t - 1][1][c][2]) if t else (ovol, raw)
                    tremolo[c] = [before, ovol, raw]
                tremolo[c][1] = min(tremolo[c][1], ovol)
                tremolo[c][2] = min(tremolo[c][2], raw)
            else:
                if tremolo[c] is not None:
                    (base_ours, base_peer), low_ours, low_peer = tremolo[c]
                    depth_ours, depth_peer = base_ours - low_ours, base_peer - low_peer
                    if abs(depth_ours - depth_peer) > 1 or depth_peer == 0:
                        problems.append("%s: tremolo depth %d, peer %d" % (where, depth_ours, depth_peer))
                    tremolo[c] = None
                if slid[c]:
                    if tick_in_row > 0 and t > 0:
                        a, b = ours[t - 1][1][c][2], min(peer[t - 1][1][c][2], 63)
                        bounded = any(v in (0, 63) for v in (a, b, ovol, pvol))
                        if not bounded and ovol - a != pvol - b:
                            problems.append("%s: volume slid by %d, peer %d" % (where, ovol - a, pvol - b))
                elif ovol != max(0, min(raw - offset[c], 63)):
                    # A one-shot sample runs out at a slightly different moment at the other clock.
                    near = [(ours[u][1][c][2], max(0, min(peer[u][1][c][2] - offset[c], 63)))
                            for u in (t - 1, t + 1) if 0 <= u < n]
                    if not (0 in (ovol, pvol) and any(a == b for a, b in near)):
                        problems.append("%s: volume %d, peer %d" % (where, ovol, pvol))
            # Periods of sounding voices.
            if oper == 0 or pper == 0 or (ovol == 0 and pvol == 0):
                continue
            if effect == 0x0 and param:
                arpeggio[c][0].append(oper)
                arpeggio[c][1].append(pper)
                if last_of_row:
                    o, p = sorted(arpeggio[c][0]), sorted(arpeggio[c][1])
                    if len(o) != len(p) or any(abs(a - b) > 1 for a, b in zip(o, p)):
                        problems.append("%s: arpeggio periods %s, peer %s" % (where, o, p))
                    arpeggio[c] = ([], [])
                continue
            held = (effect in (0x4, 0x6) and tick_in_row == 0 and period == 0 and t > 0
                    and oper == ours[t - 1][1][c][1])
            if abs(oper - pper) > 1 and not held:
                problems.append("%s: period %d, peer %d" % (where, oper, pper))
    return problems


def main():
    if len(sys.argv) < 2 or not os.path.exists(sys.argv[1]):
        print("libxmp is not installed: skipped")
        return SKIP
    tool = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name, song in xmp_modules.modules():
            data = song.bytes()
            path = os.path.join(tmp, name + ".mod")
            with open(path, "wb") as f:
                f.write(data)
            problems = compare(data, dump(tool, "ours", path), dump(tool, "peer", path))
            if problems:
                failures += 1
                print("%s: %d differences" % (name, len(problems)))
                for p in problems[:8]:
                    print("   ", p)
    print("%d modules differ" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
