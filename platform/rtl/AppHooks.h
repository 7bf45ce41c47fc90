// Process-wide hooks that a program may install: the application's exception
// handler and "process pending messages". Both are no-ops until installed
// (the windowed programs install their own). Safe to call from any thread;
// the hook runs on the caller's thread.
#pragma once

#include <exception>
#include <functional>

#include "platform/rtl/Classes.h"

namespace rtl {

using TExceptionHandler = std::function<void(TObject* Sender, const std::exception& E)>;

// nullptr removes the handler.
void SetApplicationExceptionHandler(TExceptionHandler handler);
bool HasApplicationExceptionHandler();
// Hands E to the installed handler; false (and nothing done) when none is.
// An exception raised by the handler itself is not passed on.
bool HandleApplicationException(TObject* Sender, const std::exception& E);

// nullptr removes the hook.
void SetProcessMessagesHook(std::function<void()> hook);
// Lets the program process its pending messages; nothing when no hook is set.
void ProcessMessages();

}  // namespace rtl
