/*
 * Implements TStrings' shared operations (name=value access, line and delimited text, file loading
 * and saving, update nesting) on top of a few virtual primitives: Count, Get, Put, GetObject,
 * PutObject, Insert, Delete and Clear. TStringList supplies those primitives over a vector of
 * text-and-object items, keeps sorted order through a binary search, can free the objects it
 * holds, and fires OnChanging before and OnChange after each change. BeginUpdate/EndUpdate nest
 * through one counter, and bulk operations run inside such a pair so that listeners hear only of
 * the whole batch. Every try/catch around a batch calls EndUpdate before rethrowing, so the
 * counter cannot stay raised after an exception.
 */
#include "platform/rtl/StringList.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rtl {

namespace {

[[noreturn]] void StringListIndexError(int index) {
  throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

// The unsigned cast keeps bytes 0x80 and above from comparing as negative and counting as blanks;
// space and every control character count.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

// ---- TStrings --------------------------------------------------------------

void TStrings::Put(int index, const std::string& s) {
  // The object is read before Delete so that it can be put back with the new text at the same
  // position.
  TObject* obj = GetObject(index);
  Delete(index);
  InsertObject(index, s, obj);
}

void TStrings::InsertObject(int index, const std::string& s, TObject* obj) {
  Insert(index, s);
  PutObject(index, obj);
}

int TStrings::Add(const std::string& s) { return AddObject(s, nullptr); }

// The new entry goes at the current Count, so on an empty list it lands at 0 and 0 is returned.
int TStrings::AddObject(const std::string& s, TObject* obj) {
  int i = Count();
  InsertObject(i, s, obj);
  return i;
}

int TStrings::CompareStrings(std::string_view a, std::string_view b) const { return AnsiCompareText(a, b); }

// This is a linear search through the virtual CompareStrings, so a subclass's comparison (for
// example, case sensitivity) decides what counts as equal.
int TStrings::IndexOf(std::string_view s) const {
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(Get(i), s) == 0) return i;
  return -1;
}

int TStrings::IndexOfObject(const TObject* obj) const {
  for (int i = 0; i < Count(); ++i)
    if (GetObject(i) == obj) return i;
  return -1;
}

void TStrings::AddStrings(const TStrings& other) {
  // The update bracket makes listeners see a single change for the whole copy instead of one per
  // entry.
  BeginUpdate();
  try {
    for (int i = 0; i < other.Count(); ++i) AddObject(other.Get(i), other.GetObject(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::Assign(const TStrings& other) {
  // Without this guard, Clear would empty the source before anything was copied.
  if (&other == this) return;
  BeginUpdate();
  try {
    Clear();
    NameValueSeparator = other.NameValueSeparator;
    Delimiter = other.Delimiter;
    QuoteChar = other.QuoteChar;
    StrictDelimiter = other.StrictDelimiter;
    AddStrings(other);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::Exchange(int a, int b) {
  // Both texts and both objects are saved first, because the first Put already overwrites position
  // a.
  std::string sa = Get(a), sb = Get(b);
  TObject* oa = GetObject(a);
  TObject* ob = GetObject(b);
  Put(a, sb);
  PutObject(a, ob);
  Put(b, sa);
  PutObject(b, oa);
}

void TStrings::Move(int from, int to) {
  if (from == to) return;
  // The text and object are read before Delete removes them; `to` is then applied to the shortened
  // list.
  std::string s = Get(from);
  TObject* obj = GetObject(from);
  BeginUpdate();
  try {
    Delete(from);
    InsertObject(to, s, obj);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStrings::Names(int index) const {
  std::string s = Get(index);
  // Only the first separator splits, so "a=b=c" gives the name "a" and the value "b=c". An entry
  // with no separator has an empty name and an empty value.
  size_t p = s.find(NameValueSeparator);
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStrings::ValueFromIndex(int index) const {
  std::string s = Get(index);
  size_t p = s.find(NameValueSeparator);
  return p == std::string::npos ? std::string() : s.substr(p + 1);
}

void TStrings::SetValueFromIndex(int index, const std::string& value) {
  // An empty value deletes the entry, which matches what SetValues does.
  if (value.empty()) {
    Delete(index);
    return;
  }
  std::string name = Names(index);
  Put(index, name + NameValueSeparator + value);
}

int TStrings::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    std::string s = Get(i);
    size_t p = s.find(NameValueSeparator);
    // Entries with no separator never match, and only the part before the separator is compared.
    if (p != std::string::npos && CompareStrings(std::string_view(s).substr(0, p), name) == 0) return i;
  }
  return -1;
}

std::string TStrings::Values(std::string_view name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStrings::SetValues(std::string_view name, const std::string& value) {
  int i = IndexOfName(name);
  // With a value of "", an existing entry is deleted and a missing one is ignored. Otherwise
  // SetValues("k", "v") replaces "k=old" in place, or appends "k=v".
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  std::string entry = std::string(name) + NameValueSeparator + value;
  if (i < 0) Add(entry);
  else Put(i, entry);
}

std::string TStrings::Text() const {
  std::string out;
  // Every entry gets its own CR LF, so an empty list gives "" and a list of one empty entry gives
  // "\r\n".
  for (int i = 0; i < Count(); ++i) {
    out += Get(i);
    out += "\r\n";
  }
  return out;
}

// A CR LF pair is consumed as a single break, so "a\r\n\nb" gives "a", "" and "b". A break at the
// very end leaves i at the end, so the loop stops without adding an empty entry; an empty text
// leaves the list empty.
void TStrings::SetText(std::string_view text) {
  BeginUpdate();
  try {
    Clear();
    size_t i = 0;
    while (i < text.size()) {
      size_t start = i;
      while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
      Add(std::string(text.substr(start, i - start)));
      if (i < text.size() && text[i] == '\r') ++i;
      if (i < text.size() && text[i] == '\n') ++i;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStrings::DelimitedWith(char delimiter, char quote) const {
  // This case is special because an empty output would read back as an empty list instead of one
  // empty entry.
  if (Count() == 1 && Get(0).empty()) return std::string(2, quote);
  std::string out;
  for (int i = 0; i < Count(); ++i) {
    std::string s = Get(i);
    bool needsQuote = false;
    for (char c : s)
      if ((!StrictDelimiter && IsBlank(c)) || c == delimiter || c == quote || c == '\0') needsQuote = true;
    if (i > 0) out += delimiter;
    out += needsQuote ? AnsiQuotedStr(s, quote) : s;
  }
  return out;
}

// Example: with ',' and '"' and StrictDelimiter off, the text a, "b c",d gives a, b c and d, while
// a b gives a and b, because the blank ends the first entry.
void TStrings::SetDelimitedWith(std::string_view text, char delimiter, char quote) {
  BeginUpdate();
  try {
    Clear();
    std::string_view p = text;
    auto skipBlanks = [&] {
      while (!p.empty() && IsBlank(p[0]) && !StrictDelimiter) p.remove_prefix(1);
    };
    skipBlanks();
    while (!p.empty()) {
      std::string item;
      if (p[0] == quote) {
        // AnsiExtractQuotedStr turns doubled quotes into single ones and advances p past the
        // closing quote.
        item = AnsiExtractQuotedStr(p, quote);
      } else {
        size_t n = 0;
        while (n < p.size() && p[n] != delimiter && (StrictDelimiter || !IsBlank(p[n]))) ++n;
        item = std::string(p.substr(0, n));
        p.remove_prefix(n);
      }
      Add(item);
      skipBlanks();
      if (!p.empty() && p[0] == delimiter) {
        p.remove_prefix(1);
        if (p.empty()) Add(std::string());  // a trailing delimiter ends with an empty entry
        skipBlanks();
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStrings::DelimitedText() const { return DelimitedWith(Delimiter, QuoteChar); }
void TStrings::SetDelimitedText(std::string_view text) { SetDelimitedWith(text, Delimiter, QuoteChar); }
std::string TStrings::CommaText() const { return DelimitedWith(',', '"'); }
void TStrings::SetCommaText(std::string_view text) { SetDelimitedWith(text, ',', '"'); }

void TStrings::LoadFromFile(const std::string& fileName) {
  // The file is read whole, in chunks of 64 KiB, before SetText splits it; a read interrupted by a
  // signal (EINTR) is retried.
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
  std::string data;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close may change it before the message is built.
      int e = errno;
      ::close(fd);
      throw EReadError(std::string("Stream read error. ") + std::strerror(e));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  SetText(data);
}

void TStrings::SaveToFile(const std::string& fileName) const {
  int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
  std::string data = Text();
  size_t done = 0;
  while (done < data.size()) {
    // write may store fewer bytes than asked, so the loop continues from `done` until every byte
    // is out; a result of 0 is treated as a failure so the loop cannot spin.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      throw EWriteError("Stream write error");
    }
    done += static_cast<size_t>(n);
  }
  // A failing close is also reported as a write error.
  if (::close(fd) != 0) throw EWriteError("Stream write error");
}

void TStrings::BeginUpdate() {
  // Only the outermost BeginUpdate, when the counter goes from 0 to 1, calls SetUpdateState(true).
  if (FUpdateCount++ == 0) SetUpdateState(true);
}

void TStrings::EndUpdate() {
  // Only the step back to 0 calls SetUpdateState(false); an EndUpdate without a matching
  // BeginUpdate does nothing.
  if (FUpdateCount > 0 && --FUpdateCount == 0) SetUpdateState(false);
}

// ---- TStringList -------------------------------------------------------------

TStringList::~TStringList() {
  OnChange = nullptr;
  OnChanging = nullptr;
  if (FOwnsObjects)
    for (Item& it : FList) FreeObject(it.Obj);
}

void TStringList::FreeObject(TObject* obj) { delete obj; }

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) StringListIndexError(index);
}

std::string TStringList::Get(int index) const { return Strings(index); }

// The returned reference is into the vector and stays valid only until the list next changes.
const std::string& TStringList::Strings(int index) const {
  CheckIndex(index);
  return FList[index].S;
}

void TStringList::Put(int index, const std::string& s) {
  // Replacing the text of a sorted list could break its order, so sorted lists refuse it.
  if (FSorted) throw EStringListError("Operation not allowed on sorted list");
  CheckIndex(index);
  Changing();
  FList[index].S = s;
  Changed();
}

TObject* TStringList::GetObject(int index) const {
  CheckIndex(index);
  return FList[index].Obj;
}

void TStringList::PutObject(int index, TObject* obj) {
  CheckIndex(index);
  Changing();
  TObject* old = FList[index].Obj;
  FList[index].Obj = obj;
  // Putting back the same object does not free it; the old object is freed only when the list owns
  // its objects.
  if (FOwnsObjects && old != obj) FreeObject(old);
  Changed();
}

void TStringList::Insert(int index, const std::string& s) { InsertObject(index, s, nullptr); }

void TStringList::InsertObject(int index, const std::string& s, TObject* obj) {
  if (FSorted) throw EStringListError("Operation not allowed on sorted list");
  // The index may equal Count, which appends.
  if (index < 0 || index > Count()) StringListIndexError(index);
  InsertItem(index, s, obj);
}

void TStringList::InsertItem(int index, const std::string& s, TObject* obj) {
  Changing();
  FList.insert(FList.begin() + index, Item{s, obj});
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  Changing();
  // The object is taken before erase and freed afterwards, before listeners hear of the change.
  TObject* obj = FList[index].Obj;
  FList.erase(FList.begin() + index);
  if (FOwnsObjects) FreeObject(obj);
  Changed();
}

void TStringList::Clear() {
  if (FList.empty()) return;
  Changing();
  // Swapping first leaves the list empty while the old objects are freed.
  std::vector<Item> old;
  old.swap(FList);
  if (FOwnsObjects)
    for (Item& it : old) FreeObject(it.Obj);
  Changed();
}

int TStringList::AddObject(const std::string& s, TObject* obj) {
  int index;
  // An unsorted list appends. A sorted list takes the position from Find: for [a, c], adding b
  // gives index 1. With dupAccept an equal text is inserted before the first equal entry.
  if (!FSorted) {
    index = Count();
  } else if (Find(s, index)) {
    if (FDuplicates == dupIgnore) return index;
    if (FDuplicates == dupError) throw EStringListError("String list does not allow duplicates");
  }
  InsertItem(index, s, obj);
  return index;
}

int TStringList::IndexOf(std::string_view s) const {
  if (!FSorted) return TStrings::IndexOf(s);
  int index;
  return Find(s, index) ? index : -1;
}

bool TStringList::Find(std::string_view s, int& index) const {
  // Lower-bound binary search. For [a, b, b, c] and s = b, the range closes at 1, the first b. The
  // midpoint is computed as lo + (hi - lo) / 2 so the addition cannot overflow.
  int lo = 0, hi = Count();  // first entry not below s
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (CompareStrings(FList[mid].S, s) < 0) lo = mid + 1;
    else hi = mid;
  }
  index = lo;
  return lo < Count() && CompareStrings(FList[lo].S, s) == 0;
}

// Swaps without index checks or events; QuickSort relies on this inside its own Changing/Changed
// pair.
void TStringList::ExchangeItems(int a, int b) { std::swap(FList[a], FList[b]); }

void TStringList::Exchange(int a, int b) {
  CheckIndex(a);
  CheckIndex(b);
  Changing();
  ExchangeItems(a, b);
  Changed();
}

void TStringList::Move(int from, int to) {
  // A move onto itself returns before any check. `to` must be an existing position, and it stays
  // valid after the erase because the list keeps its length.
  if (from == to) return;
  CheckIndex(from);
  CheckIndex(to);
  if (FSorted) throw EStringListError("Operation not allowed on sorted list");
  Changing();
  Item it = std::move(FList[from]);
  FList.erase(FList.begin() + from);
  FList.insert(FList.begin() + to, std::move(it));
  Changed();
}

// Partitions around the entry at position p, comparing by position through `compare`. The smaller
// part is sorted by recursion and the larger by looping, which keeps the recursion depth near log2
// of the entry count.
void TStringList::QuickSort(int l, int r, const TStringListSortCompare& compare) {
  while (l < r) {
    int i = l, j = r, p = l + (r - l) / 2;
    do {
      while (compare(this, i, p) < 0) ++i;
      while (compare(this, j, p) > 0) --j;
      if (i <= j) {
        if (i != j) ExchangeItems(i, j);
        // The pivot is referred to by position, so when a swap moves it, p follows it to its new
        // place.
        if (p == i) p = j;
        else if (p == j) p = i;
        ++i;
        --j;
      }
    } while (i <= j);
    if (j - l < r - i) {  // recurse on the smaller part
      if (l < j) QuickSort(l, j, compare);
      l = i;
    } else {
      if (i < r) QuickSort(i, r, compare);
      r = j;
    }
  }
}

void TStringList::CustomSort(const TStringListSortCompare& compare) {
  // A sorted list is already in order, and fewer than two entries need nothing.
  if (FSorted || Count() < 2) return;
  Changing();
  QuickSort(0, Count() - 1, compare);
  Changed();
}

void TStringList::Sort() {
  if (FSorted || Count() < 2) return;
  Changing();
  QuickSort(0, Count() - 1,
            [](TStringList* l, int a, int b) { return l->CompareStrings(l->FList[a].S, l->FList[b].S); });
  Changed();
}

void TStringList::SetSorted(bool value) {
  if (value == FSorted) return;
  // Sort runs before FSorted is set because Sort returns at once on a sorted list. Turning sorting
  // off keeps the present order.
  if (value) Sort();
  FSorted = value;
}

void TStringList::SetCaseSensitive(bool value) {
  if (value == FCaseSensitive) return;
  FCaseSensitive = value;
  if (FSorted) {
    // FSorted is cleared for a moment so that Sort re-orders the list under the new comparison.
    FSorted = false;
    Sort();
    FSorted = true;
  }
}

int TStringList::CompareStrings(std::string_view a, std::string_view b) const {
  return FCaseSensitive ? AnsiCompareStr(a, b) : AnsiCompareText(a, b);
}

void TStringList::Changing() {
  // Suppressed inside BeginUpdate/EndUpdate; SetUpdateState fires at the outer edges instead.
  if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::SetUpdateState(bool updating) {
  // Reached only on the outermost transitions, so inside one update OnChanging fires once at its
  // start and OnChange once at its end.
  if (updating) {
    if (OnChanging) OnChanging(this);
  } else if (OnChange) {
    OnChange(this);
  }
}

}  // namespace rtl
