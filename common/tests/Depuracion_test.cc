// Restoring what the Windows-1252 dataset lost when the data service writes
// depuracion.xml back: each case gives the file as read, the text the
// transformation wrote and the file expected, byte for byte.
#include "common/Depuracion.h"

#include <gtest/gtest.h>

namespace common {
namespace {

// One entry: its key (vorten, Tabla, T) and an ExprAdicional.
std::string E(const std::string& Tabla, const std::string& Expr) {
  return "<Datos><AliasSource>vorten</AliasSource><TablaSource>" + Tabla +
         "</TablaSource><TipoProceso>T</TipoProceso><ExprAdicional>" + Expr + "</ExprAdicional></Datos>";
}

// A file: its declaration on a line of its own ("" for none), then the root.
std::string Doc(const std::string& Declaration, const std::string& Entries) {
  return (Declaration.empty() ? "" : Declaration + "\n") + "<Depuracion>" + Entries + "</Depuracion>\n";
}

const std::string kUtf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
const std::string kSinCodificacion = "<?xml version=\"1.0\" standalone=\"yes\"?>";
const std::string k1252 = "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>";
// 漢, 字, αβ in UTF-8.
const std::string kHan = "\xE6\xBC\xA2", kZi = "\xE5\xAD\x97", kAlfaBeta = "\xCE\xB1\xCE\xB2";

TEST(RestituirDepuracion, TakesBackWhatTheDatasetLostAndNothingElse) {
  struct Case {
    const char* name;
    std::string original, written, expected;
  } cases[] = {
      {"no declaration, a value holding ?>", Doc("", E("t", "a ?> " + kHan)), Doc("", E("t", "a ?> ?")),
       Doc("", E("t", "a ?&gt; " + kHan))},
      {"utf-8, a value holding ?>", Doc(kUtf8, E("t", "a ?> " + kHan)), Doc(kUtf8, E("t", "a ?> ?")),
       Doc(kUtf8, E("t", "a ?&gt; " + kHan))},
      {"no encoding declared is utf-8", Doc(kSinCodificacion, E("t", kHan)), Doc(kSinCodificacion, E("t", "?")),
       Doc(kSinCodificacion, E("t", kHan))},
      {"utf-8, entries reordered", Doc(kUtf8, E("a", kHan) + E("b", kAlfaBeta)),
       Doc(kUtf8, E("b", "??") + E("a", "?")), Doc(kUtf8, E("b", kAlfaBeta) + E("a", kHan))},
      {"utf-8, an entry added keeps what was typed", Doc(kUtf8, E("a", kHan)), Doc(kUtf8, E("a", "?") + E("n", "?")),
       Doc(kUtf8, E("a", kHan) + E("n", "?"))},
      {"utf-8, a changed value stays changed", Doc(kUtf8, E("a", kHan)), Doc(kUtf8, E("a", "x")),
       Doc(kUtf8, E("a", "x"))},
      {"utf-8, entries alike pair in order", Doc(kUtf8, E("a", kHan) + E("a", kZi)),
       Doc(kUtf8, E("a", "?") + E("a", "?")), Doc(kUtf8, E("a", kHan) + E("a", kZi))},
      {"utf-8, the earlier of two alike deleted", Doc(kUtf8, E("a", kHan) + E("x", "1") + E("a", kZi)),
       Doc(kUtf8, E("x", "1") + E("a", "?")), Doc(kUtf8, E("x", "1") + E("a", kZi))},
      // windows-1252 writes a character it lacks as a decimal reference.
      {"windows-1252", Doc(k1252, E("a", "a\xF1o &#x6F22;")), Doc(k1252, E("a", "a\xF1o ?")),
       Doc(k1252, E("a", "a\xF1o &#28450;"))},
      {"windows-1252, reordered and added", Doc(k1252, E("a", "&#x6F22;") + E("b", "&#x3B1;&#x3B2;")),
       Doc(k1252, E("n", "?") + E("b", "??") + E("a", "?")),
       Doc(k1252, E("n", "?") + E("b", "&#945;&#946;") + E("a", "&#28450;"))},
      {"windows-1252, a value holding ?>", Doc(k1252, E("t", "?> &#x6F22;")), Doc(k1252, E("t", "?> ?")),
       Doc(k1252, E("t", "?&gt; &#28450;"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RestituirDepuracion(c.original, c.written), c.expected);
  }
}

TEST(RestituirDepuracion, LeavesWrittenAsItIsWhenEitherDoesNotParse) {
  const std::string written = Doc(kUtf8, E("t", "?"));
  EXPECT_EQ(RestituirDepuracion("no es xml", written), written);
  EXPECT_EQ(RestituirDepuracion(Doc(kUtf8, E("t", kHan)), "<Depuracion>"), "<Depuracion>");
  EXPECT_EQ(RestituirDepuracion("", written), written);
}

}  // namespace
}  // namespace common
