/*
 * Keeps doubly linked lists between two sentinel nodes inside the list itself, so linking and
 * unlinking need no special case for an empty list. NewList must run before anything else. Nodes
 * belong to the caller; nothing here allocates or frees.
 */
#include "runtime/lists.h"

void NewList(qzList* list) {
  list->headNode.succ = &list->tailNode;
  list->headNode.pred = nullptr;
  list->tailNode.succ = nullptr;
  list->tailNode.pred = &list->headNode;
}

void AddHead(qzList* list, qzNode* node) {
  node->succ = list->headNode.succ;
  node->pred = &list->headNode;
  list->headNode.succ->pred = node;
  list->headNode.succ = node;
}

void AddTail(qzList* list, qzNode* node) {
  node->succ = &list->tailNode;
  node->pred = list->tailNode.pred;
  list->tailNode.pred->succ = node;
  list->tailNode.pred = node;
}

// The node must be in a list; its own links stay as they were.
void RemoveNode(qzNode* node) {
  node->pred->succ = node->succ;
  node->succ->pred = node->pred;
}

void InsertNode(qzList* list, qzNode* node, qzNode* pred) {
  if (pred == nullptr) {
    AddHead(list, node);
  } else if (pred->succ == nullptr) {
    // Only the tail sentinel has no successor, so passing it as pred means appending.
    AddTail(list, node);
  } else {
    node->succ = pred->succ;
    node->pred = pred;
    pred->succ = node;
    node->succ->pred = node;
  }
}

qzNode* RemoveHeadNode(qzList* list) {
  qzNode* node = list->headNode.succ;
  // A first node without a successor is the tail sentinel: the list is empty.
  if (node->succ == nullptr) return nullptr;
  list->headNode.succ = node->succ;
  node->succ->pred = &list->headNode;
  return node;
}

qzNode* RemoveTailNode(qzList* list) {
  qzNode* node = list->tailNode.pred;
  if (node->pred == nullptr) return nullptr;
  list->tailNode.pred = node->pred;
  node->pred->succ = &list->tailNode;
  return node;
}
