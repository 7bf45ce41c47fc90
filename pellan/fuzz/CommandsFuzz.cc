// libFuzzer entry: a command text from the controlling program, as the
// command channel runs it. Every line runs one registered command or gives
// one error reply; a raising command's error is a reply, never an escape.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "pellan/ExtraClasses.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  pellan::TCommands commands;
  int ran = 0;
  commands.Add("ECO", [&](pellan::TCommands*, const std::string& args, std::string& reply) {
    ++ran;
    reply = args;
  });
  commands.Add("FALLA", [&](pellan::TCommands*, const std::string& args, std::string&) {
    ++ran;
    throw std::runtime_error("falla " + args);
  });
  commands.Add("NADA", [&](pellan::TCommands*, const std::string&, std::string&) { ++ran; });
  commands.Add("CORTA", [&](pellan::TCommands* sender, const std::string&, std::string&) {
    ++ran;
    sender->Cancel();
  });
  try {
    commands.ExecuteText(text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "a command text raises: %s\n", e.what());
    std::abort();
  }
  if (commands.Replies().Count() > static_cast<int>(text.size()) + 1) {
    std::fprintf(stderr, "%d replies to %zu bytes\n", commands.Replies().Count(), text.size());
    std::abort();
  }
  return 0;
}
