#pragma once

// A node of an intrusive circular list. A list is a node that stands for its own end: its Next()
// is the front. The owner of the list supplies the lock.
class CListNode {
 public:
  CListNode() = default;
  CListNode(const CListNode&) = delete;
  CListNode& operator=(const CListNode&) = delete;
  virtual ~CListNode() { Unlink(); }

  CListNode* Next() const { return next_; }
  // False for a node that is in no list, and for an empty list.
  bool IsLinked() const { return next_ != this; }

  void Unlink() {
    prev_->next_ = next_;
    next_->prev_ = prev_;
    prev_ = next_ = this;
  }

  // Moves this node from wherever it is to the back of `list`.
  void MoveToBack(CListNode* list) {
    Unlink();
    prev_ = list->prev_;
    next_ = list;
    prev_->next_ = this;
    list->prev_ = this;
  }

 private:
  CListNode* prev_ = this;
  CListNode* next_ = this;
};
