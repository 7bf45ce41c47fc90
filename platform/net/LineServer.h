// TCP server of text lines over asio: one listener, one connection object per
// client, reads split into lines (TLineBuffer), writes queued per connection.
//
// Threads: the server runs its own I/O thread, or the event loop it was given
// (then its sockets are read where the owner's other work runs, with no hand-
// over between threads). Every callback runs on that thread, one at a time.
// TClientConnection::Send and Close may be called from any thread. Writes
// never raise SIGPIPE.
//
// Input held: the receive buffers of all connections together are bounded
// (MaxInputBytes). When a buffer's growth passes the bound, the connection
// with the longest unfinished line loses that line (OnLineOverflow runs for
// it, the rest of the line up to its LF is skipped); the others go on.
//
// Output held: a connection whose output not yet taken by the peer (queued,
// plus what its owner holds for it, SetHeldOutput) reaches PauseReadBytes is
// not read again until that falls below the bound, so a peer that sends
// requests without reading their replies holds at most the bound plus the
// replies to one read. Other connections are read meanwhile.
//
// Peers that do not read: a connection whose queued output the peer did not
// ask for (Send) stays above SlowOutputBytes for SlowOutputTime, or would
// pass MaxOutputBytes, is closed; so is one with more than SlowOutputBytes
// queued of any kind of which the peer took no byte for SlowOutputTime.
// Output the peer asked for (SendAsked: a reply) counts in neither byte
// bound, so a large reply read slowly is never cut while the peer takes it.
// OnOutputCut names the peer first. A queue that drained or was dropped does
// not keep its peak: a large buffer is freed, and the allocator's free pages
// go back to the system after it.
//
// Accept failures (no descriptors left, for one) pause accepting until a
// connection closes or AcceptRetryMs pass; OnAcceptError reports the first
// failure of each run of them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/net/EventLoop.h"
#include "platform/rtl/Mutex.h"

namespace net {

class TLineServer;

// One client connection. Held by shared_ptr: whoever keeps one may still call
// Send and Close after the connection closed (Send then gives false).
class TClientConnection : public std::enable_shared_from_this<TClientConnection> {
 public:
  ~TClientConnection();

  // Peer address and port, read when the connection was accepted.
  const std::string& PeerAddr() const { return peerAddr_; }
  const std::string& PeerPort() const { return peerPort_; }
  // Unique within the process, never reused.
  std::uint64_t Id() const { return id_; }

  // Any thread. Writes the bytes whole, after any bytes sent before; bytes of
  // two calls never interleave. False when the connection is closed, or when
  // output the peer did not ask for already waiting plus these bytes would
  // pass the server's bound (the connection is then closed). Bytes that find
  // no such output waiting are always taken, whatever their size.
  bool Send(std::string_view bytes);
  // Any thread. As Send, for bytes the peer asked for (a reply): never
  // refused for their size, and not counted in the slow-peer byte bound.
  bool SendAsked(std::string_view bytes);
  // Any thread. Closes the connection; queued output is dropped. The server's
  // OnClientClosed runs once, on the I/O thread.
  void Close();
  bool Closed() const { return closed_.load(); }
  // Bytes waiting to be written.
  std::size_t QueuedBytes() const;
  // Not read until its queued output drains below the server's bound.
  bool ReadPaused() const;
  // Any thread. Bytes the owner keeps for this connection, not yet sent
  // (replies waiting for an earlier one): counted with the queued output
  // against the read-pause bound.
  void SetHeldOutput(std::size_t bytes);

  // Owner's per-connection data, set in OnClientConnected before the first
  // line is read and not changed afterwards; released after OnClientClosed.
  std::shared_ptr<void> UserData;

 private:
  friend class TLineServer;
  struct Impl;
  TClientConnection(TLineServer* server, std::unique_ptr<Impl> impl);
  void StartRead();            // I/O thread: the next read of the socket
  void OnRead(std::size_t n);  // I/O thread: n bytes read
  void OnWritable();           // I/O thread
  void ReleaseInput();  // I/O thread: the buffer leaves the server's count
  bool OutputFull() const;  // unread output at or past the read-pause bound
  std::size_t Unread() const REQUIRES(lock_);  // queued plus held output
  void ResumeReadIfDrained() REQUIRES(lock_);
  // I/O thread, after a read: true when reading pauses until output drains.
  bool PauseReadWhileOutputFull();
  bool Queue(std::string_view bytes, bool asked);
  void Flush() REQUIRES(lock_);
  // After the queue grew: starts the clocks of the slow-peer bounds.
  void NoteQueueGrew() REQUIRES(lock_);
  // After the peer took n queued bytes: moves the clocks on.
  void NoteTaken(std::size_t n) REQUIRES(lock_);
  // Queued bytes the peer did not ask for.
  std::size_t UnaskedQueued() const REQUIRES(lock_);
  // Grows with every byte of the queue the peer took, those still in the
  // system's buffers left out.
  std::int64_t PeerTook() const REQUIRES(lock_);
  // The queue drained or was dropped: its buffer goes when it is large.
  void ReleaseOutput() REQUIRES(lock_);
  void Cut(std::string reason) REQUIRES(lock_);  // closes, OnOutputCut first
  void ArmSlowTimer();   // I/O thread
  void CheckSlow();      // I/O thread
  void WaitWritable() REQUIRES(lock_);
  void Shutdown() REQUIRES(lock_);
  void CloseNow();      // I/O thread

  TLineServer* server_;
  std::unique_ptr<Impl> impl_;
  std::string peerAddr_, peerPort_;
  std::uint64_t id_ = 0;
  std::atomic<bool> closed_{false};
  bool notified_ = false;    // OnClientClosed ran (I/O thread only)
  bool reading_ = false;     // inside OnRead (I/O thread only)
  std::size_t counted_ = 0;  // buffer bytes in the server's count (I/O thread only)
  mutable rtl::TMutex lock_;  // also guards the socket's descriptor
  std::string out_ GUARDED_BY(lock_);
  std::size_t outStart_ GUARDED_BY(lock_) = 0;
  std::size_t held_ GUARDED_BY(lock_) = 0;  // SetHeldOutput
  bool waiting_ GUARDED_BY(lock_) = false;  // a wait for writability is pending
  bool readPaused_ GUARDED_BY(lock_) = false;  // no read pending until output drains
  // Where the queue's bytes the peer did not ask for lie, counted from the
  // first byte ever queued (head_ is out_[outStart_]'s place).
  struct TSpan {
    std::uint64_t begin, end;
  };
  std::deque<TSpan> unasked_ GUARDED_BY(lock_);
  std::size_t unaskedBytes_ GUARDED_BY(lock_) = 0;  // the spans' sizes
  std::uint64_t head_ GUARDED_BY(lock_) = 0;
  bool slow_ GUARDED_BY(lock_) = false;  // unasked output above SlowOutputBytes
  std::chrono::steady_clock::time_point slowSince_ GUARDED_BY(lock_);
  bool stalled_ GUARDED_BY(lock_) = false;  // queued output above SlowOutputBytes
  // When the peer last took a byte, or the queue passed the bound; PeerTook then.
  std::chrono::steady_clock::time_point takenAt_ GUARDED_BY(lock_);
  std::int64_t took_ GUARDED_BY(lock_) = 0;
  std::string cutReason_ GUARDED_BY(lock_);  // set when cut for unread output
};

using TConnectionPtr = std::shared_ptr<TClientConnection>;

struct TLineServerSettings {
  std::string Addr = "0.0.0.0";  // listening address; "0.0.0.0" is every interface
  std::uint16_t Port = 0;        // 0: the system chooses (see LocalPort)
  int ListenBacklog = 0;  // connections the system queues before accept; 0: its maximum
  std::size_t MaxLineLength = 64u << 20;   // longest line a client may send
  std::size_t MaxOutputBytes = 32u << 20;  // output queued for one connection; past it, closed
  std::size_t PauseReadBytes = 4u << 20;   // unread output that pauses a connection's reads
  std::size_t SlowOutputBytes = 8u << 20;  // queued output that may not last SlowOutputTime
  std::chrono::milliseconds SlowOutputTime{60000};
  std::size_t MaxInputBytes = 256u << 20;  // receive buffers of all connections together
  unsigned AcceptRetryMs = 250;            // pause after a failed accept
};

class TLineServer {
 public:
  // Loop: the event loop to run on (not owned; it must be running while the
  // server listens and outlive the server); none: a thread of its own.
  explicit TLineServer(TEventLoopThread* loop = nullptr);
  ~TLineServer();  // Stop()
  TLineServer(const TLineServer&) = delete;
  TLineServer& operator=(const TLineServer&) = delete;

  // Callbacks, set before Start. All run on the I/O thread.
  std::function<void(const TConnectionPtr&)> OnClientConnected;
  std::function<void(const TConnectionPtr&, std::string_view line)> OnLine;
  std::function<void(const TConnectionPtr&)> OnLineOverflow;
  // After the lines of one read of the connection went to OnLine.
  std::function<void(const TConnectionPtr&)> OnLinesRead;
  std::function<void(const TConnectionPtr&)> OnClientClosed;
  // A connection closed for output it did not read, before its
  // OnClientClosed: one line naming the peer and the bound.
  std::function<void(const TConnectionPtr&, const std::string& text)> OnOutputCut;
  // The first accept failure of a run of them, as text.
  std::function<void(const std::string& text)> OnAcceptError;

  // Binds and listens; raises rtl::ESocketError when that fails.
  void Start(const TLineServerSettings& settings);
  // Closes the listener and every connection and stops the I/O thread. From
  // one of the server's own callbacks it closes them at once (their
  // OnClientClosed runs before it returns) and the idle I/O thread is stopped
  // by the next Start, Stop or the destructor on another thread. A loop that
  // was given keeps running; called on another thread, Stop returns once the
  // handlers the closing left on it have run.
  // REQUIRES: the server is not destroyed from its own callbacks; on a given
  // loop, it is destroyed off that loop, or on it outside the server's own
  // callbacks (a task posted to the loop).
  void Stop();
  bool Listening() const { return listening_.load(); }
  std::uint16_t LocalPort() const { return localPort_; }
  std::size_t ClientCount() const { return clientCount_.load(); }
  const TLineServerSettings& Settings() const { return settings_; }
  // Bytes of receive buffers held now and at most since Start (for monitoring).
  std::size_t InputBytes() const { return inputBytes_.load(); }
  std::size_t PeakInputBytes() const { return peakInputBytes_.load(); }

 private:
  friend class TClientConnection;
  struct Impl;
  void Accept();
  void PauseAccept();
  void ResumeAccept();
  void CloseAll();  // I/O thread
  // I/O thread: c closed; Reason: why it was cut for unread output, or empty.
  void Closed(const TConnectionPtr& c, const std::string& reason);
  // I/O thread: brings the count up to date with c's buffer; after growth
  // past the bound, drops the longest unfinished lines until it fits.
  void CountInput(TClientConnection& c);

  std::unique_ptr<TEventLoopThread> ownIo_;
  TEventLoopThread& io_;  // *ownIo_ or the loop given
  std::unique_ptr<Impl> impl_;
  TLineServerSettings settings_;
  std::atomic<bool> listening_{false};
  std::uint16_t localPort_ = 0;
  std::atomic<std::size_t> clientCount_{0};
  std::atomic<std::size_t> inputBytes_{0}, peakInputBytes_{0};
};

}  // namespace net
