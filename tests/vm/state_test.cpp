// Machine creation, the allocator's accounting, upvalues and small helpers.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "runtime/road/command_errors.h"
#include "vm/gc.h"
#include "vm_fixture.h"

namespace {

using StateTest = VmTest;

TEST_F(StateTest, OpenBuildsTheInitialMachine) {
  qzVmGlobal* g = L->global;
  ASSERT_EQ(g->defaultMetatable.tag, kVmTagTable);
  qzVmTable* mt = VmTab(&g->defaultMetatable);
  // The default metatable is its own metatable, so code that follows metatable links must not
  // expect them to end in null.
  EXPECT_EQ(mt->metatable, mt);
  ASSERT_EQ(L->globals.tag, kVmTagTable);
  EXPECT_EQ(VmTab(&L->globals)->sizearray, 0);
  EXPECT_EQ(VmTableNodeCount(VmTab(&L->globals)), 16);
  EXPECT_EQ(VmTab(&L->globals)->metatable, mt);
  ASSERT_EQ(g->registry.tag, kVmTagTable);
  EXPECT_EQ(VmTab(&g->registry)->sizearray, 4);
  EXPECT_EQ(VmTableNodeCount(VmTab(&g->registry)), 16);
  EXPECT_EQ(g->strt.size, 32);
  // The first collection is due once the byte count reaches four times what the new machine
  // occupies.
  EXPECT_EQ(g->GCthreshold, 4 * g->nblocks);
  EXPECT_EQ(g->mainthread, L);
  // stack of 45 slots, 40 usable; first frame is a command frame with 20 slots of room
  EXPECT_EQ(L->stacksize, 45);
  // Five of the 45 slots are held back, leaving indexes 0 to 39; stack_last points at the last
  // usable slot, not one past it.
  EXPECT_EQ(L->stack_last, L->stack + 39);
  EXPECT_EQ(L->size_ci, 8);
  EXPECT_EQ(L->ci, L->base_ci);
  EXPECT_EQ(L->base, L->stack + 1);
  EXPECT_EQ(L->top, L->stack + 1);
  // Slot 0 holds nil and the frame's base is slot 1, so 20 slots of room end at 1 + 20 = 21.
  EXPECT_EQ(L->ci->top, L->stack + 21);
  EXPECT_EQ(L->stack[0].tag, kVmTagNil);
  for (int e = 0; e < kVmEventCount; ++e) EXPECT_TRUE(g->tmname[e]->marks & kVmMarkFixed);
  EXPECT_EQ(g->tmname[kVmEvDivInt]->view(), "__divint");
  EXPECT_EQ(g->tmname[kVmEvCall]->view(), "__call");
}

TEST_F(StateTest, AllocatorCountsEveryBlock) {
  qzVmGlobal* g = L->global;
  uint64_t before = g->nblocks;
  EXPECT_EQ(VmRealloc(L, nullptr, 0, 0), nullptr);
  EXPECT_EQ(g->nblocks, before);
  void* p = VmRealloc(L, nullptr, 0, 100);
  EXPECT_EQ(g->nblocks, before + 100);
  // The caller supplies the old size, and the count moves by the difference: 100 bytes shrunk to
  // 40 leave 40 on the books. A wrong old size would skew the count for good.
  p = VmRealloc(L, p, 100, 40);
  EXPECT_EQ(g->nblocks, before + 40);
  VmRealloc(L, p, 40, 0);
  EXPECT_EQ(g->nblocks, before);
  // A refused request raises an error when there is a machine and leaves the count alone; without
  // a machine, the same size returns null.
  EXPECT_EQ(Guarded([&] { VmRealloc(L, nullptr, 0, size_t{4294967293u}); }), kErrOutOfMemory);
  EXPECT_EQ(g->nblocks, before);
  EXPECT_EQ(VmRealloc(nullptr, nullptr, 0, size_t{4294967293u}), nullptr);
}

TEST_F(StateTest, GarbageIsReturnedToTheByteCount) {
  // Collecting first makes base the size of what survives, so older garbage cannot hide a leak
  // from the loop.
  VmCollectGarbage(L);
  uint64_t base = L->global->nblocks;
  int32_t buckets = L->global->strt.size;
  // Nothing made here is pushed or stored in a reachable table, so each object must be gone after
  // the next collection. The two fresh strings per round also make the string table grow beyond
  // its 32 buckets.
  for (int i = 0; i < 50; ++i) {
    qzVmTable* t = VmNewTableObject(L, 8, 3);
    *VmTableSetString(L, t, VmNewString(L, "key" + std::to_string(i))) = Num(i);
    VmNewPrototype(L);
    VmNewScriptClosure(L, 3, &L->globals);
    VmNewCommandClosure(L, 2);
    VmNewClosedUpvalue(L);
    VmNewThread(L);
    VmNewUserdataObject(L, 24);
    VmNewString(L, "unreferenced" + std::to_string(i));
  }
  EXPECT_GT(L->global->nblocks, base);
  VmCollectGarbage(L);
  // only the string table's bucket array stays grown (it never shrinks to below 64)
  EXPECT_EQ(L->global->nblocks, base + (L->global->strt.size - buckets) * sizeof(qzVmString*));
}

TEST_F(StateTest, GrowVectorDoublesUpToTheLimit) {
  int32_t size = 0;
  void* p = nullptr;
  std::vector<int32_t> sizes;
  for (int i = 0; i < 4; ++i) {
    // The size is read and updated through the pointer. It starts at 4 and doubles to 16; as 16 is
    // past half of 24, the next step goes to 24 instead of 32.
    p = VmGrowVector(L, p, &size, 8, 24, kErrInternalLimitEncountered);
    sizes.push_back(size);
  }
  // from half the limit on, straight to the limit
  EXPECT_EQ(sizes, (std::vector<int32_t>{4, 8, 16, 24}));
  EXPECT_EQ(Guarded([&] { p = VmGrowVector(L, p, &size, 8, 24, kErrInternalLimitEncountered); }),
            kErrInternalLimitEncountered);
  EXPECT_EQ(size, 24);
  // The old size in bytes is 8 * 24 = 192, which must match what was allocated for the count to
  // come out right.
  VmRealloc(L, p, size_t{8} * size, 0);
}

TEST_F(StateTest, OpenUpvaluesAreSharedAndOrdered) {
  for (int i = 0; i < 4; ++i) Push(Num(i * 10));
  qzVmValue* s = L->base;
  qzVmUpvalue* u1 = VmFindUpvalue(L, s + 1);
  // Slot 3 is asked for before slot 2 so that the list order checked below must come from the
  // slots, not from the order of creation.
  qzVmUpvalue* u3 = VmFindUpvalue(L, s + 3);
  qzVmUpvalue* u2 = VmFindUpvalue(L, s + 2);
  EXPECT_EQ(VmFindUpvalue(L, s + 1), u1);
  // highest slot first
  EXPECT_EQ(L->openupval, u3);
  EXPECT_EQ(u3->next, u2);
  EXPECT_EQ(u2->next, u1);
  EXPECT_EQ(u1->marks, kVmMarked);
  // Closes the upvalues at this slot and above. Each takes its own copy of the value and points v
  // at it, so u2 keeps 20 and u3 keeps 30, while u1 below stays tied to the stack.
  VmCloseUpvalues(L, s + 2);
  EXPECT_EQ(L->openupval, u1);
  EXPECT_EQ(u2->v, &u2->value);
  EXPECT_EQ(u2->value.n, 20);
  EXPECT_EQ(u3->value.n, 30);
  EXPECT_EQ(u2->marks, 0);
  s[1].n = 11;
  EXPECT_EQ(u1->v->n, 11);  // still open: reads the slot
  VmCloseUpvalues(L, L->stack);
  EXPECT_EQ(L->openupval, nullptr);
}

TEST_F(StateTest, ClosedUpvalueHoldsNil) {
  qzVmUpvalue* uv = VmNewClosedUpvalue(L);
  EXPECT_EQ(uv->v, &uv->value);
  EXPECT_EQ(uv->v->tag, kVmTagNil);
}

TEST(VmShortSourceName, Forms) {
  char out[60];
  std::string file(100, 'f');
  file[99] = 'Z';
  VmShortSourceName(out, ("@" + file).c_str(), sizeof out);
  // A long file name keeps its end: "..." plus the last 52 characters, here from position 48 on.
  EXPECT_EQ(std::string(out), "..." + file.substr(100 - 52));
  VmShortSourceName(out, "@short.qz", sizeof out);
  EXPECT_STREQ(out, "short.qz");
  VmShortSourceName(out, "=stdin", sizeof out);
  EXPECT_STREQ(out, "stdin");
  // Source text is cut at the first newline, and the dots show that something was left out even
  // though the line is short.
  VmShortSourceName(out, "line one\nline two", sizeof out);
  EXPECT_STREQ(out, "[string \"line one...\"]");
  VmShortSourceName(out, "one line", sizeof out);
  EXPECT_STREQ(out, "[string \"one line\"]");
  std::string longLine(80, 'x');
  VmShortSourceName(out, longLine.c_str(), sizeof out);
  // The text makes 9 + 43 + 3 + 2 = 57 characters, which with the terminator fits in the 60-byte
  // buffer.
  EXPECT_EQ(std::string(out), "[string \"" + std::string(43, 'x') + "...\"]");
  VmShortSourceName(out, nullptr, sizeof out);  // a chunk without a source name
  EXPECT_STREQ(out, "?");
}

TEST(VmLog2, Values) {
  // Results are rounded down, so 3 gives 1. Zero has no logarithm and yields -1, which callers
  // must not use as a shift count.
  EXPECT_EQ(VmLog2(0), -1);
  EXPECT_EQ(VmLog2(1), 0);
  EXPECT_EQ(VmLog2(2), 1);
  EXPECT_EQ(VmLog2(3), 1);
  EXPECT_EQ(VmLog2(255), 7);
  EXPECT_EQ(VmLog2(256), 8);
  EXPECT_EQ(VmLog2(65535), 15);
  EXPECT_EQ(VmLog2(1u << 24), 24);
  EXPECT_EQ(VmLog2(0xFFFFFFFFu), 31);
}

TEST_F(StateTest, RawEquality) {
  qzVmValue a = Num(1), b = Num(1), nan = Num(NAN), s1 = Str("x"), s2 = Str("x"), nil1 = Nil(), nil2 = Nil();
  EXPECT_TRUE(VmRawEqualValues(&a, &b));
  EXPECT_FALSE(VmRawEqualValues(&nan, &nan));
  EXPECT_TRUE(VmRawEqualValues(&s1, &s2));
  EXPECT_TRUE(VmRawEqualValues(&nil1, &nil2));
  EXPECT_FALSE(VmRawEqualValues(&a, &s1));
  qzVmValue t, f;
  VmSetBoolean(&t, 1);
  VmSetBoolean(&f, 0);
  EXPECT_FALSE(VmRawEqualValues(&t, &f));
  qzVmValue p1, p2;
  VmSetPointer(&p1, &a);
  VmSetPointer(&p2, &a);
  EXPECT_TRUE(VmRawEqualValues(&p1, &p2));
  qzVmValue dead = s1;
  // Only the tag changes; the string is still the one in s1. A dead key equals nothing, not even
  // itself.
  dead.tag = kVmTagDeadKey;
  EXPECT_FALSE(VmRawEqualValues(&dead, &dead));
}

TEST(VmOpenClose, ManyMachinesOpenAndCloseCleanly) {
  for (int i = 0; i < 20; ++i) {
    InstallCommandRoad();
    qzVmState* L = VmOpen();
    ASSERT_NE(L, nullptr);
    // Both objects are left for VmClose to deal with, so each round closes a machine that still
    // holds unreferenced data.
    VmNewTableObject(L, 3, 2);
    VmNewString(L, "x" + std::to_string(i));
    VmClose(L);
  }
}

}  // namespace
