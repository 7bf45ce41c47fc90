// TAppServer: the application server of the socket pack. It listens on TCP,
// greets each client with the banner, reads request lines, hands them to its
// request broker and writes replies and datagrams.
//
// Threads. Sockets are read and written by the line server's I/O thread.
// Requests run on the service thread (an event loop, shared with the program
// or owned by the server), one at a time, in arrival order; so do the client
// events. A client sends one request at a time: a line that arrives while its
// previous request is still being processed is answered 405 at once. Replies
// and datagrams may be written from any thread; each line goes out whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "corvane/framework/MWBuffer.h"
#include "platform/net/EventLoop.h"
#include "platform/net/LineServer.h"
#include "platform/rtl/Component.h"

namespace xar {

class TAppServer;
class TRequestBroker;

// One client connection of the application server.
class TClientWSocket {
 public:
  // Connection may be nil (a connection that exists only in a test).
  TClientWSocket(net::TConnectionPtr Connection, std::string PeerAddr, std::string PeerPort);

  const std::string& PeerAddr() const { return peerAddr_; }
  const std::string& PeerPort() const { return peerPort_; }
  // Any thread. Writes the bytes whole; false when the connection is closed
  // or its output queue overflowed (it is then closed).
  bool Send(std::string_view bytes);
  void Close();
  bool Closed() const;
  const net::TConnectionPtr& Connection() const { return connection_; }

  // A request of this client is being processed.
  std::atomic<bool> Busy{false};

 private:
  net::TConnectionPtr connection_;
  std::string peerAddr_, peerPort_;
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
  int ListenBacklog = 5;
  std::size_t MaxLineLength = 64u << 20;   // longer request lines get 406
  std::size_t MaxOutputBytes = 64u << 20;  // a client that lets more pile up is closed

  TRequestBroker* RequestBroker = nullptr;  // not owned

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
  // still queued runs on the service thread.
  // REQUIRES: not called on the service thread.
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

 private:
  void OnLine(const net::TConnectionPtr& c, std::string_view line);
  static TClientWSocketPtr ClientOf(const net::TConnectionPtr& c);

  std::atomic<bool> started_{false};
  std::unique_ptr<net::TLineServer> server_;
  std::unique_ptr<net::TEventLoopThread> ownThread_;
  net::TEventLoopThread* serviceThread_ = nullptr;
};

// The class name of an exception without its namespace ("EConvertError").
std::string ExceptionClassName(const std::exception& E);

}  // namespace xar
