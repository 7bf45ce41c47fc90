// feldmar [--home DIR]: the purge table editor. Settings in DIR/feldmar.ini
// (the program's folder when not given), section [Sesion]: Password1 to
// Password4, the passwords of protected Paradox tables.
#include <array>
#include <cstring>
#include <string>

#include "common/AppTools.h"
#include "feldmar/ABMXML.h"
#include "feldmar/Ajustes.h"
#include "feldmar/GenerarXML.h"
#include "platform/rtl/Cp1252.h"
#include "platform/ui/Application.h"

int main(int argc, char** argv) {
  std::string home;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--home") == 0) home = rtl::Utf8ToCp1252(argv[i + 1]);
  if (home.empty()) home = common::ApplicationPath();
  if (home.back() != '/') home += '/';
  const std::array<std::string, 4> passwords = feldmar::LeerClaves(home);

  ui::TApplication app(argc, argv);
  feldmar::TfrmABMXML abm(home);
  feldmar::TfrmGenerarXML generar(home, passwords);
  feldmar::TfrmMenuPrincipal menu(&generar, &abm);
  menu.show();
  return app.exec();
}
