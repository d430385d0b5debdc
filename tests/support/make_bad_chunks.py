#!/usr/bin/env python3
"""Write one malformed chunk per loader and code-checker rule.

    make_bad_chunks.py OUTDIR

Each file is named RULE-CODE.qzb, CODE being the error code the loader must
return for it.  A few files carry the code 0: unusual but valid chunks that
must load (absent names, no line info, no source, a byte-order flag other
than 1 with big-endian data, a top-level function with upvalues).
Truncations are left to the tests (cut any valid chunk anywhere: 1198).
"""

import copy
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qzasm  # noqa: E402
from qzasm import OP, Proto, chunk_bytes, enc_abc, enc_abx, enc_asbx, enc_jmp  # noqa: E402

# Deeper than any sane nesting limit of the loader.
DEEP_NESTING = 1000


def RET(a=0, b=1, c=0):
    return enc_abc(OP["RETURN"], a, b, c)


def proto(code=None, maxstack=2, constants=None, **fields):
    p = Proto()
    p.source = b"@bad.qzs"
    p.code = list(code) if code is not None else [RET()]
    p.lineinfo = [1] * len(p.code)
    p.maxstack = maxstack
    p.constants = list(constants or [])
    for k, v in fields.items():
        setattr(p, k, v)
    return p


def with_sub(sub, code, **fields):
    """A main function holding one nested function."""
    p = proto(code, **fields)
    p.protos = [sub]
    return p


def S(text):
    return (qzasm.T_STRING, text)


def N(x):
    return (qzasm.T_NUMBER, float(x))


def checker_cases():
    """Functions the code checker must refuse (1203)."""
    ABC, ABX = enc_abc, enc_abx
    c = {}
    c["maxstack_above_250"] = proto(maxstack=251)
    c["lineinfo_count_not_code_size"] = proto([ABC(OP["MOVE"], 0, 1, 0), RET()], lineinfo=[1])
    c["empty_code"] = proto([], lineinfo=[])
    c["last_not_return"] = proto([RET(), ABC(OP["MOVE"], 0, 1, 0)])
    c["opcode_43"] = proto([43, RET()])
    c["opcode_63"] = proto([63 | 1 << 24, RET()])
    c["a_not_below_stack"] = proto([ABC(OP["MOVE"], 2, 0, 0), RET()])
    c["b_register_not_below_stack"] = proto([ABC(OP["MOVE"], 0, 2, 0), RET()])
    c["rk_b_register_not_below_stack"] = proto([ABC(OP["ADD"], 0, 2, 0), RET()])
    c["rk_b_constant_missing"] = proto([ABC(OP["ADD"], 0, 251, 0), RET()], constants=[N(1)])
    c["rk_c_register_not_below_stack"] = proto([ABC(OP["SETTABLE"], 0, 1, 200), RET()])
    c["rk_c_constant_missing"] = proto([ABC(OP["GETTABLE"], 0, 1, 250), RET()])
    c["loadk_constant_missing"] = proto([ABX(OP["LOADK"], 0, 1), RET()], constants=[N(1)])
    c["eq_not_followed_by_jmp"] = proto([ABC(OP["EQ"], 0, 0, 1), ABC(OP["MOVE"], 0, 1, 0), RET()])
    c["test_at_end"] = proto([ABC(OP["TEST"], 0, 1, 0), RET()])
    c["tforloop_not_followed_by_jmp"] = proto(
        [ABC(OP["TFORLOOP"], 0, 0, 0), ABC(OP["MOVE"], 0, 1, 0), RET()], maxstack=8)
    c["loadbool_skip_past_end"] = proto([ABC(OP["LOADBOOL"], 0, 1, 1), RET()])
    c["getupval_beyond_upvalues"] = with_sub(
        proto([ABC(OP["GETUPVAL"], 0, 1, 0), RET()], nups=1),
        [ABX(OP["CLOSURE"], 0, 0), ABC(OP["MOVE"], 0, 1, 0), RET()])
    c["setupval_beyond_upvalues"] = proto([ABC(OP["SETUPVAL"], 0, 0, 0), RET()])
    c["getglobal_number_constant"] = proto([ABX(OP["GETGLOBAL"], 0, 0), RET()], constants=[N(1)])
    c["setglobal_nil_constant"] = proto([ABX(OP["SETGLOBAL"], 0, 0), RET()], constants=[(qzasm.T_NIL,)])
    c["concat_c_is_constant"] = proto([ABC(OP["CONCAT"], 0, 0, 250), RET()], constants=[S(b"x")])
    c["concat_b_not_below_c"] = proto([ABC(OP["CONCAT"], 0, 1, 1), RET()])
    c["jmp_out_of_range"] = proto([enc_jmp(5), RET()])
    c["jmp_before_start"] = proto([enc_jmp(-2), RET()])
    c["gosub_out_of_range"] = proto([enc_jmp(1, qzasm.GOSUB_MARK), RET()])
    c["call_args_beyond_stack"] = proto([ABC(OP["CALL"], 0, 3, 1), RET()])
    c["call_results_beyond_stack"] = proto([ABC(OP["CALL"], 0, 1, 4), RET()])
    c["call_open_results_then_move"] = proto(
        [ABC(OP["CALL"], 0, 1, 0), ABC(OP["MOVE"], 0, 1, 0), RET()])
    c["tailcall_args_beyond_stack"] = proto([ABC(OP["TAILCALL"], 0, 4, 0), RET(0, 0)])
    c["return_values_beyond_stack"] = proto([RET(0, 4, 0)])
    # a RETURN with C other than 0 and 1 returns values like C = 0
    c["return_c2_values_beyond_stack"] = proto([RET(0, 511, 2)])
    c["setlist_beyond_stack"] = proto([ABC(OP["NEWTABLE"], 0, 0, 0), ABX(OP["SETLIST"], 0, 1), RET()])
    c["closure_no_such_function"] = proto([ABX(OP["CLOSURE"], 0, 0), RET()])
    c["closure_pseudo_not_move"] = with_sub(
        proto(nups=1),
        [ABX(OP["CLOSURE"], 0, 0), ABX(OP["LOADK"], 0, 0), RET()], constants=[N(1)])
    c["closure_pseudo_past_end"] = with_sub(proto(nups=2), [ABX(OP["CLOSURE"], 0, 0), RET()])
    c["self_beyond_stack"] = proto([ABC(OP["SELF"], 1, 0, 250), RET()], constants=[S(b"m")])
    # loops: destinations and registers
    c["forloop_out_of_range"] = proto([enc_asbx(OP["FORLOOP"], 0, -5), RET()], maxstack=3)
    c["forloop_beyond_stack"] = proto([enc_asbx(OP["FORLOOP"], 0, -1), RET()], maxstack=2)
    c["tforprep_out_of_range"] = proto([enc_asbx(OP["TFORPREP"], 0, 7), RET()], maxstack=8)
    c["tforprep_beyond_stack"] = proto(
        [enc_asbx(OP["TFORPREP"], 5, 0), ABC(OP["TFORLOOP"], 0, 0, 0), enc_jmp(-2), RET()], maxstack=6)
    c["tforloop_beyond_stack"] = proto(
        [enc_asbx(OP["TFORPREP"], 0, 0), ABC(OP["TFORLOOP"], 0, 0, 1), enc_jmp(-2), RET()], maxstack=6)
    c["params_beyond_stack"] = proto(nparams=2, vararg=1, maxstack=2)
    c["nested_function_bad"] = with_sub(proto([enc_jmp(3), RET()]), [RET()])
    deep = proto()
    for _ in range(DEEP_NESTING):
        outer = proto()
        outer.protos = [deep]
        deep = outer
    c["nesting_too_deep"] = deep
    return c


def newtable_cases():
    """NEWTABLE sizes above 2^24 slots or nodes (1207); computed in 64 bits."""
    ABC = enc_abc
    return {
        "newtable_array_above_limit": proto([ABC(OP["NEWTABLE"], 0, 2 | 24 << 3, 0), RET()]),
        "newtable_array_shift_63": proto([ABC(OP["NEWTABLE"], 0, 511, 0), RET()]),
        "newtable_hash_above_limit": proto([ABC(OP["NEWTABLE"], 0, 0, 25), RET()]),
        "newtable_hash_shift_511": proto([ABC(OP["NEWTABLE"], 0, 0, 511), RET()]),
    }


def record_cases():
    """Bad fields of a function record: (name, proto, code)."""
    out = []

    def neg(name, **fields):
        out.append((name, proto(**fields), 1200))

    neg("negative_line_defined", linedefined=-1)
    neg("negative_lineinfo_count", lineinfo_count=-1, lineinfo=[])
    neg("negative_line_entry", lineinfo=[-3])
    neg("negative_locals_count", locals_count=-1)
    neg("negative_local_start", locals=[(b"x", -1, 1)])
    neg("negative_local_end", locals=[(b"x", 0, -1)])
    neg("negative_upvalue_names_count", upvalnames_count=-1)
    neg("negative_constants_count", constants_count=-1)
    neg("negative_functions_count", protos_count=-1)
    neg("negative_code_count", code_count=-1, code=[], lineinfo=[])

    out.append(("upvalue_names_count_mismatch",
                with_sub(proto(nups=3, upvalnames=[b"a", b"b"]),
                         [enc_abx(OP["CLOSURE"], 0, 0)] + [enc_abc(OP["MOVE"], 0, 1, 0)] * 3 + [RET()]),
                1201))
    out.append(("constant_type_7", proto(constants=[("raw", 7, b"")]), 1202))
    out.append(("constant_type_boolean", proto(constants=[("raw", 1, b"\1\0\0\0")]), 1202))
    out.append(("constant_empty_string", proto(constants=[S(None)]), 1202))

    # counts far beyond the bytes that follow: refused before allocating
    out.append(("huge_code_count", proto(code_count=0x7FFFFFFF), 1198))
    out.append(("huge_lineinfo_count", proto(lineinfo_count=0x7FFFFFFF), 1198))
    out.append(("huge_locals_count", proto(locals_count=0x7FFFFFFF), 1198))
    out.append(("huge_upvalue_names_count", proto(upvalnames_count=0x7FFFFFFF), 1198))
    out.append(("huge_constants_count", proto(constants_count=0x7FFFFFFF), 1198))
    out.append(("huge_functions_count", proto(protos_count=0x7FFFFFFF), 1198))
    out.append(("huge_string_size", proto(constants=[("raw", 4, struct.pack("<I", 0x7FFFFFF0) + b"abc\0")]),
                1198))
    out.append(("huge_source_size", None, 1198))
    return out


def valid_cases():
    """Unusual chunks that must load (code 0)."""
    out = {}
    out["absent_source"] = proto(source=None)
    out["no_lineinfo"] = proto(lineinfo=[])
    out["absent_local_and_upvalue_names"] = with_sub(
        proto([enc_abc(OP["GETUPVAL"], 0, 0, 0), RET()], nups=1, upvalnames=[None],
              locals=[(None, 0, 2)]),
        [enc_abx(OP["CLOSURE"], 0, 0), enc_abc(OP["MOVE"], 0, 1, 0), RET()])
    out["upvalue_names_absent_for_three"] = with_sub(
        proto(nups=3),
        [enc_abx(OP["CLOSURE"], 0, 0)] + [enc_abc(OP["MOVE"], 0, 1, 0)] * 3 + [RET()])
    out["toplevel_with_upvalues"] = proto([enc_abc(OP["GETUPVAL"], 0, 1, 0), RET()], nups=2)
    return out


def header_cases(good):
    """(name, bytes, code) for the header."""
    out = [("empty", b"", 1198),
           ("text_input", b"print(1)\n", 1204),
           ("signature_first_byte", b"\x1c" + good[1:], 1204),
           ("signature_last_byte", good[:3] + b"C" + good[4:], 1204)]
    names = ["size_int", "size_size", "size_instruction", "bits_opcode", "bits_a", "bits_b",
             "bits_c", "size_number"]
    for i, name in enumerate(names):
        b = bytearray(good)
        b[5 + i] += 1
        out.append((name, bytes(b), 1199))
    b = bytearray(good)
    b[13:21] = struct.pack("<d", 3.14159)
    out.append(("test_number", bytes(b), 1205))
    b = bytearray(good)
    b[13:21] = struct.pack(">d", qzasm.TEST_NUMBER)   # right number, wrong order
    out.append(("test_number_byte_order", bytes(b), 1205))
    return out


def write_all(outdir):
    sys.setrecursionlimit(max(sys.getrecursionlimit(), 20000))
    os.makedirs(outdir, exist_ok=True)
    written = []

    def put(name, data, code):
        path = os.path.join(outdir, "%s-%d.qzb" % (name, code))
        with open(path, "wb") as fh:
            fh.write(data)
        written.append(path)

    good = chunk_bytes(proto())
    for name, data, code in header_cases(good):
        put(name, data, code)
    for name, p, code in record_cases():
        if name == "huge_source_size":
            data = qzasm.header_bytes() + struct.pack("<I", 0x7FFFFFF0) + b"@x\0"
        else:
            data = chunk_bytes(p)
        put(name, data, code)
    for name, p in checker_cases().items():
        put(name, chunk_bytes(p), 1203)
    for name, p in newtable_cases().items():
        put(name, chunk_bytes(p), 1207)
    for name, p in valid_cases().items():
        put(name, chunk_bytes(p), 0)
    # any flag other than 1 means: the fields are big-endian
    be = bytearray(chunk_bytes(proto([enc_abx(OP["LOADK"], 0, 0), RET()], constants=[N(2.5)]),
                               big_endian=True))
    put("byte_order_flag_0", bytes(be), 0)
    be[4] = 2
    put("byte_order_flag_2", bytes(be), 0)
    # a bad nested function inside a big-endian chunk
    put("big_endian_nested_bad", chunk_bytes(copy.deepcopy(checker_cases()["nested_function_bad"]),
                                             big_endian=True), 1203)
    return written


def main(argv):
    if len(argv) != 2:
        print("usage: make_bad_chunks.py OUTDIR", file=sys.stderr)
        return 2
    files = write_all(argv[1])
    print("%d chunks written to %s" % (len(files), argv[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
