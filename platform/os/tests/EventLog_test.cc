#include "platform/os/EventLog.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <tuple>
#include <vector>

namespace os {
namespace {

TEST(EventLog, EntriesReachTheSinkWithIdentAndPriority) {
  TEventLog log("srvComun3");
  std::vector<std::tuple<std::string, int, std::string>> got;
  log.SetSink([&](const std::string& ident, int priority, const std::string& text) {
    got.emplace_back(ident, priority, text);
  });
  struct Row {
    int kind;
    int priority;
  };
  const Row rows[] = {{1, LOG_ERR}, {2, LOG_WARNING}, {4, LOG_INFO}, {3, LOG_NOTICE}, {9, LOG_NOTICE}};
  for (const Row& r : rows) log.Write("texto " + std::to_string(r.kind), r.kind);
  ASSERT_EQ(got.size(), std::size(rows));
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(std::get<0>(got[i]), "srvComun3");
    EXPECT_EQ(std::get<1>(got[i]), rows[i].priority) << rows[i].kind;
    EXPECT_EQ(std::get<2>(got[i]), "texto " + std::to_string(rows[i].kind));
  }
  log.SetSink(nullptr);
  log.Write("to the system log", 4);  // must not reach the old sink
  EXPECT_EQ(got.size(), std::size(rows));
}

}  // namespace
}  // namespace os
