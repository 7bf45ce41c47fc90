// The client side of pushed refreshes: the dataset that takes them
// (TXARRefreshTarget) and the queue that holds them until the dataset can
// take them (TXARClientQueue). Not thread safe: both live on the thread of
// the client component that fills the queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "corvane/framework/NewMidasConst.h"
#include "platform/rtl/Variant.h"

namespace xar {

// A client dataset that receives refreshes.
class TXARRefreshTarget {
 public:
  virtual ~TXARRefreshTarget() = default;
  // How the dataset wants to hear of other clients' changes.
  virtual TTipoAutoRefresh RefreshMode() const = 0;
  // The dataset is open (a reload notice applies only then).
  virtual bool RefreshActive() const = 0;
  // Mode 1: reload everything (Data Unassigned); mode 2: apply the refresh
  // records in Data. False when the dataset cannot take it now (the message
  // then waits in the queue).
  virtual bool ApplyRefresh(const rtl::Variant& Data, int Mode) = 0;
};

// One queued refresh.
struct TXARClientMessage {
  TTipoMensaje Kind = tmRefresh;  // tmRefresh or tmRefreshRecords
  TXARRefreshTarget* DataSet = nullptr;
  rtl::Variant Data;
  std::uint64_t Serial = 0;
};

// Messages are handed over first to last; a message whose dataset cannot take
// it yet stops the queue until the next run. A message the dataset raised on
// is dropped.
class TXARClientQueue {
 public:
  // True while the connection waits for an answer; the queue then does not go
  // on by itself after a failed message.
  std::function<bool()> ConnectionWaiting;

  // Appends when the dataset wants changed records (taSoloCambios,
  // taSoloCambiosOnDemand), or wants a notice (taSiempre) and none is queued
  // for it yet. The index of the message, or -1. With RunNow the queue runs.
  int Add(TTipoMensaje Kind, TXARRefreshTarget* DataSet, bool RunNow, const rtl::Variant& Data);
  // Hands over messages until one cannot be taken; false when busy or empty.
  // A dataset may call the client (and so the queue) while it applies.
  bool ProcessQueue();
  // Drops every message of the dataset.
  void Remove(TXARRefreshTarget* DataSet);
  int Count() const { return static_cast<int>(messages_.size()); }
  const TXARClientMessage& MessageAt(int Index) const { return messages_.at(Index); }
  bool Busy() const { return busy_; }

 private:
  // True when the dataset took the message.
  bool ProcessMessage(const TXARClientMessage& Message);

  std::vector<TXARClientMessage> messages_;
  bool busy_ = false;
  std::uint64_t serial_ = 0;
};

}  // namespace xar
