// The batch splitter: separators, trimming, the blank batch that ends a
// script, and "go" inside literals, names and comments.
#include "corvane/deploy/BatchSplitter.h"

#include <gtest/gtest.h>

#include <random>

namespace deploy {
namespace {

using Batches = std::vector<std::string>;

struct Case {
  const char* what;
  std::string script;
  Batches expected;
};

TEST(BatchSplitter, SplitsAsTheConnectionLayerRunsScripts) {
  const Case cases[] = {
      {"go lines in any case", "select 1\r\ngo\r\nselect 2\r\nGO\r\n", {"select 1 ", "select 2 "}},
      {"no go at all: one batch", "select 1\r\nselect 2", {"select 1\r\nselect 2 "}},
      {"GOTO is no separator", "IF 1=1 GOTO fin\r\nfin: select 1", {"IF 1=1 GOTO fin\r\nfin: select 1 "}},
      {"the database script",
       "CREATE DATABASE [vorten] GO exec sp_MSdbuseraccess N'perm' , N'vorten' GO exec sp_MSdbuseraccess N'db', "
       "N'vorten' GO ",
       {"CREATE DATABASE [vorten] ", "exec sp_MSdbuseraccess N'perm' , N'vorten' ",
        "exec sp_MSdbuseraccess N'db', N'vorten' "}},
      {"literal stays whole", "insert into t values ('to go home')\r\nGO\r\n",
       {"insert into t values ('to go home') "}},
      {"bracketed name", "select [a go b] from t\r\ngo\r\nselect 2", {"select [a go b] from t ", "select 2 "}},
      {"line comment", "select 1 -- we go on\r\nselect 2", {"select 1 -- we go on\r\nselect 2 "}},
      {"block comment", "/* step\r\ngo\r\n*/ select 1\r\ngo\r\n", {"/* step\r\ngo\r\n*/ select 1 "}},
      {"tab on both sides is no separator", "select 1\tgo\tselect 2", {"select 1\tgo\tselect 2 "}},
      {"tab and line break", "select 1\tgo\r\nselect 2", {"select 1 ", "select 2 "}},
      {"blank and tab", "select 1 go\tselect 2", {"select 1 ", "select 2 "}},
      {"lone LF is no separator", "select 1\ngo\nselect 2", {"select 1\ngo\nselect 2 "}},
      {"trailing GO without line break after a line break",
       "select 1\r\nGO", {"select 1\r\nGO "}},
      {"trailing ' GO' meets the appended blank", "select 1 GO", {"select 1 "}},
      {"leading and trailing blanks trimmed", "  \r\n select 1 \r\n", {"select 1 "}},
      {"empty script", "", {}},
      {"only blanks", " \r\n\t ", {}},
      {"user drop statement ending in '  GO' then a line break",
       "if exists (select * from dbo.sysusers where name = N'u')  exec sp_revokedbaccess N'u'  GO\r\nselect 1",
       {"if exists (select * from dbo.sysusers where name = N'u')  exec sp_revokedbaccess N'u'  ", "select 1 "}},
      {"nothing but a line break between two separators", "select 1\r\ngo\r\n\r\ngo\r\nselect 2", {"select 1 ", "GO select 2 "}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitBatches(c.script), c.expected) << c.what;
    EXPECT_EQ(SplitBatchesByReplacing(c.script), c.expected) << c.what;
  }
}

// The one-scan path and the literal replacements agree on texts made of the
// pieces that matter: words, "go" in both cases, blanks, tabs, CR LF, LF,
// quotes and brackets.
TEST(BatchSplitter, FastPathAgreesWithTheReplacementsOnRandomTexts) {
  const std::vector<std::string> pieces = {"go", "GO", "Go", " ", "\t", "\r\n", "\n", "select 1", "x",
                                           "'", "[", "]", "--", "/*", "*/", "goto", ";"};
  std::mt19937 rng(12345);
  for (int n = 0; n < 20000; ++n) {
    std::string s;
    int len = static_cast<int>(rng() % 30);
    for (int k = 0; k < len; ++k) s += pieces[rng() % pieces.size()];
    ASSERT_EQ(SplitBatches(s), SplitBatchesByReplacing(s)) << "text: [" << s << "]";
  }
}

Batches Collect(std::string_view script, const TBatchCuts& known) {
  Batches out;
  ForEachBatch(script, known, [&](const std::string& b) { out.push_back(b); });
  return out;
}

// A text cut beforehand keeps its batches only where they hold wherever it stands.
TEST(BatchSplitter, PreCutTextsAreThoseWhoseBatchesStandAlone) {
  const struct {
    const char* what;
    std::string text;
    bool valid;
  } cases[] = {
      {"a table's script", "CREATE TABLE [dbo].[t] (\r\n\t[a] [int] NOT NULL ,\r\n) ON [PRIMARY]\r\nGO\r\n\r\n", true},
      {"nothing", "", true},
      {"blank lines", "\r\n\r\n", true},
      {"a statement after the last separator", "select 1\r\nGO\r\nselect 2\r\n", false},
      {"no separator", "select 1\r\n", false},
      {"a comment left open", "select 1\r\nGO\r\n/* open\r\nGO\r\n", false},
      {"starts with go", "go\r\nselect 1\r\nGO\r\n", false},
      {"starts with a line feed", "\ngo\r\nselect 1\r\nGO\r\n", false},
      {"needs the replacements", "select 1\r\ngo\r\ngo\r\n", false},
  };
  for (const auto& c : cases) {
    const TPreCutBatches cut = PreCutBatches(c.text);
    EXPECT_EQ(cut.Valid, c.valid) << c.what;
    if (!cut.Valid) continue;
    Batches got;
    for (const auto& [b, e] : cut.Batches) got.push_back(c.text.substr(b, e - b) + " ");
    EXPECT_EQ(got, SplitBatches(c.text)) << c.what;
  }
}

// Scripts made of pieces, some cut beforehand, placed after a prefix: the
// batches are those of the whole script cut at once.
TEST(BatchSplitter, StretchesCutBeforehandGiveTheBatchesOfTheWholeScript) {
  const std::vector<std::string> tokens = {"go", "GO", " ", "\t", "\r\n", "\n", "select 1", "x", "'",
                                           "[", "]", "--", "/*", "*/", "\r\nGO\r\n", "\r\ngo\r\n"};
  const std::vector<std::string> tables = {
      "CREATE TABLE [dbo].[a] (\r\n\t[x] [int] NOT NULL\r\n) ON [PRIMARY]\r\nGO\r\n\r\n",
      "GRANT SELECT ON [dbo].[a] TO [r]\r\nGO\r\n", "\r\n", ""};
  std::mt19937 rng(777);
  int piecewise = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string prefix, script;
    for (int k = static_cast<int>(rng() % 4); k > 0; --k) prefix += tokens[rng() % tokens.size()];
    TBatchCuts known;
    const int pieces = static_cast<int>(rng() % 6);
    for (int p = 0; p < pieces; ++p) {
      std::string piece;
      if (rng() % 2) {
        piece = tables[rng() % tables.size()];
      } else {
        for (int k = static_cast<int>(rng() % 8); k > 0; --k) piece += tokens[rng() % tokens.size()];
        if (rng() % 2) piece += "\r\nGO\r\n";
      }
      if (rng() % 3) known.Add(script.size(), piece.size(), PreCutBatches(piece));
      script += piece;
    }
    known.Shift = static_cast<ptrdiff_t>(prefix.size());
    const std::string whole = prefix + script;
    ASSERT_EQ(Collect(whole, known), SplitBatches(whole)) << "text: [" << whole << "]";
    piecewise += known.Empty() ? 0 : 1;
  }
  EXPECT_GT(piecewise, 10000);
}

// A stretch cut beforehand is taken as its cut says, not scanned again: a
// cut that names one batch of two is followed.
TEST(BatchSplitter, StretchesCutBeforehandAreNotScannedAgain) {
  const std::string piece = "select 1\r\nGO\r\nselect 2\r\nGO\r\n";
  TPreCutBatches cut = PreCutBatches(piece);
  ASSERT_TRUE(cut.Valid);
  ASSERT_EQ(cut.Batches.size(), 2u);
  cut.Batches.pop_back();
  TBatchCuts known;
  known.Add(4, piece.size(), cut);
  EXPECT_EQ(Collect("\r\n\r\n" + piece + "\r\nselect 3", known), (Batches{"select 1 ", "select 3 "}));
}

// Stretches that do not fit the script it comes with are not trusted.
TEST(BatchSplitter, StretchesOutsideTheScriptAreCutAgain) {
  const std::string piece = "select 1\r\nGO\r\n";
  TBatchCuts known;
  known.Add(0, piece.size(), PreCutBatches(piece));
  known.Add(piece.size(), piece.size(), PreCutBatches(piece));
  const std::string shorter = piece + "select 2";
  EXPECT_EQ(Collect(shorter, known), (Batches{"select 1 ", "select 2 "}));
  known.Shift = -3;
  EXPECT_EQ(Collect(piece + piece, known), (Batches{"select 1 ", "select 1 "}));
}

}  // namespace
}  // namespace deploy
