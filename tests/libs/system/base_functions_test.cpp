// The system library's base functions on script values: types, the inline choice, item lists, table iteration,
// metatables, raw access, the collector, Error, GetConstant and the program information.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "libs/command_call.h"
#include "libs/system/orphans.h"
#include "runtime/reader/config.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/messages.h"
#include "vm/object.h"

namespace {

// Runs script commands through the VM's stack and checks their status, their results and what they
// did to the tables passed in. CallWith empties the stack, pushes the command and its arguments
// and leaves the results from index 1 up, where a test reads them before its next call. Because
// each such call wipes the stack, values that must last longer are kept in script globals:
// PushList stores its table as "t", and PushSavedList, SavedItems and SavedItemText fetch it back.
// Tests about the command line and the program place a configuration record in the VM's registry
// and take it out at the end.
class BaseFunctions : public CommandTest {
 protected:
  // Calls the command with arguments that `push` puts on the stack; the call's status.
  int CallWith(const char* command, const std::function<void()>& push) {
    VmSetTop(L, 0);
    PushGlobalFunction(L, command);
    // The argument count is the growth of the stack across push(), so the callback must leave
    // exactly the arguments behind and no helper values.
    const int before = VmGetTop(L);
    push();
    // Passing -1 keeps however many results the command gives, so VmGetTop afterwards tells their
    // number; "no result" and "one nil" can be told apart this way.
    return VmProtectedCall(L, VmGetTop(L) - before, -1, 0);
  }

  // A new list table with the items at indices 0 upward, stored in the global "t" and left on the stack.
  void PushList(const std::vector<ScriptValue>& items) {
    VmNewTable(L);
    // A Nil item stores nil at its index, which leaves a gap there; the tests use this to end a
    // list early.
    for (size_t i = 0; i < items.size(); ++i) {
      PushValue(items[i]);
      VmRawSetIndex(L, -2, static_cast<int>(i));
    }
    VmPushString(L, "t");
    // The name lies above the table by now, so -2 is the table. VmRawSet takes the name and this
    // copy off, and the original stays on the stack as the argument.
    VmPushValue(L, -2);
    VmRawSet(L, kVmGlobalsIndex);
  }
  void PushSavedList() {
    VmPushString(L, "t");
    VmRawGet(L, kVmGlobalsIndex);
  }

  // The items of the saved list from index 0 to the first nil, as texts ("n" for numbers written as %g).
  std::vector<std::string> SavedItems() {
    // With an empty stack the table lands at index 1, the fixed position that the loop below reads
    // from.
    VmSetTop(L, 0);
    PushSavedList();
    std::vector<std::string> out;
    for (int i = 0;; ++i) {
      VmRawGetIndex(L, 1, i);
      if (VmType(L, -1) == kVmTagNil) break;
      out.push_back(StringAt(-1));
      // Drops the item just read, so the stack does not grow with the length of the list.
      VmSetTop(L, 1);
    }
    VmSetTop(L, 0);
    return out;
  }
  std::string SavedItemText(int index) {
    VmSetTop(L, 0);
    PushSavedList();
    VmRawGetIndex(L, 1, index);
    // The marker tells an absent item from an empty text.
    const std::string s = VmType(L, -1) == kVmTagNil ? "<nil>" : StringAt(-1);
    VmSetTop(L, 0);
    return s;
  }
};

TEST_F(BaseFunctions, GetTypeNamesEveryKindOfValue) {
  struct Case {
    const char* what;
    std::function<void(qzVmState*)> push;
    double type;
  };
  const Case cases[] = {
      {"nil", [](qzVmState* L) { VmPushNil(L); }, 0},
      {"number", [](qzVmState* L) { VmPushNumber(L, 3); }, 2},
      {"string", [](qzVmState* L) { VmPushString(L, "x"); }, 3},
      {"table", [](qzVmState* L) { VmNewTable(L); }, 4},
      {"function", [](qzVmState* L) { PushGlobalFunction(L, "GetType"); }, 5},
      {"userdata", [](qzVmState* L) { VmNewUserdata(L, 8); }, 8},
      {"pointer userdata (an automatic handle)", [](qzVmState* L) { VmPushPointer(L, &L); }, 9},
      {"thread",
       [](qzVmState* L) {
         qzVmState* thread = VmNewThread(L);
         VmCheckStack(L, 1);
         // The thread value is built by hand: room is ensured first, then tag and pointer are
         // written to the free slot at the top, and the top moves last so that the slot counts as
         // an argument.
         VmSetObject(L->top, kVmTagThread, thread);
         VmIncrementTop(L);
       },
       10},
      {"boolean",
       [](qzVmState* L) {
         VmCheckStack(L, 1);
         VmSetBoolean(L->top, 1);
         VmIncrementTop(L);
       },
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(CallWith("GetType", [&] { c.push(L); }), 0);
    ASSERT_EQ(VmGetTop(L), 1);
    EXPECT_EQ(VmToNumber(L, 1), c.type);
  }
  // A missing argument is an error, while an explicit nil is a value of type 0.
  EXPECT_EQ(Call("GetType", {}), kErrNotEnoughArguments);
}

TEST_F(BaseFunctions, IIfTakesNumbersAndTextsAsConditions) {
  // A number chooses the second argument unless it is 0, so -0.5 counts as true. A text is judged
  // by being empty or not, so "0" counts as true as well. Nil is false, and a boolean is refused
  // rather than evaluated.
  const CommandCase cases[] = {
      {"IIf", {N(0), N(1), N(2)}, {N(2)}},
      {"IIf", {N(-0.5), N(1), N(2)}, {N(1)}},
      {"IIf", {S(""), N(1), N(2)}, {N(2)}},
      {"IIf", {S("0"), S("a"), S("b")}, {S("a")}},
      {"IIf", {Nil(), N(1), N(2)}, {N(2)}},
      {"IIf", {B(true), N(1), N(2)}, {}, kErrWrongDataType},
      {"IIf", {N(1), N(2)}, {}, kErrNotEnoughArguments},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(Label(c));
    Check(c);
  }
  EXPECT_EQ(CallWith("IIf", [&] { VmNewTable(L), VmPushNumber(L, 1), VmPushNumber(L, 2); }), kErrWrongDataType);
}

TEST_F(BaseFunctions, ListItemsCountsUpToTheFirstNil) {
  ASSERT_EQ(CallWith("ListItems", [&] { PushList({S("a"), S("b"), S("c")}); }), 0);
  EXPECT_EQ(VmToNumber(L, 1), 3);
  ASSERT_EQ(CallWith("ListItems", [&] { PushList({}); }), 0);
  EXPECT_EQ(VmToNumber(L, 1), 0);
  // Index 1 holds nothing: only index 0 counts, although index 2 has a value.
  ASSERT_EQ(CallWith("ListItems", [&] { PushList({S("a"), Nil(), S("c")}); }), 0);
  EXPECT_EQ(VmToNumber(L, 1), 1);
  EXPECT_EQ(Call("ListItems", {N(1)}), kErrTableExpectedInArgument);
}

// Tables keep small integer keys in an array part and the rest in a hash part; the count is the same wherever the
// items lie. The model is a plain scan from index 0 to the first nil.
TEST_F(BaseFunctions, ListItemsCountsTheSameWhereverTheItemsAreKept) {
  struct Case {
    const char* what;
    std::vector<int> keys;  // filled in this order
    int count;
  };
  std::vector<int> forward, backward, gapAt700;
  for (int i = 0; i < 1000; ++i) forward.push_back(i);
  backward.assign(forward.rbegin(), forward.rend());
  for (int i = 0; i < 1000; ++i)
    if (i != 700) gapAt700.push_back(i);
  // Items 1 to 999 are all present, yet the expected count is 0, because the scan stops at the
  // missing index 0.
  std::vector<int> noZero(forward.begin() + 1, forward.end());
  std::vector<int> beyondArray = forward;  // keys past the array part's end
  // Adds 4001 keys from the top down to the 1000 keys already there. The key 1000, which joins
  // both runs, is written last, so the list becomes one unbroken run from 0 to 5000, 5001 items,
  // only with the final write.
  for (int i = 5000; i >= 1000; --i) beyondArray.push_back(i);
  const Case cases[] = {
      {"filled upward", forward, 1000}, {"filled downward", backward, 1000},          {"a gap at 700", gapAt700, 700},
      {"no index 0", noZero, 0},        {"beyond the array part", beyondArray, 5001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(CallWith("ListItems",
                       [&] {
                         VmNewTable(L);
                         for (int k : c.keys) {
                           // The key serves as the value too; the 0 stored at index 0 is a number
                           // and not nil, so it counts as an item.
                           VmPushNumber(L, k);
                           VmRawSetIndex(L, -2, k);
                         }
                       }),
              0);
    EXPECT_EQ(VmToNumber(L, 1), c.count);
  }
}

TEST_F(BaseFunctions, InsertItemPlacesTheValueAndMovesTheRestUp) {
  struct Case {
    std::vector<ScriptValue> args;  // after the list
    std::vector<std::string> after;
  };
  // Positions count from 0 in a list of three. With N(1) the "x" takes index 1 while "b" and "c"
  // move to 2 and 3. A position of 3 or more, a negative one and a missing one all append.
  const Case cases[] = {
      {{S("x"), N(99)}, {"a", "b", "c", "x"}},  // past the end: appended at index 3
      {{S("x"), N(0)}, {"x", "a", "b", "c"}},   // at the front: every item moves up
      {{S("x"), N(1)}, {"a", "x", "b", "c"}},  {{S("x"), N(3)}, {"a", "b", "c", "x"}},  // at the count: appended
      {{S("x"), N(-5)}, {"a", "b", "c", "x"}}, {{S("x")}, {"a", "b", "c", "x"}},
  };
  for (const Case& c : cases) {
    // Shows the position in a failure message, with -1 standing in when the case has none.
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1].number : -1);
    ASSERT_EQ(CallWith("InsertItem",
                       [&] {
                         PushList({S("a"), S("b"), S("c")});
                         for (const ScriptValue& v : c.args) PushValue(v);
                       }),
              0);
    // The command changes the list in place and returns nothing, so its effect has to be read from
    // the saved table.
    EXPECT_EQ(VmGetTop(L), 0);
    EXPECT_EQ(SavedItems(), c.after);
  }
  // A list without a value to insert is refused, unlike a missing position.
  EXPECT_EQ(CallWith("InsertItem", [&] { PushList({}); }), kErrNotEnoughArguments);
}

TEST_F(BaseFunctions, RemoveItemGivesTheRemovedValueAndClosesTheGap) {
  struct Case {
    std::vector<ScriptValue> args;
    std::string removed;
    std::vector<std::string> after;
  };
  // A position outside the list, such as 7 or -1 with three items, removes the last item just as a
  // missing position does. Removing index 0 gives "a" and moves "b" and "c" down to 0 and 1.
  const Case cases[] = {
      {{}, "c", {"a", "b"}},  // no position: the last item
      {{N(0)}, "a", {"b", "c"}}, {{N(1)}, "b", {"a", "c"}}, {{N(7)}, "c", {"a", "b"}}, {{N(-1)}, "c", {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removed);
    ASSERT_EQ(CallWith("RemoveItem",
                       [&] {
                         PushList({S("a"), S("b"), S("c")});
                         for (const ScriptValue& v : c.args) PushValue(v);
                       }),
              0);
    ASSERT_EQ(VmGetTop(L), 1);
    EXPECT_EQ(StringAt(1), c.removed);
    EXPECT_EQ(SavedItems(), c.after);
    EXPECT_EQ(SavedItemText(2), "<nil>");  // the old last index is cleared
  }
}

TEST_F(BaseFunctions, RemoveItemOnAnEmptyListGivesNoValue) {
  ASSERT_EQ(CallWith("RemoveItem", [&] { PushList({}); }), 0);
  // Zero results, not a nil: the stack is empty after the call, with or without a position.
  EXPECT_EQ(VmGetTop(L), 0);
  ASSERT_EQ(CallWith("RemoveItem", [&] { PushList({}), VmPushNumber(L, 0); }), 0);
  EXPECT_EQ(VmGetTop(L), 0);
}

TEST_F(BaseFunctions, UnpackGivesTheItemsUpToTheFirstNil) {
  // The 4 at index 3 lies behind the nil at index 2 and is not returned, so two results remain.
  ASSERT_EQ(CallWith("Unpack", [&] { PushList({N(10), S("b"), Nil(), N(4)}); }), 0);
  ASSERT_EQ(VmGetTop(L), 2);
  EXPECT_EQ(VmToNumber(L, 1), 10);
  EXPECT_EQ(StringAt(2), "b");
  ASSERT_EQ(CallWith("Unpack", [&] { PushList({}); }), 0);
  EXPECT_EQ(VmGetTop(L), 0);
}

TEST_F(BaseFunctions, UnpackBeyondTheStacksRoomIsAStackOverflow) {
  // 999 results are the most a command can give, and fit.
  for (const int n : {999, 1000, 5000}) {
    SCOPED_TRACE(n);
    const int rc = CallWith("Unpack", [&] {
      VmNewTable(L);
      for (int i = 0; i < n; ++i) {
        VmPushNumber(L, i);
        VmRawSetIndex(L, -2, i);
      }
    });
    if (n == 999) {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(VmGetTop(L), 999);
      // Results are numbered from 1 and items from 0, so the last result, number 999, is the item
      // with value 998.
      EXPECT_EQ(VmToNumber(L, 999), 998);
    } else {
      EXPECT_EQ(rc, kErrStackOverflow);
    }
  }
}

TEST_F(BaseFunctions, PairsAndNextItemWalkEveryEntry) {
  ASSERT_EQ(CallWith("Pairs", [&] { PushList({S("a")}); }), 0);
  ASSERT_EQ(VmGetTop(L), 3);
  // Pushed above the three results to compare by identity: the first result must be the very
  // function that scripts know as NextItem, followed by the table and a nil key to start from.
  PushGlobalFunction(L, "NextItem");
  EXPECT_TRUE(VmRawEqual(L, 1, -1));
  EXPECT_EQ(VmType(L, 2), kVmTagTable);
  EXPECT_EQ(VmType(L, 3), kVmTagNil);

  // A table with list items and named entries: every key comes once, then nil alone.
  VmSetTop(L, 0);
  VmNewTable(L);
  VmPushString(L, "k");
  VmPushNumber(L, 5);
  VmRawSet(L, 1);
  VmPushNumber(L, 7);
  VmRawSetIndex(L, 1, 0);
  VmPushString(L, "t");
  VmPushValue(L, 1);
  VmRawSet(L, kVmGlobalsIndex);
  int seen = 0;
  double sum = 0;
  // Supplies the key for the next call. It starts with nil, which asks for the first entry, and is
  // replaced after each step.
  std::function<void()> key = [&] { VmPushNil(L); };
  // The bound of ten calls ends the test even if the walk never reports its end; the totals below
  // would then be wrong.
  for (int guard = 0; guard < 10; ++guard) {
    ASSERT_EQ(CallWith("NextItem", [&] { PushSavedList(), key(); }), 0);
    // An entry comes as two results, key and value; a single nil says that the walk is over.
    if (VmGetTop(L) == 1) {
      EXPECT_EQ(VmType(L, 1), kVmTagNil);
      break;
    }
    ASSERT_EQ(VmGetTop(L), 2);
    ++seen;
    sum += VmToNumber(L, 2);
    // The key is saved in a global because the next CallWith empties the stack before the callback
    // pushes its arguments.
    VmPushString(L, "lastkey");
    VmPushValue(L, 1);
    VmRawSet(L, kVmGlobalsIndex);
    key = [&] {
      VmPushString(L, "lastkey");
      VmRawGet(L, kVmGlobalsIndex);
    };
  }
  EXPECT_EQ(seen, 2);
  // 5 under "k" plus 7 at index 0. The sum does not depend on the order of the walk, which is not
  // checked.
  EXPECT_EQ(sum, 12);
  // No key at all starts at the first entry too.
  ASSERT_EQ(CallWith("NextItem", [&] { PushSavedList(); }), 0);
  EXPECT_EQ(VmGetTop(L), 2);
}

TEST_F(BaseFunctions, IPairsStartsAtIndexOneUnlikeTheListFunctions) {
  ASSERT_EQ(CallWith("IPairs", [&] { PushList({S("zero"), S("one"), S("two")}); }), 0);
  ASSERT_EQ(VmGetTop(L), 3);
  // With the table alone, IPairs gives a function, the table and the starting index 0. That
  // function must be the one stored under the global "ipairs".
  PushGlobalFunction(L, "ipairs");
  EXPECT_TRUE(VmRawEqual(L, 1, -1));
  EXPECT_EQ(VmToNumber(L, 3), 0);

  // The loop's steps: from the 0 that IPairs gives, index 1 comes first and index 0 is never visited.
  std::vector<std::string> visited;
  for (int index = 0;; ++index) {
    // With an index as second argument the same command acts as the loop's step and gives the next
    // index and its item. For the three items here, 0 gives 1 and "one", 1 gives 2 and "two", and
    // 2 gives no results because index 3 is nil.
    ASSERT_EQ(CallWith("IPairs", [&] { PushSavedList(), VmPushNumber(L, index); }), 0);
    if (VmGetTop(L) == 0) break;
    ASSERT_EQ(VmGetTop(L), 2);
    EXPECT_EQ(VmToNumber(L, 1), index + 1);
    visited.push_back(StringAt(2));
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"one", "two"}));
}

TEST_F(BaseFunctions, IPairsPastTheLargestIndexEndsTheLoop) {
  // The step after the largest integer index has nowhere to go: the loop ends instead of wrapping around.
  for (const double index : {2147483647.0, 1e300, std::numeric_limits<double>::infinity()}) {
    VmSetTop(L, 0);
    // 2147483647 is the largest 32-bit signed integer, so adding one would leave the range; 1e300
    // and infinity are beyond it from the start. All three must give no results and status 0.
    ASSERT_EQ(CallWith("IPairs", [&] { PushList({S("zero"), S("one")}), VmPushNumber(L, index); }), 0) << index;
    EXPECT_EQ(VmGetTop(L), 0) << index;
  }
}

TEST_F(BaseFunctions, MetatablesAreSetReadAndProtected) {
  // t has no metatable: nil.
  ASSERT_EQ(CallWith("GetMetaTable", [&] { PushList({}); }), 0);
  ASSERT_EQ(VmGetTop(L), 1);
  EXPECT_EQ(VmType(L, 1), kVmTagNil);

  // SetMetaTable gives the table back; GetMetaTable then gives the metatable.
  VmSetTop(L, 0);
  // The metatable is kept in the global "m", so the same table can be pushed again after a call
  // has emptied the stack.
  VmPushString(L, "m");
  VmNewTable(L);
  VmRawSet(L, kVmGlobalsIndex);
  auto pushMeta = [&] {
    VmPushString(L, "m");
    VmRawGet(L, kVmGlobalsIndex);
  };
  ASSERT_EQ(CallWith("SetMetaTable", [&] { PushSavedList(), pushMeta(); }), 0);
  ASSERT_EQ(VmGetTop(L), 1);
  PushSavedList();
  // Compares identity, so a copy of the table would fail here.
  EXPECT_TRUE(VmRawEqual(L, 1, 2));
  ASSERT_EQ(CallWith("GetMetaTable", [&] { PushSavedList(); }), 0);
  pushMeta();
  EXPECT_TRUE(VmRawEqual(L, 1, 2));

  // Nil removes it; a number is neither a table nor nil.
  ASSERT_EQ(CallWith("SetMetaTable", [&] { PushSavedList(), VmPushNil(L); }), 0);
  ASSERT_EQ(CallWith("GetMetaTable", [&] { PushSavedList(); }), 0);
  EXPECT_EQ(VmType(L, 1), kVmTagNil);
  EXPECT_EQ(CallWith("SetMetaTable", [&] { PushSavedList(), VmPushNumber(L, 1); }), kErrTableOrNilExpected);
  // The text "m" is not looked up as the name of a global; it is refused like the number.
  EXPECT_EQ(CallWith("SetMetaTable", [&] { PushSavedList(), VmPushString(L, "m"); }), kErrTableOrNilExpected);

  // A metatable with a "__metatable" field: GetMetaTable gives the field, and the metatable cannot change.
  VmSetTop(L, 0);
  pushMeta();
  VmPushString(L, "__metatable");
  VmPushString(L, "locked");
  // Changes "m" directly while it is not attached to "t", whose metatable was removed above.
  // Attaching it next therefore still succeeds, and the protection applies from then on.
  VmRawSet(L, 1);
  VmSetTop(L, 0);
  ASSERT_EQ(CallWith("SetMetaTable", [&] { PushSavedList(), pushMeta(); }), 0);
  ASSERT_EQ(CallWith("GetMetaTable", [&] { PushSavedList(); }), 0);
  EXPECT_EQ(StringAt(1), "locked");
  // Protection depends on the metatable already attached, so both removing it with nil and
  // replacing it with a fresh table fail.
  EXPECT_EQ(CallWith("SetMetaTable", [&] { PushSavedList(), VmPushNil(L); }), kErrCannotChangeProtectedMetatable);
  EXPECT_EQ(CallWith("SetMetaTable", [&] { PushSavedList(), VmNewTable(L); }), kErrCannotChangeProtectedMetatable);
}

TEST_F(BaseFunctions, RawAccessBypassesMetamethods) {
  // A metatable whose __index answers every missing key.
  VmSetTop(L, 0);
  PushList({});
  VmNewTable(L);
  VmPushString(L, "__index");
  VmNewTable(L);
  VmPushString(L, "k");
  VmPushString(L, "from meta");
  // At this point -3 is the inner table, which receives "k". After that pair is gone, -3 in the
  // next line is the metatable, which receives the inner table as "__index".
  VmRawSet(L, -3);
  VmRawSet(L, -3);
  VmSetMetatable(L, 1);
  ASSERT_EQ(CallWith("RawGet", [&] { PushSavedList(), VmPushString(L, "k"); }), 0);
  ASSERT_EQ(VmGetTop(L), 1);
  // An ordinary read of "k" would find "from meta" through "__index"; the raw read sees that the
  // table itself has no such key.
  EXPECT_EQ(VmType(L, 1), kVmTagNil);

  ASSERT_EQ(CallWith("RawSet", [&] { PushSavedList(), VmPushString(L, "k"), VmPushNumber(L, 4); }), 0);
  ASSERT_EQ(VmGetTop(L), 1);
  PushSavedList();
  // RawSet returns the table it was given, not the value it stored.
  EXPECT_TRUE(VmRawEqual(L, 1, 2));
  ASSERT_EQ(CallWith("RawGet", [&] { PushSavedList(), VmPushString(L, "k"); }), 0);
  EXPECT_EQ(VmToNumber(L, 1), 4);

  // Raw comparison converts nothing: the number 1 and the text "1" differ, while equal texts
  // match.
  const CommandCase cases[] = {
      {"RawEqual", {N(1), N(1)}, {N(1)}},
      {"RawEqual", {S("a"), S("a")}, {N(1)}},
      {"RawEqual", {N(1), S("1")}, {N(0)}},
      {"RawEqual", {Nil(), Nil()}, {N(1)}},
      {"RawGet", {N(1), N(1)}, {}, kErrTableExpectedInArgument},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(Label(c));
    Check(c);
  }
  // Two empty tables have the same contents but are different objects, so the answer is 0.
  ASSERT_EQ(CallWith("RawEqual", [&] { VmNewTable(L), VmNewTable(L); }), 0);
  EXPECT_EQ(VmToNumber(L, 1), 0);
}

int gOrphanCalls = 0;
uint32_t gOrphanKinds = 0;
// Stands in for the layer routine and notes each call and its argument, so the test can see when
// the collector command reaches it.
void RecordOrphans(uint32_t kinds) {
  ++gOrphanCalls;
  gOrphanKinds = kinds;
}

TEST_F(BaseFunctions, CollectGarbageSetsTheThresholdAndFreesOrphans) {
  ASSERT_EQ(Call("GCInfo", {}), 0);
  ASSERT_EQ(VmGetTop(L), 2);
  EXPECT_GT(VmToNumber(L, 1), 0);
  // The second result must match the threshold that the VM itself reports.
  EXPECT_EQ(VmToNumber(L, 2), VmGetGCThreshold(L));

  // Without the layer routine there is nothing to free, and the call still works.
  ASSERT_EQ(Call("CollectGarbage", {}), 0);
  SetFreeOrphanedObjectsHook(RecordOrphans);
  // Reset here so that the checks below count only the calls made with the hook in place.
  gOrphanCalls = 0;
  ASSERT_EQ(Call("CollectGarbage", {N(5000)}), 0);
  EXPECT_EQ(VmGetGCThreshold(L), 5000u);
  EXPECT_EQ(gOrphanCalls, 1);
  EXPECT_EQ(gOrphanKinds, 15u);
  ASSERT_EQ(Call("CollectGarbage", {N(0)}), 0);  // collects at once
  EXPECT_EQ(gOrphanCalls, 2);
  // Removes the hook again, so that it does not stay set for tests that run later in this process.
  SetFreeOrphanedObjectsHook(nullptr);
  EXPECT_EQ(Call("GCInfo", {N(1)}), kErrTooManyArguments);
}

TEST_F(BaseFunctions, ErrorKeepsTheScriptsTextVerbatim) {
  // The text with percent signs shows that the message is not treated as a format: its directives
  // must come out unchanged, both in the stored error text and in the formatted message. The empty
  // text must stay empty too.
  for (const char* text : {"Disk full", "%s%s%n %ld", ""}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(Call("Error", {S(text)}), kErrScriptMessage);
    EXPECT_STREQ(gErrorState.text, text);
    EXPECT_EQ(FormatErrorMessage(L, kErrScriptMessage, nullptr, nullptr), text);
  }
  EXPECT_EQ(Call("Error", {}), kErrNotEnoughArguments);
}

TEST_F(BaseFunctions, GetConstantReadsNamedConstants) {
  // The name needs its leading "#": without it the call is a usage error, while an unknown name
  // with "#" is reported as not found. The 9 for "#lightuserdata" equals the number GetType gives
  // for a pointer.
  const CommandCase cases[] = {
      {"GetConstant", {S("#CLIPBOARD_IMAGE")}, {N(2)}},
      {"GetConstant", {S("#lightuserdata")}, {N(9)}},
      {"GetConstant", {S("#PRGTYPE_PROGRAM")}, {N(2)}},
      {"GetConstant", {S("#NO_SUCH_CONSTANT")}, {}, kErrConstantNotFound},
      {"GetConstant", {S("CLIPBOARD_IMAGE")}, {}, kErrWrongUsage},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(Label(c));
    Check(c);
  }
}

TEST_F(BaseFunctions, GetVersionDescribesThePlatformThatRuns) {
  ASSERT_EQ(Call("GetVersion", {N(1)}), 0);  // the argument is not read
  ASSERT_EQ(VmGetTop(L), 1);
  const std::pair<const char*, const char*> fields[] = {
      {"application", "CorvalunePlayer"}, {"version", "4.5"},    {"version_date", "02.01.10"}, {"kernel", "4.5"},
      {"kernel_date", "02.01.10"},        {"platform", "Linux"},
  };
  for (const auto& [key, value] : fields) {
    VmPushString(L, key);
    VmRawGet(L, 1);
    EXPECT_EQ(StringAt(-1), value) << key;
    // Removes the field just read and keeps the result table at index 1 for the next lookup.
    VmSetTop(L, 1);
  }
  VmPushString(L, "beta");
  VmRawGet(L, 1);
  // The type is checked apart from the value, since "beta" must be a number and not a text that
  // converts to 0.
  EXPECT_EQ(VmType(L, -1), kVmTagNumber);
  EXPECT_EQ(VmToNumber(L, -1), 0);

  ASSERT_EQ(Call("GetSystemInfo", {}), 0);
  ASSERT_EQ(VmGetTop(L), 1);
  // Nil as the key asks VmNext for the first entry; a return of 0 means there is none.
  VmPushNil(L);
  EXPECT_EQ(VmNext(L, 1), 0);  // empty
}

TEST_F(BaseFunctions, WithoutStartUpRecordsTheCommandLineIsEmpty) {
  ASSERT_EQ(Call("GetCommandLine", {}), 0);
  ASSERT_EQ(VmGetTop(L), 2);
  EXPECT_EQ(VmType(L, 1), kVmTagTable);
  EXPECT_EQ(VmToNumber(L, 2), 0);
}

TEST_F(BaseFunctions, GetCommandLineListsTheOptionsStartUpDidNotKnow) {
  auto config = std::make_unique<qzCmdLineConfig>();
  char name1[] = "level", value1[] = "3", name2[] = "fast";
  // The options form a linked list, so the last one is declared first and the first then points to
  // it. This one has no value, which must appear as an empty "param" and not as nil.
  qzScriptArgument second{nullptr, name2, nullptr};
  qzScriptArgument first{&second, name1, value1};
  config->scriptArguments = &first;
  // The registry gets a plain pointer, so the record and the local options it links to must stay
  // alive during the call. The pointer is set back to null at the end, before they go out of
  // scope.
  VmSetRegistryPointer(L, "clargs", config.get());
  ASSERT_EQ(Call("GetCommandLine", {}), 0);
  ASSERT_EQ(VmGetTop(L), 2);
  EXPECT_EQ(VmToNumber(L, 2), 2);
  const std::pair<const char*, const char*> want[] = {{"level", "3"}, {"fast", ""}};
  for (int i = 0; i < 2; ++i) {
    VmRawGetIndex(L, 1, i);
    ASSERT_EQ(VmType(L, -1), kVmTagTable) << i;
    VmPushString(L, "arg");
    VmRawGet(L, -2);
    EXPECT_EQ(StringAt(-1), want[i].first);
    VmPushString(L, "param");
    // The text read for "arg" still lies above the entry, so the entry is one place deeper than
    // for the first lookup: -3 instead of -2.
    VmRawGet(L, -3);
    EXPECT_EQ(StringAt(-1), want[i].second);
    VmSetTop(L, 2);
  }
  // Two options fill indices 0 and 1, so index 2 must be nil for the list to end where the count
  // says.
  VmRawGetIndex(L, 1, 2);
  EXPECT_EQ(VmType(L, -1), kVmTagNil);
  VmSetRegistryPointer(L, "clargs", nullptr);
}

TEST_F(BaseFunctions, GetProgramInfoTellsHowTheAppletCame) {
  auto config = std::make_unique<qzCmdLineConfig>();
  std::strcpy(config->executablePath, "/opt/corvalune/corvalune");
  VmSetRegistryPointer(L, "clargs", config.get());

  // An applet file named on the command line.
  std::strcpy(config->appletPath, "/home/u/demo.qza");
  config->fileIsApplet = 1;
  ASSERT_EQ(Call("GetProgramInfo", {}), 0);
  // For an applet given as its own file there are three results: the kind 1, the applet's path and
  // the program's path.
  ASSERT_EQ(VmGetTop(L), 3);
  EXPECT_EQ(VmToNumber(L, 1), 1);
  EXPECT_EQ(StringAt(2), "/home/u/demo.qza");
  EXPECT_EQ(StringAt(3), "/opt/corvalune/corvalune");

  // A file that is no applet counts as a script.
  config->fileIsApplet = 0;
  ASSERT_EQ(Call("GetProgramInfo", {}), 0);
  EXPECT_EQ(VmToNumber(L, 1), 0);

  // The applet appended to the program: the kind and the program's path alone.
  std::strcpy(config->appletPath, config->executablePath);
  config->fileIsApplet = 1;
  ASSERT_EQ(Call("GetProgramInfo", {}), 0);
  ASSERT_EQ(VmGetTop(L), 2);
  EXPECT_EQ(VmToNumber(L, 1), 2);
  EXPECT_EQ(StringAt(2), "/opt/corvalune/corvalune");
  VmSetRegistryPointer(L, "clargs", nullptr);
}

}  // namespace
