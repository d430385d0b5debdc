// The collector: reachability, weak tables, dead keys, thresholds, shrinking
// and userdata finalizers.
#include <string>
#include <vector>

#include "runtime/road/command_errors.h"
#include "vm/api.h"
#include "vm/gc.h"
#include "vm/ops.h"
#include "vm_fixture.h"

namespace {

// Exercises garbage collection by building small object graphs, collecting at chosen points and
// looking at what is left. Most checks go through the observer table: Watch stores an object there
// without keeping it alive, and Alive tells after a collection whether its entry is still set. An
// object that should survive needs a real reference from the stack, the globals or the registry,
// since C++ pointers and local values do not count. Finalizer tests record their calls in
// file-level variables, and the churn test tracks the bytes in use instead.
class GcTest : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    // An observer: a value-weak table in the registry whose entries vanish
    // when their objects are freed.
    observer = VmNewTableObject(L, 0, 0);
    *VmTableSetString(L, Registry(), VmNewString(L, "observer")) = Tab(observer);
    // From here on the observer's values are weak. With an ordinary table each watched object
    // would stay reachable through the registry, and Alive would be true for good.
    observer->metatable = WeakMeta("v");
  }
  qzVmTable* Registry() { return VmTab(&L->global->registry); }
  qzVmTable* WeakMeta(const char* mode) {
    qzVmTable* mt = VmNewTableObject(L, 0, 0);
    // keep it reachable from the registry as well
    *VmTableSetInt(L, Registry(), ++anchors) = Tab(mt);
    *VmTableSetString(L, mt, VmNewString(L, "__mode")) = Str(mode);
    return mt;
  }
  // Meant for objects such as tables: a string or number stored here would stay, because
  // value-weak tables keep those.
  void Watch(int id, const qzVmValue& v) { *VmTableSetInt(L, observer, id) = v; }
  bool Alive(int id) { return VmTableGetInt(observer, id)->tag != kVmTagNil; }

  qzVmTable* observer = nullptr;
  // WeakMeta increments before use, so its first key is 101. That leaves low registry keys free
  // for tests, such as key 1 in the finalizer test.
  int anchors = 100;
};

TEST_F(GcTest, UnreachableObjectsAreFreedAndRootsKeepTheirs) {
  qzVmTable* kept = VmNewTableObject(L, 0, 0);
  Push(Tab(kept));
  qzVmTable* inner = VmNewTableObject(L, 0, 0);
  *VmTableSetString(L, kept, VmNewString(L, "inner")) = Tab(inner);
  Watch(1, Tab(kept));
  Watch(2, Tab(inner));
  Watch(3, Tab(VmNewTableObject(L, 0, 0)));
  // Builds a longer path to follow: globals, closure, closed upvalue, table. The table is
  // reachable through the upvalue's value alone, so entry 4 survives only if the collector walks
  // all of it.
  qzVmClosure* c = VmNewScriptClosure(L, 1, &L->globals);
  VmSetClosureProto(c, VmNewPrototype(L));
  c->upvals()[0] = VmNewClosedUpvalue(L);
  qzVmTable* viaUpvalue = VmNewTableObject(L, 0, 0);
  *c->upvals()[0]->v = Tab(viaUpvalue);
  qzVmValue cv;
  VmSetFunction(&cv, c);
  *VmTableSetString(L, VmTab(&L->globals), VmNewString(L, "fn")) = cv;
  Watch(4, Tab(viaUpvalue));
  VmCollectGarbage(L);
  EXPECT_TRUE(Alive(1));
  EXPECT_TRUE(Alive(2));
  EXPECT_FALSE(Alive(3));
  EXPECT_TRUE(Alive(4));
  *VmTableSetString(L, VmTab(&L->globals), VmNewString(L, "fn")) = Nil();
  // Clearing the global cut that path at its start, so the table at its far end must go in this
  // same collection.
  VmCollectGarbage(L);
  EXPECT_FALSE(Alive(4));
}

TEST_F(GcTest, KeyWeakTableIsFreedOnceUnreferencedEvenAfterWeakTraversals) {
  qzVmTable* weak = VmNewTableObject(L, 0, 0);
  weak->metatable = WeakMeta("k");
  qzVmValue* slot = Push(Tab(weak));
  Watch(1, Tab(weak));
  // Two collections traverse the table as weak while the stack still holds it. Any mark they left
  // behind would keep it alive in the third, after its slot is cleared.
  VmCollectGarbage(L);
  VmCollectGarbage(L);
  EXPECT_TRUE(Alive(1));
  VmSetNil(slot);
  VmCollectGarbage(L);
  EXPECT_FALSE(Alive(1));
}

TEST_F(GcTest, ValueWeakTableKeepsStringsAndNumbers) {
  qzVmTable* weak = VmNewTableObject(L, 0, 0);
  weak->metatable = WeakMeta("v");
  Push(Tab(weak));
  *VmTableSetInt(L, weak, 1) = Str("a string");
  *VmTableSetInt(L, weak, 2) = Num(42);
  *VmTableSetInt(L, weak, 3) = Tab(VmNewTableObject(L, 0, 0));
  *VmTableSetString(L, weak, VmNewString(L, "h")) = Tab(VmNewTableObject(L, 0, 0));
  // Same kind of value as entry 3 and "h", but also held by the stack, so its entry must stay
  // while those two are cleared.
  qzVmTable* held = VmNewTableObject(L, 0, 0);
  Push(Tab(held));
  *VmTableSetString(L, weak, VmNewString(L, "held")) = Tab(held);
  VmCollectGarbage(L);
  EXPECT_EQ(VmStr(VmTableGetInt(weak, 1))->view(), "a string");
  EXPECT_EQ(VmTableGetInt(weak, 2)->n, 42);
  EXPECT_EQ(VmTableGetInt(weak, 3)->tag, kVmTagNil);
  EXPECT_EQ(VmTableGetString(weak, VmNewString(L, "h"))->tag, kVmTagNil);
  EXPECT_EQ(VmTableGetString(weak, VmNewString(L, "held"))->tag, kVmTagTable);
}

TEST_F(GcTest, ClearedKeysBecomeDeadAndNeverMatch) {
  qzVmTable* weak = VmNewTableObject(L, 0, 3);
  weak->metatable = WeakMeta("k");
  Push(Tab(weak));
  qzVmTable* key = VmNewTableObject(L, 0, 0);
  *VmTableSet(L, weak, Push(Tab(key))) = Num(1);
  L->top--;                                                     // the key's only reference is gone
  *VmTableSetString(L, weak, VmNewString(L, "kept")) = Num(2);  // string keys are kept
  VmCollectGarbage(L);
  int dead = 0, live = 0;
  // Reads the nodes directly, because lookups and traversal pass over dead keys. The key table's
  // node stays in place with a dead tag and a nil value; the node of "kept" is the live one.
  for (int i = 0; i < VmTableNodeCount(weak); ++i) {
    if (weak->node[i].key.tag == kVmTagDeadKey) {
      ++dead;
      EXPECT_EQ(weak->node[i].value.tag, kVmTagNil);
    }
    if (weak->node[i].value.tag != kVmTagNil) ++live;
  }
  EXPECT_EQ(dead, 1);
  EXPECT_EQ(live, 1);
  // traversal skips the dead entry
  qzVmValue kv[2];
  VmSetNil(&kv[0]);
  int seen = 0;
  while (VmTableNext(L, weak, kv)) ++seen;
  EXPECT_EQ(seen, 1);
  // a new table, even at the same address, does not match the dead key
  for (int i = 0; i < 10; ++i) {
    // None of these is freed inside the loop, so the ten take different addresses, which raises
    // the chance that one gets the address of the freed key.
    qzVmTable* fresh = VmNewTableObject(L, 0, 0);
    qzVmValue fv = Tab(fresh);
    // Compares addresses, not values: the shared nil object means that no entry matched, whereas a
    // matched dead entry would give the address of its own nil value.
    EXPECT_EQ(VmTableGet(weak, &fv), &kVmNilObject);
  }
}

TEST_F(GcTest, BothWeakTableLosesEntriesWithEitherSideGone) {
  qzVmTable* weak = VmNewTableObject(L, 0, 0);
  weak->metatable = WeakMeta("kv");
  Push(Tab(weak));
  qzVmTable* keptKey = VmNewTableObject(L, 0, 0);
  Push(Tab(keptKey));
  qzVmTable* keptValue = VmNewTableObject(L, 0, 0);
  Push(Tab(keptValue));
  qzVmValue k = Tab(keptKey);
  *VmTableSet(L, weak, &k) = Tab(VmNewTableObject(L, 0, 0));  // value gone
  qzVmValue k2 = Tab(VmNewTableObject(L, 0, 0));
  *VmTableSet(L, weak, &k2) = Tab(keptValue);                        // key gone
  *VmTableSetString(L, weak, VmNewString(L, "s")) = Tab(keptValue);  // both kept
  VmCollectGarbage(L);
  qzVmValue kv[2];
  VmSetNil(&kv[0]);
  std::vector<int> tags;
  while (VmTableNext(L, weak, kv)) tags.push_back(kv[0].tag);
  // Only "s" is left. Its string key counts as kept and its value is on the stack; the other two
  // entries each lost one side.
  EXPECT_EQ(tags, std::vector<int>{kVmTagString});
}

TEST_F(GcTest, ThresholdIsTwiceTheBytesInUseAfterACollection) {
  VmCollectGarbage(L);
  EXPECT_EQ(L->global->GCthreshold, 2 * L->global->nblocks);
  VmCollectGarbage(L);  // frees nothing
  // The threshold is worked out afresh from the bytes in use. Doubling the previous threshold
  // instead would give four times the bytes here.
  EXPECT_EQ(L->global->GCthreshold, 2 * L->global->nblocks);
}

TEST_F(GcTest, SetThresholdCollectsAtZeroAndSaturatesAtTheTop) {
  Watch(1, Tab(VmNewTableObject(L, 0, 0)));
  // The argument is in units of 1024 bytes: 4194304 * 1024 is 4294967296, one more than 32 bits
  // hold. Wrapped, it would be 0 and collect at once.
  VmSetGCThreshold(L, 4194304);
#if !defined(QZ_GC_STRESS)  // there, the check itself collects and sets a new threshold
  EXPECT_EQ(L->global->GCthreshold, 4294967295u);
  // Dividing rounds down, so reading back gives 4194303, one less than was set.
  EXPECT_EQ(VmGetGCThreshold(L), 4294967295u / 1024);
  EXPECT_TRUE(Alive(1));  // no collection ran
#endif
  // A threshold of 0 is below the bytes in use, so the call itself collects.
  VmSetGCThreshold(L, 0);
  EXPECT_FALSE(Alive(1));
  EXPECT_EQ(VmGetGCCount(L), L->global->nblocks / 1024);
  VmSetGCThreshold(L, 100);
#if !defined(QZ_GC_STRESS)
  // Holds only while less than 100 KB is in use; otherwise the call would collect and replace the
  // threshold by twice the bytes left.
  EXPECT_EQ(L->global->GCthreshold, 100u * 1024);
#endif
}

TEST_F(GcTest, CheckCollectsWhenTheThresholdIsReached) {
  Watch(1, Tab(VmNewTableObject(L, 0, 0)));
  L->global->GCthreshold = L->global->nblocks + 1000000;
  VmCheckGC(L);
#if !defined(QZ_GC_STRESS)
  EXPECT_TRUE(Alive(1));
#endif
  // Exactly equal to the bytes in use: the check must collect on reaching the threshold, not just
  // on passing it.
  L->global->GCthreshold = L->global->nblocks;
  VmCheckGC(L);
  EXPECT_FALSE(Alive(1));
}

TEST_F(GcTest, StackAboveTheTopIsClearedAndALargeStackShrinks) {
  // Reserves the slots first, since the loop below writes 300 values through a raw pointer without
  // moving the top.
  VmEnsureStack(L, 400);
  int big = L->stacksize;
  ASSERT_GT(big, 360);
  qzVmValue* p = L->top;
  for (int i = 0; i < 300; ++i) *p++ = Tab(VmNewTableObject(L, 0, 0));  // above the top: not roots
  Watch(1, L->top[5]);
  VmCollectGarbage(L);
  EXPECT_FALSE(Alive(1));
  EXPECT_LT(L->stacksize, big);
  EXPECT_EQ(L->top, L->base);  // relocated with the stack
}

TEST_F(GcTest, ScratchBufferIsHalvedWhenLarge) {
  std::string big(1000, 'x');
  Push(Str(big));
  Push(Str("y"));
  VmConcatValues(L, 2, L->top - 1);
  uint32_t size = L->global->buffsize;
  // 1000 characters and "y" need 1001 bytes, which shows that the concatenation really went
  // through the scratch buffer.
  ASSERT_GE(size, 1001u);
  VmCollectGarbage(L);
  // One collection halves the buffer once, whatever its size: 2048 would become 1024.
  EXPECT_EQ(L->global->buffsize, size / 2);
}

// Finalizers are plain function pointers without captures, so they report through these. The
// values outlive a test, so each test that uses them resets the count first.
int gFinalized[8];
int gFinalizedCount;

TEST_F(GcTest, UserdataFinalizersRunOnceMostRecentFirst) {
  gFinalizedCount = 0;
  qzVmTable* mt = VmNewTableObject(L, 0, 0);
  *VmTableSetInt(L, Registry(), 1) = Tab(mt);
  qzVmClosure* fin = VmNewCommandClosure(L, 0);
  // The collector passes the userdata as the first argument; its block holds the number stored at
  // creation, which identifies it in the recorded order.
  fin->f = [](qzVmState* L) {
    auto* u = static_cast<qzVmUserdata*>(VmIndexToValue(L, 1)->gc);
    gFinalized[gFinalizedCount++] = *static_cast<int*>(u->data());
    return 0;
  };
  qzVmValue fv;
  VmSetFunction(&fv, fin);
  *VmTableSetString(L, mt, VmNewString(L, "__gc")) = fv;
  for (int i = 1; i <= 3; ++i) {
    qzVmUserdata* u = VmNewUserdataObject(L, sizeof(int));
    *static_cast<int*>(u->data()) = i;
    u->metatable = mt;
  }
  VmNewUserdataObject(L, 4);  // default metatable: no finalizer, simply freed
  uint64_t before = L->global->nblocks;
  VmCollectGarbage(L);
  // Stops the test here if a finalizer did not run, because the entries compared below would then
  // be stale or unset.
  ASSERT_EQ(gFinalizedCount, 3);
  EXPECT_EQ(gFinalized[0], 3);
  EXPECT_EQ(gFinalized[1], 2);
  EXPECT_EQ(gFinalized[2], 1);
  EXPECT_LT(L->global->nblocks, before);
  VmCollectGarbage(L);  // finalized blocks are freed, not finalized again
  EXPECT_EQ(gFinalizedCount, 3);
  EXPECT_EQ(L->global->rootudata, nullptr);
}

// Opens its own state instead of using the fixture, because closing the state is the step under
// test.
TEST(GcClose, CloseRunsPendingFinalizers) {
  gFinalizedCount = 0;
  InstallCommandRoad();
  qzVmState* L = VmOpen();
  ASSERT_NE(L, nullptr);
  qzVmTable* mt = VmNewTableObject(L, 0, 0);
  qzVmValue mv;
  VmSetTable(&mv, mt);
  *VmTableSetInt(L, VmTab(&L->global->registry), 1) = mv;
  qzVmClosure* fin = VmNewCommandClosure(L, 0);
  fin->f = [](qzVmState*) {
    ++gFinalizedCount;
    return 0;
  };
  qzVmValue fv;
  VmSetFunction(&fv, fin);
  *VmTableSetString(L, mt, VmNewString(L, "__gc")) = fv;
  // Nothing refers to this userdata, but no collection is requested before the close, so its
  // finalizer is still pending when VmClose runs.
  VmNewUserdataObject(L, 16)->metatable = mt;
  VmClose(L);
  EXPECT_EQ(gFinalizedCount, 1);
}

}  // namespace

namespace {

using GcChurnTest = VmTest;

TEST_F(GcChurnTest, BytesInUseStayBoundedUnderChurn) {
  qzVmTable* keep = VmNewTableObject(L, 0, 0);
  Push(Tab(keep));
  VmCollectGarbage(L);
  // Measured right after a collection, so it counts live bytes and no leftover garbage.
  uint64_t start = L->global->nblocks;
  uint64_t peak = 0;
  for (int i = 0; i < 20000; ++i) {
    qzVmTable* t = VmNewTableObject(L, 4, 2);
    *VmTableSetString(L, t, VmNewString(L, "churn" + std::to_string(i))) = Num(i);
    // Rounds 0, 1000 and so on up to 19000 store their table under keys 1 to 20; the rest becomes
    // garbage.
    if (i % 1000 == 0) *VmTableSetInt(L, keep, i / 1000 + 1) = Tab(t);  // a few survive
    VmNewScriptClosure(L, 2, &L->globals);
    VmCheckGC(L);
    // Sampled after each check, so the peak shows how far garbage builds up between collections.
    if (L->global->nblocks > peak) peak = L->global->nblocks;
  }
  // a collection runs at twice the live bytes: the peak stays near that
  EXPECT_LT(peak, 4 * start + 64 * 1024);
}

}  // namespace

namespace {

TEST_F(GcTest, TableTurnedWeakDoesNotTouchKeysOfFormerEntries) {
  qzVmTable* t = VmNewTableObject(L, 0, 2);
  Push(Tab(t));
  qzVmValue key = Tab(VmNewTableObject(L, 0, 0));
  *VmTableSet(L, t, &key) = Num(1);
  // Setting the value to nil leaves the key in its node. The table is still strong at the next
  // collection, so the key's object is freed while the node goes on naming it.
  VmSetNil(VmTableSet(L, t, &key));  // a dead entry that still names the key
  qzVmValue skey = Str("former string key");
  *VmTableSet(L, t, &skey) = Num(2);
  VmSetNil(VmTableSet(L, t, &skey));
  VmCollectGarbage(L);  // both keys are unreferenced and freed
  // Turning the table weak only now makes the next collection look for keys to clear among nodes
  // whose keys are already freed.
  t->metatable = WeakMeta("k");
  VmCollectGarbage(L);  // clearing weak keys must not read the freed keys
  VmCollectGarbage(L);
  qzVmValue kv[2];
  VmSetNil(&kv[0]);
  // A nil key starts the traversal, and 0 on the first call means that neither former entry is
  // seen.
  EXPECT_EQ(VmTableNext(L, t, kv), 0);
}

}  // namespace
