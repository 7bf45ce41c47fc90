// TAppServer: the application server of the socket pack. It listens on TCP,
// greets each client with the banner, reads request lines, hands them to its
// request broker and writes replies and datagrams.
//
// Threads. Sockets are read and written by the line server's I/O thread, or,
// with ReadOnServiceThread, by the service thread itself (a request then
// runs where its line was read, without waking a second thread; while a
// request runs no socket is read). Requests run on the service thread (an
// event loop, shared with the program or owned by the server), one at a time,
// in arrival order, each as a task of its own; so do the client events. A client sends one request at a time: a line that arrives while its
// previous request is still being processed is answered 405. Replies leave a
// connection in the order of the lines they answer: a 405 or 406 waits for
// the reply of the request being processed. Replies and datagrams may be
// written from any thread; each line goes out whole.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/framework/MWBuffer.h"
#include "platform/net/EventLoop.h"
#include "platform/net/LineServer.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Mutex.h"

namespace xar {

class TAppServer;
class TRequestBroker;

// Holds back the reply of the request running on this thread: the server
// hands Waiter the function that sends it, to be called once (from any
// thread), and the client stays busy until then; called with Kept false it
// sends a 404 reply saying that the change could not be kept instead. False
// (nothing held) outside a request of a TAppServer.
using TSendReply = std::function<void(bool Kept)>;
bool HoldReply(std::function<void(TSendReply Send)> Waiter);

// One client connection of the application server.
class TClientWSocket {
 public:
  // Connection may be nil (a connection that exists only in a test).
  TClientWSocket(net::TConnectionPtr Connection, std::string PeerAddr, std::string PeerPort);

  const std::string& PeerAddr() const { return peerAddr_; }
  const std::string& PeerPort() const { return peerPort_; }
  // Any thread. Writes the bytes of a reply (or the banner) whole, after
  // those written before; false when the connection is closed. A reply is
  // never cut for its size while the client reads it.
  bool Send(std::string_view bytes);
  // Any thread. As Send, for bytes the client did not ask for (datagrams):
  // these are what the output bounds count; false, and the connection
  // closed, when they would pass them.
  bool Push(std::string_view bytes);
  void Close();
  bool Closed() const;
  const net::TConnectionPtr& Connection() const { return connection_; }

  // Replies in the order of the requests. A request begins when its line is
  // read (false: one is being processed already) and ends with its reply, or
  // without one when its processing returns.
  bool BeginRequest();
  bool Busy() const;
  // The number of the request being processed (or of the last one).
  std::uint64_t CurrentRequest() const;
  // Ends the request being processed: Reply goes out (it may be empty), then
  // the replies that waited for it. Without a request Reply just goes out.
  bool EndRequest(std::string_view Reply);
  // Ends request Number when it is still being processed.
  void EndRequestIfCurrent(std::uint64_t Number);
  // A reply of the server's own (405, 406): now when no request is being
  // processed, else after that request's reply. Waiting replies count in the
  // connection's read pause like queued output; the connection is closed
  // when more than MaxWaitingBytes would wait.
  void SendInTurn(std::string_view Reply);
  std::size_t MaxWaitingBytes = 64u << 20;
  // Bytes of replies waiting for the running request's reply.
  std::size_t WaitingBytes() const;

 private:
  net::TConnectionPtr connection_;
  std::string peerAddr_, peerPort_;
  mutable rtl::TMutex turnLock_;  // held while the bytes of the three below are sent
  bool busy_ GUARDED_BY(turnLock_) = false;
  std::uint64_t request_ GUARDED_BY(turnLock_) = 0;
  std::string waiting_ GUARDED_BY(turnLock_);
};
using TClientWSocketPtr = std::shared_ptr<TClientWSocket>;

class TAppServer : public rtl::TComponent {
 public:
  explicit TAppServer(rtl::TComponent* AOwner = nullptr);
  ~TAppServer() override;  // Stop()

  // Settings, read by Start.
  std::string Banner;            // first line a client receives; none when empty
  std::string Addr = "0.0.0.0";  // listening address
  std::string Port = "2106";
  int ListenBacklog = 0;         // connections queued before accept; 0: the system's maximum
  std::size_t MaxLineLength = 64u << 20;   // longer request lines get 406
  // Output bounds of a client, on what it did not ask for (datagrams): one
  // that lets more than MaxOutputBytes pile up is closed, and so is one whose
  // unread datagrams stay above SlowOutputBytes for SlowOutputTime, or that
  // takes no byte of more than SlowOutputBytes waiting for SlowOutputTime
  // (ClientCut reports each). A reply it reads, at any rate, is never cut.
  std::size_t MaxOutputBytes = 32u << 20;
  std::size_t SlowOutputBytes = 8u << 20;
  std::chrono::milliseconds SlowOutputTime{60000};
  std::size_t MaxInputBytes = 256u << 20;  // unfinished request lines of all clients together

  TRequestBroker* RequestBroker = nullptr;  // not owned
  // The sockets are read on the service thread, not on a thread of their own.
  bool ReadOnServiceThread = false;

  // The service thread that runs requests. When none is set, Start makes one.
  // REQUIRES: set before Start; outlives the server.
  void SetServiceThread(net::TEventLoopThread* thread) { serviceThread_ = thread; }
  net::TEventLoopThread& ServiceThread() { return *serviceThread_; }

  // Client events, on the service thread.
  std::function<void(TAppServer& Sender, const TClientWSocketPtr& Client)> OnClientConnected;
  std::function<void(TAppServer& Sender, const TClientWSocketPtr& Client)> OnClientClosed;

  // Listens; raises rtl::ESocketError when the address or port cannot be used.
  virtual void Start();
  // Closes every client and the listener; client-closed handling that is
  // still queued runs on the service thread. Called on the service thread
  // (from a request or a client event) it returns at once and that handling
  // runs after the current work; a service thread the server made keeps
  // running, idle, until the next Stop elsewhere or the destructor.
  // REQUIRES: the server is not destroyed on its service thread.
  virtual void Stop();
  bool Listening() const { return started_.load(); }
  std::uint16_t LocalPort() const { return server_ ? server_->LocalPort() : 0; }
  std::size_t ClientCount() const { return server_ ? server_->ClientCount() : 0; }

  // Any thread. Writes "<status> <buffer>" CR LF; the client is free for its
  // next request from this moment.
  void SendResponseToClient(TClientWSocket& Client, int Status, const TMWBuffer& Response);
  // Any thread. Writes "^<type> " ESC <escaped data> CR LF. Raises
  // rtl::ESocketError for a bad type or a connection that cannot take it.
  void SendDatagramToClient(TClientWSocket& Client, const std::string& Type, std::string_view Data);

  // Runs Work on the service thread: now when called there, else posted.
  void RunOnServiceThread(std::function<void()> Work);

 protected:
  // Service thread: one request line. Default: the broker call with the
  // 501/404 replies; the client is free again when the call returns.
  virtual void ProcessClientCommand(const TClientWSocketPtr& Client, const std::string& Line);
  // Service thread: a client went away.
  virtual void ClientClosed(const TClientWSocketPtr& Client);
  // After every reply and datagram written (any thread).
  virtual void AfterSend() {}
  // After the broker call of every request (service thread).
  virtual void AfterRequest(const TClientWSocketPtr&) {}
  // I/O thread: the first failed accept of a run of them (no descriptors
  // left, for one); accepting pauses meanwhile. Default: debug output.
  virtual void AcceptFailed(const std::string& Text);
  // I/O thread: a client closed for output it did not read, in one line
  // naming it. Default: debug output.
  virtual void ClientCut(const std::string& Text);

 private:
  void OnLine(const net::TConnectionPtr& c, std::string_view line);
  void RunReadRequests();
  static TClientWSocketPtr ClientOf(const net::TConnectionPtr& c);

  // Service thread, with the sockets read there: the requests of one read,
  // run once its lines are split (its other lines meet a busy client).
  struct TReadRequest {
    TClientWSocketPtr Client;
    std::string Line;  // its capacity kept from request to request
  };
  std::vector<TReadRequest> readRequests_;
  std::size_t readCount_ = 0;
  bool runsReadRequests_ = false;
  bool runningRead_ = false;

  std::atomic<bool> started_{false};
  std::unique_ptr<net::TLineServer> server_;
  std::unique_ptr<net::TEventLoopThread> ownThread_;
  net::TEventLoopThread* serviceThread_ = nullptr;
};

// The class name of an exception without its namespace ("EConvertError").
std::string ExceptionClassName(const std::exception& E);

}  // namespace xar
