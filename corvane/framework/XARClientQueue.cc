#include "corvane/framework/XARClientQueue.h"

#include <algorithm>
#include <cstdint>
#include <exception>

namespace xar {

int TXARClientQueue::Add(TTipoMensaje Kind, TXARRefreshTarget* DataSet, bool RunNow,
                         const rtl::Variant& Data) {
  if (DataSet == nullptr) return -1;
  int index = -1;
  TTipoAutoRefresh mode = DataSet->RefreshMode();
  bool add = mode == taSoloCambios || mode == taSoloCambiosOnDemand;
  if (mode == taSiempre) {
    add = std::none_of(messages_.begin(), messages_.end(),
                       [&](const TXARClientMessage& m) { return m.DataSet == DataSet; });
  }
  if (add) {
    messages_.push_back(TXARClientMessage{Kind, DataSet, Data, ++serial_});
    index = Count() - 1;
  }
  if (RunNow) ProcessQueue();
  return index;
}

bool TXARClientQueue::ProcessQueue() {
  if (busy_ || messages_.empty()) return false;
  busy_ = true;
  while (!messages_.empty()) {
    std::uint64_t serial = messages_.front().Serial;
    bool applied = false, failed = false;
    try {
      applied = ProcessMessage(messages_.front());
    } catch (const std::exception&) {
      failed = true;
    }
    // The dataset may have unregistered (and its messages gone) meanwhile.
    auto it = std::find_if(messages_.begin(), messages_.end(),
                           [&](const TXARClientMessage& m) { return m.Serial == serial; });
    if (failed) {
      // A message the dataset failed on would fail again: it is dropped, and
      // the queue goes on unless the connection is in the middle of a call.
      if (it != messages_.end()) messages_.erase(it);
      if (ConnectionWaiting && ConnectionWaiting()) break;
      continue;
    }
    if (!applied) break;
    if (it != messages_.end()) messages_.erase(it);
  }
  busy_ = false;
  return true;
}

bool TXARClientQueue::ProcessMessage(const TXARClientMessage& Message) {
  TXARRefreshTarget* target = Message.DataSet;
  if (Message.Kind == tmRefresh) return target->RefreshActive() && target->ApplyRefresh(rtl::Unassigned, 1);
  if (Message.Data.IsNull()) return false;
  rtl::Variant data = Message.Data;  // the dataset may drop the message while it applies
  return target->ApplyRefresh(data, 2);
}

void TXARClientQueue::Remove(TXARRefreshTarget* DataSet) {
  std::erase_if(messages_, [&](const TXARClientMessage& m) { return m.DataSet == DataSet; });
}

}  // namespace xar
