/*
 * Extends the application server with refresh delivery to registered clients, a compression list
 * and logging. The constructor wires the connections container's callbacks to this server's
 * events, its datagram send and its service-thread scheduling. A queued refresh is sent either by
 * the refresh thread, once SetRefreshActive has switched it on, or by the container's ProcessQueue
 * on the service thread, run after a client command or from a posted task. lock_ guards the
 * refresh thread and its on/off state, and compressionLock_ guards only the compression list.
 */
#include "corvane/framework/XARAppServer.h"

#include <algorithm>

#include "corvane/framework/NewMidasUtils.h"
#include "corvane/framework/VarRefreshStream.h"
#include "corvane/framework/XARThreadClass.h"

namespace xar {

TXARAppServer::TXARAppServer(rtl::TComponent* AOwner)
    : TAppServer(AOwner), container_(std::make_unique<TXARConnectionsContainer>()) {
  // Every callback captures this, so they must not outlive the server; the container is a member
  // and is destroyed with it.
  container_->Log = [this](const std::string& text, int severity) { Log(text, severity); };
  container_->AfterSend = [this](const TSendInfo& i) {
    // Records() is evaluated only when a handler is set.
    if (AfterSendRefresh)
      AfterSendRefresh(*this, i.Kind, i.Address, i.Port, i.ClientId, i.ProviderName, i.Records());
  };
  container_->BeforeSend = [this](const TSendInfo& i) {
    if (BeforeSendRefresh)
      BeforeSendRefresh(*this, i.Kind, i.Address, i.Port, i.ClientId, i.ProviderName, i.Records());
  };
  container_->SendError = [this](const TSendInfo& i, int code, const std::string& message) {
    if (OnSendRefreshError)
      OnSendRefreshError(*this, i.Kind, i.Address, i.Port, i.ClientId, i.ProviderName, code, message);
  };
  container_->SendDatagram = [this](TClientWSocket& s, const std::string& type, const std::string& data) {
    SendDatagramToClient(s, type, data);
  };
  container_->FreeProvider = [this](const std::string& name) {
    // The provider is freed on the service thread, whatever thread the container calls from.
    RunOnServiceThread([this, name] {
      if (OnFreeProvider) OnFreeProvider(name);
    });
  };
  // A refresh queued in the container schedules its own send run.
  container_->OnQueued = [this] { ScheduleQueueRun(); };
}

TXARAppServer::~TXARAppServer() {
  // Listening stops first, then the refresh thread is ended and waited for, all before the
  // container is destroyed.
  Stop();
  SetRefreshActive(false);
}

void TXARAppServer::Start() {
  try {
    TAppServer::Start();
  } catch (const rtl::ESocketError&) {
    // The reason is logged, then the socket error is rethrown to the caller.
    Log("Ya hay abierto un Servidor con el port especificado. Imposible abrir dos Servidores en la "
        "m\xE1quina "
        "con el mismo port.\rPara abrir otro servidor debe cerrar el servidor abierto anteriormente.",
        1);
    throw;
  }
}

void TXARAppServer::Stop() {
  TAppServer::Stop();
}

void TXARAppServer::AcceptFailed(const std::string& Text) { Log(Text, 1); }

void TXARAppServer::ClientCut(const std::string& Text) {
  Log(Text, 2);
  // The cut is logged at severity 2 before the handler runs.
  if (OnClientCut) OnClientCut(*this, Text);
}

void TXARAppServer::Log(const std::string& Text, int Severity) {
  (logger_ ? *logger_ : TXARLogFactory::Logger()).Log(Text, Severity);
}

TConnection* TXARAppServer::RegisterConnection(const std::string& ClientId, const std::string& ProviderName,
                                               bool RefreshOnExecute, TTipoAutoRefresh AutoRefresh,
                                               const std::string& Group, bool Owning, const std::string& Port,
                                               const TClientWSocketPtr& Socket, const std::string& Address) {
  return container_->Register(ClientId, ProviderName, RefreshOnExecute, AutoRefresh, Group, Owning, Port,
                              Socket, Address);
}

TConnection* TXARAppServer::FindConnection(const std::string& Address, const std::string& Port,
                                           const TClientWSocket* Socket, const std::string& ClientId) {
  // The assertion enforces the rule that the caller already holds the container's lock.
  container_->AssertHeld();
  return container_->FindConnection(Address, Port, Socket, ClientId);
}

bool TXARAppServer::IsRegistered(const std::string& Address, const std::string& Port,
                                 const TClientWSocket* Socket, const std::string& ClientId) {
  return container_->IsRegistered(Address, Port, Socket, ClientId);
}

bool TXARAppServer::UnregisterProvider(const std::string& ProviderName) {
  return container_->UnregisterProvider(ProviderName);
}

void TXARAppServer::RefreshProvider(const std::string& ProviderName, const std::string& Originator,
                                    const std::string& OriginatorAddress, const std::string& OriginatorPort,
                                    rtl::Variant Data, bool FromExecute) {
  if (BeforeRefreshProvider) BeforeRefreshProvider(*this, ProviderName, Data);
  container_->QueueRefresh(ProviderName, Originator, OriginatorAddress, OriginatorPort, Data, FromExecute);
  if (AfterRefreshProvider) AfterRefreshProvider(*this, ProviderName, Data);
}

bool TXARAppServer::RefreshRecordsWanted(const std::string& ProviderName) const {
  return static_cast<bool>(BeforeRefreshProvider) || container_->HasRegistration(ProviderName);
}

void TXARAppServer::RefreshProviderRecords(const std::string& ProviderName, const std::string& Originator,
                                           const std::string& OriginatorAddress,
                                           const std::string& OriginatorPort, std::string Payload) {
  // With BeforeRefreshProvider set, the payload is decoded and takes the variant path through
  // RefreshProvider, so the handler can replace it; the raw bytes are never queued here.
  if (BeforeRefreshProvider) {
    // the handler may replace the records: they go on in their variant form
    rtl::Variant data;
    ReadRefreshStream(Payload, data);
    RefreshProvider(ProviderName, Originator, OriginatorAddress, OriginatorPort, std::move(data), false);
    return;
  }
  rtl::Variant data;
  // The payload is decoded only for AfterRefreshProvider; otherwise the bytes are queued without
  // being read.
  if (AfterRefreshProvider) ReadRefreshStream(Payload, data);
  container_->QueueRefreshPayload(ProviderName, Originator, OriginatorAddress, OriginatorPort,
                                  std::move(Payload));
  // The after-event sees the records that were read before the payload was moved into the queue.
  if (AfterRefreshProvider) AfterRefreshProvider(*this, ProviderName, data);
}

int TXARAppServer::AddCompressionClient(const TClientWSocket* Connection) {
  rtl::TMutexLock g(compressionLock_);
  // Adding twice keeps a single entry; the answer is the list's size after the call.
  if (std::find(compression_.begin(), compression_.end(), Connection) == compression_.end())
    compression_.push_back(Connection);
  return static_cast<int>(compression_.size());
}

int TXARAppServer::RemoveCompressionClient(const TClientWSocket* Connection) {
  rtl::TMutexLock g(compressionLock_);
  // std::erase removes every match, and removing an absent connection changes nothing.
  std::erase(compression_, Connection);
  return static_cast<int>(compression_.size());
}

bool TXARAppServer::IsCompressed(const TClientWSocket* Connection) const {
  rtl::TMutexLock g(compressionLock_);
  return std::find(compression_.begin(), compression_.end(), Connection) != compression_.end();
}

void TXARAppServer::SetRefreshActive(bool Value) {
  std::unique_ptr<TXARThreadRefresh> old;
  {
    rtl::TMutexLock g(lock_);
    // Setting the current value does nothing, and no thread is created or ended.
    if (Value == refreshActive_) return;
    refreshActive_ = Value;
    if (Value) {
      if (!thread_)
        thread_ = std::make_unique<TXARThreadRefresh>(
            *container_, [this](const std::string& text, int severity) { Log(text, severity); });
      thread_->Wake();  // messages queued before the switch
    } else {
      // The thread is moved out under the lock so the stop below can run without holding it.
      old = std::move(thread_);
    }
  }
  if (Value) return;
  if (old) {
    // Outside the lock: the thread's sends wake it through AfterSend, which takes the lock.
    old->Terminate();
    old->WaitFor();
    old.reset();
    // Whatever the thread left in the queue is now sent by the service thread.
    ScheduleQueueRun();
  } else {
    Log("Thread no asignado, verificar eventos", 2);
  }
}

bool TXARAppServer::GetRefreshActive() const {
  rtl::TMutexLock g(lock_);
  return refreshActive_;
}

void TXARAppServer::ScheduleQueueRun() {
  // Off the service thread, or before listening, a running refresh thread takes the work; on the
  // service thread the run is always posted so it follows the current reply.
  bool onServiceThread = Listening() && ServiceThread().InLoopThread();
  if (!onServiceThread) {
    rtl::TMutexLock g(lock_);
    if (thread_) {
      thread_->Wake();
      return;
    }
  }
  // Without ServerSide or a listening server nothing is scheduled, and the queue waits for a later
  // run.
  if (!ServerSide || !Listening()) return;
  // On the service thread the run waits until the current work (a request
  // and its reply) is done. One run queued at a time is enough: it sends
  // everything queued by then.
  if (queueRunPosted_.exchange(true)) return;
  ServiceThread().Post([this] {
    // The flag is cleared before the run starts, so a refresh queued during ProcessQueue posts a
    // new run instead of being missed.
    queueRunPosted_.store(false);
    {
      rtl::TMutexLock g(lock_);
      // The thread may have been switched on since the post; if so, it does the sending.
      if (thread_) {
        thread_->Wake();
        return;
      }
    }
    container_->ProcessQueue();
  });
}

void TXARAppServer::AfterSend() {
  // A refresh queued later wakes the thread itself.
  if (container_->QueueCount() == 0) return;
  rtl::TMutexLock g(lock_);
  if (thread_) thread_->Wake();
}

void TXARAppServer::ProcessClientCommand(const TClientWSocketPtr& Client, const std::string& Line) {
  TAppServer::ProcessClientCommand(Client, Line);
  // The refresh a request queued goes out right after its reply, also when
  // the request wrote none. Nothing queued, nothing to wake for: a refresh
  // queued later wakes the thread itself.
  if (!ServerSide || container_->QueueCount() == 0) return;
  {
    rtl::TMutexLock g(lock_);
    if (thread_) {
      thread_->Wake();
      return;
    }
  }
  // Without the thread the queue is processed right here on the service thread, after the reply.
  container_->ProcessQueue();
}

void TXARAppServer::ClientClosed(const TClientWSocketPtr& Client) {
  if (ServerSide) {
    // The socket is dropped from the compression list and from its registrations before the base
    // handles the close, so neither list keeps its pointer.
    RemoveCompressionClient(Client.get());
    DebugOut("Llama a eliminar clientes");
    container_->UnregisterSocket(Client.get());
  }
  TAppServer::ClientClosed(Client);
}

}  // namespace xar
