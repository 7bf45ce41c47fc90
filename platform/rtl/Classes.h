// Base object, event type and the pointer lists of the run-time layer.
//
// None of these classes locks unless its name says so (TThreadList); callers
// guard shared instances themselves.
#pragma once

#include <functional>
#include <vector>

#include "platform/rtl/Mutex.h"
#include "platform/rtl/SysUtils.h"

namespace rtl {

// Root of the objects that lists may own and components may hold.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

enum TDuplicates { dupIgnore, dupAccept, dupError };

// "List index out of bounds (<index>)" as EListError.
[[noreturn]] void ListIndexError(int index);

// An ordered list of untyped pointers; it owns nothing.
class TList {
 public:
  virtual ~TList();
  int Count() const { return static_cast<int>(FItems.size()); }
  // REQUIRES 0 <= index < Count, else EListError.
  void* Get(int index) const;
  void Put(int index, void* item);
  void* operator[](int index) const { return Get(index); }
  int Add(void* item);
  void Insert(int index, void* item);  // 0 <= index <= Count
  void Delete(int index);
  // Index of the first equal pointer, or -1.
  int IndexOf(const void* item) const;
  // Removes the first equal pointer; its former index, or -1.
  int Remove(const void* item);
  // Removes the pointer without the notification that frees it; the pointer or nullptr.
  void* Extract(const void* item);
  void Exchange(int a, int b);
  void Move(int from, int to);
  void* First() const { return Get(0); }
  void* Last() const { return Get(Count() - 1); }
  virtual void Clear();
  // Sorts with compare(a, b) < 0 when a goes first.
  void Sort(const std::function<int(void*, void*)>& compare);
  const std::vector<void*>& List() const { return FItems; }

 protected:
  enum class TListNotification { lnAdded, lnExtracted, lnDeleted };
  // Called after an item was added, or before it leaves the list.
  virtual void Notify(void* /*ptr*/, TListNotification /*action*/) {}

 private:
  std::vector<void*> FItems;
};

// A list of objects that frees the objects it removes when OwnsObjects
// (true by default): on Delete, Remove, Clear, Put over an item and
// destruction. Extract hands an object back without freeing it.
class TObjectList : public TList {
 public:
  explicit TObjectList(bool ownsObjects = true) : FOwnsObjects(ownsObjects) {}
  ~TObjectList() override;
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool value) { FOwnsObjects = value; }
  TObject* Items(int index) const { return static_cast<TObject*>(Get(index)); }
  TObject* operator[](int index) const { return Items(index); }
  int Add(TObject* obj) { return TList::Add(obj); }
  void Insert(int index, TObject* obj) { TList::Insert(index, obj); }
  int IndexOf(const TObject* obj) const { return TList::IndexOf(obj); }
  int Remove(const TObject* obj) { return TList::Remove(obj); }
  TObject* Extract(const TObject* obj) { return static_cast<TObject*>(TList::Extract(obj)); }

 protected:
  void Notify(void* ptr, TListNotification action) override;

 private:
  bool FOwnsObjects;
};

// A pointer list behind a re-entrant lock. Every access goes through
// LockList ... UnlockList (or a TThreadList::Locked guard).
class TThreadList {
 public:
  TThreadList() = default;
  TDuplicates Duplicates = dupIgnore;
  // Under the lock: adds unless present (dupIgnore), raises EListError
  // "Duplicate item in list" under dupError, always adds under dupAccept.
  void Add(void* item);
  void Remove(void* item);
  void Clear();
  TList* LockList() ACQUIRE(FLock);
  void UnlockList() RELEASE(FLock);
  // Holds the lock for its lifetime.
  class SCOPED_CAPABILITY Locked {
   public:
    explicit Locked(TThreadList& l) ACQUIRE(l.FLock) : FList(l), FItems(l.LockList()) {}
    ~Locked() RELEASE() { FList.UnlockList(); }
    TList* operator->() const { return FItems; }
    TList& operator*() const { return *FItems; }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    TThreadList& FList;
    TList* FItems;
  };

 private:
  rtl::TRecursiveMutex FLock;
  TList FList GUARDED_BY(FLock);
};

}  // namespace rtl
