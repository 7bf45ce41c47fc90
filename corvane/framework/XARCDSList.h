// TXARCDSList: a set of client datasets that an owner opens, closes,
// refreshes, applies and commits together, directly or through one
// deferred-apply thread that the set owns.
//
// Thread safety: every operation runs on the owner's thread; Lock guards
// only the thread object and its flag.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvane/framework/XARAUPost.h"
#include "corvane/framework/XARClientDataSet.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Mutex.h"

namespace xar {

class TXARAppSrvClient;
class TXARCDSListItem;
using TXARCDSListItemEvent = std::function<void(TXARCDSListItem* Sender)>;

class TXARCDSList;

class TXARCDSListItem {
 public:
  virtual ~TXARCDSListItem() = default;
  TXARCustomClientDataSet* DataSet = nullptr;
  // Sets DataSet; the list is told when that dataset is destroyed.
  void SetDataSet(TXARCustomClientDataSet* Value);
  bool IncludeInOpen = true;
  bool IncludeInClose = true;
  bool IncludeInPost = true;
  bool IncludeInCancel = true;
  bool IncludeInRefresh = false;
  bool IncludeInAppend = false;
  bool IncludeInApplyUpdateRoundRobin = true;
  TXARCDSListItemEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeRefresh, AfterRefresh;
  TXARCDSListItemEvent BeforeCancel, AfterCancel, BeforePost, AfterPost, BeforeAppend, AfterAppend;
  int SecondsBeforeClose = 0;
  int SecondsKeepOpen = 0;

  // Forgets the dataset without any notification.
  virtual void ReleaseDataSet() { DataSet = nullptr; }
  // The dataset's name, or the default name of the collection's items.
  std::string DisplayName() const;
  // Copies the dataset, the IncludeIn flags but IncludeInApplyUpdateRoundRobin,
  // SecondsBeforeClose and the Open, Close, Cancel, Post and Refresh events.
  void Assign(const TXARCDSListItem& Source);

 private:
  friend class TXARCDSListArray;
  friend class TXARCDSList;
  TXARCDSList* list_ = nullptr;
  rtl::TComponent* watched_ = nullptr;  // DataSet as the component the list watches
};

class TXARCDSListArray {
 public:
  explicit TXARCDSListArray(TXARCDSList* AOwner) : owner_(AOwner) {}
  TXARCDSListItem& Add();
  int Count() const { return static_cast<int>(items_.size()); }
  // Raises rtl::EListError outside 0..Count-1.
  TXARCDSListItem* GetItem(int Index) const;
  // The first item whose dataset has that name (any letter case), or nullptr.
  TXARCDSListItem* FindByDataSetName(const std::string& Name) const;
  void Clear() { items_.clear(); }
  // Replaces the items by copies of the other collection's.
  void Assign(const TXARCDSListArray& Source);

 private:
  TXARCDSList* owner_;
  std::vector<std::unique_ptr<TXARCDSListItem>> items_;
};

enum TXARCDSListOption : std::uint8_t { cdlApplyUpdateOnIdle = 0, cdlCancelUpdateOnError = 1 };
using TXARCDSListOptions = std::uint8_t;  // bit 1 << option
enum TXARCDSListErrorAction { cleaSkip, cleaRaise };
using TXARCDSListErrorEvent = std::function<void(rtl::TObject* Sender, ds::TClientDataSet* DataSet,
                                                 const std::exception& E, TXARCDSListErrorAction& Action)>;

inline constexpr const char* kTextThreadExists = "El AUthread no deber\xED" "a existir";
inline constexpr const char* kTextThreadMissing = "El AUthread DEBERIA estar creado";

class TXARCDSList : public rtl::TComponent {
 public:
  explicit TXARCDSList(rtl::TComponent* AOwner);
  ~TXARCDSList() override;

  TXARAppSrvClient* XARConnection = nullptr;
  int RoundRobinPosition = 0;
  TXARCDSListArray ClientDatasets{this};
  bool UpdatesActive = true;
  TXARCDSListOptions Options = 0;
  ds::TDataSetNotifyEvent OnBeforeApplyUpdates, OnAfterApplyUpdates;
  std::function<void(rtl::TObject* Sender, int Value)> ListEvent;
  TXARCDSListErrorEvent OnRefreshAllError;
  // Kept for the owner; the thread runs at the normal priority here.
  int ApplyThreadPriority = 1;

  void OpenAll();
  void CloseAll();
  void RefreshAll();
  bool IdleApply();
  void CommitAll();
  void QueueDataSet(TXARCustomClientDataSet* DataSet);
  void SetApplyThreadActive(bool Value);
  bool GetApplyThreadActive() const;
  void WakeApplyThread();
  // The thread while active (observed), else nullptr.
  TXARApplyUThread* ApplyThread() const;
  void Loaded();

  virtual void AfterLoaded() {}
  virtual void DoAfterApplyUpdates(ds::TDataSet* DataSet);
  virtual void DoBeforeApplyUpdates(ds::TDataSet* DataSet);
  virtual void DoListEvent(int Value);
  virtual void ApplyRoundRobin();

 protected:
  friend class TXARCDSListItem;
  void Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) override;

 private:
  void ApplyItem(TXARCDSListItem& item);
  static void FireAfterApply(TXARCustomClientDataSet* d, const rtl::Variant& ownerData);
  mutable rtl::TMutex lock_;
  std::unique_ptr<TXARApplyUThread> applyThread_ GUARDED_BY(lock_);
  bool applyThreadActive_ GUARDED_BY(lock_) = false;
};

}  // namespace xar
