// TStrings and TStringList: ordered lists of Windows-1252 texts, each with an
// optional object pointer.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Classes.h"

namespace rtl {

// The interface shared by every list of strings. Positions count from 0;
// a position out of range raises EStringListError "List index out of bounds (<i>)".
class TStrings : public TObject {
 public:
  ~TStrings() override = default;

  virtual int Count() const = 0;
  virtual std::string Get(int index) const = 0;
  virtual void Put(int index, const std::string& s);
  virtual TObject* GetObject(int index) const = 0;
  virtual void PutObject(int index, TObject* obj) = 0;
  virtual void Insert(int index, const std::string& s) = 0;
  virtual void InsertObject(int index, const std::string& s, TObject* obj);
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;
  virtual int Add(const std::string& s);
  virtual int AddObject(const std::string& s, TObject* obj);
  // The first entry equal to s (by the list's comparison), or -1.
  virtual int IndexOf(std::string_view s) const;
  int IndexOfObject(const TObject* obj) const;
  void AddStrings(const TStrings& other);
  // Replaces the contents with other's texts and object pointers.
  virtual void Assign(const TStrings& other);
  virtual void Exchange(int a, int b);
  virtual void Move(int from, int to);

  std::string operator[](int index) const { return Get(index); }

  // name=value pairs. Names compare like the list's texts (case-insensitive
  // unless the list is case-sensitive).
  char NameValueSeparator = '=';
  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  void SetValueFromIndex(int index, const std::string& value);
  int IndexOfName(std::string_view name) const;
  // "" when the name is absent.
  std::string Values(std::string_view name) const;
  // Replaces the value of name, adds "name=value" when absent, deletes the
  // entry when value is "".
  void SetValues(std::string_view name, const std::string& value);

  // Every entry followed by CR LF. Setting splits at CR LF, CR or LF; a final
  // line break adds no empty entry.
  std::string Text() const;
  void SetText(std::string_view text);
  // Entries separated by Delimiter; an entry holding a blank, a control
  // character, the delimiter or the quote is quoted (a list of one empty
  // entry gives two quotes).
  // Reading: quoted parts are dequoted; unless StrictDelimiter, blanks and
  // control characters separate entries too.
  char Delimiter = ',';
  char QuoteChar = '"';
  bool StrictDelimiter = false;
  std::string DelimitedText() const;
  void SetDelimitedText(std::string_view text);
  // DelimitedText with "," and '"', whatever Delimiter and QuoteChar hold.
  std::string CommaText() const;
  void SetCommaText(std::string_view text);

  // The bytes of the file as Text; raises EFOpenError / EFCreateError.
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

  // 0 when equal; the list's own comparison (see TStringList::CaseSensitive).
  virtual int CompareStrings(std::string_view a, std::string_view b) const;

 protected:
  virtual void SetUpdateState(bool /*updating*/) {}

 private:
  std::string DelimitedWith(char delimiter, char quote) const;
  void SetDelimitedWith(std::string_view text, char delimiter, char quote);
  int FUpdateCount = 0;
};

class TStringList;
using TStringListSortCompare = std::function<int(TStringList* list, int a, int b)>;

// A TStrings that holds its entries. Sorted lists keep the order of
// CompareStrings and find with a binary search; Duplicates decides what
// adding an equal text does (dupIgnore: nothing, the present index is
// returned; dupError: EStringListError "String list does not allow
// duplicates"; dupAccept: inserted before the first equal entry). Insert and
// Put on a sorted list raise "Operation not allowed on sorted list".
// OnChanging/OnChange fire around every change unless inside
// BeginUpdate/EndUpdate, after which OnChange fires once.
// With OwnsObjects, objects are freed when their entry is deleted or cleared,
// when another object is put in their place, and with the list.
class TStringList : public TStrings {
 public:
  TStringList() = default;
  explicit TStringList(bool ownsObjects) : FOwnsObjects(ownsObjects) {}
  ~TStringList() override;

  int Count() const override { return static_cast<int>(FList.size()); }
  std::string Get(int index) const override;
  // The entry's text without a copy.
  const std::string& Strings(int index) const;
  void Put(int index, const std::string& s) override;
  TObject* GetObject(int index) const override;
  void PutObject(int index, TObject* obj) override;
  void Insert(int index, const std::string& s) override;
  void InsertObject(int index, const std::string& s, TObject* obj) override;
  void Delete(int index) override;
  void Clear() override;
  int AddObject(const std::string& s, TObject* obj) override;
  int IndexOf(std::string_view s) const override;
  // Binary search of a sorted list: true when found, with `index` the first
  // equal entry; otherwise `index` is where s would be inserted.
  virtual bool Find(std::string_view s, int& index) const;
  virtual void Sort();
  // Sorts with compare(list, a, b) over positions (the quicksort of the class
  // library; not stable).
  virtual void CustomSort(const TStringListSortCompare& compare);
  void Exchange(int a, int b) override;
  // Keeps the entry's object (an owning list does not free it).
  void Move(int from, int to) override;

  bool Sorted() const { return FSorted; }
  void SetSorted(bool value);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates value) { FDuplicates = value; }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool value);
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool value) { FOwnsObjects = value; }

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

  // AnsiCompareStr when CaseSensitive, else AnsiCompareText.
  int CompareStrings(std::string_view a, std::string_view b) const override;

 protected:
  // Inserts without the sorted-list checks.
  void InsertItem(int index, const std::string& s, TObject* obj);
  void Changed();
  void Changing();
  void SetUpdateState(bool updating) override;
  void CheckIndex(int index) const;

 private:
  struct Item {
    std::string S;
    TObject* Obj = nullptr;
  };
  void QuickSort(int l, int r, const TStringListSortCompare& compare);
  void ExchangeItems(int a, int b);
  void FreeObject(TObject* obj);

  std::vector<Item> FList;
  bool FSorted = false;
  bool FCaseSensitive = false;
  bool FOwnsObjects = false;
  TDuplicates FDuplicates = dupIgnore;
};

}  // namespace rtl
