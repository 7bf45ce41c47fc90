#include "pellan/InterProcessTools.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "pellan/MultimediaComun.h"
#include "pellan/SocketStream.h"
#include "platform/rtl/SysUtils.h"

namespace pellan {

namespace {

constexpr size_t kRequestHeader = 12;  // size, pid, text length
constexpr size_t kReplyHeader = 4;     // reply length
constexpr int kListenBacklog = 16;
constexpr int kAcceptsPerEvent = 16;

using Clock = std::chrono::steady_clock;

[[noreturn]] void RaiseOS(const std::string& What, int Error) {
  throw rtl::EOSError(What + ": " + std::strerror(Error), static_cast<unsigned>(Error));
}

// A folder of this user's own that nobody else can enter; created when missing.
void EnsurePrivateFolder(const std::string& Path) {
  if (::mkdir(Path.c_str(), 0700) != 0 && errno != EEXIST) RaiseOS("Cannot create " + Path, errno);
  struct stat st {};
  if (::lstat(Path.c_str(), &st) != 0) RaiseOS("Cannot read " + Path, errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    throw rtl::EOSError("Unsafe folder " + Path + ": not a private folder of this user", EPERM);
}

bool PeerIsSameUser(int Fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

bool FillAddress(const std::string& Path, sockaddr_un& Addr) {
  std::memset(&Addr, 0, sizeof Addr);
  Addr.sun_family = AF_UNIX;
  if (Path.size() >= sizeof Addr.sun_path) return false;
  std::memcpy(Addr.sun_path, Path.c_str(), Path.size() + 1);
  return true;
}

void PutU32(std::string& Out, uint32_t V) {
  char b[4];
  PutInt32(b, static_cast<int32_t>(V));
  Out.append(b, 4);
}

// Listeners of this process, so that a sender on a listener's own thread is
// served without going through the socket (it could not answer itself).
struct LocalListener {
  TMessageCommandsHandler* Handler;
  std::thread::id Thread;
};
rtl::TMutex gLocalLock;
std::map<std::string, LocalListener> gLocal GUARDED_BY(gLocalLock);

int MillisLeft(Clock::time_point Deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool WaitFd(int Fd, short Events, Clock::time_point Deadline) {
  for (;;) {
    pollfd p{Fd, Events, 0};
    const int rc = ::poll(&p, 1, MillisLeft(Deadline));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool WriteAll(int Fd, std::string_view Bytes, Clock::time_point Deadline) {
  while (!Bytes.empty()) {
    const ssize_t n = ::send(Fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      Bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFd(Fd, POLLOUT, Deadline)) continue;
    return false;
  }
  return true;
}

bool ReadExact(int Fd, char* Out, size_t Count, Clock::time_point Deadline) {
  while (Count > 0) {
    const ssize_t n = ::recv(Fd, Out, Count, 0);
    if (n > 0) {
      Out += n;
      Count -= static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitFd(Fd, POLLIN, Deadline)) continue;
    return false;
  }
  return true;
}

enum class Exchange { Answered, NoAnswer, Stale };

Exchange AskListener(const std::string& Path, const std::string& Request, uint32_t Size, std::string& Reply,
                     int TimeoutMs) {
  sockaddr_un addr;
  if (!FillAddress(Path, addr)) return Exchange::NoAnswer;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Exchange::NoAnswer;
  struct Closer {
    int Fd;
    ~Closer() { ::close(Fd); }
  } closer{fd};
  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == ECONNREFUSED || errno == ENOENT) return Exchange::Stale;
    if (errno != EINPROGRESS && errno != EAGAIN) return Exchange::NoAnswer;
    if (!WaitFd(fd, POLLOUT, deadline)) return Exchange::NoAnswer;
  }
  if (!PeerIsSameUser(fd)) return Exchange::NoAnswer;
  if (!WriteAll(fd, Request, deadline)) return Exchange::NoAnswer;
  char head[kReplyHeader];
  if (!ReadExact(fd, head, kReplyHeader, deadline)) return Exchange::NoAnswer;
  const uint32_t length = GetUInt32(head);
  if (length >= Size) return Exchange::NoAnswer;
  std::string reply(length, '\0');
  if (!ReadExact(fd, reply.data(), length, deadline)) return Exchange::NoAnswer;
  Reply.swap(reply);
  return Exchange::Answered;
}

// Listener socket paths of Name, in name order.
std::vector<std::string> Listeners(const std::string& Folder, const std::string& Name) {
  std::vector<std::string> paths;
  const std::string prefix = Name + ".";
  DIR* dir = ::opendir(Folder.c_str());
  if (!dir) return paths;
  while (dirent* e = ::readdir(dir)) {
    const std::string file = e->d_name;
    if (file.size() <= prefix.size() || file.compare(0, prefix.size(), prefix) != 0) continue;
    if (!std::all_of(file.begin() + static_cast<long>(prefix.size()), file.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    paths.push_back(Folder + "/" + file);
  }
  ::closedir(dir);
  std::sort(paths.begin(), paths.end());
  return paths;
}

void RemoveStale(const std::string& Path) {
  struct stat st {};
  if (::lstat(Path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid()) ::unlink(Path.c_str());
}

}  // namespace

std::string InterAppFolder() {
  const char* runtime = ::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    const std::string folder = std::string(runtime) + "/interapp";
    EnsurePrivateFolder(folder);
    return folder;
  }
  const std::string folder = "/tmp/interapp-" + std::to_string(::geteuid());
  EnsurePrivateFolder(folder);
  return folder;
}

std::string InterAppName(const std::string& Service) {
  if (Service.empty() || Service.find('/') != std::string::npos || Service.find('\0') != std::string::npos)
    throw rtl::EArgumentException("Invalid service name \"" + Service + "\"");
  return rtl::AnsiUpperCase(Service) + "InterAppMsg";
}

bool SendInterAppCommand(const std::string& Service, const std::string& Text, std::string& Reply, int MinSize,
                         int TimeoutMs) {
  Reply.clear();
  std::string folder, name;
  try {
    name = InterAppName(Service);
    folder = InterAppFolder();
  } catch (const rtl::Exception&) {
    return false;
  }
  const uint64_t want = std::max<uint64_t>(Text.size() + 1, MinSize > 0 ? static_cast<uint64_t>(MinSize) : 0);
  if (want > kMaxInterAppSize) return false;
  const auto size = static_cast<uint32_t>(want);
  std::string request;
  request.reserve(kRequestHeader + Text.size());
  PutU32(request, size);
  PutU32(request, static_cast<uint32_t>(::getpid()));
  PutU32(request, static_cast<uint32_t>(Text.size()));
  request += Text;

  bool answered = false;
  for (const std::string& path : Listeners(folder, name)) {
    TMessageCommandsHandler* local = nullptr;
    {
      rtl::TMutexLock g(gLocalLock);
      auto it = gLocal.find(path);
      if (it != gLocal.end() && it->second.Thread == std::this_thread::get_id()) local = it->second.Handler;
    }
    if (local) {
      Reply = local->Answer(Text, size);
      answered = true;
      continue;
    }
    std::string reply;
    switch (AskListener(path, request, size, reply, TimeoutMs)) {
      case Exchange::Answered:
        Reply.swap(reply);
        answered = true;
        break;
      case Exchange::Stale:
        RemoveStale(path);
        break;
      case Exchange::NoAnswer:
        break;
    }
  }
  if (!answered) Reply.clear();
  return answered;
}

// ---- TInterAppRequest ----------------------------------------------------------

TInterAppRequest::TState TInterAppRequest::Feed(std::string_view Bytes) {
  if (FState != rqPartial) return FState;
  FIn.append(Bytes);
  if (FIn.size() < kRequestHeader) return FState;
  const uint32_t size = GetUInt32(FIn.data());
  const uint32_t length = GetUInt32(FIn.data() + 8);
  if (size == 0 || size > kMaxInterAppSize) {
    FWhy = "Block size " + std::to_string(size) + " out of range";
    return FState = rqRefused;
  }
  if (length >= size) {
    FWhy = "Text of " + std::to_string(length) + " bytes does not fit a block of " + std::to_string(size);
    return FState = rqRefused;
  }
  if (FIn.size() < kRequestHeader + length) return FState;
  FSize = size;
  FIn.resize(kRequestHeader + length);
  return FState = rqComplete;
}

std::string TInterAppRequest::Text() const {
  return FState == rqComplete ? FIn.substr(kRequestHeader) : std::string();
}

// ---- TMessageCommandsHandler ----------------------------------------------------

struct TMessageCommandsHandler::Client {
  TSocketStream Stream;
  TInterAppRequest Request;
  std::string Out;
  size_t Sent = 0;
  bool Complete = false;  // the whole request is in
  bool Done = false;
  std::unique_ptr<QTimer> Timer;
};

TMessageCommandsHandler::TMessageCommandsHandler(TCommands* Commands, const std::string& Service)
    : FCommands(Commands), FContext(std::make_unique<QObject>()) {
  const std::string folder = InterAppFolder();
  FPath = folder + "/" + InterAppName(Service) + "." + std::to_string(::getpid());
  sockaddr_un addr;
  if (!FillAddress(FPath, addr)) throw rtl::EOSError("Socket path too long: " + FPath, ENAMETOOLONG);
  FFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (FFd < 0) RaiseOS("Cannot create socket", errno);
  // A file under this process's id is left over from an earlier process.
  RemoveStale(FPath);
  if (::bind(FFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(FFd, kListenBacklog) != 0) {
    const int err = errno;
    ::close(FFd);
    RaiseOS("Cannot listen on " + FPath, err);
  }
  ::chmod(FPath.c_str(), 0600);
  FNotifier = new QSocketNotifier(FFd, QSocketNotifier::Read, FContext.get());
  QObject::connect(FNotifier, &QSocketNotifier::activated, FContext.get(), [this] { Accept(); });
  rtl::TMutexLock g(gLocalLock);
  gLocal[FPath] = LocalListener{this, std::this_thread::get_id()};
}

TMessageCommandsHandler::~TMessageCommandsHandler() {
  {
    rtl::TMutexLock g(gLocalLock);
    gLocal.erase(FPath);
  }
  FClients.clear();
  FContext.reset();
  ::close(FFd);
  ::unlink(FPath.c_str());
}

void TMessageCommandsHandler::Log(const std::string& Line) {
  if (OnLog) OnLog(Line);
}

std::string TMessageCommandsHandler::Answer(const std::string& Text, uint32_t Size) {
  // The text ends at its first zero byte.
  const std::string command = Text.substr(0, Text.find('\0'));
  if (OnReceived) OnReceived(command);
  FCommands->ExecuteText(command);
  std::string reply;
  const rtl::TStringList& replies = FCommands->Replies();
  for (int i = 0; i < replies.Count(); ++i) reply += replies.Strings(i) + "\r\n";
  if (Size == 0) return std::string();
  if (reply.size() > Size - 1) reply.resize(Size - 1);
  return reply;
}

void TMessageCommandsHandler::Accept() {
  for (int i = 0; i < kAcceptsPerEvent; ++i) {
    const int fd = ::accept4(FFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (!PeerIsSameUser(fd)) {
      ucred cred{};
      socklen_t len = sizeof cred;
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len);
      Log("Refused a peer of user " + std::to_string(cred.uid));
      ::close(fd);
      continue;
    }
    auto client = std::make_unique<Client>();
    Client* c = client.get();
    c->Stream.Attach(fd);
    c->Stream.OnRead = [this, c](TSocketStream*) { ClientReadable(c); };
    c->Stream.OnDisconnect = [this, c](TSocketStream*) {
      if (!c->Complete) Refuse(c, "Truncated message");
      else Finish(c);
    };
    c->Stream.OnError = [this, c](TSocketStream*, int) { Finish(c); };
    c->Stream.OnWrite = [this, c](TSocketStream*) { Finish(c); };
    c->Timer = std::make_unique<QTimer>();
    c->Timer->setSingleShot(true);
    QObject::connect(c->Timer.get(), &QTimer::timeout, FContext.get(), [this, c] {
      if (!c->Complete) Refuse(c, "No whole message within the time-out");
    });
    c->Timer->start(RequestTimeoutMs);
    FClients.push_back(std::move(client));
  }
}

void TMessageCommandsHandler::ClientReadable(Client* C) {
  std::string bytes;
  C->Stream.ReceiveAll(bytes);
  if (C->Complete || C->Done) return;
  switch (C->Request.Feed(bytes)) {
    case TInterAppRequest::rqPartial: return;
    case TInterAppRequest::rqRefused: return Refuse(C, C->Request.Why());
    case TInterAppRequest::rqComplete: break;
  }
  C->Complete = true;
  C->Timer->stop();
  RunPending();
}

void TMessageCommandsHandler::RunPending() {
  // One command text at a time: a command may run the event loop meanwhile.
  if (FBusy) return;
  FBusy = true;
  struct Idle {
    bool& Busy;
    ~Idle() { Busy = false; }
  } idle{FBusy};
  for (bool again = true; again;) {
    again = false;
    for (auto& owned : FClients) {
      Client* c = owned.get();
      if (!c->Complete || c->Done || !c->Out.empty()) continue;
      const std::string reply = Answer(c->Request.Text(), c->Request.Size());
      PutU32(c->Out, static_cast<uint32_t>(reply.size()));
      c->Out += reply;
      Finish(c);
      again = true;
      break;  // FClients may have changed while the command ran
    }
  }
}

void TMessageCommandsHandler::Refuse(Client* C, const std::string& Why) {
  Log(Why + "; message refused");
  C->Out.clear();
  C->Done = true;
  Finish(C);
}

// Sends what is left of the reply; once all is out (or the peer is gone) the
// client is closed and dropped from the next event-loop pass.
void TMessageCommandsHandler::Finish(Client* C) {
  while (!C->Done && C->Sent < C->Out.size()) {
    const TSendResult r = C->Stream.SendBuf(std::string_view(C->Out).substr(C->Sent));
    if (r.Error == EAGAIN) return;  // OnWrite comes back here
    if (r.Error != 0 || r.Sent == 0) break;
    C->Sent += r.Sent;
  }
  if (!C->Done && C->Out.empty()) return;  // the reply is not made yet
  C->Done = true;
  C->Stream.Close();
  if (C->Timer) C->Timer->stop();
  QTimer::singleShot(0, FContext.get(), [this] {
    FClients.remove_if([](const std::unique_ptr<Client>& c) { return c->Done; });
  });
}

// ---- TInterAppNotifier ---------------------------------------------------------

TInterAppNotifier::TInterAppNotifier(int MinSize, int TimeoutMs)
    : FMinSize(MinSize), FTimeoutMs(TimeoutMs), FThread([this] { Run(); }) {}

TInterAppNotifier::~TInterAppNotifier() {
  {
    rtl::TMutexLock g(FLock);
    FStop = true;
    FQueue.clear();
  }
  FWake.NotifyAll();
  FThread.join();
}

void TInterAppNotifier::Post(const std::string& Service, const std::string& Text) {
  {
    rtl::TMutexLock g(FLock);
    FQueue.emplace_back(Service, Text);
  }
  FWake.NotifyAll();
}

bool TInterAppNotifier::Drain(int TimeoutMs) {
  rtl::TMutexLock g(FLock);
  return FWake.WaitFor(FLock, std::chrono::milliseconds(TimeoutMs), [this]() REQUIRES(FLock) { return FQueue.empty() && !FSending; });
}

void TInterAppNotifier::Run() {
  rtl::TMutexLock g(FLock);
  for (;;) {
    FWake.Wait(FLock, [this]() REQUIRES(FLock) { return FStop || !FQueue.empty(); });
    if (FStop) return;
    auto item = std::move(FQueue.front());
    FQueue.pop_front();
    FSending = true;
    g.Unlock();
    std::string reply;
    SendInterAppCommand(item.first, item.second, reply, FMinSize, FTimeoutMs);
    g.Lock();
    FSending = false;
    FWake.NotifyAll();
  }
}

}  // namespace pellan
