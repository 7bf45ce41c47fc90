/*
 * Packs record values into byte blocks and keeps the records of a store in a natural order and in
 * key-ordered indexes. Each block starts with a header word holding its RowLayout pointer and flag
 * bits, then two-bit field states, then number slots (narrow or all 8 bytes wide), then text end
 * offsets, then the text bytes in field order. Small blocks are carved from 64 KiB chunks that a
 * per-thread RowCarver takes first from the heap and then from huge-page regions; reference counts
 * return a chunk or region once its last piece goes. Index trees order rows by a 64-bit prefix,
 * and sometimes a 64-bit rest, computed from the leading key fields, so searches compare integers
 * and read record values only when these cannot decide. Link, Unlink, Reindex and Undo keep the
 * natural tree and every index in step and bump version.
 */
#include "platform/dataset/RecordStore.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstring>
#include <malloc.h>
#include <map>

#include "platform/dataset/HugeMemory.h"
#include "platform/rtl/Mutex.h"
#include "platform/rtl/SysUtils.h"

namespace ds {

namespace {
// Chunks are aligned to their own size, so ReleaseRowMemory finds a piece's chunk header by
// clearing the low bits of the piece's address.
constexpr std::size_t kChunkBytes = 64 * 1024;
// The number of chunks NewChunk places in one region before taking a fresh one; for example, a 2
// MiB kHugePage would give 32.
constexpr std::size_t kRegionChunks = kHugePage / kChunkBytes;

// A huge page of chunks; live counts the chunks started from it and not
// freed, plus one while a carver takes chunks from it.
struct Region {
  // Starts at 1 for the carver's own hold, which is dropped when the carver moves to a new region
  // or is destroyed.
  std::atomic<std::size_t> live{1};
  void* base = nullptr;
};

// A chunk: its header, then the pieces. live counts the pieces not released
// plus one while a thread carves from it.
struct Chunk {
  // Starts at 1 for the carving thread's hold; Carve adds one for each piece handed out.
  std::atomic<std::size_t> live{1};
  Region* region = nullptr;  // none: the chunk came from the heap
};
// Header size rounded up to a multiple of 16 so the first piece starts 16-aligned: a 16-byte Chunk
// stays 16, while a 17-byte one would take 32.
constexpr std::size_t kChunkHead = (sizeof(Chunk) + 15) / 16 * 16;

// fetch_sub returns the count before the decrement, so 1 means this was the last hold; acq_rel
// makes the other holders' writes visible before the pages go back.
void Unref(Region* r) {
  if (r->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    GiveRegion(r->base);
    delete r;
  }
}

// Chunks are built with placement new, so the destructor runs by hand; heap chunks came from
// aligned_alloc and go back through free.
void Unref(Chunk* c) {
  if (c->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // The region is read before the destructor runs, because the chunk's header is gone
    // afterwards.
    Region* r = c->region;
    c->~Chunk();
    // a region's memory goes back with its last chunk: giving back a chunk's
    // pages alone costs a TLB flush of every thread, dearer than the page
    if (r) Unref(r);
    else std::free(c);
  }
}

}  // namespace

// Drops only the carver's holds: a chunk with pieces still live stays until they are released, and
// a region stays until its last chunk goes.
RowCarver::~RowCarver() {
  if (chunk_) Unref(static_cast<Chunk*>(chunk_));
  if (region_) Unref(static_cast<Region*>(region_));
}

// The first kHeapChunks chunks of a carver come from aligned_alloc; later ones are cut in order
// from the current region, which is replaced when full.
void* RowCarver::NewChunk() {
  if (chunks_ < kHeapChunks) {
    ++chunks_;
    void* mem = std::aligned_alloc(kChunkBytes, kChunkBytes);
    if (!mem) throw std::bad_alloc();
    return new (mem) Chunk;
  }
  auto* r = static_cast<Region*>(region_);
  if (!r || regionNext_ == kRegionChunks) {
    // Held in a unique_ptr until TakeRegion succeeds, so a throw deletes the new Region and leaves
    // the carver's old region untouched.
    auto fresh = std::make_unique<Region>();
    fresh->base = TakeRegion();
    // Only the carver's hold on the old region is dropped; chunks cut from it keep it alive.
    if (r) Unref(r);
    region_ = r = fresh.release();
    regionNext_ = 0;
  }
  // One count per chunk, dropped by that chunk's last Unref; relaxed is enough because the
  // carver's own hold keeps the count above zero here.
  r->live.fetch_add(1, std::memory_order_relaxed);
  // Chunks sit back to back in the region; the masking in ReleaseRowMemory relies on base being
  // aligned to kChunkBytes.
  Chunk* c = new (static_cast<char*>(r->base) + regionNext_++ * kChunkBytes) Chunk;
  c->region = r;
  return c;
}

// Bump allocation in 8-byte steps (13 bytes take 16). Callers must keep bytes within a chunk's
// room after its header; RowValues carves only blocks up to kMaxCarved.
void* RowCarver::Carve(std::size_t bytes) {
  bytes = (bytes + 7) / 8 * 8;
  if (static_cast<std::size_t>(end_ - next_) < bytes) {
    void* mem = NewChunk();
    // The old chunk loses only the carving hold, and only after the new chunk exists; its pieces
    // keep it alive.
    if (chunk_) Unref(static_cast<Chunk*>(chunk_));
    chunk_ = mem;
    next_ = static_cast<char*>(mem) + kChunkHead;
    end_ = static_cast<char*>(mem) + kChunkBytes;
  }
  void* p = next_;
  next_ += bytes;
  // One count per piece, given back by ReleaseRowMemory.
  static_cast<Chunk*>(chunk_)->live.fetch_add(1, std::memory_order_relaxed);
  return p;
}

// Each thread has its own carver, destroyed at thread exit; pieces it carved outlive the thread
// because they hold their own counts.
RowCarver& ThreadCarver() {
  thread_local RowCarver carver;
  return carver;
}

// Any address inside a piece masks down to the same chunk start, for chunks from the heap and from
// regions alike.
void ReleaseRowMemory(void* p) {
  if (!p) return;
  Unref(reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(p) & ~(kChunkBytes - 1)));
}

// PutNumber stores a narrow number by copying the low bytes of the int64, which matches truncation
// only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "numbers are laid out by their low bytes");

namespace {
// The narrow width of a number of the type.
std::uint8_t NarrowWidth(TFieldType t) {
  switch (t) {
    case ftBoolean: return 1;
    case ftSmallint: return 2;
    case ftInteger:
    case ftAutoInc:
    case ftWord: return 4;
    default: return 8;
  }
}

// A value fits if it survives a round trip through the narrow signed type: 300 at width 1 becomes
// 44, so it does not fit, while -5 at width 2 does. Width 8 always fits.
bool FitsNarrow(std::uint8_t width, std::int64_t v) {
  switch (width) {
    case 1: return v == static_cast<std::int8_t>(v);
    case 2: return v == static_cast<std::int16_t>(v);
    case 4: return v == static_cast<std::int32_t>(v);
    default: return true;
  }
}

// A number in its slot of 1, 2, 4 or 8 bytes (little-endian: the low bytes first).
inline void PutNumber(char* at, std::uint8_t width, std::int64_t v) {
  switch (width) {
    case 1: *at = static_cast<char>(v); break;
    case 2: std::memcpy(at, &v, 2); break;
    case 4: std::memcpy(at, &v, 4); break;
    default: std::memcpy(at, &v, 8); break;
  }
}

// Computes the narrow layout (index 0) and the wide layout (index 1) side by side. For Integer,
// String, Smallint: states = 8 + 1 = 9; Integer at {9, 9}; Smallint at {13, 17}; the text end at
// {15, 25}; textBase = {17, 29}. Offsets need not be aligned, and the block is read and written
// through memcpy.
std::unique_ptr<RowLayout> MakeLayout(const std::vector<TFieldType>& types) {
  auto l = std::make_unique<RowLayout>();
  l->types = types;
  l->at.resize(types.size());
  // The 8-byte header comes first, then 2 bits of state per field, rounded up to whole bytes: 5
  // fields give 8 + 2 = 10.
  const std::size_t states = 8 + (types.size() + 3) / 4;
  std::size_t slot[2] = {states, states};
  for (std::size_t k = 0; k < types.size(); ++k) {
    RowLayout::FieldAt& f = l->at[k];
    if (ReprOf(types[k]) == CellRepr::Str) {
      f.kind = RowLayout::kText;
      // Texts are written in field order, so each text starts where the previous one ends, and the
      // first starts at textBase.
      f.firstText = l->texts.empty();
      l->texts.push_back(static_cast<std::uint32_t>(k));
    } else {
      f.kind = NarrowWidth(types[k]);
      f.off[0] = static_cast<std::uint32_t>(slot[0]);
      f.off[1] = static_cast<std::uint32_t>(slot[1]);
      slot[0] += f.kind;
      slot[1] += 8;
    }
  }
  // Text end slots follow all the numbers, 2 bytes each when narrow and 4 when wide, in the order
  // of the text fields.
  for (std::size_t t = 0; t < l->texts.size(); ++t) {
    RowLayout::FieldAt& f = l->at[l->texts[t]];
    f.off[0] = static_cast<std::uint32_t>(slot[0] + 2 * t);
    f.off[1] = static_cast<std::uint32_t>(slot[1] + 4 * t);
  }
  l->textBase[0] = static_cast<std::uint32_t>(slot[0] + 2 * l->texts.size());
  l->textBase[1] = static_cast<std::uint32_t>(slot[1] + 4 * l->texts.size());
  return l;
}

// Layouts are never freed, so the layout pointer in any record header stays valid for the whole
// run.
struct LayoutRegistry {
  rtl::TMutex mu;
  std::map<std::vector<TFieldType>, std::unique_ptr<RowLayout>> byTypes GUARDED_BY(mu);
};
}  // namespace

// Equal type lists always yield the same pointer, from any thread, which lets SameBytes compare
// layouts by comparing header words. A miss in the thread's cache takes the registry lock and
// builds the layout on first use.
const RowLayout* RowLayout::For(const std::vector<TFieldType>& types) {
  // the last few lists this thread used
  thread_local const RowLayout* recent[4] = {};
  // Round-robin replacement: a fifth distinct list overwrites recent[0].
  thread_local unsigned next = 0;
  for (const RowLayout* l : recent)
    if (l && l->types == types) return l;
  // kept for the whole run: records of any thread point at their layout
  static LayoutRegistry* reg = new LayoutRegistry;
  const RowLayout* found;
  {
    rtl::TMutexLock lock(reg->mu);
    // operator[] inserts an empty pointer the first time a list is seen; it is filled before the
    // lock is released.
    auto& slot = reg->byTypes[types];
    if (!slot) slot = MakeLayout(types);
    found = slot.get();
  }
  recent[next++ % 4] = found;
  return found;
}

// The block stores no length: it ends where the last text ends, or at textBase when there are no
// texts.
std::size_t RowValues::SizeOf(const char* p) {
  const RowLayout& l = *Layout(p);
  const bool w = Wide(p);
  if (l.texts.empty()) return l.textBase[w];
  return EndAt(p, l.at[l.texts.back()].off[w], w);
}

// The kCarved flag returned here is written into the header, so Release can later tell how to free
// the block.
char* RowValues::Allocate(std::size_t bytes, RowCarver* carve, std::uintptr_t& flag) {
  if (bytes > kMaxBytes) throw EDatabaseError("Record too large");
  if (carve && bytes <= kMaxCarved) {
    flag = kCarved;
    return static_cast<char*>(carve->Carve(bytes));
  }
  flag = 0;
  char* p = static_cast<char*>(std::malloc(bytes));
  if (!p) throw std::bad_alloc();
  return p;
}

// Reads the flag from the block's own header to pick between the chunk count and free.
void RowValues::Release(char* p) {
  if (!p) return;
  if (HeadOf(p) & kCarved) ReleaseRowMemory(p);
  else std::free(p);
}

void RowValues::Assign(const std::vector<TFieldType>& types, const Cell* cells, std::size_t n) {
  Build(types, cells, n);
}

void RowValues::Assign(const std::vector<TFieldType>& types, const CellView* cells, std::size_t n) {
  Build(types, cells, n);
}

// A null carver falls back to the calling thread's carver.
void RowValues::AssignCarved(const std::vector<TFieldType>& types, const CellView* cells, std::size_t n,
                             RowCarver* from) {
  Build(types, cells, n, from ? from : &ThreadCarver());
}

void RowValues::AssignCarved(const std::vector<TFieldType>& types, const Cell* cells, std::size_t n,
                             RowCarver& from) {
  Build(types, cells, n, &from);
}

// Two passes. The first sums the text lengths and sets wide if any number misses its narrow slot
// (for example, a Smallint holding 40000). The second writes the header, states, numbers, texts
// and ends. A carver is used only when this object holds no block yet; replacing an existing block
// always takes the heap.
template <class C>
void RowValues::Build(const std::vector<TFieldType>& types, const C* cells, std::size_t n, RowCarver* carve) {
  const RowLayout& l = *RowLayout::For(types);
  const std::size_t nf = types.size();
  // Cells past the field count are ignored; fields past n keep the zeroed bytes from the memset.
  if (n > nf) n = nf;
  std::size_t text = 0;
  bool w = false;
  for (std::size_t k = 0; k < n; ++k) {
    if (cells[k].state != Cell::kValue) continue;
    const std::uint8_t kind = l.at[k].kind;
    if (kind == RowLayout::kText) text += cells[k].s.size();
    else if (!FitsNarrow(kind, cells[k].i)) w = true;
  }
  // Narrow ends are 2 bytes, so a block that would pass 65535 goes wide: textBase[0] = 20 with
  // 65520 text bytes gives 65540, which forces 4-byte ends.
  if (l.textBase[0] + text > 0xFFFF) w = true;
  const std::size_t bytes = l.textBase[w] + text;
  // a new block: the values given may lie in the old one
  std::uintptr_t flag = 0;
  char* p = Allocate(bytes, p_ == nullptr ? carve : nullptr, flag);
  // The flags are ORed into the low bits of the layout pointer.
  const std::uintptr_t h = reinterpret_cast<std::uintptr_t>(&l) | flag | (w ? kWide : 0);
  std::memcpy(p, &h, sizeof h);
  // Zeroes the states, number slots and end slots, so fields without a value read as 0.
  std::memset(p + kHead, 0, l.textBase[w] - kHead);
  std::size_t at = l.textBase[w];
  for (std::size_t k = 0; k < n; ++k) {
    const C& c = cells[k];
    if (c.state != Cell::kUnassigned) PutState(p, k, c.state);
    const RowLayout::FieldAt& f = l.at[k];
    if (f.kind == RowLayout::kText) {
      if (c.state == Cell::kValue && !c.s.empty()) {
        std::memcpy(p + at, c.s.data(), c.s.size());
        at += c.s.size();
      }
      // Every text field gets an end, even when it is null or empty, so the next text's start
      // stays right.
      PutEnd(p, f.off[w], w, at);
    } else if (c.state == Cell::kValue) {
      PutNumber(p + f.off[w], w ? 8 : f.kind, c.i);
    }
  }
  // Text fields past the cells given get the current end, which makes them empty.
  for (std::size_t t = 0; t < l.texts.size(); ++t)
    if (l.texts[t] >= n) PutEnd(p, l.at[l.texts[t]].off[w], w, at);
  // the values were counted before the block was made: they filled it exactly
  assert(at == bytes && SizeOf(p) == bytes);
  Release(p_);
  p_ = p;
}

// Copies o's bytes but keeps this block's own kCarved bit, so Release still frees the block the
// way it was obtained.
void RowValues::Assign(const RowValues& o) {
  if (&o == this) return;
  if (!o.p_) {
    Release(p_);
    p_ = nullptr;
    return;
  }
  const std::size_t bytes = SizeOf(o.p_);
  std::uintptr_t flag = p_ ? HeadOf(p_) & kCarved : 0;
  // a block from the heap is kept while it has room; a carved one only at the same size
  const bool fits = p_ && (flag ? SizeOf(p_) == bytes : malloc_usable_size(p_) >= bytes);
  // A carved piece's room is known only as the size of its current contents, hence the exact-size
  // test for carved blocks.
  if (!fits) {
    char* p = Allocate(bytes, nullptr, flag);
    Release(p_);
    p_ = p;
  }
  std::memcpy(p_, o.p_, bytes);
  const std::uintptr_t h = (HeadOf(o.p_) & ~kCarved) | flag;
  std::memcpy(p_, &h, sizeof h);
}

// Always takes a new block from the carver (or from the heap when Allocate refuses to carve), even
// when this object already holds one.
void RowValues::AssignCarved(const RowValues& o, RowCarver* from) {
  if (&o == this) return;
  char* p = nullptr;
  if (o.p_) {
    const std::size_t bytes = SizeOf(o.p_);
    std::uintptr_t flag = 0;
    p = Allocate(bytes, from ? from : &ThreadCarver(), flag);
    std::memcpy(p, o.p_, bytes);
    const std::uintptr_t h = (HeadOf(o.p_) & ~kCarved) | flag;
    std::memcpy(p, &h, sizeof h);
  }
  Release(p_);
  p_ = p;
}

// Header words equal apart from kCarved mean the same layout and the same narrow/wide choice;
// equal values in a narrow block and a wide one compare unequal. Two empty objects are equal.
bool RowValues::SameBytes(const RowValues& o) const {
  if (!p_ || !o.p_) return p_ == o.p_;
  if ((HeadOf(p_) & ~kCarved) != (HeadOf(o.p_) & ~kCarved)) return false;
  const std::size_t bytes = SizeOf(p_);
  return bytes == SizeOf(o.p_) && std::memcmp(p_ + kHead, o.p_ + kHead, bytes - kHead) == 0;
}

// Changes one field in place when it can: any number once the block is wide, a null or a number
// that fits narrow, or a text no longer than the current one. Anything else rebuilds the block. An
// index past size() is ignored.
void RowValues::Set(const std::vector<TFieldType>& types, std::size_t k, const Cell& c) {
  if (k >= size()) return;
  const RowLayout& l = *Layout(p_);
  assert(l.types == types);
  const bool w = Wide(p_);
  const RowLayout::FieldAt& f = l.at[k];
  if (f.kind != RowLayout::kText) {
    if (w || c.state != Cell::kValue || FitsNarrow(f.kind, c.i)) {
      // A field with no value stores 0, matching what Build leaves, so SameBytes sees equal bytes
      // for equal values.
      const std::int64_t x = c.state == Cell::kValue ? c.i : 0;
      PutNumber(p_ + f.off[w], w ? 8 : f.kind, x);
      PutState(p_, k, c.state);
      return;
    }
  } else {
    const std::size_t len = c.state == Cell::kValue ? c.s.size() : 0;
    const CellView now = (*this)[k];
    // For example, "hello" replaced by "hi": 2 bytes are copied, gap = 3, the bytes after it shift
    // down by 3, and this text's end and every later end drop by 3. The block keeps its
    // allocation, and SizeOf now reports 3 fewer bytes.
    if (len <= now.s.size()) {
      // in place: the characters after it move down
      const std::size_t at = static_cast<std::size_t>(now.s.data() - p_);
      const std::size_t total = SizeOf(p_);
      const std::size_t gap = now.s.size() - len;
      if (len) std::memcpy(p_ + at, c.s.data(), len);
      if (gap) {
        // memmove, because the source and the destination overlap.
        std::memmove(p_ + at + len, p_ + at + now.s.size(), total - at - now.s.size());
        // Texts lie in field order, so only the ends of field k and later texts move.
        for (std::uint32_t t : l.texts)
          if (t >= k) PutEnd(p_, l.at[t].off[w], w, EndAt(p_, l.at[t].off[w], w) - gap);
      }
      PutState(p_, k, c.state);
      return;
    }
  }
  // built again (longer, or a number the narrow layout cannot hold); the new
  // block is made before the old one goes
  std::vector<CellView> views(size());
  for (std::size_t j = 0; j < views.size(); ++j) views[j] = j == k ? CellView(c) : (*this)[j];
  Assign(types, views.data(), views.size());
}

// out grows to the larger of the record's size and the type count; positions beyond either one are
// reset to unassigned.
void RowValues::CopyTo(const std::vector<TFieldType>& types, std::vector<Cell>& out) const {
  const std::size_t n = size();
  out.resize(std::max(n, types.size()));
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k < n && k < types.size()) {
      ViewToCell(types[k], (*this)[k], out[k]);
    } else {
      out[k].state = Cell::kUnassigned;
      out[k].i = 0;
      out[k].s.clear();
    }
  }
}

// num_ holds a number or, for a text, the offset of its bytes in text_; len_ holds text lengths.
// The arrays are reused while the type list repeats.
void RowBuilder::Start(const std::vector<TFieldType>& types) {
  // the same list as the last record's, as a batch gives: no look-up
  if (!layout_ || layout_->types != types) {
    layout_ = RowLayout::For(types);
    n_ = types.size();
    num_.assign(n_, 0);
    len_.assign(n_, 0);
  }
  // Only the states are reset per record; num_ and len_ are read only for fields whose state is
  // kValue, and each setter writes them.
  state_.assign(n_, Cell::kUnassigned);
  text_.clear();
}

CellView RowBuilder::operator[](std::size_t k) const {
  CellView c;
  c.state = static_cast<Cell::State>(state_[k]);
  if (c.state != Cell::kValue) return c;
  // The view points into text_ and stays valid only until text_ is next appended to, which may
  // reallocate it.
  if (IsText(k)) c.s = std::string_view(text_.data() + num_[k], len_[k]);
  else c.i = num_[k];
  return c;
}

void RowBuilder::SetSlot(std::size_t k, std::uint8_t state, std::int64_t v) {
  if (k >= n_) throw rtl::EListError("List index out of bounds (" + std::to_string(k) + ")");
  // a text field given a number or Null: no characters
  if (IsText(k)) {
    v = 0;
    len_[k] = 0;
  }
  state_[k] = state;
  num_[k] = v;
}

// An out-of-range index or a non-text field goes through Set, which throws for the index or takes
// the number path with the Cell's i.
void RowBuilder::SetText(std::size_t k, std::string_view v) {
  if (k >= n_ || !IsText(k)) {
    Cell c;
    c.state = Cell::kValue;
    c.s.assign(v.data(), v.size());
    Set(k, c);
    return;
  }
  // Keeps offsets and lengths within 31 bits; Allocate still refuses blocks above kMaxBytes.
  if (text_.size() + v.size() > 0x7FFFFFFF) throw EDatabaseError("Record too large");
  state_[k] = Cell::kValue;
  // An offset rather than a pointer, because text_ may reallocate as later texts are appended.
  num_[k] = static_cast<std::int64_t>(text_.size());
  len_[k] = static_cast<std::uint32_t>(v.size());
  text_.append(v.data(), v.size());
}

void RowBuilder::Set(std::size_t k, const Cell& c) {
  if (k >= n_) throw rtl::EListError("List index out of bounds (" + std::to_string(k) + ")");
  if (c.state == Cell::kValue && IsText(k)) SetText(k, c.s);
  else SetSlot(k, c.state, c.state == Cell::kValue ? c.i : 0);
}

// Works like Build but reads the builder's arrays instead of cells. It carves from the thread's
// carver only when out holds no block.
void RowBuilder::Finish(RowValues& out) const {
  const RowLayout& l = *layout_;
  std::size_t text = 0;
  bool w = false;
  for (std::size_t k = 0; k < n_; ++k) {
    if (state_[k] != Cell::kValue) continue;
    const std::uint8_t kind = l.at[k].kind;
    if (kind == RowLayout::kText) text += len_[k];
    else if (!FitsNarrow(kind, num_[k])) w = true;
  }
  if (l.textBase[0] + text > 0xFFFF) w = true;
  const std::size_t bytes = l.textBase[w] + text;
  std::uintptr_t flag = 0;
  char* p = RowValues::Allocate(bytes, out.p_ == nullptr ? &ThreadCarver() : nullptr, flag);
  const std::uintptr_t h = reinterpret_cast<std::uintptr_t>(&l) | flag | (w ? RowValues::kWide : 0);
  std::memcpy(p, &h, sizeof h);
  std::memset(p + RowValues::kHead, 0, l.textBase[w] - RowValues::kHead);
  std::size_t at = l.textBase[w];
  for (std::size_t k = 0; k < n_; ++k) {
    const std::uint8_t st = state_[k];
    // the block is zeroed: the state's bits go in as they are
    p[RowValues::kHead + k / 4] = static_cast<char>(static_cast<std::uint8_t>(p[RowValues::kHead + k / 4]) |
                                                     ((st & 3u) << (2 * (k % 4))));
    const RowLayout::FieldAt& f = l.at[k];
    if (f.kind == RowLayout::kText) {
      if (st == Cell::kValue && len_[k]) {
        std::memcpy(p + at, text_.data() + num_[k], len_[k]);
        at += len_[k];
      }
      RowValues::PutEnd(p, f.off[w], w, at);
    } else if (st == Cell::kValue) {
      PutNumber(p + f.off[w], w ? 8 : f.kind, num_[k]);
    }
  }
  assert(at == bytes && RowValues::SizeOf(p) == bytes);
  RowValues::Release(out.p_);
  out.p_ = p;
}

// Ids count rows from 1 in creation order, so a row's id is its position in all plus one. The row
// object and its values are both carved from the store's carver.
Row* TRecordStore::NewRow(const std::vector<Cell>& values) {
  auto r = Row::NewCarved(&carver);
  r->id = static_cast<std::uint32_t>(all.size() + 1);
  r->v.AssignCarved(types, values.data(), values.size(), carver);
  assert(LaidOut(r->v));
  Row* p = r.get();
  all.push_back(std::move(r));
  return p;
}

// Compares the first n key fields in index order. A null sorts before any value, and desc flips
// the result of a field. With partialLast, the last text field matches rows that start with the
// key.
int TRecordStore::CompareKeys(const IndexSpec& spec, ValuesRef a, ValuesRef b, size_t n, bool partialLast) const {
  if (n > spec.fields.size()) n = spec.fields.size();
  for (size_t k = 0; k < n; ++k) {
    size_t f = static_cast<size_t>(spec.fields[k]);
    const CellView x = a[f];
    const CellView y = b[f];
    TFieldType t = types[f];
    int c;
    if (!x.HasValue() || !y.HasValue()) {
      c = x.HasValue() == y.HasValue() ? 0 : (x.HasValue() ? 1 : -1);
    } else if (IsIntegerType(t) || t == ftCurrency || t == ftBCD || t == ftBoolean) {
      c = x.i < y.i ? -1 : (x.i > y.i ? 1 : 0);
    } else if (partialLast && k + 1 == n && IsTextType(t)) {
      // y is the key: compare x's prefix of the key's length
      std::string_view px = x.s.substr(0, y.s.size());
      c = spec.caseIns[k] ? rtl::AnsiCompareText(px, y.s) : px.compare(y.s);
      c = c < 0 ? -1 : (c > 0 ? 1 : 0);
    } else {
      c = CompareViews(t, x, y, spec.caseIns[k]);
    }
    if (c != 0) return spec.desc[k] ? -c : c;
  }
  return 0;
}

// True when the first key field is a type whose values fit whole in 32 bits, so the prefix holds
// the value exactly.
bool TRecordStore::PrefixIsExact(const IndexSpec& spec) const {
  if (spec.fields.empty()) return false;
  TFieldType t = types[static_cast<size_t>(spec.fields[0])];
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftBoolean;
}

// Uses the fewest reads it can: a plain exact prefix decides alone; an exact folded head decides
// by its high bits; otherwise the row's values are compared.
bool TRecordStore::KeyEquals(const StoreIndex& ix, std::uint64_t prefix, const Row* r, ValuesRef key, size_t n,
                             bool partialLast) const {
  if (n == 1 && PrefixIsExact(ix.spec) && !Folds(ix.spec)) return prefix == Prefix(ix.spec, key);
  if (n == 1 && ExactFirst(ix.spec, key, partialLast)) return (prefix >> kLowBits) == (Prefix(ix.spec, key) >> kLowBits);
  return CompareKeys(ix.spec, r->v, key, n, partialLast) == 0;
}

// A key of two or more fields whose first one a coarse value can hold whole
// (a 32-bit integer, a short case-sensitive text): the prefix is that value
// in the high bits and, for the values held whole, a coarse value of the
// second field in the low kLowBits; rows of the same high bits then differ
// only in the second field and onwards, so the prefix keeps rising.
bool TRecordStore::Folds(const IndexSpec& spec) const {
  // A single-field key has no second field to put in the low bits.
  if (spec.fields.size() < 2) return false;
  TFieldType t = types[static_cast<size_t>(spec.fields[0])];
  return PrefixIsExact(spec) || ((IsTextType(t) || IsBytesType(t)) && !spec.caseIns[0]);
}

// Maps a value into an order-keeping number and reports whether it holds the value whole. Null
// gives 0. Integers from -2^31 to 2^31-1 map to 2 through 2^32+1; anything below gives 1 and
// anything above gives 2^32+2, both not exact.
std::uint64_t TRecordStore::FoldHead(TFieldType t, CellView c, bool& exact) {
  exact = true;
  if (!c.HasValue()) return 0;
  if (ReprOf(t) == CellRepr::Str) {
    // four symbols of base 257: 0 past the end, else the byte plus one; texts
    // under four bytes are held whole, no longer one shares a value with them
    std::uint64_t h = 0;
    // A byte of 0 counts as 1 and a missing byte as 0, so "ab" and "ab" followed by a zero byte
    // get different values.
    for (size_t k = 0; k < 4; ++k) h = h * 257 + (k < c.s.size() ? static_cast<unsigned char>(c.s[k]) + 1u : 0u);
    exact = c.s.size() < 4;
    return h + 1;
  }
  constexpr std::int64_t kHalf = std::int64_t{1} << 31;
  if (c.i < -kHalf) {
    exact = false;
    return 1;
  }
  if (c.i >= kHalf) {
    exact = false;
    return static_cast<std::uint64_t>(2 * kHalf + 2);
  }
  return static_cast<std::uint64_t>(c.i + kHalf + 2);
}

// Returns a coarse, order-keeping value of the second key field for the low kLowBits, with 0 for
// null. Integers are clamped to ±kEdge and shifted to start at 1; doubles keep their top ordered
// bits; texts keep their first 3 bytes. Case-insensitive texts all give 1, because folding case
// does not follow byte order.
std::uint64_t TRecordStore::FoldLow(TFieldType t, CellView c, bool caseIns) {
  if (!c.HasValue()) return 0;
  switch (ReprOf(t)) {
    case CellRepr::Int: {
      constexpr std::int64_t kEdge = (std::int64_t{1} << (kLowBits - 1)) - 1;
      return static_cast<std::uint64_t>(std::clamp(c.i, -kEdge, kEdge) + kEdge + 1);
    }
    case CellRepr::Dbl: return (FloatOrder(c.d) >> (64 - kLowBits + 1)) + 1;
    default: {
      if (caseIns) return 1;
      std::uint64_t b = 0;
      for (size_t k = 0; k < 3; ++k) b = (b << 8) | (k < c.s.size() ? static_cast<unsigned char>(c.s[k]) : 0u);
      return b + 1;
    }
  }
}

// Unsigned order of the result follows numeric order: negative doubles have all bits inverted,
// while non-negative ones only set the sign bit, so every positive number lands above every
// negative one.
std::uint64_t TRecordStore::FloatOrder(double d) {
  if (d == 0) d = 0;  // -0 equals 0
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return (bits >> 63) ? ~bits : bits ^ (std::uint64_t{1} << 63);
}

// False for a partial text search, because only the key's start is known and its length does not
// mark the rows' heads as whole.
bool TRecordStore::ExactFirst(const IndexSpec& spec, ValuesRef key, bool partialLast) const {
  if (!Folds(spec)) return false;
  TFieldType t = types[static_cast<size_t>(spec.fields[0])];
  if (partialLast && IsTextType(t)) return false;
  bool exact;
  FoldHead(t, key[static_cast<size_t>(spec.fields[0])], exact);
  return exact;
}

// Returns the range of (prefix, rest) pairs a matching row can have. By default the prefix is
// exactly the key's, and the rest may be anything.
PrefixRange TRecordStore::PrefixSpan(const StoreIndex& ix, ValuesRef key, size_t n, bool partialLast) const {
  const IndexSpec& spec = ix.spec;
  const std::uint64_t p = Prefix(spec, key);
  PrefixRange s{p, 0, p, ~std::uint64_t{0}};
  // a first field not held whole: every row of its head has low bits 0; a
  // second field searched whole: the low bits are the key's
  if (ExactFirst(spec, key, false) && !(n >= 2 && !(partialLast && n == 2))) {
    constexpr std::uint64_t kLowMask = (std::uint64_t{1} << kLowBits) - 1;
    s.lo = p & ~kLowMask;
    s.hi = p | kLowMask;
  }
  // the rest is the key's when the field it reads is searched whole (the
  // prefix then is the key's too); otherwise any
  if (!ix.hasRest) return s;
  const size_t k = RestField(spec, key);
  // The rest is pinned only when the field it reads lies within the first n fields and is not the
  // one searched by its start.
  if (n > k && !(partialLast && n == k + 1)) s.loRest = s.hiRest = Rest(spec, key);
  return s;
}

namespace {
// Bytes [from, from + 8) of a text as a big-endian number, 0 past its end:
// never decreases as the texts rise.
std::uint64_t TextBytes(std::string_view s, size_t from) {
  std::uint64_t b = 0;
  for (size_t k = from; k < from + 8; ++k) b = (b << 8) | (k < s.size() ? static_cast<unsigned char>(s[k]) : 0u);
  return b;
}
}  // namespace

// A rest is kept only where it can order a run of equal prefixes: a case-sensitive text as the
// first field, or as the second field of a folded key.
bool TRecordStore::HasRest(const IndexSpec& spec) const {
  auto caseSensitiveText = [&](size_t k) {
    TFieldType t = types[static_cast<size_t>(spec.fields[k])];
    return (IsTextType(t) || IsBytesType(t)) && !spec.caseIns[k];
  };
  if (spec.fields.empty()) return false;
  return caseSensitiveText(0) || (Folds(spec) && caseSensitiveText(1));
}

// The rest reads the second field when the folded head holds the first field whole, and the first
// field otherwise.
size_t TRecordStore::RestField(const IndexSpec& spec, ValuesRef v) const {
  if (!Folds(spec)) return 0;
  const size_t f = static_cast<size_t>(spec.fields[0]);
  bool exact;
  FoldHead(types[f], v[f], exact);
  return exact ? 1 : 0;
}

// For text, the rest starts after the bytes the prefix already holds: byte 3 for a second field
// (FoldLow keeps 3), byte 4 for a folded first field (FoldHead keeps 4), and byte 7 otherwise.
// Integers flip the sign bit to give unsigned order; desc inverts every bit.
std::uint64_t TRecordStore::Rest(const IndexSpec& spec, ValuesRef v) const {
  if (spec.fields.empty()) return 0;
  // rows of one prefix share the field's bytes the prefix holds (and the
  // first field, when the rest reads the second), so the next ones order them
  const size_t k = RestField(spec, v);
  const size_t f = static_cast<size_t>(spec.fields[k]);
  const CellView c = v[f];
  std::uint64_t r = 0;
  if (c.HasValue()) {
    const TFieldType t = types[f];
    if (IsTextType(t) || IsBytesType(t)) {
      if (!spec.caseIns[k]) r = TextBytes(c.s, k == 1 ? 3 : (Folds(spec) ? 4 : 7));
    } else if (ReprOf(t) == CellRepr::Dbl) {
      r = FloatOrder(c.d);
    } else {
      r = static_cast<std::uint64_t>(c.i) ^ (std::uint64_t{1} << 63);
    }
  }
  return spec.desc[k] ? ~r : r;
}

// Null always maps to 0 before any desc flip, and every value adds 1, so nulls sort first. A
// folded key places the head above kLowBits of the second field's coarse value; desc mirrors each
// part within its own range.
std::uint64_t TRecordStore::Prefix(const IndexSpec& spec, ValuesRef v) const {
  if (spec.fields.empty()) return 0;
  size_t f = static_cast<size_t>(spec.fields[0]);
  const CellView c = v[f];
  if (Folds(spec)) {
    constexpr std::uint64_t kHeadMax = (std::uint64_t{1} << (64 - kLowBits)) - 1;
    constexpr std::uint64_t kLowMax = (std::uint64_t{1} << kLowBits) - 1;
    bool exact;
    std::uint64_t head = FoldHead(types[f], c, exact);
    std::uint64_t low = 0;
    if (exact) {
      size_t f2 = static_cast<size_t>(spec.fields[1]);
      low = FoldLow(types[f2], v[f2], spec.caseIns[1]);
      if (spec.desc[1]) low = kLowMax - low;
    }
    if (spec.desc[0]) head = kHeadMax - head;
    return (head << kLowBits) | low;
  }
  std::uint64_t p = 0;
  if (c.HasValue()) {
    TFieldType t = types[f];
    if (IsTextType(t) || IsBytesType(t)) {
      // Case-insensitive texts all share prefix 1, so CompareKeys orders them.
      if (spec.caseIns[0]) {
        p = 1;
      } else {
        std::uint64_t b = 0;
        for (size_t k = 0; k < 7; ++k)
          b = (b << 8) | (k < c.s.size() ? static_cast<unsigned char>(c.s[k]) : 0u);
        p = b + 1;
      }
    } else if (t == ftFloat || IsDateType(t)) {
      p = (FloatOrder(c.d) >> 1) + 1;
    } else if (PrefixIsExact(spec)) {
      // Exact 32-bit values are offset by 2^32 + 1: -1 gives 2^32.
      p = static_cast<std::uint64_t>(c.i + (std::int64_t{1} << 32)) + 1;
    } else {
      // The shift drops the lowest bit, so two neighbouring values share a prefix and CompareKeys
      // tells them apart; it also leaves room for the +1.
      p = ((static_cast<std::uint64_t>(c.i) ^ (std::uint64_t{1} << 63)) >> 1) + 1;
    }
  }
  return spec.desc[0] ? ~p : p;
}

// Rebuilds the tree in its current order, with a rest for every entry, and marks the index as
// keeping rests.
void TRecordStore::KeepRest(StoreIndex& ix) const {
  std::vector<IndexTree::Entry> entries;
  entries.reserve(ix.size());
  for (IndexTree::Iter it = ix.tree.Begin(); !it.AtEnd(); it.Next())
    entries.push_back({it.row(), it.prefix(), Rest(ix.spec, it.row()->v)});
  ix.hasRest = true;
  ix.tree.Assign(entries.data(), entries.size(), true);
}

void TRecordStore::IndexErase(StoreIndex& ix, size_t pos) const {
  ix.tree.Erase(pos);
  assert(InOrder(ix, pos));
}

// Finds the first entry whose prefix is not below kp, without reading any row.
IndexTree::Iter TRecordStore::PrefixLower(const StoreIndex& ix, std::uint64_t kp) {
  return ix.tree.Lower([kp](std::uint64_t p, std::uint64_t, const Row*) { return p < kp; });
}

// Builds a "below" test for the tree's searches: a row is below when its key is less than key, or
// equal with a smaller id when useId is set. The test is handed to with, so Lower and InsertLower
// share one definition.
template <class With>
auto TRecordStore::WithBelow(const StoreIndex& ix, ValuesRef key, size_t n, bool partialLast, std::uint32_t id,
                             bool useId, const With& with) const {
  // With no key fields every key is equal, and only the id orders the rows.
  if (n == 0) return with([id, useId](std::uint64_t, std::uint64_t, const Row* r) { return useId && r->id < id; });
  // rows whose (prefix, rest) is below the span are below the key; above it, above the key
  const PrefixRange span = PrefixSpan(ix, key, n, partialLast);
  const bool two = ix.hasRest;
  const bool partialFirst = partialLast && n == 1;
  // a text that only starts with the key sorts after it, which a descending order puts first
  const bool before = partialFirst && ix.spec.desc[0] && IsTextType(types[static_cast<size_t>(ix.spec.fields[0])]);
  auto belowSpan = [&](std::uint64_t p, std::uint64_t r) {
    return !before && (p < span.lo || (two && p == span.lo && r < span.loRest));
  };
  auto aboveSpan = [&](std::uint64_t p, std::uint64_t r) {
    return p > span.hi || (two && p == span.hi && r > span.hiRest);
  };
  // a whole 32-bit integer key is its prefix: no record's key needs to be read
  if (n == 1 && ((PrefixIsExact(ix.spec) && !Folds(ix.spec)) || ExactFirst(ix.spec, key, partialLast))) {
    if (!useId && !two && !before) {
      const std::uint64_t lo = span.lo;
      return with([lo](std::uint64_t p, std::uint64_t, const Row*) { return p < lo; });
    }
    // Rows whose prefix and rest fall within the span have keys equal to key, so only their ids
    // still order them.
    return with([&](std::uint64_t p, std::uint64_t r, const Row* row) {
      return belowSpan(p, r) || (useId && !aboveSpan(p, r) && row->id < id);
    });
  }
  return with([&](std::uint64_t p, std::uint64_t r, const Row* row) {
    if (belowSpan(p, r)) return true;
    // a text searched by its start has no upper end to its span
    if (!partialFirst && aboveSpan(p, r)) return false;
    const int c = CompareKeys(ix.spec, row->v, key, n, partialLast);
    return c < 0 || (useId && c == 0 && row->id < id);
  });
}

IndexTree::Iter TRecordStore::LowerAt(const StoreIndex& ix, ValuesRef key, size_t n, bool partialLast,
                                     std::uint32_t id, bool useId) const {
  // With no key fields and no id, the lower bound is simply the first entry.
  if (n == 0 && !useId) return ix.tree.Begin();
  return WithBelow(ix, key, n, partialLast, id, useId, [&](const auto& below) { return ix.tree.Lower(below); });
}

// Places the row after every row whose key is lower, or equal with a smaller id, and records where
// it went for IndexPos.
void TRecordStore::IndexInsert(StoreIndex& ix, Row* r) const {
  assert(LaidOut(r->v));
  const std::uint64_t p = Prefix(ix.spec, r->v);
  const IndexTree::Entry e{r, p, ix.hasRest ? Rest(ix.spec, r->v) : 0};
  const size_t pos = WithBelow(ix, r->v, ix.spec.fields.size(), false, r->id, true,
                               [&](const auto& below) { return ix.tree.InsertLower(below, e); });
  assert(InOrder(ix, pos) && InOrder(ix, pos + 1));
  ix.lastRow = r;
  ix.lastPos = pos;
  ix.lastChanges = ix.tree.Changes();
  if (!ix.hasRest && HasRest(ix.spec)) {
    // a long run of one prefix around the new row: its searches would read many rows
    const size_t run = StoreIndex::kRestRun;
    // Prefixes never decrease along the tree, so an equal prefix kRestRun places away means every
    // entry between shares it too.
    if ((pos >= run && ix.PrefixAt(pos - run) == p) || (pos + run < ix.size() && ix.PrefixAt(pos + run) == p))
      KeepRest(ix);
  }
}

// Returns the first position whose key is greater than key in its first n fields.
size_t TRecordStore::UpperBound(const StoreIndex& ix, ValuesRef key, size_t n) const {
  if (n == 0) return ix.size();
  const PrefixRange span = PrefixSpan(ix, key, n, false);
  const bool two = ix.hasRest;
  return ix.tree
      .Lower([&](std::uint64_t p, std::uint64_t r, const Row* row) {
        if (p < span.lo || (two && p == span.lo && r < span.loRest)) return true;
        if (p > span.hi || (two && p == span.hi && r > span.hiRest)) return false;
        return CompareKeys(ix.spec, row->v, key, n) <= 0;
      })
      .pos;
}

size_t TRecordStore::IndexPos(const StoreIndex& ix, ValuesRef values, std::uint32_t id) const {
  // an unchanged tree still holds the last row inserted (so it is alive) where it was put
  if (ix.lastRow && ix.lastChanges == ix.tree.Changes() && values.Record() == &ix.lastRow->v &&
      ix.lastRow->id == id)
    return ix.lastPos;
  return LowerBound(ix, values, ix.spec.fields.size(), false, id, true);
}

// Converts nat with FloatOrder, so the tree's unsigned prefixes follow the order of the nat
// values.
IndexTree::Iter TRecordStore::NatLower(double nat) const {
  // nat keys are unique among live rows
  const std::uint64_t key = FloatOrder(nat);
  return natural.tree_.Lower([key](std::uint64_t p, std::uint64_t, const Row*) { return p < key; });
}

// The id goes unused, because nat keys alone place a row.
size_t TRecordStore::NaturalPos(double nat, std::uint32_t) const { return NatLower(nat).pos; }

void TRecordStore::NatInsert(size_t pos, Row* r) {
  natural.tree_.Insert(pos, {r, FloatOrder(r->nat), 0});
  assert(NatInOrder(pos) && NatInOrder(pos + 1));
}

void TRecordStore::NatPush(Row* r) { NatInsert(natural.size(), r); }

void TRecordStore::NatErase(size_t pos) {
  natural.tree_.Erase(pos);
  assert(NatInOrder(pos));
}

// Checks that the entry's prefix matches its row's nat and that nat rises strictly from the entry
// before.
bool TRecordStore::NatInOrder(size_t pos) const {
  const IndexTree& t = natural.tree_;
  if (pos >= t.size()) return true;
  const IndexTree::Entry b = t.At(pos);
  if (b.prefix != FloatOrder(b.row->nat)) return false;
  return pos == 0 || t.At(pos - 1).row->nat < b.row->nat;
}

// Checks one entry against its own values and against the entry before it: keys ascend with ids
// breaking ties, and prefixes, then rests, do not decrease.
bool TRecordStore::InOrder(const StoreIndex& ix, size_t pos) const {
  if (pos >= ix.size()) return true;
  const IndexTree::Entry b = ix.tree.At(pos);
  if (b.prefix != Prefix(ix.spec, b.row->v)) return false;
  if (ix.hasRest && b.rest != Rest(ix.spec, b.row->v)) return false;
  if (pos == 0) return true;
  const IndexTree::Entry a = ix.tree.At(pos - 1);
  const int c = CompareKeys(ix.spec, a.row->v, b.row->v, ix.spec.fields.size());
  if (c > 0 || (c == 0 && a.row->id >= b.row->id)) return false;
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  return !ix.hasRest || a.rest <= b.rest;
}

bool TRecordStore::LaidOut(const RowValues& v) const {
  const RowLayout* l = v.BlockLayout();
  // A row with no block fits only a store with no fields.
  return l ? l->types == types : types.empty();
}

// Picks the row's nat in one of three ways: keep the one it has (Undo), append one past the last
// row (1.0 for an empty store), or take the midpoint between before and its predecessor. For
// example, 3.0 and 4.0 give 3.5; at the front, before = 1.0 gives lo = -1.0 and mid = 0.0.
void TRecordStore::Link(Row* r, Row* before, bool keepNat) {
  assert(!r->deleted && Get(r->id) == r && LaidOut(r->v));
  if (keepNat) {
    NatInsert(NaturalPos(r->nat, r->id), r);
  } else if (before == nullptr || before->deleted) {
    r->nat = natural.empty() ? 1.0 : natural.back()->nat + 1.0;
    NatPush(r);
  } else {
    size_t pos = NaturalPos(before->nat, before->id);
    double lo = pos == 0 ? before->nat - 2.0 : natural[pos - 1]->nat;
    double mid = (lo + before->nat) / 2;
    // Halving runs out of precision once the two neighbours are adjacent doubles; the midpoint
    // then equals one of them.
    if (!(mid > lo && mid < before->nat)) {
      // nat keys renumbered 1, 2, ... keep their order: the tree is built again from them
      std::vector<IndexTree::Entry> entries;
      entries.reserve(natural.size());
      for (Row* q : natural) {
        q->nat = static_cast<double>(entries.size() + 1);
        entries.push_back({q, FloatOrder(q->nat), 0});
      }
      natural.tree_.Assign(entries.data(), entries.size(), false);
      // Renumbering keeps the order, so pos still holds before, and the new midpoint is pos + 0.5
      // (or 0.0 at the front).
      lo = pos == 0 ? -1.0 : natural[pos - 1]->nat;
      mid = (lo + before->nat) / 2;
    }
    r->nat = mid;
    NatInsert(pos, r);
  }
  for (auto& ix : indexes) IndexInsert(*ix, r);
  ++version;
}

// values are the ones the row is currently sorted under, which can differ from r->v while Undo or
// Reindex runs.
void TRecordStore::Unlink(Row* r, ValuesRef values) {
  const IndexTree::Iter p = NatLower(r->nat);
  // a linked row is in every order
  assert(!p.AtEnd() && p.row() == r);
  if (!p.AtEnd() && p.row() == r) NatErase(p.pos);
  for (auto& ix : indexes) {
    const IndexTree::Iter q = LowerAt(*ix, values, ix->spec.fields.size(), false, r->id, true);
    assert(!q.AtEnd() && q.row() == r);
    if (!q.AtEnd() && q.row() == r) IndexErase(*ix, q.pos);
  }
  ++version;
}

// Moves the row only in indexes whose key fields changed. The old values are rebuilt once and only
// when needed, and are swapped into the row while its old place is found.
void TRecordStore::Reindex(Row* r, ValuesRef before) {
  bool changed = false;
  RowValues old;
  for (auto& ix : indexes) {
    bool moved = false;
    for (int f : ix->spec.fields)
      if (!SameView(types[f], before[f], r->v[f])) moved = true;
    if (!moved) continue;
    changed = true;
    // the row still sits where its old values put it
    if (old.empty()) {
      std::vector<CellView> views(before.size());
      for (size_t k = 0; k < views.size(); ++k) views[k] = before[k];
      old.Assign(types, views.data(), views.size());
    }
    // The search compares against each entry's row->v, including this row's own, so the row must
    // show its old values while its old place is looked up.
    r->v.swap(old);
    const IndexTree::Iter q = LowerAt(*ix, r->v, ix->spec.fields.size(), false, r->id, true);
    r->v.swap(old);
    assert(!q.AtEnd() && q.row() == r);
    if (!q.AtEnd() && q.row() == r) IndexErase(*ix, q.pos);
    IndexInsert(*ix, r);
  }
  if (changed) ++version;
}

// Searches with id 0, so the lower bound comes before every row of an equal key; it then walks the
// equal keys and returns the first row other than self.
Row* TRecordStore::UniqueClash(ValuesRef values, const Row* self) const {
  for (auto& ix : indexes) {
    if (!ix->spec.unique) continue;
    size_t n = ix->spec.fields.size();
    for (IndexTree::Iter q = LowerAt(*ix, values, n, false, 0, true); !q.AtEnd(); q.Next()) {
      Row* r = q.row();
      if (CompareKeys(ix->spec, r->v, values, n) != 0) break;
      if (r != self) return r;
    }
  }
  return nullptr;
}

void TRecordStore::SortIndex(StoreIndex& ix, bool* distinct) const {
  size_t n = ix.spec.fields.size();
  // Starts from the natural order; the id breaks ties between equal keys, so the result is a
  // strict total order.
  RowOrder order(natural.begin(), natural.end());
  auto before = [&](const Row* a, const Row* b) {
    int c = CompareKeys(ix.spec, a->v, b->v, n);
    return c < 0 || (c == 0 && a->id < b->id);
  };
  // rows that came in key order (a query ordered by the key) need no sort;
  // the same pass finds whether two keys are equal
  bool sorted = true, apart = true;
  for (size_t k = 1; sorted && k < order.size(); ++k) {
    const int c = CompareKeys(ix.spec, order[k - 1]->v, order[k]->v, n);
    if (c == 0) apart = false;
    sorted = c < 0 || (c == 0 && order[k - 1]->id < order[k]->id);
  }
  if (!sorted) std::sort(order.begin(), order.end(), before);
  if (distinct) *distinct = sorted && apart;
  std::vector<IndexTree::Entry> entries(order.size());
  for (size_t k = 0; k < order.size(); ++k) entries[k] = {order[k], Prefix(ix.spec, order[k]->v), 0};
  order = RowOrder();
  ix.hasRest = false;
  const size_t run = StoreIndex::kRestRun;
  // Turns on rests when kRestRun + 1 consecutive entries share a prefix and the key has a field a
  // rest can order.
  for (size_t k = run; k < entries.size(); ++k) {
    if (entries[k - run].prefix != entries[k].prefix) continue;
    if (HasRest(ix.spec)) {
      ix.hasRest = true;
      for (IndexTree::Entry& e : entries) e.rest = Rest(ix.spec, e.row->v);
    }
    break;
  }
  ix.tree.Assign(entries.data(), entries.size(), ix.hasRest);
}

// An equal spec returns the existing index. A unique check runs only when the sort could not prove
// the keys distinct, and it throws before the index is added, leaving the store unchanged.
StoreIndex* TRecordStore::AddIndex(const IndexSpec& spec) {
  for (auto& ix : indexes)
    if (ix->spec == spec) return ix.get();
  auto ix = std::make_unique<StoreIndex>();
  ix->spec = spec;
  bool distinct = false;
  SortIndex(*ix, &distinct);
  if (spec.unique && !distinct) {
    size_t n = spec.fields.size();
    const Row* prev = nullptr;
    for (IndexTree::Iter it = ix->tree.Begin(); !it.AtEnd(); it.Next()) {
      if (prev && CompareKeys(spec, prev->v, it.row()->v, n) == 0) throw EDatabaseError("Key violation");
      prev = it.row();
    }
  }
  indexes.push_back(std::move(ix));
  ++version;
  return indexes.back().get();
}

std::uint64_t TRecordStore::NextSerial() {
  // One counter for the whole process, starting at 1; relaxed ordering is enough, because
  // fetch_add still hands each caller a different value.
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Drops every row and empties every order and the undo log; frees and version both count the
// change.
void TRecordStore::Clear() {
  ++frees;
  all.clear();
  natural.tree_.Clear();
  for (auto& ix : indexes) {
    ix->hasRest = false;
    ix->tree.Clear();
  }
  log.clear();
  undoUsed = 0;
  undoFree.clear();
  ++version;
}

// Reverses one logged change. A row id that no longer resolves is skipped.
void TRecordStore::Undo(LogEntry e) {
  Row* r = Get(e.rowId);
  if (!r) return;
  switch (e.kind) {
    case ukInsert:
      // Only a live row sits in the orders, so an inserted row that was later deleted is freed
      // without unlinking.
      if (!r->deleted) Unlink(r, r->v);
      Free(r);
      break;
    case ukModify: {
      // a row's first change since it was unmodified keeps no values of its own: they are the old ones
      RowValues cur;
      if (e.before.empty() && e.beforeStatus == usUnmodified && !e.hadOld && r->HasOld()) cur.Assign(types, r->Old());
      else cur = std::move(e.before);
      // After the swap, cur holds the values the row is still sorted under, which Reindex needs to
      // find its old places.
      r->v.swap(cur);
      r->status = e.beforeStatus;
      if (!e.hadOld) r->ResetOld();
      Reindex(r, cur);
      break;
    }
    case ukDelete:
      r->deleted = false;
      r->status = e.beforeStatus;
      if (!e.hadOld) r->ResetOld();
      // keepNat puts the row back at its old place in the natural order, using the nat it kept.
      Link(r, nullptr, true);
      break;
  }
}

}  // namespace ds
