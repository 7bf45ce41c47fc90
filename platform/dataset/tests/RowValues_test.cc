// A record's values against a plain list of cells: random whole assignments
// and single-value changes (numbers at and past the sizes their types usually
// take, texts growing, shrinking, emptied and made Null, records past 64 KiB),
// compared value by value after every step.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/dataset/RecordStore.h"

namespace ds {
namespace {

const std::vector<TFieldType> kTypes = {ftString, ftBoolean, ftSmallint, ftMemo,    ftInteger, ftFloat,
                                        ftWord,   ftString,  ftLargeint, ftAutoInc, ftDate,    ftBlob};

void ExpectSame(const std::vector<Cell>& model, const RowValues& row, int step) {
  ASSERT_EQ(row.size(), model.size()) << "step " << step;
  for (size_t k = 0; k < model.size(); ++k) {
    const CellView v = row[k];
    ASSERT_EQ(v.state, model[k].state) << "step " << step << " field " << k;
    if (model[k].state != Cell::kValue) continue;
    if (ReprOf(kTypes[k]) == CellRepr::Str) ASSERT_EQ(v.s, model[k].s) << "step " << step << " field " << k;
    else ASSERT_EQ(v.i, model[k].i) << "step " << step << " field " << k;
  }
}

class Values {
 public:
  explicit Values(unsigned seed) : rng_(seed) {}

  Cell RandomCell(size_t k) {
    Cell c;
    const unsigned pick = rng_() % 10;
    if (pick == 0) return c;
    if (pick == 1) {
      c.state = Cell::kNull;
      return c;
    }
    c.state = Cell::kValue;
    if (ReprOf(kTypes[k]) == CellRepr::Str) {
      // mostly short, now and then empty or long enough to pass 64 KiB with the others
      const unsigned len = rng_() % 20 == 0 ? 30000 + rng_() % 40000 : rng_() % 5 == 0 ? 0 : rng_() % 80;
      c.s.assign(len, static_cast<char>('a' + rng_() % 26));
      if (!c.s.empty()) c.s.front() = static_cast<char>('A' + k);
    } else if (ReprOf(kTypes[k]) == CellRepr::Dbl) {
      c.d = static_cast<double>(rng_() % 100000) / 7.0;
    } else {
      static const std::int64_t edges[] = {0,
                                           1,
                                           -1,
                                           127,
                                           128,
                                           -129,
                                           32767,
                                           -32768,
                                           40000,
                                           65535,
                                           std::numeric_limits<std::int32_t>::max(),
                                           std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1,
                                           std::numeric_limits<std::int32_t>::min(),
                                           std::numeric_limits<std::int64_t>::max(),
                                           std::numeric_limits<std::int64_t>::min()};
      c.i = rng_() % 3 == 0 ? edges[rng_() % std::size(edges)] : static_cast<std::int64_t>(rng_() % 200) - 100;
    }
    return c;
  }

  std::vector<Cell> RandomRow() {
    std::vector<Cell> r(kTypes.size());
    for (size_t k = 0; k < r.size(); ++k) r[k] = RandomCell(k);
    return r;
  }

  unsigned Pick(unsigned n) { return rng_() % n; }

 private:
  std::mt19937 rng_;
};

TEST(RowValues, RandomAssignmentsAndChangesReadBackAsTheyWereGiven) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    Values gen(seed);
    std::vector<Cell> model = gen.RandomRow();
    RowValues row;
    row.Assign(kTypes, model);
    RowValues spare;  // copied into again and again, over blocks of other sizes
    for (int step = 0; step < 3000; ++step) {
      switch (gen.Pick(12)) {
        case 0: {
          model = gen.RandomRow();
          row.Assign(kTypes, model);
          break;
        }
        case 1: {
          // only the first fields given: the others Unassigned
          const size_t n = gen.Pick(static_cast<unsigned>(kTypes.size()));
          std::vector<Cell> given = gen.RandomRow();
          given.resize(n);
          row.Assign(kTypes, given);
          model = given;
          model.resize(kTypes.size());
          break;
        }
        case 2: {
          RowValues copy;
          copy.Assign(row);
          row = std::move(copy);
          break;
        }
        case 3: {
          spare.Assign(row);
          row.swap(spare);
          break;
        }
        default: {
          const size_t k = gen.Pick(static_cast<unsigned>(kTypes.size()));
          Cell c = gen.RandomCell(k);
          row.Set(kTypes, k, c);
          model[k] = c;
          break;
        }
      }
      ExpectSame(model, row, step);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

bool SameCells(const std::vector<Cell>& a, const std::vector<Cell>& b) {
  for (size_t k = 0; k < a.size(); ++k) {
    if (a[k].state != b[k].state) return false;
    if (a[k].state != Cell::kValue) continue;
    if (ReprOf(kTypes[k]) == CellRepr::Str ? a[k].s != b[k].s : a[k].i != b[k].i) return false;
  }
  return true;
}

// A copy holds the same bytes; after a change, the same bytes only where the
// values are all the same.
TEST(RowValues, SameBytesOnlyWhereEveryValueIsTheSame) {
  EXPECT_TRUE(RowValues().SameBytes(RowValues()));
  int same = 0, differ = 0;
  for (unsigned seed : {5u, 6u}) {
    Values gen(seed);
    std::vector<Cell> model = gen.RandomRow();
    RowValues row;
    row.Assign(kTypes, model);
    EXPECT_FALSE(row.SameBytes(RowValues()));
    EXPECT_FALSE(RowValues().SameBytes(row));
    for (int step = 0; step < 2000; ++step) {
      RowValues before;
      before.Assign(row);
      ASSERT_TRUE(row.SameBytes(before)) << "step " << step;
      const std::vector<Cell> was = model;
      const size_t k = gen.Pick(static_cast<unsigned>(kTypes.size()));
      // now and then the value it has, to see equal values found equal
      Cell c = gen.Pick(4) == 0 ? model[k] : gen.RandomCell(k);
      row.Set(kTypes, k, c);
      model[k] = c;
      const bool sameValues = SameCells(model, was);
      if (row.SameBytes(before)) {
        ASSERT_TRUE(sameValues) << "step " << step << " field " << k;
        ++same;
      } else if (!sameValues) {
        ++differ;
      }
    }
  }
  EXPECT_GT(same, 0);
  EXPECT_GT(differ, 0);
}

// Records built value by value, as a query's rows are, hold numbers of any
// size in any integer field.
TEST(RowValues, BuiltRecordsKeepNumbersPastTheirTypesUsualSize) {
  const std::vector<TFieldType> types = {ftBoolean, ftSmallint, ftInteger, ftWord, ftString};
  const std::int64_t values[] = {0, 255, -32769, 70000, std::int64_t{1} << 40, std::numeric_limits<std::int64_t>::min()};
  RowBuilder b;
  for (std::int64_t v : values) {
    b.Start(types);
    for (size_t k = 0; k + 1 < types.size(); ++k) b.SetNumber(k, v);
    b.SetText(4, "after the numbers");
    RowValues row;
    b.Finish(row);
    for (size_t k = 0; k + 1 < types.size(); ++k) {
      EXPECT_EQ(row[k].state, Cell::kValue);
      EXPECT_EQ(row[k].i, v) << "field " << k;
    }
    EXPECT_EQ(row[4].s, "after the numbers");
  }
}

}  // namespace
}  // namespace ds
