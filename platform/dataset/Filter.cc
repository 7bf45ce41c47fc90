#include "platform/dataset/Filter.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace ds {

namespace {

enum class Tok { End, Number, Text, Name, LParen, RParen, Comma, Op };

struct Token {
  Tok kind = Tok::End;
  std::string text;  // operator spelling, identifier, literal text
  double num = 0;
  size_t pos = 0;
};

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

[[noreturn]] void Fail(const std::string& what, size_t pos) {
  throw EFilterError("Filter expression error at position " + std::to_string(pos + 1) + ": " + what);
}

constexpr size_t kMaxText = 64 * 1024;
constexpr int kMaxDepth = 200;

std::vector<Token> Lex(const std::string& s) {
  if (s.size() > kMaxText) Fail("expression too long", 0);
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::isspace(c)) { ++i; continue; }
    Token t;
    t.pos = i;
    if (std::isdigit(c) || (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      size_t j = i;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
      if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        size_t k = j + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        if (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
          j = k;
          while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
        }
      }
      std::string lit = s.substr(i, j - i);
      char* end = nullptr;
      t.num = std::strtod(lit.c_str(), &end);
      if (end != lit.c_str() + lit.size()) Fail("invalid number '" + lit + "'", i);
      t.kind = Tok::Number;
      i = j;
    } else if (c == '\'') {
      std::string v;
      size_t j = i + 1;
      for (;;) {
        if (j >= s.size()) Fail("unterminated text", i);
        if (s[j] == '\'') {
          if (j + 1 < s.size() && s[j + 1] == '\'') { v += '\''; j += 2; continue; }
          break;
        }
        v += s[j++];
      }
      t.kind = Tok::Text;
      t.text = v;
      i = j + 1;
    } else if (c == '[' || c == '"') {
      char close = c == '[' ? ']' : '"';
      size_t j = s.find(close, i + 1);
      if (j == std::string::npos) Fail("unterminated field name", i);
      t.kind = Tok::Name;
      t.text = s.substr(i + 1, j - i - 1);
      i = j + 1;
    } else if (std::isalpha(c) || c == '_' || c >= 0x80) {
      size_t j = i;
      while (j < s.size()) {
        unsigned char d = static_cast<unsigned char>(s[j]);
        if (!(std::isalnum(d) || d == '_' || d >= 0x80 || d == '.')) break;
        ++j;
      }
      t.kind = Tok::Name;
      t.text = s.substr(i, j - i);
      i = j;
    } else if (c == '(') { t.kind = Tok::LParen; ++i; }
    else if (c == ')') { t.kind = Tok::RParen; ++i; }
    else if (c == ',') { t.kind = Tok::Comma; ++i; }
    else {
      static const char* ops[] = {"<>", "!=", "<=", ">=", "=", "<", ">", "+", "-", "*", "/"};
      bool found = false;
      for (const char* op : ops) {
        size_t n = std::char_traits<char>::length(op);
        if (s.compare(i, n, op) == 0) {
          t.kind = Tok::Op;
          t.text = op;
          i += n;
          found = true;
          break;
        }
      }
      if (!found) Fail(std::string("unexpected character '") + static_cast<char>(c) + "'", i);
    }
    out.push_back(std::move(t));
  }
  Token end;
  end.pos = s.size();
  out.push_back(end);
  return out;
}

}  // namespace

enum class NodeKind { Const, Field, Or, And, Not, Cmp, IsNull, Like, In, Between, Arith, Neg, Func };

struct FilterNode {
  NodeKind kind;
  std::string op;  // comparison / arithmetic operator, function name
  FilterValue value;
  int field = -1;
  std::string name;         // Field: as written
  bool quotedName = false;  // Field: written in brackets or double quotes
  bool negate = false;  // IS NOT NULL, NOT LIKE, NOT IN, NOT BETWEEN
  std::vector<std::unique_ptr<FilterNode>> kids;
};

namespace {

using NodeP = std::unique_ptr<FilterNode>;

NodeP Make(NodeKind k) {
  auto n = std::make_unique<FilterNode>();
  n->kind = k;
  return n;
}

class Parser {
 public:
  Parser(std::vector<Token> toks, const FilterBinding& b, std::vector<int>& fields)
      : t_(std::move(toks)), b_(b), fields_(fields) {}

  NodeP ParseAll() {
    if (t_.front().kind == Tok::End) Fail("empty expression", 0);
    NodeP n = Or();
    if (Peek().kind != Tok::End) Fail("unexpected '" + Spell(Peek()) + "'", Peek().pos);
    return n;
  }

 private:
  const Token& Peek() const { return t_[i_]; }
  bool IsWord(const char* w) const { return Peek().kind == Tok::Name && !quoted_[i_] && Upper(Peek().text) == w; }
  bool IsOp(const char* op) const { return Peek().kind == Tok::Op && Peek().text == op; }
  static std::string Spell(const Token& t) {
    switch (t.kind) {
      case Tok::End: return "end of text";
      case Tok::LParen: return "(";
      case Tok::RParen: return ")";
      case Tok::Comma: return ",";
      case Tok::Number: return "number";
      case Tok::Text: return "'" + t.text + "'";
      default: return t.text;
    }
  }
  void Expect(Tok k, const char* what) {
    if (Peek().kind != k) Fail(std::string("expected ") + what + ", found '" + Spell(Peek()) + "'", Peek().pos);
    ++i_;
  }
  struct Depth {
    explicit Depth(int& d) : d_(d) {
      if (++d_ > kMaxDepth) Fail("expression nested too deeply", 0);
    }
    ~Depth() { --d_; }
    int& d_;
  };

  // OR and AND chains become one node with many operands, so a long chain is not a deep tree.
  NodeP Or() {
    Depth g(depth_);
    NodeP l = And();
    if (!IsWord("OR")) return l;
    NodeP n = Make(NodeKind::Or);
    n->kids.push_back(std::move(l));
    while (IsWord("OR")) {
      ++i_;
      n->kids.push_back(And());
    }
    return n;
  }
  NodeP And() {
    NodeP l = Not();
    if (!IsWord("AND")) return l;
    NodeP n = Make(NodeKind::And);
    n->kids.push_back(std::move(l));
    while (IsWord("AND")) {
      ++i_;
      n->kids.push_back(Not());
    }
    return n;
  }
  // Arithmetic chains stay binary; their length counts as depth.
  void ChainStep(int& steps) {
    if (++steps > kMaxDepth) Fail("expression nested too deeply", Peek().pos);
  }
  NodeP Not() {
    Depth g(depth_);
    if (IsWord("NOT")) {
      ++i_;
      NodeP n = Make(NodeKind::Not);
      n->kids.push_back(Not());
      return n;
    }
    return Cmp();
  }
  // A text met by a date field is read as a date now, so a bad date is a parse error.
  void FoldDates(FilterNode& n) {
    if (n.kids.size() != 2) return;
    FoldPair(*n.kids[0], *n.kids[1]);
  }
  void FoldPair(FilterNode& x, FilterNode& y) {
    for (int k = 0; k < 2; ++k) {
      FilterNode& a = k == 0 ? x : y;
      FilterNode& b = k == 0 ? y : x;
      if (a.kind == NodeKind::Const && a.value.kind == FilterValue::kText && b.kind == NodeKind::Field &&
          b_.isDateField && b_.isDateField(b.field)) {
        double d;
        if (!b_.textToDate || !b_.textToDate(a.value.text, d)) Fail("'" + a.value.text + "' is not a valid date", pos_);
        a.value = FilterValue::Date(d);
      }
    }
  }

  NodeP Cmp() {
    pos_ = Peek().pos;
    NodeP l = Sum();
    if (Peek().kind == Tok::Op) {
      const std::string& op = Peek().text;
      if (op == "=" || op == "<>" || op == "!=" || op == "<" || op == ">" || op == "<=" || op == ">=") {
        NodeP n = Make(NodeKind::Cmp);
        n->op = op == "!=" ? "<>" : op;
        ++i_;
        n->kids.push_back(std::move(l));
        n->kids.push_back(Sum());
        FoldDates(*n);
        return n;
      }
    }
    if (IsWord("IS")) {
      ++i_;
      NodeP n = Make(NodeKind::IsNull);
      if (IsWord("NOT")) { ++i_; n->negate = true; }
      if (!IsWord("NULL")) Fail("expected NULL, found '" + Spell(Peek()) + "'", Peek().pos);
      ++i_;
      n->kids.push_back(std::move(l));
      return n;
    }
    bool neg = false;
    if (IsWord("NOT")) { ++i_; neg = true; }
    if (IsWord("LIKE")) {
      ++i_;
      NodeP n = Make(NodeKind::Like);
      n->negate = neg;
      n->kids.push_back(std::move(l));
      n->kids.push_back(Sum());
      return n;
    }
    if (IsWord("IN")) {
      ++i_;
      NodeP n = Make(NodeKind::In);
      n->negate = neg;
      n->kids.push_back(std::move(l));
      Expect(Tok::LParen, "(");
      n->kids.push_back(Sum());
      while (Peek().kind == Tok::Comma) { ++i_; n->kids.push_back(Sum()); }
      Expect(Tok::RParen, ")");
      return n;
    }
    if (IsWord("BETWEEN")) {
      ++i_;
      NodeP n = Make(NodeKind::Between);
      n->negate = neg;
      n->kids.push_back(std::move(l));
      n->kids.push_back(Sum());
      if (!IsWord("AND")) Fail("expected AND, found '" + Spell(Peek()) + "'", Peek().pos);
      ++i_;
      n->kids.push_back(Sum());
      FoldPair(*n->kids[0], *n->kids[1]);
      FoldPair(*n->kids[0], *n->kids[2]);
      return n;
    }
    if (neg) Fail("expected LIKE, IN or BETWEEN after NOT", Peek().pos);
    return l;
  }
  NodeP Sum() {
    NodeP l = Prod();
    int steps = 0;
    while (IsOp("+") || IsOp("-")) {
      ChainStep(steps);
      NodeP n = Make(NodeKind::Arith);
      n->op = Peek().text;
      ++i_;
      n->kids.push_back(std::move(l));
      n->kids.push_back(Prod());
      FoldDates(*n);
      l = std::move(n);
    }
    return l;
  }
  NodeP Prod() {
    NodeP l = Unary();
    int steps = 0;
    while (IsOp("*") || IsOp("/")) {
      ChainStep(steps);
      NodeP n = Make(NodeKind::Arith);
      n->op = Peek().text;
      ++i_;
      n->kids.push_back(std::move(l));
      n->kids.push_back(Unary());
      l = std::move(n);
    }
    return l;
  }
  NodeP Unary() {
    Depth g(depth_);
    if (IsOp("-")) {
      ++i_;
      NodeP n = Make(NodeKind::Neg);
      n->kids.push_back(Unary());
      return n;
    }
    return Primary();
  }
  NodeP Primary() {
    const Token& t = Peek();
    switch (t.kind) {
      case Tok::Number: {
        NodeP n = Make(NodeKind::Const);
        n->value = FilterValue::Number(t.num);
        ++i_;
        return n;
      }
      case Tok::Text: {
        NodeP n = Make(NodeKind::Const);
        n->value = FilterValue::Text(t.text);
        ++i_;
        return n;
      }
      case Tok::LParen: {
        ++i_;
        NodeP n = Or();
        Expect(Tok::RParen, ")");
        return n;
      }
      case Tok::Name: {
        if (!quoted_[i_]) {
          std::string w = Upper(t.text);
          if (w == "NULL" || w == "TRUE" || w == "FALSE") {
            NodeP n = Make(NodeKind::Const);
            if (w != "NULL") n->value = FilterValue::Bool(w == "TRUE");
            ++i_;
            return n;
          }
          if ((w == "UPPER" || w == "LOWER" || w == "TRIM") && t_[i_ + 1].kind == Tok::LParen) {
            i_ += 2;
            NodeP n = Make(NodeKind::Func);
            n->op = w;
            n->kids.push_back(Or());
            Expect(Tok::RParen, ")");
            return n;
          }
          if (w == "AND" || w == "OR" || w == "NOT" || w == "IS" || w == "LIKE" || w == "IN" || w == "BETWEEN")
            Fail("unexpected '" + t.text + "'", t.pos);
        }
        int idx = b_.fieldIndex ? b_.fieldIndex(t.text) : -1;
        if (idx < 0) Fail("field '" + t.text + "' not found", t.pos);
        NodeP n = Make(NodeKind::Field);
        n->field = idx;
        n->name = t.text;
        n->quotedName = quoted_[i_];
        fields_.push_back(idx);
        ++i_;
        return n;
      }
      default:
        Fail("unexpected '" + Spell(t) + "'", t.pos);
    }
  }

 public:
  std::vector<bool> quoted_;

 private:
  std::vector<Token> t_;
  size_t i_ = 0;
  size_t pos_ = 0;
  int depth_ = 0;
  const FilterBinding& b_;
  std::vector<int>& fields_;
};

// Marks texts of field names written in brackets or double quotes, which are never keywords.
std::vector<bool> QuotedNames(const std::string& s, const std::vector<Token>& toks) {
  std::vector<bool> q(toks.size(), false);
  for (size_t k = 0; k < toks.size(); ++k)
    if (toks[k].kind == Tok::Name && toks[k].pos < s.size() && (s[toks[k].pos] == '[' || s[toks[k].pos] == '"'))
      q[k] = true;
  return q;
}

}  // namespace

struct FilterEval {
  const TFilterExpr& e;
  const std::function<FilterValue(int)>& get;
  const FilterBinding* binding = nullptr;

  bool IsDateNode(const FilterNode& n) const {
    return n.kind == NodeKind::Field && binding && binding->isDateField && binding->isDateField(n.field);
  }

  // Brings a text to a date when the other side is a date.
  void Coerce(FilterValue& a, const FilterValue& b) const {
    if (a.kind == FilterValue::kText && b.kind == FilterValue::kDate) {
      double d;
      if (!e.textToDate_ || !e.textToDate_(a.text, d)) throw EFilterError("'" + a.text + "' is not a valid date");
      a = FilterValue::Date(d);
    }
  }

  std::string Fold(const std::string& s) const { return e.caseInsensitive_ ? Upper(s) : s; }

  static double AsNumber(const FilterValue& v) {
    if (v.kind == FilterValue::kText) {
      char* end = nullptr;
      double d = std::strtod(v.text.c_str(), &end);
      if (v.text.empty() || *end != 0) throw EFilterError("'" + v.text + "' is not a valid number");
      return d;
    }
    return v.num;
  }

  static std::string AsText(const FilterValue& v) {
    if (v.kind == FilterValue::kText) return v.text;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v.num);
    return buf;
  }

  // -1, 0, 1; both sides non-null.
  int Compare(FilterValue a, FilterValue b, bool allowPartial) const {
    Coerce(a, b);
    Coerce(b, a);
    if (a.kind == FilterValue::kText && b.kind == FilterValue::kText) {
      std::string x = Fold(a.text), y = Fold(b.text);
      if (allowPartial && !e.noPartialCompare_ && !y.empty() && y.back() == '*') {
        y.pop_back();
        return x.compare(0, y.size(), y) == 0 ? 0 : (x < y ? -1 : 1);
      }
      return x < y ? -1 : (x == y ? 0 : 1);
    }
    if (a.kind == FilterValue::kText || b.kind == FilterValue::kText) {
      double x = AsNumber(a), y = AsNumber(b);
      return x < y ? -1 : (x == y ? 0 : 1);
    }
    double x = a.num, y = b.num;
    return x < y ? -1 : (x == y ? 0 : 1);
  }

  static bool LikeMatch(const std::string& s, size_t i, const std::string& p, size_t j) {
    while (j < p.size()) {
      if (p[j] == '%') {
        while (j < p.size() && p[j] == '%') ++j;
        if (j == p.size()) return true;
        for (size_t k = i; k <= s.size(); ++k)
          if (LikeMatch(s, k, p, j)) return true;
        return false;
      }
      if (i >= s.size()) return false;
      if (p[j] != '_' && p[j] != s[i]) return false;
      ++i;
      ++j;
    }
    return i == s.size();
  }

  FilterValue Eval(const FilterNode& n) const {
    switch (n.kind) {
      case NodeKind::Const: return n.value;
      case NodeKind::Field: return get(n.field);
      case NodeKind::Or:
      case NodeKind::And: {
        // three-valued: a deciding operand wins, else any Null makes Null
        bool decides = n.kind == NodeKind::Or;
        bool sawNull = false;
        for (const auto& k : n.kids) {
          FilterValue a = Eval(*k);
          if (a.kind == FilterValue::kNull) sawNull = true;
          else if (Truth(a) == decides) return FilterValue::Bool(decides);
        }
        return sawNull ? FilterValue::Null() : FilterValue::Bool(!decides);
      }
      case NodeKind::Not: {
        FilterValue a = Eval(*n.kids[0]);
        if (a.kind == FilterValue::kNull) return a;
        return FilterValue::Bool(!Truth(a));
      }
      case NodeKind::IsNull: {
        bool isNull = Eval(*n.kids[0]).kind == FilterValue::kNull;
        return FilterValue::Bool(isNull != n.negate);
      }
      case NodeKind::Cmp: {
        FilterValue a = Eval(*n.kids[0]), b = Eval(*n.kids[1]);
        if (a.kind == FilterValue::kNull || b.kind == FilterValue::kNull) return FilterValue::Null();
        int c = Compare(a, b, n.op == "=" || n.op == "<>");
        if (n.op == "=") return FilterValue::Bool(c == 0);
        if (n.op == "<>") return FilterValue::Bool(c != 0);
        if (n.op == "<") return FilterValue::Bool(c < 0);
        if (n.op == ">") return FilterValue::Bool(c > 0);
        if (n.op == "<=") return FilterValue::Bool(c <= 0);
        return FilterValue::Bool(c >= 0);
      }
      case NodeKind::Like: {
        FilterValue a = Eval(*n.kids[0]), b = Eval(*n.kids[1]);
        if (a.kind == FilterValue::kNull || b.kind == FilterValue::kNull) return FilterValue::Null();
        bool m = LikeMatch(Fold(AsText(a)), 0, Fold(AsText(b)), 0);
        return FilterValue::Bool(m != n.negate);
      }
      case NodeKind::In: {
        FilterValue a = Eval(*n.kids[0]);
        if (a.kind == FilterValue::kNull) return a;
        for (size_t k = 1; k < n.kids.size(); ++k) {
          FilterValue b = Eval(*n.kids[k]);
          if (b.kind != FilterValue::kNull && Compare(a, b, false) == 0) return FilterValue::Bool(!n.negate);
        }
        return FilterValue::Bool(n.negate);
      }
      case NodeKind::Between: {
        FilterValue a = Eval(*n.kids[0]), lo = Eval(*n.kids[1]), hi = Eval(*n.kids[2]);
        if (a.kind == FilterValue::kNull || lo.kind == FilterValue::kNull || hi.kind == FilterValue::kNull)
          return FilterValue::Null();
        bool in = Compare(a, lo, false) >= 0 && Compare(a, hi, false) <= 0;
        return FilterValue::Bool(in != n.negate);
      }
      case NodeKind::Neg: {
        FilterValue a = Eval(*n.kids[0]);
        if (a.kind == FilterValue::kNull) return a;
        return FilterValue::Number(-AsNumber(a));
      }
      case NodeKind::Func: {
        FilterValue a = Eval(*n.kids[0]);
        if (a.kind == FilterValue::kNull) return a;
        std::string s = AsText(a);
        if (n.op == "UPPER") return FilterValue::Text(Upper(s));
        if (n.op == "LOWER") {
          for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          return FilterValue::Text(s);
        }
        size_t b = s.find_first_not_of(' '), e2 = s.find_last_not_of(' ');
        return FilterValue::Text(b == std::string::npos ? "" : s.substr(b, e2 - b + 1));
      }
      case NodeKind::Arith: {
        FilterValue a = Eval(*n.kids[0]), b = Eval(*n.kids[1]);
        if (a.kind == FilterValue::kNull || b.kind == FilterValue::kNull) return FilterValue::Null();
        Coerce(a, b);
        Coerce(b, a);
        if (n.op == "+" && a.kind == FilterValue::kText && b.kind == FilterValue::kText)
          return FilterValue::Text(a.text + b.text);
        double x = AsNumber(a), y = AsNumber(b);
        if (n.op == "-") {
          // date - date counts days; date - number is a date.
          if (a.kind == FilterValue::kDate && b.kind != FilterValue::kDate) return FilterValue::Date(x - y);
          return FilterValue::Number(x - y);
        }
        if (n.op == "+") {
          if (a.kind == FilterValue::kDate || b.kind == FilterValue::kDate) return FilterValue::Date(x + y);
          return FilterValue::Number(x + y);
        }
        if (n.op == "*") return FilterValue::Number(x * y);
        if (y == 0) return FilterValue::Null();
        return FilterValue::Number(x / y);
      }
    }
    return FilterValue::Null();
  }

  static bool Truth(const FilterValue& v) {
    if (v.kind == FilterValue::kText) return !v.text.empty();
    return v.num != 0;
  }
};

TFilterExpr::TFilterExpr(const std::string& text, const FilterBinding& binding, bool caseInsensitive,
                         bool noPartialCompare)
    : caseInsensitive_(caseInsensitive), noPartialCompare_(noPartialCompare), textToDate_(binding.textToDate) {
  auto toks = Lex(text);
  auto quoted = QuotedNames(text, toks);
  Parser p(std::move(toks), binding, fields_);
  p.quoted_ = std::move(quoted);
  root_ = p.ParseAll();
}

TFilterExpr::~TFilterExpr() = default;

bool TFilterExpr::Matches(const std::function<FilterValue(int)>& get) const {
  FilterEval ev{*this, get, nullptr};
  FilterValue v = ev.Eval(*root_);
  if (v.kind == FilterValue::kNull) return false;
  return FilterEval::Truth(v);
}

namespace {

// Words that begin statements or sub-queries; never column names here.
bool IsStatementWord(const std::string& upper) {
  static const char* const words[] = {"SELECT", "FROM", "WHERE", "UNION", "EXCEPT", "INTERSECT", "EXEC", "EXECUTE",
                                      "INSERT", "UPDATE", "DELETE", "DROP", "ALTER", "CREATE", "TRUNCATE", "MERGE",
                                      "DECLARE", "GRANT", "REVOKE", "EXISTS", "INTO", "SET", "WAITFOR", "SHUTDOWN"};
  for (const char* w : words)
    if (upper == w) return true;
  return false;
}

// Precedence of what a node writes: a child of lower precedence than its
// place needs is put in parentheses.
int Precedence(const FilterNode& n) {
  switch (n.kind) {
    case NodeKind::Or: return 1;
    case NodeKind::And: return 2;
    case NodeKind::Not: return 3;
    case NodeKind::Cmp:
    case NodeKind::IsNull:
    case NodeKind::Like:
    case NodeKind::In:
    case NodeKind::Between: return 4;
    case NodeKind::Arith: return n.op == "+" || n.op == "-" ? 5 : 6;
    default: return 7;
  }
}

struct SqlWriter {
  TSqlCondition& out;

  void Bind(const FilterValue& v) {
    switch (v.kind) {
      case FilterValue::kNull: out.Text += "NULL"; return;
      case FilterValue::kText: out.Values.emplace_back(v.text); break;
      case FilterValue::kBool: out.Values.emplace_back(v.num != 0); break;
      case FilterValue::kDate: out.Values.emplace_back(rtl::TDateTime(v.num)); break;
      case FilterValue::kNumber:
        if (std::floor(v.num) == v.num && std::fabs(v.num) <= 9007199254740992.0)
          out.Values.emplace_back(static_cast<long long>(v.num));
        else
          out.Values.emplace_back(v.num);
        break;
    }
    out.Text += "?";
  }

  void Child(const FilterNode& n, int need) {
    if (Precedence(n) < need) {
      out.Text += "(";
      Write(n);
      out.Text += ")";
    } else {
      Write(n);
    }
  }

  void Write(const FilterNode& n) {
    switch (n.kind) {
      case NodeKind::Const: Bind(n.value); return;
      case NodeKind::Field:
        out.Text += n.quotedName ? "[" + n.name + "]" : n.name;
        return;
      case NodeKind::Or:
      case NodeKind::And:
        for (size_t k = 0; k < n.kids.size(); ++k) {
          if (k) out.Text += n.kind == NodeKind::Or ? " OR " : " AND ";
          Child(*n.kids[k], n.kind == NodeKind::Or ? 2 : 3);
        }
        return;
      case NodeKind::Not:
        out.Text += "NOT ";
        Child(*n.kids[0], 4);
        return;
      case NodeKind::Cmp:
        Child(*n.kids[0], 5);
        out.Text += n.op;
        Child(*n.kids[1], 5);
        return;
      case NodeKind::IsNull:
        Child(*n.kids[0], 5);
        out.Text += n.negate ? " IS NOT NULL" : " IS NULL";
        return;
      case NodeKind::Like:
        Child(*n.kids[0], 5);
        out.Text += n.negate ? " NOT LIKE " : " LIKE ";
        Child(*n.kids[1], 5);
        return;
      case NodeKind::In:
        Child(*n.kids[0], 5);
        out.Text += n.negate ? " NOT IN (" : " IN (";
        for (size_t k = 1; k < n.kids.size(); ++k) {
          if (k > 1) out.Text += ",";
          Child(*n.kids[k], 5);
        }
        out.Text += ")";
        return;
      case NodeKind::Between:
        Child(*n.kids[0], 5);
        out.Text += n.negate ? " NOT BETWEEN " : " BETWEEN ";
        Child(*n.kids[1], 5);
        out.Text += " AND ";
        Child(*n.kids[2], 5);
        return;
      case NodeKind::Arith: {
        int p = Precedence(n);
        Child(*n.kids[0], p);
        out.Text += " " + n.op + " ";
        Child(*n.kids[1], p + 1);
        return;
      }
      case NodeKind::Neg: {
        const FilterNode& k = *n.kids[0];
        if (k.kind == NodeKind::Const && k.value.kind == FilterValue::kNumber) {
          Bind(FilterValue::Number(-k.value.num));
          return;
        }
        // never two minus signs side by side: "--" opens a comment
        out.Text += "(-";
        Child(k, 7);
        out.Text += ")";
        return;
      }
      case NodeKind::Func:
        out.Text += n.op + "(";
        Write(*n.kids[0]);
        out.Text += ")";
        return;
    }
  }
};

}  // namespace

TSqlCondition FilterToSql(const std::string& Text, const std::function<void(const std::string& Name)>& CheckName) {
  std::vector<int> fields;
  int next = 0;
  FilterBinding binding;
  binding.fieldIndex = [&](const std::string& name) {
    if (IsStatementWord(Upper(name)))
      throw EFilterError("Filter expression error: '" + name + "' is not allowed in a condition");
    if (CheckName) CheckName(name);
    return next++;
  };
  auto toks = Lex(Text);
  // "--" and "/*" would open a comment where the text is used as written
  for (size_t k = 0; k + 1 < toks.size(); ++k)
    if (toks[k].kind == Tok::Op && toks[k + 1].kind == Tok::Op && toks[k + 1].pos == toks[k].pos + 1 &&
        ((toks[k].text == "-" && toks[k + 1].text == "-") || (toks[k].text == "/" && toks[k + 1].text == "*")))
      Fail("comments are not allowed", toks[k].pos);
  auto quoted = QuotedNames(Text, toks);
  Parser p(std::move(toks), binding, fields);
  p.quoted_ = std::move(quoted);
  NodeP root = p.ParseAll();
  TSqlCondition out;
  SqlWriter{out}.Write(*root);
  return out;
}

}  // namespace ds
