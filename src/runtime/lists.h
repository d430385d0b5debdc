// Doubly linked lists with sentinel nodes. Every listed record starts with a qzNode.
//
// The list holds its two sentinels itself: `headNode` (pred always null, succ = first node) and `tailNode`
// (succ always null, pred = last node). Walking: start at ListHead() and stop at the node whose succ is null.
// A list refers to itself, so it is never copied; a record holding one must be given NewList() before use.
#pragma once

struct qzNode {
  qzNode* succ;
  qzNode* pred;
};

struct qzList {
  qzNode headNode;
  qzNode tailNode;

  qzList() = default;
  qzList(const qzList&) = delete;
  qzList& operator=(const qzList&) = delete;
};

void NewList(qzList* list);
void AddHead(qzList* list, qzNode* node);
void AddTail(qzList* list, qzNode* node);
// Unlinks the node from whatever list holds it; the node's own links are left as they were.
void RemoveNode(qzNode* node);
// Inserts after `pred`; null inserts at the head, the list's tail sentinel inserts at the tail.
void InsertNode(qzList* list, qzNode* node, qzNode* pred);
// Unlink and return the first / last node, or null when the list is empty.
qzNode* RemoveHeadNode(qzList* list);
qzNode* RemoveTailNode(qzList* list);

// First node (the tail sentinel when the list is empty) and last node (the head sentinel when empty).
inline qzNode* ListHead(qzList* list) { return list->headNode.succ; }
inline qzNode* ListTailPred(qzList* list) { return list->tailNode.pred; }
inline qzNode* ListTailSentinel(qzList* list) { return &list->tailNode; }
inline bool IsListEmpty(const qzList* list) { return list->headNode.succ == &list->tailNode; }
