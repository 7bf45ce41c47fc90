#include "platform/rtl/Classes.h"

#include <algorithm>

namespace rtl {

void ListIndexError(int index) { throw EListError("List index out of bounds (" + std::to_string(index) + ")"); }

TList::~TList() = default;

void* TList::Get(int index) const {
  if (index < 0 || index >= Count()) ListIndexError(index);
  return FItems[index];
}

void TList::Put(int index, void* item) {
  if (index < 0 || index >= Count()) ListIndexError(index);
  void* old = FItems[index];
  FItems[index] = item;
  if (old != item) {
    if (old) Notify(old, TListNotification::lnDeleted);
    if (item) Notify(item, TListNotification::lnAdded);
  }
}

int TList::Add(void* item) {
  FItems.push_back(item);
  if (item) Notify(item, TListNotification::lnAdded);
  return Count() - 1;
}

void TList::Insert(int index, void* item) {
  if (index < 0 || index > Count()) ListIndexError(index);
  FItems.insert(FItems.begin() + index, item);
  if (item) Notify(item, TListNotification::lnAdded);
}

void TList::Delete(int index) {
  if (index < 0 || index >= Count()) ListIndexError(index);
  void* old = FItems[index];
  FItems.erase(FItems.begin() + index);
  if (old) Notify(old, TListNotification::lnDeleted);
}

int TList::IndexOf(const void* item) const {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

int TList::Remove(const void* item) {
  int i = IndexOf(item);
  if (i >= 0) Delete(i);
  return i;
}

void* TList::Extract(const void* item) {
  int i = IndexOf(item);
  if (i < 0) return nullptr;
  void* p = FItems[i];
  FItems.erase(FItems.begin() + i);
  Notify(p, TListNotification::lnExtracted);
  return p;
}

void TList::Exchange(int a, int b) {
  if (a < 0 || a >= Count()) ListIndexError(a);
  if (b < 0 || b >= Count()) ListIndexError(b);
  std::swap(FItems[a], FItems[b]);
}

void TList::Move(int from, int to) {
  if (from == to) return;
  if (from < 0 || from >= Count()) ListIndexError(from);
  if (to < 0 || to >= Count()) ListIndexError(to);
  void* p = FItems[from];
  FItems.erase(FItems.begin() + from);
  FItems.insert(FItems.begin() + to, p);
}

void TList::Clear() {
  while (!FItems.empty()) Delete(Count() - 1);
}

void TList::Sort(const std::function<int(void*, void*)>& compare) {
  std::stable_sort(FItems.begin(), FItems.end(), [&](void* a, void* b) { return compare(a, b) < 0; });
}

TObjectList::~TObjectList() { Clear(); }

void TObjectList::Notify(void* ptr, TListNotification action) {
  if (FOwnsObjects && action == TListNotification::lnDeleted) delete static_cast<TObject*>(ptr);
}

void TThreadList::Add(void* item) {
  rtl::TRecursiveMutexLock g(FLock);
  if (Duplicates == dupAccept || FList.IndexOf(item) == -1) {
    FList.Add(item);
  } else if (Duplicates == dupError) {
    throw EListError("Duplicate item in list");
  }
}

void TThreadList::Remove(void* item) {
  rtl::TRecursiveMutexLock g(FLock);
  FList.Remove(item);
}

void TThreadList::Clear() {
  rtl::TRecursiveMutexLock g(FLock);
  FList.Clear();
}

TList* TThreadList::LockList() {
  FLock.lock();
  return &FList;
}

void TThreadList::UnlockList() { FLock.unlock(); }

}  // namespace rtl
