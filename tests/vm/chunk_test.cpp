// Chunk loader, code checker and dumper.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error_codes.h"
#include "vm/chunk.h"
#include "vm_test_support.h"

using namespace vmtest;

namespace {

// Loads binary chunks, checks the status each load returns and dumps loaded prototypes again to
// compare them byte for byte. The input comes from fixture files, from cut or patched copies of
// valid chunks, and from Fn descriptions that Chunk turns into bytes. A successful load leaves the
// function on top of the stack, where TopProto picks up its prototype for the dump. The checker
// cases run through CheckerTest, which edits a minimal valid Fn and loads it in both byte orders.
class ChunkTest : public VmFixture {};

// Names come from the little-endian files alone; the caller appends ".le.qzb" and ".be.qzb"
// itself, so a missing big-endian twin shows up there. The suffix has 7 characters: "fib.le.qzb"
// gives "fib".
std::vector<std::string> ListingNames() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(QZ_VM_FIXTURES)) {
    const std::string f = e.path().filename().string();
    if (f.size() > 7 && f.ends_with(".le.qzb")) names.push_back(f.substr(0, f.size() - 7));
  }
  // directory_iterator yields files in no specified order; sorting makes the order of the runs
  // repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// The top of the stack must hold a script function, so call this right after a load that returned
// 0.
const qzVmProto* TopProto(qzVmState* L) { return VmFn(VmIndexToValue(L, -1))->proto; }

// A malformed-chunk fixture is named NAME-STATUS.qzb after the status its load gives; other files have none.
std::optional<int> ExpectedStatus(std::string_view f) {
  constexpr std::string_view kExt = ".qzb";
  if (!f.ends_with(kExt)) return std::nullopt;
  const std::string_view stem = f.substr(0, f.size() - kExt.size());
  // The last dash counts, so the name part may hold dashes itself: "a-b-7.qzb" gives 7.
  const size_t dash = stem.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view digits = stem.substr(dash + 1);
  // std::stoi throws on empty text and accepts a sign or trailing letters, so anything but plain
  // digits is turned away first.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return std::stoi(std::string(digits));
}

TEST_F(ChunkTest, BothByteOrdersLoadIntoTheSameTreeAndDumpBackByteIdentical) {
  const auto names = ListingNames();
  ASSERT_FALSE(names.empty());
  for (const auto& n : names) {
    SCOPED_TRACE(n);
    const auto le = ReadFile(Fixture(n + ".le.qzb"));
    const auto be = ReadFile(Fixture(n + ".be.qzb"));
    ASSERT_EQ(Load(le), 0);
    // One loaded tree is dumped in both orders; the third argument selects big-endian. Comparing
    // with the other order's file shows that nothing in the tree depends on the order it was read
    // in.
    EXPECT_EQ(VmDumpToBytes(L, TopProto(L)), le);
    EXPECT_EQ(VmDumpToBytes(L, TopProto(L), true), be);
    ASSERT_EQ(Load(be), 0);
    EXPECT_EQ(VmDumpToBytes(L, TopProto(L)), le);
    // Drops both functions, the one from the little-endian load and the one from the big-endian
    // load.
    VmSetTop(L, 0);
  }
}

TEST_F(ChunkTest, EveryTruncationGivesUnexpectedEnd) {
  for (const char* order : {"le", "be"}) {
    const auto bytes = ReadFile(Fixture(std::string("fib.") + order + ".qzb"));
    ASSERT_GT(bytes.size(), 40u);
    const int top = VmGetTop(L);
    // The lengths run from 0, an empty input, to one byte short of the whole chunk, which is the
    // longest that must still fail.
    for (size_t n = 0; n < bytes.size(); n++) {
      ASSERT_EQ(VmLoadBuffer(L, {bytes.data(), n}, "=t"), kErrUnexpectedEndOfFile) << order << " cut at " << n;
      // A failed load must leave the stack at its old height, or the thousands of attempts would
      // pile up values.
      ASSERT_EQ(VmGetTop(L), top);
    }
  }
}

TEST_F(ChunkTest, MalformedChunksGiveTheirCodes) {
  const std::string dir = Fixture("bad");
  ASSERT_TRUE(std::filesystem::exists(dir));
  int seen = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string f = e.path().filename().string();
    const std::optional<int> expected = ExpectedStatus(f);
    if (!expected) continue;
    seen++;
    const int status = Load(ReadFile(e.path().string()));
    EXPECT_EQ(status, *expected) << f;
    if (status == 0) VmSetTop(L, 0);
  }
  // Guards against a directory whose files no longer match the naming pattern, where the loop
  // would pass without checking anything.
  EXPECT_GT(seen, 50);
}

TEST_F(ChunkTest, ReaderCallbackInOneByteBlocks) {
  const auto bytes = ReadFile(Fixture("fib.be.qzb"));
  struct Src {
    const std::vector<uint8_t>* b;
    size_t pos;
  } src{&bytes, 0};
  // The lambda captures nothing so that it converts to a plain function pointer; its position
  // travels through the void pointer instead. A null block of size 0 marks the end of input.
  qzVmReader reader = [](qzVmState*, void* d, uint32_t* size) -> const uint8_t* {
    auto* s = static_cast<Src*>(d);
    if (s->pos >= s->b->size()) {
      *size = 0;
      return nullptr;
    }
    *size = 1;
    return s->b->data() + s->pos++;
  };
  ASSERT_EQ(VmLoad(L, reader, &src, "=blocks"), 0);
  EXPECT_EQ(VmDumpToBytes(L, TopProto(L), true), bytes);
  // An empty reader gives kErrUnexpectedEndOfFile, a text "script" kErrBadBytecodeSignature.
  Src empty{&bytes, bytes.size()};
  EXPECT_EQ(VmLoad(L, reader, &empty, nullptr), kErrUnexpectedEndOfFile);
  const std::vector<uint8_t> text = {'p', 'r', 'i', 'n', 't'};
  Src t{&text, 0};
  EXPECT_EQ(VmLoad(L, reader, &t, nullptr), kErrBadBytecodeSignature);
}

TEST_F(ChunkTest, DumpOfACommandIs1324AndWritesNothing) {
  VmPushCommand(
      L, [](qzVmState*) { return 0; }, 0);
  int calls = 0;
  qzVmWriter w = [](qzVmState*, const void*, uint32_t, void* d) {
    ++*static_cast<int*>(d);
    return 0;
  };
  EXPECT_EQ(VmDump(L, -1, w, &calls), kErrNotAUserFunction);
  // The refusal must come before the first call of the writer, which counts its calls through its
  // data pointer.
  EXPECT_EQ(calls, 0);
}

TEST_F(ChunkTest, NestedFunctionsSharingTheSourceAreWrittenWithSizeZero) {
  Fn inner;
  inner.linedefined = 3;
  inner.code = {Ret0()};
  Fn main;
  main.source = "@main.qzs";
  main.sub = {inner};
  main.code = {ABx(OP_CLOSURE, 0, 0), Ret0()};
  const auto bytes = Chunk(main);
  ASSERT_EQ(Load(bytes), 0);
  const qzVmProto* p = TopProto(L);
  // inner has no source of its own, yet after loading it must have the main function's. The dump
  // below must then restore the original bytes.
  EXPECT_EQ(p->p[0]->source, p->source);
  EXPECT_EQ(VmDumpToBytes(L, p), bytes);
}

// Checker rules that reach beyond the frame or the code, built byte by byte.
struct CheckCase {
  // Becomes part of the test's name, so it must be unique and consist of letters, digits and
  // underscores.
  const char* name;
  int code;
  void (*edit)(Fn&);
};

const CheckCase kCheckCases[] = {
    {"valid", 0, [](Fn&) {}},
    {"forloop_a_plus_2_beyond_stack", kErrBadBytecode,
     [](Fn& f) {
       // The jump of -1 lands on the instruction itself and is valid, so registers 1 to 3 are what
       // the frame cannot hold.
       f.code = {AsBx(OP_FORLOOP, 1, -1), Ret0()};
     }},
    {"forloop_destination_outside", kErrBadBytecode,
     [](Fn& f) {
       f.code = {AsBx(OP_FORLOOP, 0, 5), Ret0()};
       // Makes room for registers 0 to 2, so that the destination alone is wrong: 0 + 1 + 5 = 6 in
       // a code of two instructions.
       f.maxstack = 3;
     }},
    {"tforprep_destination_before_start", kErrBadBytecode,
     [](Fn& f) {
       f.code = {AsBx(OP_TFORPREP, 0, -3), Ret0()};
     }},
    {"tforloop_writes_beyond_frame", kErrBadBytecode,
     [](Fn& f) {
       f.maxstack = 8;
       f.code = {ABC(OP_TFORLOOP, 0, 0, 3), Jmp(-2), Ret0(), Ret0()};
     }},
    {"tforloop_fits", 0,
     [](Fn& f) {
       // One slot more than the failing case above with the same code, which pins the limit at
       // exactly 9.
       f.maxstack = 9;
       f.code = {ABC(OP_TFORLOOP, 0, 0, 3), Jmp(-2), Ret0(), Ret0()};
     }},
    {"return_c2_reads_beyond_frame", kErrBadBytecode, [](Fn& f) { f.code = {ABC(OP_RETURN, 0, 400, 2)}; }},
    {"params_and_vararg_beyond_stack", kErrBadBytecode,
     [](Fn& f) {
       f.params = 2;
       f.vararg = 1;
     }},
    {"params_fill_stack", 0,
     [](Fn& f) {
       f.params = 1;
       f.vararg = 1;
     }},
    {"empty_code", kErrBadBytecode, [](Fn& f) { f.code.clear(); }},
    {"opcode_50", kErrBadBytecode, [](Fn& f) { f.code.insert(f.code.begin(), 50u); }},
    {"newtable_array_2_pow_25", kErrTableOverflow,
     [](Fn& f) { f.code.insert(f.code.begin(), ABC(OP_NEWTABLE, 0, (22 << 3) | 7, 0)); }},
    {"newtable_hash_2_pow_25", kErrTableOverflow,
     [](Fn& f) { f.code.insert(f.code.begin(), ABC(OP_NEWTABLE, 0, 0, 25)); }},
    {"newtable_at_limits", 0, [](Fn& f) { f.code.insert(f.code.begin(), ABC(OP_NEWTABLE, 0, 24 << 3 | 1, 24)); }},
    {"empty_string_constant_loads", 0, [](Fn& f) { f.k = {std::string()}; }},
    {"upvalue_names_two_for_three", kErrBadUpvaluesInBytecode,
     [](Fn& f) {
       f.nups = 3;
       f.upnames = {"a", "b"};
     }},
    {"negative_line_defined", kErrBadIntegerInBytecode, [](Fn& f) { f.linedefined = -1; }},
};

class CheckerTest : public VmFixture, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckerTest, Rule) {
  Fn f;
  f.code = {Ret0()};
  // The edit comes after the return instruction is in place: cases that insert at the front keep
  // it last, and others replace or clear it.
  GetParam().edit(f);
  for (bool big : {false, true}) EXPECT_EQ(Load(Chunk(f, big)), GetParam().code) << (big ? "big" : "little");
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckerTest, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChunkTest, NestingDepthIsLimited) {
  // Builds from the innermost function outwards: depth 1 is a lone function, depth 3 has two
  // wrappers around it.
  auto nest = [](int depth) {
    Fn f;
    f.code = {Ret0()};
    for (int i = 0; i < depth - 1; i++) {
      Fn outer;
      outer.sub = {f};
      outer.code = {Ret0()};
      f = outer;
    }
    return f;
  };
  EXPECT_EQ(Load(Chunk(nest(kVmMaxFunctionNesting))), 0);
  EXPECT_EQ(Load(Chunk(nest(kVmMaxFunctionNesting + 1))), kErrBadBytecode);
}

TEST_F(ChunkTest, HugeCountsFailBeforeAllocating) {
  Fn f;
  f.code = {Ret0()};
  auto bytes = Chunk(f);
  // The code count is the last int before the one instruction: make it 2^31 - 1.
  const size_t at = bytes.size() - 8;
  // The last 8 bytes are the count and one instruction, 4 bytes each. In little-endian order the
  // high byte is last, so FF FF FF 7F reads as 2147483647.
  for (int i = 0; i < 4; i++) bytes[at + i] = i == 3 ? 0x7F : 0xFF;
  const uint64_t before = L->global->nblocks;
  EXPECT_EQ(Load(bytes), kErrUnexpectedEndOfFile);
  // An array for that many instructions would take about 8 GB; growth below 4096 bytes leaves room
  // for small objects alone.
  EXPECT_LT(L->global->nblocks, before + 4096);
}

}  // namespace
