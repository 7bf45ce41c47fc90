// Token substitution of command texts.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvane/framework/SObjProvider.h"
#include "corvane/framework/XARAppServer.h"

namespace xar {
namespace {

struct TokenCase {
  std::string text;
  std::map<std::string, std::string> values;  // token name -> value (absent: left as it is)
  std::string expected;
  std::vector<std::string> offered;  // "type:name" in the order offered
};

class TokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenTest, Substitutes) {
  const TokenCase& c = GetParam();
  TSObjProvider s;
  std::vector<std::string> offered;
  s.OnGetTokenValue = [&](TSObjProvider&, rtl::TComponent*, TTokenType type, const std::string& name,
                          std::string& value) {
    offered.push_back(std::to_string(type) + ":" + name);
    auto it = c.values.find(name);
    if (it != c.values.end()) value = it->second;
  };
  EXPECT_EQ(s.SubstituteTokens(c.text, nullptr), c.expected);
  EXPECT_EQ(offered, c.offered);
}

// A copy made for a request reaches the registered instance's application
// server and runs its handlers; the server's end still reaches the registered
// instance after copies came and went.
TEST(SObjProviderCopy, TakesTheServerAndRunsTheRegisteredHandlers) {
  auto server = std::make_unique<TXARAppServer>();
  TSObjProvider registered;
  registered.SetAppServer(server.get());
  std::vector<std::string> seen;
  registered.OnGetTokenValue = [&](TSObjProvider& Sender, rtl::TComponent*, TTokenType, const std::string& name,
                                   std::string& value) {
    seen.push_back(name + (&Sender == &registered ? ":registered" : ":copy"));
    value = "v";
  };
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<TServerObject> object = registered.NewInstance();
    object->CopyFromReference(registered);
    auto& copy = dynamic_cast<TSObjProvider&>(*object);
    EXPECT_EQ(copy.AppServer(), server.get());
    EXPECT_EQ(copy.SubstituteTokens("[t]", nullptr), "v");
    // a copy of a copy runs the same handlers
    std::unique_ptr<TServerObject> again = copy.NewInstance();
    again->CopyFromReference(copy);
    EXPECT_EQ(dynamic_cast<TSObjProvider&>(*again).SubstituteTokens("[u]", nullptr), "v");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"t:copy", "u:copy", "t:copy", "u:copy", "t:copy", "u:copy"}));
  server.reset();
  EXPECT_EQ(registered.AppServer(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TokenTest,
    ::testing::Values(
        TokenCase{"select {a} from t where x = {b}", {}, "select {a} from t where x = {b}", {"2:a", "1:b"}},
        TokenCase{"select {a} from t where x = {b}",
                  {{"a", "dec(a)"}, {"b", "'zz'"}},
                  "select dec(a) from t where x = 'zz'",
                  {"2:a", "1:b"}},
        TokenCase{"delete from [prX] where 1=1", {{"prX", "AGENTES"}}, "delete from AGENTES where 1=1", {"0:prX"}},
        TokenCase{"[A] and [a] or [b]", {{"A", "X"}}, "X and X or [b]", {"0:A", "0:b"}},
        TokenCase{"update t set v = {v} where k = [k", {{"v", "1"}}, "update t set v = 1 where k = [k", {"1:v"}},
        TokenCase{"no tokens", {}, "no tokens", {}}));

}  // namespace
}  // namespace xar
