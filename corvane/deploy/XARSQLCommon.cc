#include "corvane/deploy/XARSQLCommon.h"

#include "common/SysTools.h"
#include "corvane/deploy/DB_Connection.h"

namespace deploy {

void ShowErrorBox(const std::string& text, const std::string& caption, const TErrorSink& sink) {
  const std::string masked = MaskPasswordLiterals(text);
  common::DebugMessage((caption.empty() ? std::string("Error") : caption) + ": " + masked);
  if (sink) sink(masked);
}

}  // namespace deploy
