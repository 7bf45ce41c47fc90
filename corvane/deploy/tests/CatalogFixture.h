// Test support: canned answers of a SQL Server catalog, read from a fixture
// file, shared by the scripted catalog connection (CatalogFake.h) and the
// scripted TDS peer (TdsPeer.h).
//
// File format, one item a line ("#" starts a comment line):
//   query <sql>        starts the answer to exactly this text (after formatting)
//   names a|b|c        column names of the current result (optional)
//   width N            column count of the current result (optional; else
//                      the widest row)
//   row c0|c1|...      a row, cells in order
//   row @0=c|@4=c      a row by positions; cells not given are null
//   fail N message     the statement fails with error number N and the text
//   next               starts a further result of the same answer
// A cell is i:<integer>, b:<0|1>, s:<text>, d:<yyyy-mm-dd hh:nn:ss> or n
// (null). In <sql>, texts and messages, \r \n \t \\ and \| stand for CR, LF,
// tab, backslash and "|".
#pragma once

#include <map>
#include <string>
#include <vector>

namespace deploy::testing {

struct TFixtureCell {
  char Type = 'n';  // i, b, s, d, n
  std::string Text;  // s and d
  long long Int = 0;  // i and b
};

struct TFixtureResult {
  std::vector<std::string> Names;
  int Width = 0;
  std::vector<std::vector<TFixtureCell>> Rows;
  bool Failed = false;
  int ErrorNumber = 0;
  std::string Error;
  // The type of a column: that of its first non-null cell, 's' when none.
  char ColumnType(int column) const;
  int Columns() const;
};

struct TFixtureAnswer {
  std::vector<TFixtureResult> Results;
  bool Failed() const;
  const std::string* Error() const;
};

class TCatalogFixture {
 public:
  // Raises std::runtime_error naming the line on a malformed file.
  static TCatalogFixture Load(const std::string& path);
  void Parse(const std::string& text);
  // The answer to exactly this text, else the one of the longest prefix set by SetPrefix.
  const TFixtureAnswer* Find(const std::string& sql) const;
  void Set(const std::string& sql, TFixtureAnswer answer) { answers_[sql] = std::move(answer); }
  // Answers every text that starts with the prefix and has no answer of its own.
  void SetPrefix(const std::string& prefix, TFixtureAnswer answer) { prefixes_[prefix] = std::move(answer); }
  const std::map<std::string, TFixtureAnswer>& Answers() const { return answers_; }

 private:
  std::map<std::string, TFixtureAnswer> answers_;
  std::map<std::string, TFixtureAnswer> prefixes_;
};

// The fixture folder of the deployment tests.
std::string FixturePath(const std::string& name);

}  // namespace deploy::testing
