#include "corvane/service/PurgeDefaults.h"

#include <gtest/gtest.h>

#include "platform/os/tests/TempFolder.h"

namespace corvane {
namespace {

int Count(const std::string& s, const std::string& part) {
  int n = 0;
  for (std::size_t p = 0; (p = s.find(part, p)) != std::string::npos; p += part.size()) ++n;
  return n;
}

TEST(PurgeDefaultsTest, FiftyOneRowsWithTheCommonValues) {
  const std::string x = DefaultPurgeDocument();
  EXPECT_EQ(Count(x, "<Datos>"), 51);
  EXPECT_EQ(Count(x, "<Periodicidad>1</Periodicidad>"), 51);
  EXPECT_EQ(Count(x, "<Backup>N</Backup>"), 51);
  EXPECT_EQ(Count(x, "<Depurar>S</Depurar>"), 51);
  EXPECT_EQ(Count(x, "<Ultimoproceso>20080813</Ultimoproceso>"), 2);
  EXPECT_EQ(Count(x, "<Ultimoproceso>20181226</Ultimoproceso>"), 1);
  EXPECT_EQ(Count(x, "<Ultimoproceso>20080617</Ultimoproceso>"), 48);
  // A row by hand from the table, with its escaped condition, in element order.
  EXPECT_NE(x.find("\t<Datos>\n\t\t<AliasSource>vorten</AliasSource>\n\t\t<TablaSource>ordenes</TablaSource>\n"
                   "\t\t<TipoProceso>P</TipoProceso>\n\t\t<Periodicidad>1</Periodicidad>\n"
                   "\t\t<Ultimoproceso>20080617</Ultimoproceso>\n\t\t<Dejardias>7</Dejardias>\n"
                   "\t\t<Backup>N</Backup>\n\t\t<AliasBackup></AliasBackup>\n\t\t<TablaBackup></TablaBackup>\n"
                   "\t\t<CampoFecha>fechaorden</CampoFecha>\n"
                   "\t\t<ExprAdicional>ordenestado in ('0','2','5','6','7')</ExprAdicional>\n"
                   "\t\t<Depurar>S</Depurar>\n\t</Datos>\n"),
            std::string::npos);
  EXPECT_NE(x.find("<ExprAdicional>clave &lt;&gt; 'X'</ExprAdicional>"), std::string::npos);
}

TEST(PurgeDefaultsTest, WrittenOnlyWhenMissing) {
  os::test::TTempFolder dir;
  const std::string f = dir.File("depuracion.xml");
  EXPECT_TRUE(SaveDefaultPurgeFile(f));
  EXPECT_EQ(dir.Read("depuracion.xml"), DefaultPurgeDocument());
  dir.Write("depuracion.xml", "<Depuracion/>");
  EXPECT_FALSE(SaveDefaultPurgeFile(f));
  EXPECT_EQ(dir.Read("depuracion.xml"), "<Depuracion/>");
}

}  // namespace
}  // namespace corvane
