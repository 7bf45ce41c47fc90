/*
 * Tests TStringList through Items, which copies the items into a vector for comparison. Cases
 * cover sorted insertion under each duplicates mode, case-sensitive order and lookup, name=value
 * access, and line, comma and delimited text. They also cover ownership of attached objects,
 * counted through Tracked destructions, change events with update batching, sorting, file round
 * trips, and Assign with AddStrings.
 */
#include "platform/rtl/StringList.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace rtl {
namespace {

std::vector<std::string> Items(const TStrings& l) {
  std::vector<std::string> v;
  for (int i = 0; i < l.Count(); ++i) v.push_back(l.Get(i));
  return v;
}

using V = std::vector<std::string>;

// Counts its own destructions.
struct Tracked : TObject {
  explicit Tracked(int* counter) : Counter(counter) {}
  ~Tracked() override { ++*Counter; }
  int* Counter;
};

// The list ignores case by default, so b ties with B. dupIgnore keeps one and returns B's index 1,
// dupAccept inserts the new b at 1 before B, and dupError throws and leaves the list as it was.
TEST(StringList, SortedAddWithEachDuplicatesMode) {
  const struct {
    TDuplicates dup;
    bool throws;
    int index;
    V after;
  } rows[] = {
      {dupIgnore, false, 1, {"a", "B", "c"}},
      {dupAccept, false, 1, {"a", "b", "B", "c"}},
      {dupError, true, -1, {"a", "B", "c"}},
  };
  for (const auto& r : rows) {
    TStringList l;
    l.SetSorted(true);
    l.SetDuplicates(r.dup);
    l.Add("c");
    l.Add("a");
    l.Add("B");
    if (r.throws) {
      try {
        l.Add("b");
        FAIL();
      } catch (const EStringListError& e) {
        EXPECT_EQ(e.Message(), "String list does not allow duplicates");
      }
    } else {
      EXPECT_EQ(l.Add("b"), r.index);
    }
    EXPECT_EQ(Items(l), r.after);
  }
}

// Lower case sorts before its upper form here. When nothing matches, Find returns false together
// with the insertion point, so ab would go at 3, before b. Once case-insensitive again, IndexOf(A)
// finds a at 0.
TEST(StringList, CaseSensitiveSortAndFind) {
  TStringList l;
  l.SetCaseSensitive(true);
  l.SetSorted(true);
  l.SetDuplicates(dupAccept);
  for (const char* s : {"b", "B", "a", "\xe1", "A"}) l.Add(s);  // á
  EXPECT_EQ(Items(l), (V{"a", "A", "\xe1", "b", "B"}));
  int i = -1;
  EXPECT_TRUE(l.Find("B", i));
  EXPECT_EQ(i, 4);
  EXPECT_FALSE(l.Find("ab", i));
  EXPECT_EQ(i, 3);
  EXPECT_EQ(l.IndexOf("A"), 1);
  EXPECT_EQ(l.IndexOf("c"), -1);
  l.SetCaseSensitive(false);
  EXPECT_EQ(l.IndexOf("A"), 0);
}

// Insert and Put throw on a sorted list, and bad indexes throw with the index in the text.
TEST(StringList, SortedListRefusesPositionalChanges) {
  TStringList l;
  l.SetSorted(true);
  l.Add("x");
  EXPECT_THROW(l.Insert(0, "a"), EStringListError);
  EXPECT_THROW(l.Put(0, "a"), EStringListError);
  try {
    l.Delete(3);
    FAIL();
  } catch (const EStringListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (3)");
  }
  EXPECT_THROW(l.Get(-1), EStringListError);
}

// Names match without regard to case, and a line without = has no name. SetValues replaces an
// existing value, appends a new pair, or, given an empty value, removes the pair.
TEST(StringList, NameValuePairs) {
  TStringList l;
  l.SetText("Server=db1\r\nuser=sa\r\nflag\r\nEmpty=\r\n");
  EXPECT_EQ(l.Count(), 4);
  EXPECT_EQ(l.Values("SERVER"), "db1");
  EXPECT_EQ(l.Values("flag"), "");
  EXPECT_EQ(l.Values("missing"), "");
  EXPECT_EQ(l.IndexOfName("USER"), 1);
  EXPECT_EQ(l.IndexOfName("flag"), -1);
  EXPECT_EQ(l.Names(0), "Server");
  EXPECT_EQ(l.Names(2), "");
  EXPECT_EQ(l.ValueFromIndex(1), "sa");
  l.SetValues("user", "admin");
  l.SetValues("port", "1433");
  l.SetValues("Empty", "");
  EXPECT_EQ(Items(l), (V{"Server=db1", "user=admin", "flag", "port=1433"}));
}

// CR, LF and CRLF all end a line, and a trailing break adds no item, yet a lone CRLF is one empty
// item. Text ends every item with CRLF.
TEST(StringList, TextSplitsAtEveryLineBreak) {
  const struct {
    const char* text;
    V items;
  } rows[] = {
      {"a\r\nb\r\n", {"a", "b"}}, {"a\nb", {"a", "b"}},       {"a\rb\r\n\r\nc", {"a", "b", "", "c"}},
      {"", {}},                   {"\r\n", {""}},             {"x", {"x"}},
  };
  for (const auto& r : rows) {
    TStringList l;
    l.SetText(r.text);
    EXPECT_EQ(Items(l), r.items) << r.text;
  }
  TStringList l;
  l.Add("a");
  l.Add("");
  EXPECT_EQ(l.Text(), "a\r\n\r\n");
}

// Without StrictDelimiter, spaces also split. Quotes group text, a doubled quote stands for one
// quote, and a trailing comma adds an empty item. Output quotes any item holding a space, comma or
// quote, and writes a lone empty item as two quotes.
TEST(StringList, CommaAndDelimitedText) {
  const struct {
    const char* text;
    bool strict;
    V items;
  } rows[] = {
      {"a,b,c", false, {"a", "b", "c"}},
      {"a b,c", false, {"a", "b", "c"}},
      {"a b,c", true, {"a b", "c"}},
      {"\"a b\",\"x\"\"y\",", false, {"a b", "x\"y", ""}},
      {"a,,b", false, {"a", "", "b"}},
      {"  ", false, {}},
      {"\"\"", false, {""}},
  };
  for (const auto& r : rows) {
    TStringList l;
    l.StrictDelimiter = r.strict;
    l.SetCommaText(r.text);
    EXPECT_EQ(Items(l), r.items) << r.text;
  }
  TStringList l;
  for (const char* s : {"a", "b c", "d,e", "f\"g", ""}) l.Add(s);
  EXPECT_EQ(l.CommaText(), "a,\"b c\",\"d,e\",\"f\"\"g\",");
  l.Clear();
  l.Add("");
  EXPECT_EQ(l.CommaText(), "\"\"");
  TStringList semi;
  semi.Delimiter = ';';
  semi.QuoteChar = '\'';
  semi.StrictDelimiter = true;
  semi.SetDelimitedText("x y;'a;b'");
  EXPECT_EQ(Items(semi), (V{"x y", "a;b"}));
  EXPECT_EQ(semi.DelimitedText(), "x y;'a;b'");
}

// The owning list frees the deleted object and the one that PutObject replaces, then the remaining
// two at destruction, 4 in all. The non-owning list frees nothing, so the stack object keep is
// never deleted by it.
TEST(StringList, OwnedObjectsAreFreed) {
  int freed = 0;
  {
    TStringList l(true);
    l.AddObject("a", new Tracked(&freed));
    l.AddObject("b", new Tracked(&freed));
    l.AddObject("c", new Tracked(&freed));
    l.Delete(0);
    EXPECT_EQ(freed, 1);
    l.PutObject(0, new Tracked(&freed));
    EXPECT_EQ(freed, 2);
    l.Move(0, 1);  // moving keeps the object alive
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(Items(l), (V{"c", "b"}));
  }
  EXPECT_EQ(freed, 4);
  Tracked keep(&freed);
  {
    TStringList l(false);
    l.AddObject("k", &keep);
    l.Clear();
  }
  EXPECT_EQ(freed, 4);
}

// Each change fires both events once. The batch between BeginUpdate and EndUpdate fires one pair,
// and SetText fires one OnChange for all its lines.
TEST(StringList, ChangeEventsAndUpdates) {
  TStringList l;
  int changing = 0, changed = 0;
  l.OnChanging = [&](TObject* sender) {
    EXPECT_EQ(sender, &l);
    ++changing;
  };
  l.OnChange = [&](TObject*) { ++changed; };
  l.Add("a");
  l.Add("b");
  EXPECT_EQ(changing, 2);
  EXPECT_EQ(changed, 2);
  l.BeginUpdate();
  l.Add("c");
  l.Delete(0);
  l.EndUpdate();
  EXPECT_EQ(changing, 3);
  EXPECT_EQ(changed, 3);
  l.SetText("x\r\ny");
  EXPECT_EQ(changed, 4);
}

TEST(StringList, SortAndCustomSort) {
  TStringList l;
  for (const char* s : {"pera", "Banana", "\xf1u", "naranja", "oliva", "anan\xe1"}) l.Add(s);
  l.Sort();
  EXPECT_EQ(Items(l), (V{"anan\xe1", "Banana", "naranja", "\xf1u", "oliva", "pera"}));
  // CustomSort orders by the comparison on indexes, here item length.
  l.CustomSort([](TStringList* list, int a, int b) {
    return static_cast<int>(list->Strings(a).size()) - static_cast<int>(list->Strings(b).size());
  });
  for (int i = 1; i < l.Count(); ++i) EXPECT_LE(l.Strings(i - 1).size(), l.Strings(i).size());
  // Sorting many entries keeps every entry.
  TStringList big;
  // 7919 and 1000 share no factor, so the 1000 values are 0 to 999, each once, in scattered order.
  for (int i = 0; i < 1000; ++i) big.Add(std::to_string((i * 7919) % 1000));
  big.Sort();
  for (int i = 1; i < big.Count(); ++i) EXPECT_LE(AnsiCompareText(big[i - 1], big[i]), 0);
  EXPECT_EQ(big.Count(), 1000);
}

// Bytes are saved unchanged, with CRLF after each line.
TEST(StringList, FilesKeepTheBytes) {
  const std::string path = std::filesystem::temp_directory_path() / ("rtl_sl_" + std::to_string(::getpid()));
  TStringList l;
  l.Add("Configuraci\xf3n");
  l.Add("x=1");
  l.SaveToFile(path);
  std::ifstream in(path, std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(raw, "Configuraci\xf3n\r\nx=1\r\n");
  TStringList back;
  back.LoadFromFile(path);
  EXPECT_EQ(Items(back), Items(l));
  std::remove(path.c_str());
  EXPECT_THROW(back.LoadFromFile(path), EFOpenError);
  EXPECT_THROW(l.SaveToFile("/nonexistent-dir/x.txt"), EFCreateError);
}

TEST(StringList, AssignAndAddStrings) {
  TStringList a;
  a.SetCommaText("x,y");
  TStringList b;
  b.Add("old");
  b.Assign(a);
  EXPECT_EQ(Items(b), (V{"x", "y"}));
  b.AddStrings(a);
  EXPECT_EQ(Items(b), (V{"x", "y", "x", "y"}));
  // Items from Assign and AddStrings have null objects, so the first one, at index 0, matches.
  EXPECT_EQ(b.IndexOfObject(nullptr), 0);
}

}  // namespace
}  // namespace rtl
