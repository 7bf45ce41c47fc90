// The dataset against a reference model (a std::map of rows by key): random
// appends, edits, deletes, cancels, save points, reverts, undone changes,
// indexes, ranges, clones and key searches, seeded, compared after every step.
// Texts are short and varied, or long ones sharing a leading run (codes with
// a stem and a number), some the start of others.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/dataset/DataSet.h"

namespace ds {
namespace {

// One record of the model; nullopt stands for Null.
struct Rec {
  std::optional<int> k;
  std::optional<std::string> s;
  std::optional<double> f;
  bool operator==(const Rec&) const = default;
};
using Model = std::map<int, Rec>;  // by ID, which also is the order records were appended in

class Harness {
 public:
  explicit Harness(unsigned seed) : rng_(seed) {
    d_.FieldDefs.Add("ID", ftInteger);
    d_.FieldDefs.Add("K", ftInteger);
    d_.FieldDefs.Add("S", ftString, 60);
    d_.FieldDefs.Add("F", ftFloat);
    d_.CreateDataSet();
    d_.LogChanges = true;
  }

  void Step(int n) {
    step_ = n;
    switch (Pick(15)) {
      case 0:
      case 1:
      case 2: Append(); break;
      case 3:
      case 4: Edit(Pick(4) != 0); break;
      case 5: Delete(); break;
      case 6: SavePoint(); break;
      case 7: BackToSavePoint(); break;
      case 8: RevertRecord(); break;
      case 9: MergeOrCancelAll(); break;
      case 10: ChangeIndex(); break;
      case 11: Range(); break;
      case 12: ThroughAClone(); break;
      case 13: SearchKey(); break;
      default: UndoneChange(); break;
    }
    Compare();
  }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  std::string Letters() {
    std::string s(static_cast<size_t>(1 + Pick(60)), 'a');
    for (char& c : s) c = static_cast<char>('a' + Pick(5));
    return s;
  }

  std::string Code() {
    const char* stems[] = {"1000", "100000", "ORDEN-1000000", "ORDEN-10000000000"};
    return stems[Pick(4)] + std::to_string(Pick(Pick(2) ? 20 : 2000));
  }

  Rec RandomRec() {
    Rec r;
    if (Pick(8)) r.k = Pick(10);
    if (Pick(8)) r.s = Pick(2) ? Letters() : Code();
    if (Pick(8)) r.f = Pick(1000) / 8.0 - 40;
    return r;
  }

  static Variant V(const std::optional<int>& v) { return v ? Variant(*v) : Variant::Null(); }
  static Variant V(const std::optional<std::string>& v) { return v ? Variant(*v) : Variant::Null(); }
  static Variant V(const std::optional<double>& v) { return v ? Variant(*v) : Variant::Null(); }

  void Set(TDataSet& d, const Rec& r) {
    d.FieldByName("K")->SetValue(V(r.k));
    d.FieldByName("S")->SetValue(V(r.s));
    d.FieldByName("F")->SetValue(V(r.f));
  }

  static Rec Read(TDataSet& d) {
    Rec r;
    if (!d.FieldByName("K")->IsNull()) r.k = d.FieldByName("K")->AsInteger();
    if (!d.FieldByName("S")->IsNull()) r.s = d.FieldByName("S")->AsString();
    if (!d.FieldByName("F")->IsNull()) r.f = d.FieldByName("F")->AsFloat();
    return r;
  }

  // A random ID of the model, or nullopt when it is empty.
  std::optional<int> AnyId() {
    if (model_.empty()) return std::nullopt;
    auto it = model_.begin();
    std::advance(it, Pick(static_cast<int>(model_.size())));
    return it->first;
  }

  // Finds the record of an ID through the dataset's natural order.
  bool Find(TDataSet& d, int id) {
    d.CancelRange();
    return d.Locate("ID", Variant(id), 0);
  }

  void Append() {
    Rec r = RandomRec();
    d_.Append();
    d_.FieldByName("ID")->SetAsInteger(nextId_);
    Set(d_, r);
    d_.Post();
    model_[nextId_++] = r;
  }

  void Edit(bool post) {
    auto id = AnyId();
    if (!id) return;
    ASSERT_TRUE(Find(d_, *id)) << *id;
    Rec r = RandomRec();
    d_.Edit();
    Set(d_, r);
    if (post) {
      d_.Post();
      model_[*id] = r;
    } else {
      d_.Cancel();
    }
  }

  void Delete() {
    auto id = AnyId();
    if (!id) return;
    ASSERT_TRUE(Find(d_, *id));
    d_.Delete();
    model_.erase(*id);
  }

  void SavePoint() { points_.push_back({d_.SavePoint(), model_}); }

  void BackToSavePoint() {
    if (points_.empty()) return;
    size_t at = static_cast<size_t>(Pick(static_cast<int>(points_.size())));
    d_.SetSavePoint(points_[at].first);
    model_ = points_[at].second;
    points_.resize(at);
  }

  void RevertRecord() {
    auto id = AnyId();
    if (!id) return;
    ASSERT_TRUE(Find(d_, *id));
    d_.RevertRecord();
    auto b = base_.find(*id);
    if (b == base_.end()) model_.erase(*id);
    else model_[*id] = b->second;
    points_.clear();  // the log lost this record's entries
  }

  void MergeOrCancelAll() {
    if (Pick(2)) {
      d_.MergeChangeLog();
      base_ = model_;
    } else {
      d_.CancelUpdates();
      model_ = base_;
    }
    points_.clear();
  }

  void ChangeIndex() {
    const char* names[] = {"", "K", "S;ID", "F", "K;F", "S", "K;S"};
    index_ = names[Pick(7)];
    d_.SetIndexFieldNames(index_);
  }

  void Range() {
    if (index_ != "K" && index_ != "K;F" && index_ != "K;S") return;
    int lo = Pick(10), hi = lo + Pick(4);
    d_.SetRange({Variant(lo)}, {Variant(hi)});
    range_ = {lo, hi};
    Compare();
    d_.CancelRange();
    range_.reset();
  }

  void ThroughAClone() {
    TDataSet clone;
    clone.CloneCursor(&d_, true);
    auto id = AnyId();
    if (!id) return;
    ASSERT_TRUE(clone.Locate("ID", Variant(*id), 0));
    if (Pick(3)) {
      Rec r = RandomRec();
      clone.Edit();
      Set(clone, r);
      clone.Post();
      model_[*id] = r;
    } else {
      clone.Delete();
      model_.erase(*id);
    }
    // the clone sees the same records in its natural order
    std::vector<int> ids;
    for (clone.First(); !clone.Eof(); clone.Next()) ids.push_back(clone.FieldByName("ID")->AsInteger());
    std::vector<int> want;
    for (const auto& [k, r] : model_) want.push_back(k);
    ASSERT_EQ(ids, want) << "step " << step_;
  }

  // FindKey and FindNearest on a text index land on the first record, in the
  // index's order, whose key equals the values or is above them.
  void SearchKey() {
    if (index_ != "S" && index_ != "S;ID" && index_ != "K;S") return;
    auto id = AnyId();
    Rec key = id && Pick(3) ? model_.at(*id) : RandomRec();
    if (Pick(4) == 0 && key.s && key.s->size() > 1) key.s->pop_back();  // not any record's, between two
    const bool two = index_ == "K;S";
    std::vector<Variant> values = two ? std::vector<Variant>{V(key.k), V(key.s)} : std::vector<Variant>{V(key.s)};
    std::optional<int> nearest;
    bool equal = false;
    for (int at : ExpectedOrder()) {
      const Rec& r = model_.at(at);
      int c = two ? Cmp(r.k, key.k) : 0;
      if (c == 0) c = Cmp(r.s, key.s);
      if (c >= 0) {
        nearest = at;
        equal = c == 0;
        break;
      }
    }
    ASSERT_EQ(d_.FindKey(values), equal) << "step " << step_ << " index '" << index_ << "'";
    if (equal) {
      ASSERT_EQ(d_.FieldByName("ID")->AsInteger(), *nearest) << "step " << step_;
    }
    d_.FindNearest(values);
    if (nearest) ASSERT_EQ(d_.FieldByName("ID")->AsInteger(), *nearest) << "step " << step_ << " nearest";
    else ASSERT_TRUE(d_.Eof()) << "step " << step_ << " nearest";
  }

  // Nulls first.
  template <class T>
  static int Cmp(const std::optional<T>& p, const std::optional<T>& q) {
    return !p ? (q ? -1 : 0) : !q ? 1 : (*p < *q ? -1 : *q < *p);
  }

  // Changes that are taken back as a whole leave the model as it was.
  void UndoneChange() {
    const Model before = model_;
    d_.StartUndoableChange();
    Append();
    Edit(true);
    Delete();
    bool keep = Pick(2) == 0;
    d_.EndUndoableChange(keep);
    if (!keep) model_ = before;
  }

  // Orders model rows as the active index does: Null first, ties by ID.
  std::vector<int> ExpectedOrder() const {
    std::vector<int> ids;
    for (const auto& [k, r] : model_) {
      if (range_ && !(r.k && *r.k >= range_->first && *r.k <= range_->second)) continue;
      ids.push_back(k);
    }
    auto less = [&](int a, int b) {
      const Rec& x = model_.at(a);
      const Rec& y = model_.at(b);
      auto cmp = [](const auto& p, const auto& q) { return Cmp(p, q); };
      int c = 0;
      if (index_ == "K") c = cmp(x.k, y.k);
      else if (index_ == "S;ID") c = cmp(x.s, y.s);
      else if (index_ == "F") c = cmp(x.f, y.f);
      else if (index_ == "K;F") c = (c = cmp(x.k, y.k)) != 0 ? c : cmp(x.f, y.f);
      else if (index_ == "S") c = cmp(x.s, y.s);
      else if (index_ == "K;S") c = (c = cmp(x.k, y.k)) != 0 ? c : cmp(x.s, y.s);
      return c != 0 ? c < 0 : a < b;
    };
    std::stable_sort(ids.begin(), ids.end(), less);
    return ids;
  }

  void Compare() {
    std::vector<int> ids;
    std::vector<Rec> recs;
    for (d_.First(); !d_.Eof(); d_.Next()) {
      ids.push_back(d_.FieldByName("ID")->AsInteger());
      recs.push_back(Read(d_));
    }
    ASSERT_EQ(ids, ExpectedOrder()) << "step " << step_ << " index '" << index_ << "'";
    for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(recs[i], model_.at(ids[i])) << "step " << step_ << " id " << ids[i];
    if (!range_) {
      ASSERT_EQ(d_.RecordCount(), static_cast<int>(model_.size())) << "step " << step_;
    }
  }

  std::mt19937 rng_;
  TDataSet d_;
  Model model_, base_;
  std::vector<std::pair<int, Model>> points_;
  std::string index_;
  std::optional<std::pair<int, int>> range_;
  int nextId_ = 1;
  int step_ = 0;
};

TEST(ReferenceModel, RandomOperationsMatchAMapOfRows) {
  for (unsigned seed : {1u, 2u, 20261213u}) {
    Harness h(seed);
    for (int n = 0; n < 1000; ++n) {
      h.Step(n);
      if (::testing::Test::HasFatalFailure()) {
        ADD_FAILURE() << "seed " << seed;
        return;
      }
    }
  }
}

}  // namespace
}  // namespace ds
