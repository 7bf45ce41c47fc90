// A TPrompts for tests: records every prompt and answers from a script.
// Answers are taken in order; when none is left, a message box gives its
// first button's result, an input or a file chooser is cancelled.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/ui/Prompts.h"

namespace ui {

class TRecordingPrompts : public TPrompts {
 public:
  struct Call {
    std::string Kind;  // "MessageDlg", "ShowMessage", "InputQuery", "InputChoice", "OpenFileName"
    std::string Title;
    std::string Text;  // the message or the prompt; for a file chooser, its default file
    unsigned Buttons = 0;
    TMsgKind MsgKind = TMsgKind::Information;
    std::string Filter;      // a file chooser's filter
    std::string InitialDir;  // a file chooser's first folder
  };
  struct Answer {
    TModalResult Result = mrOk;  // for message boxes
    bool Confirmed = true;       // for inputs
    std::string Value;           // for InputQuery and OpenFileName
    int Index = 0;               // for InputChoice
  };

  void Queue(const Answer& A) { FAnswers.push_back(A); }
  void QueueResult(TModalResult R) { Queue(Answer{R, true, {}, 0}); }
  void QueueInput(const std::string& Value) { Queue(Answer{mrOk, true, Value, 0}); }
  void QueueCancel() { Queue(Answer{mrCancel, false, {}, 0}); }

  const std::vector<Call>& Calls() const { return FCalls; }
  void ClearCalls() { FCalls.clear(); }

  TModalResult MessageDlg(const std::string& Title, const std::string& Text, TMsgKind Kind,
                          unsigned Buttons) override;
  void ShowMessage(const std::string& Text) override;
  bool InputQuery(const std::string& Title, const std::string& Prompt, std::string& Value) override;
  bool InputChoice(const std::string& Title, const std::string& Prompt, const std::string& Items,
                   int& Index) override;
  bool OpenFileName(const std::string& Title, const std::string& Filter, const std::string& InitialDir,
                    std::string& FileName) override;

 private:
  bool Next(Answer& A);
  std::deque<Answer> FAnswers;
  std::vector<Call> FCalls;
};

}  // namespace ui
