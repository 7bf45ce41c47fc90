#include "pellan/SocketStream.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <vector>

namespace pellan {

struct TSocketStream::Address {
  std::vector<std::vector<char>> List;  // sockaddr bytes, in getaddrinfo's order
  std::vector<int> Families;
  size_t Next = 0;
};

// A notifier whose socket was closed is disabled at once but deleted only
// when no event of this stream is on the stack: Qt must not lose a notifier
// while it is emitting.
void TSocketStream::Retire(std::unique_ptr<QSocketNotifier>& Notifier) {
  if (!Notifier) return;
  Notifier->setEnabled(false);
  Notifier->disconnect();
  FRetired.push_back(std::move(Notifier));
}

void TSocketStream::ReleaseRetired() {
  if (FDepth == 0) FRetired.clear();
}

TSocketStream::TSocketStream() : FAddresses(std::make_unique<Address>()), FSelf(std::make_shared<int>(0)) {}

TSocketStream::~TSocketStream() {
  FSelf.reset();
  Close();
  if (FDepth > 0) {
    for (auto& n : FRetired) n.release()->deleteLater();
  }
  FRetired.clear();
}

bool TSocketStream::Open(const std::string& Host, int Port) {
  Close();
  FAddresses = std::make_unique<Address>();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string port = std::to_string(Port);
  const int rc = ::getaddrinfo(Host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) {
    FLastError = rc == EAI_SYSTEM ? errno : EHOSTUNREACH;
    return false;
  }
  for (addrinfo* a = res; a; a = a->ai_next) {
    const char* p = reinterpret_cast<const char*>(a->ai_addr);
    FAddresses->List.emplace_back(p, p + a->ai_addrlen);
    FAddresses->Families.push_back(a->ai_family);
  }
  ::freeaddrinfo(res);
  return StartConnect();
}

bool TSocketStream::StartConnect() {
  while (FAddresses->Next < FAddresses->List.size()) {
    const size_t i = FAddresses->Next++;
    const auto& addr = FAddresses->List[i];
    int fd = ::socket(FAddresses->Families[i], SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      FLastError = errno;
      continue;
    }
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(addr.data()), static_cast<socklen_t>(addr.size()));
    if (rc != 0 && errno != EINPROGRESS) {
      FLastError = errno;
      ::close(fd);
      continue;
    }
    FFd = fd;
    FConnected = false;
    FPeerClosed = false;
    Watch();
    // Connected or not, the socket turns writable when the connect ends.
    FWriteNotifier->setEnabled(true);
    return true;
  }
  return false;
}

void TSocketStream::Attach(int Fd) {
  Close();
  ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) | O_NONBLOCK);
  FFd = Fd;
  FConnected = true;
  FPeerClosed = false;
  Watch();
}

void TSocketStream::Shutdown() {
  if (FFd >= 0 && FConnected) ::shutdown(FFd, SHUT_WR);
}

void TSocketStream::Watch() {
  ReleaseRetired();
  FGeneration = std::make_shared<int>(0);
  std::weak_ptr<int> self = FSelf;
  FReadNotifier.reset(new QSocketNotifier(FFd, QSocketNotifier::Read));
  FWriteNotifier.reset(new QSocketNotifier(FFd, QSocketNotifier::Write));
  FWriteNotifier->setEnabled(false);
  // The depth counts this stream's events on the stack; the stream itself
  // may be gone when one returns.
  QObject::connect(FReadNotifier.get(), &QSocketNotifier::activated, [this, self] {
    if (self.expired()) return;
    ++FDepth;
    Readable();
    if (self.expired()) return;
    --FDepth;
    ReleaseRetired();
  });
  QObject::connect(FWriteNotifier.get(), &QSocketNotifier::activated, [this, self] {
    if (self.expired()) return;
    ++FDepth;
    Writable();
    if (self.expired()) return;
    --FDepth;
    ReleaseRetired();
  });
}

void TSocketStream::Close() {
  FGeneration.reset();
  Retire(FReadNotifier);
  Retire(FWriteNotifier);
  ReleaseRetired();
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
  FConnected = false;
}

TSendResult TSocketStream::SendBuf(std::string_view Bytes) {
  if (FFd < 0 || !FConnected) return {0, ENOTCONN};
  if (Bytes.empty()) return {0, 0};
  for (;;) {
    const ssize_t n = ::send(FFd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) return {static_cast<size_t>(n), 0};
    if (errno == EINTR) continue;
    const int err = errno == EWOULDBLOCK ? EAGAIN : errno;
    if (err == EAGAIN) FWriteNotifier->setEnabled(true);
    FLastError = err;
    return {0, err};
  }
}

void TSocketStream::ReceiveAll(std::string& Out) {
  if (FFd < 0 || !FConnected) return;
  ++FReads;
  size_t total = 0;
  while (total < MaxReadPerEvent) {
    const size_t chunk = std::min<size_t>(64 * 1024, MaxReadPerEvent - total);
    const size_t old = Out.size();
    Out.resize(old + chunk);
    const ssize_t n = ::recv(FFd, Out.data() + old, chunk, 0);
    if (n > 0) {
      Out.resize(old + static_cast<size_t>(n));
      total += static_cast<size_t>(n);
      continue;
    }
    Out.resize(old);
    if (n == 0) {
      FPeerClosed = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      FLastError = errno;
      FPeerClosed = true;
    }
    break;
  }
}

void TSocketStream::Readable() {
  if (!FConnected) return;
  std::weak_ptr<int> alive = FGeneration;
  const bool closedBefore = FPeerClosed;
  const int errorBefore = FLastError;
  FLastError = 0;
  const unsigned readsBefore = FReads;
  if (OnRead) {
    OnRead(this);
    if (alive.expired()) return;
  }
  // Nobody read: drain, so the level-triggered notifier does not spin.
  if (FReads == readsBefore) {
    std::string scratch;
    ReceiveAll(scratch);
  }
  if (FPeerClosed && !closedBefore) {
    const int err = FLastError;
    Close();
    if (err != 0) {
      if (OnError) OnError(this, err);
    } else if (OnDisconnect) {
      OnDisconnect(this);
    }
    return;
  }
  if (FLastError == 0) FLastError = errorBefore;
}

void TSocketStream::Writable() {
  if (!FConnected) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(FFd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) {
      FLastError = err;
      Close();
      if (StartConnect()) return;  // next address
      Failed(err);
      return;
    }
    FConnected = true;
    FWriteNotifier->setEnabled(false);
    if (OnConnect) OnConnect(this);
    return;
  }
  FWriteNotifier->setEnabled(false);
  if (OnWrite) OnWrite(this);
}

void TSocketStream::Failed(int Error) {
  FLastError = Error;
  Close();
  if (OnError) OnError(this, Error);
}

}  // namespace pellan
