// Peers that do not read what is sent to them: the output queued for them is
// let go, and its memory goes back to the system.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/LineServer.h"
#include "platform/net/tests/RawClient.h"

namespace net {
namespace {

using test::RawClient;

constexpr std::size_t kMiB = 1u << 20;

// Resident memory of this process, in bytes.
long ResidentBytes() {
  std::ifstream f("/proc/self/status");
  std::string key;
  while (f >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      f >> kb;
      return kb * 1024;
    }
  }
  return -1;
}

// Waits until Done holds; false after ten seconds.
template <class F>
bool Await(F done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A server whose one connection and its events (cuts, the close) a test
// watches.
struct TWatchedServer {
  explicit TWatchedServer(const TLineServerSettings& s) {
    server.OnClientConnected = [this](const TConnectionPtr& c) {
      std::lock_guard<std::mutex> g(m);
      conn = c;
      cv.notify_all();
    };
    server.OnOutputCut = [this](const TConnectionPtr&, const std::string& text) {
      std::lock_guard<std::mutex> g(m);
      events.push_back("cut " + text);
    };
    server.OnClientClosed = [this](const TConnectionPtr&) {
      std::lock_guard<std::mutex> g(m);
      events.push_back("closed");
      cv.notify_all();
    };
    server.Start(s);
  }
  // The connection; null when none came within ten seconds.
  TConnectionPtr Connection() {
    std::unique_lock<std::mutex> g(m);
    cv.wait_for(g, std::chrono::seconds(10), [&] { return conn != nullptr; });
    return conn;
  }
  // The events once the connection closed; empty when it did not within ten seconds.
  std::vector<std::string> EventsOnceClosed() {
    std::unique_lock<std::mutex> g(m);
    if (!cv.wait_for(g, std::chrono::seconds(10), [&] { return !events.empty() && events.back() == "closed"; }))
      return {};
    return events;
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(m);
    return events;
  }
  TLineServer server;
  std::mutex m;
  std::condition_variable cv;
  TConnectionPtr conn;
  std::vector<std::string> events;
};

// A peer that does not read is closed, after one line naming it and the
// bound, when its queue would pass the hard bound, or stays above the soft
// bound past its time.
TEST(LineServerSlowPeer, PeerThatDoesNotReadIsCutWithALineNamingIt) {
  struct Row {
    const char* name;
    std::size_t max;
    std::chrono::milliseconds time;
    std::string says;
  };
  const std::vector<Row> rows = {
      {"hard bound", 4 * kMiB, std::chrono::minutes(10), "bytes of output not read, past the bound of 4194304"},
      {"soft bound", 64 * kMiB, std::chrono::milliseconds(50), "more than 1048576 bytes of output not read for 50 ms"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TLineServerSettings s;
    s.Addr = "127.0.0.1";
    s.MaxOutputBytes = row.max;
    s.SlowOutputBytes = kMiB;
    s.SlowOutputTime = row.time;
    TWatchedServer w(s);
    RawClient peer(w.server.LocalPort(), 64 << 10);
    ASSERT_TRUE(peer.Connected());
    TConnectionPtr c = w.Connection();
    ASSERT_NE(c, nullptr);
    // Past the soft bound, then on to the hard one while the connection takes it.
    const std::string chunk(256 << 10, 'p');
    while (c->QueuedBytes() <= kMiB && c->Send(chunk)) {
    }
    const std::size_t soft = c->QueuedBytes();
    if (row.max == 4 * kMiB) {
      while (c->Send(chunk)) {
      }
    } else {
      EXPECT_LT(soft, row.max);
    }
    const std::vector<std::string> events = w.EventsOnceClosed();
    ASSERT_EQ(events.size(), 2u);
    const std::string head = "cut peer 127.0.0.1:" + c->PeerPort() + " closed: ";
    EXPECT_EQ(events[0].substr(0, head.size()), head);
    EXPECT_NE(events[0].find(row.says, head.size()), std::string::npos) << events[0];
    EXPECT_TRUE(c->Closed());
    w.server.Stop();
  }
}

// A reply the peer asked for is never cut while the peer takes it, however
// slowly, nor are the few lines queued behind it; a peer that takes nothing
// is cut all the same, as is one that lets output it did not ask for pile up.
TEST(LineServerSlowPeer, AReplyReadSlowlyArrivesWholeAndAPeerThatReadsNothingIsCut) {
  struct Row {
    const char* name;
    std::size_t reply, pushes;  // bytes
    bool reads;
    std::string says;  // in the cut's line; empty: no cut
  };
  // The reply is larger than the system's buffers on the way take.
  const std::size_t reply = 8 * kMiB;
  // pushes until the queue passes the slow bound
  const std::size_t kPastTheBound = ~std::size_t{0};
  const std::vector<Row> rows = {
      {"reply read slowly", reply, 0, true, ""},
      {"reply read slowly, pushes behind it", reply, 64 << 10, true, ""},
      {"reply not read", reply, 0, false, "more than 262144 bytes of output waiting and none read for 500 ms"},
      {"pushes not read", 0, kPastTheBound, false, "more than 262144 bytes of output not read for 500 ms"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TLineServerSettings s;
    s.Addr = "127.0.0.1";
    s.MaxOutputBytes = 2 * kMiB;
    s.SlowOutputBytes = 256 << 10;
    s.SlowOutputTime = std::chrono::milliseconds(500);
    TWatchedServer w(s);
    RawClient peer(w.server.LocalPort(), 64 << 10);
    ASSERT_TRUE(peer.Connected());
    TConnectionPtr c = w.Connection();
    ASSERT_NE(c, nullptr);
    std::string expected;
    if (row.reply > 0) {
      expected = std::string(row.reply - 2, 'r') + "\r\n";
      ASSERT_TRUE(c->SendAsked(expected));
      ASSERT_GT(c->QueuedBytes(), s.SlowOutputBytes);
    }
    const std::string line = std::string(4095, 'p') + "\n";
    for (std::size_t sent = 0; row.pushes == kPastTheBound ? c->QueuedBytes() <= s.SlowOutputBytes : sent < row.pushes;
         sent += line.size()) {
      ASSERT_TRUE(c->Send(line));
      expected += line;
    }
    if (row.reads) {
      // 32 KiB every 10 ms: the queue stays above the bound for longer than its time
      std::string got;
      while (got.size() < expected.size()) {
        const std::string part = peer.Read(std::min<std::size_t>(32 << 10, expected.size() - got.size()));
        if (part.empty()) break;
        got += part;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_EQ(got.size(), expected.size());
      EXPECT_TRUE(got == expected);
      EXPECT_FALSE(c->Closed());
      EXPECT_EQ(w.Events(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(w.EventsOnceClosed(), (std::vector<std::string>{
                                          "cut peer 127.0.0.1:" + c->PeerPort() + " closed: " + row.says, "closed"}));
    }
    w.server.Stop();
  }
}

// Run by MemoryOfAPeerThatDoesNotReadGoesBack in a process of its own, so
// that the resident memory it reports is the server's alone. NET_MEMORY_CASE
// "cut": a peer that never reads is cut at the bound; "drain": a peer reads
// a large queue late. Prints "rss <before> <queued> <after>"; the connection
// is kept after (as an owner's registry would).
TEST(LineServerMemory, DISABLED_Child) {
  const char* what = std::getenv("NET_MEMORY_CASE");
  ASSERT_NE(what, nullptr);
  const std::string mode = what;
  TLineServer server;
  std::mutex m;
  std::condition_variable cv;
  TConnectionPtr conn;
  bool closed = false;
  server.OnClientConnected = [&](const TConnectionPtr& c) {
    std::lock_guard<std::mutex> g(m);
    conn = c;
    cv.notify_all();
  };
  server.OnClientClosed = [&](const TConnectionPtr&) {
    std::lock_guard<std::mutex> g(m);
    closed = true;
    cv.notify_all();
  };
  TLineServerSettings s;
  s.Addr = "127.0.0.1";
  s.MaxOutputBytes = 32 * kMiB;
  server.Start(s);
  RawClient peer(server.LocalPort(), 64 << 10);
  ASSERT_TRUE(peer.Connected());
  {
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return conn != nullptr; }));
  }
  const std::string chunk(kMiB, 'p');
  const long before = ResidentBytes();
  long queued = 0;
  if (mode == "cut") {
    while (conn->Send(chunk)) queued = ResidentBytes();
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return closed; }));
  } else {
    for (int i = 0; i < 24; ++i) ASSERT_TRUE(conn->Send(chunk));
    queued = ResidentBytes();
    EXPECT_EQ(peer.Read(24 * kMiB).size(), 24 * kMiB);
    ASSERT_TRUE(Await([&] { return conn->QueuedBytes() == 0; }));
  }
  std::printf("rss %ld %ld %ld\n", before, queued, ResidentBytes());
  std::fflush(stdout);
  server.Stop();
}

// The resident memory of a child's server: what a queue took, and what is
// left once the queue is gone. Empty when the child failed.
struct TChildMemory {
  long before = -1, queued = -1, after = -1;
};
TChildMemory RunChild(const std::string& mode) {
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  self[n] = 0;
  // Freed memory goes back at once, not into the sanitizer's quarantine.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string command = "NET_MEMORY_CASE=" + mode + " ASAN_OPTIONS='" + (asan ? std::string(asan) + ":" : "") +
                        "quarantine_size_mb=0:thread_local_quarantine_size_kb=0' '" + self +
                        "' --gtest_also_run_disabled_tests --gtest_filter=LineServerMemory.DISABLED_Child";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return {};
  TChildMemory r;
  char line[512];
  bool passed = false;
  while (std::fgets(line, sizeof line, p)) {
    std::sscanf(line, "rss %ld %ld %ld", &r.before, &r.queued, &r.after);
    if (std::string(line).find("[  PASSED  ] 1 test") != std::string::npos) passed = true;
  }
  const int status = ::pclose(p);
  if (status != 0 || !passed) return {};
  return r;
}

// A queue that grew large takes memory while it lasts and gives it back to
// the system once it is gone, cut or read.
TEST(LineServerMemory, MemoryOfAPeerThatDoesNotReadGoesBack) {
  for (const char* mode : {"cut", "drain"}) {
    SCOPED_TRACE(mode);
    TChildMemory r = RunChild(mode);
    ASSERT_GT(r.before, 0);
    EXPECT_GT(r.queued - r.before, static_cast<long>(16 * kMiB));
    EXPECT_LT(r.after - r.before, static_cast<long>(4 * kMiB));
  }
}

}  // namespace
}  // namespace net
