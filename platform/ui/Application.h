// The windowed programs' application object: a QApplication whose event
// dispatch catches any exception that reaches the event loop, logs
// "Error: " + its message and goes on, as the class library's application
// exception handler did. It also installs the run-time's hooks:
// rtl::ProcessMessages() processes pending Qt events, and
// rtl::HandleApplicationException reaches the same log.
//
// The programs speak Spanish: Qt's Spanish translations (qtbase_es) are
// loaded for the standard dialogs and buttons (Yes/No, file choosers);
// without them installed Qt's own English texts stay. Qt's default locale is
// SpanishLocale(). The C library keeps the "C" formats (KeepCFormats), so
// what the programs write does not change with the user's locale.
#pragma once

#include <QApplication>
#include <QLocale>
#include <exception>
#include <functional>
#include <string>

namespace ui {

// Every category of the C library's locale back to "C" but the character
// type (the user's, for the terminal's encoding).
void KeepCFormats();

// The user's locale when it is a Spanish one, else Spanish.
QLocale SpanishLocale();

class TApplication : public QApplication {
 public:
  // argc must outlive the application (QApplication keeps a reference).
  TApplication(int& argc, char** argv);
  ~TApplication() override;

  bool notify(QObject* Receiver, QEvent* Event) override;

  // Where "Error: <message>" lines go; standard error until set. The
  // program's main window points it at its log.
  static void SetExceptionLog(std::function<void(const std::string& Line)> Log);
  // Logs the exception as the event loop does.
  static void ReportException(const std::exception& E);
};

}  // namespace ui
