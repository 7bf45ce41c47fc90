/*
 * Tests the configuration helpers that open an XML settings file, find, read and write keys and
 * attributes under a root node, and decode values marked as enciphered. Each test writes its input
 * into a temporary directory or builds a small document in memory. It then checks results through
 * the public helpers or by comparing the serialized document. Failures are compared by the full
 * message of the configuration error type, which ConfigErrorOf captures. The cipher key and the
 * debug output are process-wide settings, so the tests that change them put the defaults back.
 */
#include "common/XMLConfigTools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "common/CryptTools.h"
#include "common/SysTools.h"
#include "platform/crypto/CipherErrors.h"

namespace common {
namespace {

namespace fs = std::filesystem;
using xml::IXMLNode;
using xml::TXMLDocument;

// Every configuration error raised for a missing or malformed key begins with this text, so the
// tables below store only the tail and prepend this prefix unless the tail is empty.
const std::string kPrefix = "El archivo de configuraci\xF3n tiene errores. ";

// Creates a fresh directory from a template on construction and removes it with all its contents
// on destruction, so every file a test writes disappears with the test.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, which is why a writable buffer from a
    // non-const string is passed to it.
    std::string tmpl = (fs::temp_directory_path() / "xmlconfig-XXXXXX").string();
    // mkdtemp returns a pointer into tmpl's buffer, so the path is copied into path_ before tmpl
    // goes out of scope.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Binary mode writes the bytes unchanged, which the encoding test depends on. The temporary
  // stream is closed at the end of the statement, so the file is complete before its path is
  // returned.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(File(name), std::ios::binary) << bytes;
    return File(name);
  }

 private:
  std::string path_;
};

// The message of what `f` raises as EXMLConfigError; "" when it raises nothing.
std::string ConfigErrorOf(const std::function<void()>& f) {
  // Only the configuration error type is caught here; document or cipher errors escape to the test
  // framework and fail the test.
  try {
    f();
  } catch (const EXMLConfigError& e) {
    return e.Message();
  }
  return std::string();
}

// The datasets list is built for the search tests: a non-dataset <otro/> sits between datasets,
// one dataset lacks an id and stands before cdC, and only cdC has a name. Counting dataset
// elements alone, cdC has index 3.
const char kSample[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config>\n"
    "  <appServer port=\"2106\" controlPort=\"1\"/>\n"
    "  <accesoDatos tipo=\"ADO\">\n"
    "    <commandTimeOut>30</commandTimeOut>\n"
    "  </accesoDatos>\n"
    "  <aplicacion>\n"
    "    <datasets>\n"
    "      <dataset id=\"cdA\" grabarAutomaticamente=\"si\">a</dataset>\n"
    "      <otro/>\n"
    "      <dataset id=\"cdB\">b</dataset>\n"
    "      <dataset>sin id</dataset>\n"
    "      <dataset id=\"cdC\" name=\"nc\">c</dataset>\n"
    "    </datasets>\n"
    "  </aplicacion>\n"
    "</config>\n";

// Each test gets its own directory, file and parsed document. dir_ is declared before doc_, so the
// document is destroyed before the directory is removed.
class XMLConfigTest : public testing::Test {
 protected:
  XMLConfigTest() {
    // The sample is written to disk before opening, so the document's FileName points at a real
    // file that SaveToFile can write back to.
    doc_ = OpenXMLConfig(dir_.Write("Corvane.xml", kSample));
    root_ = GetConfigRoot(doc_.get());
    // The datasets key is looked up as required, so a broken sample makes setup raise instead of
    // leaving a null node.
    datasets_ = FindKeyPath(root_, "aplicacion/datasets", true);
  }
  // The text of a found key, "-" for none.
  static std::string Seen(IXMLNode n) { return n ? n.Text() : "-"; }

  TempDir dir_;
  std::unique_ptr<TXMLDocument> doc_;
  IXMLNode root_, datasets_;
};

// The message carries only the base name nada.xml and not the temporary folder in front of it.
TEST(OpenXMLConfig, MissingFileNamesTheFileWithoutItsFolder) {
  TempDir dir;
  EXPECT_EQ(ConfigErrorOf([&] { OpenXMLConfig(dir.File("nada.xml")); }),
            "El archivo de configuraci\xF3n (nada.xml) no se encontr\xF3.");
}

TEST(OpenXMLConfig, DocumentErrorsPassThrough) {
  TempDir dir;
  // The unclosed <a> makes the parse fail, and the document's own error type reaches the caller
  // without being wrapped in a configuration error.
  EXPECT_THROW(OpenXMLConfig(dir.Write("roto.xml", "<config><a></config>")), rtl::EXMLDocError);
}

TEST(OpenXMLConfig, SetsTheOptionsAndAcceptsEitherVendor) {
  TempDir dir;
  // An empty vendor and a named one must both open the file and give the same options and root.
  for (const char* vendor : {"", "Xerces XML"}) {
    auto doc = OpenXMLConfig(dir.Write("c.xml", kSample), vendor);
    // The options are compared as a whole bitmask, so any extra or missing flag fails the check.
    EXPECT_EQ(doc->Options, xml::doNodeAutoCreate | xml::doNodeAutoIndent | xml::doAttrNull |
                                xml::doAutoPrefix | xml::doNamespaceDecl);
    EXPECT_EQ(GetConfigRoot(doc.get()).NodeName(), "config");
    EXPECT_EQ(doc->FileName, dir.File("c.xml"));
  }
}

TEST(GetConfigRoot, NoDocument) {
  // A default-constructed document has loaded nothing. It must give the same message as a null
  // pointer, and that message carries no kPrefix.
  TXMLDocument inactive;
  for (const TXMLDocument* doc :
       {static_cast<const TXMLDocument*>(nullptr), static_cast<const TXMLDocument*>(&inactive)})
    EXPECT_EQ(ConfigErrorOf([&] { GetConfigRoot(doc); }), "El Documento XML no est\xE1 inicializado.");
}

TEST_F(XMLConfigTest, Finding) {
  struct Row {
    const char* what;
    std::function<IXMLNode()> find;
    std::string seen;   // text of the key found, "-" for none
    std::string error;  // message raised, after the prefix
  };
  // Tag names and id values are matched case-sensitively. A required path names the first missing
  // step (b), not the whole path. By-index counts only elements with the given name, so index 3
  // skips <otro/> and lands on cdC. accesoDatos holds only child elements and reads as empty text.
  const Row rows[] = {
      {"sub key", [&] { return FindSubKey(root_, "accesoDatos", true); }, "", ""},
      {"path", [&] { return FindKeyPath(root_, "accesoDatos/commandTimeOut", true); }, "30", ""},
      {"path, middle step absent", [&] { return FindKeyPath(root_, "a/b/c", false); }, "-", ""},
      {"path, middle step absent, required", [&] { return FindKeyPath(root_, "accesoDatos/b/c", true); }, "-",
       "La clave (b) no se encontr\xF3."},
      {"sub key absent", [&] { return FindSubKey(root_, "log", false); }, "-", ""},
      {"sub key absent, required", [&] { return FindSubKey(root_, "log", true); }, "-",
       "La clave (log) no se encontr\xF3."},
      {"tag case counts", [&] { return FindSubKey(root_, "AppServer", false); }, "-", ""},
      {"by id", [&] { return FindSubKeyById(datasets_, "dataset", "cdB", false); }, "b", ""},
      {"by id, value case counts", [&] { return FindSubKeyById(datasets_, "dataset", "CDB", false); }, "-",
       ""},
      {"by attribute, absent, required",
       [&] { return FindSubKeyByAttribute(root_, "appServer", "port", "9999", true); }, "-",
       "La clave (appServer) con el valor (9999) en el atributo (port) no se encontr\xF3."},
      {"by attribute, no such key, required",
       [&] { return FindSubKeyByAttribute(root_, "log", "port", "9999", true); }, "-",
       "La clave (log) no se encontr\xF3."},
      // The sibling without id stands before cdC: with the flag set it raises first.
      {"by id past a sibling without it", [&] { return FindSubKeyById(datasets_, "dataset", "cdC", false); },
       "c", ""},
      {"by id past a sibling without it, required",
       [&] { return FindSubKeyById(datasets_, "dataset", "cdC", true); }, "-",
       "El atributo (id) no se encontr\xF3."},
      {"by name", [&] { return FindSubKeyByName(datasets_, "dataset", "nc", false); }, "c", ""},
      {"by index 0", [&] { return FindSubKeyByIndex(datasets_, "dataset", 0, true); }, "a", ""},
      {"by index 3", [&] { return FindSubKeyByIndex(datasets_, "dataset", 3, true); }, "c", ""},
      {"by index past the end", [&] { return FindSubKeyByIndex(datasets_, "dataset", 4, false); }, "-", ""},
      {"by index past the end, required", [&] { return FindSubKeyByIndex(datasets_, "dataset", 4, true); },
       "-", "La clave (dataset) con el \xEDndice (4) no se encontr\xF3."},
      {"by index, no such name", [&] { return FindSubKeyByIndex(datasets_, "nada", 0, false); }, "-", ""},
  };
  // Every row runs on the same fixture document, so rows must not change it.
  for (const Row& row : rows) {
    IXMLNode found;
    // found is assigned only when the search returns; on a raise it keeps its null default, and
    // Seen shows "-".
    std::string error = ConfigErrorOf([&] { found = row.find(); });
    // An empty expected tail means the row must raise nothing at all.
    EXPECT_EQ(error, row.error.empty() ? "" : kPrefix + row.error) << row.what;
    EXPECT_EQ(Seen(found), row.seen) << row.what;
  }
}

TEST_F(XMLConfigTest, IndexZeroIsTheFirstSubKey) {
  // Index 0 and the plain sub-key search must yield the very same node, not just equal text.
  EXPECT_EQ(FindSubKeyByIndex(datasets_, "dataset", 0, false), FindSubKey(datasets_, "dataset", false));
}

TEST_F(XMLConfigTest, FindByIndexWithTwoChildren) {
  IXMLNode a = FindSubKey(root_, "aplicacion", true);
  // No x with n="1" exists and the flag is false, so each call appends a new x whose text and n
  // attribute are both set.
  PutSubKeyByAttribute(a, "x", "1", "n", "1", false);
  PutSubKeyByAttribute(a, "x", "2", "n", "2", false);
  EXPECT_EQ(Seen(FindSubKeyByIndex(a, "x", 1, false)), "2");
  // Index 2 is one past the two x children; with the flag false it returns a null node instead of
  // raising.
  EXPECT_FALSE(FindSubKeyByIndex(a, "x", 2, false));
}

TEST_F(XMLConfigTest, CountSubKeys) {
  EXPECT_EQ(CountSubKeys(datasets_, "dataset", true), 4);  // <otro/> stands between them
  EXPECT_EQ(CountSubKeys(datasets_, "otro", true), 1);
  // A missing name counts as zero when not required, while the required form raises on the same
  // input.
  EXPECT_EQ(CountSubKeys(datasets_, "nada", false), 0);
  EXPECT_EQ(ConfigErrorOf([&] { CountSubKeys(datasets_, "nada", true); }),
            kPrefix + "La clave (nada) no se encontr\xF3.");
}

// Reads on a null key return empty values, and writes do nothing even when required. Only the
// by-id and by-index searches still raise when required; plain FindSubKey and CountSubKeys do not.
TEST_F(XMLConfigTest, EmptyKeyIsAnsweredWithoutTouchingTheDocument) {
  // The document is serialized before and after, so any stray write into it would show up as a
  // difference.
  const std::string before = doc_->SaveToXML();
  IXMLNode none;
  EXPECT_FALSE(FindSubKey(none, "a", true));
  EXPECT_FALSE(FindKeyPath(none, "a/b", true));
  EXPECT_FALSE(FindSubKeyById(none, "dataset", "x", false));
  EXPECT_EQ(ConfigErrorOf([&] { FindSubKeyById(none, "dataset", "x", true); }),
            kPrefix + "La clave (dataset) con el valor (x) en el atributo (id) no se encontr\xF3.");
  EXPECT_FALSE(FindSubKeyByIndex(none, "dataset", 0, false));
  EXPECT_EQ(ConfigErrorOf([&] { FindSubKeyByIndex(none, "dataset", 0, true); }),
            kPrefix + "La clave (dataset) con el \xEDndice (0) no se encontr\xF3.");
  EXPECT_EQ(CountSubKeys(none, "a", true), 0);
  EXPECT_EQ(GetKeyValue(none), "");
  EXPECT_EQ(GetSubKeyValue(none, "a", false), "");
  EXPECT_EQ(GetSubKeyAttribute(none, "a", "b", false), "");
  EXPECT_FALSE(PutSubKey(none, "a", "v", true));
  EXPECT_FALSE(PutSubKeyByAttribute(none, "a", "v", "id", "1", true));
  SetKeyPathValue(none, "a/b", "v", true);
  SetKeyPathAttribute(none, "a/b", "t", "v", true);
  DeleteSubKey(none, "a", true);
  SetKeyAttribute(none, "t", "v", false);
  EXPECT_EQ(doc_->SaveToXML(), before);
}

TEST_F(XMLConfigTest, Reading) {
  struct Row {
    const char* what;
    std::function<std::string()> read;
    std::string value;
    std::string error;  // after the prefix
  };
  // appServer is fetched as required once and shared by the attribute rows.
  IXMLNode app = FindSubKey(root_, "appServer", true);
  // GetSubKeyValueByName with the flag set raises because cdA, the first dataset, has no name
  // attribute, even though cdC matches later. The Def variants return their default only when the
  // attribute or value is absent.
  const Row rows[] = {
      {"value",
       [&] { return GetSubKeyValue(FindSubKey(root_, "accesoDatos", true), "commandTimeOut", true); }, "30",
       ""},
      {"value, absent", [&] { return GetSubKeyValue(root_, "log", false); }, "", ""},
      {"value, absent, required", [&] { return GetSubKeyValue(root_, "log", true); }, "",
       "La clave (log) no se encontr\xF3."},
      {"value def, absent", [&] { return GetSubKeyValueDef(root_, "log", "none"); }, "none", ""},
      {"value by name", [&] { return GetSubKeyValueByName(datasets_, "dataset", "nc", false); }, "c", ""},
      {"value by name, required, a sibling lacks the name",
       [&] { return GetSubKeyValueByName(datasets_, "dataset", "nc", true); }, "",
       "El atributo (name) no se encontr\xF3."},
      {"attribute", [&] { return GetKeyAttribute(app, "port", true); }, "2106", ""},
      {"attribute, absent", [&] { return GetKeyAttribute(app, "ApplyThreaded", false); }, "", ""},
      {"attribute, absent, required", [&] { return GetKeyAttribute(app, "ApplyThreaded", true); }, "",
       "El atributo (ApplyThreaded) no se encontr\xF3."},
      {"attribute def", [&] { return GetKeyAttributeDef(app, "ApplyThreaded", "si"); }, "si", ""},
      {"sub key attribute", [&] { return GetSubKeyAttribute(root_, "accesoDatos", "tipo", true); }, "ADO",
       ""},
      {"sub key attribute, key absent", [&] { return GetSubKeyAttribute(root_, "log", "tipo", false); }, "",
       ""},
      {"sub key attribute, key absent, required",
       [&] { return GetSubKeyAttribute(root_, "log", "tipo", true); }, "",
       "La clave (log) no se encontr\xF3."},
      {"sub key attribute def, attribute absent",
       [&] { return GetSubKeyAttributeDef(root_, "accesoDatos", "encripta", "dflt"); }, "dflt", ""},
      // Only the attribute falls back to the default; the key itself is required.
      {"sub key attribute def, key absent",
       [&] { return GetSubKeyAttributeDef(root_, "log", "tipo", "dflt"); }, "",
       "La clave (log) no se encontr\xF3."},
  };
  for (const Row& row : rows) {
    std::string value;
    // value stays empty when the read raises, which is what the error rows expect.
    std::string error = ConfigErrorOf([&] { value = row.read(); });
    EXPECT_EQ(error, row.error.empty() ? "" : kPrefix + row.error) << row.what;
    EXPECT_EQ(value, row.value) << row.what;
  }
}

// Enciphers with the same algorithm, mode and default key that the reader starts with, so values
// marked as enciphered decode back to plain.
std::string Encipher(const std::string& plain) {
  return EncodeStr(plain, "Blowfish", kDefaultConfigKey, crypto::cmCTS, crypto::sfDefault, "", nullptr);
}

TEST_F(XMLConfigTest, EncipheredValues) {
  // The cipher text is computed once and reused by several rows, which therefore share the same
  // bytes.
  const std::string cipher = Encipher("Provider=SQLOLEDB.1;Password=s3cr;User ID=sa");
  struct Row {
    std::string encrypted;  // attribute value, "-" for none
    std::string text;
    std::string value;
  };
  // "true", " SI " and "1" all mark the text as enciphered, so surrounding spaces and upper case
  // are accepted. Empty text with the flag decodes to empty. "false", "no", "quiza", an empty
  // value or no attribute return the text unchanged, even text that looks like base64.
  const Row rows[] = {
      {"true", cipher, "Provider=SQLOLEDB.1;Password=s3cr;User ID=sa"},
      {" SI ", cipher, "Provider=SQLOLEDB.1;Password=s3cr;User ID=sa"},
      {"1", Encipher("a"), "a"},
      {"true", "", ""},
      {"false", cipher, cipher},
      {"no", cipher, cipher},
      {"-", cipher, cipher},
      {"", "aGVsbG8=", "aGVsbG8="},
      {"quiza", "aGVsbG8=", "aGVsbG8="},
  };
  IXMLNode acceso = FindSubKey(root_, "accesoDatos", true);
  for (const Row& row : rows) {
    // Removing the previous row's key makes each row start from a new connString with no leftover
    // encrypted attribute.
    if (FindSubKey(acceso, "connString", false)) DeleteSubKey(acceso, "connString", true);
    IXMLNode key = PutSubKey(acceso, "connString", row.text, false);
    // The "-" row leaves the attribute absent rather than setting it to an empty value.
    if (row.encrypted != "-") SetKeyAttribute(key, "encrypted", row.encrypted, true);
    EXPECT_EQ(GetKeyValue(key), row.value) << row.encrypted;
    // Reading through the parent must decode exactly as reading the key directly does.
    EXPECT_EQ(GetSubKeyValue(acceso, "connString", true), row.value) << row.encrypted;
  }
}

TEST_F(XMLConfigTest, InvalidCipherTextRaisesWithoutShowingIt) {
  // "@@@@" is not valid base64, so decoding fails before any deciphering is attempted.
  IXMLNode key = PutSubKey(root_, "password", "@@@@", false);
  SetKeyAttribute(key, "encrypted", "true", true);
  try {
    GetKeyValue(key);
    ADD_FAILURE() << "no error";
  } catch (const crypto::ECipherError& e) {
    // The cipher error's message must not echo the stored text, so a secret never leaks through an
    // error.
    EXPECT_EQ(e.Message().find("@@@@"), std::string::npos) << e.Message();
  }
  // The default stands in for it, and the failure is traced without the value;
  // a key that is only missing is not traced.
  std::vector<std::string> lines;
  // Trace lines are captured into a local vector, and the output is reset to null afterwards so no
  // later trace writes into it once it is gone.
  SetDebugOutput([&](const std::string& line) { lines.push_back(line); });
  EXPECT_EQ(GetSubKeyValueDef(root_, "password", "def"), "def");
  // A key that is only missing returns the default without tracing, which is why exactly one line
  // is expected.
  EXPECT_EQ(GetSubKeyValueDef(root_, "ausente", "def"), "def");
  SetDebugOutput(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  // The trace names the function and the key, followed by the cipher library's message, matched
  // verbatim here.
  EXPECT_NE(lines[0].find("GetSubKeyValueDef (password): Input is not an valid MIME Base 64 Format."),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[0].find("@@@@"), std::string::npos);
}

TEST_F(XMLConfigTest, EncipheredValueWrittenToAFileReadsBack) {
  IXMLNode acceso = FindSubKey(root_, "accesoDatos", true);
  // The literal is split after the hex escape because "\xF1a" would be read as one longer hex
  // escape. The same split repeats in the expected value below.
  IXMLNode key = PutSubKey(acceso, "connString",
                           Encipher("User ID=sa;Password=contrase\xF1"
                                    "a"),
                           false);
  SetKeyAttribute(key, "encrypted", "true", true);
  // SaveToFile writes to the FileName set when the fixture opened the file, so reopening that path
  // reads the new key back.
  doc_->SaveToFile();

  auto again = OpenXMLConfig(dir_.File("Corvane.xml"));
  EXPECT_EQ(GetSubKeyValue(FindSubKey(GetConfigRoot(again.get()), "accesoDatos", true), "connString", true),
            "User ID=sa;Password=contrase\xF1"
            "a");
}

TEST_F(XMLConfigTest, CipherKeyIsASetting) {
  // The process-wide key starts at the default.
  EXPECT_EQ(ConfigCipherKey(), kDefaultConfigKey);
  IXMLNode key = PutSubKey(
      root_, "valor",
      EncodeStr("hola", "Blowfish", "OtraClave123", crypto::cmCTS, crypto::sfDefault, "", nullptr), false);
  SetKeyAttribute(key, "encrypted", "true", true);
  // The key is swapped for one read and put back at once, so the later read and the other tests
  // use the default again.
  SetConfigCipherKey("OtraClave123");
  const std::string withOther = GetKeyValue(key);
  SetConfigCipherKey(kDefaultConfigKey);
  EXPECT_EQ(withOther, "hola");
  // With the default key the same cipher text decodes without raising, but to something other than
  // the plain text.
  EXPECT_NE(GetKeyValue(key), "hola");
}

TEST(XMLConfigEncoding, Latin1AndUtf8FilesReadTheSameTexts) {
  TempDir dir;
  // The same texts are stored in three declared encodings: the UTF-8 file uses multi-byte
  // sequences, while the other two use one byte per character.
  const std::string files[] = {
      dir.Write(
          "utf8.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><config><actualizacion usuario=\"Mu\xC3\xB1oz\">"
          "<pathNuevaVersion>/srv/versi\xC3\xB3n \xE2\x82\xAC</pathNuevaVersion></actualizacion></config>"),
      dir.Write("latin1.xml",
                "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><config><actualizacion usuario=\"Mu\xF1oz\">"
                "<pathNuevaVersion>/srv/versi\xF3n \x80</pathNuevaVersion></actualizacion></config>"),
      dir.Write(
          "cp1252.xml",
          "<?xml version=\"1.0\" encoding=\"windows-1252\"?><config><actualizacion usuario=\"Mu\xF1oz\">"
          "<pathNuevaVersion>/srv/versi\xF3n \x80</pathNuevaVersion></actualizacion></config>"),
  };
  for (const std::string& file : files) {
    auto doc = OpenXMLConfig(file);
    IXMLNode act = FindSubKey(GetConfigRoot(doc.get()), "actualizacion", true);
    // The expected strings use the single-byte form found in the latin1 and cp1252 files. The
    // reader therefore returns texts in that form whatever encoding the file declares.
    EXPECT_EQ(GetSubKeyValue(act, "pathNuevaVersion", true), "/srv/versi\xF3n \x80") << file;
    EXPECT_EQ(GetKeyAttribute(act, "usuario", true), "Mu\xF1oz") << file;
  }
}

TEST_F(XMLConfigTest, PutSubKey) {
  IXMLNode acceso = FindSubKey(root_, "accesoDatos", true);
  // With the flag set, an existing key has its text replaced, and the same node is returned.
  EXPECT_EQ(PutSubKey(acceso, "commandTimeOut", "60", true).Text(), "60");
  EXPECT_EQ(GetSubKeyValue(acceso, "commandTimeOut", true), "60");
  PutSubKey(acceso, "commandTimeOut", "", true);  // empties an existing key
  EXPECT_EQ(GetSubKeyValue(acceso, "commandTimeOut", true), "");
  // A required put on a missing key raises and creates nothing, as the next check confirms.
  EXPECT_EQ(ConfigErrorOf([&] { PutSubKey(acceso, "migrateto", "no", true); }),
            kPrefix + "La clave (migrateto) no se encontr\xF3.");
  EXPECT_FALSE(FindSubKey(acceso, "migrateto", false));
  IXMLNode added = PutSubKey(acceso, "migrateto", "", false);  // created without text
  EXPECT_EQ(added, FindSubKey(acceso, "migrateto", true));
  // Created with empty text, the new key has no child text node at all.
  EXPECT_FALSE(added.FirstChild());
  PutSubKey(acceso, "comitentesMasivos", "si", false);
  EXPECT_EQ(GetSubKeyValue(acceso, "comitentesMasivos", true), "si");
  TXMLDocument check;
  // The result is reloaded into a fresh document before comparing. The expected output shows new
  // keys appended after existing ones and the emptied key serialized as self-closing.
  check.LoadFromXML(doc_->SaveToXML());
  EXPECT_EQ(
      check.SaveToXML(),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config><appServer port=\"2106\" controlPort=\"1\"/>"
      "<accesoDatos tipo=\"ADO\"><commandTimeOut/><migrateto/><comitentesMasivos>si</comitentesMasivos>"
      "</accesoDatos>"
      "<aplicacion><datasets><dataset id=\"cdA\" grabarAutomaticamente=\"si\">a</dataset><otro/>"
      "<dataset id=\"cdB\">b</dataset><dataset>sin id</dataset><dataset id=\"cdC\" name=\"nc\">c</dataset>"
      "</datasets></aplicacion></config>\n");
}

TEST_F(XMLConfigTest, PutSubKeyByAttribute) {
  // A dataset with id cdB already exists, so its text is replaced and that node is returned
  // instead of a new one.
  IXMLNode found = PutSubKeyByAttribute(datasets_, "dataset", "nuevo b", "id", "cdB", true);
  EXPECT_EQ(found, FindSubKeyById(datasets_, "dataset", "cdB", false));
  EXPECT_EQ(found.Text(), "nuevo b");
  // No dataset has id cdD, and even with the flag set one is created with the id attribute and
  // empty text, not raised.
  IXMLNode added = PutSubKeyByAttribute(datasets_, "dataset", "", "id", "cdD", true);
  EXPECT_EQ(added.GetAttribute("id"), "cdD");
  EXPECT_EQ(added.Text(), "");
  EXPECT_EQ(CountSubKeys(datasets_, "dataset", true), 5);
  EXPECT_FALSE(added.NextSibling());  // appended at the end
}

TEST_F(XMLConfigTest, SetKeyAttribute) {
  IXMLNode app = FindSubKey(root_, "appServer", true);
  // An existing attribute is overwritten and a missing one is added.
  SetKeyAttribute(app, "port", "3000", true);
  SetKeyAttribute(app, "ApplyThreaded", "no", true);
  EXPECT_EQ(GetKeyAttribute(app, "port", true), "3000");
  EXPECT_EQ(GetKeyAttribute(app, "ApplyThreaded", true), "no");

  const std::string before = doc_->SaveToXML();
  // A name with a space cannot be set. With the flag false the error is swallowed and the document
  // stays as it was.
  SetKeyAttribute(app, "mal nombre", "x", false);  // swallowed, nothing changes
  EXPECT_EQ(doc_->SaveToXML(), before);
  const std::string error = ConfigErrorOf([&] { SetKeyAttribute(app, "mal nombre", "x", true); });
  const std::string expected =
      kPrefix + "No se pudo grabar el atributo (mal nombre) en la clave (appServer). ";
  EXPECT_EQ(error.substr(0, expected.size()), expected);
  EXPECT_GT(error.size(), expected.size());  // the document's own text follows
}

TEST_F(XMLConfigTest, SetSubKeyAttribute) {
  // Adds a new attribute to an existing sub-key, read back through the matching getter.
  SetSubKeyAttribute(root_, "accesoDatos", "encripta", "no", true);
  EXPECT_EQ(GetSubKeyAttribute(root_, "accesoDatos", "encripta", true), "no");
  const std::string before = doc_->SaveToXML();
  // With the sub-key missing and the flag false, the document is left unchanged.
  SetSubKeyAttribute(root_, "log", "x", "1", false);
  EXPECT_EQ(doc_->SaveToXML(), before);
  EXPECT_EQ(ConfigErrorOf([&] { SetSubKeyAttribute(root_, "log", "x", "1", true); }),
            kPrefix + "La clave (log) no se encontr\xF3.");
}

// Each row starts from a document holding only <r/>, so xml is the whole document after write
// runs.
struct PathRow {
  const char* what;
  std::function<void(IXMLNode)> write;
  std::string xml;    // the document afterwards, from an empty root <r/>
  std::string error;  // after the prefix
};

class PathWriteTest : public testing::TestWithParam<PathRow> {};

TEST_P(PathWriteTest, BuildsTheExpectedDocument) {
  TXMLDocument doc;
  doc.LoadFromXML("<r/>");
  // DocumentElement is the <r> node, which becomes the starting key for every helper the row
  // calls.
  std::string error = ConfigErrorOf([&] { GetParam().write(doc.DocumentElement()); });
  EXPECT_EQ(error, GetParam().error.empty() ? "" : kPrefix + GetParam().error);
  // The serialized output always starts with the XML declaration and ends with a newline, which
  // are added around the row's body here.
  EXPECT_EQ(doc.SaveToXML(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + GetParam().xml + "\n");
}

// Gives the framework a readable description of a parameter instead of a raw byte dump.
void PrintTo(const PathRow& row, std::ostream* os) {
  *os << row.what;
}

// Path writes create missing steps when not required. A required path raises on a missing head and
// creates nothing, but a missing last step is still created. A path without '/' names a direct
// child.
INSTANTIATE_TEST_SUITE_P(
    XMLConfig, PathWriteTest,
    testing::Values(PathRow{"value creates a, b, c",
                            [](IXMLNode r) { SetKeyPathValue(r, "a/b/c", "v", false); },
                            "<r><a><b><c>v</c></b></a></r>", ""},
                    PathRow{"value on one step", [](IXMLNode r) { SetKeyPathValue(r, "a", "v", false); },
                            "<r><a>v</a></r>", ""},
                    PathRow{"value twice sets the same key",
                            [](IXMLNode r) {
                              SetKeyPathValue(r, "a/b", "1", false);
                              SetKeyPathValue(r, "a/c", "2", false);
                              // The third call finds the existing b and overwrites it, so b keeps
                              // its place before c.
                              SetKeyPathValue(r, "a/b", "3", false);
                            },
                            "<r><a><b>3</b><c>2</c></a></r>", ""},
                    PathRow{"value, required, head absent",
                            [](IXMLNode r) { SetKeyPathValue(r, "a/b", "v", true); }, "<r/>",
                            "La clave (a) no se encontr\xF3."},
                    PathRow{"value, required, last step created",
                            [](IXMLNode r) {
                              PutSubKey(r, "a", "", false);
                              // a now exists, so only b is missing, and as the last step it is
                              // created despite the flag.
                              SetKeyPathValue(r, "a/b", "v", true);
                            },
                            "<r><a><b>v</b></a></r>", ""},
                    PathRow{"attribute creates a and b",
                            [](IXMLNode r) { SetKeyPathAttribute(r, "a/b", "tipo", "ADO", false); },
                            "<r><a><b tipo=\"ADO\"/></a></r>", ""},
                    PathRow{"attribute on a deeper path",
                            [](IXMLNode r) { SetKeyPathAttribute(r, "a/b/c", "port", "2106", false); },
                            "<r><a><b><c port=\"2106\"/></b></a></r>", ""},
                    PathRow{"attribute without '/' is on a child",
                            [](IXMLNode r) { SetKeyPathAttribute(r, "appServer", "port", "2106", false); },
                            "<r><appServer port=\"2106\"/></r>", ""},
                    PathRow{"attribute, required, parent absent",
                            [](IXMLNode r) { SetKeyPathAttribute(r, "a/b", "tipo", "ADO", true); }, "<r/>",
                            "La clave (a) no se encontr\xF3."},
                    PathRow{"delete the first of two",
                            [](IXMLNode r) {
                              PutSubKeyByAttribute(r, "d", "1", "n", "1", false);
                              PutSubKeyByAttribute(r, "d", "2", "n", "2", false);
                              // Only the first matching d is removed; the second stays.
                              DeleteSubKey(r, "d", true);
                            },
                            "<r><d n=\"2\">2</d></r>", ""},
                    PathRow{"delete absent", [](IXMLNode r) { DeleteSubKey(r, "d", false); }, "<r/>", ""},
                    PathRow{"delete absent, required", [](IXMLNode r) { DeleteSubKey(r, "d", true); }, "<r/>",
                            "La clave (d) no se encontr\xF3."}),
    [](const testing::TestParamInfo<PathRow>& info) {
      // Test names may hold only letters, digits and underscores, so every other character of the
      // description becomes '_'.
      std::string name = info.param.what;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

}  // namespace
}  // namespace common
