/*
 * Checks the parts of a purge rule that go into a statement, and rewrites bare words of its
 * condition. CheckPurgeCondition rejects statement separators and comment marks, then parses the
 * text with the dataset filter grammar, in which each column name must be an identifier; the text
 * itself is never altered. ReplaceWords walks the text once, copying quoted spans untouched and
 * swapping matching words. ReadPurgeDays accepts only blanks or plain digits.
 */
#include "corvane/datamodules/PurgeCondition.h"

#include <cctype>

#include "corvane/datamodules/SqlLiterals.h"
#include "corvane/deploy/CarriedSchema.h"
#include "platform/dataset/Filter.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

namespace {

// ':' is not a word character, so it can only begin a word, never continue one.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

std::string CheckPurgeCondition(const std::string& Text) {
  // The marks are tried in this order and the first one found is reported; for example, "Alta < 5;
  // x" answers contiene ";".
  for (const char* banned : {";", "--", "/*", "*/"})
    if (Text.find(banned) != std::string::npos) return std::string("contiene \"") + banned + "\"";
  // The condition grammar of the dataset filters (no sub-queries); the text
  // then goes on as written.
  try {
    // The converted text is discarded: the parse only validates. The callback's exception for a
    // non-identifier name becomes the returned message.
    ds::FilterToSql(Text, [](const std::string& name) {
      if (!IsIdentifier(name)) throw ds::EFilterError("\"" + name + "\" no es un nombre de columna");
    });
  } catch (const std::exception& e) {
    return std::string("condici\xF3n no v\xE1lida: ") + e.what();
  }
  return "";
}

std::string CheckPurgeTable(const std::string& Table) {
  if (!IsIdentifier(Table)) return "\"" + Table + "\" no es un nombre de tabla";
  if (!deploy::CarriedSchema().FindTable(Table)) return "\"" + Table + "\" no es una tabla de la base";
  return "";
}

std::string CheckPurgeColumn(const std::string& Column) {
  if (!IsIdentifier(Column)) return "\"" + Column + "\" no es un nombre de columna";
  return "";
}

std::string ReplaceWords(const std::string& Expression,
                         const std::vector<std::pair<std::string, std::string>>& Words) {
  std::string out;
  out.reserve(Expression.size());
  size_t i = 0;
  while (i < Expression.size()) {
    const char c = Expression[i];
    // A quoted text or bracketed name is copied through its closing mark. An unclosed one copies
    // everything to the end, so no word after it is replaced.
    if (c == '\'' || c == '"' || c == '[') {
      const char close = c == '[' ? ']' : c;
      size_t j = Expression.find(close, i + 1);
      j = j == std::string::npos ? Expression.size() : j + 1;
      out.append(Expression, i, j - i);
      i = j;
      continue;
    }
    // A word runs to the first non-word character. In "Activo=:Verdadero" the words are "Activo"
    // and ":Verdadero", with the "=" copied singly.
    if (IsWordChar(c) || c == ':') {
      size_t j = i + 1;
      while (j < Expression.size() && IsWordChar(Expression[j])) ++j;
      const std::string word = Expression.substr(i, j - i);
      const std::string* replacement = &word;
      // The loop keeps the last match, so when several pairs match a word, the later pair wins.
      for (const auto& w : Words)
        if (rtl::SameText(word, w.first)) replacement = &w.second;
      out += *replacement;
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

std::string ReplaceBooleanWords(const std::string& Expression) {
  return ReplaceWords(Expression, {{"true", "1"}, {"false", "0"}});
}

bool ReadPurgeDays(const std::string& Text, int& Days) {
  const std::string t = rtl::Trim(Text);
  if (t.empty()) {
    Days = 0;
    return true;
  }
  // Only digits pass, so "-3" and "+3" are refused. TryStrToInt then refuses values beyond int32.
  // For example, "  7 " gives 7.
  for (char c : t)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  int32_t v = 0;
  if (!rtl::TryStrToInt(t, v)) return false;
  Days = v;
  return true;
}

}  // namespace corvane
