/*
 * Pins down the dataset helpers: field encryption through CryptStr and CryptDataSetFields, the
 * null filter text, BlankNullStrings and RecordToRefreshVariant. Each fixture builds an in-memory
 * dataset, often turning on change logging after the first rows so that later edits and appends
 * form a change log. The encryption cases show that only values changed in that log are ciphered,
 * that a filter callback picks records, that cipher text survives a delta round trip, and that a
 * failure raises EDataSetCryptError with the dataset back in browse. The fixed cipher texts tie
 * CryptStr to the default field key.
 */
#include "common/DataSetTools.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/CryptTools.h"
#include "platform/dataset/DataPacket.h"
#include "platform/dataset/RecordStore.h"

namespace common {
namespace {

using rtl::Variant;
using rtl::VarArrayOf;

// Cipher texts of the field key set (Rijndael, CBC, upper-case hexadecimal).
constexpr char kHola[] = "A4AB2A0B";
constexpr char kPassword123[] = "BCF558B97E3FBCB4A28D2E";
constexpr char kA[] = "AD";

// Each vector is checked both ways, so a cipher text must also decrypt back to its clear text; the
// empty string maps to the empty string.
TEST(CryptStr, FieldKeyVectors) {
  struct Case {
    std::string clear, cipher;
  } cases[] = {{"", ""}, {"a", kA}, {"hola", kHola}, {"password123", kPassword123}};
  for (const auto& c : cases) {
    EXPECT_EQ(CryptStr(c.clear, true, "Rijndael", kDefaultFieldKey), c.cipher) << c.clear;
    EXPECT_EQ(CryptStr(c.cipher, false, "Rijndael", kDefaultFieldKey), c.clear) << c.cipher;
  }
}

TEST(CryptStr, FieldKeySettingIsUsed) {
  // The setting starts at the default key and is put back below, so later tests still see
  // kDefaultFieldKey.
  EXPECT_EQ(DataSetFieldKey(), kDefaultFieldKey);
  ds::TDataSet d;
  d.FieldDefs.Add("ID", ds::ftInteger);
  d.FieldDefs.Add("NOMBRE", ds::ftString, 40);
  d.CreateDataSet();
  d.AppendRecord({1, "x"});
  // Logging turns on after the append, so the NOMBRE edit is the only logged change for
  // CryptDataSetFields to cipher.
  d.LogChanges = true;
  d.Edit();
  d.FieldByName("NOMBRE")->SetAsString("hola");
  d.Post();
  // CryptDataSetFields takes its key from this setting, not from a parameter, so the value must
  // differ from the default-key kHola and decrypt under "otra clave".
  SetDataSetFieldKey("otra clave");
  CryptDataSetFields(d, "NOMBRE", true);
  SetDataSetFieldKey(kDefaultFieldKey);
  EXPECT_NE(d.FieldByName("NOMBRE")->AsString(), kHola);
  EXPECT_EQ(CryptStr(d.FieldByName("NOMBRE")->AsString(), false, "Rijndael", "otra clave"), "hola");
}

// ID (key), NOMBRE, CLAVE, IMPORTE; three stored rows, then a change log with
// row 2's NOMBRE modified and row 4 inserted.
class CryptFixture : public ::testing::Test {
 protected:
  // Rows 1 to 3 are appended before LogChanges, so they carry no log entry; the edit of row 2 and
  // the append of row 4 are the only logged changes.
  void SetUp() override {
    d.FieldDefs.Add("ID", ds::ftInteger);
    d.FieldDefs.Add("NOMBRE", ds::ftString, 40);
    d.FieldDefs.Add("CLAVE", ds::ftString, 40);
    d.FieldDefs.Add("IMPORTE", ds::ftFloat);
    d.CreateDataSet();
    d.AppendRecord({1, "uno", "c1", 1.5});
    d.AppendRecord({2, "dos", "c2", 2.5});
    d.AppendRecord({3, "tres", "c3", 3.5});
    d.LogChanges = true;
    ASSERT_TRUE(d.Locate("ID", Variant(2), 0));
    d.Edit();
    d.FieldByName("NOMBRE")->SetAsString("hola");
    d.Post();
    d.AppendRecord({4, "password123", "a", 4.5});
  }
  // Positions the dataset on the record with the given ID and returns its NOMBRE and CLAVE, in
  // that order; a failed Locate is only a non-fatal expectation.
  std::vector<std::string> Row(int id) {
    EXPECT_TRUE(d.Locate("ID", Variant(id), 0));
    return {d.FieldByName("NOMBRE")->AsString(), d.FieldByName("CLAVE")->AsString()};
  }
  ds::TDataSet d;
};

TEST_F(CryptFixture, EncryptTouchesOnlyChangedValuesOfChangedRecords) {
  // Row 2 keeps CLAVE "c2" because only NOMBRE changed in its log entry; row 4 was inserted, so
  // both named fields are ciphered.
  CryptDataSetFields(d, "NOMBRE;CLAVE", true);
  struct Case {
    int id;
    std::vector<std::string> expected;
  } cases[] = {
      {1, {"uno", "c1"}},                   // unmodified
      {2, {kHola, "c2"}},                   // CLAVE did not change
      {3, {"tres", "c3"}},                  // unmodified
      {4, {kPassword123, kA}},              // inserted
  };
  for (const auto& c : cases) EXPECT_EQ(Row(c.id), c.expected) << c.id;
}

TEST_F(CryptFixture, FilterChoosesRecords) {
  int seen = 0;
  // The callback gets the user pointer and the dataset positioned on a candidate record; it counts
  // its calls and accepts only ID 4.
  TRecordFilter onlyFour = [](void* data, ds::TDataSet* ds) {
    ++*static_cast<int*>(data);
    return ds->FieldByName("ID")->AsInteger() == 4;
  };
  CryptDataSetFields(d, "NOMBRE", true, onlyFour, &seen);
  // Four calls although only two records were changed, so the filter is offered every record; only
  // row 4 is ciphered and row 2 keeps its clear NOMBRE.
  EXPECT_EQ(seen, 4);
  EXPECT_EQ(Row(2), (std::vector<std::string>{"hola", "c2"}));
  EXPECT_EQ(Row(4), (std::vector<std::string>{kPassword123, "a"}));
}

TEST_F(CryptFixture, DeltaCarriesCipherText) {
  // The delta as a provider reads it: new values kept apart from the current ones.
  ds::TDataPacket pk = ds::ReadDataPacket(ds::WriteDeltaPacket(d));
  ds::TDataSet delta;
  delta.LoadRows(pk.fields, std::move(pk.rows));
  // Encrypting the delta must cipher the new values of its rows; writing and re-reading its own
  // delta packet shows the cipher text was stored as NewValue.
  CryptDataSetFields(delta, "NOMBRE;CLAVE", true);
  ds::TDataPacket out = ds::ReadDataPacket(ds::WriteDeltaPacket(delta));
  ds::TDataSet back;
  back.LoadRows(out.fields, std::move(out.rows));
  ASSERT_TRUE(back.Locate("ID", Variant(2), 0));
  EXPECT_EQ(back.FieldByName("NOMBRE")->NewValue(), Variant(kHola));
  // CLAVE of row 2 never changed, so its new value stays empty rather than getting a ciphered
  // copy.
  EXPECT_TRUE(back.FieldByName("CLAVE")->NewValue().IsEmpty());
  ASSERT_TRUE(back.Locate("ID", Variant(4), 0));
  EXPECT_EQ(back.FieldByName("NOMBRE")->NewValue(), Variant(kPassword123));
  EXPECT_EQ(back.FieldByName("CLAVE")->NewValue(), Variant(kA));
}

TEST_F(CryptFixture, EncryptFailureRefusesAndKeepsTheRecord) {
  struct Case {
    const char* what;
    std::string cipher;
    bool failPost;
  } cases[] = {{"unknown cipher", "NoSuchCipher", false}, {"post refused", "Rijndael", true}};
  for (const auto& c : cases) {
    if (c.failPost) d.BeforePost = [](ds::TDataSet*) { throw rtl::EDatabaseError("no"); };
    EXPECT_THROW(CryptDataSetFieldsEx(d, "NOMBRE", true, nullptr, nullptr, kDefaultFieldKey, c.cipher),
                 EDataSetCryptError)
        << c.what;
    // Cleared on every pass so no later case meets a refusing hook.
    d.BeforePost = nullptr;
    // Both failures must leave the dataset in browse with row 2 still holding the clear "hola", so
    // the edit is cancelled rather than left pending.
    EXPECT_EQ(d.State(), ds::dsBrowse) << c.what;
    EXPECT_EQ(Row(2), (std::vector<std::string>{"hola", "c2"})) << c.what;
  }
}

TEST_F(CryptFixture, DecryptClearsWhatIsNotCipherText) {
  // With logging off, emptying and appending leave no change log, yet decryption below still acts
  // on these stored rows.
  d.LogChanges = false;
  d.EmptyDataSet();
  // CLAVE "not hex" is not cipher text; row 1 shows such a value is set to null while NOMBRE of
  // the same row is still decrypted.
  d.AppendRecord({1, kHola, "not hex"});
  d.AppendRecord({2, kPassword123, kA});
  CryptDataSetFields(d, "NOMBRE;CLAVE", false);
  EXPECT_EQ(Row(2), (std::vector<std::string>{"password123", "a"}));
  ASSERT_TRUE(d.Locate("ID", Variant(1), 0));
  EXPECT_EQ(d.FieldByName("NOMBRE")->AsString(), "hola");
  EXPECT_TRUE(d.FieldByName("CLAVE")->IsNull());
}

TEST(NullFilterText, JoinsWithOr) {
  ds::TDataSet d;
  d.FieldDefs.Add("A", ds::ftString, 5);
  d.FieldDefs.Add("B", ds::ftString, 5);
  d.CreateDataSet();
  // Each term is " name IS NULL " with a space on both sides and terms join with " OR ", which
  // gives two spaces on each side of OR; an empty list gives "".
  EXPECT_EQ(NullFilterText({d.FieldByName("A")}), " A IS NULL ");
  EXPECT_EQ(NullFilterText({d.FieldByName("A"), d.FieldByName("B")}), " A IS NULL  OR  B IS NULL ");
  EXPECT_EQ(NullFilterText({}), "");
}

class BlankFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    d.FieldDefs.Add("ID", ds::ftInteger);
    d.FieldDefs.Add("A", ds::ftString, 5);
    d.FieldDefs.Add("B", ds::ftString, 5);
    d.FieldDefs.Add("N", ds::ftInteger);
    d.CreateDataSet();
    // Row 3 is null in every field and row 4 in none; N is an integer field, so it shows which
    // named fields BlankNullStrings skips.
    d.AppendRecord({1, Variant::Null(), "x", Variant::Null()});
    d.AppendRecord({2, "y", Variant::Null(), 7});
    d.AppendRecord({3, Variant::Null(), Variant::Null(), Variant::Null()});
    d.AppendRecord({4, "z", "w", 8});
  }
  // "<null>" for a null value.
  std::string Cell(int id, const char* f) {
    EXPECT_TRUE(d.Locate("ID", Variant(id), 0));
    ds::TField* x = d.FieldByName(f);
    return x->IsNull() ? "<null>" : x->AsString();
  }
  ds::TDataSet d;
};

TEST_F(BlankFixture, NullStringsBecomeEmpty) {
  // N is not a string field, so it stays null; afterwards no filter is left and all four records
  // are visible.
  BlankNullStrings(d, "A;B;N");
  EXPECT_FALSE(d.Filtered());
  EXPECT_EQ(d.Filter(), "");
  EXPECT_EQ(d.RecordCount(), 4);
  struct Case {
    int id;
    const char* field;
    std::string expected;
  } cases[] = {{1, "A", ""}, {1, "B", "x"},     {1, "N", "<null>"}, {2, "A", "y"}, {2, "B", ""},
               {3, "A", ""}, {3, "B", ""},      {3, "N", "<null>"}, {4, "A", "z"}, {4, "B", "w"}};
  for (const auto& c : cases) EXPECT_EQ(Cell(c.id, c.field), c.expected) << c.id << c.field;
}

TEST_F(BlankFixture, OnlyTheNamedFields) {
  // Only B is named, so A of row 1 keeps its null.
  BlankNullStrings(d, "B");
  EXPECT_EQ(Cell(1, "A"), "<null>");
  EXPECT_EQ(Cell(2, "B"), "");
}

TEST_F(BlankFixture, NoStringFieldRemovesTheFilter) {
  // A filter set by the caller is also removed, even when no named field is a string and nothing
  // is changed.
  d.SetFilter("ID > 2");
  d.SetFiltered(true);
  BlankNullStrings(d, "N;ID");
  EXPECT_FALSE(d.Filtered());
  EXPECT_EQ(d.Filter(), "");
  EXPECT_EQ(Cell(1, "A"), "<null>");
  EXPECT_EQ(Cell(1, "N"), "<null>");
}

TEST_F(BlankFixture, PostFailureStopsAndRemovesTheFilter) {
  // Every Post fails; BlankNullStrings must not throw, must end in browse with the filter removed,
  // and leaves the first null as it was.
  d.BeforePost = [](ds::TDataSet*) { throw rtl::EDatabaseError("no"); };
  BlankNullStrings(d, "A;B");
  d.BeforePost = nullptr;
  EXPECT_FALSE(d.Filtered());
  EXPECT_EQ(d.State(), ds::dsBrowse);
  EXPECT_EQ(Cell(1, "A"), "<null>");
}

// A delta of a table K1, K2, V, W: one modify (V of key 1/a), one insert, one delete.
class RefreshVariantFixture : public ::testing::Test {
 protected:
  // src logs a modify of V in row 1, an insert of row 3 and a delete of row 2; only its delta
  // packet is loaded into delta.
  void SetUp() override {
    src.FieldDefs.Add("K1", ds::ftInteger);
    src.FieldDefs.Add("K2", ds::ftString, 5);
    src.FieldDefs.Add("V", ds::ftString, 10);
    src.FieldDefs.Add("W", ds::ftInteger);
    src.CreateDataSet();
    src.AppendRecord({1, "a", "v1", 10});
    src.AppendRecord({2, "b", "v2", 20});
    src.LogChanges = true;
    src.First();
    src.Edit();
    src.FieldByName("V")->SetAsString("nuevo");
    src.Post();
    src.AppendRecord({3, "c", "v3", 30});
    ASSERT_TRUE(src.Locate("K1", Variant(2), 0));
    src.Delete();
    ds::TDataPacket pk = ds::ReadDataPacket(ds::WriteDeltaPacket(src));
    delta.LoadRows(pk.fields, std::move(pk.rows));
  }
  Variant At(int k1, ds::TUpdateKind kind, const std::string& keys) {
    EXPECT_TRUE(delta.Locate("K1", Variant(k1), 0));
    return RecordToRefreshVariant(delta, kind, keys);
  }
  ds::TDataSet src, delta;
};

// The result is [key values, changes]: the key part lists the named key fields' values, or is
// empty with no keys; each change is [field index, new value], so the modify of key 1 gives
// [[1],[[2,"nuevo"]]] since V is field 2; an insert lists every field from index 0; a delete has
// no change part.
TEST_F(RefreshVariantFixture, KeysAndChanges) {
  struct Case {
    int k1;
    ds::TUpdateKind kind;
    std::string keys;
    Variant expected;
  } cases[] = {
      {1, ds::ukModify, "K1", VarArrayOf({VarArrayOf({1}), VarArrayOf({VarArrayOf({2, "nuevo"})})})},
      {3, ds::ukInsert, "K1;K2",
       VarArrayOf({VarArrayOf({3, "c"}),
                   VarArrayOf({VarArrayOf({0, 3}), VarArrayOf({1, "c"}), VarArrayOf({2, "v3"}),
                               VarArrayOf({3, 30})})})},
      {2, ds::ukDelete, "K1;K2", VarArrayOf({VarArrayOf({2, "b"}), Variant()})},
      {1, ds::ukModify, "", VarArrayOf({Variant(), VarArrayOf({VarArrayOf({2, "nuevo"})})})},
  };
  for (const auto& c : cases) EXPECT_EQ(At(c.k1, c.kind, c.keys), c.expected) << c.k1;
}

}  // namespace
}  // namespace common
