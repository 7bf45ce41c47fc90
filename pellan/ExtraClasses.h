// The conference client's notification list and its text-command dispatcher.
//
// Main thread only; nothing locks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ExtraClasses.h"
#include "platform/rtl/StringList.h"

namespace pellan {

using common::MakeMethod;
using common::TMethod;

// Methods called in turn. Unlike common::TMethodList: entries are removed at
// once (a removal at or before the running entry steps the running index
// back, so nothing is skipped or called twice), exceptions from a method are
// not caught, and an Execute called from inside a method does nothing.
// A method that raises ends the execution; the list stays usable.
class TMethodList {
 public:
  // The new entry's index.
  int Add(const TMethod& Method);
  // The first entry with the same identity, or -1.
  int IndexOf(const TMethod& Method) const;
  // IndexOf, then InternalDelete when found; the index or -1.
  int Remove(const TMethod& Method);
  void InternalDelete(int Index);
  int Count() const { return static_cast<int>(FList.size()); }
  const TMethod& Items(int Index) const { return FList.at(static_cast<size_t>(Index)); }
  void Clear();
  void Execute();
  // -1 while idle.
  int RunningIndex() const { return FRunning; }

 private:
  std::vector<TMethod> FList;
  int FRunning = -1;
};

class TCommands;

// Handler(Sender, Args, Reply).
using TCommandHandler = std::function<void(TCommands* Sender, const std::string& Args, std::string& Reply)>;

struct TCommand {
  std::string Name;
  TCommandHandler Handler;
};

// Runs lines of the form NAME or NAME(ARGS) against registered commands.
class TCommands {
 public:
  char Separator = ';';

  TCommand* Add(const std::string& Name, TCommandHandler Handler);
  // Case-insensitive; searched from the last registration back, so a later
  // registration hides an earlier one of the same name.
  int IndexOf(const std::string& Name) const;
  TCommand* FindCommand(const std::string& Name) const;
  int GetCount() const { return static_cast<int>(FCommands.size()); }
  TCommand* GetItem(int Index) const { return FCommands.at(static_cast<size_t>(Index)).get(); }

  // Splits Text into lines at Separator (quotes and brackets respected) and
  // runs them.
  void ExecuteText(const std::string& Text);
  // Each line is upper-cased whole; the name is the untrimmed text before "(",
  // the arguments what follows up to the first ")" outside quotes and
  // brackets, trimmed. Non-empty replies, and the error texts of unknown
  // commands and raising handlers, go to Replies in order.
  void ExecuteList(const rtl::TStrings& Lines);
  void Cancel() { FCancelled = true; }
  bool Cancelled() const { return FCancelled; }
  const rtl::TStringList& Replies() const { return FReplies; }

 private:
  std::vector<std::unique_ptr<TCommand>> FCommands;
  rtl::TStringList FReplies;
  bool FCancelled = false;
};

}  // namespace pellan
