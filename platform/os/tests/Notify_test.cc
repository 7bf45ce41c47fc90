#include "platform/os/Notify.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/os/tests/TempFolder.h"

namespace os {
namespace {

// A datagram socket bound at a path, standing in for the service manager.
class TManagerSocket {
 public:
  explicit TManagerSocket(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~TManagerSocket() { ::close(fd_); }
  bool Bound() const { return bound_; }
  // The next datagram; empty after ten seconds without one.
  std::string Receive() {
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

class NotifyTest : public testing::Test {
 protected:
  ~NotifyTest() override { ::unsetenv("NOTIFY_SOCKET"); }
  test::TTempFolder dir_;
};

TEST_F(NotifyTest, StatesReachTheSocketNamedInTheEnvironment) {
  TManagerSocket manager(dir_.File("notify"));
  ASSERT_TRUE(manager.Bound());
  ::setenv("NOTIFY_SOCKET", dir_.File("notify").c_str(), 1);
  EXPECT_TRUE(NotifyReady());
  EXPECT_EQ(manager.Receive(), "READY=1");
  EXPECT_TRUE(NotifyStatus("Iniciando servicio\r\nl\xEDnea 2"));
  EXPECT_EQ(manager.Receive(), "STATUS=Iniciando servicio  l\xC3\xADnea 2");
  EXPECT_TRUE(NotifyStopping());
  EXPECT_EQ(manager.Receive(), "STOPPING=1");
}

TEST_F(NotifyTest, NothingIsSentWithoutAUsableSocket) {
  const char* values[] = {nullptr, "", "relative/path", "/no/such/folder/notify"};
  for (const char* v : values) {
    if (v)
      ::setenv("NOTIFY_SOCKET", v, 1);
    else
      ::unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(NotifyReady()) << (v ? v : "(unset)");
  }
}

}  // namespace
}  // namespace os
