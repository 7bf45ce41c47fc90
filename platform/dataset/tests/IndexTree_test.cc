// The index's tree against a plain sorted vector of the same entries, through
// insertions and erasures anywhere.
#include "platform/dataset/IndexTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ds {
namespace {

// Entries stand for rows by a number; the tree only keeps the pointers.
Row* Fake(std::uint64_t n) { return reinterpret_cast<Row*>(static_cast<std::uintptr_t>(n) * 8); }
std::uint64_t Number(const Row* r) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(r)) / 8; }

// A reference entry, ordered by (prefix, rest, number).
struct Ref {
  std::uint64_t prefix, rest, number;
  bool operator<(const Ref& o) const {
    if (prefix != o.prefix) return prefix < o.prefix;
    if (rest != o.rest) return rest < o.rest;
    return number < o.number;
  }
};

class TreeWalk {
 public:
  TreeWalk(bool withRest, std::uint64_t keys, unsigned seed) : withRest_(withRest), keys_(keys), rng_(seed) {
    tree_.Clear(withRest);
  }

  Ref RandomRef() {
    return {1 + rng_() % keys_, withRest_ ? rng_() % 4 : 0, next_++};
  }

  // below(e) for the first entry not below r
  auto BelowOf(const Ref& r) const {
    return [r, this](std::uint64_t p, std::uint64_t rest, const Row* row) {
      return Ref{p, withRest_ ? rest : 0, Number(row)} < r;
    };
  }

  void Insert() {
    const Ref r = RandomRef();
    const size_t want = static_cast<size_t>(std::lower_bound(ref_.begin(), ref_.end(), r) - ref_.begin());
    // by position after a search, or in the one descent that searches
    if (r.number % 2) {
      const IndexTree::Iter at = tree_.Lower(BelowOf(r));
      ASSERT_EQ(at.pos, want);
      tree_.Insert(at.pos, {Fake(r.number), r.prefix, r.rest});
    } else {
      ASSERT_EQ(tree_.InsertLower(BelowOf(r), {Fake(r.number), r.prefix, r.rest}), want);
    }
    ref_.insert(ref_.begin() + static_cast<long>(want), r);
  }

  void Erase() {
    if (ref_.empty()) return;
    const size_t pos = rng_() % ref_.size();
    tree_.Erase(pos);
    ref_.erase(ref_.begin() + static_cast<long>(pos));
  }

  // Order, positions, finger reads and searches against the reference.
  void Check(const std::string& when) {
    ASSERT_EQ(tree_.size(), ref_.size()) << when;
    size_t k = 0;
    for (IndexTree::Iter it = tree_.Begin(); !it.AtEnd(); it.Next(), ++k) {
      ASSERT_LT(k, ref_.size()) << when;
      ASSERT_EQ(it.pos, k) << when;
      ASSERT_EQ(Number(it.row()), ref_[k].number) << when << " at " << k;
      ASSERT_EQ(it.prefix(), ref_[k].prefix) << when << " at " << k;
      ASSERT_EQ(it.rest(), ref_[k].rest) << when << " at " << k;
    }
    ASSERT_EQ(k, ref_.size()) << when;
    IndexTree::Finger f;
    for (size_t p = 0; p < ref_.size(); ++p) ASSERT_EQ(Number(tree_.RowAt(p, f)), ref_[p].number) << when;
    for (size_t p = ref_.size(); p-- > 0;) ASSERT_EQ(Number(tree_.RowAt(p, f)), ref_[p].number) << when;
    for (int probe = 0; probe < 200 && !ref_.empty(); ++probe) {
      const size_t p = rng_() % ref_.size();
      ASSERT_EQ(Number(tree_.RowAt(p, f)), ref_[p].number) << when << " random read " << p;
      const IndexTree::Entry e = tree_.At(p);
      ASSERT_EQ(Number(e.row), ref_[p].number) << when;
    }
    for (int probe = 0; probe < 200; ++probe) {
      Ref r = RandomRef();
      // keys that equal a held one's prefix and rest, before and after its rows
      r.number = probe % 2 ? 0 : ~std::uint64_t{0};
      const size_t want = static_cast<size_t>(std::lower_bound(ref_.begin(), ref_.end(), r) - ref_.begin());
      const IndexTree::Iter it = tree_.Lower(BelowOf(r));
      ASSERT_EQ(it.pos, want) << when << " search " << r.prefix << "/" << r.rest;
      ASSERT_EQ(it.AtEnd(), want == ref_.size()) << when;
      if (!it.AtEnd()) {
        ASSERT_EQ(Number(it.row()), ref_[want].number) << when;
      }
    }
  }

  const IndexTree& Tree() const { return tree_; }

 private:
  bool withRest_;
  std::uint64_t keys_;
  std::mt19937_64 rng_;
  IndexTree tree_;
  std::vector<Ref> ref_;
  std::uint64_t next_ = 1;
};

TEST(IndexTree, OrderPositionsAndSearchesAgreeWithASortedVector) {
  struct Case {
    size_t rows;          // inserted first
    std::uint64_t keys;   // distinct prefixes drawn from
    bool withRest;
  };
  constexpr size_t kOneLeaf = IndexTree::kLeafCap;
  constexpr size_t kThreeLevels = IndexTree::kLeafCap * IndexTree::kFan + 1;
  const Case cases[] = {
      {0, 10, false},
      {1, 10, false},
      {kOneLeaf, 1000, false},
      {kOneLeaf + 1, 1000, true},
      {5000, 3, false},  // long runs of one prefix across leaves
      {5000, 1u << 30, true},
      {kThreeLevels, 1u << 30, false},
      {kThreeLevels, 50, true},
  };
  for (size_t c = 0; c < std::size(cases); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    TreeWalk w(cases[c].withRest, cases[c].keys, static_cast<unsigned>(1234 + c));
    for (size_t k = 0; k < cases[c].rows; ++k) w.Insert();
    w.Check("after load");
    if (cases[c].rows >= kThreeLevels) {
      EXPECT_GE(w.Tree().Depth(), 3u);
    }
    // churn anywhere, then the tree drained to nothing and filled again
    for (int round = 0; round < 3; ++round) {
      const size_t steps = std::max<size_t>(50, cases[c].rows / 2);
      for (size_t k = 0; k < steps; ++k) {
        if (k % 3 == 2) w.Erase();
        else w.Insert();
      }
      w.Check("after round " + std::to_string(round));
      if (::testing::Test::HasFatalFailure()) return;
    }
    while (w.Tree().size() > 0) w.Erase();
    w.Check("drained");
    EXPECT_EQ(w.Tree().Bytes(), 0u);
    for (size_t k = 0; k < 100; ++k) w.Insert();
    w.Check("filled again");
  }
}

// n entries inserted in random order move O(n log n) entries in all, where a
// sorted vector moves about n^2/4.
TEST(IndexTree, RandomInsertionsMoveFewEntries) {
  struct Case {
    size_t n;
  };
  const Case cases[] = {{1000}, {10000}, {100000}};
  for (const Case& c : cases) {
    IndexTree t;
    std::vector<std::uint64_t> keys(c.n);
    for (size_t k = 0; k < c.n; ++k) keys[k] = k;
    std::shuffle(keys.begin(), keys.end(), std::mt19937_64(99));
    for (std::uint64_t key : keys) {
      const IndexTree::Iter at = t.Lower([key](std::uint64_t p, std::uint64_t, const Row*) { return p < key; });
      t.Insert(at.pos, {Fake(key + 1), key, 0});
    }
    ASSERT_EQ(t.size(), c.n);
    // 4 n log2 n: 40 thousand moves for a thousand entries, 6.6 million for
    // 100,000, where a sorted vector moves 2.5 billion
    const double bound = 4 * static_cast<double>(c.n) * std::log2(static_cast<double>(c.n));
    EXPECT_LE(static_cast<double>(t.Moves()), bound) << c.n << " entries";
  }
}

// Entries appended in order fill their leaves: the memory per entry is the
// leaf's share of a full one.
TEST(IndexTree, AppendedEntriesFillTheirLeaves) {
  for (bool withRest : {false, true}) {
    IndexTree t;
    t.Clear(withRest);
    const size_t n = 100000;
    for (size_t k = 0; k < n; ++k) t.Insert(k, {Fake(k + 1), k, 0});
    size_t k = 0;
    for (IndexTree::Iter it = t.Begin(); !it.AtEnd(); it.Next(), ++k) ASSERT_EQ(it.prefix(), k);
    ASSERT_EQ(k, n);
    const double perEntry = static_cast<double>(t.Bytes()) / static_cast<double>(n);
    // a pointer and a prefix (and a rest), plus the leaf's header and the inner nodes
    const double words = withRest ? 3 : 2;
    EXPECT_LT(perEntry, words * 8 * 1.1) << withRest;
  }
}

}  // namespace
}  // namespace ds
