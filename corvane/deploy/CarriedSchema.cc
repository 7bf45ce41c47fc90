/*
 * Turns a line-based text description of a database schema into a TCarriedSchema, checks it, and
 * can write the description back out. ParseSchemaDescription reads one line at a time through
 * TLineReader, which splits the line into tokens, checks names and numbers, and throws
 * ESchemaDescription tagged with the line number. A table's checks and its creation scripts are
 * completed only when the next table, view, function or user line arrives, or at the end.
 * CarriedSchema returns the schema last published by LoadSchemaDescription through an atomic
 * pointer, or the compiled-in one. JoinLines and JoinedScripts turn each table's script lines into
 * CR LF text whose batches are cut ahead of time.
 */
#include "corvane/deploy/CarriedSchema.h"

#include <strings.h>

#include <atomic>
#include <map>
#include <memory>
#include <sstream>

#include "corvane/deploy/SQLDMO_XAR.h"
#include "platform/os/FileIO.h"
#include "XarBuildNumber.h"

namespace deploy {

// The compiled-in description (CarriedSchemaText.cc, made from schema/vorten.schema).
extern const char kCarriedSchemaText[];

namespace {

// Compares ASCII letters without regard to case, so "VARCHAR" matches "varchar" in type checks,
// and table and column lookups ignore case.
bool SameName(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

std::string Bracket(const std::string& name) { return "[" + QuoteBracketed(name) + "]"; }

std::string SqlLiteral(const std::string& text) { return QuoteLiteral(text); }

// The storage size of a type whose length the catalog gives without a declaration; 0 for others.
int ImpliedLength(const std::string& type, int precision) {
  // Used when no len= is given and when the writer decides whether len= can be left out. For
  // decimal and numeric the size follows the precision: precision 12 is above 9 and at most 19, so
  // the result is 9. A precision of 0 or below gives 0.
  static const std::pair<const char*, int> kSizes[] = {
      {"int", 4},  {"smallint", 2}, {"tinyint", 1}, {"bigint", 8}, {"bit", 1},   {"datetime", 8}, {"smalldatetime", 4},
      {"float", 8}, {"real", 4},    {"money", 8},   {"text", 16},  {"ntext", 16}, {"image", 16}};
  for (const auto& [name, size] : kSizes)
    if (SameName(type, name)) return size;
  if (SameName(type, "decimal") || SameName(type, "numeric"))
    return precision <= 0 ? 0 : precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
  return 0;
}

// These four are the only types that must have an explicit positive len= and that get a "(n)" in
// the column line.
bool IsCharType(const std::string& type) {
  return SameName(type, "varchar") || SameName(type, "char") || SameName(type, "nvarchar") ||
         SameName(type, "nchar");
}

// ---------------------------------------------------------------------------
// Reading

struct TToken {
  std::string Key;    // before the first "=" outside quotes; empty when none
  std::string Value;  // the whole token, or what follows "="
  // Set at the first unquoted "=" in a token that does not begin with a quote. Any later "=" stays
  // in Value.
  bool HasKey = false;
};

// Holds a reference to the caller's line, so it must not outlive that string.
class TLineReader {
 public:
  TLineReader(const std::string& line, int number) : line_(line), number_(number) {}

  // Always throws, prefixing the line number. Callers use it as a guard with nothing after it.
  [[noreturn]] void Fail(const std::string& what) const {
    throw ESchemaDescription("line " + std::to_string(number_) + ": " + what);
  }

  // Splits at blanks and tabs outside quotes. Quoted parts may sit anywhere in a token and are
  // joined without their quotes, with escapes decoded. For example, default="a b" gives Key
  // "default" and Value "a b". A token that starts with a quote never gets a key, so "a"=b gives
  // Value "a=b".
  std::vector<TToken> Tokens() {
    std::vector<TToken> out;
    size_t i = 0;
    while (true) {
      while (i < line_.size() && (line_[i] == ' ' || line_[i] == '\t')) ++i;
      if (i >= line_.size()) break;
      TToken t;
      std::string text;
      bool quotedStart = line_[i] == '"';
      // A blank inside quotes does not end the token, because the inner loop below consumes the
      // whole quoted part.
      while (i < line_.size() && line_[i] != ' ' && line_[i] != '\t') {
        char c = line_[i];
        if (c == '"') {
          ++i;
          bool closed = false;
          while (i < line_.size()) {
            char q = line_[i++];
            if (q == '"') {
              closed = true;
              break;
            }
            // Backslash escapes are decoded only inside quotes; outside quotes a backslash is kept
            // as it is.
            if (q == '\\') {
              if (i >= line_.size()) Fail("a quoted text ends with \"\\\"");
              char e = line_[i++];
              switch (e) {
                case 't': text += '\t'; break;
                case 'r': text += '\r'; break;
                case 'n': text += '\n'; break;
                case '"': text += '"'; break;
                case '\\': text += '\\'; break;
                default: Fail(std::string("unknown escape \"\\") + e + "\"");
              }
            } else {
              text += q;
            }
          }
          if (!closed) Fail("a quoted text is not closed");
          // Goes back to the token loop, so the text right after the closing quote joins the same
          // token.
          continue;
        }
        // Only the first "=" splits the token: a=b=c gives Key "a" and Value "b=c".
        if (c == '=' && !t.HasKey && !quotedStart) {
          t.HasKey = true;
          t.Key = text;
          text.clear();
          ++i;
          continue;
        }
        text += c;
        ++i;
      }
      t.Value = text;
      out.push_back(std::move(t));
    }
    return out;
  }

  // Accepts digits only, from one to nine of them, so stoi cannot overflow: 999999999 is below
  // 2^31. Leading zeros are accepted, while a sign or an empty value fails.
  int Int(const std::string& text, const char* what) const {
    if (text.empty() || text.size() > 9) Fail(std::string("bad ") + what + " \"" + text + "\"");
    for (char c : text)
      if (c < '0' || c > '9') Fail(std::string("bad ") + what + " \"" + text + "\"");
    return std::stoi(text);
  }

  // One to 128 ASCII letters, digits or underscores, not starting with a digit.
  static bool PlainName(const std::string& n) {
    if (n.empty() || n.size() > 128) return false;
    for (char c : n)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return !(n[0] >= '0' && n[0] <= '9');
  }

  // Rejects key=value tokens. To check the value of an attribute, callers wrap it in a TToken with
  // an empty key and HasKey false.
  const std::string& Name(const TToken& t, const char* what) const {
    if (t.HasKey || !PlainName(t.Value)) Fail(std::string("bad ") + what + " name \"" + t.Value + "\"");
    return t.Value;
  }

 private:
  const std::string& line_;
  int number_;
};

// The build's version in place of "{{version}}".
std::string WithVersion(std::string text) {
  // Built once from the build's four version numbers joined by dots.
  static const std::string mark = "{{version}}";
  static const std::string version = std::to_string(XAR_VERSION_MAJOR) + "." + std::to_string(XAR_VERSION_MINOR) +
                                     "." + std::to_string(XAR_VERSION_PATCH) + "." +
                                     std::to_string(XAR_VERSION_BUILD);
  // Replaces every occurrence, searching again from the start after each replacement.
  for (size_t p; (p = text.find(mark)) != std::string::npos;) text.replace(p, mark.size(), version);
  return text;
}

// ---------------------------------------------------------------------------
// Scripts built from the declarations

std::string ColumnLine(const TCarriedColumn& c) {
  // The name and the base type are each bracketed. Other parts are added only when set, and a char
  // type's length and a decimal's precision and scale come in parentheses.
  std::string s = "\t" + Bracket(c.Nombre) + " " + Bracket(c.TipoBase);
  // Only char types write a length. The implied length of other types is stored but never written
  // here.
  if (IsCharType(c.TipoBase) && c.Longitud > 0) s += " (" + std::to_string(c.Longitud) + ")";
  if ((SameName(c.TipoBase, "decimal") || SameName(c.TipoBase, "numeric")) && c.Precision > 0)
    s += " (" + std::to_string(c.Precision) + ", " + std::to_string(c.Escala) + ")";
  if (!c.Collate.empty()) s += " COLLATE " + c.Collate;
  if (c.Identity) s += " IDENTITY (1, 1)";
  s += c.PermiteNulos ? " NULL" : " NOT NULL";
  if (!c.ValorDefecto.empty()) {
    std::string v = c.ValorDefecto;
    // A default made only of blanks becomes a quoted single blank. Any default not already
    // starting with "(" is wrapped, so "0" becomes "(0)" and "' '" becomes "(' ')".
    size_t b = v.find_first_not_of(' ');
    if (b == std::string::npos) v = "' '";  // a default of one blank
    if (v[0] != '(') v = "(" + v + ")";
    s += " DEFAULT " + v;
  }
  // Every column line ends with " ,", the last one too. What follows is either the key constraint
  // or the closing line.
  return s + " ,";
}

// Columns are joined with ", ". A non-unique index yields "CREATE  INDEX" with two blanks.
std::string IndexStatement(const TCarriedTable& t, const TCarriedIndex& ix) {
  std::string cols;
  for (const auto& c : ix.Columnas) cols += (cols.empty() ? "" : ", ") + Bracket(c);
  return std::string("CREATE ") + (ix.Unico ? "UNIQUE " : " ") + "INDEX " + Bracket(ix.Nombre) + " ON " +
         Bracket(t.Propietario) + "." + Bracket(t.Nombre) + "(" + cols + ") ON [PRIMARY]";
}

// Builds the creation script in this order: CREATE TABLE, the column lines, the primary key
// constraint named pk_<table>, the closing line, then "GO". After that come the indexes marked
// "script" and the grants, each followed by "GO". Every script line here becomes one line of CR LF
// text in JoinLines, so each "GO" line becomes a batch separator there.
void BuildTableScripts(TCarriedTable& t) {
  auto& s = t.ScriptCreacion;
  s.clear();
  s.push_back("CREATE TABLE " + Bracket(t.Propietario) + "." + Bracket(t.Nombre) + " (");
  for (const auto& c : t.Columnas) s.push_back(ColumnLine(c));
  // A table that has a key but no key line gets no constraint.
  if (t.HasKey && !t.KeyColumns.empty()) {
    s.push_back("\tCONSTRAINT " + Bracket("pk_" + t.Nombre) + " PRIMARY KEY  CLUSTERED ");
    s.push_back("\t(");
    for (size_t i = 0; i < t.KeyColumns.size(); ++i)
      s.push_back("\t\t" + Bracket(t.KeyColumns[i]) + (i + 1 < t.KeyColumns.size() ? "," : ""));
    s.push_back("\t)  ON [PRIMARY] ");
  }
  s.push_back(t.TextImage ? ") ON [PRIMARY] TEXTIMAGE_ON [PRIMARY]" : ") ON [PRIMARY]");
  s.push_back("GO");
  s.push_back("");
  for (const auto& ix : t.Indices) {
    if (!ix.EnScriptCreacion) continue;
    s.push_back(IndexStatement(t, ix));
    s.push_back("GO");
    s.push_back("");
  }
  for (const auto& g : t.Grants) {
    s.push_back("GRANT  " + g.Permisos + "  ON " + Bracket(t.Propietario) + "." + Bracket(t.Nombre) + "  TO " +
                Bracket(g.Usuario));
    s.push_back("GO");
  }
  s.push_back("");
  s.push_back("");
  t.ScriptCreacionKeys.clear();
  t.ScriptCreacionIndexes.clear();
  // With nokeylists both lists stay empty. The parser then requires every index to be marked
  // "script", so no index is left out of the scripts.
  if (t.KeyLists) {
    t.ScriptCreacionKeys.push_back("");
    bool any = false;
    for (const auto& ix : t.Indices) {
      // Skips the key's own index, which finishTable inserts and which is already written as the
      // primary key constraint, and skips indexes already in the creation script.
      if (ix.EnScriptCreacion || ix.Nombre == "pk_" + t.Nombre) continue;
      t.ScriptCreacionIndexes.push_back(IndexStatement(t, ix));
      t.ScriptCreacionIndexes.push_back("GO");
      t.ScriptCreacionIndexes.push_back("");
      any = true;
    }
    // When no index qualifies, one blank line is added so that the list is never empty. The keys
    // list always holds a single blank line.
    if (!any) t.ScriptCreacionIndexes.push_back("");
  }
}

// Drops the view when the information schema lists it, runs the view's own lines, then grants
// select. The drop line uses the names unbracketed, which the parser limits to plain names.
void BuildViewScript(TCarriedScriptItem& v) {
  auto& s = v.ScriptCreacion;
  s = {"SET QUOTED_IDENTIFIER ON ", "GO", "SET ANSI_NULLS ON ", "go",
       "if exists (select * from information_schema.views where table_name = N'" + SqlLiteral(v.Nombre) +
           "' and table_schema = N'" + SqlLiteral(v.Propietario) + "')",
       "   drop view " + v.Propietario + "." + v.Nombre, "go"};
  s.insert(s.end(), v.ScriptSQL.begin(), v.ScriptSQL.end());
  for (const char* l : {"go", "SET QUOTED_IDENTIFIER OFF ", "GO", "SET ANSI_NULLS ON ", "GO"}) s.push_back(l);
  s.push_back("GRANT SELECT ON " + Bracket(v.Propietario) + "." + Bracket(v.Nombre) + " TO [vorten_writer]");
  s.push_back("GO");
}

// Has the same settings around the statement as a view, but no existence check and no grant.
void BuildFunctionScript(TCarriedScriptItem& f) {
  auto& s = f.ScriptCreacion;
  s = {"SET QUOTED_IDENTIFIER ON ", "GO", "SET ANSI_NULLS ON ", "GO"};
  s.insert(s.end(), f.ScriptSQL.begin(), f.ScriptSQL.end());
  for (const char* l : {"GO", "SET QUOTED_IDENTIFIER OFF ", "GO", "SET ANSI_NULLS ON ", "GO"}) s.push_back(l);
}

// Creates the login only when it is missing, with kPasswordPlaceholder in place of the password;
// FillLoginPassword replaces that later. The default database falls back to master when the named
// one is absent. The bracketed login name is also quoted as a literal because it sits inside text
// run by exec.
void BuildUserScript(TCarriedUser& u, const std::string& database) {
  const std::string login = SqlLiteral(u.Login), user = SqlLiteral(u.Nombre);
  u.ScriptCreacion = {
      "if not exists (select * from master.dbo.syslogins where loginname = N'" + login + "')",
      "BEGIN",
      "\tdeclare @logindb nvarchar(132), @loginlang nvarchar(132) select @logindb = N'" + SqlLiteral(database) +
          "', @loginlang = N'us_english'",
      "\tif @logindb is null or not exists (select * from master.dbo.sysdatabases where name = @logindb)",
      "\t\tselect @logindb = N'master'",
      "\tif @loginlang is null or (not exists (select * from master.dbo.syslanguages where name = @loginlang) and "
      "@loginlang <> N'us_english')",
      "\t\tselect @loginlang = @@language",
      "\tdeclare @sql nvarchar(4000)",
      "\tselect @sql = 'create login " + SqlLiteral(Bracket(u.Login)) + " with password=" + kPasswordPlaceholder +
          ", default_database=' + quotename(@logindb) + ', default_language=' + quotename(@loginlang) + "
          "',check_expiration=off, check_policy = off'",
      "\texec(@sql)",
      "END",
      "GO",
      "",
      "",
      "if not exists (select * from dbo.sysusers where name = N'" + user + "')",
      "\tEXEC sp_grantdbaccess N'" + login + "', N'" + user + "'",
      "GO",
  };
  // The role line gets no "GO" after it and so ends the script's last batch.
  if (!u.Rol.empty()) {
    u.ScriptCreacion.push_back("");
    u.ScriptCreacion.push_back("exec sp_addrolemember N'" + SqlLiteral(u.Rol) + "', N'" + user + "'");
  }
}

}  // namespace

// ---------------------------------------------------------------------------

const TCarriedColumn* TCarriedTable::FindColumn(const std::string& name) const {
  // A linear search that ignores case. The pointer it returns points into Columnas and is
  // invalidated when Columnas grows.
  for (const auto& c : Columnas)
    if (SameName(c.Nombre, name)) return &c;
  return nullptr;
}

const TCarriedTable* TCarriedSchema::FindTable(const std::string& name) const {
  for (const auto& t : Tablas)
    if (SameName(t.Nombre, name)) return &t;
  return nullptr;
}

// The sum of the counts on the table lines. The parser keeps KnownColumns at or below this number.
int TCarriedSchema::DeclaredColumns() const {
  int n = 0;
  for (const auto& t : Tablas) n += t.ColumnCount;
  return n;
}

int TCarriedSchema::KnownColumns() const {
  int n = 0;
  for (const auto& t : Tablas) n += static_cast<int>(t.Columnas.size());
  return n;
}

// Keeps state in `table` and `item`, which point at the last element of their vectors and are
// replaced whenever that vector grows. Column, key, index and grant lines apply to `table`; sql
// lines apply to `item`.
TCarriedSchema ParseSchemaDescription(const std::string& text, const std::string& origin) {
  TCarriedSchema schema;
  schema.Origen = origin;
  std::string& database = schema.BaseDatos;
  bool sawFormat = false;
  TCarriedTable* table = nullptr;
  TCarriedScriptItem* item = nullptr;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  // Runs when a table, view, function or user line starts and at the end of the text. It checks
  // the finished table, then builds its scripts and clears `table`, so later column lines fail.
  auto finishTable = [&](TLineReader& r) {
    if (!table) return;
    if (static_cast<int>(table->Columnas.size()) > table->ColumnCount)
      r.Fail("table " + table->Nombre + " has more columns than its count");
    for (const auto& k : table->KeyColumns)
      if (!table->FindColumn(k)) r.Fail("key column " + k + " of " + table->Nombre + " is not declared");
    for (const auto& ix : table->Indices)
      for (const auto& c : ix.Columnas)
        if (!table->FindColumn(c)) r.Fail("index column " + c + " of " + table->Nombre + " is not declared");
    // With nokeylists, every index must be marked "script", because no separate index list is
    // built.
    if (!table->KeyLists)
      for (const auto& ix : table->Indices)
        if (!ix.EnScriptCreacion) r.Fail("index " + ix.Nombre + " of " + table->Nombre + " needs \"script\" (nokeylists)");
    // one unique index per key, with the key's name and columns
    if (table->HasKey && !table->KeyColumns.empty())
      table->Indices.insert(table->Indices.begin(), TCarriedIndex{"pk_" + table->Nombre, true, table->KeyColumns});
    BuildTableScripts(*table);
    table = nullptr;
  };
  while (std::getline(in, line)) {
    ++number;
    // Dropping a trailing CR lets files with CR LF line ends parse.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    TLineReader r(line, number);
    size_t first = line.find_first_not_of(" \t");
    // Blank lines and lines whose first non-blank character is "#" are skipped before tokenising,
    // so tk[0] always exists.
    if (first == std::string::npos || line[first] == '#') continue;
    std::vector<TToken> tk = r.Tokens();
    // A first token with a key gives an empty word, which ends in the "unknown line" error naming
    // that key.
    const std::string word = tk[0].HasKey ? std::string() : tk[0].Value;
    if (!sawFormat) {
      // The first line that is neither blank nor a comment must be exactly the two tokens "format
      // 1".
      if (word != "format" || tk.size() != 2 || tk[1].Value != "1") r.Fail("the description must start with \"format 1\"");
      sawFormat = true;
      continue;
    }
    if (word == "database") {
      // Must come before any table. A later database line before the tables replaces the earlier
      // one.
      if (tk.size() != 2 || !schema.Tablas.empty()) r.Fail("\"database <name>\" comes before the tables");
      database = r.Name(tk[1], "database");
    } else if (word == "table") {
      finishTable(r);
      // Clearing `item` makes an sql line after a table line fail.
      item = nullptr;
      if (tk.size() < 3) r.Fail("\"table <name> <column count>\" expected");
      TCarriedTable t;
      t.Nombre = r.Name(tk[1], "table");
      // The duplicate check ignores case, like FindTable.
      if (schema.FindTable(t.Nombre)) r.Fail("table " + t.Nombre + " is declared twice");
      t.ColumnCount = r.Int(tk[2].Value, "column count");
      for (size_t i = 3; i < tk.size(); ++i) {
        const auto& a = tk[i];
        if (a.HasKey && a.Key == "owner") t.Propietario = r.Name(TToken{"", a.Value}, "owner");
        else if (!a.HasKey && a.Value == "nokey") t.HasKey = false;
        else if (!a.HasKey && a.Value == "textimage") t.TextImage = true;
        else if (!a.HasKey && a.Value == "keyinferred") t.KeyInferred = true;
        else if (!a.HasKey && a.Value == "nokeylists") t.KeyLists = false;
        else r.Fail("unknown table attribute \"" + a.Value + "\"");
      }
      schema.Tablas.push_back(std::move(t));
      table = &schema.Tablas.back();
    } else if (word == "column" || word == "key" || word == "index" || word == "grant") {
      if (!table) r.Fail("\"" + word + "\" outside a table");
      if (word == "column") {
        if (tk.size() < 3) r.Fail("\"column <name> <type> ...\" expected");
        TCarriedColumn c;
        c.Nombre = r.Name(tk[1], "column");
        if (table->FindColumn(c.Nombre)) r.Fail("column " + c.Nombre + " is declared twice");
        c.TipoBase = r.Name(tk[2], "type");
        for (size_t i = 3; i < tk.size(); ++i) {
          const auto& a = tk[i];
          if (a.HasKey && a.Key == "len") c.Longitud = r.Int(a.Value, "length");
          else if (a.HasKey && a.Key == "prec") c.Precision = r.Int(a.Value, "precision");
          else if (a.HasKey && a.Key == "scale") c.Escala = r.Int(a.Value, "scale");
          else if (a.HasKey && a.Key == "collate") c.Collate = r.Name(TToken{"", a.Value}, "collation");
          else if (a.HasKey && a.Key == "default") {
            // The value is copied into the column line without quoting, so statement separators,
            // line breaks and comment openers are refused.
            if (a.Value.empty() || a.Value.find_first_of(";\r\n") != std::string::npos ||
                a.Value.find("--") != std::string::npos || a.Value.find("/*") != std::string::npos)
              r.Fail("bad default \"" + a.Value + "\"");
            c.ValorDefecto = a.Value;
          } else if (!a.HasKey && a.Value == "notnull") c.PermiteNulos = false;
          else if (!a.HasKey && a.Value == "identity") c.Identity = true;
          else if (!a.HasKey && a.Value == "assumed") c.Assumed = true;
          else r.Fail("unknown column attribute \"" + a.Value + "\"");
        }
        // A char type needs an explicit positive len=. For other types a missing length is
        // implied, so int gets 4 and decimal prec=12 gets 9.
        if (IsCharType(c.TipoBase) && c.Longitud <= 0) r.Fail("column " + c.Nombre + " needs a length");
        if (c.Longitud == 0) c.Longitud = ImpliedLength(c.TipoBase, c.Precision);
        // A collation is allowed on the four char types and on text.
        if (!c.Collate.empty() && !IsCharType(c.TipoBase) && !SameName(c.TipoBase, "text"))
          r.Fail("column " + c.Nombre + " has a collation but no character type");
        // The count on the table line caps the columns: with a count of 3, the fourth column line
        // fails.
        if (static_cast<int>(table->Columnas.size()) >= table->ColumnCount)
          r.Fail("table " + table->Nombre + " has more columns than its count");
        table->Columnas.push_back(std::move(c));
      } else if (word == "key") {
        if (!table->HasKey) r.Fail("table " + table->Nombre + " is declared without key");
        if (!table->KeyColumns.empty()) r.Fail("a second key for " + table->Nombre);
        if (tk.size() < 2) r.Fail("\"key <column>...\" expected");
        for (size_t i = 1; i < tk.size(); ++i) table->KeyColumns.push_back(r.Name(tk[i], "key column"));
      } else if (word == "index") {
        // At least four tokens are needed. A line with only "script" after the flag still fails
        // below for having no column.
        if (tk.size() < 4) r.Fail("\"index <name> unique|nonunique [script] <column>...\" expected");
        TCarriedIndex ix;
        ix.Nombre = r.Name(tk[1], "index");
        if (tk[2].Value == "unique") ix.Unico = true;
        else if (tk[2].Value != "nonunique") r.Fail("\"unique\" or \"nonunique\" expected");
        size_t i = 3;
        if (!tk[3].HasKey && tk[3].Value == "script") {
          ix.EnScriptCreacion = true;
          ++i;
        }
        for (; i < tk.size(); ++i) ix.Columnas.push_back(r.Name(tk[i], "index column"));
        if (ix.Columnas.empty()) r.Fail("index " + ix.Nombre + " has no column");
        table->Indices.push_back(std::move(ix));
      } else {
        // Exactly one permissions token is taken, limited to uppercase letters, blanks and commas,
        // because it goes into the GRANT line unquoted.
        if (tk.size() != 3 || tk[2].HasKey || tk[2].Value.empty()) r.Fail("\"grant <user> \\\"<permissions>\\\"\" expected");
        for (char c : tk[2].Value)
          if (!((c >= 'A' && c <= 'Z') || c == ' ' || c == ',')) r.Fail("bad permissions \"" + tk[2].Value + "\"");
        table->Grants.push_back({r.Name(tk[1], "grantee"), tk[2].Value});
      }
    } else if (word == "view" || word == "function") {
      finishTable(r);
      if (tk.size() != 3 || !tk[2].HasKey || tk[2].Key != "owner") r.Fail("\"" + word + " <name> owner=<owner>\" expected");
      TCarriedScriptItem v;
      v.Nombre = r.Name(tk[1], word.c_str());
      v.Propietario = r.Name(TToken{"", tk[2].Value}, "owner");
      // `item` points at the new entry, so the sql lines that follow are added to it.
      auto& list = word == "view" ? schema.Views : schema.Funciones;
      list.push_back(std::move(v));
      item = &list.back();
    } else if (word == "sql") {
      if (!item) r.Fail("\"sql\" outside a view or function");
      if (tk.size() != 2 || tk[1].HasKey) r.Fail("\"sql \\\"<line>\\\"\" expected");
      // Each sql line gets the build version in place of every "{{version}}".
      item->ScriptSQL.push_back(WithVersion(tk[1].Value));
    } else if (word == "user") {
      finishTable(r);
      item = nullptr;
      if (tk.size() < 3) r.Fail("\"user <name> login=<login> password=plain|hashed [role=<role>]\" expected");
      TCarriedUser u;
      u.Nombre = r.Name(tk[1], "user");
      bool password = false;
      for (size_t i = 2; i < tk.size(); ++i) {
        const auto& a = tk[i];
        if (a.HasKey && a.Key == "login") u.Login = r.Name(TToken{"", a.Value}, "login");
        else if (a.HasKey && a.Key == "role") u.Rol = r.Name(TToken{"", a.Value}, "role");
        else if (a.HasKey && a.Key == "password" && (a.Value == "plain" || a.Value == "hashed")) {
          u.PasswordHashed = a.Value == "hashed";
          password = true;
        } else r.Fail("unknown user attribute \"" + a.Value + "\"");
      }
      if (u.Login.empty() || !password) r.Fail("user " + u.Nombre + " needs login= and password=");
      schema.Usuarios.push_back(std::move(u));
    } else {
      r.Fail("unknown line \"" + (tk[0].HasKey ? tk[0].Key : tk[0].Value) + "\"");
    }
  }
  // Errors found at the end report the number of the last line read.
  TLineReader end(line, number);
  // Fails when the text has no line other than blanks and comments.
  if (!sawFormat) end.Fail("the description must start with \"format 1\"");
  finishTable(end);
  // View and function scripts are built only after the whole text is read, because their sql lines
  // follow the header line.
  for (auto& v : schema.Views) {
    if (v.ScriptSQL.empty()) end.Fail("view " + v.Nombre + " has no statement");
    BuildViewScript(v);
  }
  for (auto& f : schema.Funciones) {
    if (f.ScriptSQL.empty()) end.Fail("function " + f.Nombre + " has no statement");
    BuildFunctionScript(f);
  }
  // User scripts are built last, with the database name as finally set.
  for (auto& u : schema.Usuarios) BuildUserScript(u, database);
  return schema;
}

namespace {

// Reverses the escapes that Tokens decodes, so written values read back the same.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

}  // namespace

// Leaves out what the parser would give anyway: the key's own index, and lengths equal to the
// implied length, so "int" with length 4 has no len=. It also leaves out the database and owner
// names compared against here.
std::string WriteSchemaDescription(const TCarriedSchema& schema) {
  std::string out = "format 1\n";
  if (schema.BaseDatos != "vorten") out += "database " + schema.BaseDatos + "\n";
  for (const auto& t : schema.Tablas) {
    out += "\ntable " + t.Nombre + " " + std::to_string(t.ColumnCount);
    if (t.Propietario != "vorten_owner") out += " owner=" + t.Propietario;
    if (!t.HasKey) out += " nokey";
    if (t.TextImage) out += " textimage";
    if (t.KeyInferred) out += " keyinferred";
    if (!t.KeyLists) out += " nokeylists";
    out += "\n";
    for (const auto& c : t.Columnas) {
      out += "column " + c.Nombre + " " + c.TipoBase;
      if (c.Longitud && c.Longitud != ImpliedLength(c.TipoBase, c.Precision)) out += " len=" + std::to_string(c.Longitud);
      if (c.Precision) out += " prec=" + std::to_string(c.Precision);
      if (c.Escala) out += " scale=" + std::to_string(c.Escala);
      if (!c.PermiteNulos) out += " notnull";
      if (c.Identity) out += " identity";
      if (!c.Collate.empty()) out += " collate=" + c.Collate;
      if (!c.ValorDefecto.empty()) out += " default=" + Quote(c.ValorDefecto);
      if (c.Assumed) out += " assumed";
      out += "\n";
    }
    if (!t.KeyColumns.empty()) {
      out += "key";
      for (const auto& k : t.KeyColumns) out += " " + k;
      out += "\n";
    }
    for (const auto& ix : t.Indices) {
      // Skips exactly the index finishTable inserts: unique, named pk_<table>, and with the key's
      // columns.
      if (ix.Unico && ix.Nombre == "pk_" + t.Nombre && ix.Columnas == t.KeyColumns) continue;  // the key's own
      out += "index " + ix.Nombre + (ix.Unico ? " unique" : " nonunique") + (ix.EnScriptCreacion ? " script" : "");
      for (const auto& c : ix.Columnas) out += " " + c;
      out += "\n";
    }
    for (const auto& g : t.Grants) out += "grant " + g.Usuario + " " + Quote(g.Permisos) + "\n";
  }
  for (const auto* list : {&schema.Views, &schema.Funciones}) {
    for (const auto& v : *list) {
      out += std::string("\n") + (list == &schema.Views ? "view " : "function ") + v.Nombre + " owner=" +
             v.Propietario + "\n";
      for (const auto& l : v.ScriptSQL) out += "sql " + Quote(l) + "\n";
    }
  }
  if (!schema.Usuarios.empty()) out += "\n";
  for (const auto& u : schema.Usuarios) {
    out += "user " + u.Nombre + " login=" + u.Login + " password=" + (u.PasswordHashed ? "hashed" : "plain");
    if (!u.Rol.empty()) out += " role=" + u.Rol;
    out += "\n";
  }
  return out;
}

// Compares the schema's tallies with fixed expected numbers. It returns one readable line per
// difference and nothing when all match; it never throws.
std::vector<std::string> CheckSchema(const TCarriedSchema& schema) {
  std::vector<std::string> diff;
  auto expect = [&](const std::string& what, long have, long want) {
    if (have != want)
      diff.push_back(what + ": " + std::to_string(have) + " where the platform database has " + std::to_string(want));
  };
  expect("tables", static_cast<long>(schema.Tablas.size()), 136);
  expect("columns declared", schema.DeclaredColumns(), 3336);
  expect("views", static_cast<long>(schema.Views.size()), 5);
  expect("users", static_cast<long>(schema.Usuarios.size()), 4);
  expect("functions", static_cast<long>(schema.Funciones.size()), 1);
  int keys = 0, indexes = 0, textImage = 0;
  for (const auto& t : schema.Tablas) {
    keys += t.HasKey;
    // A table that has a key but no key line counts as one index.
    indexes += static_cast<int>(t.Indices.size()) + (t.HasKey && t.KeyColumns.empty());
    textImage += t.TextImage;
  }
  expect("keys", keys, 135);
  expect("indexes", indexes, 138);
  expect("tables with text or image columns", textImage, 12);
  const int known = schema.KnownColumns();
  // The column tallies are compared only when every declared column is described; otherwise the
  // check ends here.
  if (known != schema.DeclaredColumns()) {
    diff.push_back("columns described: " + std::to_string(known) + " of " + std::to_string(schema.DeclaredColumns()) +
                   "; the column tallies are not checked");
    return diff;
  }
  std::map<std::string, long> types, collations;
  long nullable = 0, notNull = 0, defaults = 0, identity = 0;
  for (const auto& t : schema.Tablas) {
    for (const auto& c : t.Columnas) {
      ++types[c.TipoBase];
      if (!c.Collate.empty()) ++collations[c.Collate];
      (c.PermiteNulos ? nullable : notNull)++;
      defaults += !c.ValorDefecto.empty();
      identity += c.Identity;
    }
  }
  // Type names are counted with case, so "varchar" and "VARCHAR" are separate entries. Columns of
  // any type not listed show up in "columns of other types".
  static const std::pair<const char*, long> kTypes[] = {
      {"varchar", 1650}, {"VARCHAR", 2}, {"decimal", 766}, {"datetime", 314}, {"int", 198}, {"char", 146},
      {"smallint", 117}, {"bit", 107},   {"float", 18},    {"text", 17},      {"image", 1}};
  long listed = 0;
  for (const auto& [type, want] : kTypes) {
    expect(std::string("columns of type ") + type, types[type], want);
    listed += types[type];
  }
  expect("columns of other types", known - listed, 0);
  expect("nullable columns", nullable, 2918);
  expect("columns not null", notNull, 418);
  static const std::pair<const char*, long> kCollations[] = {{"Latin1_General_CS_AI", 1765},
                                                             {"Modern_Spanish_CI_AS", 33},
                                                             {"SQL_Latin1_General_CP1_CI_AS", 16},
                                                             {"Latin1_General_CI_AI", 1}};
  for (const auto& [name, want] : kCollations) expect(std::string("columns collated ") + name, collations[name], want);
  expect("columns with a default", defaults, 18);
  expect("identity columns", identity, 1);
  return diff;
}

namespace {

rtl::TMutex gSchemaLock;
// Every loaded schema stays alive, so a reference from CarriedSchema remains valid after a later
// load or after UseCompiledInSchema.
std::vector<std::unique_ptr<TCarriedSchema>> gLoaded GUARDED_BY(gSchemaLock);  // kept: readers may hold references
// The published schema. Null means the compiled-in one.
std::atomic<const TCarriedSchema*> gCurrent{nullptr};

}  // namespace

const TCarriedSchema& CompiledInSchema() {
  // Parsed once, on the first call. If the text fails to parse the exception passes to the caller,
  // and the next call tries again.
  static const TCarriedSchema schema = ParseSchemaDescription(kCarriedSchemaText, "compiled-in");
  return schema;
}

// All tables except the four names below, which are compared without case. The pointers point into
// the given schema's Tablas.
std::vector<const TCarriedTable*> AccessPackTables(const TCarriedSchema& schema) {
  static const char* const kNewer[] = {"CotizReglas", "LogOfertasYOpers", "OperacionesGarantiasVinculadas",
                                       "RuedasCuentasLiquidacion"};
  std::vector<const TCarriedTable*> out;
  for (const auto& t : schema.Tablas) {
    bool newer = false;
    for (const char* n : kNewer) newer = newer || SameName(t.Nombre, n);
    if (!newer) out.push_back(&t);
  }
  return out;
}

const TCarriedSchema& CarriedSchema() {
  // This acquire load pairs with the release store in LoadSchemaDescription, so a schema seen here
  // is fully built.
  const TCarriedSchema* s = gCurrent.load(std::memory_order_acquire);
  return s ? *s : CompiledInSchema();
}

void UseCompiledInSchema() { gCurrent.store(nullptr, std::memory_order_release); }

// A read or parse failure is logged and returns false, and the published schema stays as it was.
// Differences found by CheckSchema are only logged and do not stop the load.
bool LoadSchemaDescription(const std::string& fileName, const std::function<void(const std::string&)>& log) {
  std::unique_ptr<TCarriedSchema> schema;
  try {
    const std::string text = os::ReadFileBytes(fileName, 64u << 20);
    schema = std::make_unique<TCarriedSchema>(ParseSchemaDescription(text, fileName));
  } catch (const std::exception& e) {
    if (log) log("Descripci\xF3n del esquema " + fileName + " rechazada: " + e.what());
    return false;
  }
  if (log)
    for (const auto& d : CheckSchema(*schema)) log("Descripci\xF3n del esquema " + fileName + ": " + d);
  // The lock covers gLoaded. The schema is stored there before its pointer is published.
  rtl::TMutexLock lock(gSchemaLock);
  gLoaded.push_back(std::move(schema));
  gCurrent.store(gLoaded.back().get(), std::memory_order_release);
  return true;
}

// Ends every line with CR LF, the last one too, and records where each line starts. For the lines
// "A", "GO" and an empty line, the text is "A\r\nGO\r\n\r\n": the separator's tokens are the CR LF
// on each side of "GO", and the one batch is [0, 1).
TJoinedLines JoinLines(const std::vector<std::string>& lines) {
  TJoinedLines out;
  size_t size = 0;
  for (const auto& l : lines) size += l.size() + 2;
  out.Text.reserve(size);
  out.Starts.reserve(lines.size());
  for (const auto& l : lines) {
    out.Starts.push_back(out.Text.size());
    out.Text.append(l).append("\r\n", 2);
  }
  out.Cut = PreCutBatches(out.Text);
  return out;
}

// Copying a schema does not copy the cached scripts. The copy starts empty and builds its own when
// first asked.
TJoinedScriptsSlot& TJoinedScriptsSlot::operator=(const TJoinedScriptsSlot&) {
  rtl::TMutexLock g(lock_);
  scripts_.reset();
  return *this;
}

// Built lazily under the slot's lock, and built again when absent or when the table count has
// changed. Callers keep a shared pointer, so a set they hold stays valid when it is replaced.
std::shared_ptr<const TJoinedSchemaScripts> TCarriedSchema::JoinedScripts() const {
  rtl::TMutexLock g(JoinedSlot.lock_);
  if (!JoinedSlot.scripts_ || JoinedSlot.scripts_->size() != Tablas.size()) {
    auto made = std::make_shared<TJoinedSchemaScripts>();
    made->reserve(Tablas.size());
    for (const auto& t : Tablas)
      made->push_back({JoinLines(t.ScriptCreacion), JoinLines(t.ScriptCreacionKeys), JoinLines(t.ScriptCreacionIndexes)});
    JoinedSlot.scripts_ = std::move(made);
  }
  return JoinedSlot.scripts_;
}

std::string FillLoginPassword(const std::string& line, const std::string& clause) {
  const std::string mark = kPasswordPlaceholder;
  std::string out = line;
  // The search resumes after the inserted clause, so a clause that holds the placeholder is not
  // expanded again.
  for (size_t p = 0; (p = out.find(mark, p)) != std::string::npos; p += clause.size()) out.replace(p, mark.size(), clause);
  return out;
}

}  // namespace deploy
