#include "pellan/ExtraClasses.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace pellan {
namespace {

TMethod Method(int Key, std::function<void()> Call) {
  static int owner;
  return common::MakeMethod(&owner, std::to_string(Key), [Call](rtl::TObject*) { Call(); });
}

TEST(MethodList, RunsInOrderWithAddsAndRemovesDuringTheRun) {
  TMethodList list;
  std::vector<int> calls;
  list.Add(Method(1, [&] {
    calls.push_back(1);
    list.Remove(Method(1, nullptr));  // removes itself: the next entry still runs
  }));
  list.Add(Method(2, [&] {
    calls.push_back(2);
    list.Add(Method(4, [&] { calls.push_back(4); }));  // runs in this pass
    list.Execute();                                     // nested: nothing
  }));
  list.Add(Method(3, [&] { calls.push_back(3); }));
  list.Execute();
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.RunningIndex(), -1);
}

TEST(MethodList, RemovingAnEarlierEntryDoesNotSkipOrRepeat) {
  TMethodList list;
  std::vector<int> calls;
  list.Add(Method(1, [&] { calls.push_back(1); }));
  list.Add(Method(2, [&] {
    calls.push_back(2);
    list.Remove(Method(1, nullptr));
  }));
  list.Add(Method(3, [&] { calls.push_back(3); }));
  list.Execute();
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(list.IndexOf(Method(3, nullptr)), 1);
  EXPECT_EQ(list.Remove(Method(9, nullptr)), -1);
}

TEST(MethodList, RaisingMethodLeavesTheListUsable) {
  TMethodList list;
  std::vector<int> calls;
  bool raise = true;
  list.Add(Method(1, [&] { calls.push_back(1); }));
  list.Add(Method(2, [&] {
    calls.push_back(2);
    if (raise) throw std::runtime_error("boom");
  }));
  list.Add(Method(3, [&] { calls.push_back(3); }));
  EXPECT_THROW(list.Execute(), std::runtime_error);
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  EXPECT_EQ(list.RunningIndex(), -1);
  raise = false;
  calls.clear();
  list.Execute();
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
}

struct CommandsFixture : ::testing::Test {
  TCommands commands;
  std::vector<std::string> args;
  void SetUp() override {
    commands.Add("Estado", [](TCommands*, const std::string&, std::string& r) { r = "Desconectado"; });
    commands.Add("Conectar", [this](TCommands*, const std::string& a, std::string& r) {
      args.push_back(a);
      r = "Conectandose ...";
    });
    commands.Add("Falla", [](TCommands*, const std::string&, std::string&) { throw rtl::Exception("sin red"); });
    commands.Add("Callado", [this](TCommands*, const std::string& a, std::string&) { args.push_back(a); });
  }
  std::vector<std::string> Run(const std::string& text) {
    commands.ExecuteText(text);
    std::vector<std::string> r;
    for (int i = 0; i < commands.Replies().Count(); ++i) r.push_back(commands.Replies().Strings(i));
    return r;
  }
};

TEST_F(CommandsFixture, Dispatch) {
  struct Case {
    std::string text;
    std::vector<std::string> replies;
  };
  const std::vector<Case> cases = {
      {"Estado;Estado", {"Desconectado", "Desconectado"}},
      {"estado", {"Desconectado"}},
      {" Estado", {"Error: comando \" ESTADO\" desconocido."}},
      {"Nada(1)", {"Error: comando \"NADA\" desconocido."}},
      {"Falla;Estado", {"Error procesando comando: sin red", "Desconectado"}},
      {"Callado(1)", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.text), c.replies) << c.text;
}

TEST_F(CommandsFixture, ArgumentsAreUpperCasedAndTrimmed) {
  Run("Conectar(App,Ana,Sala 1,host,5000,3000)");
  Run("Callado(  \"a,b\" , 'x;y)' )trailing");
  Run("Callado");
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], "APP,ANA,SALA 1,HOST,5000,3000");
  EXPECT_EQ(args[1], "\"A,B\" , 'X;Y)'");
  EXPECT_EQ(args[2], "");
}

TEST_F(CommandsFixture, LaterRegistrationHidesEarlier) {
  commands.Add("ESTADO", [](TCommands*, const std::string&, std::string& r) { r = "Conectado"; });
  EXPECT_EQ(Run("Estado"), std::vector<std::string>{"Conectado"});
  EXPECT_EQ(commands.IndexOf("estado"), 4);
  EXPECT_EQ(commands.FindCommand("nada"), nullptr);
  EXPECT_EQ(commands.GetCount(), 5);
}

}  // namespace
}  // namespace pellan
