#include "platform/dataset/RowBatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ds {
namespace {

std::vector<TFieldDef> Defs() {
  std::vector<TFieldDef> defs(5);
  defs[0].Name = "ID", defs[0].DataType = ftInteger;
  defs[1].Name = "NOMBRE", defs[1].DataType = ftString, defs[1].Size = 60;
  defs[2].Name = "IMPORTE", defs[2].DataType = ftFloat;
  defs[3].Name = "NOTA", defs[3].DataType = ftMemo;
  defs[4].Name = "ACTIVO", defs[4].DataType = ftBoolean;
  return defs;
}

std::string Text(int i) { return std::string(static_cast<size_t>(1 + i % 70), static_cast<char>('a' + i % 26)); }

// Values given to a record in any order, some twice, read back from the
// batch and from the dataset it is loaded into.
TEST(RowBatch, ValuesGivenInAnyOrderReadBackAsGiven) {
  struct Case {
    const char* what;
    void (*fill)(TRowBatch&);
    // expected: the text of NOMBRE and NOTA ("<null>", "<unassigned>"), IMPORTE, ACTIVO
    const char* nombre;
    const char* nota;
    double importe;
    bool activo;
  };
  const Case cases[] = {
      {"in order",
       [](TRowBatch& b) {
         b.SetInt(0, 1), b.SetText(1, "Ana"), b.SetFloat(2, 2.5), b.SetText(3, "nota larga"), b.SetInt(4, 1);
       },
       "Ana", "nota larga", 2.5, true},
      {"texts last, nulls",
       [](TRowBatch& b) {
         b.SetInt(0, 2), b.SetInt(4, 0), b.SetNull(2), b.SetText(3, "x"), b.SetNull(1);
       },
       "<null>", "x", 0, false},
      {"a text given twice keeps the second, shorter one",
       [](TRowBatch& b) {
         b.SetInt(0, 3), b.SetText(1, "primero bastante largo"), b.SetText(3, "n"), b.SetText(1, "otro");
       },
       "otro", "n", 0, false},
      {"a text given then made null",
       [](TRowBatch& b) {
         b.SetInt(0, 4), b.SetText(1, "se va"), b.SetNull(1), b.SetText(3, "queda");
       },
       "<null>", "queda", 0, false},
      {"a cell of each kind",
       [](TRowBatch& b) {
         Cell id;
         id.state = Cell::kValue, id.i = 5;
         Cell name;
         name.state = Cell::kValue, name.s = "Luis";
         b.Set(0, id), b.Set(1, name), b.SetFloat(2, -1.25);
       },
       "Luis", "<unassigned>", -1.25, false},
  };
  TRowBatch batch(Defs());
  for (const auto& c : cases) {
    batch.Add();
    c.fill(batch);
  }
  ASSERT_EQ(batch.Count(), std::size(cases));
  auto text = [](const Cell& c) -> std::string {
    if (c.state == Cell::kNull) return "<null>";
    if (c.state == Cell::kUnassigned) return "<unassigned>";
    return c.s;
  };
  for (size_t r = 0; r < std::size(cases); ++r) {
    SCOPED_TRACE(cases[r].what);
    EXPECT_EQ(batch.Get(r, 0).i, static_cast<std::int64_t>(r + 1));
    EXPECT_EQ(text(batch.Get(r, 1)), cases[r].nombre);
    EXPECT_EQ(text(batch.Get(r, 3)), cases[r].nota);
  }

  TDataSet d;
  LoadRows(d, Defs(), std::move(batch));
  EXPECT_EQ(batch.Count(), 0u);
  ASSERT_EQ(d.RecordCount(), static_cast<int>(std::size(cases)));
  size_t r = 0;
  for (d.First(); !d.Eof(); d.Next(), ++r) {
    const Case& c = cases[r];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(d.FieldByName("ID")->AsInteger(), static_cast<int>(r + 1));
    const std::string nombre = c.nombre;
    EXPECT_EQ(d.FieldByName("NOMBRE")->IsNull(), nombre == "<null>");
    if (nombre != "<null>") {
      EXPECT_EQ(d.FieldByName("NOMBRE")->AsString(), nombre);
    }
    const std::string nota = c.nota;
    if (nota[0] != '<') EXPECT_EQ(d.FieldByName("NOTA")->AsString(), nota);
    else EXPECT_TRUE(d.FieldByName("NOTA")->IsNull());
    EXPECT_DOUBLE_EQ(d.FieldByName("IMPORTE")->AsFloat(), c.importe);
    EXPECT_EQ(d.FieldByName("ACTIVO")->AsBoolean(), c.activo);
  }
  // an edit that makes a text longer than the record had room for
  d.First();
  d.Edit();
  d.FieldByName("NOMBRE")->SetAsString(std::string(50, 'z'));
  d.Post();
  EXPECT_EQ(d.FieldByName("NOMBRE")->AsString(), std::string(50, 'z'));
  EXPECT_EQ(d.FieldByName("NOTA")->AsString(), "nota larga");
}

TEST(RowBatch, SettersOutsideARecordOrItsFieldsRaise) {
  TRowBatch batch(Defs());
  EXPECT_THROW(batch.SetInt(0, 1), rtl::EListError);
  batch.Add();
  EXPECT_THROW(batch.SetText(5, "x"), rtl::EListError);
  EXPECT_THROW(batch.Get(1, 0), rtl::EListError);
}

// A batch handed on (moved out of the object that filled it, which is gone)
// with a record still being filled keeps that record too.
TEST(RowBatch, AMovedBatchKeepsTheRecordBeingFilled) {
  std::unique_ptr<TRowBatch> moved;
  {
    auto filled = std::make_unique<TRowBatch>(Defs());
    filled->Add();
    filled->SetInt(0, 1);
    filled->SetText(1, "primera");
    filled->Add();
    filled->SetInt(0, 2);
    filled->SetText(1, "en curso");
    filled->SetText(3, "nota");
    moved = std::make_unique<TRowBatch>(std::move(*filled));
  }
  EXPECT_EQ(moved->Get(1, 1).s, "en curso");
  TDataSet d;
  LoadRows(d, Defs(), std::move(*moved));
  ASSERT_EQ(d.RecordCount(), 2);
  d.Last();
  EXPECT_EQ(d.FieldByName("ID")->AsInteger(), 2);
  EXPECT_EQ(d.FieldByName("NOMBRE")->AsString(), "en curso");
  EXPECT_EQ(d.FieldByName("NOTA")->AsString(), "nota");
}

// Records are carved from memory of the thread that builds them: they stay
// whole after that thread ends, and another thread frees them.
TEST(RowBatch, RecordsOutliveTheThreadThatBuiltThem) {
  const int n = 20000;  // many chunks' worth
  TRowBatch batch(Defs());
  std::thread([&] {
    for (int i = 0; i < n; ++i) {
      batch.Add();
      batch.SetInt(0, i);
      batch.SetText(1, Text(i));
      batch.SetFloat(2, i * 0.5);
      if (i % 3) batch.SetText(3, Text(i * 7));
    }
  }).join();
  auto d = std::make_unique<TDataSet>();
  LoadRows(*d, Defs(), std::move(batch));
  ASSERT_EQ(d->RecordCount(), n);
  int i = 0;
  for (d->First(); !d->Eof(); d->Next(), ++i) {
    ASSERT_EQ(d->FieldByName("ID")->AsInteger(), i);
    ASSERT_EQ(d->FieldByName("NOMBRE")->AsString(), Text(i));
    ASSERT_EQ(d->FieldByName("NOTA")->IsNull(), i % 3 == 0);
  }
  // half deleted here, the rest freed on another thread
  d->LogChanges = false;
  d->First();
  for (int k = 0; k < n / 2; ++k) d->Delete();
  EXPECT_EQ(d->FieldByName("ID")->AsInteger(), n / 2);
  std::thread([&] { d.reset(); }).join();
}

}  // namespace
}  // namespace ds
