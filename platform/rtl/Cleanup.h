// RunCleanup: runs one cleanup step that may not throw (a close in a
// destructor, a rollback after a failure) and, when the step fails, writes
// one line naming the step and the reason to the cleanup log. The log is
// standard error until a program installs its own (common's trace output does
// at start). Safe from any thread; the log runs on the caller's thread.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace rtl {

// Receives each finished line (Windows-1252); nullptr restores standard error.
using TCleanupLog = std::function<void(const std::string& Line)>;
void SetCleanupLog(TCleanupLog Log);

// Writes "Fallo al limpiar (<What>): <Reason>" to the cleanup log. Never throws.
void ReportCleanupFailure(std::string_view What, std::string_view Reason) noexcept;

// Runs Step; an exception it raises is reported with What and goes no further.
template <typename F>
void RunCleanup(std::string_view What, F&& Step) noexcept {
  try {
    Step();
  } catch (const std::exception& E) {
    ReportCleanupFailure(What, E.what());
  } catch (...) {
    ReportCleanupFailure(What, "excepci\xF3n desconocida");
  }
}

}  // namespace rtl
