// libFuzzer entry: a command text from the controlling program, as the
// command channel runs it. Every line runs one registered command or gives
// one error reply (the count of lines, taken from a channel with no commands,
// equals the commands run plus the unknown-command replies); a raising
// command's error is a reply, never an escape; the replies are, in order,
// ECO's arguments (upper-cased and trimmed) and the raising commands' errors.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "pellan/ExtraClasses.h"
#include "pellan/fuzz/FuzzFail.h"
#include "platform/rtl/SysUtils.h"

using pellan::fuzz::Fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  pellan::TCommands commands;
  int ran = 0;
  std::vector<std::string> expected;
  commands.Add("ECO", [&](pellan::TCommands*, const std::string& args, std::string& reply) {
    ++ran;
    if (args != rtl::AnsiUpperCase(args) || args != rtl::Trim(args)) Fail("ECO got [" + args + "]");
    reply = args;
    if (!args.empty()) expected.push_back(args);
  });
  commands.Add("FALLA", [&](pellan::TCommands*, const std::string& args, std::string&) {
    ++ran;
    const std::runtime_error error("falla " + args);
    expected.push_back(std::string("Error procesando comando: ") + error.what());  // what() ends at a zero byte
    throw error;
  });
  commands.Add("NADA", [&](pellan::TCommands*, const std::string&, std::string&) { ++ran; });
  commands.Add("CORTA", [&](pellan::TCommands* sender, const std::string&, std::string&) {
    ++ran;
    sender->Cancel();
  });
  pellan::TCommands none;
  try {
    commands.ExecuteText(text);
    none.ExecuteText(text);
  } catch (const std::exception& e) {
    Fail(std::string("a command text raises: ") + e.what());
  }
  const int lines = none.Replies().Count();
  if (lines > static_cast<int>(text.size()) + 1) Fail(std::to_string(lines) + " lines in " + std::to_string(text.size()) + " bytes");
  int unknown = 0;
  std::vector<std::string> others;
  for (int i = 0; i < commands.Replies().Count(); ++i) {
    const std::string reply = commands.Replies().Get(i);
    if (reply.rfind("Error: comando \"", 0) == 0) ++unknown;
    else others.push_back(reply);
  }
  if (ran + unknown != lines)
    Fail(std::to_string(lines) + " lines, " + std::to_string(ran) + " run, " + std::to_string(unknown) + " unknown");
  if (others != expected) Fail("the replies differ from ECO's arguments and the errors raised");
  return 0;
}
