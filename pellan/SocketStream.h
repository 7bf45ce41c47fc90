// A non-blocking POSIX stream socket (TCP or Unix-domain) watched from the Qt
// event loop. Unlike QTcpSocket it buffers nothing: a send reports how many
// bytes the system took, or "would block", and a writable event follows a
// send that would block. Its users keep their own pending bytes and policy.
//
// Main thread only (the thread that owns the Qt event loop).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QSocketNotifier;

namespace pellan {

// What a send did: Sent bytes taken, or Error (an errno value; EAGAIN means
// "would block").
struct TSendResult {
  size_t Sent = 0;
  int Error = 0;
};

// The connection as the frame sender and receiver see it.
class TSocketConnection {
 public:
  virtual ~TSocketConnection() = default;
  virtual bool Connected() const = 0;
  virtual TSendResult SendBuf(std::string_view Bytes) = 0;
  // Appends what the socket holds now (bounded per call) to Out.
  virtual void ReceiveAll(std::string& Out) = 0;
};

class TSocketStream : public TSocketConnection {
 public:
  TSocketStream();
  ~TSocketStream() override;
  TSocketStream(const TSocketStream&) = delete;
  TSocketStream& operator=(const TSocketStream&) = delete;

  // Resolves Host (getaddrinfo) and starts a non-blocking connect to each
  // address in turn; OnConnect or OnError (then OnDisconnect is not fired)
  // follow from the event loop. Returns false (OnError not fired) with
  // LastError set when no connect could be started.
  bool Open(const std::string& Host, int Port);
  // Takes an already connected descriptor (made non-blocking here).
  void Attach(int Fd);
  // Closes without firing OnDisconnect.
  void Close();
  // Ends the sending direction; the peer sees the end of the stream and reading goes on.
  void Shutdown();
  int Handle() const { return FFd; }
  bool Active() const { return FFd >= 0; }
  bool Connected() const override { return FFd >= 0 && FConnected; }
  int LastError() const { return FLastError; }

  TSendResult SendBuf(std::string_view Bytes) override;
  void ReceiveAll(std::string& Out) override;

  // Largest number of bytes one ReceiveAll takes; the rest stays for the
  // next readable event.
  size_t MaxReadPerEvent = 1 << 20;

  std::function<void(TSocketStream*)> OnConnect;
  std::function<void(TSocketStream*)> OnDisconnect;  // the peer closed
  std::function<void(TSocketStream*)> OnRead;
  std::function<void(TSocketStream*)> OnWrite;       // writable after "would block"
  std::function<void(TSocketStream*, int Error)> OnError;

 private:
  struct Address;
  bool StartConnect();
  void Watch();
  void Readable();
  void Writable();
  void Failed(int Error);
  void Retire(std::unique_ptr<QSocketNotifier>& Notifier);
  void ReleaseRetired();

  int FFd = -1;
  bool FConnected = false;
  bool FPeerClosed = false;
  int FLastError = 0;
  unsigned FReads = 0;
  std::unique_ptr<QSocketNotifier> FReadNotifier;
  std::unique_ptr<QSocketNotifier> FWriteNotifier;
  std::unique_ptr<Address> FAddresses;
  // Notifiers of a closed socket, kept until no event of this stream is being handled.
  std::vector<std::unique_ptr<QSocketNotifier>> FRetired;
  int FDepth = 0;
  // Guards callbacks against the object being closed (or reopened) inside one.
  std::shared_ptr<int> FGeneration;
  // Lives as long as the object: events check it after calling back.
  std::shared_ptr<int> FSelf;
};

}  // namespace pellan
