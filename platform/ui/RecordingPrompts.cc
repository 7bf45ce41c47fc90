/*
 * Test prompts that append each call to a record and answer from a queue in order, each prompt
 * taking one answer when one is queued.
 */
#include "platform/ui/RecordingPrompts.h"

namespace ui {

bool TRecordingPrompts::Next(Answer& A) {
  if (FAnswers.empty()) return false;
  A = FAnswers.front();
  FAnswers.pop_front();
  return true;
}

TModalResult TRecordingPrompts::MessageDlg(const std::string& Title, const std::string& Text, TMsgKind Kind,
                                           unsigned Buttons) {
  FCalls.push_back(Call{"MessageDlg", Title, Text, Buttons, Kind, {}, {}});
  Answer a;
  if (Next(a)) return a.Result;
  // With no answer left, the first set flag in this order decides, so mbYes|mbNo gives mrYes; no
  // flags gives mrOk.
  static constexpr std::pair<unsigned, TModalResult> kFirst[] = {
      {mbOK, mrOk},       {mbCancel, mrCancel}, {mbYes, mrYes},       {mbNo, mrNo},
      {mbAbort, mrAbort}, {mbRetry, mrRetry},   {mbIgnore, mrIgnore},
  };
  for (const auto& [button, result] : kFirst)
    if (Buttons & button) return result;
  return mrOk;
}

void TRecordingPrompts::ShowMessage(const std::string& Text) {
  FCalls.push_back(Call{"ShowMessage", "", Text, mbOK, TMsgKind::Information, {}, {}});
  Answer a;
  // The answer is consumed even though it is unused, so the queue stays in step with the prompts.
  Next(a);
}

bool TRecordingPrompts::InputQuery(const std::string& Title, const std::string& Prompt, std::string& Value) {
  FCalls.push_back(Call{"InputQuery", Title, Prompt, 0, TMsgKind::Information, {}, {}});
  Answer a;
  // A queued answer with Confirmed false is consumed and acts as a cancel, leaving Value
  // unchanged.
  if (!Next(a) || !a.Confirmed) return false;
  Value = a.Value;
  return true;
}

bool TRecordingPrompts::InputChoice(const std::string& Title, const std::string& Prompt, const std::string&,
                                    int& Index) {
  // The items are not recorded.
  FCalls.push_back(Call{"InputChoice", Title, Prompt, 0, TMsgKind::Information, {}, {}});
  Answer a;
  if (!Next(a) || !a.Confirmed) return false;
  Index = a.Index;
  return true;
}

bool TRecordingPrompts::OpenFileName(const std::string& Title, const std::string& Filter, const std::string& InitialDir,
                                     std::string& FileName) {
  // The default file name is recorded in Text.
  FCalls.push_back(Call{"OpenFileName", Title, FileName, 0, TMsgKind::Information, Filter, InitialDir});
  Answer a;
  if (!Next(a) || !a.Confirmed) return false;
  FileName = a.Value;
  return true;
}

}  // namespace ui
