#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "common/SysTools.h"
#include "corvane/framework/XARAppServer.h"
#include "corvane/framework/tests/LoopbackClient.h"
#include "corvane/service/ControlCodes.h"
#include "corvane/service/ServiceLog.h"
#include "platform/net/EventLoop.h"
#include "platform/os/tests/TempFolder.h"

namespace corvane {
namespace {

using xar::test::LoopbackClient;

class RecordingConsole : public IConsoleLog {
 public:
  void AddLogLine(const std::string& Line) override { lines.push_back(Line); }
  std::vector<std::string> lines;  // service thread only
};

// A log whose service thread is an event loop, beside an application server
// on loopback that runs on the same thread.
class LogServerTest : public testing::Test {
 protected:
  // Runs Work on the service thread and waits for it; everything posted
  // before has run by then.
  template <class F>
  auto OnService(F work) {
    std::packaged_task<decltype(work())()> task(work);
    auto f = task.get_future();
    svc_.Post([&task] { task(); });
    return f.get();
  }
  void SetUp() override {
    common::DebugMessageEnabled = false;
    svc_.Start();
    log_.SetLogFileName(dir_.File("corvane.log"));
    log_.EventLog().SetSink([this](const std::string&, int p, const std::string& t) {
      std::lock_guard<std::mutex> g(m_);
      events_.push_back({p, t});
    });
    TLogSettings s;
    s.GrabarArchivo = s.LogMemoria = s.Reset = true;
    log_.SetSettings(s);
    server_.SetServiceThread(&svc_);
    server_.Addr = "127.0.0.1";
    server_.Port = "0";
    server_.OnClientConnected = [this](xar::TAppServer&, const xar::TClientWSocketPtr& c) {
      std::lock_guard<std::mutex> g(m_);
      sockets_.push_back(c);
      cv_.notify_all();
    };
    server_.OnClientClosed = [this](xar::TAppServer&, const xar::TClientWSocketPtr&) {
      std::lock_guard<std::mutex> g(m_);
      ++closed_;
      cv_.notify_all();
    };
    server_.Start();
    log_.SetAppServer(&server_);
    OnService([this] {
      log_.SetConsole(&console_);
      log_.SetServiceThread([this](int code) {
        if (code == SC_PROCESAR_MENSAJES) svc_.Post([this] { log_.ProcessQueuedMessage(); });
      });
    });
  }
  void TearDown() override {
    server_.Stop();
    svc_.Stop();
    common::DebugMessageEnabled = true;
  }
  xar::TClientWSocketPtr AwaitSocket(std::size_t n) {
    std::unique_lock<std::mutex> g(m_);
    if (!cv_.wait_for(g, std::chrono::seconds(10), [&] { return sockets_.size() >= n; })) return nullptr;
    return sockets_[n - 1];
  }

  os::test::TTempFolder dir_;
  net::TEventLoopThread svc_{"servicio"};
  xar::TXARAppServer server_;
  TServiceLog log_{"srvComun0"};
  RecordingConsole console_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<xar::TClientWSocketPtr> sockets_;
  int closed_ = 0;
  std::vector<std::pair<int, std::string>> events_;
};

TEST_F(LogServerTest, ErrorClientsReceiveErrorTexts) {
  LoopbackClient a(server_.LocalPort());
  xar::TClientWSocketPtr sa = AwaitSocket(1);
  LoopbackClient b(server_.LocalPort());
  xar::TClientWSocketPtr sb = AwaitSocket(2);
  ASSERT_TRUE(sa && sb);
  EXPECT_EQ(OnService([&] { return log_.SubscribeErrorClient(sa, "OTRO=1\r\nCONECTAR=si"); }), "si");
  EXPECT_EQ(OnService([&] { return log_.SubscribeErrorClient(sb, "CONECTAR=si"); }), "no");
  OnService([&] {
    log_.LogEvent("aviso", 2, 31);  // not an error: no datagram
    log_.LogEvent("boom", 1, 31);
    return 0;
  });
  EXPECT_EQ(a.ReadLine(), "^ERRORSERVICIO \x7F" "boom\r\n");
  EXPECT_EQ(OnService([&] { return log_.SubscribeErrorClient(sa, "CONECTAR=no"); }), "si");
  EXPECT_EQ(OnService([&] { return log_.SubscribeErrorClient(sb, "CONECTAR=si"); }), "si");
  OnService([&] {
    log_.LogEvent("otro", 1, 29);  // without bit 2
    log_.LogEvent("dos", 1, 2);
    return 0;
  });
  EXPECT_EQ(b.ReadLine(), "^ERRORSERVICIO \x7F" "dos\r\n");
  EXPECT_EQ(OnService([&] { return log_.ErrorClientCount(); }), 1u);
}

TEST_F(LogServerTest, AFailedSendDropsTheClient) {
  {
    LoopbackClient a(server_.LocalPort());
    xar::TClientWSocketPtr sa = AwaitSocket(1);
    ASSERT_TRUE(sa);
    EXPECT_EQ(OnService([&] { return log_.SubscribeErrorClient(sa, "CONECTAR=si"); }), "si");
  }
  {
    std::unique_lock<std::mutex> g(m_);
    ASSERT_TRUE(cv_.wait_for(g, std::chrono::seconds(10), [&] { return closed_ >= 1; }));
  }
  OnService([&] {
    log_.LogEvent("boom", 1, 31);
    return 0;
  });
  EXPECT_EQ(OnService([&] { return log_.ErrorClientCount(); }), 0u);
  std::lock_guard<std::mutex> g(m_);
  bool reported = false;
  for (const auto& e : events_) reported = reported || e.second.rfind("Error al enviar errores a los clientes: ", 0) == 0;
  EXPECT_TRUE(reported);
}

TEST_F(LogServerTest, FourThreadsLoggingLoseNoLine) {
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i) log_.LogEvent("h" + std::to_string(t) + " " + std::to_string(i), 4, 31);
    });
  for (auto& th : threads) th.join();
  // Every code 13 posted before this runs first.
  const int rows = OnService([&] { return log_.cdLogServicio().RecordCount(); });
  EXPECT_EQ(rows, kThreads * kLines);
  EXPECT_EQ(OnService([&] { return console_.lines.size(); }), static_cast<std::size_t>(kThreads * kLines));
  EXPECT_EQ(log_.QueuedCount(), 0u);
  log_.CloseLogFile();
  // Each thread's lines, whole and in its order.
  std::istringstream in(dir_.Read("corvane.log"));
  std::vector<int> next(kThreads, 0);
  int total = 0;
  for (std::string l; std::getline(in, l); ++total) {
    std::size_t h = l.find(": Informaci\xC3\xB3n: h");
    ASSERT_NE(h, std::string::npos) << l;
    std::istringstream f(l.substr(h + 17));
    int t = -1, i = -1;
    f >> t >> i;
    ASSERT_TRUE(t >= 0 && t < kThreads) << l;
    EXPECT_EQ(i, next[t]++) << l;
  }
  EXPECT_EQ(total, kThreads * kLines);
  std::lock_guard<std::mutex> g(m_);
  EXPECT_EQ(events_.size(), static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace corvane
