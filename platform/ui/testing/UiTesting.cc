#include "platform/ui/testing/UiTesting.h"

#include <QPixmap>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "platform/ui/Application.h"

namespace ui::testing {

void EnsureApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "tests";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<TApplication> app(new TApplication(argc, argv));
}

bool WaitUntil(const std::function<bool()>& Pred, int TimeoutMs) { return QTest::qWaitFor(Pred, TimeoutMs); }

void ProcessEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void OnNextModal(std::function<void(QWidget* Modal)> Act) {
  QTimer::singleShot(0, [Act = std::move(Act)] { Act(QApplication::activeModalWidget()); });
}

bool WaitExposed(QWidget* W) { return QTest::qWaitForWindowExposed(W); }

bool GrabToPng(QWidget* W, const QString& Path) { return W->grab().save(Path, "PNG"); }

}  // namespace ui::testing
