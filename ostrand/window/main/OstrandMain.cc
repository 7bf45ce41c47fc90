// ostrand [--home DIR] [USER PASSWORD [COMMAND]]
#include <cstring>
#include <string>
#include <vector>

#include "common/AppTools.h"
#include "ostrand/window/MainFtpAct.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/ui/Application.h"

int main(int argc, char** argv) {
  std::string home;
  std::vector<std::string> params;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--home") == 0 && i + 1 < argc && params.empty()) {
      home = rtl::Utf8ToCp1252(argv[++i]);
      continue;
    }
    params.push_back(rtl::Utf8ToCp1252(argv[i]));
    // The password leaves the process's visible arguments once read.
    if (params.size() == 2) std::memset(argv[i], 0, std::strlen(argv[i]));
  }
  if (home.empty()) home = common::ApplicationPath();

  rtl::TFormatSettings& fs = rtl::FormatSettings();
  fs.ShortDateFormat = "dd/mm/yyyy";
  fs.DateSeparator = '/';
  fs.LongTimeFormat = "hh:nn:ss";
  fs.TimeSeparator = ':';

  ui::TApplication app(argc, argv);
  ostrand::TFMain window(home, params);
  window.show();
  return app.exec();
}
