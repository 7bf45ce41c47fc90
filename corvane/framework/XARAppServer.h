// TXARAppServer: the data service's application server. Besides what
// TAppServer does it keeps the registrations of client datasets for refresh
// (the connections container), the refresh queue and the thread that sends
// it, the list of connections whose data is compressed, and events around
// every refresh.
//
// Refresh path: RefreshProvider queues a message in the container. With the
// refresh thread active the thread sends it; otherwise the service thread
// sends it after the reply of the request that queued it (after every
// request, and also when the refresh was queued from another thread).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvane/framework/AppServer.h"
#include "corvane/framework/NewMidasConst.h"
#include "corvane/framework/XARConnectionsContainer.h"
#include "corvane/framework/XAREventLogger.h"
#include "platform/rtl/Mutex.h"
#include "platform/rtl/Variant.h"

namespace xar {

class TXARThreadRefresh;

class TXARAppServer : public TAppServer {
 public:
  explicit TXARAppServer(rtl::TComponent* AOwner = nullptr);
  ~TXARAppServer() override;

  // True in the data service. A client program's server does not keep
  // registrations and never pushes refreshes.
  bool ServerSide = true;

  // Around every notice to one recipient (refresh thread or service thread).
  using TSendEvent = std::function<void(
      TXARAppServer& Sender, TTipoMensaje aTipoMensaje, const std::string& aIp, const std::string& aPort,
      const std::string& aNombreCliente, const std::string& aProvider, const rtl::Variant& aRecordList)>;
  using TSendErrorEvent =
      std::function<void(TXARAppServer& Sender, TTipoMensaje aTipoMensaje, const std::string& aIp,
                         const std::string& aPort, const std::string& aNombreCliente,
                         const std::string& aProvider, int aErrorCode, const std::string& aErrorMessage)>;
  using TRefreshProviderEvent =
      std::function<void(TXARAppServer& Sender, const std::string& aProviderName, rtl::Variant& aRecordList)>;
  TSendEvent AfterSendRefresh, BeforeSendRefresh;
  TSendErrorEvent OnSendRefreshError;
  TRefreshProviderEvent AfterRefreshProvider, BeforeRefreshProvider;
  // I/O thread: a client closed for output it did not read, in one line
  // naming it (also written to the event log as a warning), for the
  // program's own log.
  std::function<void(TXARAppServer& Sender, const std::string& Text)> OnClientCut;
  // Service thread: frees the provider copy of an owning registration that went away.
  std::function<void(const std::string& ProviderName)> OnFreeProvider;

  // Event-log writer; by default the process's "XARLOG" logger.
  void SetLogger(TMidLogger* Logger) { logger_ = Logger; }

  TXARConnectionsContainer& Container() { return *container_; }

  // Registrations (see TXARConnectionsContainer).
  TConnection* RegisterConnection(const std::string& ClientId, const std::string& ProviderName,
                                  bool RefreshOnExecute, TTipoAutoRefresh AutoRefresh,
                                  const std::string& Group, bool Owning, const std::string& Port,
                                  const TClientWSocketPtr& Socket, const std::string& Address);
  // With the container's lock held (TXARConnectionsContainer::TLock).
  TConnection* FindConnection(const std::string& Address, const std::string& Port,
                              const TClientWSocket* Socket, const std::string& ClientId);
  bool IsRegistered(const std::string& Address, const std::string& Port, const TClientWSocket* Socket,
                    const std::string& ClientId);
  // Removes every registration of the provider name; true when there was one.
  bool UnregisterProvider(const std::string& ProviderName);
  // Any thread. Fires BeforeRefreshProvider (which may replace the data),
  // queues the refresh, fires AfterRefreshProvider.
  void RefreshProvider(const std::string& ProviderName, const std::string& Originator,
                       const std::string& OriginatorAddress, const std::string& OriginatorPort,
                       rtl::Variant Data, bool FromExecute);

  // True when refresh records of the provider would reach anyone: a
  // registration reads it, or BeforeRefreshProvider is set (it may read or
  // replace them). A provider builds none otherwise.
  bool RefreshRecordsWanted(const std::string& ProviderName) const;
  // RefreshProvider (from-execute False) for records already written as a
  // refresh payload (VarRefreshStream.h). The events get their variant form,
  // read from the bytes; unfiltered recipients get the bytes as they stand.
  void RefreshProviderRecords(const std::string& ProviderName, const std::string& Originator,
                              const std::string& OriginatorAddress, const std::string& OriginatorPort,
                              std::string Payload);

  // Compression list (connections not owned, no duplicates). Any thread.
  int AddCompressionClient(const TClientWSocket* Connection);
  int RemoveCompressionClient(const TClientWSocket* Connection);
  bool IsCompressed(const TClientWSocket* Connection) const;

  // Switches the refresh thread on or off; see the file comment.
  void SetRefreshActive(bool Value);
  bool GetRefreshActive() const;

  // As TAppServer::Start; when the port cannot be used the reason is logged
  // as well, and the server stays not listening.
  void Start() override;
  void Stop() override;

 protected:
  void ProcessClientCommand(const TClientWSocketPtr& Client, const std::string& Line) override;
  void ClientClosed(const TClientWSocketPtr& Client) override;
  void AfterSend() override;
  // Written to the event log.
  void AcceptFailed(const std::string& Text) override;
  void ClientCut(const std::string& Text) override;

 private:
  void Log(const std::string& Text, int Severity);
  void ScheduleQueueRun();

  TMidLogger* logger_ = nullptr;
  std::unique_ptr<TXARConnectionsContainer> container_;
  mutable rtl::TMutex lock_;
  bool refreshActive_ GUARDED_BY(lock_) = false;
  std::unique_ptr<TXARThreadRefresh> thread_ GUARDED_BY(lock_);
  std::atomic<bool> queueRunPosted_{false};
  mutable rtl::TMutex compressionLock_;
  std::vector<const TClientWSocket*> compression_ GUARDED_BY(compressionLock_);
};

}  // namespace xar
