// Sort: the quicksort engine on plain arrays (every permutation of small inputs, orders that are none, errors of
// the comparison), and the command on script tables, judged by python3's sorted() on random tables.
#include "libs/system/sort.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "libs/command_call.h"

namespace {

// Integers compared by a function of the test; every index the engine names is checked against the range.
class VectorItems final : public SortItems {
 public:
  using Order = std::function<int(int, int, bool*)>;
  // The vector is held by reference: the sort works on the caller's own vector, which must outlive
  // this object and holds the result afterwards.
  VectorItems(std::vector<int>& v, Order order) : v_(v), order_(std::move(order)) {}
  // Either index may be kQzSortPivot, which Value answers from the saved copy. The order's return
  // code is passed on untouched, so a test can feed any error into the engine.
  int Before(int64_t a, int64_t b, bool* before) override {
    ++comparisons;
    return order_(Value(a), Value(b), before);
  }
  void Swap(int64_t a, int64_t b) override {
    Check(a);
    Check(b);
    std::swap(v_[static_cast<size_t>(a)], v_[static_cast<size_t>(b)]);
  }
  // Keeps the value, not the index, so the pivot stays the same when later swaps move the item it
  // was read from.
  void SetPivot(int64_t i) override { pivot_ = Value(i); }
  int64_t comparisons = 0;
  bool outOfRange = false;

 private:
  // The flag is never cleared, so one look at it after the sort covers every index the engine
  // used.
  void Check(int64_t i) {
    if (i < 0 || i >= static_cast<int64_t>(v_.size())) outOfRange = true;
  }
  // The pivot index is answered before the range check because it is no position in the vector and
  // would otherwise count as out of range.
  int Value(int64_t i) {
    if (i == kQzSortPivot) return pivot_;
    Check(i);
    return outOfRange ? 0 : v_[static_cast<size_t>(i)];
  }
  std::vector<int>& v_;
  Order order_;
  int pivot_ = 0;
};

// A strict order: for equal items neither comes before the other, as the engine may compare an
// item with its equal.
int Less(int a, int b, bool* before) {
  *before = a < b;
  return 0;
}

TEST(QuickSort, SortsEveryPermutationOfSmallInputsWithAndWithoutEqualItems) {
  for (int n = 0; n <= 8; ++n) {
    // The three passes take all items different, about half as many values as items, and all items
    // equal. For n = 5 and 3 values the items are 0, 1, 2, 0, 1, sorted to 0, 0, 1, 1, 2.
    for (int distinct : {n, (n + 1) / 2, 1}) {
      std::vector<int> start(static_cast<size_t>(n));
      // For n = 0 the number of values is 0 too; the test on distinct keeps the remainder from
      // ever dividing by it.
      for (int i = 0; i < n; ++i) start[static_cast<size_t>(i)] = distinct > 0 ? i % distinct : 0;
      // next_permutation reaches every arrangement only when it begins with the sorted one. The
      // same sorted vector is the expected result of each sort.
      std::sort(start.begin(), start.end());
      std::vector<int> p = start;
      do {
        // The sort gets a copy, since next_permutation has to continue from the unsorted
        // arrangement in p.
        std::vector<int> v = p;
        VectorItems items(v, Less);
        ASSERT_EQ(QuickSort(items, n), 0);
        ASSERT_FALSE(items.outOfRange);
        ASSERT_EQ(v, start) << "n " << n;
      } while (std::next_permutation(p.begin(), p.end()));
    }
  }
}

TEST(QuickSort, StaysNearNLogNOnOrderedAndFlatInputs) {
  const int n = 100000;
  // The inputs are ascending, descending, all equal, and random with at most 1000 different
  // values, so that the last also has many duplicates.
  std::vector<std::vector<int>> inputs(4, std::vector<int>(n));
  std::iota(inputs[0].begin(), inputs[0].end(), 0);
  // Counting up through reverse iterators leaves 99999 at the front and 0 at the back.
  std::iota(inputs[1].rbegin(), inputs[1].rend(), 0);
  std::fill(inputs[2].begin(), inputs[2].end(), 7);
  std::mt19937 random(5);
  for (int& x : inputs[3]) x = static_cast<int>(random() % 1000);
  for (std::vector<int>& v : inputs) {
    VectorItems items(v, Less);
    ASSERT_EQ(QuickSort(items, n), 0);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    // The bound is 3 * 100000 * 17 = 5,100,000 comparisons. A sort that went quadratic on one of
    // the inputs would need thousands of millions.
    EXPECT_LT(items.comparisons, 3 * n * 17);  // 17 > log2(100000)
  }
}

TEST(QuickSort, AnOrderThatIsNoneStopsInsideTheRange) {
  // Claims that a comes before b and also b before a, and even that an item comes before itself,
  // so a scan that relies on the pivot to stop it would run past the end.
  const auto always = [](int, int, bool* before) {
    *before = true;
    return 0;
  };
  for (int n = 0; n <= 40; ++n) {
    std::vector<int> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), 0);
    VectorItems items(v, always);
    const int rc = QuickSort(items, n);
    // Ranges of up to three items finish without noticing the contradiction; from four items on
    // the engine has to report it.
    EXPECT_EQ(rc, n < 4 ? 0 : kErrInvalidOrderFunction) << n;
    EXPECT_FALSE(items.outOfRange) << n;
    // Where the items end up is left open. Sorting them again only shows that 0 to n - 1 are all
    // still there once each.
    std::sort(v.begin(), v.end());
    for (int i = 0; i < n; ++i) EXPECT_EQ(v[static_cast<size_t>(i)], i);
  }
}

TEST(QuickSort, AnErrorOfTheComparisonEndsTheSortWithItsCode) {
  // The failure has to be reached for the test to pass, so the largest value also relies on 200
  // items taking at least 400 comparisons.
  for (int failAt : {1, 2, 5, 50, 400}) {
    std::vector<int> v(200);
    std::mt19937 random(static_cast<unsigned>(failAt));
    for (int& x : v) x = static_cast<int>(random() % 50);
    std::vector<int> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    int calls = 0;
    VectorItems items(v, [&](int a, int b, bool* before) {
      // Fails without writing *before, so the engine must look at the code first and not use the
      // answer.
      if (++calls == failAt) return 4242;
      *before = a < b;
      return 0;
    });
    EXPECT_EQ(QuickSort(items, 200), 4242);
    std::sort(v.begin(), v.end());
    EXPECT_EQ(v, sorted);  // nothing lost or doubled
  }
}

// ---- the command

// Comparators as a script defines them.
const char* const kComparators = R"(
.function desc
.params 2
    .bool 2, lt 1, 0
    RETURN 2, 2
.end
.function asc
.params 2
    .bool 2, lt 0, 1
    RETURN 2, 2
.end
.function one
.params 2
    LOADK 2, #1
    RETURN 2, 2
.end
    .closure 0, desc
    SETGLOBAL 0, "desc"
    .closure 0, asc
    SETGLOBAL 0, "asc"
    .closure 0, one
    SETGLOBAL 0, "one"
    RETURN 0, 1
)";

// Native comparators are plain functions without state of their own, so the count and the failing
// call live here. The count is raised before it is compared, so a gFailAt of 0 or -1 never
// matches.
int gComparisons = 0;
int gFailAt = 0;
// A comparator that answers the boolean True.
int AlwaysTrue(qzVmState* L) {
  // Room is made first because the value is written straight into the slot at the top; only then
  // does the top move over it.
  VmCheckStack(L, 1);
  VmSetBoolean(L->top, 1);
  VmIncrementTop(L);
  return 1;
}
// A native comparator that raises an error at its gFailAt-th call.
int FailingLess(qzVmState* L) {
  // Raises the error from inside the comparator, whereas RefusingLess hands the code back as its
  // return value. The command must end with the same status either way.
  if (++gComparisons == gFailAt) VmRaiseError(L, kErrWrongUsage);
  // Answers with the number 1 or 0 and not a boolean, because the sort reads True as "not before".
  VmPushNumber(L, VmLessThan(L, 1, 2, 1) ? 1 : 0);
  return 1;
}
// A native comparator that returns an error code at its gFailAt-th call.
int RefusingLess(qzVmState* L) {
  if (++gComparisons == gFailAt) return kErrWrongUsage;
  VmPushNumber(L, VmLessThan(L, 1, 2, 1) ? 1 : 0);
  return 1;
}

// One item as a line: "n" and the number in 17 digits, or "s" and the bytes in hexadecimal.
std::string Describe(const ScriptValue& v) {
  // 17 significant digits tell any two different doubles apart, so comparing the lines is as
  // strict as comparing the numbers.
  char buf[64];
  switch (v.kind) {
    case ScriptValue::kNumber: std::snprintf(buf, sizeof buf, "n %.17g", v.number); return buf;
    case ScriptValue::kString: {
      std::string s = "s ";
      // The unsigned type matters for Latin-1 bytes: as a signed char, 0xe9 would be widened and
      // print as ffffffe9.
      for (unsigned char c : v.text) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        s += buf;
      }
      return s;
    }
    case ScriptValue::kNil: return "nil";
    case ScriptValue::kBool: return v.number != 0 ? "true" : "false";
  }
  return "";
}

std::vector<std::string> Describe(const std::vector<ScriptValue>& items) {
  std::vector<std::string> lines;
  for (const ScriptValue& v : items) lines.push_back(Describe(v));
  return lines;
}

// python3's sorted() of the items (numbers or byte strings), ascending.
std::vector<std::string> PythonSorted(const std::vector<ScriptValue>& items) {
  // The process id in both file names keeps test processes running side by side from overwriting
  // each other's files.
  const std::string input = ::testing::TempDir() + "sort_items_" + std::to_string(getpid()) + ".txt";
  {
    // The inner block closes the stream, so all lines are on disk before python3 reads them.
    std::ofstream out(input);
    for (const std::string& line : Describe(items)) out << line << "\n";
  }
  // The key serves only to order the lines, which are printed back as they came in. The output can
  // therefore be compared directly with Describe, with no number formatted by Python in between.
  const std::string program =
      "import sys\n"
      "def key(l):\n"
      "    k, v = l.split(' ', 1) if ' ' in l else (l[0], '')\n"
      "    return float(v) if k == 'n' else bytes.fromhex(v)\n"
      "lines = [l.rstrip('\\n') for l in sys.stdin]\n"
      "for l in sorted(lines, key=key): print(l)\n";
  const std::string script = ::testing::TempDir() + "sort_peer_" + std::to_string(getpid()) + ".py";
  // The temporary stream is closed at the end of this statement, before the script is started.
  std::ofstream(script) << program;
  std::vector<std::string> lines;
  FILE* p = popen(("python3 " + script + " < " + input).c_str(), "r");
  if (p != nullptr) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
      std::string line(buf);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      lines.push_back(line);
    }
    EXPECT_EQ(pclose(p), 0);
  }
  std::remove(input.c_str());
  std::remove(script.c_str());
  return lines;
}

class SortCommand : public CommandTest {
 protected:
  // The base class must be set up first, since it provides the state the script runs in. The
  // script and AddCommand leave the comparators as globals, where SortTable finds them by name.
  void SetUp() override {
    CommandTest::SetUp();
    ASSERT_EQ(Run(kComparators), 0);
    AddCommand("failingless", FailingLess);
    AddCommand("refusingless", RefusingLess);
    AddCommand("alwaystrue", AlwaysTrue);
    gComparisons = 0;
    gFailAt = 0;
  }
  // Global "t" becomes a table of the items at keys 0, 1, ...
  void SetTable(const std::vector<ScriptValue>& items) {
    // From the empty stack the name lands at index 1 and the table at index 2, which is the index
    // the loop stores into. The final raw set takes both as key and value.
    VmSetTop(L, 0);
    VmPushString(L, "t");
    VmNewTable(L);
    for (size_t i = 0; i < items.size(); ++i) {
      // A nil item is simply not stored. The key stays a gap, which is where the command's count
      // ends.
      if (items[i].kind == ScriptValue::kNil) continue;
      PushValue(items[i]);
      VmRawSetIndex(L, 2, static_cast<int>(i));
    }
    VmRawSet(L, kVmGlobalsIndex);
  }
  // Items 0 .. n - 1 of "t".
  std::vector<ScriptValue> Items(size_t n) {
    std::vector<ScriptValue> items;
    VmSetTop(L, 0);
    VmPushString(L, "t");
    VmGetTable(L, kVmGlobalsIndex);
    for (size_t i = 0; i < n; ++i) {
      VmRawGetIndex(L, 1, static_cast<int>(i));
      switch (VmType(L, -1)) {
        case kVmTagNumber: items.push_back(N(VmToNumber(L, -1))); break;
        case kVmTagString: items.push_back(S(StringAt(-1))); break;
        case kVmTagBoolean: items.push_back(B(VmToBoolean(L, -1))); break;
        default: items.push_back(Nil()); break;
      }
      // Drops the value just read and keeps the table at index 1 for the next round.
      VmSetTop(L, 1);
    }
    return items;
  }
  // Sort(t[, the global function of that name]): the call's status.
  int SortTable(const char* comparator = nullptr) {
    // The function goes on the stack first and its arguments after it; each name pushed is
    // replaced by the global it names.
    VmSetTop(L, 0);
    VmPushString(L, "sort");
    VmGetTable(L, kVmGlobalsIndex);
    VmPushString(L, "t");
    VmGetTable(L, kVmGlobalsIndex);
    if (comparator != nullptr) {
      VmPushString(L, comparator);
      VmGetTable(L, kVmGlobalsIndex);
    }
    // A result count of -1 keeps whatever the command returns, which lets Sorted check that it
    // returns nothing.
    return VmProtectedCall(L, comparator != nullptr ? 2 : 1, -1, 0);
  }
  std::vector<std::string> Sorted(const std::vector<ScriptValue>& items, const char* comparator = nullptr) {
    SetTable(items);
    EXPECT_EQ(SortTable(comparator), 0);
    EXPECT_EQ(VmGetTop(L), 0);  // no results
    return Describe(Items(items.size()));
  }
};

std::vector<ScriptValue> RandomNumbers(std::mt19937& random, size_t n) {
  std::vector<ScriptValue> items;
  for (size_t i = 0; i < n; ++i) {
    const int kind = static_cast<int>(random() % 3);
    // The remainder becomes an int before 20 is taken away. In unsigned arithmetic 5 - 20 would
    // wrap to 4294967281 instead of giving -15.
    if (kind == 0) items.push_back(N(static_cast<double>(static_cast<int>(random() % 41) - 20)));  // duplicates
    else if (kind == 1) items.push_back(N(std::ldexp(static_cast<double>(random()), -16) - 30000.0));
    else items.push_back(N(static_cast<double>(random()) * 1e9));
  }
  return items;
}

std::vector<ScriptValue> RandomStrings(std::mt19937& random, size_t n) {
  std::vector<ScriptValue> items;
  for (size_t i = 0; i < n; ++i) {
    // One to six characters, never none: without a comparator an empty text would end the count
    // early.
    std::string s(1 + random() % 6, ' ');
    // A small alphabet for shared prefixes and duplicates, with both cases and Latin-1 letters.
    static const char kAlphabet[] = "aAbB\xe9\xc9z0 ";
    // The size less one leaves out the terminating zero byte of the array.
    for (char& c : s) c = kAlphabet[random() % (sizeof kAlphabet - 1)];
    items.push_back(S(s));
  }
  return items;
}

TEST_F(SortCommand, AgreesWithPythonsSorted) {
  std::mt19937 random(16);
  for (size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 17u, 200u, 1000u}) {
    for (bool strings : {false, true}) {
      const std::vector<ScriptValue> items = strings ? RandomStrings(random, n) : RandomNumbers(random, n);
      SCOPED_TRACE(std::to_string(n) + (strings ? " strings" : " numbers"));
      const std::vector<std::string> ascending = PythonSorted(items);
      // Stops here when python3 gave no or too few lines, rather than blaming the sort for the
      // difference.
      ASSERT_EQ(ascending.size(), n);
      EXPECT_EQ(Sorted(items), ascending);
      EXPECT_EQ(Sorted(items, "asc"), ascending);
      // Equal items print alike, so the descending order is the ascending one reversed.
      EXPECT_EQ(Sorted(items, "desc"), std::vector<std::string>(ascending.rbegin(), ascending.rend()));
    }
  }
}

TEST_F(SortCommand, TheCountEndsAtNilAndWithoutAFunctionAtAnEmptyText) {
  // The empty text at key 2 ends the count at two, so only "c" and "b" trade places and "a" is not
  // touched. With a comparator, as in the next check, all four take part.
  EXPECT_EQ(Sorted({S("c"), S("b"), S(""), S("a")}), Describe({S("b"), S("c"), S(""), S("a")}));
  EXPECT_EQ(Sorted({S("c"), S("b"), S(""), S("a")}, "asc"), Describe({S(""), S("a"), S("b"), S("c")}));
  EXPECT_EQ(Sorted({N(3), N(1), Nil(), N(0)}), Describe({N(1), N(3), Nil(), N(0)}));
  // A nil at key 0 makes the count zero, so the items after it stay as they are.
  EXPECT_EQ(Sorted({Nil(), N(3), N(1)}), Describe({Nil(), N(3), N(1)}));
}

TEST_F(SortCommand, AComparatorThatReturnsTrueMeansNeverBefore) {
  // True converts to 0: no item comes before another. Up to three items keep their order; the partition of
  // longer ranges still moves the pivot, so the order is what the algorithm's swaps leave.
  EXPECT_EQ(Sorted({N(3), N(1), N(2)}, "alwaystrue"), Describe({N(3), N(1), N(2)}));
  EXPECT_EQ(Sorted({N(1), N(2), N(3), N(4), N(5)}, "alwaystrue"), Describe({N(1), N(4), N(3), N(2), N(5)}));
}

TEST_F(SortCommand, AComparatorThatIsNoOrderGives1362) {
  SetTable({N(1), N(2), N(3), N(4), N(5)});
  // This comparator answers 1 for every pair, and five items are enough for the engine to notice.
  EXPECT_EQ(SortTable("one"), kErrInvalidOrderFunction);
  std::vector<ScriptValue> items = Items(5);
  std::vector<double> numbers;
  for (const ScriptValue& v : items) numbers.push_back(v.number);
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<double>{1, 2, 3, 4, 5}));
}

TEST_F(SortCommand, AComparatorsErrorEndsTheSortAndLeavesEveryItem) {
  std::mt19937 random(3);
  const std::vector<ScriptValue> items = RandomNumbers(random, 300);
  std::vector<std::string> all = Describe(items);
  std::sort(all.begin(), all.end());
  for (const char* comparator : {"failingless", "refusingless"}) {
    for (int failAt : {1, 7, 900}) {
      SCOPED_TRACE(std::string(comparator) + " " + std::to_string(failAt));
      gComparisons = 0;
      gFailAt = failAt;
      // The table is filled anew each time, as the failed sort before it may have left the items
      // partly moved.
      SetTable(items);
      EXPECT_EQ(SortTable(comparator), kErrWrongUsage);
      // The order after a failure is open, so both sides are sorted as lines and compared for
      // content only.
      std::vector<std::string> left = Describe(Items(items.size()));
      std::sort(left.begin(), left.end());
      EXPECT_EQ(left, all);
    }
  }
  // Without a failure the native comparator sorts as the script's.
  gComparisons = 0;
  gFailAt = -1;
  EXPECT_EQ(Sorted(items, "failingless"), PythonSorted(items));
}

TEST_F(SortCommand, RefusesWhatItCannotSort) {
  SetTable({N(2), S("a"), N(1)});
  // Any nonzero status will do here; the code for comparing a number with a text is not pinned
  // down.
  EXPECT_NE(SortTable(), 0);  // numbers and texts have no order
  const CommandCase cases[] = {
      {"Sort", {}, {}, kErrNotEnoughArguments},
      {"Sort", {N(5)}, {}, kErrTableExpectedInArgument},
  };
  for (const CommandCase& c : cases) Check(c);
  // The call is built by hand to pass a real table first and a number where the comparator
  // belongs.
  VmSetTop(L, 0);
  VmPushString(L, "sort");
  VmGetTable(L, kVmGlobalsIndex);
  VmNewTable(L);
  VmPushNumber(L, 1);
  EXPECT_EQ(VmProtectedCall(L, 2, -1, 0), kErrFunctionExpectedInArgument);
}

}  // namespace
