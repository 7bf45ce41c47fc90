// TXARAppSrvClient: the client end of the application-server protocol. Every
// application-server call (AS_*) and every framework call becomes one PROVIDER
// request line, sent on one TCP connection and waited for synchronously.
//
// Threads. Single-threaded: the component, its calls and every handler of its
// io_context run on one thread. A wait runs the io_context on the calling
// thread, so other events of that context (datagrams, other components'
// sockets and timers) keep running during a call. A call made on the same
// component while one of its calls runs (from an event handler) is refused
// with 21001 and sends nothing.
//
// Replies come in request order. A request that timed out is remembered: its
// late reply is discarded, and the next request is sent only once every such
// reply has come in (within that request's own time-out), so a late reply is
// never taken as another request's answer.
//
// Refresh datagrams (kinds 15 and 17) go to the dataset registered under the
// datagram's client id; they are queued and handed over after the current call
// returns (or at the end of AS_GetRecords), never in the middle of a call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/framework/MWBuffer.h"
#include "corvane/framework/NewMidasConst.h"
#include "corvane/framework/XARClientQueue.h"
#include "platform/dataset/Provider.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variant.h"

namespace asio {
class io_context;
}

namespace xar {

class TAppServer;

// Result codes (Status) of the client side.
constexpr int kClientOk = 0;
constexpr int kClientRefused = 21001;
constexpr int kClientTimeOut = 21002;
constexpr int kClientNoConnection = 21003;
constexpr int kClientClosed = 21004;
constexpr int kClientNameNotResolved = 21005;
constexpr int kClientApplyNotMade = 21006;
constexpr int kClientBadAnswer = 22001;

inline constexpr std::string_view kTextTimeOut = "Se ha producido un time out.";
inline constexpr std::string_view kTextNoConnection =
    "No se pudo establecer una conexi\xF3n con el servidor.";
inline constexpr std::string_view kTextNameNotResolved = "No se pudo resolver el DNS.";
inline constexpr std::string_view kTextApplyNotMade =
    "No se pudo realizar la actualizaci\xF3n de datos. Por favor vuelva a reintentar.";
inline constexpr std::string_view kTextNoAppServer = "No se asign\xF3 un AppServer.";

// A framework call that has no result to carry its error pair (AS_Execute)
// raises this with the call's status and text.
class EXARAppSrvClientError : public rtl::Exception {
 public:
  EXARAppSrvClientError(int Code, const std::string& Text) : rtl::Exception(Text), Code(Code) {}
  int Code;
};

// What OnTimeOut receives.
struct TTimeOutRecord {
  std::string RequestText;
  rtl::TDateTime Start;
  rtl::TDateTime End;
  int RequestSize = 0;  // bytes of the request record
  std::uint8_t Reserved[4] = {0, 0, 0, 0};
};

// The slowest request so far.
struct TXARSendAndWaitLog {
  int MaxWait = 0;  // milliseconds
  std::string RequestText;
  rtl::TDateTime Time = rtl::Now();
  int RequestSize = 0;
  int AnswerSize = 0;
};

class TXARAppSrvClient : public ds::IAppServer {
 public:
  // Uses its own io_context; the owner runs it through Context() between calls
  // to receive datagrams while no call runs.
  TXARAppSrvClient();
  // Uses the owner's io_context, which must outlive the component and run only
  // on the component's thread.
  explicit TXARAppSrvClient(asio::io_context& Context);
  ~TXARAppSrvClient() override;
  TXARAppSrvClient(const TXARAppSrvClient&) = delete;
  TXARAppSrvClient& operator=(const TXARAppSrvClient&) = delete;

  asio::io_context& Context();

  // ---- Connection settings, read when a connection is opened.
  std::string Server = "localhost";
  std::string Port = "2106";
  // Longest line accepted from the server; a longer one closes the connection.
  std::size_t MaxLineLength = 64u << 20;

  // ---- Published fields.
  bool TimeOutEnabled = true;
  int TimeOut = 20;  // seconds
  // The local application server: its Port is written into the reply-port
  // fields, and refresh datagrams are queued only while one is assigned.
  // Not owned; the owner clears it before the server goes away.
  TAppServer* AppServer = nullptr;
  // The wait polls and sleeps WaitForPeekOnProcessMessages ms between empty
  // polls instead of blocking on the next event.
  bool PeekOnProcessMessages = false;
  int WaitForPeekOnProcessMessages = 0;
  // The base component's function code; the calls set "PROVIDER".
  std::string FunctionCode = "PROVIDER";

  std::function<void(TXARAppSrvClient& Sender, const TTimeOutRecord& Datos)> OnTimeOut;
  std::function<void(TXARAppSrvClient& Sender)> OnSendAndWaitEnter;
  std::function<void(TXARAppSrvClient& Sender)> OnSendAndWaitExit;
  // Datagrams other than refreshes: the type and the un-escaped data.
  std::function<void(TXARAppSrvClient& Sender, const std::string& Type, const std::string& Data)>
      OnDatagramAvailable;
  // Connection events: the code is 0 or the socket's error number.
  std::function<void(TXARAppSrvClient& Sender, int Code)> OnSessionConnected;
  std::function<void(TXARAppSrvClient& Sender)> OnSessionClosed;

  // ---- State.
  bool Answered() const { return answered_; }
  int Status() const { return status_; }
  const std::string& ErrorText() const { return errorText_; }
  const std::string& RequestText() const { return requestText_; }
  bool Busy() const { return busy_; }
  bool InSendAndWait() const { return inSendAndWait_; }
  const std::string& ClientId() const { return clientId_; }
  std::uint8_t AutoRefreshValue() const { return autoRefresh_; }
  bool RefreshOnExecute() const { return refreshOnExecute_; }
  const TXARSendAndWaitLog& SendAndWaitLog() const { return log_; }
  bool Connected() const;
  // No request is waiting for its answer.
  bool Idle() const { return !pending_; }

  void SetClientId(const std::string& Text) { clientId_ = Text; }
  void SetAutoRefresh(std::uint8_t Value) { autoRefresh_ = Value; }
  void SetRefreshOnExecute(bool Value) { refreshOnExecute_ = Value; }

  // ---- Application-server calls (ds::IAppServer). Each writes the component's ClientId; the
  // overloads that take a client id write that one instead. Packets are byte
  // arrays (or Null/Unassigned for none). A refused or failed call returns the
  // error pair [code as text, text] as its result. An exception inside a call
  // (a malformed reply, "No se asignó un AppServer.") propagates.
  rtl::Variant AS_ApplyUpdates(const std::string& ProviderName, const rtl::Variant& Delta, int MaxErrors,
                               int& ErrorCount, rtl::Variant& OwnerData) override;
  rtl::Variant AS_GetRecords(const std::string& ProviderName, int Count, int& RecsOut, int Options,
                             const std::string& CommandText, rtl::Variant& Params,
                             rtl::Variant& OwnerData) override;
  rtl::Variant AS_DataRequest(const std::string& ProviderName, const rtl::Variant& Data) override;
  // The names, one per line, as text.
  rtl::Variant AS_GetProviderNames() override;
  rtl::Variant AS_GetParams(const std::string& ProviderName, rtl::Variant& OwnerData) override;
  rtl::Variant AS_RowRequest(const std::string& ProviderName, const rtl::Variant& Row, int RequestType,
                             rtl::Variant& OwnerData) override;
  // Raises EXARAppSrvClientError when refused or failed.
  void AS_Execute(const std::string& ProviderName, const std::string& CommandText, rtl::Variant& Params,
                  rtl::Variant& OwnerData) override;

  rtl::Variant AS_ApplyUpdates(const std::string& Client, const std::string& ProviderName,
                               const rtl::Variant& Delta, int MaxErrors, int& ErrorCount,
                               rtl::Variant& OwnerData);
  rtl::Variant AS_GetRecords(const std::string& Client, const std::string& ProviderName, int Count,
                             int& RecsOut, int Options, const std::string& CommandText, rtl::Variant& Params,
                             rtl::Variant& OwnerData);
  rtl::Variant AS_DataRequest(const std::string& Client, const std::string& ProviderName,
                              const rtl::Variant& Data);
  rtl::Variant AS_GetParams(const std::string& Client, const std::string& ProviderName,
                            rtl::Variant& OwnerData);
  rtl::Variant AS_RowRequest(const std::string& Client, const std::string& ProviderName,
                             const rtl::Variant& Row, int RequestType, rtl::Variant& OwnerData);
  void AS_Execute(const std::string& Client, const std::string& ProviderName, const std::string& CommandText,
                  rtl::Variant& Params, rtl::Variant& OwnerData);

  // ---- Framework calls (client id first).
  // Sends the apply without waiting for its result; on success the result is
  // read from the answer '', "0", CR, '' (no errors). The call waits until the
  // request is written, so a request that could not be sent reports its code.
  rtl::Variant ApplyUpdatesNoWait(const std::string& Client, const std::string& ProviderName,
                                  const rtl::Variant& Delta, int MaxErrors, int& ErrorCount,
                                  rtl::Variant& OwnerData);
  rtl::Variant FindKeyRequest(const std::string& Client, const std::string& ProviderName,
                              TTipoEnhancedFindKey Kind, const std::string& KeyFields,
                              const rtl::Variant& KeyValues);
  // The new provider name.
  rtl::Variant CreateQuery(const std::string& Client, const std::string& BaseProvider,
                           const std::string& CurrentProvider, const std::string& SQL);
  rtl::Variant CreateFilteredTable(const std::string& Client, const std::string& BaseProvider,
                                   const std::string& CurrentProvider, const std::string& Filter);
  // Null on success.
  rtl::Variant ChangeConnection(const std::string& Client, const std::string& ProviderName);
  // The status pair (["0", ""] on success).
  rtl::Variant DestroyDataSet(const std::string& Client, const std::string& ProviderName);
  rtl::Variant BeginTransaction(const std::string& Client, const std::string& ProviderName, int Mode,
                                int TimeOutMs);
  rtl::Variant CommitTransaction(const std::string& Client, const std::string& ProviderName);
  rtl::Variant RefreshServer(const std::string& Client, const std::string& ProviderName);
  // The refresh payload kept for this client (Unassigned when none).
  rtl::Variant RefreshOnDemand(const std::string& Client, const std::string& ProviderName);

  // Calls Proc for every line of the provider-name list; nothing when the call fails.
  void GetProviderNames(const std::function<void(const std::string&)>& Proc);
  void FillProviderNames(rtl::TStrings& List);

  bool IsError(int Code) const { return Code != 0; }
  // [IntToStr(Code), ErrorText].
  void ErrorResult(int Code, rtl::Variant& Result) const;
  void DescribeRequest(TTipoMensaje Kind, const std::string& Provider, const std::string& Extra,
                       const std::string& Client);

  // ---- The base component. The request record is RequestBuffer; the answer
  // record of the last request is AnswerBuffer.
  TMWBuffer& RequestBuffer() { return request_; }
  const TMWBuffer& AnswerBuffer() const { return answer_; }
  // Sends RequestBuffer and waits for the answer (or a failure, or the
  // time-out); the result is Status.
  int SendAndWait();
  // Sends RequestBuffer; no answer is waited for, but the call runs events
  // until the line is written, so that a request that could not be sent
  // reports 21002-21005. 21001 while a request runs.
  int SendNoWait();
  // Runs events until no request waits for its answer, at most Seconds;
  // false (and a log entry) when one still waits.
  bool WaitIdle(int Seconds, const std::string& What);
  // Closes the connection; a request still waiting ends with 21004.
  void Close();

  // ---- Refresh targets. A dataset registers under its client id; refresh
  // datagrams for that id are queued for it. Names compare without letter case.
  // The target must unregister before it goes away.
  void RegisterDataSet(const std::string& Client, TXARRefreshTarget* Target);
  void UnregisterDataSet(TXARRefreshTarget* Target);
  TXARRefreshTarget* FindDataSet(const std::string& Client) const;
  TXARClientQueue& ClientQueue() { return queue_; }
  // Hands queued refreshes to their datasets (when AppServer is assigned).
  virtual void ProcessClientQueue();

 protected:
  // Resolves Host; Done gets 0 and the addresses, or a non-zero code.
  // Runs Done from the io_context, never inside the call.
  virtual void NameLookup(const std::string& Host, const std::string& Port,
                          std::function<void(int Code, std::vector<std::string> Addresses)> Done);

 private:
  struct Conn;
  struct Alive;

  // Framework call skeleton: returns the preset (or 21001) pair when refused;
  // Write fills the fields after field 2; Read takes the reply when Status is 0.
  rtl::Variant Call(TTipoMensaje Kind, const std::string& Client, const std::string& Provider,
                    const std::string& Extra, const std::function<void(TMWBuffer&)>& Write,
                    const std::function<rtl::Variant()>& Read, bool NoWait = false);
  rtl::Variant RefusedPair(int Code, std::string_view Text) const;
  // Kinds 0 and 23.
  rtl::Variant Apply(TTipoMensaje Kind, const std::string& Client, const std::string& ProviderName,
                     const rtl::Variant& Delta, int MaxErrors, int& ErrorCount, rtl::Variant& OwnerData);
  // Kinds 4 and 5: Text is the filter or the SQL.
  rtl::Variant CreateProvider(TTipoMensaje Kind, const std::string& Client, const std::string& BaseProvider,
                              const std::string& CurrentProvider, const std::string& Text);
  // Reads the status pair [Status, ErrorText].
  std::function<rtl::Variant()> StatusPair();
  std::string ReplyPort() const;

  int Send(bool Wait);
  void StartSend();
  void Connect();
  void Write();
  void StartRead();
  void OnLine(std::string_view Line);
  void OnReply(int ReplyStatus, std::string Buffer);
  void OnDatagram(std::string_view Line);
  void ConnectionLost();
  void DropConnection();
  void RequestDone(int Code);
  // Runs one pass of events; false when none could run.
  bool Pump(bool UseDeadline, std::chrono::steady_clock::time_point Deadline);
  void ScheduleQueueRun();

  std::unique_ptr<asio::io_context> ownContext_;
  asio::io_context* ctx_;
  std::shared_ptr<Alive> alive_;
  std::shared_ptr<Conn> conn_;

  TMWBuffer request_;
  TMWBuffer answer_;
  std::string line_;      // the request line being sent
  bool pending_ = false;  // a request waits for its answer (or, without wait, for its write)
  bool waitReply_ = false;
  bool started_ = false;  // the pending request's send has begun (connecting or writing)
  bool written_ = false;  // the pending request's line has been handed to the socket
  int replyStatus_ = 0;   // status of the last reply line
  int lateReplies_ = 0;   // replies still owed to requests that timed out

  bool answered_ = false;
  int status_ = 0;
  std::string requestText_;
  std::string errorText_;
  std::uint8_t autoRefresh_ = 0;
  bool refreshOnExecute_ = false;
  TXARSendAndWaitLog log_;
  bool busy_ = false;
  std::string clientId_;
  bool inSendAndWait_ = false;

  TXARClientQueue queue_;
  std::vector<std::pair<std::string, TXARRefreshTarget*>> targets_;
  bool queueRunPosted_ = false;
  bool queueRunDeferred_ = false;
};

}  // namespace xar
