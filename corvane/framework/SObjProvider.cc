/*
 * Serves every provider message of a client dataset. Execute reads the kind from field 0 and
 * answers provider names and compression without a provider. Every other kind looks up an exported
 * TXARProvider on the broker owner's form, fires the Before and After handlers, and lets RunKind
 * call one member per kind, which reads fields from 3 on and appends reply fields after the client
 * id. A mutex-guarded map records which client each provider copy from CreateQuery or
 * CreateFilteredTable was made for, so DestroyDataSet frees only the caller's own copy.
 * Registrations in the application server's container change only under the container's lock.
 */
#include "corvane/framework/SObjProvider.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include "common/StrTools.h"
#include "corvane/framework/ComponentUtils.h"
#include "corvane/framework/NewMidasUtils.h"
#include "corvane/framework/XARADOQuery.h"
#include "corvane/framework/XARAppServer.h"
#include "corvane/framework/XARClientDataSet.h"
#include "corvane/framework/XAREventLogger.h"
#include "corvane/framework/XARProvider.h"
#include "platform/dataset/Params.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Mutex.h"

namespace xar {

namespace {

using rtl::Variant;

// Copies made for clients by kinds 4 and 5: who asked for each. Kind 9 frees
// a copy only for that client. Entries go when the copy is freed.
struct CopyOwner {
  // Compared by address only and never dereferenced here.
  const TClientWSocket* Socket;
  std::string ClientId;
};
// Held for one map operation at a time, never while a handler or provider runs.
rtl::TMutex copiesLock;
std::map<const rtl::TComponent*, CopyOwner> copies GUARDED_BY(copiesLock);  // by the copy

void RememberCopy(const rtl::TComponent* copy, const TClientWSocket* socket, const std::string& clientId) {
  rtl::TMutexLock g(copiesLock);
  copies[copy] = CopyOwner{socket, clientId};
}
void ForgetCopy(const rtl::TComponent* copy) {
  rtl::TMutexLock g(copiesLock);
  copies.erase(copy);
}
// True only when the copy was recorded and both socket and client id match; the same client id on
// another socket does not count.
bool IsCopyOf(const rtl::TComponent* copy, const TClientWSocket* socket, const std::string& clientId) {
  rtl::TMutexLock g(copiesLock);
  auto it = copies.find(copy);
  return it != copies.end() && it->second.Socket == socket && it->second.ClientId == clientId;
}

// The class library's reading of a Boolean text.
bool ReadBoolean(const std::string& text) {
  // An optional sign and digits read as a number: "0", "-0" and "+00" give false, "2" and "-1"
  // give true; any other text is true only when it equals "True" in any case, so "yes" gives
  // false.
  std::string t = rtl::Trim(text);
  if (t.empty()) return false;
  bool digits = std::all_of(t.begin() + (t[0] == '-' || t[0] == '+' ? 1 : 0), t.end(),
                            [](char c) { return c >= '0' && c <= '9'; });
  // A lone "+" or "-" passes the digit test over an empty range, so the length check sends it to
  // the text comparison, where it gives false.
  if (digits && t.size() > (t[0] == '-' || t[0] == '+' ? 1u : 0u))
    return t.find_first_not_of("+-0") != std::string::npos;
  return rtl::SameText(t, "True");
}

// A value outside the enum's range throws, and that fails the whole request with status 400.
TTipoAutoRefresh ToAutoRefresh(int value) {
  if (value < taNunca || value > taSoloCambiosOnDemand)
    throw rtl::Exception(rtl::Format("Modo de refresco inv\xE1lido: %d", value));
  return static_cast<TTipoAutoRefresh>(value);
}

// Only for the handlers: an unknown kind becomes tmNone here, while Execute refuses it separately.
TTipoMensaje KindOf(int kind) {
  return kind >= 0 && kind < kTipoMensajeCount ? static_cast<TTipoMensaje>(kind) : tmNone;
}

std::string FreeCopyText(const std::string& name) { return "          DestroyDataSet: " + name + " FAIL"; }

}  // namespace

// Drops the free-notification registration so the server never notifies a destroyed instance.
TSObjProvider::~TSObjProvider() { SetAppServer(nullptr); }

void TSObjProvider::SetAppServer(TXARAppServer* Value) {
  if (appServer_ == Value) return;
  // observes_ is false on a per-request copy, which takes appServer_ without registering, so
  // nothing is unregistered that was never registered.
  if (appServer_ && observes_) appServer_->RemoveFreeNotification(this);
  appServer_ = Value;
  observes_ = Value != nullptr;
  if (appServer_) appServer_->FreeNotification(this);
}

void TSObjProvider::Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) {
  TServerObject::Notification(AComponent, Operation);
  // Without this the pointer would dangle once the server is destroyed; a copy never registered
  // gets no such call.
  if (Operation == rtl::opRemove && AComponent == appServer_) appServer_ = nullptr;
}

void TSObjProvider::CopyFromReference(const TServerObject& Reference) {
  TServerObject::CopyFromReference(Reference);
  // A reference of another class throws std::bad_cast.
  const auto& r = dynamic_cast<const TSObjProvider&>(Reference);
  // a copy lives for one request while the registered instance observes the
  // application server and keeps the handlers: nothing to register or copy
  SetAppServer(nullptr);
  appServer_ = r.appServer_;
  // From here Handlers() returns the registered instance, so every Do* method runs its handlers.
  handlers_ = &r.Handlers();
}

void TSObjProvider::DoAfterExecuteAction(TTipoMensaje Kind, const std::string& ClientId, rtl::TComponent* Provider) {
  if (Handlers().AfterExecuteAction) Handlers().AfterExecuteAction(*this, Kind, ClientId, Provider);
}
void TSObjProvider::DoBeforeExecuteAction(TTipoMensaje Kind, const std::string& ClientId, rtl::TComponent* Provider) {
  if (Handlers().BeforeExecuteAction) Handlers().BeforeExecuteAction(*this, Kind, ClientId, Provider);
}
// The exception handler runs first, then the error handler with the same code and the exception's
// message, so an error handler sees plain errors and exceptions alike.
void TSObjProvider::DoExecuteException(const std::exception& E, int Code, rtl::TComponent* Provider,
                                       const std::string& ClientId, TTipoMensaje Kind) {
  if (Handlers().OnExecuteException) Handlers().OnExecuteException(*this, E, Code, Kind, ClientId, Provider);
  DoExecuteError(Code, E.what(), Provider, ClientId, Kind);
}
void TSObjProvider::DoBeforeDestroyProvider(rtl::TComponent* Provider) {
  if (Handlers().BeforeDestroyProvider) Handlers().BeforeDestroyProvider(*this, Provider);
}
void TSObjProvider::DoAfterCreateProvider(rtl::TComponent* Provider) {
  if (Handlers().AfterCreateProvider) Handlers().AfterCreateProvider(*this, Provider);
}
void TSObjProvider::DoExecuteError(int Code, const std::string& Message, rtl::TComponent* Provider,
                                   const std::string& ClientId, TTipoMensaje Kind) {
  if (Handlers().OnExecuteError) Handlers().OnExecuteError(*this, Code, Message, Kind, ClientId, Provider);
}

// Without a broker there is no form, and every provider lookup finds nothing.
rtl::TComponent* TSObjProvider::Form() const { return RequestBroker ? RequestBroker->Owner() : nullptr; }
std::string TSObjProvider::PeerAddr() const { return Client ? Client->PeerAddr() : std::string(); }
std::string TSObjProvider::PeerPort() const { return Client ? Client->PeerPort() : std::string(); }
// Compression is kept per client socket by the application server; without a server or client
// nothing is compressed.
bool TSObjProvider::Compressed() const { return appServer_ && Client && appServer_->IsCompressed(Client.get()); }

void TSObjProvider::SetContext() {
  // Needs provider_ set. With an application server the port comes from the client connection,
  // otherwise from request field 6.
  provider_->SetClientContext(clientId_, PeerAddr(), appServer_ ? PeerPort() : RequestBuffer.GetFields(6));
}

void TSObjProvider::Execute() {
  // Every path that does not fail keeps status 200.
  ResultStatus = 200;
  // Not an integer: the exception leaves for the broker's 404 reply.
  const int kind = rtl::StrToInt(RequestBuffer.GetFields(0));
  // The client waits for no reply to this kind.
  if (kind == tmApplyUpdatesNoWait) ReplyWanted = false;

  // These two kinds need no provider: their reply starts with an empty field where the client id
  // would stand.
  if (kind == tmGetProviderNames || kind == tmSetCompression) {
    ResponseBuffer.Rewrite();
    ResponseBuffer.AppendFields({std::string()});
    try {
      if (kind == tmGetProviderNames) {
        GetProviderNames();
      } else {
        SetCompression();
        DoAfterExecuteAction(tmSetCompression, "", nullptr);
      }
    } catch (const std::exception& E) {
      ResultStatus = 400;
      ResponseBuffer.Rewrite();
      ResponseBuffer.AppendFields(
          {kErrorGetProviders, rtl::Format("Excepci\xF3n (%s) al ejecutar el mensaje GetProviders.", E.what())});
      // Both kinds report with code kErrorGetProviders, an empty client id and no provider.
      DoExecuteException(E, kErrorGetProviders, nullptr, "", KindOf(kind));
    }
    return;
  }

  // Kept in a member because the kind's members and SetContext read it.
  clientId_ = RequestBuffer.GetFields(1);
  const std::string name = RequestBuffer.GetFields(2);
  if (DebugOutActive())
    DebugOutFmt("Provider.Execute mensaje %s, data-> Cliente %s,Provider %s", MensajeToStr(kind), clientId_, name);
  // Only exported providers are reachable by name.
  rtl::TComponent* component = Form() ? Form()->FindComponent(name) : nullptr;
  auto* provider = dynamic_cast<TXARProvider*>(component);
  // A provider that is not exported is treated like an unknown name and gets error 20002.
  if (provider && !provider->Exported) provider = nullptr;
  rtl::TComponent* found = provider;
  const TTipoMensaje k = KindOf(kind);
  // GetRecords fires its own Before and After handlers so it can skip them on a quiet fetch.
  if (kind != tmGetRecords) DoBeforeExecuteAction(k, clientId_, found);

  // These kinds return after the Before handler and before any reply field is written.
  if (kind == tmRefresh || kind == tmRefreshRecords) return;  // a server-side application server ignores them

  if (provider) {
    provider_ = provider;
    actionProvider_ = provider;
    ResponseBuffer.Rewrite();
    // Every kind appends its reply fields after this one.
    ResponseBuffer.AppendField(clientId_);  // a text field: as AppendFields writes it
    try {
      // Checked before RunKind: kind 30 throws here and ends as status 400 with code 20001.
      if (kind < 0 || kind >= kTipoMensajeCount)
        throw rtl::Exception(rtl::Format("Tipo de mensaje inv\xE1lido: %d", kind));
      RunKind(kind);
      // actionProvider_ may have been changed by the kind: the template for CreateQuery, or null
      // once DestroyDataSet freed the copy.
      if (kind != tmGetRecords) DoAfterExecuteAction(k, clientId_, actionProvider_);
    } catch (const std::exception& E) {
      ResultStatus = 400;
      // Drops any fields the kind appended before it failed.
      ResponseBuffer.Rewrite();
      ResponseBuffer.AppendFields({kErrorExcepcion, rtl::Format("Excepci\xF3n: %s - Provider: %s - Mensaje: %s.",
                                                                E.what(), name, MensajeToStr(kind))});
      DoExecuteException(E, kErrorExcepcion, found, clientId_, k);
    }
  } else {
    const std::string text = rtl::Format("No existe el provider %s del lado del servidor.", name);
    ResultStatus = 400;
    ResponseBuffer.Rewrite();
    ResponseBuffer.AppendFields({kErrorNoExisteProvider, text});
    // The error handler runs with no exception, and the provider given is null.
    DoExecuteError(kErrorNoExisteProvider, text, found, clientId_, k);
  }
}

// Kinds without a case reply with the client id alone; provider names, compression and the refresh
// kinds never get here.
void TSObjProvider::RunKind(int kind) {
  switch (kind) {
    case tmApplyUpdates: ApplyUpdates(); break;
    case tmApplyUpdatesNoWait: ApplyUpdatesNoWait(); break;
    case tmBeginTransaction: BeginTransaction(); break;
    case tmCloseDataSet: CloseDataSet(); break;
    case tmCommitTransaction: CommitTransaction(); break;
    case tmCreateFilteredTable: CreateFilteredTable(); break;
    case tmCreateQuery: CreateQuery(); break;
    case tmChangeConnection: ChangeConnection(); break;
    case tmDataRequest: DataRequest(); break;
    case tmDestroyDataSet: DestroyDataSet(); break;
    case tmExecute: ExecuteCommand(); break;
    case tmFindKey: FindKey(); break;
    case tmGetParams: GetParams(); break;
    case tmGetRecords: GetRecords(); break;
    case tmRefreshOnDemand: RefreshOnDemand(); break;
    case tmRefreshServer: RefreshServer(); break;
    case tmRowRequest: RowRequest(); break;
    case tmTruncateDataset: TruncateDataset(); break;
    default:  // 7, 20: nothing
      break;
  }
}

// The flag lives only while ApplyUpdates runs, and its destructor resets the property even when
// ApplyUpdates throws; a dataset of another class gives a null cache and no flag.
void TSObjProvider::ApplyUpdatesNoWait() {
  // The cache knows the apply comes from a client that waits for nothing.
  auto* cache = dynamic_cast<TXARCustomClientDataSet*>(provider_->DataSet);
  struct Flag {
    TXARCustomClientDataSet* cd;
    explicit Flag(TXARCustomClientDataSet* c) : cd(c) {
      if (cd) cd->ResolvingFromProvider = true;
    }
    ~Flag() {
      if (cd) cd->ResolvingFromProvider = false;
    }
  } flag(cache);
  ApplyUpdates();
}

void TSObjProvider::BeginTransaction() {
  TMWBuffer& rq = RequestBuffer;
  // Field 3 must be an integer or the request fails; field 4 falls back to 0.
  provider_->BeginTransaction(rtl::StrToInt(rq.GetFields(3)), rtl::StrToIntDef(rq.GetFields(4), 0));
}

void TSObjProvider::CloseDataSet() { provider_->CloseDataSet(); }

void TSObjProvider::CommitTransaction() {
  SetContext();
  provider_->CommitTransaction();
}

void TSObjProvider::ChangeConnection() {
  TMWBuffer& rq = RequestBuffer;
  // A missing or non-numeric mode is 0; a number outside the enum throws. Without an application
  // server nothing changes.
  TTipoAutoRefresh mode = ToAutoRefresh(rtl::StrToIntDef(rq.GetFields(3), 0));
  if (appServer_) UpdateRegistration(mode, ReadBoolean(rq.GetFields(4)), true);
}

void TSObjProvider::DataRequest() {
  Variant data;
  ReadVariantField(RequestBuffer, 3, data);
  AppendVariantField(ResponseBuffer, false, provider_->DataRequest(data));
}

void TSObjProvider::ExecuteCommand() {
  TMWBuffer& rq = RequestBuffer;
  TMWBuffer& rp = ResponseBuffer;
  std::string text = rq.GetFields(3);
  Variant params, owner;
  ReadVariantField(rq, 4, params);
  ReadVariantField(rq, 5, owner);
  SetContext();
  // This exact text, after trimming and in any case, truncates instead of executing; any other
  // text has its tokens substituted first.
  if (rtl::SameText(rtl::Trim(text), "delete from [TABLENAME]")) {
    TXARLogFactory::Logger().Log("Reemplazo por version diferida truncateDataset ", 4);
    provider_->TruncateDataset();
  } else {
    text = SubstituteTokens(text, provider_);
    provider_->Execute(text, params, owner);
  }
  // Params and owner are appended on both paths.
  AppendVariantField(rp, false, params);
  AppendVariantField(rp, false, owner);
}

void TSObjProvider::FindKey() {
  TMWBuffer& rq = RequestBuffer;
  TMWBuffer& rp = ResponseBuffer;
  // A non-integer or any mode but these two fails the request.
  const int mode = rtl::StrToInt(rq.GetFields(3));
  if (mode != tefAskIfExist && mode != tefGetRecord)
    throw rtl::Exception(rtl::Format("Tipo de b\xFAsqueda inv\xE1lido: %d", mode));
  Variant keys, result;
  ReadVariantField(rq, 5, keys);
  provider_->FindKey(static_cast<TTipoEnhancedFindKey>(mode), rq.GetFields(4), result, keys);
  AppendVariantField(rp, false, result);
}

void TSObjProvider::GetParams() {
  Variant owner;
  ReadVariantField(RequestBuffer, 3, owner);
  Variant params = provider_->GetParams(owner);
  // The reply holds owner before params.
  AppendVariantField(ResponseBuffer, false, owner);
  AppendVariantField(ResponseBuffer, false, params);
}

void TSObjProvider::RefreshServer() {
  SetContext();
  provider_->RefreshDataSet();
}

void TSObjProvider::RowRequest() {
  TMWBuffer& rq = RequestBuffer;
  TMWBuffer& rp = ResponseBuffer;
  Variant row, owner;
  // Field 3 is read as a packet, decompressed when this client's socket has compression on; the
  // reply packet follows the same setting.
  ReadPacketField(rq, 3, Compressed(), row);
  const int requestType = rtl::StrToIntDef(rq.GetFields(4), 0);
  ReadVariantField(rq, 5, owner);
  Variant result = provider_->RowRequest(row, requestType, owner);
  AppendVariantField(rp, false, owner);
  AppendPacketField(rp, false, result, Compressed());
}

void TSObjProvider::TruncateDataset() {
  SetContext();
  provider_->TruncateDataset();
}

void TSObjProvider::ApplyUpdates() {
  const auto start = std::chrono::steady_clock::now();
  Variant delta, owner;
  ReadPacketField(RequestBuffer, 3, Compressed(), delta);
  // A missing or non-numeric limit gives -1.
  const int maxErrors = rtl::StrToIntDef(RequestBuffer.GetFields(4), -1);
  ReadVariantField(RequestBuffer, 5, owner);
  SetContext();
  int errorCount = 0;
  Variant result = provider_->ApplyUpdates(delta, maxErrors, errorCount, owner);
  // After the client id the reply holds the error count, the owner and the result packet.
  ResponseBuffer.AppendFields({errorCount});
  AppendVariantField(ResponseBuffer, false, owner);
  AppendPacketField(ResponseBuffer, false, result, Compressed());
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  LogHook1(provider_->Name(), "Ejecutar_ApplyUpdates: " + std::to_string(ms));
}

void TSObjProvider::GetProviderNames() {
  std::vector<std::string> names;
  // Any exported ds::TCustomProvider counts, not only TXARProvider.
  if (rtl::TComponent* form = Form())
    for (int i = 0; i < form->ComponentCount(); ++i)
      if (auto* p = dynamic_cast<ds::TCustomProvider*>(form->Components(i)); p && p->Exported)
        names.push_back(form->Components(i)->Name());
  // Sorted without regard to case: "B" and "a" give "a\r\nB\r\n"; with no provider the text is
  // empty.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return rtl::AnsiCompareText(a, b) < 0; });
  std::string text;
  for (const auto& n : names) text += n + "\r\n";
  ResponseBuffer.AppendFields({text});
}

void TSObjProvider::SetCompression() {
  std::string answer;
  try {
    // Field 1 is read as a Boolean with false as the default.
    const bool on = common::StrToBoolean(RequestBuffer.GetFields(1), false);
    DebugOutFmt("SetCompression to %s", on ? "Si" : "No");
    // Errors go into the answer text, so this kind keeps status 200 even when it fails.
    if (!appServer_ || !Client) throw rtl::Exception("Sin servidor de aplicaciones");
    const std::string socket = PeerAddr() + ":" + PeerPort();
    if (on) {
      const int total = appServer_->AddCompressionClient(Client.get());
      DebugOutFmt("Se agreg\xF3 un cliente a comprimir socket %s, total clientes %d", socket, total);
      answer = "Compresion Activada";
    } else {
      const int total = appServer_->RemoveCompressionClient(Client.get());
      DebugOutFmt("Se saco un cliente de la lista a comprimir socket %s, total clientes %d", socket, total);
      answer = "Compresion Desactivada";
    }
  } catch (const std::exception& E) {
    answer = rtl::Format("Error en SetCompression %s", E.what());
  }
  ResponseBuffer.AppendFields({answer});
}

// The whole lookup and update runs under the container lock; the registration is found by socket
// and client id.
void TSObjProvider::UpdateRegistration(TTipoAutoRefresh Mode, bool RefreshOnExecute, bool MayCreate) {
  TXARConnectionsContainer& c = appServer_->Container();
  TXARConnectionsContainer::TLock g(c);
  const std::string name = provider_->Name();
  TConnection* r = c.FindConnection("", "", Client.get(), clientId_);
  if (!r) {
    if (MayCreate)
      appServer_->RegisterConnection(clientId_, name, RefreshOnExecute, Mode, name, false, PeerPort(), Client,
                                     PeerAddr());
    return;
  }
  r->AutoRefresh = Mode;
  r->RefreshOnExecute = RefreshOnExecute;
  // Staying on the same provider changes only mode and flag, and keeps the pending refresh
  // messages.
  if (r->ProviderName == name) return;
  // The registration moves to this provider and owns nothing there. A copy it
  // owned goes to another reader of the copy, or is freed when none is left.
  const std::string old = r->ProviderName;
  const bool owned = r->Owning;
  r->ProviderName = name;
  r->Group = name;
  r->Owning = false;
  r->ClearPending();
  // Ownership of the old copy passes to another registration of it: if A owned copy X and B also
  // reads X, moving A makes B owner; with no reader left FreeProvider(X) runs.
  if (!owned) return;
  int index = -1;
  if (TConnection* other = c.FindByProvider(old, index))
    other->Owning = true;
  else if (c.FreeProvider)
    c.FreeProvider(old);
}

void TSObjProvider::GetRecords() {
  TMWBuffer& rq = RequestBuffer;
  // Field 3 must be an integer even for a quiet fetch, although only a fetch that is not quiet
  // turns it into a mode.
  const int mode = rtl::StrToInt(rq.GetFields(3));
  const bool flag = ReadBoolean(rq.GetFields(4));
  const int count = rtl::StrToIntDef(rq.GetFields(6), 0);
  const int options = rtl::StrToIntDef(rq.GetFields(7), 0);
  const std::string command = rq.GetFields(8);
  // Quiet when no records are asked for and bit 2 of options is set: count 0 with options 3 is
  // quiet, count 5 with options 2 is not. A quiet fetch skips the handlers and the registration.
  const bool quiet = count == 0 && (options & 2) != 0;
  if (!quiet) DoBeforeExecuteAction(tmGetRecords, clientId_, provider_);
  Variant params, owner;
  ReadVariantField(rq, 9, params);
  ReadVariantField(rq, 10, owner);
  if (appServer_ && !quiet) {
    UpdateRegistration(ToAutoRefresh(mode), flag, true);
    TXARConnectionsContainer& c = appServer_->Container();
    // A second lock: UpdateRegistration released its own before returning.
    TXARConnectionsContainer::TLock g(c);
    if (TConnection* r = c.FindConnection("", "", Client.get(), clientId_)) c.SetParams(*r, params);
  }
  int recsOut = 0;
  Variant data = provider_->GetRecords(count, recsOut, options, command, params, owner);
  if (!quiet) DoAfterExecuteAction(tmGetRecords, clientId_, provider_);
  // After the client id come the record count, params, owner and the data packet.
  ResponseBuffer.AppendFields({recsOut});
  AppendVariantField(ResponseBuffer, false, params);
  AppendVariantField(ResponseBuffer, false, owner);
  AppendPacketField(ResponseBuffer, false, data, Compressed());
}

void TSObjProvider::RefreshOnDemand() {
  if (!appServer_) return;
  TXARConnectionsContainer& c = appServer_->Container();
  TXARConnectionsContainer::TLock g(c);
  TConnection* r = c.FindConnection("", "", Client.get(), clientId_);
  // Only an on-demand registration with pending messages gets a reply field; otherwise nothing
  // follows the client id.
  if (!r || r->AutoRefresh != taSoloCambiosOnDemand || !r->HasPending()) return;
  std::unique_ptr<TXARRefreshMessage> merged = r->MergePending();
  Variant data = merged ? merged->Data : Variant();
  // When the registration has parameters, the merged message is filtered by them.
  if (merged && r->HasParams()) data = TXARConnectionsContainer::FilterRefreshData(*merged, *r->Params);
  DebugOut("Ejecuta RefreshOnDemand ");
  if (data.IsNull()) data = Variant();  // written as the empty variant
  AppendPayloadField(ResponseBuffer, false, data, Compressed());
  // Cleared only after the data is written, still under the lock.
  r->ClearPending();
}

void TSObjProvider::CreateQuery() {
  TMWBuffer& rq = RequestBuffer;
  const std::string templateName = rq.GetFields(3);
  const TTipoAutoRefresh mode = ToAutoRefresh(rtl::StrToIntDef(rq.GetFields(4), 0));
  const bool flag = ReadBoolean(rq.GetFields(5));
  const std::string sql = rq.GetFields(6);
  // The template is looked up like the provider in Execute: not exported means not found.
  auto* tmpl = dynamic_cast<TXARProvider*>(Form() ? Form()->FindComponent(templateName) : nullptr);
  if (tmpl && !tmpl->Exported) tmpl = nullptr;
  // The After handler gets the template, not the copy.
  actionProvider_ = tmpl;
  // A copy of the template's query (of either class), owned by that query's
  // owner (or by none) and freed with the provider copy. Without one the
  // client would go on reading the shared provider: the request fails.
  ds::TDataSet* q = appServer_ && tmpl ? CloneDataSetAsQuery(tmpl->DataSet) : nullptr;
  if (!q) {
    LogHook2("          CrearQuery: " + clientId_ + " FAIL");
    throw rtl::Exception(rtl::Format("No se pudo crear una copia de la consulta del provider %s.", templateName));
  }
  TXARProvider* copy = CloneProvider(tmpl);
  DoAfterCreateProvider(copy);
  if (!sql.empty()) {
    rtl::TStringList lines;
    // Tokens in the text are substituted against the copy before it becomes the query's SQL.
    lines.SetText(SubstituteTokens(sql, copy));
    SetQuerySQL(q, lines);
  }
  // The copy never fetches incrementally.
  copy->XAROptions &= static_cast<TXARProviderOptions>(~mpoIncFetchData);
  copy->DataSet = q;
  // Recorded so that DestroyDataSet can later free it for this client only.
  RememberCopy(copy, Client.get(), clientId_);
  appServer_->RegisterConnection(clientId_, copy->Name(), flag, mode, tmpl->Name(), true, PeerPort(), Client,
                                 PeerAddr());
  // The reply is the copy's name, which the client uses as the provider name from then on.
  ResponseBuffer.AppendFields({copy->Name()});
}

void TSObjProvider::CreateFilteredTable() {
  TMWBuffer& rq = RequestBuffer;
  // Field 3 is sent back unchanged when no copy is made: no server, no dataset, or a client
  // already registered.
  std::string answer = rq.GetFields(3);
  const int modeValue = rtl::StrToIntDef(rq.GetFields(4), 0);
  const bool flag = ReadBoolean(rq.GetFields(5));
  const std::string filter = rq.GetFields(6);
  DebugOutFmt("Ingresando al procedimiento =%s", rtl::FormatDateTime("ddMMyyyy", rtl::Date()));
  DebugOutFmt("aNewProviderName =%s", answer);
  DebugOutFmt("aTipoAutoRefresh =%d", modeValue);
  DebugOutFmt("aRefreshOnExecuteCommand =%s", flag ? "True" : "False");
  DebugOutFmt("afilter =%s", filter);
  DebugOutFmt("aReplyPort =%s", rq.GetFields(7));
  DebugOutFmt("anIPAddr =%s", PeerAddr());
  const TTipoAutoRefresh mode = ToAutoRefresh(modeValue);
  if (appServer_ && provider_->DataSet && !appServer_->IsRegistered("", "", Client.get(), clientId_)) {
    ds::TDataSet* source = provider_->DataSet;
    DebugOutFmt("Encontrando una tabla llamada =%s", source->Name);
    auto table = std::make_unique<ds::TDataSet>();
    table->Name = source->Name;
    // The table gets its own cursor over the source's data.
    table->CloneCursor(source, true);
    if (!filter.empty()) {
      DebugOutFmt("Filter =%s", filter);
      // The dataset's filter grammar applies; a text it cannot parse is refused.
      table->SetFilter(filter);  // the dataset's own filter grammar; a text it cannot parse is refused
      table->SetFiltered(true);
    }
    TXARProvider* copy = CloneProvider(provider_);
    copy->XAROptions &= static_cast<TXARProviderOptions>(~mpoIncFetchData);
    copy->DataSet = table.get();
    // The copy owns the table; the pointer set above stays valid because moving the unique_ptr
    // keeps the object.
    copy->OwnedDataSet = std::move(table);
    answer = copy->Name();
    RememberCopy(copy, Client.get(), clientId_);
    appServer_->RegisterConnection(clientId_, answer, flag, mode, provider_->Name(), true, PeerPort(), Client,
                                   PeerAddr());
  }
  ResponseBuffer.AppendFields({answer});
}

void TSObjProvider::DestroyDataSet() {
  const std::string name = provider_->Name();
  rtl::TComponent* form = Form();
  bool had = false;
  if (appServer_) {
    TXARConnectionsContainer& c = appServer_->Container();
    TXARConnectionsContainer::TLock g(c);
    // Only the caller's registrations of the name go; a copy it owned passes to
    // another reader when there is one.
    bool owned = false, others = false;
    // A first pass only finds whether the caller has registrations of the name, whether one owns
    // the copy and whether other clients read it.
    for (int i = 0; i < c.Count(); ++i) {
      TConnection* r = c.Registration(i);
      if (r->ProviderName != name) continue;
      if (r->Socket.get() == Client.get() && r->ClientId == clientId_) {
        had = true;
        owned = owned || r->Owning;
      } else {
        others = true;
      }
    }
    if (had) {
      // A backward pass, since deleting a registration shifts the later indexes.
      for (int i = c.Count() - 1; i >= 0; --i) {
        TConnection* r = c.Registration(i);
        if (r->ProviderName != name) continue;
        if (r->Socket.get() == Client.get() && r->ClientId == clientId_) {
          if (others) r->Owning = false;
          c.DeleteRegistration(i);
        } else if (owned && others) {
          r->Owning = true;
          owned = false;
        }
      }
    }
  }
  // When the caller was registered, nothing is freed here.
  if (had) {
    LogHook2(FreeCopyText(name));
    // The After handler gets the provider only while the form still finds it by that name.
    actionProvider_ = form && form->FindComponent(name) == provider_ ? provider_ : nullptr;
    return;
  }
  // Nobody registered: only a copy made for this client may be freed.
  if (!IsCopyOf(provider_, Client.get(), clientId_))
    throw rtl::Exception(rtl::Format("El provider %s no es una copia creada para este cliente.", name));
  DoBeforeDestroyProvider(provider_);
  ForgetCopy(provider_);
  FreeProviderAndDataSet(provider_);
  // Cleared so nothing later in the request uses the freed provider.
  provider_ = nullptr;
  actionProvider_ = nullptr;
}

std::string TSObjProvider::SubstituteTokens(const std::string& Text, rtl::TComponent* Provider) {
  // "[...]" tokens are replaced before "{...}" tokens, so a value given for a bracket token is
  // scanned for brace tokens.
  std::string s = Pass(Text, '[', ']', ttComponentName, false, Provider);
  return Pass(s, '{', '}', ttEncriptarValor, true, Provider);
}

std::string TSObjProvider::Pass(const std::string& Text, char Open, char Close, TTokenType Type, bool SelectRule,
                                rtl::TComponent* Provider) {
  std::string s = Text;
  // Decided once on the text as given, not after replacements.
  const bool hasSelect = SelectRule && rtl::LowerCase(s).find("select") != std::string::npos;
  std::size_t p = s.find(Open);
  while (p != std::string::npos) {
    // An opening character with no closing one after it is skipped.
    const std::size_t q = s.find(Close, p + 1);
    if (q != std::string::npos) {
      const std::string token = s.substr(p, q - p + 1);
      const std::string trimmed = rtl::Trim(token);
      const std::string name = trimmed.size() >= 2 ? trimmed.substr(1, trimmed.size() - 2) : std::string();
      TTokenType type = Type;
      if (hasSelect) {
        const std::string lower = rtl::LowerCase(s);
        const std::size_t sel = lower.find("select"), from = lower.find("from");
        // Decided on the current text: in "select {a} from t where x={b}" the token {a} lies
        // between the first select and from and gets ttDesencriptarCampo, while {b} keeps Type.
        if (sel != std::string::npos && from != std::string::npos && p >= sel + 6 && q < from)
          type = ttDesencriptarCampo;
      }
      std::string value = token;
      if (Handlers().OnGetTokenValue) Handlers().OnGetTokenValue(*this, Provider, type, name, value);
      // Every occurrence of the token is replaced, in any letter case; an unchanged value leaves
      // the text as it was.
      if (value != token) s = rtl::StringReplace(s, token, value, rtl::rfReplaceAll | rtl::rfIgnoreCase);
    }
    // The search resumes one past the token's start in the updated text.
    p = s.find(Open, p + 1);
  }
  return s;
}

void ConnectProviderServer(TXARAppServer& Server, rtl::TComponent& Form, TSObjProvider* Events) {
  // Turns the packed GetRecords parameters into name and value pairs for the container's refresh
  // filtering.
  Server.Container().UnpackParams = [](const Variant& packed) {
    TRefreshParams out;
    ds::TParams params;
    ds::UnpackParams(packed, params);
    for (int i = 0; i < params.Count(); ++i) out.push_back(TRefreshParam{params[i].Name, params[i].Value});
    return out;
  };
  // Form is captured by reference; a name that finds nothing, or finds no TXARProvider, is
  // ignored.
  Server.OnFreeProvider = [&Form, Events](const std::string& name) {
    rtl::TComponent* copy = Form.FindComponent(name);
    if (!dynamic_cast<TXARProvider*>(copy)) return;
    if (Events) Events->DoBeforeDestroyProvider(copy);
    ForgetCopy(copy);
    FreeProviderAndDataSet(copy);
  };
}

}  // namespace xar
