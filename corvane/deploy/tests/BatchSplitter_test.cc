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
    int len = static_cast<int>(rng() % 14);
    for (int k = 0; k < len; ++k) s += pieces[rng() % pieces.size()];
    ASSERT_EQ(SplitBatches(s), SplitBatchesByReplacing(s)) << "text: [" << s << "]";
  }
}

}  // namespace
}  // namespace deploy
