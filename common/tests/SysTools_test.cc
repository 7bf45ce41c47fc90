#include "common/SysTools.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/rtl/Cleanup.h"
#include "platform/rtl/DateTime.h"

namespace common {
namespace {

rtl::TDateTime FixedNow() { return rtl::EncodeDateTime(2026, 12, 13, 9, 5, 7, 42); }

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDebugOutput([this](const std::string& line) { Lines.push_back(line); });
    rtl::SetNowFunction(&FixedNow);
  }
  void TearDown() override {
    SetDebugOutput(nullptr);
    rtl::SetNowFunction(nullptr);
    SetDebugMessage(true);
    DebugMessageIncludeAppName = true;
    DebugMessageIncludeTime = false;
  }
  std::vector<std::string> Lines;
};

TEST_F(TraceTest, AFailedCleanupStepIsTraced) {
  rtl::RunCleanup("cerrar la conexi\xF3n", [] { throw std::runtime_error("red ca\xED" "da"); });
  EXPECT_EQ(Lines, std::vector<std::string>{"[" + ApplicationName() + "] Fallo al limpiar (cerrar la conexi\xF3n): red ca\xED" "da"});
}

TEST_F(TraceTest, PrefixesFollowTheFlags) {
  const std::string app = "[" + ApplicationName() + "] ";
  const struct {
    bool enabled, withName, withTime;
    std::vector<std::string> expected;
  } rows[] = {
      {true, true, false, {app + "hola"}},
      {true, true, true, {app + "09:05:07:042 hola"}},
      {true, false, true, {"09:05:07:042 hola"}},
      {true, false, false, {"hola"}},
      {false, true, true, {}},
  };
  for (const auto& r : rows) {
    Lines.clear();
    SetDebugMessage(r.enabled);
    DebugMessageIncludeAppName = r.withName;
    DebugMessageIncludeTime = r.withTime;
    DebugMessage("hola");
    EXPECT_EQ(Lines, r.expected);
  }
}

TEST_F(TraceTest, DebugMsgAndFormattedLines) {
  DebugMessageIncludeAppName = false;
  DebugMsg("uno");
  DebugMsgFmt("%s: %d filas", "cdClientes", 12);
  EXPECT_EQ(Lines, (std::vector<std::string>{"uno", "cdClientes: 12 filas"}));
}

TEST_F(TraceTest, ManyThreadsMayTrace) {
  DebugMessageIncludeAppName = false;
  std::mutex m;
  int count = 0;
  SetDebugOutput([&](const std::string&) {
    std::lock_guard<std::mutex> g(m);
    ++count;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) DebugMessage("x");
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(count, 400);
}

// An output may be freed once SetDebugOutput has replaced it: no thread is
// still in it, nor enters it, after SetDebugOutput returns.
TEST_F(TraceTest, ReplacedOutputIsNotInUseOnceReplaced) {
  DebugMessageIncludeAppName = false;
  struct TState {
    std::atomic<bool> Retired{false};
    std::atomic<int> Calls{0};
  };
  std::atomic<int> late{0};
  auto install = [&] {
    auto st = std::make_shared<TState>();
    SetDebugOutput([st, &late](const std::string&) {
      if (st->Retired.load()) ++late;
      ++st->Calls;
      std::this_thread::yield();  // stays inside a while
      if (st->Retired.load()) ++late;
    });
    return st;
  };
  std::shared_ptr<TState> current = install();
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      while (!stop.load()) DebugMessage("x");
    });
  for (int round = 0; round < 50; ++round) {
    while (current->Calls.load() < 20) std::this_thread::yield();
    std::shared_ptr<TState> replaced = current;
    current = install();
    replaced->Retired.store(true);
  }
  stop.store(true);
  for (auto& t : threads) t.join();
  EXPECT_EQ(late.load(), 0);
}

TEST(SysTools, DefaultOutputIsStandardErrorInUtf8) {
  DebugMessageIncludeAppName = false;
  ::testing::internal::CaptureStderr();
  DebugMessage("Configuraci\xf3n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Configuraci\xc3\xb3n\n");
  DebugMessageIncludeAppName = true;
}

TEST(SysTools, ApplicationNameIsTheProgramWithoutFolderOrExtension) {
  EXPECT_EQ(ApplicationName(), "common_tests");
}

TEST(SysTools, LoggedUserName) {
  passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(GetLoggedUserName(), pw->pw_name);
}

TEST(SysTools, IsUNCPath) {
  const struct {
    const char* path;
    bool expected;
  } rows[] = {
      {"\\\\server\\share", true}, {"\\dir\\file", false}, {"//server/share", true},
      {"/srv/x", false},           {"", false},            {"\\", false},
  };
  for (const auto& r : rows) EXPECT_EQ(IsUNCPath(r.path), r.expected) << r.path;
}

}  // namespace
}  // namespace common
