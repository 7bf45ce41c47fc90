// Containers over the run-time lists: a sorted string list that can put a
// duplicate after its equals, a string list that owns its objects, a list of
// event handlers that tolerates handlers removing themselves while it runs,
// and an owning object list behind a lock.
//
// TStringListEx, TStringObjectList and TMethodList do not lock: their users
// guard them. TThreadObjectList locks every access.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Mutex.h"
#include "platform/rtl/StringList.h"

namespace common {

class TStringListEx : public rtl::TStringList {
 public:
  TStringListEx() = default;
  // In a sorted list an equal text is placed by Duplicates: dupIgnore
  // returns the present index, dupError raises EStringListError "String list
  // does not allow duplicates", dupAccept inserts before the first equal entry
  // or, with DuplicatesInsertLast, after the last. An unsorted list appends.
  int AddObject(const std::string& S, rtl::TObject* AObject) override;
  bool DuplicatesInsertLast() const { return FDupInsLast; }
  void SetDuplicatesInsertLast(bool value) { FDupInsLast = value; }

 protected:
  // Moves Index forward past the entries equal to S.
  void SkipEquals(const std::string& S, int& Index) const;

 private:
  bool FDupInsLast = false;
};

// When OwnsObjects, Clear, Delete and destruction free the objects held with
// the strings. Putting another object in place of one does not free it.
class TStringObjectList : public TStringListEx {
 public:
  explicit TStringObjectList(bool OwnsObjects);
  ~TStringObjectList() override;
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool value) { FOwnsObjects = value; }
  void Clear() override;
  void Delete(int Index) override;

 private:
  bool FOwnsObjects;
};

// A handler with an identity: the object it belongs to (Data) and a key
// (Code) that tells its handlers apart. Two TMethods are the same handler
// when both Data and Code are equal. A blank entry has no Code.
struct TMethod {
  const void* Data = nullptr;
  std::string Code;
  std::function<void(rtl::TObject* Sender)> Call;
  bool IsBlank() const { return Code.empty(); }
  bool SameAs(const TMethod& other) const { return Data == other.Data && Code == other.Code; }
};

// A notify handler: a member function of obj called with Sender.
template <class T>
TMethod MakeMethod(T* obj, void (T::*fn)(rtl::TObject*)) {
  TMethod m;
  m.Data = obj;
  m.Code.assign(reinterpret_cast<const char*>(&fn), sizeof fn);
  m.Call = [obj, fn](rtl::TObject* sender) { (obj->*fn)(sender); };
  return m;
}

// A handler without arguments.
template <class T>
TMethod MakeMethod(T* obj, void (T::*fn)()) {
  TMethod m;
  m.Data = obj;
  m.Code.assign(reinterpret_cast<const char*>(&fn), sizeof fn);
  m.Call = [obj, fn](rtl::TObject*) { (obj->*fn)(); };
  return m;
}

// A handler given as a function with an explicit identity.
TMethod MakeMethod(const void* Data, std::string Code, std::function<void(rtl::TObject* Sender)> Call);

// Handlers called in turn. Execute and ExecuteNotifyEvent call every entry,
// reading the count again at every step (entries added by a handler run in the
// same pass); an exception from a handler goes to the application's
// exception handler when one is installed, else to a trace line, and the
// pass goes on. A handler deleted during a pass is blanked and skipped; the
// blanks are removed when the last pass ends.
class TMethodList : public rtl::TObject {
 public:
  TMethodList() = default;
  // The new entry's index; fires OnChange.
  int Add(const TMethod& Method);
  // Blanks the entry during a pass, removes it otherwise; fires OnChange.
  void Delete(int Index);
  // The first entry with the same identity, or -1.
  int IndexOf(const TMethod& Method) const;
  // IndexOf, then Delete when found; the index or -1 (no OnChange then).
  int Remove(const TMethod& Method);
  int Count() const { return static_cast<int>(FList.size()); }
  const TMethod& Items(int Index) const;
  void SetItems(int Index, const TMethod& Method);
  // Calls every entry as a method without arguments (Sender nullptr).
  void Execute();
  void ExecuteNotifyEvent(rtl::TObject* Sender);
  rtl::TNotifyEvent OnChange;

 protected:
  void Change();
  void CheckClearItemsDeleted();

 private:
  void Run(rtl::TObject* Sender);
  void InternalDelete(int Index);
  std::vector<TMethod> FList;
  bool FItemDeleted = false;
  int FExecuting = 0;
};

// An owning (or not) object list behind a re-entrant lock. Iterate only
// between LockList and UnlockList, or inside a Locked guard.
class TThreadObjectList : public rtl::TObject {
 public:
  explicit TThreadObjectList(bool OwnsObjects);
  ~TThreadObjectList() override;
  rtl::TDuplicates Duplicates = rtl::dupIgnore;
  // Under the lock: adds AObject unless present; a present object is ignored
  // (dupIgnore), added again (dupAccept) or refused with EListError
  // "List does not allow duplicates ($0<address in hex>)" (dupError).
  void Add(rtl::TObject* AObject);
  rtl::TObjectList* LockList() ACQUIRE(FLock);
  void UnlockList() RELEASE(FLock);
  // Holds the lock for its lifetime.
  class SCOPED_CAPABILITY Locked {
   public:
    explicit Locked(TThreadObjectList& l) ACQUIRE(l.FLock) : FOwner(l), FList(l.LockList()) {}
    ~Locked() RELEASE() { FOwner.UnlockList(); }
    rtl::TObjectList* operator->() const { return FList; }
    rtl::TObjectList& operator*() const { return *FList; }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    TThreadObjectList& FOwner;
    rtl::TObjectList* FList;
  };

 private:
  rtl::TRecursiveMutex FLock;
  rtl::TObjectList FList GUARDED_BY(FLock);
};

}  // namespace common
