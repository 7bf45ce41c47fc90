// Helpers for tests of windows and of code on the Qt event loop, offscreen
// (the test preset sets QT_QPA_PLATFORM=offscreen).
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace ui::testing {

// The process's application object (a ui::TApplication), created on first use.
void EnsureApplication();
// Runs the event loop until Pred holds or TimeoutMs passed; Pred's value.
bool WaitUntil(const std::function<bool()>& Pred, int TimeoutMs = 10000);
// Lets the event loop run what is pending now.
void ProcessEvents();
// Once the event loop runs again, calls Act with the active modal window
// (nullptr when none), e.g. to press a button of a box a test opened.
void OnNextModal(std::function<void(QWidget* Modal)> Act);
// Waits until W is shown (exposed) on the offscreen screen.
bool WaitExposed(QWidget* W);
// Saves W's picture as a PNG.
bool GrabToPng(QWidget* W, const QString& Path);
// The visible labels, buttons and check boxes under Root (Root included) whose
// text needs more room than they have: each as "Class 'text' WxH < hint WxH".
// Empty when every text fits. Lay Root out (show it) before asking.
QStringList CutTexts(QWidget* Root);
// Environment entries ("LC_ALL=es_ES.UTF-8", "LOCPATH=...") under which a
// program a test starts runs in the Spanish locale: es_ES.UTF-8 compiled
// (localedef) once per process into a temporary folder removed at exit.
// Empty when it could not be compiled.
std::vector<std::string> SpanishEnvironment();

}  // namespace ui::testing
