// Who reads which provider in which refresh mode, and the push of refresh
// notices to them.
//
// A registration (TConnection) ties a client dataset (its client id) on one
// client connection to a provider and a refresh mode. A refresh of a provider
// becomes a TXARRefreshMessage whose recipients are the registrations of the
// provider's group (every copy of the same provider) except the client that
// caused it; the queue's fan-out sends each recipient a kind 15 or 17
// datagram, or keeps the data for an on-demand client.
//
// Thread safety: one re-entrant lock (held by a TXARConnectionsContainer::TLock)
// guards the registrations, the recipient lists, the pending lists and the
// queue. The lookups that hand out a TConnection require it held; every other
// public operation takes it. Code that reads or changes a TConnection it got
// from the container must hold it for as long as it uses the pointer.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvane/framework/AppServer.h"
#include "corvane/framework/NewMidasConst.h"
#include "platform/rtl/Mutex.h"
#include "platform/rtl/Variant.h"

namespace xar {

class TXARConnectionsContainer;
class TXARRefreshMessage;

// One parameter of a client's last GetRecords, as the refresh filter reads it.
struct TRefreshParam {
  std::string Name;
  rtl::Variant Value;
};
using TRefreshParams = std::vector<TRefreshParam>;
// Unpacks a packed parameter list (a variant) into its names and values.
using TParamsUnpacker = std::function<TRefreshParams(const rtl::Variant&)>;

// One registration: a client dataset reading one provider over one connection.
class TConnection {
 public:
  std::string ClientId;
  std::string Address, Port;  // the connection's peer, read at registration
  TClientWSocketPtr Socket;
  std::string ProviderName;
  std::string Group;    // the provider that was copied; ProviderName unless a copy
  bool Owning = false;  // ProviderName is a copy made for this client
  TTipoAutoRefresh AutoRefresh = taNunca;
  bool RefreshOnExecute = false;
  std::unique_ptr<TRefreshParams> Params;                    // nil until set
  std::vector<std::unique_ptr<TXARRefreshMessage>> Pending;  // kept for an on-demand client

  // Equal registrations: same Address, Port, ClientId, Socket, ProviderName,
  // Group and AutoRefresh.
  bool SameAs(const TConnection& other) const;

  // Keeps a copy of the message's data (only when it has data).
  void AddPending(const TXARRefreshMessage& message);
  void ClearPending();
  // One message holding the first pending data with the records of all later
  // ones appended; nil when nothing is pending.
  std::unique_ptr<TXARRefreshMessage> MergePending() const;
  // V Unassigned: nothing changes; else the parameters unpacked from V
  // replace the held ones.
  void SetParams(const rtl::Variant& V, const TParamsUnpacker& unpack);
  bool HasParams() const { return Params && !Params->empty(); }
  bool HasPending() const { return !Pending.empty(); }
};

// One refresh to send.
class TXARRefreshMessage {
 public:
  std::vector<TConnection*> Recipients;  // not owned
  TXARConnectionsContainer* Container = nullptr;
  std::string Group;
  std::string Originator, OriginatorAddress, OriginatorPort;
  // Tagged "RefreshRecords" data, or Unassigned for a reload notice. When the
  // records came as their payload bytes it is read from Payload on first use
  // (RecordData), under the container's lock.
  mutable rtl::Variant Data;
  std::string Payload;  // the refresh payload of the records; empty when they came as Data
  bool FromExecute = false;
  bool Sent = false;

  // Data, read from Payload first when the records came as bytes.
  const rtl::Variant& RecordData() const;
  // A notice to reload: from a command, or no records at all.
  bool IsReload() const;

  // R has the message's group and is not the originator (same client id,
  // address and port).
  bool IsRecipient(const TConnection& R) const;
  // Adds R when it is a recipient and no equal registration is listed.
  void AddRecipient(TConnection* R);
  // Drops recipients that no longer qualify; true when some remain.
  bool RecheckRecipients();
  // Drops the recipients on that connection; true when some remain.
  bool RemoveRecipientsOfSocket(const TClientWSocket* Socket);
  void ClearData() {
    Data = rtl::VarNull();
    Payload.clear();
  }
};

// Arguments of the before/after-send notifications.
struct TSendInfo {
  TTipoMensaje Kind;
  std::string Address, Port, ClientId, ProviderName;
  const rtl::Variant* Data;  // the records sent (Unassigned for kind 15); nil: those of Message
  const TXARRefreshMessage* Message = nullptr;

  const rtl::Variant& Records() const {
    return Data ? *Data : Message ? Message->RecordData() : rtl::Unassigned;
  }
};

class TXARConnectionsContainer {
 public:
  TXARConnectionsContainer();
  ~TXARConnectionsContainer();

  // Callbacks set by the application server before use.
  std::function<void(const TSendInfo&)> AfterSend, BeforeSend;
  std::function<void(const TSendInfo&, int ErrorCode, const std::string& ErrorMessage)> SendError;
  // Writes one datagram to the connection; raises when it cannot.
  std::function<void(TClientWSocket& Socket, const std::string& Type, const std::string& Data)> SendDatagram;
  // Frees the provider copy of an owning registration that goes away.
  std::function<void(const std::string& ProviderName)> FreeProvider;
  // Called after a message joined the queue (outside no lock guarantee).
  std::function<void()> OnQueued;
  // Event-log writer (text, severity).
  std::function<void(const std::string&, int)> Log;
  // Unpacks the parameters a client sends with GetRecords.
  TParamsUnpacker UnpackParams;

  // Holds the container's lock for its scope; see the file comment.
  class SCOPED_CAPABILITY TLock {
   public:
    explicit TLock(const TXARConnectionsContainer& c) ACQUIRE(c.lock_) : lock_(c.lock_) { lock_.Lock(); }
    ~TLock() RELEASE() { lock_.Unlock(); }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

   private:
    rtl::TRecursiveMutex& lock_;
  };
  // For code handed the lock by its caller: checks that this thread holds it.
  void AssertHeld() const ASSERT_CAPABILITY(lock_) { lock_.AssertHeld(); }

  // Nil when AutoRefresh is taNunca. Group empty means ProviderName. With a
  // socket, its peer address and port are used in place of the arguments.
  TConnection* Register(const std::string& ClientId, const std::string& ProviderName, bool RefreshOnExecute,
                        TTipoAutoRefresh AutoRefresh, const std::string& Group, bool Owning,
                        const std::string& Port, const TClientWSocketPtr& Socket, const std::string& Address);
  // The first registration with that address, port and client id (a socket's
  // own peer address and port when one is given).
  TConnection* FindConnection(const std::string& Address, const std::string& Port,
                              const TClientWSocket* Socket, const std::string& ClientId) const REQUIRES(lock_);
  bool IsRegistered(const std::string& Address, const std::string& Port, const TClientWSocket* Socket,
                    const std::string& ClientId) const {
    TLock g(*this);
    return FindConnection(Address, Port, Socket, ClientId) != nullptr;
  }
  // The first registration of that provider name (letter case counts); -1 when none.
  TConnection* FindByProvider(const std::string& ProviderName, int& Index) const REQUIRES(lock_);
  TConnection* FindBySocket(const TClientWSocket* Socket, int& Index) const REQUIRES(lock_);
  // Removes the registration (an owning one frees its provider copy).
  void DeleteRegistration(int Index);
  // Removes every registration of the connection and its place in queued messages.
  void UnregisterSocket(const TClientWSocket* Socket);
  // Removes every registration of the provider name; true when there was one.
  bool UnregisterProvider(const std::string& ProviderName);
  // Sets the parameters of a registration from a packed parameter list.
  void SetParams(TConnection& R, const rtl::Variant& V) { R.SetParams(V, UnpackParams); }

  // Queues a refresh of the provider for the registrations of its group.
  void QueueRefresh(const std::string& ProviderName, const std::string& Originator,
                    const std::string& OriginatorAddress, const std::string& OriginatorPort,
                    const rtl::Variant& Data, bool FromExecute);
  // The same for records already written as a refresh payload (VarRefreshStream.h):
  // recipients without a filter get these bytes as they stand.
  void QueueRefreshPayload(const std::string& ProviderName, const std::string& Originator,
                           const std::string& OriginatorAddress, const std::string& OriginatorPort,
                           std::string Payload);
  // Some registration reads the provider (the test QueueRefresh makes first).
  bool HasRegistration(const std::string& ProviderName) const;
  // The fan-out of one message; exceptions are logged, never raised.
  void SendRefresh(TXARRefreshMessage& Message);
  // Sends every queued message in order; true when at least one was sent.
  bool ProcessQueue();

  // The records of Message's data whose key values match the parameters, as
  // tagged data; Unassigned when none remain or the data is not tagged.
  static rtl::Variant FilterRefreshData(const TXARRefreshMessage& Message, const TRefreshParams& Params);

  int Count() const;
  TConnection* Registration(int Index) const REQUIRES(lock_);
  // Read without the lock: a message queued meanwhile wakes its sender itself.
  int QueueCount() const;

 private:
  void Insert(std::unique_ptr<TConnection> R) REQUIRES(lock_);
  // A message with the recipients of a refresh of the provider; nil when nobody is one.
  std::unique_ptr<TXARRefreshMessage> NewMessage(const std::string& ProviderName,
                                                 const std::string& Originator,
                                                 const std::string& OriginatorAddress,
                                                 const std::string& OriginatorPort, bool FromExecute)
      REQUIRES(lock_);
  void Enqueue(std::unique_ptr<TXARRefreshMessage> m) REQUIRES(lock_);
  void PurgeFromQueue(const TClientWSocket* Socket) REQUIRES(lock_);
  void DropRecipient(const TConnection* R) REQUIRES(lock_);
  void DoLog(const std::string& text, int severity) const;

  mutable rtl::TRecursiveMutex lock_;
  // sorted by ProviderName, any letter case
  std::vector<std::unique_ptr<TConnection>> registrations_ GUARDED_BY(lock_);
  std::vector<std::unique_ptr<TXARRefreshMessage>> queue_ GUARDED_BY(lock_);  // the refresh queue
  std::atomic<int> queued_{0};                                                 // queue_'s size
  TXARRefreshMessage* running_ GUARDED_BY(lock_) = nullptr;                   // message whose fan-out runs
};

}  // namespace xar
