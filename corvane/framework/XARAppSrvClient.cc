/*
 * Runs a line-based TCP client that sends one request at a time to an application server and waits
 * for its reply by driving an asio io_context, either its own or one passed in. Send drives each
 * request: StartSend builds the line, Connect resolves and connects when there is no connection,
 * Write sends it, and StartRead splits incoming data into lines that OnLine routes to OnReply,
 * which ends the request through RequestDone, or to OnDatagram, which queues refresh work for
 * registered targets. Call and the AS_* wrappers put a message kind, client and provider into
 * request_, send it, and decode answer_ fields with a per-call reader. Handlers hold a weak
 * pointer to a shared Alive record whose owner is cleared in the destructor, and each compares the
 * Conn it captured with conn_ so that work for a dropped connection is ignored.
 */
#include "corvane/framework/XARAppSrvClient.h"

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <deque>
#include <exception>
#include <thread>

#include "corvane/framework/AppServer.h"
#include "corvane/framework/NewMidasUtils.h"
#include "corvane/framework/RequestLines.h"
#include "corvane/framework/VarRefreshStream.h"
#include "corvane/framework/XAREventLogger.h"
#include "platform/net/LineBuffer.h"
#include "platform/rtl/Format.h"

namespace xar {

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds on the steady clock; used for the timeout text and the slowest-request log.
std::int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Case-insensitive compare that folds only 'A' to 'Z' by adding 32, so other bytes must match
// exactly; "Cli" matches "cLI", but lengths must be equal. Used to match client names in targets_.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

// Handlers hold this weakly; owner is cleared when the component goes away.
struct TXARAppSrvClient::Alive {
  // Set to this by both constructors and to nullptr by the destructor; every handler checks it
  // after locking its weak pointer.
  TXARAppSrvClient* owner;
};

// One connection attempt and, once made, the connection.
struct TXARAppSrvClient::Conn {
  // The line buffer is sized by MaxLineLength; a line that does not fit reports overflow in
  // StartRead, which drops the connection.
  Conn(asio::io_context& ctx, std::size_t maxLine) : socket(ctx), lines(maxLine) {}
  asio::ip::tcp::socket socket;
  net::TLineBuffer lines;
  // Becomes true only after async_connect succeeds; conn_ also exists while resolving and
  // connecting, when this is still false.
  bool connected = false;
  std::deque<std::string> inbox;  // lines received and not yet handled, in order
};

// The owned context gets a concurrency hint of 1. The queue's ConnectionWaiting callback reports
// that the component is not idle.
TXARAppSrvClient::TXARAppSrvClient()
    : ownContext_(std::make_unique<asio::io_context>(1)), ctx_(ownContext_.get()) {
  alive_ = std::make_shared<Alive>(Alive{this});
  queue_.ConnectionWaiting = [this] { return !Idle(); };
}

// The caller's context must outlive this object; the destructor does not poll it, so handlers
// still queued there run later and find the weak pointer expired.
TXARAppSrvClient::TXARAppSrvClient(asio::io_context& Context) : ctx_(&Context) {
  alive_ = std::make_shared<Alive>(Alive{this});
  queue_.ConnectionWaiting = [this] { return !Idle(); };
}

// The owner is cleared first, so any handler run by the poll below returns early; closing the
// socket aborts pending reads and writes.
TXARAppSrvClient::~TXARAppSrvClient() {
  alive_->owner = nullptr;
  if (conn_) {
    asio::error_code ec;
    conn_->socket.close(ec);
    conn_.reset();
  }
  if (ownContext_) {
    // Aborted handlers run now and find no owner.
    ownContext_->restart();
    // restart is needed because poll does nothing on a stopped context.
    ownContext_->poll();
  }
}

asio::io_context& TXARAppSrvClient::Context() {
  return *ctx_;
}

bool TXARAppSrvClient::Connected() const {
  // Usable only once connected; a Conn that is still resolving or connecting reads as not
  // connected.
  return conn_ && conn_->connected;
}

// ---- Refresh targets ------------------------------------------------------------

void TXARAppSrvClient::RegisterDataSet(const std::string& Client, TXARRefreshTarget* Target) {
  // Registering a name that is already present replaces its target, and queued work for the old
  // target is removed; a name thus appears at most once.
  for (auto& t : targets_) {
    if (SameText(t.first, Client)) {
      if (t.second != Target) queue_.Remove(t.second);
      t.second = Target;
      return;
    }
  }
  targets_.emplace_back(Client, Target);
}

void TXARAppSrvClient::UnregisterDataSet(TXARRefreshTarget* Target) {
  // Removes every entry that points to Target, under whatever name, and any queued work for it.
  std::erase_if(targets_, [&](const auto& t) { return t.second == Target; });
  queue_.Remove(Target);
}

TXARRefreshTarget* TXARAppSrvClient::FindDataSet(const std::string& Client) const {
  for (const auto& t : targets_) {
    if (SameText(t.first, Client)) return t.second;
  }
  return nullptr;
}

void TXARAppSrvClient::ProcessClientQueue() {
  // Without an AppServer the queue is not run; OnDatagram queues nothing in that case either.
  if (AppServer != nullptr) queue_.ProcessQueue();
}

// Runs the queue from the owner's loop, never inside a wait.
void TXARAppSrvClient::ScheduleQueueRun() {
  // During a SendAndWait only a flag is set; the Exit guard in SendAndWait calls this again when
  // the wait ends.
  if (inSendAndWait_) {
    queueRunDeferred_ = true;
    return;
  }
  // At most one posted run is outstanding at a time.
  if (queueRunPosted_) return;
  queueRunPosted_ = true;
  std::weak_ptr<Alive> alive = alive_;
  asio::post(*ctx_, [alive] {
    auto a = alive.lock();
    if (!a || !a->owner) return;
    TXARAppSrvClient* self = a->owner;
    // Cleared before the checks below, so a deferred run can be posted again later.
    self->queueRunPosted_ = false;
    if (self->inSendAndWait_) {
      self->queueRunDeferred_ = true;
      return;
    }
    self->ProcessClientQueue();
  });
}

// ---- Texts and results ----------------------------------------------------------

void TXARAppSrvClient::ErrorResult(int Code, rtl::Variant& Result) const {
  // Error pair: the code as text, then the current errorText_.
  Result = rtl::VarArrayOf({rtl::Variant(rtl::IntToStr(Code)), rtl::Variant(errorText_)});
}

rtl::Variant TXARAppSrvClient::RefusedPair(int Code, std::string_view Text) const {
  return rtl::VarArrayOf({rtl::Variant(rtl::IntToStr(Code)), rtl::Variant(std::string(Text))});
}

void TXARAppSrvClient::DescribeRequest(TTipoMensaje Kind, const std::string& Provider,
                                       const std::string& Extra, const std::string& Client) {
  // Empty parts become empty strings, leaving extra spaces. requestText_ goes into timeout records
  // and the slowest-request log.
  std::string p = Provider.empty() ? std::string() : rtl::Format("Provider: [%s]", Provider);
  std::string c = Client.empty() ? std::string() : rtl::Format("Cliente: [%s]", Client);
  std::string e = Extra.empty() ? std::string() : rtl::Format("[%s]", Extra);
  requestText_ = rtl::Format("Tipo: [%s] %s %s %s", MensajeToStr(Kind), p, c, e);
}

std::string TXARAppSrvClient::ReplyPort() const {
  // Empty when no AppServer is linked.
  return AppServer != nullptr ? AppServer->Port : std::string();
}

// ---- Connection -----------------------------------------------------------------

void TXARAppSrvClient::NameLookup(const std::string& Host, const std::string& Port,
                                  std::function<void(int Code, std::vector<std::string> Addresses)> Done) {
  asio::error_code ec;
  // A literal address skips the resolver; Done is still posted so that it always runs from the
  // context, as on the resolver path.
  asio::ip::make_address(Host, ec);
  if (!ec) {
    asio::post(*ctx_, [Done, Host] { Done(0, {Host}); });
    return;
  }
  // The handler captures the shared resolver, keeping it alive until the lookup completes.
  auto resolver = std::make_shared<asio::ip::tcp::resolver>(*ctx_);
  resolver->async_resolve(
      Host, Port, [resolver, Done](const asio::error_code& e, asio::ip::tcp::resolver::results_type r) {
        if (e) {
          // A failure always reaches Done with a nonzero code.
          Done(e.value() != 0 ? e.value() : 1, {});
          return;
        }
        std::vector<std::string> addresses;
        for (const auto& entry : r) addresses.push_back(entry.endpoint().address().to_string());
        // A successful lookup with no addresses also counts as failure, code 1.
        Done(addresses.empty() ? 1 : 0, std::move(addresses));
      });
}

void TXARAppSrvClient::Connect() {
  // The new Conn replaces conn_ at once, so handlers of any earlier attempt see conn_ != their c
  // and return.
  auto c = std::make_shared<Conn>(*ctx_, MaxLineLength);
  conn_ = c;
  std::weak_ptr<Alive> alive = alive_;
  std::string port = Port;
  NameLookup(Server, Port, [alive, c, port](int code, std::vector<std::string> addresses) {
    auto a = alive.lock();
    if (!a || !a->owner || a->owner->conn_ != c) return;
    TXARAppSrvClient* self = a->owner;
    std::int32_t portNumber = 0;
    std::vector<asio::ip::tcp::endpoint> endpoints;
    // The port must parse as 1 to 65535; "0" or "70000" leaves endpoints empty and ends the
    // request with kClientNameNotResolved.
    if (code == 0 && rtl::TryStrToInt(port, portNumber) && portNumber > 0 && portNumber < 65536) {
      for (const auto& text : addresses) {
        asio::error_code ec;
        auto address = asio::ip::make_address(text, ec);
        if (!ec) endpoints.emplace_back(address, static_cast<std::uint16_t>(portNumber));
      }
    }
    if (endpoints.empty()) {
      self->conn_.reset();
      // The request is ended only if Send has started it; otherwise the failed attempt is just
      // dropped.
      if (self->pending_ && self->started_) self->RequestDone(kClientNameNotResolved);
      return;
    }
    asio::async_connect(c->socket, endpoints,
                        [alive, c](const asio::error_code& ec, const asio::ip::tcp::endpoint&) {
                          auto a2 = alive.lock();
                          if (!a2 || !a2->owner || a2->owner->conn_ != c) return;
                          TXARAppSrvClient* owner = a2->owner;
                          int connectCode = ec ? (ec.value() != 0 ? ec.value() : 1) : 0;
                          // OnSessionConnected may close or replace the connection, so conn_ is
                          // checked again afterwards.
                          if (owner->OnSessionConnected) owner->OnSessionConnected(*owner, connectCode);
                          if (owner->conn_ != c) return;
                          if (connectCode != 0) {
                            owner->conn_.reset();
                            if (owner->pending_ && owner->started_) owner->RequestDone(kClientNoConnection);
                            return;
                          }
                          c->connected = true;
                          owner->StartRead();
                          // A request started while connecting is written now, once only.
                          if (owner->pending_ && owner->started_ && !owner->written_) owner->Write();
                        });
  });
}

// The line is copied into a shared string that the handler keeps alive, because a later StartSend
// rebuilds line_.
void TXARAppSrvClient::Write() {
  written_ = true;
  auto c = conn_;
  auto bytes = std::make_shared<std::string>(line_);
  std::weak_ptr<Alive> alive = alive_;
  asio::async_write(c->socket, asio::buffer(*bytes),
                    [alive, c, bytes](const asio::error_code& ec, std::size_t) {
                      auto a = alive.lock();
                      if (!a || !a->owner || a->owner->conn_ != c) return;
                      TXARAppSrvClient* self = a->owner;
                      if (ec) {
                        self->ConnectionLost();
                        return;
                      }
                      // A no-wait request ends when its write completes; a waiting request ends in
                      // OnReply instead.
                      if (self->pending_ && !self->waitReply_) {
                        // Sent; this request gets no answer.
                        self->status_ = kClientOk;
                        self->errorText_.clear();
                        self->answered_ = true;
                        self->pending_ = false;
                      }
                    });
}

void TXARAppSrvClient::StartRead() {
  auto c = conn_;
  std::weak_ptr<Alive> alive = alive_;
  // Reads straight into the line buffer's free room; Commit below then hands out each complete
  // line.
  c->socket.async_read_some(asio::buffer(c->lines.WritePtr(), c->lines.WriteRoom()),
                            [alive, c](const asio::error_code& ec, std::size_t n) {
                              auto a = alive.lock();
                              if (!a || !a->owner || a->owner->conn_ != c) return;
                              TXARAppSrvClient* self = a->owner;
                              if (ec) {
                                self->ConnectionLost();
                                return;
                              }
                              bool overflow = false;
                              c->lines.Commit(
                                  n, [&](std::string_view line) { c->inbox.emplace_back(line); },
                                  [&] { overflow = true; });
                              // Any error, or a line that does not fit, goes through
                              // ConnectionLost, which ends a started request.
                              if (overflow) {
                                // The line lost was an answer or a datagram: the stream cannot be trusted.
                                self->ConnectionLost();
                                return;
                              }
                              // The next read is armed before lines are handled, so a handler that
                              // waits through Pump can still receive data.
                              self->StartRead();
                              // Handlers may wait (and so read) themselves: lines leave the inbox in order.
                              while (self->conn_ == c && !c->inbox.empty()) {
                                std::string line = std::move(c->inbox.front());
                                c->inbox.pop_front();
                                self->OnLine(line);
                                // A null owner means the component was destroyed inside the
                                // handler; nothing more may touch self or c.
                                if (a->owner == nullptr) return;
                              }
                            });
}

void TXARAppSrvClient::OnLine(std::string_view Line) {
  // Datagram lines are checked first; every other line must parse as a reply to be used.
  if (IsDatagramLine(Line)) {
    OnDatagram(Line);
    return;
  }
  int replyStatus = 0;
  std::string buffer;
  // Anything else that is not a reply (the server's greeting) is skipped.
  if (ParseReplyLine(Line, replyStatus, buffer)) OnReply(replyStatus, std::move(buffer));
}

void TXARAppSrvClient::OnReply(int ReplyStatus, std::string Buffer) {
  // Each timed-out request that was written and kept its connection owes one answer; those answers
  // are dropped in order. Example: with lateReplies_ at 1, the next reply is discarded and the one
  // after it completes the current request.
  if (lateReplies_ > 0) {
    --lateReplies_;  // the answer of a request that timed out
    return;
  }
  // Replies that no written, waiting request expects are dropped.
  if (!pending_ || !waitReply_ || !written_) return;
  answer_.SetDataBuffer(std::move(Buffer));
  replyStatus_ = ReplyStatus;
  RequestDone(kClientOk);
}

void TXARAppSrvClient::OnDatagram(std::string_view Line) {
  std::string type, data;
  if (!ParseDatagramLine(Line, type, data)) return;
  // Preset to 255, so a type that does not parse as a refresh goes to OnDatagramAvailable.
  std::uint8_t kind = 255;
  std::string client, provider;
  ParseRefreshDatagramType(type, kind, client, provider);
  if (kind != tmRefresh && kind != tmRefreshOnDemand && kind != tmRefreshRecords) {
    // Exceptions from the handler are logged and stay out of the read handler.
    if (OnDatagramAvailable) {
      try {
        OnDatagramAvailable(*this, type, data);
      } catch (const std::exception& e) {
        DebugOut(rtl::Format("OnDatagramAvailable: %s", e.what()));
      }
    }
    return;
  }
  // Kind 16 is never pushed; the queue could not hand it to anyone.
  if (kind == tmRefreshOnDemand) return;
  TXARRefreshTarget* target = FindDataSet(client);
  // Refreshes for unregistered clients, or arriving with no AppServer, are dropped.
  if (target == nullptr || AppServer == nullptr) return;
  rtl::Variant payload;
  // Only records refreshes carry a stream payload; the others are queued with an empty one. A
  // stream that fails to read drops the datagram.
  if (kind == tmRefreshRecords) {
    try {
      ReadRefreshStream(data, payload);
    } catch (const std::exception& e) {
      DebugOut(rtl::Format("Refresh datagram %s: %s", type, e.what()));
      return;
    }
  }
  queue_.Add(static_cast<TTipoMensaje>(kind), target, false, payload);
  // The queue is run through a post, not here, because this may run inside a wait.
  ScheduleQueueRun();
}

void TXARAppSrvClient::ConnectionLost() {
  if (!conn_) return;
  // conn_ is moved out first, so a reentrant call returns at the null check and c's handlers see a
  // mismatch.
  auto c = std::move(conn_);
  bool wasConnected = c->connected;
  asio::error_code ec;
  c->socket.close(ec);
  c->connected = false;
  // Answers owed on the old connection will never arrive on a new one.
  lateReplies_ = 0;
  if (wasConnected && OnSessionClosed) OnSessionClosed(*this);
  // kClientClosed if the connection had been made, else kClientNoConnection.
  if (pending_ && started_) RequestDone(wasConnected ? kClientClosed : kClientNoConnection);
}

void TXARAppSrvClient::Close() {
  ConnectionLost();
}

// ---- Requests -------------------------------------------------------------------

void TXARAppSrvClient::RequestDone(int Code) {
  // Records the outcome in status_ and errorText_ and marks the request answered; called from
  // every completion path and from Send.
  status_ = Code;
  switch (Code) {
    case kClientOk:
      // A server-side failure carries its code in field 0 and its text in field 1. Example: fields
      // "12" and "x" give status 12 and text "x"; a field 0 of "abc" gives kClientBadAnswer with
      // text "abc".
      if (replyStatus_ != kStatusOk) {
        std::string field0, field1;
        try {
          field0 = answer_.GetFields(0);
          field1 = answer_.GetFields(1);
        } catch (const std::exception&) {
          // an answer without these fields reads as a bad answer below
        }
        std::int32_t code = 0;
        if (rtl::TryStrToInt(field0, code) && code != 0) {
          status_ = code;
          errorText_ = field1;
        } else {
          // A failure never reads as success, also when its code is "0".
          status_ = kClientBadAnswer;
          errorText_ = field0;
        }
      } else {
        errorText_.clear();
      }
      break;
    case kClientNoConnection:
      errorText_ = kTextNoConnection;
      break;
    case kClientNameNotResolved:
      errorText_ = kTextNameNotResolved;
      break;
    case kClientTimeOut:
      errorText_ = kTextTimeOut;
      break;
    // kClientClosed and any other code leave no text.
    default:
      errorText_.clear();
      break;
  }
  answered_ = true;
  pending_ = false;
}

void TXARAppSrvClient::StartSend() {
  started_ = true;
  written_ = false;
  // The line is rebuilt on every send from FunctionCode and the current request buffer.
  line_ = RequestLine(FunctionCode, request_.DataBuffer());
  if (!conn_) {
    Connect();
  } else if (conn_->connected) {
    Write();
  }
}

// Runs at most one unit of work; returns false only when the context is stopped and nothing ran,
// so nothing more can end the request.
bool TXARAppSrvClient::Pump(bool UseDeadline, Clock::time_point Deadline) {
  // A handler that waits through Pump sees the remaining lines first, preserving their order.
  if (conn_ && !conn_->inbox.empty()) {
    // Lines already read come before new events (a wait inside a line's handler).
    auto c = conn_;
    std::string line = std::move(c->inbox.front());
    c->inbox.pop_front();
    OnLine(line);
    return true;
  }
  // The context stops when it runs out of work; restart lets the run calls below work again.
  if (ctx_->stopped()) ctx_->restart();
  std::size_t n = 0;
  // Polling mode sleeps for WaitForPeekOnProcessMessages ms, or yields, between empty polls
  // instead of blocking.
  if (PeekOnProcessMessages) {
    n = ctx_->poll_one();
    if (n == 0 && !ctx_->stopped()) {
      if (WaitForPeekOnProcessMessages > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(WaitForPeekOnProcessMessages));
      } else {
        std::this_thread::yield();
      }
    }
  } else if (UseDeadline) {
    n = ctx_->run_one_until(Deadline);
  } else {
    n = ctx_->run_one();
  }
  // A run_one_until that times out returns true here; the caller then checks the deadline.
  return n > 0 || !ctx_->stopped();
}

int TXARAppSrvClient::Send(bool Wait) {
  Clock::time_point start = Clock::now();
  // A negative TimeOut counts as 0, so with TimeOutEnabled the loop gives up at once unless the
  // request ends first.
  Clock::time_point deadline = start + std::chrono::seconds(std::max(TimeOut, 0));
  bool useDeadline = TimeOutEnabled;
  answered_ = false;
  status_ = kClientOk;
  pending_ = true;
  waitReply_ = Wait;
  started_ = false;
  written_ = false;
  rtl::TDateTime startTime = rtl::Now();

  while (!answered_) {
    // The answers owed to timed-out requests come first; only then is this one sent.
    if (!started_ && (lateReplies_ == 0 || !conn_)) {
      StartSend();
      continue;
    }
    if (useDeadline && Clock::now() >= deadline) break;
    if (!Pump(useDeadline, deadline)) {
      // Nothing left that could end the request.
      if (started_) ConnectionLost();
      if (!answered_) RequestDone(kClientClosed);
    }
  }
  rtl::TDateTime endTime = rtl::Now();
  std::int64_t elapsed = MsSince(start);

  // Reached only when the deadline passed first.
  if (!answered_) {
    status_ = kClientTimeOut;
    answered_ = true;
    pending_ = false;
    // Whole seconds: 2500 ms shows as 2.
    errorText_ = std::string(kTextTimeOut) + " (" + rtl::IntToStr(elapsed / 1000) + " seg.)";
    // A request not fully written, or a no-wait one, loses its connection, so it is never sent
    // late. A written waiting request keeps the connection and owes one answer.
    if (started_ && (!written_ || !Wait)) {
      // Not (wholly) sent: the attempt is dropped so that it is never sent later.
      ConnectionLost();
    } else if (started_ && conn_) {
      ++lateReplies_;
    }
    if (OnTimeOut) {
      TTimeOutRecord record;
      record.RequestText = requestText_;
      record.Start = startTime;
      record.End = endTime;
      record.RequestSize = static_cast<int>(request_.DataBufferCount());
      OnTimeOut(*this, record);
    }
  }
  // log_ keeps only the slowest request seen.
  if (elapsed > log_.MaxWait) {
    log_.MaxWait = static_cast<int>(elapsed);
    log_.RequestText = requestText_;
    log_.Time = rtl::Now();
    log_.RequestSize = static_cast<int>(request_.DataBufferCount());
    log_.AnswerSize = static_cast<int>(answer_.DataBufferCount());
  }
  return status_;
}

int TXARAppSrvClient::SendAndWait() {
  // Refused while another SendAndWait runs or any request is pending.
  if (inSendAndWait_ || pending_) return kClientRefused;
  inSendAndWait_ = true;
  // Exit runs on every return, also when Send or OnSendAndWaitEnter throws; the flag is cleared
  // first so that ScheduleQueueRun posts instead of deferring again.
  struct Exit {
    TXARAppSrvClient* self;
    ~Exit() {
      self->inSendAndWait_ = false;
      if (self->queueRunDeferred_) {
        self->queueRunDeferred_ = false;
        self->ScheduleQueueRun();
      }
      if (self->OnSendAndWaitExit) self->OnSendAndWaitExit(*self);
    }
  } exit{this};
  if (OnSendAndWaitEnter) OnSendAndWaitEnter(*this);
  return Send(true);
}

// A no-wait send raises no enter or exit events and does not defer queue runs.
int TXARAppSrvClient::SendNoWait() {
  if (inSendAndWait_ || pending_) return kClientRefused;
  return Send(false);
}

// Pumps until idle, the deadline or no more work; a negative Seconds counts as 0. Logs Seconds and
// What when still busy.
bool TXARAppSrvClient::WaitIdle(int Seconds, const std::string& What) {
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(std::max(Seconds, 0));
  while (!Idle() && Clock::now() < deadline) {
    if (!Pump(true, deadline)) break;
  }
  if (!Idle()) {
    TXARLogFactory::Logger().Log(rtl::Format("Se tard\xF3 m\xE1s de %d segundos en %s ", Seconds, What), 4);
    return false;
  }
  return true;
}

// ---- Framework calls ------------------------------------------------------------

rtl::Variant TXARAppSrvClient::Call(TTipoMensaje Kind, const std::string& Client, const std::string& Provider,
                                    const std::string& Extra,
                                    const std::function<void(TMWBuffer&)>& WriteFields,
                                    const std::function<rtl::Variant()>& Read, bool NoWait) {
  // Apply kinds get their own refusal pair; other kinds get kClientRefused with empty text.
  bool apply = Kind == tmApplyUpdates || Kind == tmApplyUpdatesNoWait;
  if (busy_ || inSendAndWait_ || !Idle()) {
    return apply ? RefusedPair(kClientApplyNotMade, kTextApplyNotMade) : RefusedPair(kClientRefused, "");
  }
  // Stays in place if building the request throws before any send.
  if (apply) errorText_ = kTextApplyNotMade;
  busy_ = true;
  // Clear resets busy_ on every exit, including exceptions from WriteFields or Read.
  struct Clear {
    bool& busy;
    ~Clear() { busy = false; }
  } clear{busy_};
  FunctionCode = "PROVIDER";
  request_.Rewrite();
  DescribeRequest(Kind, Provider, Extra, Client);
  // A provider-names request carries only the kind field.
  if (Kind == tmGetProviderNames) {
    request_.AppendFields({static_cast<int>(Kind)});
  } else {
    request_.AppendFields({static_cast<int>(Kind)});
    request_.AppendField(Client);
    request_.AppendField(Provider);
    if (WriteFields) WriteFields(request_);
  }
  int code = NoWait ? SendNoWait() : SendAndWait();
  rtl::Variant result;
  if (code != kClientOk) {
    // A refusal from the send itself is returned in the same form as the early refusal.
    if (code == kClientRefused)
      return apply ? RefusedPair(kClientApplyNotMade, kTextApplyNotMade) : RefusedPair(kClientRefused, "");
    ErrorResult(code, result);
    return result;
  }
  // The reader runs only on success; a null Read returns an empty Variant.
  if (Read) result = Read();
  return result;
}

namespace {

// Each value goes into the buffer as a single field.
void AppendInt(TMWBuffer& b, int value) {
  b.AppendFields({value});
}
void AppendBool(TMWBuffer& b, bool value) {
  b.AppendFields({value});
}

}  // namespace

rtl::Variant TXARAppSrvClient::AS_ApplyUpdates(const std::string& ProviderName, const rtl::Variant& Delta,
                                               int MaxErrors, int& ErrorCount, rtl::Variant& OwnerData) {
  // Uses this component's own client id.
  return AS_ApplyUpdates(clientId_, ProviderName, Delta, MaxErrors, ErrorCount, OwnerData);
}

rtl::Variant TXARAppSrvClient::AS_ApplyUpdates(const std::string& Client, const std::string& ProviderName,
                                               const rtl::Variant& Delta, int MaxErrors, int& ErrorCount,
                                               rtl::Variant& OwnerData) {
  return Apply(tmApplyUpdates, Client, ProviderName, Delta, MaxErrors, ErrorCount, OwnerData);
}

rtl::Variant TXARAppSrvClient::Apply(TTipoMensaje Kind, const std::string& Client,
                                     const std::string& ProviderName, const rtl::Variant& Delta,
                                     int MaxErrors, int& ErrorCount, rtl::Variant& OwnerData) {
  bool noWait = Kind == tmApplyUpdatesNoWait;
  // Captured by reference; Call runs the writer and reader before returning.
  auto write = [&](TMWBuffer& b) {
    AppendPacketField(b, false, Delta, false);
    AppendInt(b, MaxErrors);
    AppendVariantField(b, false, OwnerData);
    b.AppendField(ReplyPort());
  };
  auto read = [&] {
    // No answer comes for a no-wait apply, so answer_ is rebuilt with four fields the reader below
    // accepts; field 1 is "0", so ErrorCount becomes 0.
    if (noWait) {
      // No answer comes: read one that says "no errors".
      answer_.Rewrite();
      for (const char* field : {"", "0", "\r", ""}) answer_.AppendField(field);
    }
    rtl::Variant result;
    // Field 0 is not read; server failures were already turned into error pairs by RequestDone and
    // Call.
    ErrorCount = rtl::StrToInt(answer_.GetFields(1));
    ReadVariantField(answer_, 2, OwnerData);
    ReadPacketField(answer_, 3, false, result);
    return result;
  };
  return Call(Kind, Client, ProviderName, "", write, read, noWait);
}

rtl::Variant TXARAppSrvClient::ApplyUpdatesNoWait(const std::string& Client, const std::string& ProviderName,
                                                  const rtl::Variant& Delta, int MaxErrors, int& ErrorCount,
                                                  rtl::Variant& OwnerData) {
  return Apply(tmApplyUpdatesNoWait, Client, ProviderName, Delta, MaxErrors, ErrorCount, OwnerData);
}

rtl::Variant TXARAppSrvClient::AS_GetRecords(const std::string& ProviderName, int Count, int& RecsOut,
                                             int Options, const std::string& CommandText,
                                             rtl::Variant& Params, rtl::Variant& OwnerData) {
  return AS_GetRecords(clientId_, ProviderName, Count, RecsOut, Options, CommandText, Params, OwnerData);
}

rtl::Variant TXARAppSrvClient::AS_GetRecords(const std::string& Client, const std::string& ProviderName,
                                             int Count, int& RecsOut, int Options,
                                             const std::string& CommandText, rtl::Variant& Params,
                                             rtl::Variant& OwnerData) {
  // Checked before AtEnd exists, so a refusal does not run the queue.
  if (busy_ || inSendAndWait_ || !Idle()) return RefusedPair(kClientRefused, "");
  struct AtEnd {
    TXARAppSrvClient* self;
    // Runs the client queue after the call ends, by any path; its exceptions are logged.
    ~AtEnd() {
      try {
        self->ProcessClientQueue();
      } catch (const std::exception& e) {
        DebugOut(rtl::Format("ProcessClientQueue: %s", e.what()));
      }
    }
  } atEnd{this};
  auto write = [&](TMWBuffer& b) {
    // Throws out of Call when a refresh mode is set with no AppServer to take datagrams; busy_ is
    // still cleared.
    if (AppServer == nullptr && autoRefresh_ != taNunca) throw rtl::Exception(std::string(kTextNoAppServer));
    AppendInt(b, autoRefresh_);
    AppendBool(b, refreshOnExecute_);
    b.AppendField(ReplyPort());
    AppendInt(b, Count);
    AppendInt(b, Options);
    b.AppendField(CommandText);
    AppendVariantField(b, false, Params);
    AppendVariantField(b, false, OwnerData);
  };
  auto read = [&] {
    rtl::Variant result;
    RecsOut = rtl::StrToInt(answer_.GetFields(1));
    ReadVariantField(answer_, 2, Params);
    ReadVariantField(answer_, 3, OwnerData);
    ReadPacketField(answer_, 4, false, result);
    return result;
  };
  return Call(tmGetRecords, Client, ProviderName, "", write, read);
}

rtl::Variant TXARAppSrvClient::AS_DataRequest(const std::string& ProviderName, const rtl::Variant& Data) {
  return AS_DataRequest(clientId_, ProviderName, Data);
}

rtl::Variant TXARAppSrvClient::AS_DataRequest(const std::string& Client, const std::string& ProviderName,
                                              const rtl::Variant& Data) {
  auto write = [&](TMWBuffer& b) { AppendVariantField(b, false, Data); };
  auto read = [&] {
    rtl::Variant result;
    ReadVariantField(answer_, 1, result);
    return result;
  };
  return Call(tmDataRequest, Client, ProviderName, "", write, read);
}

rtl::Variant TXARAppSrvClient::AS_GetProviderNames() {
  auto read = [&] { return rtl::Variant(answer_.GetFields(1)); };
  return Call(tmGetProviderNames, clientId_, "", "", nullptr, read);
}

rtl::Variant TXARAppSrvClient::AS_GetParams(const std::string& ProviderName, rtl::Variant& OwnerData) {
  return AS_GetParams(clientId_, ProviderName, OwnerData);
}

rtl::Variant TXARAppSrvClient::AS_GetParams(const std::string& Client, const std::string& ProviderName,
                                            rtl::Variant& OwnerData) {
  auto write = [&](TMWBuffer& b) { AppendVariantField(b, false, OwnerData); };
  auto read = [&] {
    rtl::Variant result;
    ReadVariantField(answer_, 1, OwnerData);
    ReadVariantField(answer_, 2, result);
    return result;
  };
  return Call(tmGetParams, Client, ProviderName, "", write, read);
}

rtl::Variant TXARAppSrvClient::AS_RowRequest(const std::string& ProviderName, const rtl::Variant& Row,
                                             int RequestType, rtl::Variant& OwnerData) {
  return AS_RowRequest(clientId_, ProviderName, Row, RequestType, OwnerData);
}

rtl::Variant TXARAppSrvClient::AS_RowRequest(const std::string& Client, const std::string& ProviderName,
                                             const rtl::Variant& Row, int RequestType,
                                             rtl::Variant& OwnerData) {
  // A call of this component cannot end while another of its calls waits: refuse at once.
  if (busy_ || inSendAndWait_) return RefusedPair(kClientRefused, "");
  // Waits up to 30 seconds for idle instead of refusing; busy_ is checked again because waiting
  // runs handlers that may start a call.
  if (!WaitIdle(30, "AS_RowRequest") || busy_) return RefusedPair(kClientRefused, "");
  auto write = [&](TMWBuffer& b) {
    AppendPacketField(b, false, Row, false);
    AppendInt(b, RequestType);
    AppendVariantField(b, false, OwnerData);
  };
  auto read = [&] {
    rtl::Variant result;
    ReadVariantField(answer_, 1, OwnerData);
    ReadPacketField(answer_, 2, false, result);
    return result;
  };
  return Call(tmRowRequest, Client, ProviderName, "", write, read);
}

void TXARAppSrvClient::AS_Execute(const std::string& ProviderName, const std::string& CommandText,
                                  rtl::Variant& Params, rtl::Variant& OwnerData) {
  AS_Execute(clientId_, ProviderName, CommandText, Params, OwnerData);
}

void TXARAppSrvClient::AS_Execute(const std::string& Client, const std::string& ProviderName,
                                  const std::string& CommandText, rtl::Variant& Params,
                                  rtl::Variant& OwnerData) {
  auto write = [&](TMWBuffer& b) {
    b.AppendField(CommandText);
    AppendVariantField(b, false, Params);
    AppendVariantField(b, false, OwnerData);
  };
  auto read = [&] {
    ReadVariantField(answer_, 1, Params);
    ReadVariantField(answer_, 2, OwnerData);
    return rtl::Variant();
  };
  // CommandText is also passed as the extra part of the request description.
  rtl::Variant result = Call(tmExecute, Client, ProviderName, CommandText, write, read);
  // Success returns an empty Variant from the reader; any failure or refusal returns an array
  // pair, turned into an exception here.
  if (result.IsArray()) {
    // The error pair: the command was not executed.
    throw EXARAppSrvClientError(rtl::StrToIntDef(result[0].AsString(), kClientBadAnswer),
                                result[1].AsString());
  }
}

rtl::Variant TXARAppSrvClient::FindKeyRequest(const std::string& Client, const std::string& ProviderName,
                                              TTipoEnhancedFindKey Kind, const std::string& KeyFields,
                                              const rtl::Variant& KeyValues) {
  auto write = [&](TMWBuffer& b) {
    AppendInt(b, static_cast<int>(Kind));
    b.AppendField(KeyFields);
    AppendVariantField(b, false, KeyValues);
  };
  auto read = [&] {
    rtl::Variant result;
    ReadVariantField(answer_, 1, result);
    return result;
  };
  return Call(tmFindKey, Client, ProviderName, "", write, read);
}

rtl::Variant TXARAppSrvClient::CreateQuery(const std::string& Client, const std::string& BaseProvider,
                                           const std::string& CurrentProvider, const std::string& SQL) {
  return CreateProvider(tmCreateQuery, Client, BaseProvider, CurrentProvider, SQL);
}

rtl::Variant TXARAppSrvClient::CreateProvider(TTipoMensaje Kind, const std::string& Client,
                                              const std::string& BaseProvider,
                                              const std::string& CurrentProvider, const std::string& Text) {
  auto write = [&](TMWBuffer& b) {
    b.AppendField(CurrentProvider);
    AppendInt(b, autoRefresh_);
    AppendBool(b, refreshOnExecute_);
    b.AppendField(Text);
    b.AppendField(ReplyPort());
  };
  // Field 1 of the answer is returned as a string.
  auto read = [&] { return rtl::Variant(answer_.GetFields(1)); };
  return Call(Kind, Client, BaseProvider, "", write, read);
}

rtl::Variant TXARAppSrvClient::CreateFilteredTable(const std::string& Client, const std::string& BaseProvider,
                                                   const std::string& CurrentProvider,
                                                   const std::string& Filter) {
  return CreateProvider(tmCreateFilteredTable, Client, BaseProvider, CurrentProvider, Filter);
}

rtl::Variant TXARAppSrvClient::ChangeConnection(const std::string& Client, const std::string& ProviderName) {
  auto write = [&](TMWBuffer& b) {
    AppendInt(b, autoRefresh_);
    AppendBool(b, refreshOnExecute_);
    b.AppendField(ReplyPort());
  };
  // Success returns a null Variant; failures return the error pair.
  auto read = [] { return rtl::VarNull(); };
  return Call(tmChangeConnection, Client, ProviderName, "", write, read);
}

// The reader yields an error pair built from status_, which is kClientOk on success, so callers
// always get a pair.
std::function<rtl::Variant()> TXARAppSrvClient::StatusPair() {
  return [this] {
    rtl::Variant result;
    ErrorResult(status_, result);
    return result;
  };
}

rtl::Variant TXARAppSrvClient::DestroyDataSet(const std::string& Client, const std::string& ProviderName) {
  return Call(tmDestroyDataSet, Client, ProviderName, "", nullptr, StatusPair());
}

rtl::Variant TXARAppSrvClient::BeginTransaction(const std::string& Client, const std::string& ProviderName,
                                                int Mode, int TimeOutMs) {
  auto write = [&](TMWBuffer& b) {
    AppendInt(b, Mode);
    AppendInt(b, TimeOutMs);
  };
  return Call(tmBeginTransaction, Client, ProviderName, "", write, StatusPair());
}

rtl::Variant TXARAppSrvClient::CommitTransaction(const std::string& Client, const std::string& ProviderName) {
  return Call(tmCommitTransaction, Client, ProviderName, "", nullptr, StatusPair());
}

rtl::Variant TXARAppSrvClient::RefreshServer(const std::string& Client, const std::string& ProviderName) {
  return Call(tmRefreshServer, Client, ProviderName, "", nullptr, StatusPair());
}

rtl::Variant TXARAppSrvClient::RefreshOnDemand(const std::string& Client, const std::string& ProviderName) {
  auto read = [&] {
    rtl::Variant result;
    ReadPayloadField(answer_, 1, false, result);
    return result;
  };
  return Call(tmRefreshOnDemand, Client, ProviderName, "", nullptr, read);
}

void TXARAppSrvClient::GetProviderNames(const std::function<void(const std::string&)>& Proc) {
  rtl::Variant names;
  try {
    // Exceptions end the listing silently.
    names = AS_GetProviderNames();
  } catch (const std::exception&) {
    return;
  }
  // Proc is called once for each line of the returned text.
  if (!names.IsString()) return;  // the error pair: no names
  rtl::TStringList list;
  list.SetText(names.AsString());
  for (int i = 0; i < list.Count(); ++i) Proc(list.Get(i));
}

void TXARAppSrvClient::FillProviderNames(rtl::TStrings& List) {
  rtl::Variant names;
  try {
    names = AS_GetProviderNames();
  } catch (const std::exception&) {
    return;
  }
  // List is left untouched when the request fails.
  if (names.IsString()) List.SetText(names.AsString());
}

}  // namespace xar
