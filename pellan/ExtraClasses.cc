#include "pellan/ExtraClasses.h"

#include <exception>

#include "common/StrTools.h"
#include "platform/rtl/SysUtils.h"

namespace pellan {

// ---- TMethodList ----------------------------------------------------------------

int TMethodList::Add(const TMethod& Method) {
  FList.push_back(Method);
  return Count() - 1;
}

int TMethodList::IndexOf(const TMethod& Method) const {
  for (int i = 0; i < Count(); ++i)
    if (FList[static_cast<size_t>(i)].SameAs(Method)) return i;
  return -1;
}

int TMethodList::Remove(const TMethod& Method) {
  const int i = IndexOf(Method);
  if (i >= 0) InternalDelete(i);
  return i;
}

void TMethodList::InternalDelete(int Index) {
  FList.erase(FList.begin() + Index);
  if (FRunning >= 0 && FRunning >= Index) --FRunning;
}

void TMethodList::Clear() {
  while (!FList.empty()) InternalDelete(Count() - 1);
}

void TMethodList::Execute() {
  if (FRunning != -1) return;
  // Back to idle however the loop ends, so a raising method leaves the list usable.
  struct Idle {
    int& Running;
    ~Idle() { Running = -1; }
  } idle{FRunning};
  for (FRunning = 0; FRunning < Count(); ++FRunning) {
    // A copy: the method may remove itself (and so its entry) while it runs.
    const std::function<void(rtl::TObject*)> call = FList[static_cast<size_t>(FRunning)].Call;
    if (call) call(nullptr);
  }
}

// ---- TCommands --------------------------------------------------------------------

namespace {
constexpr unsigned char kLineFlags = common::pfSkipQuotes | common::pfSkipParens | common::pfSkipBrackets |
                                     common::pfSkipBraces;
}

TCommand* TCommands::Add(const std::string& Name, TCommandHandler Handler) {
  FCommands.push_back(std::make_unique<TCommand>(TCommand{Name, std::move(Handler)}));
  return FCommands.back().get();
}

int TCommands::IndexOf(const std::string& Name) const {
  for (int i = GetCount() - 1; i >= 0; --i)
    if (rtl::AnsiSameText(FCommands[static_cast<size_t>(i)]->Name, Name)) return i;
  return -1;
}

TCommand* TCommands::FindCommand(const std::string& Name) const {
  const int i = IndexOf(Name);
  return i < 0 ? nullptr : GetItem(i);
}

void TCommands::ExecuteText(const std::string& Text) {
  rtl::TStringList lines;
  common::StrToList(Text, std::string(1, Separator), lines, kLineFlags);
  ExecuteList(lines);
}

void TCommands::ExecuteList(const rtl::TStrings& Lines) {
  FCancelled = false;
  FReplies.Clear();
  for (int i = 0; i < Lines.Count(); ++i) {
    std::string line = rtl::AnsiUpperCase(Lines.Get(i));
    const std::string name = common::GetParam("(", line, 0);
    const std::string args = rtl::Trim(common::GetParam(")", line, kLineFlags));
    TCommand* command = FindCommand(name);
    if (!command) {
      FReplies.Add("Error: comando \"" + name + "\" desconocido.");
      continue;
    }
    try {
      std::string reply;
      if (command->Handler) command->Handler(this, args, reply);
      if (!reply.empty()) FReplies.Add(reply);
    } catch (const std::exception& e) {
      FReplies.Add(std::string("Error procesando comando: ") + e.what());
    }
  }
}

}  // namespace pellan
