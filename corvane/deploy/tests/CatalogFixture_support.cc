// Test support: the catalog fixture reader (see CatalogFixture.h).
#include "corvane/deploy/tests/CatalogFixture.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace deploy::testing {

namespace {

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
  }
  return out;
}

// Splits at "|" not escaped; the parts stay escaped.
std::vector<std::string> SplitCells(const std::string& s) {
  std::vector<std::string> out(1);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      out.back() += s[i];
      out.back() += s[++i];
    } else if (s[i] == '|') {
      out.emplace_back();
    } else {
      out.back() += s[i];
    }
  }
  return out;
}

TFixtureCell Cell(const std::string& text, int line) {
  TFixtureCell c;
  if (text == "n") return c;
  if (text.size() < 2 || text[1] != ':') throw std::runtime_error("fixture line " + std::to_string(line) + ": cell " + text);
  c.Type = text[0];
  std::string v = Unescape(text.substr(2));
  switch (c.Type) {
    case 'i':
    case 'b': c.Int = std::stoll(v); break;
    case 's':
    case 'd': c.Text = v; break;
    default: throw std::runtime_error("fixture line " + std::to_string(line) + ": cell type " + text);
  }
  return c;
}

}  // namespace

char TFixtureResult::ColumnType(int column) const {
  for (const auto& r : Rows)
    if (column < static_cast<int>(r.size()) && r[column].Type != 'n') return r[column].Type;
  return 's';
}

int TFixtureResult::Columns() const {
  int n = std::max(Width, static_cast<int>(Names.size()));
  for (const auto& r : Rows) n = std::max(n, static_cast<int>(r.size()));
  return n;
}

bool TFixtureAnswer::Failed() const { return Error() != nullptr; }

const std::string* TFixtureAnswer::Error() const {
  for (const auto& r : Results)
    if (r.Failed) return &r.Error;
  return nullptr;
}

TCatalogFixture TCatalogFixture::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("no fixture " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  TCatalogFixture f;
  f.Parse(ss.str());
  return f;
}

void TCatalogFixture::Parse(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  TFixtureAnswer* cur = nullptr;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t sp = line.find(' ');
    std::string word = line.substr(0, sp), rest = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (word == "query") {
      cur = &answers_[Unescape(rest)];
      *cur = TFixtureAnswer{};
      cur->Results.emplace_back();
      continue;
    }
    if (!cur) throw std::runtime_error("fixture line " + std::to_string(n) + ": no query before it");
    TFixtureResult& r = cur->Results.back();
    if (word == "next") {
      cur->Results.emplace_back();
    } else if (word == "names") {
      for (const auto& c : SplitCells(rest)) r.Names.push_back(Unescape(c));
    } else if (word == "width") {
      r.Width = std::stoi(rest);
    } else if (word == "fail") {
      size_t s2 = rest.find(' ');
      r.Failed = true;
      r.ErrorNumber = std::stoi(rest.substr(0, s2));
      r.Error = s2 == std::string::npos ? "" : Unescape(rest.substr(s2 + 1));
    } else if (word == "row") {
      std::vector<TFixtureCell> row;
      for (const auto& c : SplitCells(rest)) {
        if (!c.empty() && c[0] == '@') {
          size_t eq = c.find('=');
          size_t pos = std::stoul(c.substr(1, eq - 1));
          if (row.size() <= pos) row.resize(pos + 1);
          row[pos] = Cell(c.substr(eq + 1), n);
        } else {
          row.push_back(Cell(c, n));
        }
      }
      r.Rows.push_back(std::move(row));
    } else {
      throw std::runtime_error("fixture line " + std::to_string(n) + ": " + word);
    }
  }
  // rows as wide as their result
  for (auto& [sql, a] : answers_)
    for (auto& r : a.Results) {
      int w = r.Columns();
      for (auto& row : r.Rows) row.resize(static_cast<size_t>(std::max<int>(w, static_cast<int>(row.size()))));
    }
}

const TFixtureAnswer* TCatalogFixture::Find(const std::string& sql) const {
  auto it = answers_.find(sql);
  if (it != answers_.end()) return &it->second;
  const TFixtureAnswer* best = nullptr;
  size_t length = 0;
  for (const auto& [prefix, answer] : prefixes_)
    if (sql.compare(0, prefix.size(), prefix) == 0 && (!best || prefix.size() > length)) {
      best = &answer;
      length = prefix.size();
    }
  return best;
}

std::string FixturePath(const std::string& name) { return std::string(XAR_SOURCE_DIR) + "/corvane/deploy/tests/data/" + name; }

}  // namespace deploy::testing
