/*
 * Keeps the server's refresh registrations, sorted case-insensitively by provider name, and a
 * queue of refresh messages to fan out to them. QueueRefresh and QueueRefreshPayload build a
 * message through NewMessage, whose recipients are the group's registrations minus the originator,
 * and enqueue it under lock_ before firing OnQueued. ProcessQueue hands each front message to
 * SendRefresh, which sends every recipient a reload notice or record data (filtered by its
 * params), or stores the data as pending for on-demand clients. A failed send unregisters that
 * client's socket, and DeleteRegistration strips a removed registration from every queued message
 * so none keeps a dangling pointer. queued_ mirrors the queue size for QueueCount.
 */
#include "corvane/framework/XARConnectionsContainer.h"

#include <algorithm>
#include <exception>

#include "corvane/framework/VarRefreshStream.h"
#include "corvane/framework/XAREventLogger.h"
#include "platform/rtl/SysUtils.h"

namespace xar {

using rtl::Variant;

namespace {

// Element 0 of refresh-record data; MergePending and FilterRefreshData merge or filter only data
// that carries it.
constexpr const char* kRefreshRecordsTag = "RefreshRecords";

// Tagged data: a one-dimensional array [tag, names, value].
bool IsTagged(const Variant& V, const char* tag) {
  // At least three elements, so the tag, names and records at low, low+1 and low+2 all exist; a
  // two-element array is not tagged.
  if (!V.IsArray() || V.DimCount() != 1 || V.ElementCount() < 3) return false;
  const Variant& t = V[V.LowBound(1)];
  return t.IsString() && t.AsString() == tag;
}

// The elements of a one-dimensional array; nothing for anything else.
std::vector<Variant> Elements(const Variant& V) {
  std::vector<Variant> out;
  if (!V.IsArray() || V.DimCount() != 1) return out;
  // Copies each element from the low to the high bound; a scalar or a multi-dimensional array
  // gives an empty vector.
  for (int i = V.LowBound(1); i <= V.HighBound(1); ++i) out.push_back(V[i]);
  return out;
}

// Splits on ';' and keeps empty pieces: "A;;B" gives A, "", B; "A;" gives A, ""; an empty string
// gives one empty name.
std::vector<std::string> SplitNames(const std::string& s) {
  std::vector<std::string> out;
  std::string::size_type start = 0;
  for (;;) {
    auto p = s.find(';', start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

std::string ErrorText(const std::exception& e) {
  return e.what();
}

// A new message with the group, originator and origin of m; no recipients, no data.
std::unique_ptr<TXARRefreshMessage> CopyHeader(const TXARRefreshMessage& m) {
  auto c = std::make_unique<TXARRefreshMessage>();
  c->Group = m.Group;
  c->Originator = m.Originator;
  c->OriginatorAddress = m.OriginatorAddress;
  c->OriginatorPort = m.OriginatorPort;
  c->FromExecute = m.FromExecute;
  return c;
}

}  // namespace

// ---------------------------------------------------------------- TConnection

bool TConnection::SameAs(const TConnection& o) const {
  return Address == o.Address && Port == o.Port && ClientId == o.ClientId && Socket == o.Socket &&
         ProviderName == o.ProviderName && Group == o.Group && AutoRefresh == o.AutoRefresh;
}

void TConnection::AddPending(const TXARRefreshMessage& message) {
  // Reload notices are not kept as pending; the copy holds the decoded records (RecordData reads
  // any payload), not the payload bytes.
  if (message.IsReload()) return;
  auto m = CopyHeader(message);
  m->Data = message.RecordData();
  Pending.push_back(std::move(m));
}

void TConnection::ClearPending() {
  for (auto& m : Pending) m->ClearData();
  Pending.clear();
}

// One message with the first pending header. When the first data is tagged, its records are
// followed by those of every later tagged message, in order, under the first message's names; for
// example 2 and 3 records give 5. Untagged later messages are skipped; untagged first data is
// passed on as it stands.
std::unique_ptr<TXARRefreshMessage> TConnection::MergePending() const {
  if (Pending.empty()) return nullptr;
  const TXARRefreshMessage& first = *Pending.front();
  auto m = CopyHeader(first);
  const Variant& data = first.RecordData();
  if (!IsTagged(data, kRefreshRecordsTag)) {
    m->Data = data;
    return m;
  }
  int low = data.LowBound(1);
  std::vector<Variant> records = Elements(data[low + 2]);
  for (std::size_t i = 1; i < Pending.size(); ++i) {
    const Variant& d = Pending[i]->RecordData();
    if (!IsTagged(d, kRefreshRecordsTag)) continue;
    for (auto& r : Elements(d[d.LowBound(1) + 2])) records.push_back(std::move(r));
  }
  m->Data =
      rtl::VarArrayOf({data[low], data[low + 1], records.empty() ? data[low + 2] : rtl::VarArrayOf(records)});
  return m;
}

void TConnection::SetParams(const Variant& V, const TParamsUnpacker& unpack) {
  // An empty V leaves the current params in place; any other value replaces them, and without an
  // unpacker they become an empty set.
  if (V.IsEmpty()) return;
  Params.reset();
  Params = std::make_unique<TRefreshParams>(unpack ? unpack(V) : TRefreshParams{});
}

// ---------------------------------------------------------------- TXARRefreshMessage

const Variant& TXARRefreshMessage::RecordData() const {
  // Decodes lazily: Data is filled from Payload on the first read and reused after that.
  if (Data.IsEmpty() && !Payload.empty()) ReadRefreshStream(Payload, Data);
  return Data;
}

bool TXARRefreshMessage::IsReload() const {
  // A reload notice is a message from an execute, or one that carries neither payload bytes nor
  // data.
  return FromExecute || (Payload.empty() && (Data.IsEmpty() || Data.IsNull()));
}

bool TXARRefreshMessage::IsRecipient(const TConnection& R) const {
  // The originator is excluded only when client id, address and port all match; the same client id
  // from another address still receives.
  bool originator = R.ClientId == Originator && R.Address == OriginatorAddress && R.Port == OriginatorPort;
  return R.Group == Group && !originator;
}

void TXARRefreshMessage::AddRecipient(TConnection* R) {
  if (!IsRecipient(*R)) return;
  // A duplicate is rejected both by pointer and by SameAs, which compares every identifying field.
  for (TConnection* x : Recipients)
    if (x == R || x->SameAs(*R)) return;
  Recipients.push_back(R);
}

bool TXARRefreshMessage::RecheckRecipients() {
  // Re-tests each recipient against its current fields; true when any remain.
  std::erase_if(Recipients, [this](TConnection* R) { return !IsRecipient(*R); });
  return !Recipients.empty();
}

bool TXARRefreshMessage::RemoveRecipientsOfSocket(const TClientWSocket* Socket) {
  std::erase_if(Recipients, [Socket](TConnection* R) { return R->Socket.get() == Socket; });
  return !Recipients.empty();
}

// ---------------------------------------------------------------- container

TXARConnectionsContainer::TXARConnectionsContainer() = default;

TXARConnectionsContainer::~TXARConnectionsContainer() {
  rtl::TRecursiveMutexLock g(lock_);
  queue_.clear();
  registrations_.clear();
}

void TXARConnectionsContainer::DoLog(const std::string& text, int severity) const {
  if (Log)
    Log(text, severity);
  else
    TXARLogFactory::Logger().Log(text, severity);
}

int TXARConnectionsContainer::Count() const {
  rtl::TRecursiveMutexLock g(lock_);
  return static_cast<int>(registrations_.size());
}

// Takes no lock; the index is bounds-checked by at().
TConnection* TXARConnectionsContainer::Registration(int Index) const {
  return registrations_.at(static_cast<std::size_t>(Index)).get();
}

// Read without lock_: every change to queue_ republishes its size here while the lock is held.
int TXARConnectionsContainer::QueueCount() const { return queued_.load(std::memory_order_acquire); }

// Called under lock_. The comparison is case-insensitive: with "a" and "B" listed, inserting "b"
// puts it after "B".
void TXARConnectionsContainer::Insert(std::unique_ptr<TConnection> R) {
  // After every equal name, so registrations of one name keep their order.
  auto at = std::upper_bound(registrations_.begin(), registrations_.end(), R->ProviderName,
                             [](const std::string& name, const std::unique_ptr<TConnection>& x) {
                               return rtl::CompareText(name, x->ProviderName) < 0;
                             });
  registrations_.insert(at, std::move(R));
}

TConnection* TXARConnectionsContainer::Register(const std::string& ClientId, const std::string& ProviderName,
                                                bool RefreshOnExecute, TTipoAutoRefresh AutoRefresh,
                                                const std::string& Group, bool Owning,
                                                const std::string& Port, const TClientWSocketPtr& Socket,
                                                const std::string& Address) {
  // A client that never wants refreshes is not registered, and the caller gets null.
  if (AutoRefresh == taNunca) return nullptr;
  auto R = std::make_unique<TConnection>();
  R->ClientId = ClientId;
  R->ProviderName = ProviderName;
  R->RefreshOnExecute = RefreshOnExecute;
  R->AutoRefresh = AutoRefresh;
  // An empty group falls back to the provider name, so such clients share messages only with that
  // provider's registrations.
  R->Group = Group.empty() ? ProviderName : Group;
  R->Owning = Owning;
  R->Socket = Socket;
  // A socket's peer address and port take precedence over the Address and Port passed in.
  R->Address = Socket ? Socket->PeerAddr() : Address;
  R->Port = Socket ? Socket->PeerPort() : Port;
  // The pointer stays valid until DeleteRegistration, since moving the unique_ptr into the list
  // does not move the object.
  TConnection* raw = R.get();
  rtl::TRecursiveMutexLock g(lock_);
  Insert(std::move(R));
  return raw;
}

TConnection* TXARConnectionsContainer::FindConnection(const std::string& Address, const std::string& Port,
                                                      const TClientWSocket* Socket,
                                                      const std::string& ClientId) const {
  const std::string& a = Socket ? Socket->PeerAddr() : Address;
  const std::string& p = Socket ? Socket->PeerPort() : Port;
  // Takes no lock itself; matches address, port and client id exactly.
  for (auto& R : registrations_)
    if (R->Address == a && R->Port == p && R->ClientId == ClientId) return R.get();
  return nullptr;
}

TConnection* TXARConnectionsContainer::FindByProvider(const std::string& ProviderName, int& Index) const {
  // An exact, case-sensitive name match scanned from the start, although the list is ordered
  // case-insensitively; the first match wins.
  for (std::size_t i = 0; i < registrations_.size(); ++i)
    if (registrations_[i]->ProviderName == ProviderName) {
      Index = static_cast<int>(i);
      return registrations_[i].get();
    }
  Index = -1;
  return nullptr;
}

TConnection* TXARConnectionsContainer::FindBySocket(const TClientWSocket* Socket, int& Index) const {
  for (std::size_t i = 0; i < registrations_.size(); ++i)
    if (registrations_[i]->Socket.get() == Socket) {
      Index = static_cast<int>(i);
      return registrations_[i].get();
    }
  Index = -1;
  return nullptr;
}

void TXARConnectionsContainer::DropRecipient(const TConnection* R) {
  for (auto& m : queue_) std::erase(m->Recipients, R);
  if (running_) std::erase(running_->Recipients, R);
}

void TXARConnectionsContainer::DeleteRegistration(int Index) {
  // R outlives the locked block, so the registration is destroyed only after this call's lock is
  // released.
  std::unique_ptr<TConnection> R;
  {
    rtl::TRecursiveMutexLock g(lock_);
    R = std::move(registrations_.at(static_cast<std::size_t>(Index)));
    registrations_.erase(registrations_.begin() + Index);
    // No queued message may keep a pointer to a registration that is gone.
    DropRecipient(R.get());
    // FreeProvider runs while lock_ is still held.
    if (R->Owning && FreeProvider) FreeProvider(R->ProviderName);
  }
}

void TXARConnectionsContainer::UnregisterSocket(const TClientWSocket* Socket) {
  rtl::TRecursiveMutexLock g(lock_);
  int index;
  while (FindBySocket(Socket, index)) DeleteRegistration(index);
  PurgeFromQueue(Socket);
}

void TXARConnectionsContainer::PurgeFromQueue(const TClientWSocket* Socket) {
  if (running_) running_->RemoveRecipientsOfSocket(Socket);
  // A message is kept while it still has recipients, or when it is the one SendRefresh is sending
  // (running_), since that call still uses it.
  std::erase_if(queue_, [&](const std::unique_ptr<TXARRefreshMessage>& m) REQUIRES(lock_) {
    return !m->RemoveRecipientsOfSocket(Socket) && m.get() != running_;
  });
  queued_.store(static_cast<int>(queue_.size()), std::memory_order_release);
}

bool TXARConnectionsContainer::UnregisterProvider(const std::string& ProviderName) {
  rtl::TRecursiveMutexLock g(lock_);
  bool any = false;
  int index;
  while (FindByProvider(ProviderName, index)) {
    DeleteRegistration(index);
    any = true;
  }
  return any;
}

std::unique_ptr<TXARRefreshMessage> TXARConnectionsContainer::NewMessage(const std::string& ProviderName,
                                                                         const std::string& Originator,
                                                                         const std::string& OriginatorAddress,
                                                                         const std::string& OriginatorPort,
                                                                         bool FromExecute) {
  int index;
  // The message takes the group of the first registration of the provider in list order.
  TConnection* First = FindByProvider(ProviderName, index);
  if (!First) return nullptr;
  auto m = std::make_unique<TXARRefreshMessage>();
  m->Group = First->Group;
  m->Originator = Originator;
  m->OriginatorAddress = OriginatorAddress;
  m->OriginatorPort = OriginatorPort;
  // Every registration is visited, whatever its place in the sorted list.
  std::vector<const TClientWSocket*> dropped;
  // A registration whose AutoRefresh is taNunca marks its whole socket: that socket's later
  // registrations are skipped, recipients already added from it are removed, and all of its
  // registrations are unregistered.
  for (auto& R : registrations_) {
    const TClientWSocket* s = R->Socket.get();
    if (std::find(dropped.begin(), dropped.end(), s) != dropped.end()) continue;
    if (R->AutoRefresh == taNunca) {
      dropped.push_back(s);
      continue;
    }
    // Messages from an execute go only to registrations with RefreshOnExecute.
    if (R->Group == m->Group && (!FromExecute || R->RefreshOnExecute)) m->AddRecipient(R.get());
  }
  for (const TClientWSocket* s : dropped) {
    m->RemoveRecipientsOfSocket(s);
    // UnregisterSocket locks lock_ again, which the recursive mutex allows.
    UnregisterSocket(s);
  }
  // With nobody to receive it the caller queues nothing and OnQueued is not fired.
  if (m->Recipients.empty()) return nullptr;
  m->Container = this;
  m->FromExecute = FromExecute;
  return m;
}

void TXARConnectionsContainer::Enqueue(std::unique_ptr<TXARRefreshMessage> m) {
  queue_.push_back(std::move(m));
  queued_.store(static_cast<int>(queue_.size()), std::memory_order_release);
}

void TXARConnectionsContainer::QueueRefresh(const std::string& ProviderName, const std::string& Originator,
                                            const std::string& OriginatorAddress,
                                            const std::string& OriginatorPort, const Variant& Data,
                                            bool FromExecute) {
  {
    rtl::TRecursiveMutexLock g(lock_);
    auto m = NewMessage(ProviderName, Originator, OriginatorAddress, OriginatorPort, FromExecute);
    if (!m) return;
    m->Data = Data;
    Enqueue(std::move(m));
  }
  // Fired after the lock is released, so the handler does not run inside the locked section.
  if (OnQueued) OnQueued();
}

void TXARConnectionsContainer::QueueRefreshPayload(const std::string& ProviderName,
                                                   const std::string& Originator,
                                                   const std::string& OriginatorAddress,
                                                   const std::string& OriginatorPort, std::string Payload) {
  {
    rtl::TRecursiveMutexLock g(lock_);
    auto m = NewMessage(ProviderName, Originator, OriginatorAddress, OriginatorPort, false);
    if (!m) return;
    m->Payload = std::move(Payload);
    Enqueue(std::move(m));
  }
  if (OnQueued) OnQueued();
}

bool TXARConnectionsContainer::HasRegistration(const std::string& ProviderName) const {
  rtl::TRecursiveMutexLock g(lock_);
  int index;
  return FindByProvider(ProviderName, index) != nullptr;
}

Variant TXARConnectionsContainer::FilterRefreshData(const TXARRefreshMessage& Message,
                                                    const TRefreshParams& Params) {
  const Variant& Data = Message.RecordData();
  // Untagged data gives Unassigned, so a recipient with params receives nothing for it.
  if (!IsTagged(Data, kRefreshRecordsTag)) return Variant();
  int low = Data.LowBound(1);
  std::vector<std::string> names = SplitNames(Data[low + 1].AsString());
  std::vector<Variant> kept;
  for (const Variant& rec : Elements(Data[low + 2])) {
    if (!rec.IsArray()) continue;
    bool match = true;
    // Only records shaped [x, keys, ...] are tested; others are kept. Index i walks the keys'
    // bounds and also picks names[i], stopping at the end of names, Params or keys; a name with no
    // param leaves match as it was. With names "ID;TYPE" and params {ID=5}, keys [5, x] are kept
    // and keys [6, x] are dropped.
    if (rec.DimCount() == 1 && rec.ElementCount() >= 2) {
      const Variant& keys = rec[rec.LowBound(1) + 1];
      if (keys.IsArray() && keys.DimCount() == 1) {
        for (int i = keys.LowBound(1); match && i >= 0 && i < static_cast<int>(names.size()) &&
                                       i < static_cast<int>(Params.size()) && i <= keys.HighBound(1);
             ++i) {
          for (const TRefreshParam& p : Params)
            if (rtl::SameText(p.Name, names[static_cast<std::size_t>(i)])) {
              match = p.Value == keys[i];
              break;
            }
        }
      }
    }
    if (match) kept.push_back(rec);
  }
  // No surviving record gives Unassigned, and SendRefresh then sends that recipient nothing.
  if (kept.empty()) return Variant();
  return rtl::VarArrayOf({Data[low], Data[low + 1], rtl::VarArrayOf(kept)});
}

void TXARConnectionsContainer::SendRefresh(TXARRefreshMessage& Message) {
  rtl::TRecursiveMutexLock g(lock_);
  // The outer running_ is saved and restored, so a SendRefresh nested through an event handler
  // leaves the outer message marked again when it returns.
  TXARRefreshMessage* outer = running_;
  running_ = &Message;
  try {
    if (Message.RecheckRecipients()) {
      const bool reload = Message.IsReload();
      std::string payload;
      bool payloadWritten = false;
      // An event handler may drop registrations: R is used only while listed.
      auto listed = [&Message](const TConnection* R) {
        return std::find(Message.Recipients.begin(), Message.Recipients.end(), R) != Message.Recipients.end();
      };
      while (!Message.Recipients.empty()) {
        TConnection* R = Message.Recipients.front();
        TSendInfo info{tmNone, R->Address, R->Port, R->ClientId, R->ProviderName, &rtl::Unassigned};
        try {
          // A reload reaches every recipient as a notice, whatever its own mode.
          int mode = reload ? taSiempre : R->AutoRefresh;
          bool send = false;
          std::string bytes;
          Variant filtered;
          if (mode == taSiempre) {
            info.Kind = tmRefresh;
            send = true;
          } else if (mode == taSoloCambios) {
            info.Kind = tmRefreshRecords;
            if (R->HasParams()) {
              filtered = FilterRefreshData(Message, *R->Params);
              if (!filtered.IsEmpty() && !filtered.IsNull()) {
                WriteRefreshStream(bytes, filtered);
                info.Data = &filtered;
                send = true;
              }
            } else {
              // The shared stream for recipients without params is written at most once per
              // message.
              if (!payloadWritten) {
                if (Message.Payload.empty()) WriteRefreshStream(payload, Message.Data);
                payloadWritten = true;
              }
              bytes = Message.Payload.empty() ? payload : Message.Payload;
              info.Data = nullptr;  // read from the message only when a handler asks
              info.Message = &Message;
              send = true;
            }
          } else if (mode == taSoloCambiosOnDemand) {
            info.Kind = tmRefreshOnDemand;
            if (BeforeSend) BeforeSend(info);
            // When BeforeSend removed R it is already off the list, so the loop simply goes on.
            if (!listed(R)) continue;
            // On-demand clients get no datagram here; the data waits in their pending list for
            // MergePending.
            R->AddPending(Message);
            if (AfterSend) AfterSend(info);
          }
          if (send) {
            std::string type = RefreshDatagramType(info.Kind, R->ClientId, R->ProviderName);
            if (BeforeSend) BeforeSend(info);
            if (!listed(R)) continue;
            // Thrown here and caught below, so a recipient it cannot reach is unregistered like
            // any failed send.
            if (!R->Socket || !SendDatagram)
              throw rtl::ESocketError("SendDatagramToClient: Unsupported destination type");
            SendDatagram(*R->Socket, type, bytes);
            if (AfterSend) AfterSend(info);
          }
        } catch (const std::exception& e) {
          // On a failure the handler is told, then every registration of that socket leaves this
          // message and the container.
          info.Data = &rtl::Unassigned;
          if (SendError) SendError(info, 0, ErrorText(e));
          if (!listed(R)) continue;
          TClientWSocket* s = R->Socket.get();
          Message.RemoveRecipientsOfSocket(s);
          UnregisterSocket(s);
          continue;
        }
        // R is normally at the front, but handlers may reorder the list, so it is erased wherever
        // it is.
        if (!Message.Recipients.empty() && Message.Recipients.front() == R)
          Message.Recipients.erase(Message.Recipients.begin());
        else
          std::erase(Message.Recipients, R);
      }
      // Sent is set even when some recipients failed and were dropped.
      Message.Sent = true;
    }
  } catch (const std::exception& e) {
    DoLog("Error en TXARConnectionsContainer.SendRefresh " + ErrorText(e), 1);
  }
  running_ = outer;
}

bool TXARConnectionsContainer::ProcessQueue() {
  bool any = false;
  for (;;) {
    // The lock is taken per message so other threads can queue in between; the front message stays
    // queued while it is sent, and PurgeFromQueue spares it through running_.
    rtl::TRecursiveMutexLock g(lock_);
    if (queue_.empty()) break;
    TXARRefreshMessage* m = queue_.front().get();
    try {
      SendRefresh(*m);
    } catch (const std::exception& e) {
      DoLog("Error en ProcessMessage " + ErrorText(e), 1);
    }
    // Removed exactly once, whatever its fan-out did.
    std::erase_if(queue_, [m](const std::unique_ptr<TXARRefreshMessage>& x) { return x.get() == m; });
    queued_.store(static_cast<int>(queue_.size()), std::memory_order_release);
    any = true;
  }
  return any;
}

}  // namespace xar
