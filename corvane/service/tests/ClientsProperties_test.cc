#include "corvane/service/ClientsProperties.h"

#include <gtest/gtest.h>

#include "platform/os/tests/TempFolder.h"

namespace corvane {
namespace {

TEST(ClientPropertiesTest, ReadsFlagsAndDefaults) {
  os::test::TTempFolder dir;
  const std::string file =
      dir.Write("ClientsProperties.dat", "cdOrdenes=True,False\r\ncdNumeros=,True\ncdTablas=\ncdVacio\n");
  TClientProperties p;
  p.Load(file);
  struct Row {
    const char* name;
    int index;
    const char* expected;
  };
  const Row rows[] = {
      {"cdOrdenes", kPropBloqueado, "True"}, {"CDORDENES", kPropSucio, "False"},
      {"cdNumeros", kPropBloqueado, "False"},  // blank item
      {"cdNumeros", kPropSucio, "True"},       {"cdTablas", kPropSucio, "False"},
      {"cdVacio", kPropBloqueado, "False"},     {"cdOtro", kPropSucio, "False"},
  };
  for (const Row& r : rows) EXPECT_EQ(p.Get(r.name, r.index, "False"), r.expected) << r.name << r.index;
}

TEST(ClientPropertiesTest, SetRewritesTheFileWhole) {
  os::test::TTempFolder dir;
  const std::string file = dir.File("ClientsProperties.dat");
  TClientProperties p;
  p.Load(file);
  p.Set("cdOrdenes", kPropSucio, true);
  EXPECT_EQ(dir.Read("ClientsProperties.dat"), "cdOrdenes=,True\r\n");
  p.Set("CDORDENES", kPropBloqueado, false);
  p.Set("cdAgentes", kPropBloqueado, true);
  EXPECT_EQ(dir.Read("ClientsProperties.dat"), "cdAgentes=True\r\ncdOrdenes=False,True\r\n");
  TClientProperties again;
  again.Load(file);
  EXPECT_EQ(again.Text(), p.Text());
}

TEST(ClientPropertiesTest, StartupPassBlocksWhatWasDirty) {
  os::test::TTempFolder dir;
  const std::string file = dir.Write("ClientsProperties.dat", "cdOrdenes=False,True\r\ncdNumeros=False,False\r\n");
  TClientProperties p;
  p.Load(file);
  p.StartupPass();
  EXPECT_EQ(p.Get("cdOrdenes", kPropBloqueado, ""), "True");
  EXPECT_EQ(p.Get("cdOrdenes", kPropSucio, ""), "False");
  EXPECT_EQ(p.Get("cdNumeros", kPropBloqueado, ""), "False");
  // Written only at the next change.
  EXPECT_EQ(dir.Read("ClientsProperties.dat"), "cdOrdenes=False,True\r\ncdNumeros=False,False\r\n");
}

}  // namespace
}  // namespace corvane
