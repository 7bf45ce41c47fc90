// Message boxes and input dialogs behind one interface, so that windows ask
// through it and tests answer through a recording fake (RecordingPrompts.h).
//
// Texts are Windows-1252 (the programs' own text); the Qt implementation turns
// them into Unicode at the window's edge. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

namespace ui {

// Buttons of a message box, combinable.
enum TMsgButton : unsigned {
  mbOK = 1,
  mbCancel = 2,
  mbYes = 4,
  mbNo = 8,
  mbAbort = 16,
  mbRetry = 32,
  mbIgnore = 64,
};

enum class TMsgKind { Information, Warning, Error, Confirmation };

// The button chosen; mrNone when the box was closed without one.
enum TModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
};

class TPrompts {
 public:
  virtual ~TPrompts() = default;
  // A box with Text, Kind's icon and Buttons; the chosen button. An empty
  // Title gives the program's name (the application's name).
  virtual TModalResult MessageDlg(const std::string& Title, const std::string& Text, TMsgKind Kind,
                                  unsigned Buttons) = 0;
  // An information box with an OK button.
  virtual void ShowMessage(const std::string& Text) = 0;
  // A one-line input box: Value holds the default and, when the user
  // confirms, the text entered; false (Value unchanged) when cancelled.
  virtual bool InputQuery(const std::string& Title, const std::string& Prompt, std::string& Value) = 0;
  // A choice from Items ("\n"-separated); Index holds the default and the
  // choice; false (Index unchanged) when cancelled.
  virtual bool InputChoice(const std::string& Title, const std::string& Prompt, const std::string& Items,
                           int& Index) = 0;
  // A file chooser for an existing file. Filter pairs a description with
  // patterns, "|"-separated, patterns ";"-separated ("(*.xml)|*.xml");
  // InitialDir is the first folder shown (the current folder when empty).
  // FileName holds the default and, when the user confirms, the file chosen;
  // false (FileName unchanged) when cancelled. The default implementation is
  // TQtPrompts's: its size and date columns in Qt's default locale, every
  // column as wide as its texts.
  virtual bool OpenFileName(const std::string& Title, const std::string& Filter, const std::string& InitialDir,
                            std::string& FileName);
};

// Modal Qt dialogs (QMessageBox, QInputDialog, QFileDialog) over the owner
// window while it lives, else over the active window.
class TQtPrompts : public TPrompts {
 public:
  explicit TQtPrompts(QWidget* Owner = nullptr) : FOwner(Owner) {}
  void SetOwner(QWidget* Owner) { FOwner = Owner; }

  TModalResult MessageDlg(const std::string& Title, const std::string& Text, TMsgKind Kind,
                          unsigned Buttons) override;
  void ShowMessage(const std::string& Text) override;
  bool InputQuery(const std::string& Title, const std::string& Prompt, std::string& Value) override;
  bool InputChoice(const std::string& Title, const std::string& Prompt, const std::string& Items,
                   int& Index) override;

 private:
  QWidget* Parent() const;
  QPointer<QWidget> FOwner;
};

// The program's prompts: TQtPrompts until another is set. SetPrompts takes
// ownership; nullptr goes back to TQtPrompts.
TPrompts& Prompts();
void SetPrompts(std::unique_ptr<TPrompts> P);

}  // namespace ui
