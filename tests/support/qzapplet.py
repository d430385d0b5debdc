#!/usr/bin/env python3
"""qzapplet: build Corvalune applets for tests. Python 3 standard library only.

Written from the applet container format, independently of the C++ reader, so that an applet made here checks the
reader rather than agreeing with it by construction.

Command line:
    qzapplet.py build SPEC.json -o OUT [--compress]    applet from a JSON description (see Applet.from_spec)
    qzapplet.py hello -o OUT [--compress]              an applet whose script prints "hello" with DebugPrint
    qzapplet.py append PLAYER APPLET -o OUT            a copy of PLAYER with APPLET appended (record patched)
    qzapplet.py catalog ID=TEXT ... -o OUT             a message catalog replacing the texts of those ids

As a module: Applet (sections, declared objects and displays, linked files, line maps, labels, version, texts),
Applet.build(compress=False) -> bytes, catalog(texts) -> bytes, append_to_player(player, applet) -> bytes.

Layout written: "QZA\\0", section 0 holding every name and every linked or declared file's data (so their offsets
are known before the records are written), section 10 (the version), section 2 (objects), display 1 and other
sections in the order they were added, then section 1 (the chunk). A compressed applet is "QZZ\\0", four unused
bytes and one zlib stream of the plain applet.
"""

import json
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

OBJECT_TYPES = {"bgpic": 0, "brush": 1, "anim": 2, "music": 3, "sample": 4, "button": 5, "keydown": 6,
                "sprite": 7, "file": 8, "font": 9, "display": 10}
DISPLAY_FLAG_SECTIONS = {"borderless": 18, "fixed": 19, "sizeable": 20, "hidepointer": 24, "nomodeswitch": 25,
                         "nohide": 30}
APPLET_RECORD_MARK = (b"Brackenmoorworks Entertainment\0\0" + bytes.fromhex("DEADC0DE C0DECAFE C0CAC01A") + b"\0")
BLOB_START = 4 + 1 + 4  # magic, section 0 tag and length


def u8(v): return struct.pack(">B", v & 0xFF)
def i16(v): return struct.pack(">h", v)
def u32(v): return struct.pack(">I", v & 0xFFFFFFFF)
def i32(v): return struct.pack(">i", v)
def text(s): return (s.encode("latin-1") if isinstance(s, str) else s) + b"\0"


class Applet:
    def __init__(self, version=(4, 5)):
        self.version = version          # None: no version section
        self.blob = bytearray()         # section 0 payload
        self.objects = []               # encoded object records
        self.sections = []              # (tag, payload) in order, written after section 2
        self.chunk = None

    # ---- data placed in section 0
    def place(self, data):
        """Stores bytes in section 0 and returns their offset from the applet's start."""
        offset = BLOB_START + len(self.blob)
        self.blob += data
        return offset

    # ---- the script
    def set_chunk(self, data):
        self.chunk = bytes(data)

    def set_listing(self, listing, source="script.qzs", big_endian=False):
        import qzasm
        asm = qzasm.assemble(listing, source, default_source=source.encode("latin-1"))
        self.set_chunk(qzasm.chunk_bytes(asm.main, big_endian))
        return asm

    # ---- declared objects
    def declare(self, kind, oid, name=None, data=None, transparency=-1, loadalpha=0, line=0, **fields):
        """A section-2 record. `data` (bytes) is linked into the applet; without it `name` is an outside path."""
        t = OBJECT_TYPES[kind] if isinstance(kind, str) else kind
        name_off = name_len = data_off = data_size = 0
        if name is not None:
            raw = text(name)
            name_off, name_len = self.place(raw), len(raw)
        if data is not None:
            data_off, data_size = self.place(bytes(data)), len(data)
        rec = u8(t) + u32(oid) + u32(name_off) + u32(name_len) + u32(data_off) + u32(data_size)
        rec += i32(transparency) + u32(loadalpha) + i32(line)
        f = fields.get
        if t == 1:
            rec += b"".join(i16(f(k, d)) for k, d in (("width", 0), ("height", 0), ("x", 0), ("y", 0),
                                                       ("globalalpha", -1)))
        elif t == 7:
            rec += b"".join(i16(f(k, 0)) for k in ("width", "height", "frames", "fpr", "x", "y"))
        elif t == 2:
            major, minor = self.version or (0, 0)
            if (major, minor) >= (3, 0):
                rec += u8(f("fromdisk", 0))
            if (major, minor) >= (4, 1):
                rec += b"".join(i16(f(k, 0)) for k in ("width", "height", "frames", "fpr", "x", "y"))
        elif t == 5:
            rec += b"".join(i16(v) for v in f("rect", (0, 0, 0, 0)))
        elif t == 10:
            rec += u32(f("bgpic", 0)) + i32(f("x", -100000)) + i32(f("y", -100000)) + i32(f("width", 640))
            rec += i32(f("height", 480)) + u32(f("color", 0)) + u32(f("flags", 0x400)) + u32(f("flagmask", 0))
            rec += i32(f("scalewidth", 0)) + i32(f("scaleheight", 0))
            for key in ("dragregions", "sizeregions"):
                regions = f(key, [])
                rec += u32(len(regions)) + b"".join(b"".join(i32(v) for v in r) for r in regions)
            title = text(f("title", "Corvalune"))
            rec += i16(len(title)) + title
        self.objects.append(rec)

    # ---- other sections
    def raw(self, tag, payload=b""):
        self.sections.append((tag, bytes(payload)))

    def display_size(self, w, h): self.raw(3, i16(w) + i16(h))
    def display_title(self, title):
        t = text(title)
        self.raw(4, i16(len(t)) + t)
    def display_color(self, c): self.raw(5, u32(c))
    def display_position(self, x, y): self.raw(6, i32(x) + i32(y))
    def display_desktop(self): self.raw(7)
    def display_flag(self, name, on=1): self.raw(DISPLAY_FLAG_SECTIONS[name], u8(on))
    def display_mode(self, mode): self.raw(16, u8(mode))
    def hide_title_bar(self, on=1): self.raw(21, u8(on))
    def screen_size(self, w, h): self.raw(22, i16(w) + i16(h))
    def screen_depth(self, d): self.raw(23, u8(d))
    def scaling(self, mode, w, h, smooth=0): self.raw(28, u8(mode) + i32(w) + i32(h) + u8(smooth))
    def lock_settings(self): self.raw(29)
    def applet_text(self, slot, value): self.raw(10 + slot, text(value))

    def backfill(self, kind, color=0, end=0, brush=0, x=0, y=0, scale=0):
        payload = u8(kind)
        if kind == 1:
            payload += u32(color)
        elif kind == 2:
            payload += u32(color) + u32(end)
        elif kind == 3:
            payload += u32(brush)
        elif kind == 4:
            payload += u32(brush) + i32(x) + i32(y) + u32(color) + u32(end)
            if (self.version or (0, 0)) >= (3, 2):
                payload += u8(scale)
        self.raw(17, payload)

    def labels(self, entries):
        """entries: (name, position) pairs."""
        self.raw(9, u32(len(entries)) + b"".join(u32(p) + text(n) for n, p in entries))

    def line_map(self, entries, long_form=True):
        """entries: (first, last, offset, file[, source]) tuples."""
        body = b""
        for e in entries:
            body += i32(e[0]) + i32(e[1]) + i32(e[2]) + text(e[3])
            if long_form:
                body += text(e[4])
        self.raw(27 if long_form else 8, u32(len(entries)) + body)

    def linked_files(self, files):
        """files: (name, data, inline) triples; fonts are named "::font:NAME"."""
        body, names = b"", 0
        for name, data, inline in files:
            t = text(name)
            names += len(t)
            if inline:
                body += t + i32(len(data)) + bytes(data)
            else:
                body += t + i32(-1) + i32(len(data)) + i32(self.place(bytes(data)))
        self.raw(26, u32(len(files)) + u32(names) + body)

    # ---- the file
    def build(self, compress=False, trailer=b"\0\0\0\0"):
        out = bytearray(b"QZA\0")
        out += u8(0) + i32(len(self.blob)) + self.blob
        if self.version is not None:
            out += u8(10) + u8(self.version[0]) + u8(self.version[1])
        if self.objects:
            out += u8(2) + u32(len(self.objects)) + b"".join(self.objects)
        for tag, payload in self.sections:
            out += u8(tag) + payload
        if self.chunk is not None:
            out += u8(1) + u32(len(self.chunk)) + self.chunk + trailer
        data = bytes(out)
        return compress_applet(data) if compress else data

    @classmethod
    def from_spec(cls, spec, base_dir="."):
        """A JSON description: {"version": [4, 5] | null, "listing": TEXT | "listing_file": PATH, "source": NAME,
        "objects": [{"kind": ..., "id": ..., "name": ..., "data_text": ..., ...}], "sections": [[TAG, HEX]],
        "title": T, "size": [W, H], "color": C, "position": [X, Y], "mode": M, "flags": {NAME: 0|1},
        "labels": [[NAME, POS]], "line_map": [[FIRST, LAST, OFFSET, FILE, SOURCE]],
        "linked": [[NAME, TEXT, INLINE]], "texts": {SLOT: TEXT}, "lock": true}"""
        version = spec.get("version", [4, 5])
        a = cls(tuple(version) if version is not None else None)
        for o in spec.get("objects", []):
            o = dict(o)
            kind, oid = o.pop("kind"), o.pop("id")
            if "data_text" in o:
                o["data"] = o.pop("data_text").encode("latin-1")
            a.declare(kind, oid, **o)
        if "title" in spec: a.display_title(spec["title"])
        if "size" in spec: a.display_size(*spec["size"])
        if "color" in spec: a.display_color(spec["color"])
        if "position" in spec: a.display_position(*spec["position"])
        if "mode" in spec: a.display_mode(spec["mode"])
        for name, on in spec.get("flags", {}).items(): a.display_flag(name, on)
        for slot, value in spec.get("texts", {}).items(): a.applet_text(int(slot), value)
        if "labels" in spec: a.labels([tuple(x) for x in spec["labels"]])
        if "line_map" in spec: a.line_map([tuple(x) for x in spec["line_map"]])
        if "linked" in spec: a.linked_files([(n, t.encode("latin-1"), inline) for n, t, inline in spec["linked"]])
        for tag, hexdata in spec.get("sections", []): a.raw(tag, bytes.fromhex(hexdata))
        if spec.get("lock"): a.lock_settings()
        listing = spec.get("listing")
        if "listing_file" in spec:
            listing = open(os.path.join(base_dir, spec["listing_file"])).read()
        if listing is not None:
            a.set_listing(listing, spec.get("source", "script.qzs"))
        return a


def compress_applet(plain):
    return b"QZZ\0" + b"\0\0\0\0" + zlib.compress(plain)


HELLO_LISTING = """
    .call 0, debugprint, "hello"
    RETURN 0, 1
"""


def hello_applet():
    a = Applet()
    a.set_listing(HELLO_LISTING, "hello.qzs")
    return a


def catalog(texts, min_size=101):
    """A catalog ("FORM" ... "CTLG" "FVER" ... "STRS" records) replacing the texts of the given ids."""
    fver = b"$VER: corvalune.catalog 1.0\0"
    while len(fver) < min_size:
        fver += b"\0"
    if len(fver) % 2:
        fver += b"\0"
    strs = b""
    for mid, value in sorted(texts.items()):
        t = text(value)
        t += b"\0" * (-len(t) % 4)
        strs += u32(mid) + u32(len(t)) + t
    strs += u32(0xFFFFFFFF)
    body = b"CTLG" + b"FVER" + u32(len(fver)) + fver + b"STRS" + u32(len(strs)) + strs
    return b"FORM" + u32(len(body)) + body


def append_to_player(player, applet):
    """The player's bytes with the applet appended and the applet-offset record pointing at it."""
    at = player.find(APPLET_RECORD_MARK)
    if at < 0 or player.find(APPLET_RECORD_MARK, at + 1) >= 0:
        raise ValueError("the player holds no single applet-offset record")
    patched = bytearray(player)
    patched[at + 32:at + 36] = u32(len(player))
    return bytes(patched) + applet


def main(argv=None):
    import argparse
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="cmd", required=True)
    b = sub.add_parser("build"); b.add_argument("spec"); b.add_argument("-o", required=True)
    b.add_argument("--compress", action="store_true")
    h = sub.add_parser("hello"); h.add_argument("-o", required=True); h.add_argument("--compress", action="store_true")
    ap = sub.add_parser("append"); ap.add_argument("player"); ap.add_argument("applet"); ap.add_argument("-o", required=True)
    c = sub.add_parser("catalog"); c.add_argument("texts", nargs="+"); c.add_argument("-o", required=True)
    args = p.parse_args(argv)
    if args.cmd == "build":
        spec = json.load(open(args.spec))
        data = Applet.from_spec(spec, os.path.dirname(os.path.abspath(args.spec))).build(args.compress)
    elif args.cmd == "hello":
        data = hello_applet().build(args.compress)
    elif args.cmd == "append":
        data = append_to_player(open(args.player, "rb").read(), open(args.applet, "rb").read())
    else:
        data = catalog({int(k): v for k, v in (t.split("=", 1) for t in args.texts)})
    with open(args.o, "wb") as f:
        f.write(data)
    if args.cmd == "append":
        os.chmod(args.o, 0o755)
    return 0


if __name__ == "__main__":
    sys.exit(main())
