/*
 * Tests TXMLDocument and IXMLNode against files written into a fresh temporary folder. The same
 * texts must read back from four encodings, and bad files must raise while the loaded document
 * stays. Parser messages must stay off standard error on any thread, external entities must not be
 * read, and a failed save must leave the old file. Node edits are checked through the saved XML.
 * Texts given to and taken from nodes are Windows-1252 bytes whatever the file's encoding, while
 * LoadFromXML in the copy test is fed UTF-8.
 */
#include "platform/xml/XMLDoc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/os/tests/StderrCapture.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/SysUtils.h"

namespace xml {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer of a local
  // string; the resulting unique folder becomes path_.
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "xmldoc-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  // Removes the folder with every file a test wrote, so each test starts empty.
  ~TempDir() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return (fs::path(path_) / name).string(); }
  // The unnamed stream is flushed and closed at the end of its statement, before the path is
  // returned, so the file is complete when a test loads it; binary mode keeps the \r\n line ends
  // as given.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(File(name), std::ios::binary) << bytes;
    return File(name);
  }
  // Reads the whole file as raw bytes; the braces give the end-of-stream iterator.
  static std::string Read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path_;
};

// Windows-1252 bytes of the texts the files below carry.
const std::string kNombre = "Se\xF1or Ca\xF1\xF3n";  // Señor Cañón
// The literal is split so the hex escape stops at \x93 and does not take the following letter c as
// another hex digit.
const std::string kMoneda =
    "\x80 y \x93"
    "cita\x94";  // € y “cita”

// A file as bytes, named for the test list.
struct EncodedFile {
  // Shown by PrintTo and used as the test name suffix by the instantiations' naming lambdas.
  const char* label;
  std::string bytes;
};

// gtest finds this by argument lookup and prints the label instead of the raw, partly non-ASCII
// bytes.
void PrintTo(const EncodedFile& f, std::ostream* os) {
  *os << f.label;
}

class EncodingTest : public testing::TestWithParam<EncodedFile> {};

// Every file holds the same texts, so each case expects the same Windows-1252 results, UTF-8
// sources included.
TEST_P(EncodingTest, ReadsTheSameTexts) {
  TempDir dir;
  TXMLDocument doc;
  doc.LoadFromFile(dir.Write("c.xml", GetParam().bytes));
  IXMLNode root = doc.DocumentElement();
  ASSERT_TRUE(root);
  EXPECT_EQ(root.NodeName(), "config");
  IXMLNode nombre = root.FirstChild();
  ASSERT_TRUE(nombre);
  EXPECT_EQ(nombre.NodeName(), "nombre");
  EXPECT_EQ(nombre.Text(), kNombre);
  // The attribute value is converted like element text: its UTF-8 bytes in two cases and its
  // single-byte form in the others all come back as the same Windows-1252 pair.
  EXPECT_EQ(nombre.GetAttribute("sigla"), "\xD1U");  // ÑU
  EXPECT_EQ(nombre.NextSibling().Text(), kMoneda);
}

// Saving must write the file back in the encoding it declared, or in UTF-8 when it declared none.
TEST_P(EncodingTest, SavingKeepsTheDeclaredEncodingAndTheTexts) {
  TempDir dir;
  TXMLDocument doc;
  doc.LoadFromFile(dir.Write("c.xml", GetParam().bytes));
  const std::string declared = doc.Encoding();
  // The added text holds a non-ASCII byte that every encoding tested here can carry, so it must
  // survive the round trip.
  doc.DocumentElement().AddChild("nuevo").SetText("a\xE1");  // aá
  // With no name given, the save goes back to the file that was loaded.
  doc.SaveToFile();

  TXMLDocument again;
  again.LoadFromFile(dir.File("c.xml"));
  // Example: utf8_undeclared gives an empty declared name, so the expected name is "UTF-8";
  // windows1252 expects "windows-1252".
  const std::string expected = declared.empty() ? "UTF-8" : declared;
  EXPECT_EQ(again.Encoding(), expected);
  IXMLNode root = again.DocumentElement();
  EXPECT_EQ(root.FirstChild().Text(), kNombre);
  EXPECT_EQ(root.FirstChild().NextSibling().Text(), kMoneda);
  EXPECT_EQ(root.FirstChild().NextSibling().NextSibling().Text(), "a\xE1");
  // Checks the raw file bytes for the declaration text, not only what the reload reports.
  EXPECT_NE(TempDir::Read(dir.File("c.xml")).find("encoding=\"" + expected + "\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Files, EncodingTest,
    testing::Values(
        EncodedFile{"utf8_declared",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n  <nombre sigla=\"\xC3\x91U\">"
                    "Se\xC3\xB1or Ca\xC3\xB1\xC3\xB3n</nombre>\n  <moneda>\xE2\x82\xAC y \xE2\x80\x9C"
                    "cita\xE2\x80\x9D</moneda>\n</config>\n"},
        EncodedFile{"utf8_undeclared",
                    "<config><nombre sigla=\"\xC3\x91U\">Se\xC3\xB1or Ca\xC3\xB1\xC3\xB3n</nombre>"
                    "<moneda>\xE2\x82\xAC y \xE2\x80\x9C"
                    "cita\xE2\x80\x9D</moneda></config>"},
        EncodedFile{
            "windows1252",
            "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<config>\r\n<nombre sigla=\"\xD1U\">" +
                kNombre + "</nombre>\r\n<moneda>" + kMoneda + "</moneda>\r\n</config>\r\n"},
        EncodedFile{"iso88591",
                    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<config><nombre sigla=\"\xD1U\">" +
                        kNombre + "</nombre><moneda>" + kMoneda + "</moneda></config>"}),
    [](const testing::TestParamInfo<EncodedFile>& info) { return std::string(info.param.label); });

class BadFileTest : public testing::TestWithParam<EncodedFile> {};

// Each bad file must raise, and the document loaded just before must still be the one in use.
TEST_P(BadFileTest, RaisesAndKeepsTheLoadedDocument) {
  TempDir dir;
  TXMLDocument doc;
  doc.LoadFromXML("<keep><me/></keep>");
  EXPECT_THROW(doc.LoadFromFile(dir.Write("bad.xml", GetParam().bytes)), rtl::EXMLDocError);
  EXPECT_EQ(doc.DocumentElement().NodeName(), "keep");
}

// Cases: no bytes at all, a mismatched end tag, two root elements, and a byte that is not valid
// UTF-8 in a file declared UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Files, BadFileTest,
    testing::Values(EncodedFile{"empty", ""}, EncodedFile{"unclosed", "<a><b></a>"},
                    EncodedFile{"two_roots", "<a/><b/>"},
                    EncodedFile{"latin1_bytes_declared_utf8",
                                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xF1</a>"}),
    [](const testing::TestParamInfo<EncodedFile>& info) { return std::string(info.param.label); });

// Bytes the declared encoding cannot convert: libxml2 reports them outside
// the parser context, on the thread's error handler.
TEST(XMLDocument, ParserMessagesBecomeTheErrorOnEveryThread) {
  // Under the declared encoding the byte \xff cannot be converted, so the failure is reported
  // outside the parser context.
  const std::string bad = "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><a>\xff</a>";
  auto load = [&] {
    TXMLDocument doc;
    try {
      doc.LoadFromXML(bad);
      return std::string("taken");
    } catch (const rtl::EXMLDocError& e) {
      return std::string(e.what());
    }
  };
  std::string here, there;
  // StderrOf returns what the lambda wrote to standard error; it must be empty on both threads,
  // because libxml2 keeps its error handlers per thread.
  const std::string err = os::testing::StderrOf([&] {
    here = load();
    std::thread t([&] { there = load(); });
    // Joining inside the captured lambda keeps the second thread's output in the capture and sets
    // `there` before it is compared.
    t.join();
  });
  EXPECT_EQ(err, "");
  // The message names the failing conversion and lists the input bytes from the bad one onward.
  EXPECT_EQ(here, "input conversion failed due to input error, bytes 0xFF 0x3C 0x2F 0x61");
  EXPECT_EQ(there, here);
}

TEST(XMLDocument, ExternalEntityIsNeverRead) {
  TempDir dir;
  const std::string secret = dir.Write("secret.txt", "SECRETO");
  TXMLDocument doc;
  // The entity points at an absolute path in the temporary folder; the load must neither read it
  // nor substitute its contents.
  doc.LoadFromXML("<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + secret + "\">]><a>x&e;</a>");
  EXPECT_EQ(doc.DocumentElement().Text(), "x");
  EXPECT_EQ(doc.SaveToXML().find("SECRETO"), std::string::npos);
}

TEST(XMLDocument, MissingFileRaisesOpenError) {
  TempDir dir;
  TXMLDocument doc;
  // The missing file raises the open error and leaves the document inactive, with an empty root
  // that tests false.
  EXPECT_THROW(doc.LoadFromFile(dir.File("none.xml")), rtl::EFOpenError);
  EXPECT_FALSE(doc.Active());
  EXPECT_FALSE(doc.DocumentElement());
}

TEST(XMLDocument, FailedSaveLeavesTheOldFile) {
  TempDir dir;
  const std::string file = dir.Write("c.xml", "<a>old</a>");
  TXMLDocument doc;
  doc.LoadFromFile(file);
  doc.DocumentElement().SetText("new");
  // The target folder does not exist, so the save raises the create error before the loaded file
  // is touched.
  EXPECT_THROW(doc.SaveToFile(dir.File("no/such/folder/c.xml")), rtl::EFCreateError);
  EXPECT_EQ(TempDir::Read(file), "<a>old</a>");
  // The failed save did not change the document's file, so this save still goes to the loaded one.
  doc.SaveToFile();
  TXMLDocument again;
  again.LoadFromFile(file);
  EXPECT_EQ(again.DocumentElement().Text(), "new");
}

TEST(XMLDocument, IndentedSaveWhenAsked) {
  TXMLDocument doc;
  doc.LoadFromXML("<a><b>1</b></a>");
  doc.DocumentElement().AddChild("c");
  // By default the save is one line after the declaration, ending in a newline.
  EXPECT_EQ(doc.SaveToXML(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a><b>1</b><c/></a>\n");
  // Options is a bit set; this flag adds two-space indentation.
  doc.Options |= doNodeAutoIndent;
  EXPECT_EQ(doc.SaveToXML(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\n  <b>1</b>\n  <c/>\n</a>\n");
}

TEST(XMLNode, TextIsTheElementsOwnText) {
  struct Row {
    const char* xml;
    std::string text;
  };
  // Text joins only the element's own text and CDATA children, decoding entities and keeping
  // blanks: " x <b>inner</b> y " gives " x " plus " y ", with two spaces in the middle.
  const Row rows[] = {
      {"<a>plain</a>", "plain"},
      {"<a/>", ""},
      {"<a>  </a>", "  "},
      {"<a> x <b>inner</b> y </a>", " x  y "},
      {"<a><b>inner</b></a>", ""},
      {"<a>&lt;&amp;&gt;</a>", "<&>"},
      {"<a><![CDATA[<raw>]]></a>", "<raw>"},
  };
  for (const Row& row : rows) {
    TXMLDocument doc;
    doc.LoadFromXML(row.xml);
    EXPECT_EQ(doc.DocumentElement().Text(), row.text) << row.xml;
  }
}

TEST(XMLNode, SetTextReplacesTextAndKeepsChildren) {
  TXMLDocument doc;
  doc.LoadFromXML("<a>old<b>inner</b>tail</a>");
  IXMLNode a = doc.DocumentElement();
  // SetText drops all the element's own text, "old" and "tail" alike, and puts the new text first,
  // ahead of the child element.
  a.SetText("n<&>");
  EXPECT_EQ(a.Text(), "n<&>");
  // FirstChild is the new text node here, so the element b is its next sibling.
  EXPECT_EQ(a.FirstChild().NextSibling().NodeName(), "b");
  EXPECT_EQ(doc.SaveToXML(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>n&lt;&amp;&gt;<b>inner</b></a>\n");
  // An empty text removes the text node, leaving b as the first child.
  a.SetText("");
  EXPECT_EQ(a.Text(), "");
  EXPECT_EQ(a.FirstChild().NodeName(), "b");
}

TEST(XMLNode, Attributes) {
  TXMLDocument doc;
  doc.LoadFromXML("<a x=\"1\" vacio=\"\"/>");
  IXMLNode a = doc.DocumentElement();
  EXPECT_TRUE(a.HasAttribute("x"));
  EXPECT_TRUE(a.HasAttribute("vacio"));
  // Attribute names are case-sensitive, and an empty value still counts as present.
  EXPECT_FALSE(a.HasAttribute("X"));
  EXPECT_EQ(a.GetAttribute("x"), "1");
  EXPECT_EQ(a.GetAttribute("none"), "");
  a.SetAttribute("x", "2");
  // The literal is split so that \xF3 does not take the following d as a hex digit; quotes,
  // ampersand and angle brackets must survive unchanged.
  a.SetAttribute("tipo",
                 "\"ADO\" & <c\xF3"
                 "digo>");
  EXPECT_EQ(a.GetAttribute("x"), "2");
  EXPECT_EQ(a.GetAttribute("tipo"),
            "\"ADO\" & <c\xF3"
            "digo>");
}

TEST(XMLNode, InvalidNamesRaise) {
  const char* names[] = {"", "a b", "1x", "<a>", "a/b"};
  // Copied into a std::string so the expected message can be built with +; each name gets a fresh
  // document.
  for (const std::string name : names) {
    TXMLDocument doc;
    doc.LoadFromXML("<a/>");
    IXMLNode a = doc.DocumentElement();
    const auto refused = ::testing::ThrowsMessage<rtl::EXMLDocError>(
        ::testing::StrEq("\"" + name + "\" is not a valid XML name"));
    // Each invalid name raises this exact message from both calls, and no child is added.
    EXPECT_THAT([&] { a.SetAttribute(name, "v"); }, refused) << name;
    EXPECT_THAT([&] { a.AddChild(name); }, refused) << name;
    EXPECT_FALSE(a.FirstChild()) << name;
  }
}

TEST(XMLNode, AddAndRemoveChildren) {
  TXMLDocument doc;
  doc.LoadFromXML("<a><b/><c/></a>");
  IXMLNode a = doc.DocumentElement();
  IXMLNode d = a.AddChild("d");
  EXPECT_EQ(d.ParentNode(), a);
  // The root element has no parent, so ParentNode gives an empty node.
  EXPECT_FALSE(a.ParentNode());
  a.RemoveChild(a.FirstChild());
  EXPECT_EQ(a.FirstChild().NodeName(), "c");
  EXPECT_EQ(a.FirstChild().NextSibling(), d);
  EXPECT_FALSE(d.NextSibling());
  IXMLNode e = d.AddChild("e");
  // RemoveChild takes only direct children; the grandchild e raises and stays in place.
  EXPECT_THROW(a.RemoveChild(e), rtl::EXMLDocError);
  EXPECT_EQ(doc.SaveToXML(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a><c/><d><e/></d></a>\n");
}

TEST(XMLNode, ChildOfNamespacedElementStaysInItsNamespace) {
  TXMLDocument doc;
  doc.LoadFromXML("<a xmlns=\"urn:x\"><b/></a>");
  // The new child takes its parent's default namespace, so the save adds no namespace declaration
  // to it.
  doc.DocumentElement().AddChild("c");
  EXPECT_EQ(doc.SaveToXML(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a xmlns=\"urn:x\"><b/><c/></a>\n");
}

TEST(XMLNode, AppendCopyCopiesASubtreeFromAnotherDocument) {
  TXMLDocument from, to;
  // The source is fed UTF-8, yet the copied attribute reads back as Windows-1252 at 342.
  from.LoadFromXML("<r><k a=\"1\" b=\"" + rtl::Cp1252ToUtf8(kNombre) + "\">t<s x=\"2\">u</s></k></r>");
  to.LoadFromXML("<c><m/></c>");
  IXMLNode k = from.DocumentElement().FirstChild();
  IXMLNode copy = to.DocumentElement().AppendCopy(k);
  EXPECT_EQ(copy.ParentNode(), to.DocumentElement());
  EXPECT_EQ(copy.GetAttribute("b"), kNombre);
  // The copy is its own: changing it leaves the source alone, and the source
  // document may go first.
  copy.SetAttribute("a", "9");
  copy.FirstChild().NextSibling().SetText("v");
  EXPECT_EQ(k.GetAttribute("a"), "1");
  EXPECT_EQ(k.FirstChild().NextSibling().Text(), "u");
  // Reloading frees the source tree; the copy must still save whole, so it shares no nodes with
  // it.
  from.LoadFromXML("<other/>");
  EXPECT_EQ(to.SaveToXML(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<c><m/><k a=\"9\" b=\"" +
                                rtl::Cp1252ToUtf8(kNombre) + "\">t<s x=\"2\">v</s></k></c>\n");
}

TEST(XMLNode, AppendCopyOfTheNodeItselfOrAnAncestorEnds) {
  TXMLDocument doc;
  doc.LoadFromXML("<a><b/></a>");
  IXMLNode a = doc.DocumentElement();
  IXMLNode b = a.FirstChild();
  // The copy of a is taken before it is inserted: b gets a with its single empty b, and the
  // copying does not recurse forever.
  b.AppendCopy(a);
  // The first child, b, now holds that copy, and the whole subtree is appended after it.
  a.AppendCopy(a.FirstChild());
  EXPECT_EQ(doc.SaveToXML(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a><b><a><b/></a></b><b><a><b/></a></b></a>\n");
  // Copying an empty node raises.
  EXPECT_THROW(a.AppendCopy(IXMLNode()), rtl::EXMLDocError);
}

}  // namespace
}  // namespace xml
