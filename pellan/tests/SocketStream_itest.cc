#include "pellan/SocketStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "pellan/MultimediaComun.h"
#include "pellan/tests/Pellan_support.h"
#include "platform/ui/testing/UiTesting.h"

namespace pellan {
namespace {

using testing::MakePacket;
using ui::testing::WaitUntil;

// Everything the other end can read now.
std::string Drain(int Fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(Fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// A TCP socket bound to a free loopback port; the port.
int BindLoopback(int& Fd) {
  Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 0;
  socklen_t len = sizeof addr;
  ::getsockname(Fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

TEST(SocketStream, TransmitterPolicyOverACongestedSocketpair) {
  ui::testing::EnsureApplication();
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  int tiny = 1;  // the system rounds it up to its minimum
  ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &tiny, sizeof tiny);
  ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
  TSocketStream stream;
  stream.Attach(fds[0]);
  TMMTransmitter tx;
  TMMReceiver peer;
  std::vector<TMMPacket> got;
  peer.OnPacket = [&](TMMReceiver*, const TMMPacket& p) { got.push_back(p); };
  stream.OnWrite = [&](TSocketStream*) { tx.SetCanWrite(true); };
  tx.SetSocket(&stream);

  // Fill the socket until a send would block.
  int sent = 0;
  while (tx.CanWrite() && sent < 10000) {
    ASSERT_EQ(tx.Send(MakePacket(ptAudioBlock, std::string(1000, 'f'), 0, ++sent)), srSent);
  }
  ASSERT_FALSE(tx.CanWrite());
  // Limit 2: three audio blocks queue, a login drops the oldest audio.
  EXPECT_EQ(tx.Send(MakePacket(ptAudioBlock, "a", 0, 100001)), srQueued);
  EXPECT_EQ(tx.Send(MakePacket(ptAudioBlock, "a", 0, 100002)), srQueued);
  EXPECT_EQ(tx.Send(MakePacket(ptAudioBlock, "a", 0, 100003)), srQueued);
  EXPECT_EQ(tx.Send(MakePacket(ptLogin, std::string(83, 'l'))), srQueued);
  EXPECT_EQ(tx.Send(MakePacket(ptJoinConference, std::string(9, 'j'))), srQueued);
  EXPECT_EQ(tx.Send(MakePacket(ptLeaveConference, std::string(4, 'x'))), srRefused);
  EXPECT_EQ(tx.Send(MakePacket(ptAudioBlock, "a", 0, 100004)), srDropped);
  EXPECT_EQ(tx.Send(MakePacket(ptVideoFrame, "v", 0, 1)), srDropped);

  // The reader catches up; the writable event pushes the rest out.
  ASSERT_TRUE(WaitUntil([&] {
    peer.Feed(Drain(fds[1]));
    return !got.empty() && got.back().PacketType == ptJoinConference;
  }));
  ASSERT_EQ(static_cast<int>(got.size()), sent + 2);
  for (int i = 0; i < sent; ++i) ASSERT_EQ(got[static_cast<size_t>(i)].Sequence, i + 1);
  EXPECT_EQ(got[static_cast<size_t>(sent)].PacketType, ptLogin);
  EXPECT_EQ(peer.Buffered(), 0u);
  ::close(fds[1]);
}

TEST(SocketStream, ConnectsOverTcpLoopbackReadsAndSeesTheClose) {
  ui::testing::EnsureApplication();
  int server;
  const int port = BindLoopback(server);
  ASSERT_NE(port, 0);
  ASSERT_EQ(::listen(server, 1), 0);

  TSocketStream s;
  bool connected = false, closed = false;
  std::string read;
  s.OnConnect = [&](TSocketStream*) { connected = true; };
  s.OnRead = [&](TSocketStream* x) { x->ReceiveAll(read); };
  s.OnDisconnect = [&](TSocketStream*) { closed = true; };
  ASSERT_TRUE(s.Open("127.0.0.1", port));
  ASSERT_TRUE(WaitUntil([&] { return connected; }));
  const int peer = ::accept(server, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  ASSERT_EQ(::send(peer, "hola", 4, 0), 4);
  ASSERT_TRUE(WaitUntil([&] { return read == "hola"; }));
  EXPECT_EQ(s.SendBuf("chau").Sent, 4u);
  char buf[4];
  ASSERT_EQ(::recv(peer, buf, 4, MSG_WAITALL), 4);
  ::close(peer);
  ASSERT_TRUE(WaitUntil([&] { return closed; }));
  EXPECT_FALSE(s.Connected());
  ::close(server);
}

TEST(SocketStream, RefusedConnectionReportsErrno) {
  ui::testing::EnsureApplication();
  // A port that was just free: nothing listens there.
  int probe;
  const int port = BindLoopback(probe);
  ASSERT_NE(port, 0);
  ::close(probe);
  TSocketStream s;
  int error = 0;
  s.OnError = [&](TSocketStream*, int e) { error = e; };
  if (!s.Open("127.0.0.1", port)) {
    EXPECT_EQ(s.LastError(), ECONNREFUSED);
    return;
  }
  ASSERT_TRUE(WaitUntil([&] { return error != 0; }));
  EXPECT_EQ(error, ECONNREFUSED);
  EXPECT_FALSE(s.Active());
}

}  // namespace
}  // namespace pellan
