// The entries of one index in key order: a B+-tree of row pointers with
// their coarse keys (prefix, and rest when the index keeps one) in the
// leaves, and the entries under each child counted in the inner nodes, so
// that a position, a search, an insertion and an erasure each walk one path.
// Internal to the record store; not thread-safe (the store's owner rules).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ds {

struct Row;

class IndexTree {
 public:
  static constexpr std::uint32_t kLeafCap = 64;  // entries per leaf
  static constexpr std::uint32_t kFan = 64;      // children per inner node

  struct Entry {
    Row* row = nullptr;
    std::uint64_t prefix = 0;
    std::uint64_t rest = 0;  // 0 unless the tree keeps rests
  };

  struct Node {
    std::uint32_t n = 0;  // entries of a leaf, children of an inner node
    bool leaf = true;
  };
  struct Leaf : Node {
    Leaf* prev = nullptr;
    Leaf* next = nullptr;
    std::uint64_t* rest = nullptr;  // kLeafCap of them, or none
    Row** rows = nullptr;           // kLeafCap of them
    // the prefixes follow the header
    std::uint64_t* prefix() { return reinterpret_cast<std::uint64_t*>(this + 1); }
    const std::uint64_t* prefix() const { return reinterpret_cast<const std::uint64_t*>(this + 1); }
  };
  // The first entry under child i, exactly, is (sepPrefix[i], sepRest[i],
  // sepRow[i]); a search reads the prefixes, side by side, first.
  struct Inner : Node {
    Inner() { leaf = false; }
    std::size_t total = 0;       // entries under the node
    std::uint32_t count[kFan]{};  // entries under each child (row ids are 32-bit); 0 past n
    Node* child[kFan];
    std::uint64_t sepPrefix[kFan];
    std::uint64_t sepRest[kFan];
    Row* sepRow[kFan];
    Entry Sep(std::uint32_t i) const { return {sepRow[i], sepPrefix[i], sepRest[i]}; }
    void SetSep(std::uint32_t i, const Entry& e) {
      sepRow[i] = e.row;
      sepPrefix[i] = e.prefix;
      sepRest[i] = e.rest;
    }
  };

  // A place in the order: the entry at pos, or the end (leaf null, pos the size).
  struct Iter {
    const Leaf* leaf = nullptr;
    std::uint32_t slot = 0;
    std::size_t pos = 0;
    bool AtEnd() const { return leaf == nullptr; }
    Row* row() const { return leaf->rows[slot]; }
    std::uint64_t prefix() const { return leaf->prefix()[slot]; }
    std::uint64_t rest() const { return leaf->rest ? leaf->rest[slot] : 0; }
    void Next() {
      ++pos;
      if (++slot == leaf->n) {
        leaf = leaf->next;
        slot = 0;
      }
    }
  };

  // A reader's last place, to read neighbouring positions without a descent.
  struct Finger {
    Iter at;
    std::uint64_t changes = ~std::uint64_t{0};
  };

  IndexTree() = default;
  IndexTree(const IndexTree&) = delete;
  IndexTree& operator=(const IndexTree&) = delete;
  ~IndexTree() { DropSlabs(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool KeepsRest() const { return withRest_; }

  // Replaces the content with n entries already in order.
  void Assign(const Entry* e, std::size_t n, bool withRest);
  void Clear(bool withRest = false) { Assign(nullptr, 0, withRest); }
  void Insert(std::size_t pos, const Entry& e);
  // Inserts e before the first entry for which below (as Lower's) is false,
  // in the one descent that finds the place; returns e's position.
  template <class Below>
  std::size_t InsertLower(const Below& below, const Entry& e);
  void Erase(std::size_t pos);

  Iter Begin() const { return Seek(0); }
  // REQUIRES: pos <= size(); at size() the end.
  Iter Seek(std::size_t pos) const;
  Entry At(std::size_t pos) const {
    const Iter it = Seek(pos);
    return {it.row(), it.prefix(), it.rest()};
  }
  // REQUIRES: !empty().
  Entry Last() const { return At(size_ - 1); }
  // The row at pos, read from the finger's leaf or its neighbours when it
  // lies there. REQUIRES: pos < size().
  Row* RowAt(std::size_t pos, Finger& f) const;

  // The first entry for which below(prefix, rest, row) is false, below
  // being true on a start of the order and false after it.
  template <class Below>
  Iter Lower(const Below& below) const;

  // Entries moved from one slot to another so far (shifts, splits, merges):
  // what an insertion's cost is counted in.
  std::uint64_t Moves() const { return moves_; }
  // Levels from the root to the leaves; 0 when empty.
  std::size_t Depth() const;
  // Bumped by every change.
  std::uint64_t Changes() const { return changes_; }
  // Bytes held by the nodes in use.
  std::size_t Bytes() const { return bytes_; }

 private:
  // The inner nodes a descent went through and the child it took in each.
  static constexpr std::size_t kMaxDepth = 24;
  struct Path {
    std::uint32_t depth = 0;
    Inner* in[kMaxDepth];
    std::uint32_t at[kMaxDepth];
  };
  // The leaf and slot of the first entry not below (the leaf's end when every
  // entry of it is), its position, and the path to the leaf when asked for.
  // REQUIRES: a root.
  template <class Below>
  const Leaf* Find(const Below& below, Path* path, std::uint32_t& slot, std::size_t& pos) const;
  // Puts e at slot of l, the leaf path leads to, and mends the path's nodes.
  void InsertAt(Path& path, Leaf* l, std::uint32_t slot, const Entry& e);
  static Entry First(const Node* n);
  // Asks for the cache lines of [from, from + n) at once rather than one probe at a time.
  template <class T>
  static void Prefetch(const T* from, std::size_t n) {
    constexpr std::uintptr_t kLine = 64;
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(from + n);
    for (std::uintptr_t a = reinterpret_cast<std::uintptr_t>(from) & ~(kLine - 1); a < end; a += kLine)
      __builtin_prefetch(reinterpret_cast<const void*>(a));
  }
  // Moves n children of from, from start on, to index at of to (a shift when both are one).
  static void MoveChildren(Inner* to, std::uint32_t at, Inner* from, std::uint32_t start, std::uint32_t n);
  static std::size_t Count(const Node* n) {
    return n->leaf ? n->n : static_cast<const Inner*>(n)->total;
  }
  Leaf* NewLeaf();
  Inner* NewInner();
  void Free(Node* n);
  // Nodes are carved from slabs that double from 4 KiB to a huge page each
  // (nodes of a big tree then share few TLB entries); freed nodes wait on a
  // list per kind for the next one. Every slab goes when the tree empties.
  void* Carve(std::size_t bytes, void*& freeList);
  void DropSlabs();
  void Put(Leaf* l, std::uint32_t at, const Entry& e);
  void Move(Leaf* to, std::uint32_t at, Leaf* from, std::uint32_t start, std::uint32_t n);
  // Inserts e at pos under node; the node's new right sibling when it split.
  Node* LeafInsert(Leaf* l, std::size_t pos, const Entry& e);
  // Puts child c (with its count) at index at of in; the new right sibling when in split.
  Inner* AddChild(Inner* in, std::uint32_t at, Node* c);
  void EraseUnder(Node* node, std::size_t pos);
  // Joins or drops child i of in when it has become small.
  void Rebalance(Inner* in, std::uint32_t i);
  void RemoveChild(Inner* in, std::uint32_t i);

  Node* root_ = nullptr;
  std::size_t size_ = 0;
  bool withRest_ = false;
  std::uint64_t moves_ = 0;
  std::uint64_t changes_ = 0;
  std::size_t bytes_ = 0;
  struct Slab {
    void* mem;
    std::size_t bytes;
  };
  std::vector<Slab> slabs_;
  char* slabNext_ = nullptr;
  char* slabEnd_ = nullptr;
  void* freeLeaves_ = nullptr;
  void* freeInners_ = nullptr;
};

template <class Below>
const IndexTree::Leaf* IndexTree::Find(const Below& below, Path* path, std::uint32_t& slot,
                                       std::size_t& pos) const {
  const Node* node = root_;
  pos = 0;
  while (!node->leaf) {
    const Inner* in = static_cast<const Inner*>(node);
    Prefetch(in->sepPrefix, in->n);
    if (withRest_) Prefetch(in->sepRest, in->n);
    // the last child whose first entry is below: the answer lies in it or just after it
    std::uint32_t lo = 1, len = in->n - 1;
    while (len > 0) {
      const std::uint32_t half = len / 2;
      const std::uint32_t k = lo + half;
      if (below(in->sepPrefix[k], in->sepRest[k], static_cast<const Row*>(in->sepRow[k]))) {
        lo += half + 1;
        len -= half + 1;
      } else {
        len = half;
      }
    }
    const std::uint32_t c = lo - 1;
    node = in->child[c];
    __builtin_prefetch(node);
    if (path) {
      assert(path->depth < kMaxDepth);
      path->in[path->depth] = const_cast<Inner*>(in);
      path->at[path->depth++] = c;
    }
    // a fixed number of additions, which the compiler does several at a time
    std::uint32_t before = 0;
    for (std::uint32_t k = 0; k < kFan; ++k) before += k < c ? in->count[k] : 0;
    pos += before;
  }
  const Leaf* l = static_cast<const Leaf*>(node);
  const std::uint64_t* p = l->prefix();
  Prefetch(p, l->n);
  if (l->rest) Prefetch(l->rest, l->n);
  std::uint32_t lo = 0, len = l->n;
  while (len > 0) {
    const std::uint32_t half = len / 2;
    const std::uint32_t k = lo + half;
    if (below(p[k], l->rest ? l->rest[k] : 0, static_cast<const Row*>(l->rows[k]))) {
      lo = k + 1;
      len -= half + 1;
    } else {
      len = half;
    }
  }
  slot = lo;
  pos += lo;
  return l;
}

template <class Below>
IndexTree::Iter IndexTree::Lower(const Below& below) const {
  Iter it;
  if (!root_) return it;
  std::uint32_t slot;
  const Leaf* l = Find(below, nullptr, slot, it.pos);
  if (slot == l->n) {
    it.leaf = l->next;
    it.slot = 0;
  } else {
    it.leaf = l;
    it.slot = slot;
  }
  return it;
}

template <class Below>
std::size_t IndexTree::InsertLower(const Below& below, const Entry& e) {
  if (!root_) root_ = NewLeaf();
  Path path;
  std::uint32_t slot;
  std::size_t pos;
  Leaf* l = const_cast<Leaf*>(Find(below, &path, slot, pos));
  InsertAt(path, l, slot, e);
  return pos;
}

}  // namespace ds
