/*
 * Exercises the allocation helpers and the doubly linked lists built on nodes embedded in the
 * records. The list tests link items through their nodes, then walk the list in both directions,
 * since a wrong succ or pred link may show from one side alone. Both walks end at a sentinel,
 * which is recognised by its null link and carries no item. NewList has to run before any other
 * list call.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/memory.h"
#include "runtime/lists.h"

namespace {

TEST(Memory, ZeroSizeGivesNull) {
  EXPECT_EQ(AllocMemory(0, true), nullptr);
  EXPECT_EQ(AllocMemory(0, false), nullptr);
  FreeMemory(nullptr);
}

TEST(Memory, ZeroFlagClearsTheBlock) {
  qzMemoryPtr<unsigned char> block(static_cast<unsigned char*>(AllocMemory(4096, true)));
  ASSERT_NE(block, nullptr);
  std::vector<unsigned char> zeros(4096, 0);
  EXPECT_EQ(std::memcmp(block.get(), zeros.data(), 4096), 0);
}

TEST(Memory, ArraysAreNullForNoElementsAndForSizesBeyondTheAddressSpace) {
  EXPECT_EQ(AllocArray<uint32_t>(0, true), nullptr);
  // The byte count, four times this element count, doesn't fit in size_t. The result must be null
  // and not a block of a wrapped size.
  EXPECT_EQ(AllocArray<uint32_t>(SIZE_MAX / 2, false), nullptr);
  qzMemoryPtr<uint32_t> block = AllocArray<uint32_t>(300, true);
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(block.get()[i], 0u);
}

TEST(Memory, OwnedTextIsACopyWithItsOwnTerminator) {
  const char source[] = "abcdef";
  // The view covers three of six letters and has no terminator at its end, so the copy must add
  // one; relying on the source would give "abcdef".
  qzTextPtr text = AllocText(std::string_view(source, 3));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text.get(), "abc");
  EXPECT_NE(text.get(), source);
  qzTextPtr empty = AllocText({});
  // Empty text is still a real block holding a terminator, unlike a request for zero bytes, which
  // gives null.
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty.get(), "");
}

struct Item {
  // Must stay the first member: the walks cast a node pointer straight to Item, which works
  // because both share one address.
  qzNode node;
  int value;
};

std::vector<int> Walk(qzList* list) {
  std::vector<int> out;
  // Tests the node's succ rather than the node itself, so the loop stops on the tail sentinel
  // before its value would be read as an Item.
  for (qzNode* n = ListHead(list); n->succ != nullptr; n = n->succ) out.push_back(reinterpret_cast<Item*>(n)->value);
  return out;
}

std::vector<int> WalkBackwards(qzList* list) {
  std::vector<int> out;
  for (qzNode* n = ListTailPred(list); n->pred != nullptr; n = n->pred)
    out.push_back(reinterpret_cast<Item*>(n)->value);
  return out;
}

TEST(Lists, EmptyListGivesNullFromBothEnds) {
  qzList list;
  NewList(&list);
  EXPECT_TRUE(IsListEmpty(&list));
  EXPECT_EQ(RemoveHeadNode(&list), nullptr);
  EXPECT_EQ(RemoveTailNode(&list), nullptr);
  Item a{{}, 1};
  AddTail(&list, &a.node);
  EXPECT_EQ(RemoveHeadNode(&list), &a.node);
  EXPECT_TRUE(IsListEmpty(&list));
  AddHead(&list, &a.node);
  EXPECT_EQ(RemoveTailNode(&list), &a.node);
  EXPECT_TRUE(IsListEmpty(&list));
  // On an empty list ListHead gives the tail sentinel and ListTailPred the head sentinel, never
  // null, which lets the walks start without an empty check.
  EXPECT_EQ(ListHead(&list)->succ, nullptr);
  EXPECT_EQ(ListTailPred(&list)->pred, nullptr);
}

TEST(Lists, InsertRemoveKeepBothDirectionsConsistent) {
  qzList list;
  NewList(&list);
  Item items[6];
  for (int i = 0; i < 6; ++i) items[i].value = i;
  AddTail(&list, &items[2].node);
  AddHead(&list, &items[0].node);
  InsertNode(&list, &items[1].node, &items[0].node);           // after a node
  InsertNode(&list, &items[4].node, ListTailSentinel(&list));  // tail sentinel appends
  InsertNode(&list, &items[3].node, &items[2].node);
  InsertNode(&list, &items[5].node, nullptr);  // null predecessor: head
  // The order grows as 2, then 0 2, 0 1 2, 0 1 2 4, 0 1 2 3 4, and finally 5 in front.
  EXPECT_EQ(Walk(&list), (std::vector<int>{5, 0, 1, 2, 3, 4}));
  EXPECT_EQ(WalkBackwards(&list), (std::vector<int>{4, 3, 2, 1, 0, 5}));
  // Takes out the first, a middle and the last node in turn, so unlinking is tried next to both
  // sentinels and between two items.
  RemoveNode(&items[5].node);
  RemoveNode(&items[2].node);
  RemoveNode(&items[4].node);
  EXPECT_EQ(Walk(&list), (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(WalkBackwards(&list), (std::vector<int>{3, 1, 0}));
  EXPECT_EQ(RemoveTailNode(&list), &items[3].node);
  EXPECT_EQ(RemoveHeadNode(&list), &items[0].node);
  EXPECT_EQ(Walk(&list), (std::vector<int>{1}));
  EXPECT_EQ(WalkBackwards(&list), (std::vector<int>{1}));
}

TEST(Lists, RecordFromAllocMemoryHoldsAList) {
  struct Owner {
    int id;
    qzList children;
  };
  auto owner = AllocRecord<Owner>();
  ASSERT_NE(owner, nullptr);
  // Sets up the list inside the record, at the address where it will stay.
  NewList(&owner->children);
  Item a{{}, 7};
  AddTail(&owner->children, &a.node);
  EXPECT_EQ(Walk(&owner->children), (std::vector<int>{7}));
}

}  // namespace
