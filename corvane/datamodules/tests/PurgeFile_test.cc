// The purge table depuracion.xml served by the module's provider through
// its two transformations, on a copy of the format's fixture.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "corvane/datamodules/tests/FakeHost.h"
#include "corvane/datamodules/tests/FakeModule.h"
#include "platform/os/tests/TempFolder.h"
#include "platform/rtl/DateTime.h"

namespace corvane {
namespace {

using testing::TFakeHost;
using testing::TFakeModule;

std::string Fixture() {
  std::ifstream in(std::string(XAR_SOURCE_DIR) + "/docs/formats/depuracion/sample.xml", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ino_t Inode(const std::string& file) {
  struct stat st {};
  ::stat(file.c_str(), &st);
  return st.st_ino;
}

// The element names of the children of each Datos, in order.
std::vector<std::vector<std::string>> DatosChildren(const std::string& xml) {
  xml::TXMLDocument doc;
  doc.LoadFromXML(xml);
  std::vector<std::vector<std::string>> out;
  for (xml::IXMLNode d = doc.DocumentElement().FirstChild(); d; d = d.NextSibling()) {
    if (d.NodeName() != "Datos") continue;
    out.emplace_back();
    for (xml::IXMLNode c = d.FirstChild(); c; c = c.NextSibling())
      if (c.NodeName() != "#text") out.back().push_back(c.NodeName());
  }
  return out;
}

const std::vector<std::string> kTwelve = {"AliasSource", "TablaSource", "TipoProceso", "Periodicidad",
                                          "Ultimoproceso", "Dejardias", "Backup", "AliasBackup",
                                          "TablaBackup", "CampoFecha", "ExprAdicional", "Depurar"};

class PurgeFile : public ::testing::Test {
 protected:
  void SetUp() override { file_ = dir_.Write("depuracion.xml", Fixture()); }
  os::test::TTempFolder dir_;
  std::string file_;
  TFakeHost host_;
  TFakeModule m_{nullptr, host_};
};

TEST_F(PurgeFile, ReadsOneRowPerDatosWithTheTwelveFieldsInOrder) {
  m_.SetPurgeFile(file_);
  auto& d = *m_.cddepurarXml;
  ASSERT_TRUE(d.Active());
  ASSERT_EQ(d.FieldCount(), 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(d.Fields(i)->FieldName(), kTwelve[i]);
  EXPECT_EQ(d.FieldByName("Ultimoproceso")->DataType(), ds::ftDate);
  EXPECT_EQ(d.FieldByName("AliasSource")->Size(), 15);
  EXPECT_EQ(d.FieldByName("ExprAdicional")->Size(), 200);
  EXPECT_EQ(d.RecordCount(), 2);
  d.First();
  EXPECT_EQ(d.FieldByName("TablaSource")->AsString(), "ordenes");
  EXPECT_DOUBLE_EQ(d.FieldByName("Ultimoproceso")->AsDateTime(), rtl::EncodeDate(2024, 1, 5).Value);
  EXPECT_EQ(d.FieldByName("ExprAdicional")->AsString(), "ordenestado in ('0','2','5','6','7')");
  d.Next();
  EXPECT_EQ(d.FieldByName("ExprAdicional")->AsString(), "clave <> 'X'");
  EXPECT_EQ(d.FieldByName("Dejardias")->AsString(), "");
}

TEST_F(PurgeFile, AChangeIsWrittenBackWholeWithDatesAsEightDigits) {
  m_.SetPurgeFile(file_);
  const ino_t before = Inode(file_);
  auto& d = *m_.cddepurarXml;
  d.First();
  d.Edit();
  d.FieldByName("Dejardias")->SetAsString("45");
  d.Post();
  d.ApplyUpdates(-1);
  const std::string written = dir_.Read("depuracion.xml");
  EXPECT_NE(Inode(file_), before);  // a new file renamed over the old one
  auto datos = DatosChildren(written);
  ASSERT_EQ(datos.size(), 2u);
  EXPECT_EQ(datos[0], kTwelve);
  EXPECT_EQ(datos[1], kTwelve);
  EXPECT_NE(written.find("<Dejardias>45</Dejardias>"), std::string::npos) << written;
  EXPECT_NE(written.find("<Ultimoproceso>20240105</Ultimoproceso>"), std::string::npos) << written;
  EXPECT_NE(written.find("<Ultimoproceso>20231231</Ultimoproceso>"), std::string::npos) << written;
  EXPECT_NE(written.find("clave &lt;&gt; 'X'"), std::string::npos) << written;
  // and the module reads its own file back
  TFakeModule again(nullptr, host_);
  again.SetPurgeFile(file_);
  again.cddepurarXml->First();
  EXPECT_EQ(again.cddepurarXml->FieldByName("Dejardias")->AsString(), "45");
  EXPECT_DOUBLE_EQ(again.cddepurarXml->FieldByName("Ultimoproceso")->AsDateTime(),
                   rtl::EncodeDate(2024, 1, 5).Value);
}

// depuracion.xml is UTF-8: a change to one entry keeps every character of
// the others, Windows-1252 has them or not.
TEST_F(PurgeFile, AChangeKeepsTheCharactersOfTheOtherEntries) {
  std::string text = Fixture();
  const std::string expr = "Titular IN ('\xE6\xBC\xA2\xE5\xAD\x97','\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1',"
                           "'\xF0\x9F\x98\x80','a\xC3\xB1o')";
  const auto at = text.find("clave &lt;&gt; 'X'");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, std::string("clave &lt;&gt; 'X'").size(), expr);
  dir_.Write("depuracion.xml", text);
  m_.SetPurgeFile(file_);
  auto& d = *m_.cddepurarXml;
  d.First();
  d.Edit();
  d.FieldByName("Dejardias")->SetAsString("45");
  d.Post();
  ASSERT_EQ(d.ApplyUpdates(-1), 0);
  const std::string written = dir_.Read("depuracion.xml");
  EXPECT_NE(written.find("<Dejardias>45</Dejardias>"), std::string::npos) << written;
  EXPECT_NE(written.find("<ExprAdicional>" + expr + "</ExprAdicional>"), std::string::npos) << written;
}

TEST_F(PurgeFile, NoUpdateLeavesTheFileAlone) {
  m_.prXML.NoUpdate = true;
  m_.SetPurgeFile(file_);
  auto& d = *m_.cddepurarXml;
  d.First();
  d.Edit();
  d.FieldByName("Periodicidad")->SetAsString("9");
  d.Post();
  d.ApplyUpdates(-1);
  EXPECT_EQ(dir_.Read("depuracion.xml"), Fixture());
}

TEST_F(PurgeFile, BadTransformationsAreRefusedWithTheirTexts) {
  struct Case {
    std::string from, to, message;
  } cases[] = {
      {"Version=\"1.0\"", "Version=\"0.9\"", "Version of Transformation File not supported"},
      {"", "", "TransformationFile must be specified"},
  };
  for (const auto& c : cases) {
    TFakeModule m(nullptr, host_);
    m.prXML.SetXMLDataFile(file_);
    std::string text = TdmComunBase::strhldrXmlToDP();
    if (c.from.empty())
      text.clear();
    else
      text.replace(text.find(c.from), c.from.size(), c.to);
    m.prXML.TransformRead.TransformationDocument = text;
    m.prXML.TransformWrite.TransformationDocument = TdmComunBase::strhldrDPToXML();
    try {
      m.cddepurarXml->Open();
      ADD_FAILURE() << c.message;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(dir_.Read("depuracion.xml"), Fixture());
}

}  // namespace
}  // namespace corvane
