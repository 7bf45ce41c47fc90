// The deployment's error report. The service has no screen: the text goes to
// the trace and to the owner's error handler.
#pragma once

#include <functional>
#include <string>

namespace deploy {

using TErrorSink = std::function<void(const std::string& text)>;

// Traces "<caption>: <text>" (caption "Error" when empty) and hands the text to
// `sink` when one is given. Password literals are masked in both.
void ShowErrorBox(const std::string& text, const std::string& caption = "", const TErrorSink& sink = {});

}  // namespace deploy
