#!/usr/bin/env python3
"""Unit tests of the chunk assembler: exact bytes of the header and of a small
chunk in both byte orders, instruction words, and the idiom macros."""

import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qzasm  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

# print(1+2) through a command named "print", every instruction on line 1.
PRINT_LISTING = """
.source "@t.qzs"
.line 1
    GETGLOBAL 0, "print"
    ADD 1, #1, #2
    CALL 0, 2, 1
    RETURN 0, 1
"""

PRINT_LE = bytes.fromhex(
    "1b515a42" "01" "0404040608090908" "b6099368e7f57d41"
    "07000000" "40742e717a7300"          # source "@t.qzs"
    "00000000"                            # line defined
    "00" "00" "00" "02"                   # upvalues, params, vararg, max stack
    "04000000" + "01000000" * 4 +         # line info
    "00000000"                            # locals
    "00000000"                            # upvalue names
    "03000000"
    "04" "06000000" "7072696e7400"        # "print"
    "03" "000000000000f03f"               # 1
    "03" "0000000000000040"               # 2
    "00000000"                            # nested functions
    "04000000" "05000000" "0bbf7d01" "60000100" "22800000")

PRINT_BE = bytes.fromhex(
    "1b515a42" "00" "0404040608090908" "417df5e7689309b6"
    "00000007" "40742e717a7300"
    "00000000"
    "00" "00" "00" "02"
    "00000004" + "00000001" * 4 +
    "00000000"
    "00000000"
    "00000003"
    "04" "00000006" "7072696e7400"
    "03" "3ff0000000000000"
    "03" "4000000000000000"
    "00000000"
    "00000004" "00000005" "017dbf0b" "00010060" "00008022")


def asm(text, **kw):
    return qzasm.assemble(text, "test", **kw)


def ops(proto):
    return [qzasm.OPNAMES[w & 63] for w in proto.code]


class HeaderAndChunk(unittest.TestCase):
    def test_header_little_endian(self):
        self.assertEqual(qzasm.header_bytes(False).hex(),
                         "1b515a42" "01" "0404040608090908" "b6099368e7f57d41")

    def test_header_big_endian(self):
        h = qzasm.header_bytes(True)
        self.assertEqual(len(h), 21)
        self.assertEqual(h.hex(), "1b515a42" "00" "0404040608090908" "417df5e7689309b6")
        self.assertEqual(int(struct.unpack(">d", h[13:])[0]), 31415926)

    def test_example_chunk_both_orders(self):
        a = asm(PRINT_LISTING)
        self.assertEqual(a.to_bytes(False), PRINT_LE)
        self.assertEqual(a.to_bytes(True), PRINT_BE)

    def test_nested_source_inherited_is_written_empty(self):
        a = asm('.source "@m"\n.function f\n RETURN 0, 1\n.end\n RETURN 0, 1\n')
        data = a.to_bytes()
        # top-level source in full, then the nested record starts with size 0
        self.assertEqual(data[21:21 + 4 + 3], b"\x03\0\0\0@m\0")
        sub = a.main.protos[0]
        self.assertIsNone(sub.source)
        w = qzasm._Writer(False)
        qzasm._write_proto(w, sub, b"@m", False)
        self.assertEqual(bytes(w.out[:4]), b"\0\0\0\0")

    def test_absent_source(self):
        a = asm(".source none\n RETURN 0, 1\n")
        self.assertEqual(a.to_bytes()[21:25], b"\0\0\0\0")


class Words(unittest.TestCase):
    def test_builders(self):
        cases = [
            (qzasm.enc_abx(qzasm.OP["GETGLOBAL"], 0, 0), 0x00000005),
            (qzasm.enc_abc(qzasm.OP["ADD"], 1, 251, 252), 0x017DBF0B),
            (qzasm.enc_abc(qzasm.OP["CALL"], 0, 2, 1), 0x00010060),
            (qzasm.enc_abc(qzasm.OP["RETURN"], 0, 1, 0), 0x00008022),
            (qzasm.enc_jmp(0), 27 | 8388607 << 6),
            (qzasm.enc_jmp(-1), 27 | 8388606 << 6),
            (qzasm.enc_jmp(2, qzasm.GOSUB_MARK), 0x80000000 | 27 | 8388609 << 6),
            (qzasm.enc_asbx(qzasm.OP["FORLOOP"], 3, -2), 35 | 131069 << 6 | 3 << 24),
        ]
        for got, want in cases:
            self.assertEqual(got, want, hex(got))

    def test_field_ranges(self):
        with self.assertRaises(qzasm.AsmError):
            qzasm.enc_abc(0, 256, 0, 0)
        with self.assertRaises(qzasm.AsmError):
            qzasm.enc_abc(0, 0, 512, 0)
        with self.assertRaises(qzasm.AsmError):
            qzasm.enc_asbx(35, 0, -131072)

    def test_floating_byte(self):
        for n in [0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 70, 1000, 1 << 20]:
            b = qzasm.floating_byte(n)
            size = (b & 7) << (b >> 3)
            self.assertGreaterEqual(size, n)
            self.assertTrue(all((x & 7) << (x >> 3) < n for x in range(b)), n)
        self.assertEqual([qzasm.floating_byte(n) for n in (0, 7, 8, 9, 70)], [0, 7, 12, 13, 37])

    def test_mode_table(self):
        self.assertEqual(len(qzasm.MODE), 43)
        self.assertEqual(qzasm.MODE[qzasm.OP["TEST"]], 0xA4)
        self.assertEqual(qzasm.MODE[qzasm.OP["SELF"]], 0x34)


class Operands(unittest.TestCase):
    def test_rk_and_constants(self):
        a = asm('.const "x"\n ADD 0, k0, #5\n ADD 1, 0, "x"\n SETTABLE 0, nil, 1\n RETURN 0, 1\n')
        p = a.main
        self.assertEqual(p.constants, [(4, b"x"), (3, 5.0), (0,)])
        _, _, b, c, _ = qzasm.decode(p.code[0])
        self.assertEqual((b, c), (250, 251))
        _, _, b, c, _ = qzasm.decode(p.code[1])
        self.assertEqual((b, c), (0, 250))
        _, _, b, c, _ = qzasm.decode(p.code[2])
        self.assertEqual((b, c), (252, 1))

    def test_number_constants_shared_and_distinct(self):
        a = asm(" LOADK 0, #1\n LOADK 0, #1.0\n LOADK 0, #-0\n LOADK 0, #0\n LOADK 0, #0x10\n"
                " LOADK 0, #nan\n RETURN 0, 1\n")
        ks = a.main.constants
        self.assertEqual(len(ks), 5)
        self.assertEqual(ks[3], (3, 16.0))
        self.assertTrue(ks[4][1] != ks[4][1])

    def test_string_escapes(self):
        a = asm(' LOADK 0, "a\\tb\\x41\\0\\"\xe9"\n RETURN 0, 1\n')
        self.assertEqual(a.main.constants[0], (4, b'a\tbA\0"\xe9'))

    def test_jumps_and_labels(self):
        a = asm("top: JMP done\n GOSUB top\n JMP top, mark=3\ndone: RETURN 0, 1\n")
        w = a.main.code
        self.assertEqual(w[0], qzasm.enc_jmp(2))
        self.assertEqual(w[1], qzasm.enc_jmp(-2, 2))
        self.assertEqual(w[2] >> 30, 3)

    def test_newtable_and_setlist(self):
        a = asm(" NEWTABLE 0, array=10, hash=3\n NEWTABLE 0, 9, 2\n"
                " SETLIST 0, first=32, count=5\n SETLISTO 0, 0\n RETURN 0, 1\n")
        _, _, b, c, _ = qzasm.decode(a.main.code[0])
        self.assertEqual(((b & 7) << (b >> 3), c), (10, 2))
        self.assertEqual(qzasm.decode(a.main.code[1])[2:4], (9, 2))
        self.assertEqual(qzasm.decode(a.main.code[2])[4], 32 | 4)

    def test_upvalues_and_closure(self):
        a = asm(".function f\n.upvalue x\n.upvalue y\n GETUPVAL 0, y\n SETUPVAL 0, x\n"
                " RETURN 0, 2\n.end\n LOADK 3, #1\n .closure 0, f, r3, 3\n RETURN 0, 1\n")
        f = a.main.protos[0]
        self.assertEqual((f.nups, f.upvalnames), (2, [b"x", b"y"]))
        self.assertEqual(qzasm.decode(f.code[0])[2], 1)
        self.assertEqual(ops(a.main), ["LOADK", "CLOSURE", "MOVE", "MOVE", "RETURN"])
        with self.assertRaises(qzasm.AsmError):
            asm(".function f\n.upvalue x\n RETURN 0, 1\n.end\n .closure 0, f\n RETURN 0, 1\n")

    def test_errors_name_the_line(self):
        for text in [" JMP nowhere\n RETURN 0, 1\n", " FOO 1\n", " MOVE 1\n", ".endif\n",
                     ".function f\n RETURN 0, 1\n", " CLOSURE 0, g\n RETURN 0, 1\n"]:
            with self.assertRaises(qzasm.AsmError) as cm:
                asm(text)
            self.assertRegex(str(cm.exception), r"^test:\d+: ")


class Functions(unittest.TestCase):
    def test_records(self):
        a = asm(".function f\n.params 2\n.vararg\n.linedefined 7\n RETURN 0, 1\n.end\n"
                ".function g\n.maxstack 9\n.source \"=other\"\n RETURN 0, 1\n.end\n"
                " CLOSURE 0, g\n RETURN 0, 1\n", default_source=b"@x")
        f, g = a.main.protos
        self.assertEqual((f.nparams, f.vararg, f.linedefined, f.maxstack), (2, 1, 7, 3))
        self.assertEqual((g.maxstack, g.source, g.linedefined), (9, b"=other", 7))
        self.assertEqual(a.main.source, b"@x")
        self.assertEqual(qzasm.decode(a.main.code[0])[4], 1)

    def test_lines(self):
        a = asm(" LOADK 0, #1\n.line 40\n LOADK 0, #1\n LOADK 0, #1\n.line auto\n RETURN 0, 1\n")
        self.assertEqual(a.main.lineinfo, [1, 40, 40, 6])
        a = asm(".nolineinfo\n RETURN 0, 1\n")
        self.assertEqual(a.main.lineinfo, [])

    def test_locals(self):
        a = asm(".local i\n LOADK 0, #1\n.local j\n LOADK 1, #1\n.endlocal i\n"
                "x: RETURN 0, 1\n.local k 0 x\n")
        self.assertEqual(a.main.locals, [(b"i", 0, 2), (b"j", 1, 3), (b"k", 0, 2)])

    def test_applet_labels(self):
        a = asm(" LOADK 0, #1\n.label Start\n RETURN 0, 1\n.function f\n.label inner\n RETURN 0, 1\n.end\n")
        self.assertEqual(a.labels, [{"position": 1, "name": "Start"},
                                    {"position": 0, "name": "inner", "function": "f"}])


class Macros(unittest.TestCase):
    def test_for(self):
        a = asm(".for 0, 1, 10, r5\n ADD 4, 4, 0\n.endfor\n RETURN 0, 1\n")
        self.assertEqual(ops(a.main), ["LOADK", "LOADK", "MOVE", "SUB", "JMP", "ADD", "FORLOOP", "RETURN"])
        self.assertEqual(a.main.code[4], qzasm.enc_jmp(1))
        self.assertEqual(a.main.code[6], qzasm.enc_asbx(qzasm.OP["FORLOOP"], 0, -2))
        self.assertGreaterEqual(a.main.maxstack, 6)

    def test_tfor(self):
        a = asm(".tfor 1, 1\n MOVE 0, 3\n.endtfor\n RETURN 0, 1\n")
        self.assertEqual(ops(a.main), ["TFORPREP", "MOVE", "TFORLOOP", "JMP", "RETURN"])
        self.assertEqual(a.main.code[0], qzasm.enc_asbx(qzasm.OP["TFORPREP"], 1, 1))
        self.assertEqual(a.main.code[3], qzasm.enc_jmp(-3))
        self.assertEqual(a.main.maxstack, 1 + 1 + 6)

    def test_if_else(self):
        a = asm(".if lt 0, #3\n LOADK 1, #1\n.else\n LOADK 1, #2\n.endif\n RETURN 0, 1\n")
        self.assertEqual(ops(a.main), ["LT", "JMP", "LOADK", "JMP", "LOADK", "RETURN"])
        self.assertEqual(qzasm.decode(a.main.code[0])[1], 0)
        self.assertEqual(a.main.code[1], qzasm.enc_jmp(2))
        self.assertEqual(a.main.code[3], qzasm.enc_jmp(1))
        a = asm(".if true 2\n.endif\n.if ne 0, 1\n.endif\n RETURN 0, 1\n")
        self.assertEqual(a.main.code[0], qzasm.enc_abc(qzasm.OP["TEST"], 2, 2, 0))
        self.assertEqual(qzasm.decode(a.main.code[2])[1], 1)

    def test_bool(self):
        a = asm(".bool 3, lt 0, #3\n.bool 4, true 1\n RETURN 0, 1\n")
        self.assertEqual(ops(a.main), ["LT", "JMP", "LOADBOOL", "LOADBOOL",
                                       "TEST", "JMP", "LOADBOOL", "LOADBOOL", "RETURN"])
        self.assertEqual(qzasm.decode(a.main.code[0])[1], 1)   # jump when less
        self.assertEqual(a.main.code[1], qzasm.enc_jmp(1))
        self.assertEqual(a.main.code[2], qzasm.enc_abc(qzasm.OP["LOADBOOL"], 3, 0, 1))
        self.assertEqual(a.main.code[4], qzasm.enc_abc(qzasm.OP["TEST"], 1, 1, 1))

    def test_call(self):
        a = asm(' .call 2, print, "x", 7, r0, nil, @g, results=2\n .call 0, r3, results=all\n RETURN 0, 1\n')
        self.assertEqual(ops(a.main), ["GETGLOBAL", "LOADK", "LOADK", "MOVE", "LOADNIL",
                                       "GETGLOBAL", "CALL", "MOVE", "CALL", "RETURN"])
        self.assertEqual(qzasm.decode(a.main.code[6])[:4], (32, 2, 6, 3))
        self.assertEqual(qzasm.decode(a.main.code[8])[:4], (32, 0, 1, 0))

    def test_list_batches(self):
        vals = ", ".join(str(i) for i in range(70))
        a = asm(" .list 0, %s\n RETURN 0, 1\n" % vals)
        sets = [qzasm.decode(w)[4] for w in a.main.code if w & 63 == qzasm.OP["SETLIST"]]
        self.assertEqual(sets, [31, 32 | 31, 64 | 5])
        self.assertEqual(a.main.maxstack, 33)  # SETLIST needs A + 32 < S


LISTINGS = os.path.join(HERE, "..", "vm", "listings")
# listings too slow for the Python model (fib(30) takes half a minute there)
MODEL_SLOW = {"fib"}


class ReferenceModel(unittest.TestCase):
    """The hand-written expected outputs agree with an independent model, and
    every malformed chunk gives its named code in the model's loader."""

    def test_listings_expected_outputs(self):
        import vm_model
        names = sorted(f[:-4] for f in os.listdir(LISTINGS) if f.endswith(".qzs"))
        self.assertTrue(names)
        for name in names:
            if name in MODEL_SLOW:
                continue
            with self.subTest(listing=name):
                a = qzasm.assemble_file(os.path.join(LISTINGS, name + ".qzs"))
                with open(os.path.join(LISTINGS, name + ".out"), "rb") as fh:
                    want = fh.read()
                self.assertEqual(vm_model.run_chunk(a.to_bytes()), want)
                self.assertEqual(vm_model.run_chunk(a.to_bytes(True)), want)

    def test_bad_chunks_codes(self):
        import make_bad_chunks
        import vm_model
        with tempfile.TemporaryDirectory() as d:
            files = make_bad_chunks.write_all(d)
            self.assertGreater(len(files), 50)
            for path in files:
                want = int(os.path.basename(path).rsplit("-", 1)[1][:-4])
                with open(path, "rb") as fh:
                    data = fh.read()
                try:
                    vm_model.load(data)
                    got = 0
                except vm_model.LoadError as e:
                    got = e.code
                self.assertEqual(got, want, os.path.basename(path))

    def test_truncations(self):
        import vm_model
        data = qzasm.assemble_file(os.path.join(LISTINGS, "closures.qzs")).to_bytes(True)
        for n in range(len(data)):
            with self.assertRaises(vm_model.LoadError) as cm:
                vm_model.load(data[:n])
            self.assertEqual(cm.exception.code, 1198, n)


class CommandLine(unittest.TestCase):
    def test_cli_both_orders_and_labels(self):
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "t.qzs")
            with open(src, "w") as fh:
                fh.write(PRINT_LISTING.replace('.source "@t.qzs"\n', "") + ".label here\n")
            for flag, want in [([], PRINT_LE), (["--big-endian"], PRINT_BE)]:
                out = os.path.join(d, "t.qzb")
                lab = os.path.join(d, "l.json")
                subprocess.run([sys.executable, os.path.join(HERE, "qzasm.py"), *flag,
                                "-o", out, "--labels", lab, src], check=True)
                with open(out, "rb") as fh:
                    self.assertEqual(fh.read(), want)
                with open(lab) as fh:
                    self.assertEqual(json.load(fh), [{"position": 4, "name": "here"}])


if __name__ == "__main__":
    unittest.main()
