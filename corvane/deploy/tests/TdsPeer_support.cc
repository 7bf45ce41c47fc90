// Test support: the scripted TDS 7.4 peer (see TdsPeer.h).
#include "corvane/deploy/tests/TdsPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace deploy::testing {

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Put64(Bytes& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
unsigned Get16(const Bytes& b, size_t at) { return at + 1 < b.size() ? b[at] | b[at + 1] << 8 : 0; }
std::uint32_t Get32(const Bytes& b, size_t at) {
  return at + 3 < b.size() ? b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24
                           : 0;
}

std::u16string FromUtf8(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int n;
    if (c < 0x80) cp = c, n = 1;
    else if ((c >> 5) == 6) cp = c & 0x1F, n = 2;
    else if ((c >> 4) == 14) cp = c & 0x0F, n = 3;
    else cp = c & 0x07, n = 4;
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string ToUtf8(const Bytes& b, size_t at, size_t chars) {
  std::string out;
  for (size_t k = 0; k < chars && at + 2 * k + 1 < b.size(); ++k) {
    char32_t cp = b[at + 2 * k] | b[at + 2 * k + 1] << 8;
    if (cp >= 0xD800 && cp < 0xDC00 && k + 1 < chars) {
      char32_t lo = b[at + 2 * (k + 1)] | b[at + 2 * (k + 1) + 1] << 8;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      ++k;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

void PutUcs2(Bytes& b, const std::u16string& s) {
  for (char16_t c : s) Put16(b, c);
}
void PutBVarchar(Bytes& b, const std::string& s) {
  std::u16string w = FromUtf8(s);
  b.push_back(static_cast<std::uint8_t>(w.size()));
  PutUcs2(b, w);
}

void PutDone(Bytes& b, unsigned status, unsigned cmd, std::uint64_t rows) {
  b.push_back(0xFD);
  Put16(b, status);
  Put16(b, cmd);
  Put64(b, rows);
}

void PutEnvChange(Bytes& b, std::uint8_t type, const Bytes& newValue, const Bytes& oldValue) {
  Bytes body{type};
  body.push_back(static_cast<std::uint8_t>(newValue.size()));
  body.insert(body.end(), newValue.begin(), newValue.end());
  body.push_back(static_cast<std::uint8_t>(oldValue.size()));
  body.insert(body.end(), oldValue.begin(), oldValue.end());
  b.push_back(0xE3);
  Put16(b, static_cast<unsigned>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
}

void PutError(Bytes& b, int number, const std::string& text) {
  Bytes body;
  Put32(body, static_cast<std::uint32_t>(number));
  body.push_back(1);   // state
  body.push_back(16);  // class
  std::u16string w = FromUtf8(text);
  Put16(body, static_cast<unsigned>(w.size()));
  PutUcs2(body, w);
  PutBVarchar(body, "peer");
  PutBVarchar(body, "");
  Put32(body, 1);
  b.push_back(0xAA);
  Put16(b, static_cast<unsigned>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
}

// Days since 1900-01-01 of a civil date.
long DaysFrom1900(int y, int m, int d) {
  auto civil = [](int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097L + static_cast<long>(doe) - 719468L;
  };
  return civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) - civil(1900, 1, 1);
}

void PutResult(Bytes& b, const TFixtureResult& r, bool more) {
  if (r.Failed) {
    PutError(b, r.ErrorNumber, r.Error);
    PutDone(b, 0x02 | (more ? 0x01 : 0), 0xC1, 0);
    return;
  }
  const int cols = r.Columns();
  if (cols == 0) {
    PutDone(b, 0x10 | (more ? 0x01 : 0), 0xC3, 1);
    return;
  }
  b.push_back(0x81);
  Put16(b, static_cast<unsigned>(cols));
  for (int c = 0; c < cols; ++c) {
    Put32(b, 0);
    Put16(b, 0x0001);  // nullable
    switch (r.ColumnType(c)) {
      case 'i': b.insert(b.end(), {0x26, 4}); break;
      case 'b': b.insert(b.end(), {0x68, 1}); break;
      case 'd': b.insert(b.end(), {0x6F, 8}); break;
      default:
        b.push_back(0xE7);
        Put16(b, 8000);
        b.insert(b.end(), {0x09, 0x04, 0xD0, 0x00, 0x34});
    }
    PutBVarchar(b, c < static_cast<int>(r.Names.size()) ? r.Names[c] : std::string());
  }
  for (const auto& row : r.Rows) {
    b.push_back(0xD1);
    for (int c = 0; c < cols; ++c) {
      const TFixtureCell& cell = row[c];
      const bool null = cell.Type == 'n';
      switch (r.ColumnType(c)) {
        case 'i':
          if (null) b.push_back(0);
          else b.push_back(4), Put32(b, static_cast<std::uint32_t>(cell.Int));
          break;
        case 'b':
          if (null) b.push_back(0);
          else b.push_back(1), b.push_back(cell.Int ? 1 : 0);
          break;
        case 'd': {
          if (null) {
            b.push_back(0);
            break;
          }
          int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
          std::sscanf(cell.Text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
          b.push_back(8);
          Put32(b, static_cast<std::uint32_t>(DaysFrom1900(y, mo, d)));
          Put32(b, static_cast<std::uint32_t>((h * 3600 + mi * 60 + s) * 300));
          break;
        }
        default: {
          if (null) {
            Put16(b, 0xFFFF);
            break;
          }
          std::u16string w = FromUtf8(cell.Text);
          Put16(b, static_cast<unsigned>(w.size() * 2));
          PutUcs2(b, w);
        }
      }
    }
  }
  PutDone(b, 0x10 | (more ? 0x01 : 0), 0xC1, r.Rows.size());
}

bool ReadAll(int fd, std::uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::recv(fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// One message: its packets' payloads up to the end-of-message bit.
bool ReadMessage(int fd, std::uint8_t& type, Bytes& payload) {
  payload.clear();
  for (;;) {
    std::uint8_t h[8];
    if (!ReadAll(fd, h, 8)) return false;
    type = h[0];
    size_t len = static_cast<size_t>(h[2] << 8 | h[3]);
    if (len < 8) return false;
    size_t at = payload.size();
    payload.resize(at + len - 8);
    if (!ReadAll(fd, payload.data() + at, len - 8)) return false;
    if (h[1] & 0x01) return true;
  }
}

bool SendMessage(int fd, const Bytes& body) {
  const size_t kMax = 4096 - 8;
  size_t at = 0;
  std::uint8_t id = 1;
  do {
    size_t n = std::min(kMax, body.size() - at);
    Bytes p{0x04, static_cast<std::uint8_t>(at + n >= body.size() ? 1 : 0), 0, 0, 0, 0, id++, 0};
    p[2] = static_cast<std::uint8_t>((n + 8) >> 8);
    p[3] = static_cast<std::uint8_t>(n + 8);
    p.insert(p.end(), body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(at + n));
    if (::send(fd, p.data(), p.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(p.size())) return false;
    at += n;
  } while (at < body.size());
  return true;
}

}  // namespace

TTdsPeer::TTdsPeer(TCatalogFixture fixture) : fixture_(std::move(fixture)) {
  listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listen_ < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 4) != 0 ||
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::pipe(wake_) != 0) {
    ::close(listen_);
    throw std::runtime_error("listen");
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

TTdsPeer::~TTdsPeer() {
  (void)!::write(wake_[1], "x", 1);
  thread_.join();
  ::close(listen_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string TTdsPeer::OleDbString(const std::string& user, const std::string& password,
                                  const std::string& database) const {
  std::string s = "Provider=SQLOLEDB.1;Data Source=127.0.0.1," + std::to_string(port_) + ";User ID=" + user +
                  ";Password=" + password;
  if (!database.empty()) s += ";Initial Catalog=" + database;
  return s;
}

std::vector<std::string> TTdsPeer::Requests() const {
  std::lock_guard<std::mutex> g(mu_);
  return requests_;
}

void TTdsPeer::Serve() {
  for (;;) {
    pollfd p[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return;
    int fd = ::accept(listen_, nullptr, nullptr);
    if (fd < 0) continue;
    Session(fd);
    ::close(fd);
  }
}

void TTdsPeer::Session(int fd) {
  auto record = [this](std::string r) {
    std::lock_guard<std::mutex> g(mu_);
    requests_.push_back(std::move(r));
  };
  std::uint8_t type = 0;
  Bytes in;
  const Bytes descriptor{1, 0, 0, 0, 0, 0, 0, 0};
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return;
    if (!ReadMessage(fd, type, in)) return;
    Bytes out;
    switch (type) {
      case 0x12: {  // PRELOGIN: version, no encryption, instance, thread id, no MARS
        record("prelogin");
        const Bytes data{16, 0, 0x07, 0xD0, 0, 0,  // version 16.0.2000
                         2,                        // encryption not supported
                         0,                        // instance ok
                         0, 0, 0, 0,               // thread id
                         0};                       // MARS off
        const std::uint8_t opts[][2] = {{0, 6}, {1, 1}, {2, 1}, {3, 4}, {4, 1}};
        unsigned offset = 5 * 5 + 1;
        for (const auto& o : opts) {
          out.push_back(o[0]);
          out.push_back(static_cast<std::uint8_t>(offset >> 8));
          out.push_back(static_cast<std::uint8_t>(offset));
          out.push_back(0);
          out.push_back(o[1]);
          offset += o[1];
        }
        out.push_back(0xFF);
        out.insert(out.end(), data.begin(), data.end());
        break;
      }
      case 0x10: {  // LOGIN7
        std::string user = ToUtf8(in, Get16(in, 40), Get16(in, 42));
        std::string database = ToUtf8(in, Get16(in, 68), Get16(in, 70));
        record("login " + user + " " + database);
        if (!database.empty()) {
          Bytes nv{static_cast<std::uint8_t>(FromUtf8(database).size())};
          Bytes w;
          PutUcs2(w, FromUtf8(database));
          nv.insert(nv.end(), w.begin(), w.end());
          // database change: B_VARCHAR values
          Bytes body{1};
          body.insert(body.end(), nv.begin(), nv.end());
          body.push_back(0);
          out.push_back(0xE3);
          Put16(out, static_cast<unsigned>(body.size()));
          out.insert(out.end(), body.begin(), body.end());
        }
        Bytes ack{1, 0x74, 0x00, 0x00, 0x04};
        PutBVarchar(ack, "Microsoft SQL Server");
        ack.insert(ack.end(), {16, 0, 0x07, 0xD0});
        out.push_back(0xAD);
        Put16(out, static_cast<unsigned>(ack.size()));
        out.insert(out.end(), ack.begin(), ack.end());
        PutDone(out, 0, 0, 0);
        break;
      }
      case 0x01: {  // SQL batch: ALL_HEADERS, then the text in UTF-16
        size_t skip = Get32(in, 0);
        if (skip > in.size()) skip = 0;
        std::string sql = ToUtf8(in, skip, (in.size() - skip) / 2);
        record("batch " + sql);
        const TFixtureAnswer* a = fixture_.Find(sql);
        if (!a || a->Results.empty()) {
          PutDone(out, 0, 0, 0);
        } else {
          for (size_t k = 0; k < a->Results.size(); ++k) PutResult(out, a->Results[k], k + 1 < a->Results.size());
        }
        break;
      }
      case 0x0E: {  // transaction manager request
        size_t at = Get32(in, 0);
        unsigned request = Get16(in, at);
        if (request == 5) {
          record("begin");
          PutEnvChange(out, 8, descriptor, {});
        } else if (request == 7 || request == 8) {
          record(request == 7 ? "commit" : "rollback");
          PutEnvChange(out, request == 7 ? 9 : 10, {}, descriptor);
          // name (B_VARCHAR), then whether a new transaction begins
          size_t flag = at + 2 + 1 + (at + 2 < in.size() ? in[at + 2] * 2 : 0);
          if (flag < in.size() && (in[flag] & 1)) PutEnvChange(out, 8, descriptor, {});
        } else {
          record("tm " + std::to_string(request));
        }
        PutDone(out, 0, 0, 0);
        break;
      }
      case 0x06:  // attention
        PutDone(out, 0x20, 0, 0);
        break;
      default: return;
    }
    if (!SendMessage(fd, out)) return;
  }
}

}  // namespace deploy::testing
