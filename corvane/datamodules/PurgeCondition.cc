#include "corvane/datamodules/PurgeCondition.h"

#include <cctype>

#include "corvane/datamodules/SqlLiterals.h"
#include "corvane/deploy/CarriedSchema.h"
#include "platform/dataset/Filter.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

namespace {

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether Text holds Word as a whole word outside quotes (any letter case).
bool HasBareWord(const std::string& Text, const std::string& Word) {
  const std::string lower = rtl::LowerCase(Text);
  char quote = 0;
  for (size_t i = 0; i < lower.size(); ++i) {
    const char c = lower[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    if (c == '[') {
      quote = ']';
      continue;
    }
    if (lower.compare(i, Word.size(), Word) == 0 && (i == 0 || !IsWordChar(lower[i - 1])) &&
        (i + Word.size() >= lower.size() || !IsWordChar(lower[i + Word.size()])))
      return true;
  }
  return false;
}

}  // namespace

std::string CheckPurgeCondition(const std::string& Text) {
  for (const char* banned : {";", "--", "/*", "*/"})
    if (Text.find(banned) != std::string::npos) return std::string("contiene \"") + banned + "\"";
  if (HasBareWord(Text, "select")) return "contiene una subconsulta";
  // The dataset filter grammar: every name reads as a column of its own.
  std::vector<std::string> names;
  ds::FilterBinding binding;
  binding.fieldIndex = [&names](const std::string& name) {
    for (size_t i = 0; i < names.size(); ++i)
      if (rtl::SameText(names[i], name)) return static_cast<int>(i);
    names.push_back(name);
    return static_cast<int>(names.size() - 1);
  };
  binding.isDateField = [](int) { return false; };
  binding.textToDate = [](const std::string&, double&) { return false; };
  try {
    ds::TFilterExpr expr(Text, binding, false, false);
  } catch (const std::exception& e) {
    return std::string("condici\xF3n no v\xE1lida: ") + e.what();
  }
  for (const std::string& n : names)
    if (!IsIdentifier(n)) return "\"" + n + "\" no es un nombre de columna";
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

std::string ReplaceBooleanWords(const std::string& Expression) {
  std::string out;
  out.reserve(Expression.size());
  size_t i = 0;
  while (i < Expression.size()) {
    const char c = Expression[i];
    if (c == '\'' || c == '"' || c == '[') {
      const char close = c == '[' ? ']' : c;
      size_t j = Expression.find(close, i + 1);
      j = j == std::string::npos ? Expression.size() : j + 1;
      out.append(Expression, i, j - i);
      i = j;
      continue;
    }
    if (IsWordChar(c) || c == ':') {
      size_t j = i + 1;
      while (j < Expression.size() && IsWordChar(Expression[j])) ++j;
      const std::string word = Expression.substr(i, j - i);
      if (rtl::SameText(word, "true"))
        out += "1";
      else if (rtl::SameText(word, "false"))
        out += "0";
      else
        out += word;
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

bool ReadPurgeDays(const std::string& Text, int& Days) {
  const std::string t = rtl::Trim(Text);
  if (t.empty()) {
    Days = 0;
    return true;
  }
  for (char c : t)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  int32_t v = 0;
  if (!rtl::TryStrToInt(t, v)) return false;
  Days = v;
  return true;
}

}  // namespace corvane
