// The XML transform engine: value maps, date and time formats and the row
// events, on small documents written here.
#include "platform/dataset/XMLTransform.h"

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

namespace ds {
namespace {

// A source of rows <Fila><A>..</A><F>..</F></Fila> under <Filas>.
std::string Source(const std::vector<std::pair<std::string, std::string>>& rows) {
  // Values are pasted in without escaping, so tests must pass plain text that needs no XML
  // escapes.
  std::string s = "<?xml version=\"1.0\"?><Filas>";
  for (const auto& [a, f] : rows) s += "<Fila><A>" + a + "</A><F>" + f + "</F></Fila>";
  return s + "</Filas>";
}

// One SelectEach over Filas\Fila into Out\Row, with the given Select steps.
std::string Transformation(const std::string& direction, const std::string& selects) {
  // In the C++ literal "Filas\\Fila" is Filas\Fila, a path of two steps. The skeleton gives the
  // Out\Row element that each source row is copied into.
  return "<XmlTransformation Version=\"1.0\"><Transform Direction=\"" + direction +
         "\" DataEncoding=\"UTF-8\"><SelectEach from=\"Filas\\Fila\" dest=\"Out\\Row\" id=\"filas\">" + selects +
         "</SelectEach></Transform><Skeleton><Out><Row/></Out></Skeleton></XmlTransformation>";
}

std::vector<std::string> Attributes(const std::string& xml, const char* name) {
  std::vector<std::string> out;
  xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
  // A document that fails to parse is recorded as a test failure and gives an empty list, so the
  // root is never read from a null document.
  EXPECT_NE(doc, nullptr) << xml;
  if (!doc) return out;
  for (xmlNode* r = xmlDocGetRootElement(doc)->children; r; r = r->next) {
    if (r->type != XML_ELEMENT_NODE) continue;
    xmlChar* v = xmlGetProp(r, reinterpret_cast<const xmlChar*>(name));
    out.push_back(v ? reinterpret_cast<const char*>(v) : "<none>");
    // xmlGetProp's result belongs to the caller; xmlFree also accepts the null that an absent
    // attribute gives.
    xmlFree(v);
  }
  xmlFreeDoc(doc);
  return out;
}

TEST(XMLTransform, MapValuesReplacesMatchesKeepsOthersAndEmptyTakesDefault) {
  TXMLPHTransform t;
  t.TransformationDocument =
      Transformation("ToCds", "<Select from=\"A\" dest=\"@a\" Map_Values=\"S=Si;N=No;X=\" Default=\"Nada\"/>");
  // Expected trace: S→Si, N→No, Q has no entry and stays, X maps to empty and so ends as Nada, ""
  // takes Default Nada, and SS stays, which shows only whole values match, never prefixes.
  std::string out = t.TransformXML(Source({{"S", ""}, {"N", ""}, {"Q", ""}, {"X", ""}, {"", ""}, {"SS", ""}}));
  // "" takes Default, which is then mapped like any value (no entry: kept).
  EXPECT_EQ(Attributes(out, "a"), (std::vector<std::string>{"Si", "No", "Q", "Nada", "Nada", "SS"}));
}

TEST(XMLTransform, DateFormatsConvertTowardsThePacketAndBack) {
  struct Row {
    const char* attr;
    const char* pattern;
    const char* xmlText;
    const char* packetText;
  };
  // Each row holds a pattern, the text as it stands in the XML, and the packet's text. ToCds must
  // turn the first into the second and ToXml must turn it back; e.g. dd/mm/yyyy reads 05/03/2024
  // as 20240305.
  const Row rows[] = {
      {"Format_Date", "dd/mm/yyyy", "05/03/2024", "20240305"},
      {"Format_Date", "yyyymmdd", "20241231", "20241231"},
      {"Format_Time", "hh:nn", "13:07", "13:07:00.000"},
      {"Format_DateTime", "dd/mm/yyyy hh:nn:ss", "05/03/2024 13:07:09", "2024-03-05T13:07:09.000"},
  };
  for (const Row& r : rows) {
    // Failures inside the loop are labelled with the pattern that produced them.
    SCOPED_TRACE(r.pattern);
    const std::string select =
        std::string("<Select from=\"F\" dest=\"@f\" ") + r.attr + "=\"" + r.pattern + "\"/>";
    TXMLPHTransform toCds;
    toCds.TransformationDocument = Transformation("ToCds", select);
    EXPECT_EQ(Attributes(toCds.TransformXML(Source({{"", r.xmlText}})), "f"),
              std::vector<std::string>{r.packetText});
    TXMLPHTransform toXml;
    toXml.TransformationDocument = Transformation("ToXml", select);
    EXPECT_EQ(Attributes(toXml.TransformXML(Source({{"", r.packetText}})), "f"),
              std::vector<std::string>{r.xmlText});
  }
}

TEST(XMLTransform, ADateThatDoesNotReadByItsPatternIsRefusedNamingBoth) {
  TXMLPHTransform t;
  t.TransformationDocument = Transformation("ToCds", "<Select from=\"F\" dest=\"@f\" Format_Date=\"dd/mm/yyyy\"/>");
  try {
    // "2024-03-05" does not read by dd/mm/yyyy, so TransformXML must throw; FAIL is reached only
    // when it returns normally.
    t.TransformXML(Source({{"", "2024-03-05"}}));
    FAIL() << "no error";
  } catch (const ETranslateException& e) {
    EXPECT_STREQ(e.what(), "'2024-03-05' is not a valid date or time for the format 'dd/mm/yyyy'");
  }
  // An empty value is not converted.
  EXPECT_EQ(Attributes(t.TransformXML(Source({{"", ""}})), "f"), std::vector<std::string>{""});
}

TEST(XMLTransform, RowEventsSurroundEachRowAndTheRepetition) {
  TXMLPHTransform t;
  t.TransformationDocument = Transformation("ToCds", "<Select from=\"A\" dest=\"@a\"/>");
  std::vector<std::string> seen;
  auto record = [&seen](const char* what) {
    // Each record is: the event, the SelectEach id, the source row's text, and the destination's a
    // attribute, or "-" when it is not set yet.
    return [&seen, what](TXMLPHTransform*, const std::string& id, TXmlNode* src, TXmlNode* dst) {
      xmlChar* a = xmlNodeGetContent(src);
      xmlChar* d = xmlGetProp(dst, reinterpret_cast<const xmlChar*>("a"));
      seen.push_back(std::string(what) + " " + id + " " + reinterpret_cast<const char*>(a) + " " +
                     (d ? reinterpret_cast<const char*>(d) : "-"));
      xmlFree(a);
      xmlFree(d);
    };
  };
  t.BeforeEachRowSet = record("set<");
  t.BeforeEachRow = record("row<");
  t.AfterEachRow = record("row>");
  t.AfterEachRowSet = record("set>");
  t.TransformXML(Source({{"1", ""}, {"2", ""}}));
  // Before a row its destination is the fresh copy; after it, the row's value is written.
  EXPECT_EQ(seen, (std::vector<std::string>{"set< filas 1 -", "row< filas 1 -", "row> filas 1 1", "row< filas 2 -",
                                            "row> filas 2 2", "set> filas 1 1"}));
}

TEST(XMLTransform, OnTranslateSeesTheSourceAndDestinationAndChangesTheValue) {
  TXMLPHTransform t;
  t.TransformationDocument = Transformation("ToCds", "<Select from=\"A\" dest=\"@a\" id=\"campoA\"/>");
  std::vector<std::string> seen;
  t.OnTranslate = [&seen](TXMLPHTransform*, const std::string& id, TXmlNode* src, std::string& value,
                          TXmlNode* dst) {
    seen.push_back(id + " " + reinterpret_cast<const char*>(src->name) + " " +
                   reinterpret_cast<const char*>(dst->name));
    // The value arrives by reference, so what the handler writes here becomes the value stored in
    // the destination.
    value = "<" + value + ">";
  };
  EXPECT_EQ(Attributes(t.TransformXML(Source({{"x", ""}})), "a"), std::vector<std::string>{"<x>"});
  // The id is the Select's own id, campoA, not the SelectEach's. The destination node is the Row
  // element, because the destination is its attribute @a.
  EXPECT_EQ(seen, std::vector<std::string>{"campoA A Row"});
}

}  // namespace
}  // namespace ds
