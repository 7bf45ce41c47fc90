#include "platform/ui/testing/UiTesting.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <QAbstractButton>
#include <QLabel>
#include <QPixmap>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <memory>

#include "platform/ui/Application.h"

namespace ui::testing {

void EnsureApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "tests";
  static char* argv[] = {name, nullptr};
  // Kept to the process's end: destroyed by the exit handlers it would outlive
  // Qt's own statics and crash.
  static TApplication* app = new TApplication(argc, argv);
  (void)app;
}

bool WaitUntil(const std::function<bool()>& Pred, int TimeoutMs) { return QTest::qWaitFor(Pred, TimeoutMs); }

void ProcessEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void OnNextModal(std::function<void(QWidget* Modal)> Act) {
  QTimer::singleShot(0, [Act = std::move(Act)] { Act(QApplication::activeModalWidget()); });
}

bool WaitExposed(QWidget* W) { return QTest::qWaitForWindowExposed(W); }

bool GrabToPng(QWidget* W, const QString& Path) { return W->grab().save(Path, "PNG"); }

namespace {

// The text a widget shows, when it is one whose text must fit; empty otherwise.
QString ShownText(QWidget* W) {
  if (auto* L = qobject_cast<QLabel*>(W)) return L->wordWrap() || !L->pixmap().isNull() ? QString() : L->text();
  if (auto* B = qobject_cast<QAbstractButton*>(W)) return B->text();
  return {};
}

}  // namespace

QStringList CutTexts(QWidget* Root) {
  QStringList Cut;
  QList<QWidget*> All = Root->findChildren<QWidget*>();
  All.prepend(Root);
  for (QWidget* W : All) {
    if (!W->isVisible()) continue;
    const QString Text = ShownText(W);
    if (Text.isEmpty()) continue;
    const QSize Hint = W->sizeHint();
    const QSize Have = W->size();
    if (Have.width() >= Hint.width() && Have.height() >= Hint.height()) continue;
    Cut << QStringLiteral("%1 '%2' %3x%4 < hint %5x%6")
               .arg(QString::fromLatin1(W->metaObject()->className()), Text)
               .arg(Have.width())
               .arg(Have.height())
               .arg(Hint.width())
               .arg(Hint.height());
  }
  return Cut;
}

namespace {

// localedef through posix_spawn: a fork of this threaded process (as QProcess
// does) is not something ThreadSanitizer's run-time survives.
bool CompileLocale(const std::string& Out) {
  std::vector<std::string> args = {"localedef", "--no-archive", "-i", "es_ES", "-f", "UTF-8", Out};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "localedef", nullptr, nullptr, argv.data(), environ) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status);
    if (r < 0) return false;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::vector<std::string> SpanishEnvironment() {
  struct Compiled {
    std::string Folder;
    ~Compiled() {
      std::error_code ec;
      if (!Folder.empty()) std::filesystem::remove_all(Folder, ec);
    }
  };
  static const Compiled locales = [] {
    Compiled c;
    std::string name = (std::filesystem::temp_directory_path() / "locales-XXXXXX").string();
    if (!::mkdtemp(name.data())) return c;
    c.Folder = name;
    if (!CompileLocale(c.Folder + "/es_ES.UTF-8") || !std::filesystem::exists(c.Folder + "/es_ES.UTF-8/LC_MESSAGES")) {
      std::error_code ec;
      std::filesystem::remove_all(c.Folder, ec);
      c.Folder.clear();
    }
    return c;
  }();
  if (locales.Folder.empty()) return {};
  return {"LC_ALL=es_ES.UTF-8", "LOCPATH=" + locales.Folder};
}

}  // namespace ui::testing
