/*
 * Implements the four containers: the string list's placement of duplicates, the owning string
 * list, the handler list and the locked object list. The owning string list frees each object
 * before the base list drops its entry. The handler list counts nested passes in FExecuting and
 * records in FItemDeleted that a handler was deleted mid-pass. Deletion during a pass only blanks
 * the entry, and the outermost pass compacts the blanks when it ends. The locked object list wraps
 * an object list with a recursive mutex held by each member.
 */
#include "common/ExtraClasses.h"

#include <cstdint>
#include <exception>

#include "common/SysTools.h"
#include "platform/rtl/AppHooks.h"
#include "platform/rtl/Format.h"

namespace common {

// ---- TStringListEx -----------------------------------------------------------

void TStringListEx::SkipEquals(const std::string& S, int& Index) const {
  while (Index < Count() && CompareStrings(Strings(Index), S) == 0) ++Index;
}

int TStringListEx::AddObject(const std::string& S, rtl::TObject* AObject) {
  // Count() is the starting index, so an unsorted list, or a sorted one with no equal entry, uses
  // plain insertion.
  int index = Count();
  if (Sorted()) {
    if (Find(S, index)) {
      if (Duplicates() == rtl::dupIgnore) return index;
      if (Duplicates() == rtl::dupError) throw rtl::EStringListError("String list does not allow duplicates");
      // Example: in ["a","b","b","c"], Find reports an equal "b" at 1; SkipEquals moves the index
      // to 3, so the new "b" follows the last equal one.
      if (FDupInsLast) SkipEquals(S, index);
    }
  }
  InsertItem(index, S, AObject);
  return index;
}

// ---- TStringObjectList -----------------------------------------------------------

TStringObjectList::TStringObjectList(bool OwnsObjects) : FOwnsObjects(OwnsObjects) {}

// Clear runs here so owned objects are freed with the list.
TStringObjectList::~TStringObjectList() { Clear(); }

// The base list does not own: the objects are freed here, first, and the
// entries removed after.
void TStringObjectList::Clear() {
  // Objects are freed while GetObject can still reach them; the base Clear then removes the
  // entries.
  if (FOwnsObjects)
    for (int i = 0; i < Count(); ++i) delete GetObject(i);
  TStringListEx::Clear();
}

void TStringObjectList::Delete(int Index) {
  if (FOwnsObjects) delete GetObject(Index);
  TStringListEx::Delete(Index);
}

// ---- TMethodList --------------------------------------------------------------

TMethod MakeMethod(const void* Data, std::string Code, std::function<void(rtl::TObject* Sender)> Call) {
  TMethod m;
  m.Data = Data;
  m.Code = std::move(Code);
  m.Call = std::move(Call);
  return m;
}

void TMethodList::Change() {
  if (OnChange) OnChange(this);
}

int TMethodList::Add(const TMethod& Method) {
  FList.push_back(Method);
  Change();
  return Count() - 1;
}

void TMethodList::InternalDelete(int Index) { FList.erase(FList.begin() + Index); }

// During a pass the entry is blanked instead of erased, so the running loop's indices stay valid.
// OnChange fires in both cases.
void TMethodList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) rtl::ListIndexError(Index);
  if (FExecuting > 0) {
    FList[Index] = TMethod{};
    FItemDeleted = true;
  } else {
    InternalDelete(Index);
  }
  Change();
}

// Identity is Data plus Code; Call is not compared.
int TMethodList::IndexOf(const TMethod& Method) const {
  for (int i = 0; i < Count(); ++i)
    if (FList[i].SameAs(Method)) return i;
  return -1;
}

int TMethodList::Remove(const TMethod& Method) {
  int i = IndexOf(Method);
  if (i >= 0) Delete(i);
  return i;
}

const TMethod& TMethodList::Items(int Index) const {
  if (Index < 0 || Index >= Count()) rtl::ListIndexError(Index);
  return FList[Index];
}

void TMethodList::SetItems(int Index, const TMethod& Method) {
  if (Index < 0 || Index >= Count()) rtl::ListIndexError(Index);
  FList[Index] = Method;
  Change();
}

// Runs only after the outermost pass. It walks backwards so erasing never shifts an entry not yet
// visited.
void TMethodList::CheckClearItemsDeleted() {
  if (!FItemDeleted || FExecuting > 0) return;
  for (int i = Count() - 1; i >= 0; --i)
    if (FList[i].IsBlank()) InternalDelete(i);
  FItemDeleted = false;
}

void TMethodList::Run(rtl::TObject* Sender) {
  // FExecuting counts nesting: a handler may run the list again, and only the last pass to end
  // compacts.
  ++FExecuting;
  try {
    for (int i = 0; i < Count(); ++i) {
      // Count() is read afresh each step, so handlers added during the pass also run; blanked
      // entries are skipped.
      if (FList[i].IsBlank() || !FList[i].Call) continue;
      // A copy: the handler may change the list (and so move the entry).
      const auto call = FList[i].Call;
      try {
        call(Sender);
      } catch (const std::exception& e) {
        if (!rtl::HandleApplicationException(this, e)) DebugMessage(std::string("TMethodList: ") + e.what());
      } catch (...) {
        // A non-standard exception is wrapped in a runtime_error with a fixed text, so the
        // application handler always receives a std::exception.
        std::runtime_error unknown("excepci\xf3n desconocida");
        if (!rtl::HandleApplicationException(this, unknown)) DebugMessage("TMethodList: excepci\xf3n desconocida");
      }
    }
  } catch (...) {
    --FExecuting;
    CheckClearItemsDeleted();
    throw;
  }
  --FExecuting;
  CheckClearItemsDeleted();
}

void TMethodList::Execute() { Run(nullptr); }

void TMethodList::ExecuteNotifyEvent(rtl::TObject* Sender) { Run(Sender); }

// ---- TThreadObjectList ---------------------------------------------------------

TThreadObjectList::TThreadObjectList(bool OwnsObjects) : FList(OwnsObjects) {}

TThreadObjectList::~TThreadObjectList() {
  // Clearing under the lock keeps other threads out while owned objects are freed.
  rtl::TRecursiveMutexLock g(FLock);
  FList.Clear();
}

void TThreadObjectList::Add(rtl::TObject* AObject) {
  rtl::TRecursiveMutexLock g(FLock);
  // A linear search. Under dupIgnore a present object is skipped with no error.
  if (Duplicates == rtl::dupAccept || FList.IndexOf(AObject) == -1) {
    FList.Add(AObject);
  } else if (Duplicates == rtl::dupError) {
    throw rtl::EListError(
        rtl::Format("List does not allow duplicates ($0%x)", static_cast<uint64_t>(reinterpret_cast<uintptr_t>(AObject))));
  }
}

rtl::TObjectList* TThreadObjectList::LockList() {
  // Returns with the lock held; every call must be paired with UnlockList. The mutex is recursive,
  // so the same thread may lock again, for example through Add.
  FLock.lock();
  return &FList;
}

void TThreadObjectList::UnlockList() { FLock.unlock(); }

}  // namespace common
