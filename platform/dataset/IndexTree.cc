/*
 * Keeps rows in a counted B+-tree ordered only by position: leaves hold rows with their prefix and
 * optional rest keys, and inner nodes keep each child's entry count, their own total and each
 * child's first entry as separator. A position is found by subtracting child counts on the way
 * down, so Seek, Insert and Erase cost the tree's depth. Nodes are bump-carved from slabs whose
 * freed blocks go on one list per node kind, and DropSlabs releases them all together. Every
 * insert, erase or Assign bumps changes_, which tells a Finger that its cached leaf may be stale.
 */
#include "platform/dataset/IndexTree.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/dataset/HugeMemory.h"

namespace ds {

namespace {
// A leaf's block: the header, the prefixes, the rests (when kept), the rows.
std::size_t LeafBytes(bool withRest) {
  // Each array has kLeafCap slots; NewLeaf lays them out in this same order right after the
  // header.
  return sizeof(IndexTree::Leaf) + IndexTree::kLeafCap * sizeof(std::uint64_t) * (withRest ? 2 : 1) +
         IndexTree::kLeafCap * sizeof(Row*);
}
}  // namespace

// A freed block of the same kind is reused first; its first word holds the next free block, so
// popping it copies that word into the list head.
void* IndexTree::Carve(std::size_t bytes, void*& freeList) {
  if (freeList) {
    void* p = freeList;
    std::memcpy(&freeList, p, sizeof(void*));
    return p;
  }
  if (static_cast<std::size_t>(slabEnd_ - slabNext_) < bytes) {
    constexpr std::size_t kFirstSlab = 4096;
    // Slabs double from 4 KiB (4096, 8192, ...) and stop growing at one huge page; a request
    // larger than that doubles again past it and comes from aligned_alloc. The unused tail of the
    // previous slab is left behind.
    std::size_t size = slabs_.empty() ? kFirstSlab : std::min(slabs_.back().bytes * 2, kHugePage);
    while (size < bytes) size *= 2;
    // Only slabs of exactly one huge page come from the kept regions, and DropSlabs tells them
    // apart by that size.
    void* mem = size == kHugePage ? TakeRegion() : std::aligned_alloc(64, size);
    if (!mem) throw std::bad_alloc();
    slabs_.push_back({mem, size});
    slabNext_ = static_cast<char*>(mem);
    slabEnd_ = slabNext_ + size;
  }
  void* p = slabNext_;
  // Rounding to 64 bytes keeps every carved block on its own cache lines.
  slabNext_ += (bytes + 63) / 64 * 64;
  return p;
}

void IndexTree::DropSlabs() {
  for (const Slab& s : slabs_) {
    if (s.bytes == kHugePage) GiveRegion(s.mem);
    else std::free(s.mem);
  }
  slabs_.clear();
  slabNext_ = slabEnd_ = nullptr;
  // The free lists point into the slabs just released, so they are cleared too.
  freeLeaves_ = freeInners_ = nullptr;
  bytes_ = 0;
}

IndexTree::Leaf* IndexTree::NewLeaf() {
  const std::size_t bytes = LeafBytes(withRest_);
  // Leaves of one tree share one size because withRest_ is fixed between Assign calls, which lets
  // them share one free list.
  Leaf* l = new (Carve(bytes, freeLeaves_)) Leaf;
  std::uint64_t* after = l->prefix() + kLeafCap;
  if (withRest_) {
    l->rest = after;
    after += kLeafCap;
  }
  l->rows = reinterpret_cast<Row**>(after);
  bytes_ += bytes;
  return l;
}

IndexTree::Inner* IndexTree::NewInner() {
  bytes_ += sizeof(Inner);
  return new (Carve(sizeof(Inner), freeInners_)) Inner;
}

void IndexTree::Free(Node* n) {
  if (!n) return;
  void** list = &freeLeaves_;
  if (n->leaf) {
    bytes_ -= LeafBytes(withRest_);
  } else {
    Inner* in = static_cast<Inner*>(n);
    // Freeing an inner node frees its whole subtree; a node with n set to zero is freed alone.
    for (std::uint32_t k = 0; k < in->n; ++k) Free(in->child[k]);
    bytes_ -= sizeof(Inner);
    list = &freeInners_;
  }
  // nodes are trivially destructible: the memory goes on its list as it is
  std::memcpy(static_cast<void*>(n), list, sizeof(void*));
  *list = n;
}

// An inner node's first entry is its first child's separator, so no descent is needed.
IndexTree::Entry IndexTree::First(const Node* n) {
  if (!n->leaf) return static_cast<const Inner*>(n)->Sep(0);
  const Leaf* l = static_cast<const Leaf*>(n);
  return {l->rows[0], l->prefix()[0], l->rest ? l->rest[0] : 0};
}

std::size_t IndexTree::Depth() const {
  std::size_t d = 0;
  for (const Node* n = root_; n; n = n->leaf ? nullptr : static_cast<const Inner*>(n)->child[0]) ++d;
  return d;
}

void IndexTree::Put(Leaf* l, std::uint32_t at, const Entry& e) {
  l->rows[at] = e.row;
  l->prefix()[at] = e.prefix;
  if (l->rest) l->rest[at] = e.rest;
}

void IndexTree::Move(Leaf* to, std::uint32_t at, Leaf* from, std::uint32_t start, std::uint32_t n) {
  if (n == 0) return;
  std::memmove(to->rows + at, from->rows + start, n * sizeof(Row*));
  std::memmove(to->prefix() + at, from->prefix() + start, n * sizeof(std::uint64_t));
  if (to->rest) std::memmove(to->rest + at, from->rest + start, n * sizeof(std::uint64_t));
  moves_ += n;
}

// Bulk load: drops every node and builds the tree bottom-up from n entries already in order, with
// no splits.
void IndexTree::Assign(const Entry* e, std::size_t n, bool withRest) {
  DropSlabs();
  root_ = nullptr;
  size_ = 0;
  ++changes_;
  withRest_ = withRest;
  if (n == 0) return;
  // full leaves, then full inner nodes over them level by level
  std::vector<Node*> below;
  below.reserve(n / kLeafCap + 1);
  Leaf* prev = nullptr;
  for (std::size_t k = 0; k < n; k += kLeafCap) {
    Leaf* l = NewLeaf();
    // Every leaf but the last is full: with n equal to 2 * kLeafCap + 1 there are three leaves,
    // the last holding one entry.
    const std::uint32_t take = static_cast<std::uint32_t>(n - k < kLeafCap ? n - k : kLeafCap);
    for (std::uint32_t j = 0; j < take; ++j) Put(l, j, e[k + j]);
    l->n = take;
    l->prev = prev;
    if (prev) prev->next = l;
    prev = l;
    below.push_back(l);
  }
  // Each pass groups up to kFan nodes under one inner node until a single node, the root, remains.
  while (below.size() > 1) {
    std::vector<Node*> up;
    up.reserve(below.size() / kFan + 1);
    for (std::size_t k = 0; k < below.size(); k += kFan) {
      Inner* in = NewInner();
      const std::size_t take = below.size() - k < kFan ? below.size() - k : kFan;
      for (std::size_t j = 0; j < take; ++j) {
        Node* c = below[k + j];
        in->child[j] = c;
        in->count[j] = static_cast<std::uint32_t>(Count(c));
        in->SetSep(static_cast<std::uint32_t>(j), First(c));
        in->total += in->count[j];
      }
      in->n = static_cast<std::uint32_t>(take);
      up.push_back(in);
    }
    below.swap(up);
  }
  root_ = below[0];
  size_ = n;
}

IndexTree::Iter IndexTree::Seek(std::size_t pos) const {
  assert(pos <= size_);
  Iter it;
  it.pos = pos;
  // The end position gives an iterator with no leaf.
  if (pos == size_) return it;
  const Node* node = root_;
  while (!node->leaf) {
    const Inner* in = static_cast<const Inner*>(node);
    std::uint32_t i = 0;
    while (pos >= in->count[i]) pos -= in->count[i++];
    node = in->child[i];
  }
  it.leaf = static_cast<const Leaf*>(node);
  it.slot = static_cast<std::uint32_t>(pos);
  return it;
}

// Sequential reads stay cheap: the Finger's leaf, its next or its previous leaf answers directly,
// and only a stale or distant position pays for a Seek from the root.
Row* IndexTree::RowAt(std::size_t pos, Finger& f) const {
  assert(pos < size_);
  Iter& it = f.at;
  if (f.changes == changes_ && it.leaf) {
    // Position of the cached leaf's slot 0: a finger at position 130, slot 2 gives base 128, so
    // positions 128 up to 128 + n - 1 are read without a descent.
    const std::size_t base = it.pos - it.slot;
    if (pos >= base && pos < base + it.leaf->n) {
      it.slot = static_cast<std::uint32_t>(pos - base);
      it.pos = pos;
      return it.leaf->rows[it.slot];
    }
    const std::size_t nextBase = base + it.leaf->n;
    const Leaf* next = it.leaf->next;
    if (next && pos >= nextBase && pos < nextBase + next->n) {
      it.leaf = next;
      it.slot = static_cast<std::uint32_t>(pos - nextBase);
      it.pos = pos;
      return next->rows[it.slot];
    }
    const Leaf* prev = it.leaf->prev;
    if (prev && pos < base && pos >= base - prev->n) {
      it.leaf = prev;
      it.slot = static_cast<std::uint32_t>(pos - (base - prev->n));
      it.pos = pos;
      return prev->rows[it.slot];
    }
  }
  it = Seek(pos);
  f.changes = changes_;
  return it.row();
}

// Descends to the leaf slot for pos and records each inner node with its chosen child in path, so
// InsertAt can fix counts and separators bottom-up.
void IndexTree::Insert(std::size_t pos, const Entry& e) {
  assert(pos <= size_);
  if (!root_) root_ = NewLeaf();
  Path path;
  Node* node = root_;
  while (!node->leaf) {
    Inner* in = static_cast<Inner*>(node);
    // at a boundary between children the later one takes it; past the end, the last
    std::uint32_t i = 0;
    // When the loop below reaches the last child it stops there, so pos may equal that child's
    // count and the entry is appended to it.
    if (pos == in->total) {
      // an append, as a load makes one row after another: no counting
      i = in->n - 1;
      pos = in->count[i];
    } else {
      while (i + 1 < in->n && pos >= in->count[i]) pos -= in->count[i++];
    }
    assert(path.depth < kMaxDepth);
    path.in[path.depth] = in;
    path.at[path.depth++] = i;
    node = in->child[i];
  }
  InsertAt(path, static_cast<Leaf*>(node), static_cast<std::uint32_t>(pos), e);
}

// Every inner node on the path already counted one more entry after ++total; a child split off is
// placed right after its left sibling.
void IndexTree::InsertAt(Path& path, Leaf* l, std::uint32_t slot, const Entry& e) {
  assert(!e.rest || withRest_);
  ++changes_;
  Node* split = LeafInsert(l, slot, e);
  Node* child = l;
  for (std::uint32_t d = path.depth; d-- > 0;) {
    Inner* in = path.in[d];
    const std::uint32_t i = path.at[d];
    ++in->total;
    in->count[i] = static_cast<std::uint32_t>(Count(child));
    in->SetSep(i, First(child));
    if (split) split = AddChild(in, i + 1, split);
    child = in;
  }
  // The root itself split: a new root over the old one and the split-off node adds one level.
  if (split) {
    Inner* top = NewInner();
    top->child[0] = root_;
    top->count[0] = static_cast<std::uint32_t>(Count(root_));
    top->SetSep(0, First(root_));
    // AddChild takes the new child's entries as counted already
    top->total = top->count[0] + Count(split);
    top->n = 1;
    root_ = top;
    AddChild(top, 1, split);
  }
  ++size_;
}

// Returns the new right leaf when the leaf was full, else nullptr; l keeps its place in the
// sibling list and the new leaf is linked after it.
IndexTree::Node* IndexTree::LeafInsert(Leaf* l, std::size_t pos, const Entry& e) {
  const std::uint32_t at = static_cast<std::uint32_t>(pos);
  if (l->n < kLeafCap) {
    Move(l, at + 1, l, at, l->n - at);
    Put(l, at, e);
    ++l->n;
    return nullptr;
  }
  Leaf* r = NewLeaf();
  r->next = l->next;
  r->prev = l;
  if (l->next) l->next->prev = r;
  l->next = r;
  if (at == kLeafCap) {
    // appended past a full leaf: a new leaf of its own keeps the full one full
    Put(r, 0, e);
    r->n = 1;
    return r;
  }
  // A middle insert splits the leaf in half; the entry goes left when its slot is at most keep,
  // otherwise to slot at - keep of the right leaf.
  const std::uint32_t keep = kLeafCap / 2;
  Move(r, 0, l, keep, kLeafCap - keep);
  r->n = kLeafCap - keep;
  l->n = keep;
  Leaf* to = at <= keep ? l : r;
  const std::uint32_t slot = at <= keep ? at : at - keep;
  Move(to, slot + 1, to, slot, to->n - slot);
  Put(to, slot, e);
  ++to->n;
  return r;
}

void IndexTree::MoveChildren(Inner* to, std::uint32_t at, Inner* from, std::uint32_t start, std::uint32_t n) {
  if (n == 0) return;
  std::memmove(to->count + at, from->count + start, n * sizeof(std::uint32_t));
  std::memmove(to->child + at, from->child + start, n * sizeof(Node*));
  std::memmove(to->sepPrefix + at, from->sepPrefix + start, n * sizeof(std::uint64_t));
  std::memmove(to->sepRest + at, from->sepRest + start, n * sizeof(std::uint64_t));
  std::memmove(to->sepRow + at, from->sepRow + start, n * sizeof(Row*));
}

// Returns the new right node when in was full, else nullptr. The caller has already counted c's
// entries in in->total.
IndexTree::Inner* IndexTree::AddChild(Inner* in, std::uint32_t at, Node* c) {
  const std::size_t cnt = Count(c);
  if (in->n < kFan) {
    MoveChildren(in, at + 1, in, at, in->n - at);
    in->count[at] = static_cast<std::uint32_t>(cnt);
    in->child[at] = c;
    in->SetSep(at, First(c));
    ++in->n;
    // the new child's entries were counted under its left sibling; total is unchanged
    return nullptr;
  }
  Inner* r = NewInner();
  // the children past keep go right; an addition at the end starts the right node alone
  const std::uint32_t keep = at == kFan ? kFan : kFan / 2;
  const std::uint32_t moved = kFan - keep;
  MoveChildren(r, 0, in, keep, moved);
  r->n = moved;
  in->n = keep;
  // Counts past n are kept zero.
  std::memset(in->count + keep, 0, moved * sizeof(std::uint32_t));
  r->total = 0;
  for (std::uint32_t k = 0; k < moved; ++k) r->total += r->count[k];
  in->total -= r->total;
  const bool toRight = at == kFan || at > keep;
  Inner* to = toRight ? r : in;
  const std::uint32_t slot = toRight ? at - keep : at;
  // the child's entries were counted in this node's total: they follow it to the right
  if (toRight) {
    in->total -= cnt;
    r->total += cnt;
  }
  // The target now has room, so this call places c and returns nullptr.
  AddChild(to, slot, c);
  return r;
}

void IndexTree::Erase(std::size_t pos) {
  assert(pos < size_);
  ++changes_;
  EraseUnder(root_, pos);
  --size_;
  // Removing the last entry releases all memory of the tree.
  if (root_->leaf) {
    if (root_->n == 0) {
      root_ = nullptr;
      DropSlabs();
    }
    return;
  }
  while (!root_->leaf && root_->n == 1) {
    Inner* top = static_cast<Inner*>(root_);
    root_ = top->child[0];
    // With n set to zero, Free releases the old root alone, not the child that just became the
    // root.
    top->n = 0;
    Free(top);
  }
}

// Recurses to the leaf holding pos, then fixes counts and rebalances at each level on the way back
// up.
void IndexTree::EraseUnder(Node* node, std::size_t pos) {
  if (node->leaf) {
    Leaf* l = static_cast<Leaf*>(node);
    const std::uint32_t at = static_cast<std::uint32_t>(pos);
    Move(l, at, l, at + 1, l->n - at - 1);
    --l->n;
    return;
  }
  Inner* in = static_cast<Inner*>(node);
  std::uint32_t i = 0;
  while (pos >= in->count[i]) pos -= in->count[i++];
  Node* c = in->child[i];
  EraseUnder(c, pos);
  --in->total;
  in->count[i] = static_cast<std::uint32_t>(Count(c));
  // An emptied child has no first entry; Rebalance removes it instead.
  if (c->n > 0) in->SetSep(i, First(c));
  Rebalance(in, i);
}

// A child below a quarter of its capacity is merged with its right neighbour, or else its left
// one, but only when both fit in one node; otherwise it stays underfull.
void IndexTree::Rebalance(Inner* in, std::uint32_t i) {
  Node* c = in->child[i];
  if (c->n == 0) {
    RemoveChild(in, i);
    return;
  }
  const std::uint32_t cap = c->leaf ? kLeafCap : kFan;
  if (c->n >= cap / 4) return;
  // join with a neighbour that has room for both: the right one into the left
  std::uint32_t a = i, b = i + 1;
  if (b >= in->n || c->n + in->child[b]->n > cap) {
    if (i == 0 || c->n + in->child[i - 1]->n > cap) return;
    a = i - 1;
    b = i;
  }
  Node* left = in->child[a];
  Node* right = in->child[b];
  // Right merges into left, so leaf order in the sibling list and the left node's separator stay
  // valid; the emptied right node is then removed.
  if (left->leaf) {
    Leaf* l = static_cast<Leaf*>(left);
    Leaf* r = static_cast<Leaf*>(right);
    Move(l, l->n, r, 0, r->n);
    l->n += r->n;
    r->n = 0;
  } else {
    Inner* l = static_cast<Inner*>(left);
    Inner* r = static_cast<Inner*>(right);
    MoveChildren(l, l->n, r, 0, r->n);
    l->n += r->n;
    l->total += r->total;
    r->total = 0;
    r->n = 0;
  }
  in->count[a] += in->count[b];
  in->count[b] = 0;
  RemoveChild(in, b);
}

// Precondition: the child is empty. A leaf is unlinked from its siblings before its memory goes on
// the free list.
void IndexTree::RemoveChild(Inner* in, std::uint32_t i) {
  Node* c = in->child[i];
  assert(c->n == 0);
  if (c->leaf) {
    Leaf* l = static_cast<Leaf*>(c);
    if (l->prev) l->prev->next = l->next;
    if (l->next) l->next->prev = l->prev;
  }
  Free(c);
  MoveChildren(in, i, in, i + 1, in->n - i - 1);
  --in->n;
  in->count[in->n] = 0;
}

}  // namespace ds
