/*
 * Runs SQL over an ODBC connection for a dataset and carries the provider-support hooks that apply
 * changes through that connection. Every change to the statement's lines refreshes CommandText and
 * then SyncParameters, so Parameters follows the command's markers. Each run parses the markers,
 * binds Parameters' values in marker order, and runs under a TimeoutScope that holds the query's
 * time-out only for that call. ActiveConnection chooses the connection: the one given, one found
 * through TThreadConnections for the string, or one the query opens itself and keeps.
 * GetTableNameFromSQL scans tokens to find the single table a query reads.
 */
#include "platform/db/ADOQuery.h"

#include <cctype>

#include "platform/db/ThreadConnections.h"
#include "platform/rtl/Cleanup.h"

namespace db {

namespace {

// Besides letters and digits, _, # and $ count as word characters, so names such as #tmp or a$b
// stay one token.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '#' || c == '$'; }

// Tokens of a statement: words, quoted or bracketed names (kept with their
// quotes), single punctuation; literals and comments are skipped.
std::vector<std::string> Tokens(const std::string& sql) {
  std::vector<std::string> out;
  const size_t n = sql.size();
  for (size_t i = 0; i < n;) {
    char c = sql[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      size_t j = sql.find('\n', i);
      i = j == std::string::npos ? n : j;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      size_t j = sql.find("*/", i + 2);
      i = j == std::string::npos ? n : j + 2;
    } else if (c == '\'') {
      size_t j = sql.find('\'', i + 1);
      i = j == std::string::npos ? n : j + 1;
      out.emplace_back("'");
    } else if (c == '[' || c == '"') {
      // Bracketed and double-quoted names keep their delimiters; an unclosed one runs to the end
      // of the text.
      size_t j = sql.find(c == '[' ? ']' : '"', i + 1);
      j = j == std::string::npos ? n : j + 1;
      out.push_back(sql.substr(i, j - i));
      i = j;
    } else if (IsWordChar(c)) {
      size_t j = i;
      while (j < n && IsWordChar(sql[j])) ++j;
      out.push_back(sql.substr(i, j - i));
      i = j;
    } else {
      // Any other character is a token of its own, so "(", ")", ",", "." and ";" can be compared
      // as strings.
      out.emplace_back(1, c);
      ++i;
    }
  }
  return out;
}

std::string UpperAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsName(const std::string& t) { return !t.empty() && (t[0] == '[' || t[0] == '"' || IsWordChar(t[0])); }

std::string Unquote(const std::string& t) {
  // Only names that kept their opening delimiter are cut, first and last character: "[Agentes]"
  // becomes "Agentes".
  if (t.size() >= 2 && (t[0] == '[' || t[0] == '"')) return t.substr(1, t.size() - 2);
  return t;
}

// The query's command time-out on the connection for one run.
class TimeoutScope {
 public:
  // The connection's time-out is saved and replaced; the destructor puts it back even when the run
  // throws.
  TimeoutScope(TConnection& c, int seconds) : c_(c), saved_(c.CommandTimeout) { c.CommandTimeout = seconds; }
  ~TimeoutScope() { c_.CommandTimeout = saved_; }
  TimeoutScope(const TimeoutScope&) = delete;
  TimeoutScope& operator=(const TimeoutScope&) = delete;

 private:
  TConnection& c_;
  int saved_;
};

}  // namespace

std::string GetTableNameFromSQL(const std::string& sql) {
  std::vector<std::string> t = Tokens(sql);
  // Parentheses are counted so that a FROM inside a subquery or a function is passed over; only
  // FROM at depth 0 ends the scan.
  int depth = 0;
  size_t k = 0;
  for (; k < t.size(); ++k) {
    if (t[k] == "(") ++depth;
    else if (t[k] == ")") --depth;
    else if (depth == 0 && UpperAscii(t[k]) == "FROM") break;
  }
  // With no top-level FROM, k ends past the last token; "FROM (SELECT ...)" puts "(" after FROM.
  // Both cases answer "".
  if (++k >= t.size() || !IsName(t[k])) return "";
  std::string name = Unquote(t[k]);
  // owner.table (and server.db.owner.table)
  while (k + 2 < t.size() && t[k + 1] == "." && IsName(t[k + 2])) {
    name += "." + Unquote(t[k + 2]);
    k += 2;
  }
  // a second table makes the query read-only for a provider
  for (size_t j = k + 1; j < t.size(); ++j) {
    std::string u = UpperAscii(t[j]);
    if (u == "WHERE" || u == "ORDER" || u == "GROUP" || u == "HAVING" || u == "UNION" || u == ";" || u == "OFFSET" ||
        u == "LIMIT")
      break;
    if (u == "," || u == "JOIN") return "";
  }
  return name;
}

TADOQuery::TADOQuery(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {
  // the command text follows every change of the statement's lines
  SQL.OnChange = [this](rtl::TObject*) {
    CommandText = SQL.Text();
    SyncParameters();
  };
}

TADOQuery::~TADOQuery() { rtl::RunCleanup("TADOQuery::Close", [this] { Close(); }); }

void TADOQuery::SetName(const std::string& NewName) {
  rtl::TComponent::SetName(NewName);
  // Both bases have a Name; setting the component's name also sets the dataset's, so the two stay
  // equal.
  ds::TDataSet::Name = NewName;
}

TConnection& TADOQuery::ActiveConnection() {
  // A given Connection wins over ConnectionString.
  if (Connection) return TThreadConnections::Use(*Connection);
  if (!ConnectionString.empty())
    if (TConnection* mine = TThreadConnections::UseString(ConnectionString)) return *mine;
  // The query's own connection is made once and opened only while it is not connected, then kept
  // for later runs.
  if (!own_) own_ = std::make_unique<TConnection>();
  if (!own_->Connected()) {
    if (ConnectionString.empty()) throw EOdbcError(rtl::TComponent::Name() + ": Missing Connection or ConnectionString", "", 0);
    own_->Open(ConnectionString);
  }
  return *own_;
}

void TADOQuery::SyncParameters() {
  // Unchanged text returns at once, so parameters that PSSetParams added stay until the command
  // text changes.
  if (paramsText_ == CommandText) return;
  paramsText_ = CommandText;
  ds::TParams fresh;
  // A name used twice gets one parameter. A name still present copies its old parameter whole, and
  // names gone from the text are dropped.
  for (const auto& name : ParseParamMarkers(CommandText).Names) {
    if (fresh.FindParam(name)) continue;
    ds::TParam& p = fresh.CreateParam(ds::ftUnknown, name, ds::ptInput);
    if (const ds::TParam* old = Parameters.FindParam(name)) p = *old;
  }
  Parameters = fresh;
}

std::vector<Variant> TADOQuery::ParamValues(const TParsedSql& parsed) {
  SyncParameters();
  std::vector<Variant> values;
  values.reserve(parsed.Names.size());
  // Values follow parsed.Names, one per marker, so a name used twice is bound twice. After
  // SyncParameters every marker's name has a parameter.
  for (const auto& name : parsed.Names) values.push_back(Parameters.ParamByName(name).Value);
  return values;
}

void TADOQuery::OpenCursor(bool infoQuery) {
  // An empty command is refused before any connection is chosen or opened.
  if (CommandText.empty()) throw EOdbcError(rtl::TComponent::Name() + ": CommandText does not return a result set", "", 0);
  TConnection& c = ActiveConnection();
  TParsedSql parsed = ParseParamMarkers(CommandText);
  TFetchOptions o;
  o.EnableBCD = EnableBCD;
  o.SmallDecimalsAsInteger = SmallDecimalsAsInteger;
  TResultSet rs;
  {
    TimeoutScope t(c, CommandTimeout);
    // The query runs inside the block, so the time-out is restored before the rows are installed.
    rs = c.Query(parsed.Text, ParamValues(parsed), o);
  }
  // KeyFields names are matched against the result's columns without regard to case.
  for (const auto& k : ds::SplitFieldNames(KeyFields))
    for (auto& f : rs.Fields)
      if (rtl::AnsiSameText(f.Name, k)) f.ProviderFlags |= ds::pfInKey;
  ds::InstallRows(*this, rs.Fields, std::move(rs.Rows));
  ds::TDataSet::OpenCursor(infoQuery);
  // fields made by the base open take their flags from the definitions
  for (int i = 0; i < FieldCount(); ++i)
    if (const ds::TFieldDef* d = FieldDefs.Find(Fields(i)->FieldName())) Fields(i)->ProviderFlags |= d->ProviderFlags & ds::pfInKey;
}

long long TADOQuery::ExecSQL() {
  TConnection& c = ActiveConnection();
  TParsedSql parsed = ParseParamMarkers(CommandText);
  TimeoutScope t(c, CommandTimeout);
  // Inside an open transaction, or for fewer than two statements, the text runs as it is. For a
  // batch such as "UPDATE a ...; UPDATE b ...", the query opens its own transaction.
  if (c.InTransaction() || SplitStatements(parsed.Text).size() < 2) return c.Execute(parsed.Text, ParamValues(parsed));
  // the statements of a batch commit together or not at all
  c.BeginTrans();
  try {
    const long long rows = c.Execute(parsed.Text, ParamValues(parsed));
    c.CommitTrans();
    return rows;
  } catch (...) {
    // Rollback is tried only while the transaction is still open, and its own error is dropped so
    // the statement's exception is the one rethrown.
    if (c.InTransaction()) {
      try {
        c.RollbackTrans();
      } catch (const std::exception&) {
        // the statement's own error is the one to report
      }
    }
    throw;
  }
}

void TADOQuery::PSStartTransaction() { ActiveConnection().BeginTrans(); }

void TADOQuery::PSEndTransaction(bool commit) {
  TConnection& c = ActiveConnection();
  // Ending when no transaction is open does nothing, for commit and rollback alike.
  if (!c.InTransaction()) return;
  if (commit) c.CommitTrans();
  else c.RollbackTrans();
}

bool TADOQuery::PSInTransaction() { return ActiveConnection().InTransaction(); }

int TADOQuery::PSExecuteStatement(const std::string& sql, const std::vector<Variant>& params) {
  TConnection& c = ActiveConnection();
  TimeoutScope t(c, CommandTimeout);
  // The connection's row count is narrowed to int for the hook.
  return static_cast<int>(c.Execute(sql, params));
}

void TADOQuery::PSExecute() { ExecSQL(); }

void TADOQuery::PSSetCommandText(const std::string& text) {
  SQL.SetText(text);
  SyncParameters();
}

void TADOQuery::PSSetParams(const Variant& packedParams) {
  SyncParameters();
  ds::TParams given;
  // A given name that exists gets only its value; an unknown name is added and stays until the
  // command text changes.
  ds::UnpackParams(packedParams, given);
  for (int i = 0; i < given.Count(); ++i) {
    const ds::TParam& g = given[i];
    if (ds::TParam* p = Parameters.FindParam(g.Name)) p->Value = g.Value;
    else Parameters.Add(g.Name, g.Value);
  }
}

Variant TADOQuery::PSGetParams() { return ds::PackageParams(Parameters); }

std::unique_ptr<ds::TIndexDef> TADOQuery::PSGetDefaultOrderDef() {
  // The first index flagged ixPrimary is copied out, so the caller owns the result.
  for (const auto& ix : IndexDefs.Items())
    if (ix.Options & ds::ixPrimary) return std::make_unique<ds::TIndexDef>(ix);
  return nullptr;
}

std::string TADOQuery::PSGetDefaultOrder() {
  auto ix = PSGetDefaultOrderDef();
  return ix ? ix->Fields : std::string();
}

// KeyFields, when set, replaces the base class's answer entirely.
std::string TADOQuery::PSGetKeyFields() { return KeyFields.empty() ? ds::TDataSet::PSGetKeyFields() : KeyFields; }

std::string TADOQuery::PSGetQuoteChar() { return ActiveConnection().IdentifierQuoteChar(); }

}  // namespace db
