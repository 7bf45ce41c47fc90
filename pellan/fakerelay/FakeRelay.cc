#include "pellan/fakerelay/FakeRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <stdexcept>

namespace pellan {

struct TFakeRelay::Conn {
  int Fd = -1;
  std::string In;
  size_t Parsed = 0;
  std::vector<TMMPacket> Frames;
  std::string Out;
  bool Closed = false;
  bool PeerEnded = false;       // the client closed its sending side
  bool CloseRequested = false;  // by Close: after the pending output
  int32_t MemberId = 0;
  std::string Name;
  std::string Description;
};

TFakeRelay::TFakeRelay() = default;

TFakeRelay::~TFakeRelay() { Stop(); }

uint16_t TFakeRelay::Start(uint16_t Port, TMode Mode) {
  FMode = Mode;
  FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int one = 1;
  ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(Port);
  if (::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(FListen, 16) != 0) {
    ::close(FListen);
    FListen = -1;
    throw std::runtime_error("fake relay: cannot listen on port " + std::to_string(Port));
  }
  socklen_t len = sizeof addr;
  ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
  FPort = ntohs(addr.sin_port);
  if (::pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("fake relay: pipe");
  FThread = std::thread([this] { Run(); });
  return FPort;
}

void TFakeRelay::Stop() {
  {
    rtl::TMutexLock g(FLock);
    if (FStop || !FThread.joinable()) return;
    FStop = true;
  }
  Wake();
  FThread.join();
  rtl::TMutexLock g(FLock);
  for (auto& c : FConns)
    if (!c->Closed) {
      ::close(c->Fd);
      c->Closed = true;
    }
  ::close(FListen);
  ::close(FWake[0]);
  ::close(FWake[1]);
  FChanged.NotifyAll();
}

void TFakeRelay::Wake() {
  const char b = 1;
  [[maybe_unused]] ssize_t n = ::write(FWake[1], &b, 1);
}

void TFakeRelay::SetConfiguration(const TConfigurationPacket& Config) {
  rtl::TMutexLock g(FLock);
  FConfig = Config;
}

void TFakeRelay::SetIgnoreClientClose(bool Ignore) {
  rtl::TMutexLock g(FLock);
  FIgnoreClose = Ignore;
}

bool TFakeRelay::SendRaw(const std::string& Bytes, int Client) {
  bool any = false;
  {
    rtl::TMutexLock g(FLock);
    for (size_t i = 0; i < FConns.size(); ++i) {
      if ((Client >= 0 && static_cast<int>(i) != Client) || FConns[i]->Closed) continue;
      FConns[i]->Out += Bytes;
      any = true;
    }
  }
  Wake();
  return any;
}

bool TFakeRelay::SendPacket(const TMMPacket& Packet, int Client) { return SendRaw(BuildFrame(Packet), Client); }

void TFakeRelay::Close(int Client) {
  {
    rtl::TMutexLock g(FLock);
    for (size_t i = 0; i < FConns.size(); ++i)
      if (Client < 0 || static_cast<int>(i) == Client) FConns[i]->CloseRequested = true;
  }
  Wake();
}

int TFakeRelay::ClientCount() const {
  rtl::TMutexLock g(FLock);
  return static_cast<int>(FConns.size());
}

std::string TFakeRelay::Received(int Client) const {
  rtl::TMutexLock g(FLock);
  return Client < static_cast<int>(FConns.size()) ? FConns[static_cast<size_t>(Client)]->In : std::string();
}

std::vector<TMMPacket> TFakeRelay::Frames(int Client) const {
  rtl::TMutexLock g(FLock);
  if (Client >= static_cast<int>(FConns.size())) return {};
  return FConns[static_cast<size_t>(Client)]->Frames;
}

int32_t TFakeRelay::MemberIdOf(int Client) const {
  rtl::TMutexLock g(FLock);
  return Client < static_cast<int>(FConns.size()) ? FConns[static_cast<size_t>(Client)]->MemberId : 0;
}

bool TFakeRelay::WaitClients(int N, int TimeoutMs) const {
  rtl::TMutexLock g(FLock);
  return FChanged.WaitFor(FLock, std::chrono::milliseconds(TimeoutMs),
                          [&]() REQUIRES(FLock) { return static_cast<int>(FConns.size()) >= N; });
}

bool TFakeRelay::WaitFrames(int Client, int N, int TimeoutMs) const {
  rtl::TMutexLock g(FLock);
  return FChanged.WaitFor(FLock, std::chrono::milliseconds(TimeoutMs), [&]() REQUIRES(FLock) {
    return Client < static_cast<int>(FConns.size()) &&
           static_cast<int>(FConns[static_cast<size_t>(Client)]->Frames.size()) >= N;
  });
}

bool TFakeRelay::WaitClosed(int Client, int TimeoutMs) const {
  rtl::TMutexLock g(FLock);
  return FChanged.WaitFor(FLock, std::chrono::milliseconds(TimeoutMs), [&]() REQUIRES(FLock) {
    return Client < static_cast<int>(FConns.size()) && FConns[static_cast<size_t>(Client)]->Closed;
  });
}

// ---- The server thread (FLock held while it works) --------------------------------

void TFakeRelay::Write(Conn& C, const std::string& Bytes) { C.Out += Bytes; }

void TFakeRelay::SendTo(Conn& C, int16_t Type, const std::string& Data, int32_t From, int32_t Sequence) {
  TMMPacket p;
  p.PacketType = Type;
  p.MemberId = From;
  p.Sequence = Sequence;
  SetPacketData(p, Data.data(), static_cast<int32_t>(Data.size()));
  Write(C, BuildFrame(p));
}

std::string TFakeRelay::MemberRecordOf(const Conn& C) const {
  std::string r(kMemberRecordSize, '\0');
  TMemberRecord{0, C.MemberId, C.Name, C.Description}.Write(r.data());
  return r;
}

TFakeRelay::Conn* TFakeRelay::ConnOf(int32_t MemberId) {
  for (auto& c : FConns)
    if (!c->Closed && c->MemberId == MemberId) return c.get();
  return nullptr;
}

namespace {
std::string Int32Bytes(int32_t V) {
  std::string s(4, '\0');
  PutInt32(s.data(), V);
  return s;
}
std::string MemberConference(int32_t Conference, uint8_t Style, int32_t Member) {
  return Int32Bytes(Conference) + static_cast<char>(Style) + Int32Bytes(Member);
}
}  // namespace

void TFakeRelay::Handle(Conn& C, const TMMPacket& P) {
  const std::string& d = P.Data;
  switch (P.PacketType) {
    case ptLogin: {
      if (d.size() != static_cast<size_t>(kLoginSize) || C.MemberId != 0) return;
      const std::string name = GetShortString(d.data() + 1, kMaxNameLength);
      for (auto& o : FConns)
        if (!o->Closed && o->MemberId != 0 && o->Name == name) {
          const TMMPacket a = BuildAnswerPacket(ptLogin, 0, 1);
          Write(C, BuildFrame(a));
          return;
        }
      C.Name = name;
      C.Description = GetShortString(d.data() + 1 + kMaxNameLength + 1, kMaxDescriptionLength);
      C.MemberId = FNextId++;
      std::string config(kConfigurationSize, '\0');
      FConfig.Write(config.data());
      SendTo(C, ptConfiguration, config);
      std::string list(2, '\0');
      uint16_t n = 0;
      for (auto& o : FConns)
        if (!o->Closed && o->MemberId != 0) {
          list += MemberRecordOf(*o);
          ++n;
        }
      PutInt16(list.data(), static_cast<int16_t>(n));
      SendTo(C, ptMemberList, list);
      for (auto& o : FConns)
        if (o.get() != &C && !o->Closed && o->MemberId != 0) SendTo(*o, ptMember, MemberRecordOf(C));
      return;
    }
    case ptJoinConference: {
      if (d.size() != static_cast<size_t>(kJoinSize) || C.MemberId == 0) return;
      const int32_t id = GetInt32(d.data());
      auto& members = FConferences[id];
      if (std::find(members.begin(), members.end(), C.MemberId) != members.end()) return;
      if (members.empty()) FStyles[id] = static_cast<uint8_t>(d[4]);
      members.push_back(C.MemberId);
      for (int32_t m : members)
        if (Conn* o = ConnOf(m)) SendTo(*o, ptMemberJoined, MemberConference(id, FStyles[id], C.MemberId));
      std::string list = Int32Bytes(id) + static_cast<char>(FStyles[id]) + std::string(2, '\0');
      PutInt16(list.data() + 5, static_cast<int16_t>(members.size()));
      for (int32_t m : members) list += Int32Bytes(m);
      SendTo(C, ptConferenceMembers, list);
      return;
    }
    case ptLeaveConference: {
      if (d.size() != static_cast<size_t>(kLeaveSize)) return;
      const int32_t id = GetInt32(d.data());
      auto it = FConferences.find(id);
      if (it == FConferences.end()) return;
      auto& members = it->second;
      if (std::find(members.begin(), members.end(), C.MemberId) == members.end()) return;
      const std::string left = MemberConference(id, FStyles[id], C.MemberId);
      SendTo(C, ptMemberLeft, left);
      members.erase(std::remove(members.begin(), members.end(), C.MemberId), members.end());
      for (int32_t m : members)
        if (Conn* o = ConnOf(m)) SendTo(*o, ptMemberLeft, left);
      if (members.empty()) FConferences.erase(it);
      return;
    }
    default:
      if (P.PacketType < ptAudioStart || P.PacketType > ptVideoFrame || C.MemberId == 0) return;
      std::set<int32_t> to;
      for (const auto& [id, members] : FConferences)
        if (std::find(members.begin(), members.end(), C.MemberId) != members.end())
          for (int32_t m : members)
            if (m != C.MemberId) to.insert(m);
      for (int32_t m : to)
        if (Conn* o = ConnOf(m)) SendTo(*o, P.PacketType, d, C.MemberId, P.Sequence);
  }
}

void TFakeRelay::Drop(Conn& C) {
  if (C.Closed) return;
  if (!C.Out.empty()) [[maybe_unused]] ssize_t n = ::send(C.Fd, C.Out.data(), C.Out.size(), MSG_NOSIGNAL);
  ::close(C.Fd);
  C.Closed = true;
  C.Out.clear();
  if (FMode != TMode::Relay || C.MemberId == 0) return;
  for (auto it = FConferences.begin(); it != FConferences.end();) {
    auto& members = it->second;
    if (std::find(members.begin(), members.end(), C.MemberId) != members.end()) {
      members.erase(std::remove(members.begin(), members.end(), C.MemberId), members.end());
      for (int32_t m : members)
        if (Conn* o = ConnOf(m)) SendTo(*o, ptMemberLeft, MemberConference(it->first, FStyles[it->first], C.MemberId));
    }
    it = members.empty() ? FConferences.erase(it) : std::next(it);
  }
  for (auto& o : FConns)
    if (!o->Closed && o->MemberId != 0) SendTo(*o, ptMemberGone, Int32Bytes(C.MemberId));
}

void TFakeRelay::Run() {
  rtl::TMutexLock g(FLock);
  while (!FStop) {
    std::vector<pollfd> fds;
    fds.push_back({FWake[0], POLLIN, 0});
    fds.push_back({FListen, POLLIN, 0});
    std::vector<Conn*> polled;
    for (auto& c : FConns) {
      if (c->Closed) continue;
      const short events = static_cast<short>((c->PeerEnded ? 0 : POLLIN) | (c->Out.empty() ? 0 : POLLOUT));
      if (events == 0 && !c->CloseRequested) continue;
      fds.push_back({c->Fd, events, 0});
      polled.push_back(c.get());
    }
    g.Unlock();
    ::poll(fds.data(), fds.size(), -1);
    g.Lock();
    if (fds[0].revents) {
      char b[64];
      while (::read(FWake[0], b, sizeof b) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) {
      for (;;) {
        const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        FConns.push_back(std::make_unique<Conn>());
        FConns.back()->Fd = fd;
      }
    }
    for (size_t i = 0; i < polled.size(); ++i) {
      Conn& c = *polled[i];
      const short ev = fds[i + 2].revents;
      if (c.Closed) continue;
      if (!c.PeerEnded && (ev & (POLLIN | POLLHUP | POLLERR))) {
        char buf[65536];
        bool ended = false;
        for (;;) {
          const ssize_t n = ::recv(c.Fd, buf, sizeof buf, 0);
          if (n > 0) {
            c.In.append(buf, static_cast<size_t>(n));
            continue;
          }
          if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) ended = true;
          if (n < 0 && errno == EINTR) continue;
          break;
        }
        for (;;) {
          TMMPacket p;
          const int r = ParsePacket(std::string_view(c.In).substr(c.Parsed), p);
          if (r == prWhole) {
            c.Parsed += static_cast<size_t>(FrameLength(p));
            c.Frames.push_back(p);
            if (FMode == TMode::Relay) Handle(c, p);
            continue;
          }
          if (r == prShort || r == prIncomplete) break;
          ++c.Parsed;  // damaged: look for the next frame one byte on
        }
        if (ended) c.PeerEnded = true;
        if (ended && !FIgnoreClose) Drop(c);
      }
      if (!c.Closed && !c.Out.empty()) {
        const ssize_t n = ::send(c.Fd, c.Out.data(), c.Out.size(), MSG_NOSIGNAL);
        if (n > 0) c.Out.erase(0, static_cast<size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) Drop(c);
      }
    }
    // Output queued by other threads or by Handle, and closes asked for.
    for (auto& c : FConns) {
      if (c->Closed) continue;
      if (!c->Out.empty()) {
        const ssize_t n = ::send(c->Fd, c->Out.data(), c->Out.size(), MSG_NOSIGNAL);
        if (n > 0) c->Out.erase(0, static_cast<size_t>(n));
      }
      if (c->CloseRequested) Drop(*c);
    }
    FChanged.NotifyAll();
  }
}

}  // namespace pellan
