#include "corvane/framework/AppServer.h"

#include <cxxabi.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <cstdlib>
#include <exception>
#include <future>
#include <typeinfo>

#include "corvane/framework/NewMidasUtils.h"
#include "corvane/framework/RequestBroker.h"
#include "corvane/framework/RequestLines.h"
#include "platform/rtl/SysUtils.h"

namespace xar {

namespace {

TMWBuffer Record(std::initializer_list<rtl::Variant> fields) {
  TMWBuffer b;
  b.AppendFields(fields);
  return b;
}

std::string Reply(int status, std::initializer_list<rtl::Variant> fields) {
  return ReplyLine(status, Record(fields).DataBuffer());
}

}  // namespace

std::string ExceptionClassName(const std::exception& E) {
  const char* mangled = typeid(E).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  auto p = name.rfind("::");
  return p == std::string::npos ? name : name.substr(p + 2);
}

// ---------------------------------------------------------------- client

TClientWSocket::TClientWSocket(net::TConnectionPtr Connection, std::string PeerAddr, std::string PeerPort)
    : connection_(std::move(Connection)), peerAddr_(std::move(PeerAddr)), peerPort_(std::move(PeerPort)) {}

bool TClientWSocket::Send(std::string_view bytes) {
  return connection_ && connection_->SendAsked(bytes);
}

bool TClientWSocket::Push(std::string_view bytes) {
  return connection_ && connection_->Send(bytes);
}

void TClientWSocket::Close() {
  if (connection_) connection_->Close();
}

bool TClientWSocket::Closed() const {
  return !connection_ || connection_->Closed();
}

bool TClientWSocket::BeginRequest() {
  rtl::TMutexLock g(turnLock_);
  if (busy_) return false;
  busy_ = true;
  ++request_;
  return true;
}

bool TClientWSocket::Busy() const {
  rtl::TMutexLock g(turnLock_);
  return busy_;
}

std::uint64_t TClientWSocket::CurrentRequest() const {
  rtl::TMutexLock g(turnLock_);
  return request_;
}

bool TClientWSocket::EndRequest(std::string_view Reply) {
  // The bytes leave under the lock: a reply in turn sent meanwhile from the
  // I/O thread cannot pass them.
  rtl::TMutexLock g(turnLock_);
  busy_ = false;
  bool sent = Reply.empty() || Send(Reply);
  if (!waiting_.empty()) {
    Send(waiting_);
    waiting_.clear();
    waiting_.shrink_to_fit();
    if (connection_) connection_->SetHeldOutput(0);
  }
  return sent;
}

void TClientWSocket::EndRequestIfCurrent(std::uint64_t Number) {
  {
    rtl::TMutexLock g(turnLock_);
    if (!busy_ || request_ != Number) return;
  }
  // Only the service thread ends requests: still the same one here.
  EndRequest({});
}

std::size_t TClientWSocket::WaitingBytes() const {
  rtl::TMutexLock g(turnLock_);
  return waiting_.size();
}

void TClientWSocket::SendInTurn(std::string_view Reply) {
  rtl::TMutexLock g(turnLock_);
  if (!busy_) {
    Send(Reply);
    return;
  }
  if (waiting_.size() + Reply.size() > MaxWaitingBytes) {
    waiting_.clear();
    waiting_.shrink_to_fit();
    Close();
    return;
  }
  waiting_.append(Reply);
  // Not read by the peer yet: counted in its read pause.
  if (connection_) connection_->SetHeldOutput(waiting_.size());
}

// ---------------------------------------------------------------- server

TAppServer::TAppServer(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {}

TAppServer::~TAppServer() {
  Stop();
}

TClientWSocketPtr TAppServer::ClientOf(const net::TConnectionPtr& c) {
  return std::static_pointer_cast<TClientWSocket>(c->UserData);
}

void TAppServer::RunOnServiceThread(std::function<void()> Work) {
  if (serviceThread_->InLoopThread())
    Work();
  else
    serviceThread_->Post(std::move(Work));
}

void TAppServer::Start() {
  if (server_) return;
  if (!serviceThread_) {
    ownThread_ = std::make_unique<net::TEventLoopThread>("xar-service");
    serviceThread_ = ownThread_.get();
  }
  serviceThread_->Start();
  server_ = std::make_unique<net::TLineServer>(ReadOnServiceThread ? serviceThread_ : nullptr);
  server_->OnClientConnected = [this](const net::TConnectionPtr& c) {
    auto client = std::make_shared<TClientWSocket>(c, c->PeerAddr(), c->PeerPort());
    client->MaxWaitingBytes = MaxOutputBytes;
    c->UserData = client;
    if (!Banner.empty()) client->Send(Banner + "\r\n");
    serviceThread_->Post([this, client] {
      if (OnClientConnected) OnClientConnected(*this, client);
    });
  };
  server_->OnLine = [this](const net::TConnectionPtr& c, std::string_view line) { OnLine(c, line); };
  runsReadRequests_ = ReadOnServiceThread;
  if (runsReadRequests_) server_->OnLinesRead = [this](const net::TConnectionPtr&) { RunReadRequests(); };
  server_->OnLineOverflow = [](const net::TConnectionPtr& c) {
    ClientOf(c)->SendInTurn(Reply(kStatusOverflow, {std::string(kTextOverflow)}));
  };
  server_->OnAcceptError = [this](const std::string& text) { AcceptFailed(text); };
  server_->OnOutputCut = [this](const net::TConnectionPtr&, const std::string& text) { ClientCut(text); };
  server_->OnClientClosed = [this](const net::TConnectionPtr& c) {
    TClientWSocketPtr client = ClientOf(c);
    serviceThread_->Post([this, client] { ClientClosed(client); });
  };
  net::TLineServerSettings s;
  s.Addr = Addr;
  s.Port = static_cast<std::uint16_t>(rtl::StrToInt(Port));
  s.ListenBacklog = ListenBacklog;
  s.MaxLineLength = MaxLineLength;
  s.MaxOutputBytes = MaxOutputBytes;
  s.SlowOutputBytes = SlowOutputBytes;
  s.SlowOutputTime = SlowOutputTime;
  s.MaxInputBytes = MaxInputBytes;
  try {
    server_->Start(s);
  } catch (...) {
    server_.reset();
    throw;
  }
  started_.store(true);
}

void TAppServer::Stop() {
  const bool onServiceThread = serviceThread_ && serviceThread_->InLoopThread();
  if (server_) {
    started_.store(false);
    server_->Stop();
    if (runningRead_) {
      // Inside the line server's read: it goes once the read is over.
      std::shared_ptr<net::TLineServer> done(std::move(server_));
      serviceThread_->Post([done] {});
    }
    server_.reset();
  }
  // On the service thread what the closed clients queued runs after the
  // current work; the thread cannot wait for itself.
  if (onServiceThread) return;
  if (serviceThread_ && serviceThread_->Running()) {
    std::promise<void> done;
    serviceThread_->Post([&done] { done.set_value(); });
    done.get_future().wait();
  }
  if (ownThread_) {
    ownThread_->Stop();
    ownThread_.reset();
    serviceThread_ = nullptr;
  }
}

void TAppServer::AcceptFailed(const std::string& Text) { DebugOut("TAppServer: " + Text); }

void TAppServer::ClientCut(const std::string& Text) { DebugOut("TAppServer: " + Text); }

void TAppServer::OnLine(const net::TConnectionPtr& c, std::string_view line) {
  // A datagram from the client: no meaning here, no reply.
  if (IsDatagramLine(line)) return;
  TClientWSocketPtr client = ClientOf(c);
  if (!client->BeginRequest()) {
    client->SendInTurn(Reply(kStatusBusy, {std::string(kTextBusy)}));
    return;
  }
  if (runsReadRequests_ && !runningRead_) {
    // Run where it was read, once the read's lines are split: no hand-over
    // through the loop's queue.
    if (readCount_ == readRequests_.size()) readRequests_.emplace_back();
    TReadRequest& r = readRequests_[readCount_++];
    r.Client = std::move(client);
    r.Line.assign(line);
    return;
  }
  // Straight to the loop: its handler memory is reused from request to request.
  asio::post(serviceThread_->Context(),
             [this, client = std::move(client), l = std::string(line)] { ProcessClientCommand(client, l); });
}

void TAppServer::RunReadRequests() {
  if (runningRead_ || readCount_ == 0) return;
  runningRead_ = true;
  struct TDone {
    TAppServer& s;
    ~TDone() {
      for (std::size_t i = 0; i < s.readCount_; ++i) {
        TReadRequest& r = s.readRequests_[i];
        r.Client.reset();
        LetGoIfLarge(r.Line);
      }
      s.readCount_ = 0;
      s.runningRead_ = false;
    }
  } done{*this};
  // Lines read meanwhile (a request running the loop) are posted instead.
  for (std::size_t i = 0; i < readCount_; ++i) ProcessClientCommand(readRequests_[i].Client, readRequests_[i].Line);
}

namespace {

// The request running on this thread and the waiter its reply is held for.
struct TRunningRequest {
  TClientWSocket* Client = nullptr;
  TClientWSocketPtr Owner;
  std::function<void(TSendReply)> Waiter;
  bool Held = false;
};
thread_local TRunningRequest* tRunning = nullptr;

constexpr const char* kTextNotKept = "Error grabando el diario de cambios: el cambio no se guard\xF3";

}  // namespace

bool HoldReply(std::function<void(TSendReply Send)> Waiter) {
  if (!tRunning) return false;
  tRunning->Waiter = std::move(Waiter);
  return true;
}

void TAppServer::ProcessClientCommand(const TClientWSocketPtr& Client, const std::string& Line) {
  TRunningRequest running{Client.get(), Client, nullptr, false};
  tRunning = &running;
  struct TClear {
    ~TClear() { tRunning = nullptr; }
  } clear;
  const std::uint64_t request = Client->CurrentRequest();
  if (!RequestBroker) {
    SendResponseToClient(*Client, kStatusNoBroker, Record({std::string(kTextNoBroker)}));
  } else {
    std::string_view code, buffer;
    ParseRequestLine(Line, code, buffer);
    try {
      RequestBroker->BrokeRequest(*this, Client, code, buffer);
    } catch (const std::exception& e) {
      SendResponseToClient(*Client, kStatusCrashed,
                           Record({ServerObjectCrashedText(Line, ExceptionClassName(e), e.what())}));
    }
  }
  // A request that wrote no reply ends here; a held one when it is sent.
  if (!running.Held) Client->EndRequestIfCurrent(request);
  AfterRequest(Client);
}

void TAppServer::SendResponseToClient(TClientWSocket& Client, int Status, const TMWBuffer& Response) {
  // The line is built in a buffer each thread keeps (a large one is let go).
  thread_local std::string line;
  line.clear();
  AppendReplyLine(line, Status, Response.DataBuffer());
  if (tRunning && tRunning->Waiter && tRunning->Client == &Client) {
    auto waiter = std::move(tRunning->Waiter);
    tRunning->Waiter = nullptr;
    tRunning->Held = true;
    waiter([this, client = tRunning->Owner, held = line](bool Kept) {
      std::string failed;
      if (!Kept) AppendReplyLine(failed, kStatusCrashed, Record({std::string(kTextNotKept)}).DataBuffer());
      client->EndRequest(Kept ? held : failed);
      AfterSend();
    });
    return;
  }
  // Free before the bytes leave: the client may answer at once.
  Client.EndRequest(line);
  LetGoIfLarge(line);
  AfterSend();
}

void TAppServer::SendDatagramToClient(TClientWSocket& Client, const std::string& Type,
                                      std::string_view Data) {
  CheckDatagramType(Type);
  std::string line = DatagramLine(Type, Data);
  if (!Client.Push(line)) throw rtl::ESocketError("SendDatagramToClient: connection closed");
  AfterSend();
}

void TAppServer::ClientClosed(const TClientWSocketPtr& Client) {
  if (OnClientClosed) OnClientClosed(*this, Client);
}

}  // namespace xar
