// TSObjProvider: the server object of function code "PROVIDER". Every call a
// client dataset makes on a provider of the service arrives here: the record's
// field 0 is the message kind, field 1 the client id, field 2 the provider
// name; the kind runs on the named TXARProvider or on the application
// server's registrations.
//
// The registered instance (on the service form) holds AppServer and the event
// handlers; the broker copies them into a fresh instance per request. Runs on
// the service thread.
//
// What a client may reach: only providers of the broker owner with Exported
// set; kind 9 frees only a copy made for the calling client (never a provider
// of the form or a copy that other clients still read); moving a registration
// (kinds 6 and 14) never makes it own the provider it moves to; a kind outside
// 0..23 is refused with error 20001.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "corvane/framework/NewMidasConst.h"
#include "corvane/framework/RequestBroker.h"
#include "platform/rtl/SysUtils.h"

namespace xar {

class TXARAppServer;
class TXARProvider;

// Kinds of token in a command text.
enum TTokenType : std::uint8_t { ttComponentName = 0, ttEncriptarValor = 1, ttDesencriptarCampo = 2 };

// Error codes of a PROVIDER reply with status 400.
constexpr int kErrorExcepcion = 20001;
constexpr int kErrorNoExisteProvider = 20002;
constexpr int kErrorGetProviders = 20003;

class TSObjProvider;

using TObjProviderExecuteActionEvent = std::function<void(TSObjProvider& Sender, TTipoMensaje aTipoMensaje,
                                                          const std::string& aNombreCliente,
                                                          rtl::TComponent* aProvider)>;
using TObjProviderExceptionEvent =
    std::function<void(TSObjProvider& Sender, const std::exception& E, int aCodigoError, TTipoMensaje aTipoMensaje,
                       const std::string& aNombreCliente, rtl::TComponent* aProvider)>;
using TObjProviderErrorEvent =
    std::function<void(TSObjProvider& Sender, int aCodigoError, const std::string& aMensaje,
                       TTipoMensaje aTipoMensaje, const std::string& aNombreCliente, rtl::TComponent* aProvider)>;
using TObjProviderGetTokenValue =
    std::function<void(TSObjProvider& Sender, rtl::TComponent* aProvider, TTokenType aTokenType,
                       const std::string& aTokenName, std::string& aValue)>;
using TObjProviderActionEvent = std::function<void(TSObjProvider& Sender, rtl::TComponent* aProvider)>;

class TSObjProvider : public TServerObject {
 public:
  explicit TSObjProvider(rtl::TComponent* AOwner = nullptr) : TServerObject(AOwner) {}
  ~TSObjProvider() override;

  std::string ClassName() const override { return "TSObjProvider"; }
  std::unique_ptr<TServerObject> NewInstance() const override { return std::make_unique<TSObjProvider>(); }
  // Takes the reference's application server and runs its handlers.
  // REQUIRES: the reference outlives this instance.
  void CopyFromReference(const TServerObject& Reference) override;
  void Execute() override;

  // Observed; forgotten when it is destroyed.
  TXARAppServer* AppServer() const { return appServer_; }
  void SetAppServer(TXARAppServer* Value);

  TObjProviderExecuteActionEvent BeforeExecuteAction, AfterExecuteAction;
  TObjProviderExceptionEvent OnExecuteException;
  TObjProviderErrorEvent OnExecuteError;
  TObjProviderGetTokenValue OnGetTokenValue;
  TObjProviderActionEvent AfterCreateProvider, BeforeDestroyProvider;

  // Token substitution of command texts: "[name]" tokens (ttComponentName),
  // then "{name}" tokens (ttEncriptarValor, or ttDesencriptarCampo between the
  // first "select" and the first "from"). A token whose value the handler
  // changes is replaced wherever it stands, in any letter case.
  std::string SubstituteTokens(const std::string& Text, rtl::TComponent* Provider);

  virtual void DoAfterExecuteAction(TTipoMensaje Kind, const std::string& ClientId, rtl::TComponent* Provider);
  virtual void DoBeforeExecuteAction(TTipoMensaje Kind, const std::string& ClientId, rtl::TComponent* Provider);
  virtual void DoExecuteException(const std::exception& E, int Code, rtl::TComponent* Provider,
                                  const std::string& ClientId, TTipoMensaje Kind);
  virtual void DoBeforeDestroyProvider(rtl::TComponent* Provider);
  virtual void DoAfterCreateProvider(rtl::TComponent* Provider);
  void DoExecuteError(int Code, const std::string& Message, rtl::TComponent* Provider, const std::string& ClientId,
                      TTipoMensaje Kind);

 protected:
  void Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) override;

 private:
  // Runs the request of the kind: one member per kind below.
  void RunKind(int Kind);
  void SetContext();
  bool Compressed() const;
  rtl::TComponent* Form() const;
  std::string PeerAddr() const;
  std::string PeerPort() const;
  // Moves or creates the caller's registration for the target provider.
  void UpdateRegistration(TTipoAutoRefresh Mode, bool RefreshOnExecute, bool MayCreate);
  void ApplyUpdates();
  void ApplyUpdatesNoWait();
  void BeginTransaction();
  void ChangeConnection();
  void CloseDataSet();
  void CommitTransaction();
  void CreateQuery();
  void CreateFilteredTable();
  void DataRequest();
  void DestroyDataSet();
  void ExecuteCommand();
  void FindKey();
  void GetParams();
  void GetProviderNames();
  void GetRecords();
  void RefreshOnDemand();
  void RefreshServer();
  void RowRequest();
  void SetCompression();
  void TruncateDataset();
  std::string Pass(const std::string& Text, char Open, char Close, TTokenType Type, bool SelectRule,
                   rtl::TComponent* Provider);

  // The instance whose handlers run: the registered one for a copy.
  const TSObjProvider& Handlers() const { return handlers_ ? *handlers_ : *this; }
  TXARAppServer* appServer_ = nullptr;
  bool observes_ = false;  // registered for the server's free notification
  const TSObjProvider* handlers_ = nullptr;
  // Per request.
  std::string clientId_;
  TXARProvider* provider_ = nullptr;
  rtl::TComponent* actionProvider_ = nullptr;  // given to AfterExecuteAction
};

// Wires the application server to the form that holds the providers:
// parameters of GetRecords are unpacked from the packed form, and a copy that
// an owning registration gave up is freed (BeforeDestroyProvider of Events
// first, when given). REQUIRES: Form and Events outlive the server's use.
void ConnectProviderServer(TXARAppServer& Server, rtl::TComponent& Form, TSObjProvider* Events);

}  // namespace xar
