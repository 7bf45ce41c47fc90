#include "platform/net/LineServer.h"

#include <linux/sockios.h>
#include <malloc.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <future>
#include <optional>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/net/LineBuffer.h"
#include "platform/rtl/SysUtils.h"

namespace net {

using asio::ip::tcp;

namespace {
std::atomic<std::uint64_t> nextConnectionId{1};

// Sends what the socket takes now. Returns the bytes sent, or -1 on a
// failure other than a full socket buffer.
long SendSome(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      return -1;
    }
  }
  return static_cast<long>(done);
}
}  // namespace

// Each client socket stays in the loop's own epoll set with a read pending
// on it. The read takes what arrived into a small buffer of the connection;
// the bytes go into the line buffer at once, in the handler, so no read is
// ever pending on the line buffer itself and the server may cut any
// connection's buffer between two wake-ups. The socket also reports the
// peer's end (EPOLLRDHUP): a short read waits for the next edge unless the
// wake-up it answered saw that end too, which raises no further edge; then
// the next read tries the socket before it waits. A request costs one
// wake-up, one receive and a send.
constexpr std::size_t kStagingBytes = 4096;
constexpr int kMaxReadRounds = 16;  // reads straight into the buffer per wake-up
// An output buffer larger than this is freed once its queue is gone; after
// one of at least kTrimAfterBytes the allocator's free pages are returned.
constexpr std::size_t kKeptOutputBytes = 64u << 10;
constexpr std::size_t kTrimAfterBytes = 1u << 20;

namespace {
using TDescriptorState = std::remove_pointer_t<asio::detail::reactor::per_descriptor_data>;

// Three private members of asio's epoll reactor (1.22), reached the way the
// language leaves open: a member pointer named in an explicit instantiation.
template <class Tag, typename Tag::type M>
struct TMemberOf {
  friend typename Tag::type Member(Tag) { return M; }
};
struct TEpollFd {
  using type = int asio::detail::epoll_reactor::*;
  friend type Member(TEpollFd);
};
struct TRegisteredEvents {
  using type = std::uint32_t TDescriptorState::*;
  friend type Member(TRegisteredEvents);
};
struct TReadyEvents {
  using type = unsigned int asio::detail::scheduler_operation::*;
  friend type Member(TReadyEvents);
};
template struct TMemberOf<TEpollFd, &asio::detail::epoll_reactor::epoll_fd_>;
template struct TMemberOf<TRegisteredEvents, &asio::detail::epoll_reactor::descriptor_state::registered_events_>;
template struct TMemberOf<TReadyEvents, &asio::detail::scheduler_operation::task_result_>;

// The events of the last wake-up the reactor reported for a descriptor.
unsigned int ReadyEvents(TDescriptorState* d) {
  // The state's base is private: only a C-style cast reaches it.
  return ((asio::detail::scheduler_operation*)d)->*Member(TReadyEvents{});  // NOLINT
}

// Adds EPOLLRDHUP to the descriptor's registration, kept through the
// reactor's own later changes of it. I/O thread. False when it could not.
bool ReportPeerEnd(asio::detail::epoll_reactor& reactor, int fd, TDescriptorState* d) {
  std::uint32_t& registered = d->*Member(TRegisteredEvents{});
  if (registered == 0) return false;
  epoll_event ev{};
  ev.events = registered | EPOLLRDHUP;
  ev.data.ptr = d;
  if (::epoll_ctl(reactor.*Member(TEpollFd{}), EPOLL_CTL_MOD, fd, &ev) != 0) return false;
  registered = ev.events;
  return true;
}

// The socket with its place in the loop's reactor in reach.
class TSocket : public tcp::socket {
 public:
  explicit TSocket(tcp::socket s) : tcp::socket(std::move(s)) {}
  asio::detail::reactor::per_descriptor_data& ReactorData() { return impl_.get_implementation().reactor_data_; }
};

// The pending read of a connection, kept in the reactor's queue for its
// socket. A short read drains the socket unless the peer's end came in the
// same wake-up (or is not reported): that end raises no further edge.
class TReadOp : public asio::detail::reactor_op {
 public:
  using TDone = void (*)(TClientConnection&, const asio::error_code&, std::size_t);
  TReadOp(char* data, std::size_t size, TDone done)
      : reactor_op(asio::error_code(), &Perform, &Complete), data_(data), size_(size), done_(done) {}
  int fd = -1;
  TDescriptorState* state = nullptr;  // set when the socket reports the peer's end
  std::shared_ptr<TClientConnection> owner;  // while pending

 private:
  static status Perform(reactor_op* base) {
    auto* o = static_cast<TReadOp*>(base);
    for (;;) {
      ssize_t n = ::recv(o->fd, o->data_, o->size_, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return not_done;
      if (n < 0) {
        o->ec_ = asio::error_code(errno, asio::error::get_system_category());
        o->bytes_transferred_ = 0;
        return done;
      }
      o->ec_ = n == 0 ? asio::error::eof : asio::error_code();
      o->bytes_transferred_ = static_cast<std::size_t>(n);
      const bool shortRead = n > 0 && static_cast<std::size_t>(n) < o->size_;
      if (shortRead && o->state && !(ReadyEvents(o->state) & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
        return done_and_exhausted;
      return done;
    }
  }
  static void Complete(void* running, asio::detail::operation* base, const asio::error_code&, std::size_t) {
    auto* o = static_cast<TReadOp*>(base);
    std::shared_ptr<TClientConnection> c = std::move(o->owner);
    // Without a running loop the loop is being destroyed: the op is let go.
    if (running && c) o->done_(*c, o->ec_, o->bytes_transferred_);
  }
  char* data_;
  std::size_t size_;
  TDone done_;
};
}  // namespace

struct TClientConnection::Impl {
  Impl(asio::any_io_executor e, tcp::socket s, std::size_t maxLine, std::weak_ptr<int> l)
      : ex(std::move(e)),
        socket(TSocket(std::move(s))),
        fd(socket->native_handle()),
        buffer(maxLine),
        read(staging, sizeof staging, &ReadDone),
        life(std::move(l)) {}
  static void ReadDone(TClientConnection& c, const asio::error_code& ec, std::size_t n);
  asio::any_io_executor ex;
  // Closed and destroyed on the I/O thread, under lock_, while the loop runs.
  std::optional<TSocket> socket;
  int fd = -1;  // the socket's descriptor; -1 once closed (under lock_)
  TLineBuffer buffer;
  char staging[kStagingBytes];
  TReadOp read;
  bool peerEndAsked = false;  // the socket was asked to report the peer's end
  asio::detail::reactor* reactor = nullptr;  // the loop's, once a read started
  // The slow-peer bound's clock (I/O thread; made on first use, gone at the close).
  std::optional<asio::steady_timer> slowTimer;
  bool slowArmed = false;
  std::weak_ptr<int> life;  // the server's
};

struct TLineServer::Impl {
  explicit Impl(asio::io_context& io) : acceptor(io), acceptRetry(io) {}
  tcp::acceptor acceptor;
  std::unordered_map<std::uint64_t, TConnectionPtr> clients;  // I/O thread only
  // I/O thread only:
  asio::steady_timer acceptRetry;
  bool acceptPaused = false;   // waiting for a connection to close or the timer
  bool acceptFailing = false;  // the last accept failed (reported once)
  bool closingAll = false;
  // Handlers that may run after the server is gone (on a loop that goes on)
  // check it first.
  std::shared_ptr<int> life = std::make_shared<int>(0);
};

// ---------------------------------------------------------------- connection

TClientConnection::TClientConnection(TLineServer* server, std::unique_ptr<Impl> impl)
    : server_(server), impl_(std::move(impl)) {}

TClientConnection::~TClientConnection() = default;

std::size_t TClientConnection::QueuedBytes() const {
  rtl::TMutexLock g(lock_);
  return out_.size() - outStart_;
}

bool TClientConnection::ReadPaused() const {
  rtl::TMutexLock g(lock_);
  return readPaused_;
}

std::size_t TClientConnection::Unread() const { return out_.size() - outStart_ + held_; }

bool TClientConnection::OutputFull() const {
  rtl::TMutexLock g(lock_);
  return Unread() >= server_->settings_.PauseReadBytes;
}

void TClientConnection::SetHeldOutput(std::size_t bytes) {
  rtl::TMutexLock g(lock_);
  held_ = bytes;
  ResumeReadIfDrained();
}

void TClientConnection::ResumeReadIfDrained() {
  if (!readPaused_ || Unread() >= server_->settings_.PauseReadBytes) return;
  readPaused_ = false;
  asio::post(impl_->ex, [self = shared_from_this()] {
    if (!self->impl_->life.expired()) self->StartRead();
  });
}

bool TClientConnection::PauseReadWhileOutputFull() {
  rtl::TMutexLock g(lock_);
  if (Unread() < server_->settings_.PauseReadBytes) return false;
  // Flush starts the next read once the peer took enough.
  readPaused_ = true;
  return true;
}

bool TClientConnection::Send(std::string_view bytes) { return Queue(bytes, false); }

bool TClientConnection::SendAsked(std::string_view bytes) { return Queue(bytes, true); }

std::size_t TClientConnection::UnaskedQueued() const {
  if (unasked_.empty()) return 0;
  const TSpan& first = unasked_.front();
  return unaskedBytes_ - static_cast<std::size_t>(head_ > first.begin ? head_ - first.begin : 0);
}

bool TClientConnection::Queue(std::string_view bytes, bool asked) {
  rtl::TMutexLock g(lock_);
  if (closed_.load()) return false;
  if (out_.size() == outStart_) {
    long n = SendSome(impl_->fd, bytes.data(), bytes.size());
    if (n < 0) {
      Shutdown();
      return false;
    }
    if (static_cast<std::size_t>(n) == bytes.size()) return true;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    out_.clear();
    outStart_ = 0;
  }
  // One line of any size may wait alone; the bound is on what piles up
  // behind it, of what the peer did not ask for.
  const std::size_t unasked = UnaskedQueued();
  if (!asked && unasked > 0 && unasked + bytes.size() > server_->settings_.MaxOutputBytes) {
    Cut(std::to_string(unasked + bytes.size()) + " bytes of output not read, past the bound of " +
        std::to_string(server_->settings_.MaxOutputBytes));
    return false;
  }
  if (!asked) {
    const std::uint64_t begin = head_ + (out_.size() - outStart_);
    unasked_.push_back({begin, begin + bytes.size()});
    unaskedBytes_ += bytes.size();
  }
  out_.append(bytes);
  NoteQueueGrew();
  if (!waiting_) {
    waiting_ = true;
    WaitWritable();
  }
  return true;
}

void TClientConnection::WaitWritable() {
  if (closed_.load()) return;
  // The socket's asio object belongs to the I/O thread.
  asio::post(impl_->ex, [self = shared_from_this()] {
    rtl::TMutexLock g(self->lock_);
    if (self->closed_.load() || !self->impl_->socket || self->impl_->life.expired()) return;
    self->impl_->socket->async_wait(tcp::socket::wait_write, [self](const asio::error_code& ec) {
      if (ec == asio::error::operation_aborted || self->impl_->life.expired()) return;
      self->OnWritable();
    });
  });
}

void TClientConnection::OnWritable() {
  rtl::TMutexLock g(lock_);
  if (!waiting_ || closed_.load()) return;
  Flush();
}

void TClientConnection::Flush() {
  if (closed_.load()) return;
  long n = SendSome(impl_->fd, out_.data() + outStart_, out_.size() - outStart_);
  if (n < 0) {
    waiting_ = false;
    Shutdown();
    return;
  }
  outStart_ += static_cast<std::size_t>(n);
  NoteTaken(static_cast<std::size_t>(n));
  ResumeReadIfDrained();
  if (outStart_ == out_.size()) {
    ReleaseOutput();
    waiting_ = false;
    return;
  }
  if (outStart_ > 65536 && outStart_ > out_.size() / 2) {
    out_.erase(0, outStart_);
    outStart_ = 0;
  }
  WaitWritable();
}

void TClientConnection::NoteQueueGrew() {
  const std::size_t bound = server_->settings_.SlowOutputBytes;
  const bool slow = !slow_ && UnaskedQueued() > bound;
  const bool stalled = !stalled_ && out_.size() - outStart_ > bound;
  if (!slow && !stalled) return;
  const auto now = std::chrono::steady_clock::now();
  if (slow) {
    slow_ = true;
    slowSince_ = now;
  }
  if (stalled) {
    stalled_ = true;
    takenAt_ = now;
    took_ = PeerTook();
  }
  asio::post(impl_->ex, [self = shared_from_this()] {
    if (!self->impl_->life.expired()) self->ArmSlowTimer();
  });
}

void TClientConnection::NoteTaken(std::size_t n) {
  head_ += n;
  while (!unasked_.empty() && unasked_.front().end <= head_) {
    unaskedBytes_ -= static_cast<std::size_t>(unasked_.front().end - unasked_.front().begin);
    unasked_.pop_front();
  }
  const std::size_t bound = server_->settings_.SlowOutputBytes;
  if (slow_ && UnaskedQueued() <= bound) slow_ = false;
  if (stalled_ && out_.size() - outStart_ <= bound) stalled_ = false;
}

std::int64_t TClientConnection::PeerTook() const {
  int inKernel = 0;
  if (impl_->fd < 0 || ::ioctl(impl_->fd, SIOCOUTQ, &inKernel) != 0) inKernel = 0;
  return static_cast<std::int64_t>(head_) - inKernel;
}

void TClientConnection::ArmSlowTimer() {
  if (impl_->slowArmed || closed_.load()) return;
  std::chrono::steady_clock::time_point deadline;
  {
    rtl::TMutexLock g(lock_);
    if ((!slow_ && !stalled_) || !impl_->socket) return;
    const auto limit = server_->settings_.SlowOutputTime;
    const auto since = slow_ && stalled_ ? std::min(slowSince_, takenAt_) : slow_ ? slowSince_ : takenAt_;
    deadline = since + limit;
  }
  if (!impl_->slowTimer) impl_->slowTimer.emplace(impl_->ex);
  impl_->slowArmed = true;
  impl_->slowTimer->expires_at(deadline);
  impl_->slowTimer->async_wait([self = shared_from_this()](const asio::error_code& ec) {
    self->impl_->slowArmed = false;
    if (ec == asio::error::operation_aborted || self->impl_->life.expired()) return;
    self->CheckSlow();
  });
}

void TClientConnection::CheckSlow() {
  {
    rtl::TMutexLock g(lock_);
    if (closed_.load() || (!slow_ && !stalled_)) return;
    const auto limit = server_->settings_.SlowOutputTime;
    const auto now = std::chrono::steady_clock::now();
    const std::string bound = std::to_string(server_->settings_.SlowOutputBytes);
    if (slow_ && now - slowSince_ >= limit) {
      Cut("more than " + bound + " bytes of output not read for " + std::to_string(limit.count()) + " ms");
      return;
    }
    if (stalled_ && now - takenAt_ >= limit && PeerTook() == took_) {
      Cut("more than " + bound + " bytes of output waiting and none read for " + std::to_string(limit.count()) +
          " ms");
      return;
    }
  }
  {
    // The peer took bytes (those the system holds count): its clock starts again.
    rtl::TMutexLock g(lock_);
    if (stalled_ && std::chrono::steady_clock::now() - takenAt_ >= server_->settings_.SlowOutputTime) {
      takenAt_ = std::chrono::steady_clock::now();
      took_ = PeerTook();
    }
  }
  // Or the queue fell below a bound and passed it again since the clock began.
  ArmSlowTimer();
}

void TClientConnection::ReleaseOutput() {
  const std::size_t capacity = out_.capacity();
  head_ += out_.size() - outStart_;
  unasked_.clear();
  unaskedBytes_ = 0;
  out_.clear();
  outStart_ = 0;
  if (capacity <= kKeptOutputBytes) return;
  std::string().swap(out_);
  if (capacity >= kTrimAfterBytes) asio::post(impl_->ex, [] { ::malloc_trim(0); });
}

void TClientConnection::Cut(std::string reason) {
  if (closed_.load()) return;
  cutReason_ = "peer " + peerAddr_ + ":" + peerPort_ + " closed: " + std::move(reason);
  Shutdown();
}

void TClientConnection::Shutdown() {
  // Under lock_: no thread sends on the descriptor once closed_ is set.
  if (closed_.exchange(true)) return;
  slow_ = stalled_ = false;
  ReleaseOutput();
  asio::post(impl_->ex, [self = shared_from_this()] { self->CloseNow(); });
}

void TClientConnection::Close() {
  rtl::TMutexLock g(lock_);
  Shutdown();
}

void TClientConnection::CloseNow() {
  std::string reason;
  {
    rtl::TMutexLock g(lock_);
    closed_.store(true);
    slow_ = stalled_ = false;
    ReleaseOutput();
    reason = std::move(cutReason_);
    waiting_ = false;
    impl_->slowTimer.reset();
    if (impl_->socket) {
      // The pending read ends with operation_aborted.
      asio::error_code ignored;
      impl_->socket->close(ignored);
      impl_->socket.reset();
      impl_->fd = -1;
    }
  }
  ReleaseInput();
  if (!notified_) {
    notified_ = true;
    server_->Closed(shared_from_this(), reason);
  }
}

void TClientConnection::StartRead() {
  if (closed_.load() || !impl_->socket) return;
  TReadOp& op = impl_->read;
  op.fd = impl_->fd;
  op.owner = shared_from_this();
  op.ec_ = asio::error_code();
  op.bytes_transferred_ = 0;
  // the registry's look-up takes its lock: once per connection
  if (!impl_->reactor)
    impl_->reactor = &asio::use_service<asio::detail::reactor>(asio::query(impl_->ex, asio::execution::context));
  auto& reactor = *impl_->reactor;
  if (!impl_->peerEndAsked) {
    impl_->peerEndAsked = true;
    if (ReportPeerEnd(reactor, impl_->fd, impl_->socket->ReactorData())) op.state = impl_->socket->ReactorData();
  }
  reactor.start_op(asio::detail::reactor::read_op, impl_->fd, impl_->socket->ReactorData(), &op, true, true);
}

void TClientConnection::Impl::ReadDone(TClientConnection& c, const asio::error_code& ec, std::size_t n) {
  if (ec == asio::error::operation_aborted || c.impl_->life.expired() || c.closed_.load()) return;
  if (ec || n == 0) {
    c.CloseNow();
    return;
  }
  c.OnRead(n);
}

void TClientConnection::OnRead(std::size_t n) {
  TConnectionPtr self = shared_from_this();
  TLineServer& s = *server_;
  TLineBuffer& b = impl_->buffer;
  // Two pointers: held in the function objects without an allocation.
  const std::function<void(std::string_view)> onLine = [this, &self](std::string_view line) {
    if (!closed_.load() && server_->OnLine) server_->OnLine(self, line);
  };
  const std::function<void()> onOverflow = [this, &self] {
    if (!closed_.load() && server_->OnLineOverflow) server_->OnLineOverflow(self);
  };
  reading_ = true;
  // What the read took, into the line buffer.
  const char* from = impl_->staging;
  for (std::size_t left = n; left > 0 && !closed_.load();) {
    b.WritePtr();
    s.CountInput(*this);
    if (closed_.load()) break;
    const std::size_t part = std::min(left, b.WriteRoom());
    std::memcpy(b.WritePtr(), from, part);
    b.Commit(part, onLine, onOverflow);
    s.CountInput(*this);
    from += part;
    left -= part;
  }
  // A full read may have left more: straight into the line buffer.
  bool again = n == sizeof impl_->staging;
  for (int round = 0; again && round < kMaxReadRounds && !closed_.load() && !OutputFull(); ++round) {
    b.WritePtr();
    s.CountInput(*this);
    if (closed_.load()) break;
    char* p = b.WritePtr();
    std::size_t room = b.WriteRoom();
    ssize_t got = ::recv(impl_->fd, p, room, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) {
      CloseNow();
      break;
    }
    again = static_cast<std::size_t>(got) == room;
    b.Commit(static_cast<std::size_t>(got), onLine, onOverflow);
    s.CountInput(*this);
  }
  if (!closed_.load() && s.OnLinesRead) s.OnLinesRead(self);
  reading_ = false;
  if (closed_.load()) {
    ReleaseInput();
    return;
  }
  if (PauseReadWhileOutputFull()) return;
  StartRead();
}

void TClientConnection::ReleaseInput() {
  // Nothing counted (closed before): the server, which may be gone, is left alone.
  if (counted_ > 0) server_->inputBytes_.fetch_sub(counted_);
  counted_ = 0;
  if (!reading_) impl_->buffer.Release();
}

// ---------------------------------------------------------------- server

TLineServer::TLineServer(TEventLoopThread* loop)
    : ownIo_(loop ? nullptr : std::make_unique<TEventLoopThread>("net-io")),
      io_(loop ? *loop : *ownIo_),
      impl_(std::make_unique<Impl>(io_.Context())) {}

TLineServer::~TLineServer() {
  Stop();
}

void TLineServer::Start(const TLineServerSettings& settings) {
  if (listening_.load()) return;
  // A loop of its own left idle by a Stop from inside is ended first.
  if (ownIo_ && io_.Running() && !io_.InLoopThread()) io_.Stop();
  settings_ = settings;
  try {
    tcp::endpoint ep(asio::ip::make_address(settings.Addr), settings.Port);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(ep);
    // A burst of clients waits in the queue instead of retrying its connects.
    impl_->acceptor.listen(settings.ListenBacklog > 0 ? settings.ListenBacklog
                                                      : asio::socket_base::max_listen_connections);
    localPort_ = impl_->acceptor.local_endpoint().port();
  } catch (const std::exception& e) {
    asio::error_code ignored;
    impl_->acceptor.close(ignored);
    throw rtl::ESocketError(e.what());
  }
  peakInputBytes_.store(inputBytes_.load());
  listening_.store(true);
  if (ownIo_) io_.Start();
  // On a given loop the server may be stopped and gone before a posted
  // start of accepting runs.
  if (io_.InLoopThread()) {
    Accept();
  } else {
    io_.Post([this, life = std::weak_ptr<int>(impl_->life)] {
      if (!life.expired()) Accept();
    });
  }
}

void TLineServer::Accept() {
  impl_->acceptor.async_accept([this, life = std::weak_ptr<int>(impl_->life)](const asio::error_code& ec,
                                                                                tcp::socket socket) {
    if (ec == asio::error::operation_aborted || life.expired() || !impl_->acceptor.is_open()) return;
    if (ec) {
      // Retrying at once would spin while the cause lasts (no descriptors left).
      if (!impl_->acceptFailing && OnAcceptError) OnAcceptError("accept failed: " + ec.message());
      impl_->acceptFailing = true;
      PauseAccept();
      return;
    }
    impl_->acceptFailing = false;
    asio::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    tcp::endpoint peer = socket.remote_endpoint(ignored);
    auto ci = std::make_unique<TClientConnection::Impl>(impl_->acceptor.get_executor(), std::move(socket),
                                                        settings_.MaxLineLength, impl_->life);
    TConnectionPtr c(new TClientConnection(this, std::move(ci)));
    c->id_ = nextConnectionId.fetch_add(1);
    c->peerAddr_ = peer.address().to_string();
    c->peerPort_ = std::to_string(peer.port());
    impl_->clients.emplace(c->id_, c);
    clientCount_.fetch_add(1);
    CountInput(*c);
    if (OnClientConnected) OnClientConnected(c);
    c->StartRead();
    Accept();
  });
}

void TLineServer::PauseAccept() {
  impl_->acceptPaused = true;
  impl_->acceptRetry.expires_after(std::chrono::milliseconds(settings_.AcceptRetryMs));
  impl_->acceptRetry.async_wait([this, life = std::weak_ptr<int>(impl_->life)](const asio::error_code& ec) {
    if (!ec && !life.expired()) ResumeAccept();
  });
}

void TLineServer::ResumeAccept() {
  if (!impl_->acceptPaused || !impl_->acceptor.is_open()) return;
  impl_->acceptPaused = false;
  impl_->acceptRetry.cancel();
  Accept();
}

void TLineServer::CountInput(TClientConnection& c) {
  if (c.closed_.load() && c.counted_ == 0) return;
  std::size_t now = c.impl_->buffer.Capacity();
  std::size_t before = c.counted_;
  c.counted_ = now;
  if (now <= before) {
    inputBytes_.fetch_sub(before - now);
    return;
  }
  std::size_t total = inputBytes_.fetch_add(now - before) + (now - before);
  // Only growth checks the bound: idle buffers alone never drop a line.
  while (total > settings_.MaxInputBytes) {
    TClientConnection* victim = nullptr;
    std::size_t longest = 0;
    for (const auto& [id, other] : impl_->clients) {
      std::size_t pending = other->impl_->buffer.Pending();
      if (pending > longest && !other->closed_.load()) {
        longest = pending;
        victim = other.get();
      }
    }
    if (!victim) break;
    victim->impl_->buffer.DropLine();
    std::size_t was = victim->counted_;
    victim->counted_ = victim->impl_->buffer.Capacity();
    total = inputBytes_.fetch_sub(was - victim->counted_) - (was - victim->counted_);
    if (OnLineOverflow) OnLineOverflow(victim->shared_from_this());
  }
  std::size_t peak = peakInputBytes_.load();
  while (total > peak && !peakInputBytes_.compare_exchange_weak(peak, total)) {
  }
}

void TLineServer::Closed(const TConnectionPtr& c, const std::string& reason) {
  if (impl_->clients.erase(c->Id()) == 0) return;
  clientCount_.fetch_sub(1);
  // A descriptor came free.
  ResumeAccept();
  if (!reason.empty() && OnOutputCut) OnOutputCut(c, reason);
  if (OnClientClosed) OnClientClosed(c);
  // The owner's data may hold the connection: let go of it.
  c->UserData.reset();
}

void TLineServer::CloseAll() {
  if (impl_->closingAll) return;
  impl_->closingAll = true;
  asio::error_code ignored;
  impl_->acceptor.close(ignored);
  impl_->acceptRetry.cancel();
  impl_->acceptPaused = false;
  impl_->acceptFailing = false;
  listening_.store(false);
  auto clients = impl_->clients;
  for (auto& [id, c] : clients) c->CloseNow();
  impl_->closingAll = false;
}

void TLineServer::Stop() {
  if (!io_.Running()) {
    // A given loop already stopped: nothing runs the server's handlers.
    if (!ownIo_) CloseAll();
    return;
  }
  if (io_.InLoopThread()) {
    CloseAll();
    return;
  }
  std::promise<void> done;
  io_.Post([this, &done] {
    CloseAll();
    // The handlers the closing cancelled run before this one.
    io_.Post([&done] { done.set_value(); });
  });
  done.get_future().wait();
  if (ownIo_) io_.Stop();
}

}  // namespace net
