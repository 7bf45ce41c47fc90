/*
 * Sets up the windowed application. The C library's formats go back to "C" except the character
 * type, Qt's default locale becomes Spanish, and Qt's Spanish translations are installed when
 * found. The run-time's event-processing and exception hooks point at Qt and at a shared log,
 * which notify also uses for exceptions escaping event dispatch.
 */
#include "platform/ui/Application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <clocale>
#include <cstdio>
#include <string>

#include "platform/rtl/AppHooks.h"
#include "platform/rtl/Mutex.h"

namespace ui {

namespace {
rtl::TMutex gLogLock;
std::function<void(const std::string&)> gLog GUARDED_BY(gLogLock);

// The callback is copied under the lock and called outside it, so a callback that calls
// SetExceptionLog does not wait on the lock.
void WriteLine(const std::string& Line) {
  std::function<void(const std::string&)> log;
  {
    rtl::TMutexLock g(gLogLock);
    log = gLog;
  }
  if (log) log(Line);
  else std::fprintf(stderr, "%s\n", Line.c_str());
}
}  // namespace

void KeepCFormats() {
  // The name is copied into a string because setlocale's returned text may be overwritten by the
  // next setlocale call.
  const std::string ctype = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_ALL, "C");
  std::setlocale(LC_CTYPE, ctype.c_str());
}

QLocale SpanishLocale() {
  const QLocale user = QLocale::system();
  return user.language() == QLocale::Spanish ? user : QLocale(QLocale::Spanish);
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // QApplication gave the C library the user's locale.
  KeepCFormats();
  QLocale::setDefault(SpanishLocale());
  auto* spanish = new QTranslator(this);
  if (spanish->load(QStringLiteral("qtbase_es"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    installTranslator(spanish);
  rtl::SetProcessMessagesHook([] { QCoreApplication::processEvents(); });
  rtl::SetApplicationExceptionHandler([](rtl::TObject*, const std::exception& E) { WriteLine(std::string("Error: ") + E.what()); });
}

TApplication::~TApplication() {
  // The hooks are cleared first so that run-time code called during teardown does not reach a
  // dying application.
  rtl::SetApplicationExceptionHandler(nullptr);
  rtl::SetProcessMessagesHook(nullptr);
}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
  try {
    return QApplication::notify(Receiver, Event);
  } catch (const std::exception& E) {
    ReportException(E);
  } catch (...) {
    WriteLine("Error: unknown exception");
  }
  return false;
}

void TApplication::SetExceptionLog(std::function<void(const std::string& Line)> Log) {
  rtl::TMutexLock g(gLogLock);
  gLog = std::move(Log);
}

void TApplication::ReportException(const std::exception& E) { WriteLine(std::string("Error: ") + E.what()); }

}  // namespace ui
