/*
 * Checks the alias-to-folder table: lookup ignores alias case, stored backslashes read back as
 * slashes, unknown or empty aliases give "", and an empty folder or clearing the table removes
 * entries.
 */
#include "common/DBTools.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(DBTools, AliasTable) {
  ClearAliasPaths();
  SetAliasPath("VORTEN", "/srv/datos/vorten");
  SetAliasPath("Historico", "D:\\datos\\historico");
  struct TRow {
    const char* alias;
    const char* folder;
  };
  const TRow rows[] = {
      {"VORTEN", "/srv/datos/vorten"},
      {"vorten", "/srv/datos/vorten"},
      {"HISTORICO", "D:/datos/historico"},
      {"otro", ""},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(GetAliasPath(r.alias), r.folder) << r.alias;
  // Setting the lower-case alias to "" also removes the entry stored as upper case.
  SetAliasPath("vorten", "");
  EXPECT_EQ(GetAliasPath("VORTEN"), "");
  ClearAliasPaths();
  EXPECT_EQ(GetAliasPath("Historico"), "");
}

}  // namespace
}  // namespace common
