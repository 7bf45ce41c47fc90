// The data service over loopback, started as the corvane program over the
// embedded SQLite database in a temporary home:
//  - FindKey round trips on the orders cache (10,000 and 1,000,000 rows)
//    against GET on a redis-server holding the same keys, both driven by the
//    same one-thread client over 1 and 50 connections (one request
//    outstanding on each); each side also reports its server's CPU time per
//    round trip (server_us), a paired case runs the two in turn and
//    reports the median of the ratios of its pairs, and another pairs the
//    two servers' CPU per round trip over batches of a hundred CPU ticks;
//  - GetRecords of one record (metadata and reset) against the same request
//    to xar-test-server over the same 10,000 rows;
//  - ApplyUpdates round trips of one inserted order with the journal of
//    acknowledged changes on and off, at 1 and 16 connections, with the
//    journal's fdatasync calls per apply, against SET of the same count of
//    new keys into a redis-server with its append-only file flushed on
//    every write (and without one), in the same temporary folder, and the
//    two batch against batch in one client loop (the median of the pairs)
//    at 1, 16 and 64 connections;
//  - inserts of orders between existing keys of a 1,000,000-row cache
//    against inserts after its last key, batch against batch;
//  - the service thread's CPU per apply (from /proc) with a cache of
//    1,000,000 rows against one of 10,000, batch against batch;
//  - the restart after a kill -9 that replays 10,000 journal entries of 4
//    caches, beside the time their live applies took; the restart of
//    10,000 entries with one that the database refuses against without;
//    the restart's peak resident memory against the live service's for a
//    journal of about 9 MB;
//  - opening every cache at start-up from a database of 1,000,000 rows (the
//    time between the service's two log lines around it) against the same
//    SELECTs fetched through plain ODBC calls and stepped through SQLite's C
//    interface;
//  - one cache of 1,000,000 rows (the orders table, Arg 0, and a table of 20
//    fields, Arg 1) opened in the process as the service builds it, against
//    stepping `select *` of the same rows through SQLite's C interface, with
//    the growth of resident memory per row against a redis-server holding
//    the same rows, one HSET a row, and the table's bytes a row in the file;
//    the orders cache opened and its `select *` stepped in turn in one
//    process (the median of the pairs).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "corvane/datamodules/ModuleQueries.h"
#include "corvane/framework/MWBuffer.h"
#include "corvane/framework/NewMidasConst.h"
#include "corvane/framework/NewMidasUtils.h"
#include "corvane/framework/tests/TestServerProcess.h"
#include "corvane/service/CacheItems.h"
#include "corvane/service/tests/ServiceTesting.h"
#include "bench/BenchSupport.h"
#include "bench/ProcCpu.h"
#include "bench/SqliteStep.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataPacket.h"
#include "platform/dataset/Provider.h"
#include "platform/db/ADOQuery.h"
#include "platform/db/Odbc.h"

namespace {

using bench::Check;

namespace fs = std::filesystem;
using corvane::testsupport::FreePort;
using corvane::testsupport::NotifySocket;
using rtl::Variant;

const std::string kCorvane = XAR_BINARY_DIR "/corvane/service/corvane";

std::string ReadFile(const std::string& f) {
  std::ifstream in(f, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// CPU seconds (user and system) a process used so far; 0 when unreadable.
double CpuSeconds(pid_t pid) { return bench::ProcessCpuSeconds(pid); }

// A connected loopback socket without Nagle delay; -1 when refused.
int Connect(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void SendAll(int fd, const std::string& s) {
  for (std::size_t done = 0; done < s.size();) {
    ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    done += static_cast<std::size_t>(n);
  }
}

pid_t Spawn(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env) {
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// ---------------------------------------------------------------------------
// Replies

// Bytes of the first complete reply line of the application server (pushed
// datagram lines, "^...", are skipped and counted as 0 replies); 0: not yet.
// The line the data service greets every connection with.
const std::string kGreeting = "Bienvenido al servidor de datos comunes\r\n";

std::size_t LineReply(const std::string& in, bool& isReply) {
  const auto p = in.find('\n');
  if (p == std::string::npos) return 0;
  isReply = in[0] != '^' && in.compare(0, p + 1, kGreeting) != 0;
  return p + 1;
}

// Bytes of the first complete RESP reply (bulk string or simple line).
std::size_t RedisReply(const std::string& in, bool& isReply) {
  const auto p = in.find("\r\n");
  if (p == std::string::npos) return 0;
  isReply = true;
  if (in[0] != '$') return p + 2;
  const long len = std::strtol(in.c_str() + 1, nullptr, 10);
  if (len < 0) return p + 2;
  const std::size_t need = p + 2 + static_cast<std::size_t>(len) + 2;
  return in.size() >= need ? need : 0;
}

using TReplyLength = std::size_t (*)(const std::string&, bool&);

// One thread driving Conns connections, each with one request outstanding:
// a new request leaves as soon as the connection's reply is complete.
class TDriver {
 public:
  TDriver(std::uint16_t port, int conns, TReplyLength length, std::string okPrefix)
      : length_(length), ok_(std::move(okPrefix)) {
    for (int i = 0; i < conns; ++i) {
      int fd = Connect(port);
      if (fd < 0) throw std::runtime_error("connect failed");
      fds_.push_back(pollfd{fd, POLLIN, 0});
      in_.emplace_back();
    }
  }
  ~TDriver() {
    for (pollfd& p : fds_) ::close(p.fd);
  }
  // Runs Total round trips drawing requests from Requests in turn.
  void Run(long total, const std::vector<std::string>& requests) {
    RunWith(total, [&](std::size_t) -> const std::string& { return requests[next_++ % requests.size()]; });
  }
  // The same, connection i drawing from Streams[i] in turn only, so that a
  // stream's requests are answered in its order (one outstanding a
  // connection); a stream picks up where the last run left it.
  // Requests connection Conn has drawn from its stream so far.
  std::size_t Drawn(std::size_t conn) const { return conn < nextOf_.size() ? nextOf_[conn] : 0; }
  void RunStreams(long total, const std::vector<std::vector<std::string>>& streams) {
    nextOf_.resize(fds_.size());
    RunWith(total, [&](std::size_t conn) -> const std::string& {
      const std::vector<std::string>& s = streams[conn % streams.size()];
      return s[nextOf_[conn]++ % s.size()];
    });
  }

 private:
  template <class Next>
  void RunWith(long total, Next&& next) {
    long sent = 0, done = 0;
    for (std::size_t i = 0; i < fds_.size(); ++i)
      if (sent < total) SendAll(fds_[i].fd, next(i)), ++sent;
    char buf[65536];
    while (done < total) {
      if (::poll(fds_.data(), fds_.size(), 20000) <= 0) throw std::runtime_error("no reply within 20 s");
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (!(fds_[i].revents & POLLIN)) continue;
        ssize_t n = ::recv(fds_[i].fd, buf, sizeof buf, 0);
        if (n <= 0) throw std::runtime_error("connection closed");
        std::string& in = in_[i];
        in.append(buf, static_cast<std::size_t>(n));
        bool isReply = false;
        for (std::size_t k; (k = length_(in, isReply)) > 0; in.erase(0, k)) {
          if (!isReply) continue;
          if (in.compare(0, ok_.size(), ok_) != 0) throw std::runtime_error("unexpected reply: " + in.substr(0, 200));
          ++done;
          if (sent < total) SendAll(fds_[i].fd, next(i)), ++sent;
        }
      }
    }
  }

  TReplyLength length_;
  std::string ok_;
  std::vector<pollfd> fds_;
  std::vector<std::string> in_;
  std::size_t next_ = 0;
  std::vector<std::size_t> nextOf_;
};

// ---------------------------------------------------------------------------
// Rows

const char* kEstados[] = {"pendiente", "ejecutada", "anulada", "parcial"};

std::string OrdenNro(long i) { return std::to_string(100000000 + i); }

// Fills vorten_owner.ordenes of Db (the attached file) with Rows orders.
void FillOrders(const std::string& db, long rows) {
  sqlite3* s = nullptr;
  if (sqlite3_open(db.c_str(), &s) != SQLITE_OK) throw std::runtime_error("sqlite open");
  sqlite3_exec(s, "pragma journal_mode=off; pragma synchronous=off; begin", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(s, "insert into ordenes (OrdenTipo, OrdenNro, fechaorden, ordenestado) values ('A', ?, ?, ?)",
                     -1, &st, nullptr);
  for (long i = 0; i < rows; ++i) {
    const std::string nro = OrdenNro(i);
    char fecha[32];
    std::snprintf(fecha, sizeof fecha, "2026-%02ld-%02ld 10:%02ld:00", 1 + i % 12, 1 + i % 28, i % 60);
    sqlite3_bind_text(st, 1, nro.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, fecha, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, kEstados[i % 4], -1, SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(s));
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  // Two tables the carried schema gives no columns for: any column lets their caches open.
  sqlite3_exec(s, "commit; create table if not exists solops (id int); create table if not exists titulospadre (id int)",
               nullptr, nullptr, nullptr);
  sqlite3_close(s);
}

// ---------------------------------------------------------------------------
// The service

void ReplaceIn(std::string& s, const std::string& from, const std::string& to) {
  const auto p = s.find(from);
  if (p == std::string::npos) throw std::runtime_error("configuration lacks " + from);
  s.replace(p, from.size(), to);
}

// corvane serving a fresh home whose orders table holds Rows rows, every
// cache opened at start-up.
class TService {
 public:
  // Tag: told apart from another service of the same size. Journal: the
  // journal of acknowledged changes on; SaveInterval in seconds.
  explicit TService(long rows, const std::string& tag = "", bool journal = true, int saveInterval = 3600) {
    home_ = (fs::temp_directory_path() /
             ("bench_service_" + std::to_string(::getpid()) + "_" + std::to_string(rows) + tag))
                .string();
    fs::remove_all(home_);
    if (int rc = Wait(Spawn(kCorvane, {"--init", home_}, {})); rc != 0) throw std::runtime_error("--init failed");
    FillOrders(home_ + "/corvane.db", rows);
    port_ = FreePort();
    std::string cfg = ReadFile(home_ + "/corvane.xml");
    ReplaceIn(cfg, "port=\"2106\"", "port=\"" + std::to_string(port_) + "\"");
    ReplaceIn(cfg, "controlPort=\"12106\"", "controlPort=\"" + std::to_string(FreePort()) + "\"");
    ReplaceIn(cfg, "<abrirDataSetInicio>no<",
              std::string("<diarioCambios>") + (journal ? "si" : "no") + "</diarioCambios><abrirDataSetInicio>si<");
    ReplaceIn(cfg, "<saveInterval>2<", "<saveInterval>" + std::to_string(saveInterval) + "<");
    std::ofstream(home_ + "/corvane.xml", std::ios::binary) << cfg;
    Start();
  }
  // kill -9, then a start of the same home; answers the milliseconds until
  // it serves.
  double KillAndRestartMs() {
    ::kill(pid_, SIGKILL);
    Wait(pid_);
    const auto t0 = std::chrono::steady_clock::now();
    Start();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  ~TService() {
    Stop(pid_);
    fs::remove_all(home_);
  }
  // Stops the service; answers its log.
  std::string StopAndLog() {
    Stop(pid_);
    pid_ = -1;
    return ReadFile(home_ + "/corvane.log");
  }
  std::uint16_t Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  std::string Db() const { return home_ + "/corvane.db"; }
  std::string Log() const { return ReadFile(home_ + "/corvane.log"); }
  // Milliseconds between the log lines that enclose the opening of the caches.
  double OpenMs() const {
    const std::string log = ReadFile(home_ + "/corvane.log");
    auto at = [&](const std::string& text) {
      const auto p = log.find(text);
      if (p == std::string::npos) throw std::runtime_error("log lacks " + text);
      const auto line = log.rfind('\n', p) + 1;  // "yyyy-mm-dd hh:nn:ss zzz: "
      int h = 0, m = 0, s = 0, ms = 0;
      std::sscanf(log.c_str() + line + 11, "%d:%d:%d %d", &h, &m, &s, &ms);
      return ((h * 60.0 + m) * 60.0 + s) * 1000.0 + ms;
    };
    return at("Fin de apertura de DataSets") - at("Inicio la apertura de DataSets");
  }

 private:
  void Start() {
    NotifySocket notify(home_ + "/notify.sock", 600);
    pid_ = Spawn(kCorvane, {"--home", home_, "--instance", "0"}, {notify.Env()});
    if (notify.Next() != "READY=1") throw std::runtime_error("corvane did not start: " + ReadFile(home_ + "/corvane.log"));
  }
  static int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string home_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// One service at a time: a new size stops the one before.
TService& ServiceWith(long rows) {
  static std::map<long, std::unique_ptr<TService>> services;
  if (!services.count(rows)) {
    services.clear();
    services[rows] = std::make_unique<TService>(rows);
  }
  return *services[rows];
}

// The application server's request line of a framework call on a provider.
std::string ProviderRequest(xar::TTipoMensaje kind, const std::string& provider,
                            const std::function<void(xar::TMWBuffer&)>& fields) {
  xar::TMWBuffer b;
  b.Rewrite();
  b.AppendFields({Variant(static_cast<int>(kind))});
  b.AppendField("bench");
  b.AppendField(provider);
  fields(b);
  return "PROVIDER " + b.DataBuffer() + "\r\n";
}

// The FindKey request (does the key exist) of the order (Kind, Nro).
std::string FindKeyRequest(const char* kind, const std::string& nro) {
  return ProviderRequest(xar::tmFindKey, "prOrdenes", [&](xar::TMWBuffer& b) {
    b.AppendFields({Variant(static_cast<int>(xar::tefAskIfExist))});
    b.AppendField("OrdenTipo;OrdenNro");
    xar::AppendVariantField(b, false, rtl::VarArrayOf({Variant(kind), Variant(nro)}));
  });
}

// FindKey requests (does the key exist) for random orders among Rows.
std::vector<std::string> FindKeyRequests(long rows) {
  std::mt19937 rng(7);
  std::vector<std::string> out;
  for (int i = 0; i < 4096; ++i) out.push_back(FindKeyRequest("A", OrdenNro(static_cast<long>(rng() % static_cast<unsigned>(rows)))));
  return out;
}

// The answer of one request on a fresh connection (the greeting skipped).
std::string Ask(std::uint16_t port, const std::string& request) {
  int fd = Connect(port);
  SendAll(fd, request);
  std::string in;
  char buf[65536];
  bool isReply = false;
  for (;;) {
    std::size_t k;
    while ((k = LineReply(in, isReply)) > 0 && !isReply) in.erase(0, k);
    if (k > 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return in;
}

// The answer of a FindKey request: does the key exist.
bool KeyFound(std::uint16_t port, const std::string& request) {
  const std::string reply = Ask(port, request);
  if (reply.compare(0, 4, "200 ") != 0 || reply.size() < 6) throw std::runtime_error("FindKey refused: " + reply);
  Variant found;
  xar::ReadVariantField(xar::TMWBuffer(reply.substr(4, reply.size() - 6)), 1, found);
  return found.AsBoolean();
}

// ---------------------------------------------------------------------------
// Redis

class TRedis {
 public:
  // AofDir: when given, an append-only file there, flushed on every write.
  explicit TRedis(long rows, const std::string& aofDir = "") : port_(FreePort()) {
    std::vector<std::string> args{"--port", std::to_string(port_), "--bind", "127.0.0.1", "--save", "",
                                  "--appendonly", aofDir.empty() ? "no" : "yes", "--protected-mode", "yes"};
    if (!aofDir.empty()) args.insert(args.end(), {"--appendfsync", "always", "--dir", aofDir});
    pid_ = Spawn("/usr/bin/redis-server", args, {});
    int fd = -1;
    for (int i = 0; i < 200 && (fd = Connect(port_)) < 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (fd < 0) throw std::runtime_error("redis-server did not start");
    ::close(fd);
    // The same keys, each holding its row's values.
    TDriver load(port_, 1, RedisReply, "+OK");
    std::vector<std::string> sets;
    for (long i = 0; i < rows; ++i) {
      const std::string key = "A:" + OrdenNro(i);
      const std::string value = "2026-01-01 10:00:00|" + std::string(kEstados[i % 4]);
      sets.push_back("*3\r\n$3\r\nSET\r\n$" + std::to_string(key.size()) + "\r\n" + key + "\r\n$" +
                     std::to_string(value.size()) + "\r\n" + value + "\r\n");
      if (sets.size() == 10000 || i + 1 == rows) {
        load.Run(static_cast<long>(sets.size()), sets);
        sets.clear();
      }
    }
  }
  ~TRedis() { Stop(pid_); }
  std::uint16_t Port() const { return port_; }
  pid_t Pid() const { return pid_; }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
};

TRedis& RedisWith(long rows) {
  static std::map<long, std::unique_ptr<TRedis>> servers;
  if (!servers.count(rows)) {
    servers.clear();
    servers[rows] = std::make_unique<TRedis>(rows);
  }
  return *servers[rows];
}

std::vector<std::string> GetRequests(long rows) {
  std::mt19937 rng(7);
  std::vector<std::string> out;
  for (int i = 0; i < 4096; ++i) {
    const std::string key = "A:" + OrdenNro(static_cast<long>(rng() % static_cast<unsigned>(rows)));
    out.push_back("*2\r\n$3\r\nGET\r\n$" + std::to_string(key.size()) + "\r\n" + key + "\r\n");
  }
  return out;
}

// The ApplyUpdates request of the changes of D (its delta) on Provider.
std::string ApplyUpdatesRequest(const std::string& provider, ds::TClientDataSet& d) {
  const Variant delta = ds::PacketToVariant(d.Delta());
  return ProviderRequest(xar::tmApplyUpdates, provider, [&](xar::TMWBuffer& b) {
    xar::AppendPacketField(b, false, delta, false);
    b.AppendFields({Variant(-1)});
    xar::AppendVariantField(b, false, Variant());
  });
}

// A field of the records a request inserts.
struct TInsertField {
  const char* Name;
  ds::TFieldType Type;
  int Size;
};
// The ApplyUpdates request of Rows records inserted into Provider's cache,
// record i holding Values(i).
std::string InsertRowsRequest(const std::string& provider, const std::vector<TInsertField>& fields, long rows,
                              const std::function<std::vector<Variant>(long)>& values) {
  ds::TClientDataSet d;
  for (const TInsertField& f : fields) d.FieldDefs.Add(f.Name, f.Type, f.Size);
  d.CreateDataSet();
  for (long i = 0; i < rows; ++i) d.AppendRecord(values(i));
  return ApplyUpdatesRequest(provider, d);
}

// The same of one record.
std::string InsertRequest(const std::string& provider, const std::vector<TInsertField>& fields,
                          const std::vector<Variant>& values) {
  return InsertRowsRequest(provider, fields, 1, [&](long) { return values; });
}

const std::vector<TInsertField> kOrderFields = {{"OrdenTipo", ds::ftString, 1},
                                                {"OrdenNro", ds::ftString, 20},
                                                {"fechaorden", ds::ftDateTime, 0},
                                                {"ordenestado", ds::ftString, 20}};

// Count ApplyUpdates requests, each inserting one order of kind Kind
// numbered Nro(i).
std::vector<std::string> OrderInserts(const char* kind, long count, const std::function<std::string(long)>& nro) {
  std::vector<std::string> out;
  for (long i = 0; i < count; ++i)
    out.push_back(InsertRequest("prOrdenes", kOrderFields, {Variant(kind), Variant(nro(i)), Variant(), Variant("pendiente")}));
  return out;
}

// ApplyUpdates requests, each inserting one order of its own (From on).
std::vector<std::string> InsertRequests(long from, long count) {
  return OrderInserts("B", count, [from](long i) { return OrdenNro(from + i); });
}

// Count ApplyUpdates requests of one inserted record each, the orders and
// three caches keyed by one text field in turn.
std::vector<std::string> InsertRequestsAcross4(long count) {
  struct TCache {
    const char* Provider;
    const char* Key;
  };
  static const TCache kOthers[] = {{"prEspecies", "Especie"}, {"prEmisores", "Codigo"}, {"prGrupos", "Codigo"}};
  std::vector<std::string> out;
  for (long i = 0; i < count; ++i) {
    if (i % 4 == 0) {
      out.push_back(InsertRequest("prOrdenes", kOrderFields,
                                  {Variant("R"), Variant(OrdenNro(i)), Variant(), Variant("pendiente")}));
    } else {
      const TCache& c = kOthers[i % 4 - 1];
      out.push_back(InsertRequest(c.Provider, {{c.Key, ds::ftString, 20}}, {Variant("R" + std::to_string(i))}));
    }
  }
  return out;
}

// Rows of a table of the service's database.
long CountRows(const std::string& db, const std::string& table) {
  sqlite3* s = nullptr;
  sqlite3_open_v2(db.c_str(), &s, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* q = nullptr;
  long n = -1;
  if (sqlite3_prepare_v2(s, ("select count(*) from " + table).c_str(), -1, &q, nullptr) == SQLITE_OK &&
      sqlite3_step(q) == SQLITE_ROW)
    n = sqlite3_column_int64(q, 0);
  sqlite3_finalize(q);
  sqlite3_close(s);
  return n;
}

// 10,000 inserts across 4 caches applied live over 4 connections, never
// saved (the save interval an hour), then kill -9 and a restart that
// replays them from the journal: the live applies' time and the restart's
// (to READY=1), beside a restart with an empty journal.
void BM_ReplayAfterKill(benchmark::State& state) {
  constexpr long kEntries = 10000;
  for (auto _ : state) {
    TService s(10000, "_replay", true, 3600);
    const double emptyMs = s.KillAndRestartMs();
    const auto requests = InsertRequestsAcross4(kEntries);
    TDriver d(s.Port(), 4, LineReply, "200 ");
    const auto t0 = std::chrono::steady_clock::now();
    d.Run(kEntries, requests);
    const double liveMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const double restartMs = s.KillAndRestartMs();
    state.SetIterationTime(restartMs / 1000);
    const long written = CountRows(s.Db(), "ordenes where OrdenTipo = 'R'") + CountRows(s.Db(), "especies") +
                         CountRows(s.Db(), "emisores") + CountRows(s.Db(), "grupos");
    if (written != kEntries) throw std::runtime_error("replay wrote " + std::to_string(written) + " rows");
    if (s.Log().find("no aplicado") != std::string::npos) throw std::runtime_error("replay kept failures");
    state.counters["live_ms"] = liveMs;
    state.counters["restart_ms"] = restartMs;
    state.counters["empty_restart_ms"] = emptyMs;
    state.counters["replay_over_live"] = (restartMs - emptyMs) / liveMs;
  }
}

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM").
long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::atol(line.c_str() + field.size() + 1);
  throw std::runtime_error("no " + field + " for " + std::to_string(pid));
}

// The ApplyUpdates request of an order of the first Rows rows modified
// (its state), one record.
std::string ModifyRequest(long order, const std::string& estado) {
  ds::TClientDataSet d;
  for (const TInsertField& f : kOrderFields) d.FieldDefs.Add(f.Name, f.Type, f.Size);
  d.CreateDataSet();
  d.AppendRecord({Variant("A"), Variant(OrdenNro(order)), Variant(rtl::EncodeDateTime(2026, 1, 1, 10, 0, 0, 0)),
                  Variant(kEstados[order % 4])});
  d.MergeChangeLog();
  d.Edit();
  d.FieldByName("ordenestado")->SetAsString(estado);
  d.Post();
  return ApplyUpdatesRequest("prOrdenes", d);
}

// Files in the home's deltas/fallidos.
long KeptAsFailed(const std::string& db) {
  const fs::path kept = fs::path(db).parent_path() / "deltas" / "fallidos";
  if (!fs::exists(kept)) return 0;
  return static_cast<long>(std::distance(fs::directory_iterator(kept), fs::directory_iterator()));
}

// 10,000 inserted orders applied live over 4 connections and a modify of
// one order, never saved, then kill -9 and a restart that replays them; a
// second service the same with that order deleted behind the service, so
// that the database refuses the modify at the replay. Answers the
// restarts' times and their ratio, one pair per iteration.
void BM_ReplayWithARefusal(benchmark::State& state) {
  constexpr long kEntries = 10000;
  static int round = 0;
  for (auto _ : state) {
    double ms[2] = {0, 0};
    for (int refused = 0; refused < 2; ++refused) {
      TService s(10000, "_refusal" + std::to_string(refused), true, 3600);
      const auto requests = InsertRequests(1000000 + 20000L * round, kEntries);
      TDriver d(s.Port(), 4, LineReply, "200 ");
      d.Run(kEntries / 2, requests);
      // the modify's delta has no field in key, as a client's own delta: the
      // replay must find its order all the same, and refuse it only when gone
      if (Ask(s.Port(), ModifyRequest(7, "anulada")).compare(0, 4, "200 ") != 0)
        throw std::runtime_error("the modify was not taken");
      if (refused) {
        sqlite3* db = nullptr;
        sqlite3_open(s.Db().c_str(), &db);
        sqlite3_busy_timeout(db, 10000);
        const int rc = sqlite3_exec(db, ("delete from ordenes where OrdenNro = '" + OrdenNro(7) + "'").c_str(),
                                    nullptr, nullptr, nullptr);
        sqlite3_close(db);
        if (rc != SQLITE_OK) throw std::runtime_error("delete behind the service failed");
      }
      TDriver rest(s.Port(), 4, LineReply, "200 ");
      std::vector<std::string> second(requests.begin() + kEntries / 2, requests.end());
      rest.Run(kEntries / 2, second);
      ms[refused] = s.KillAndRestartMs();
      if (CountRows(s.Db(), "ordenes where OrdenTipo = 'B'") != kEntries)
        throw std::runtime_error("the replay did not write every insert");
      if (KeptAsFailed(s.Db()) != refused) throw std::runtime_error("kept as failed: " + std::to_string(KeptAsFailed(s.Db())));
      if (CountRows(s.Db(), "ordenes where OrdenNro = '" + OrdenNro(7) + "' and ordenestado = 'anulada'") != 1 - refused)
        throw std::runtime_error("the replay did not write the modify");
    }
    ++round;
    state.SetIterationTime(ms[1] / 1000);
    state.counters["clean_ms"] = ms[0];
    state.counters["refused_ms"] = ms[1];
    state.counters["refused_over_clean"] = ms[1] / ms[0];
  }
}

// Requests applied live over 4 connections (Request(r) the r-th, RowsEach
// rows each), never saved; kill -9 and a restart that replays them.
// Answers the live service's resident memory before the kill, the
// restarted one's peak through its start (VmHWM at READY=1) and its
// resident memory once it serves (after one answer), with their ratios to
// the live one. Table: where the rows land, to check that all were written.
void ReplayMemory(benchmark::State& state, long requestsCount, long rowsEach, const std::string& table,
                  const std::function<std::string(long)>& request) {
  for (auto _ : state) {
    TService s(10000, "_memory", true, 3600);
    const long before = CountRows(s.Db(), table);
    {
      std::vector<std::string> requests;
      for (long r = 0; r < requestsCount; ++r) requests.push_back(request(r));
      TDriver d(s.Port(), 4, LineReply, "200 ");
      d.Run(requestsCount, requests);
    }
    const long liveKb = StatusKb(s.Pid(), "VmRSS");
    const std::string journal = fs::path(s.Db()).parent_path() / "corvane.jnl";
    std::ifstream in(journal, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const double journalMb = static_cast<double>(bytes.find_last_not_of('\0') + 1) / (1 << 20);
    const double ms = s.KillAndRestartMs();
    const long peakKb = StatusKb(s.Pid(), "VmHWM");
    if (Ask(s.Port(), FindKeyRequests(10)[0]).compare(0, 4, "200 ") != 0)
      throw std::runtime_error("the restarted service did not answer");
    const long servingKb = StatusKb(s.Pid(), "VmRSS");
    if (CountRows(s.Db(), table) - before != requestsCount * rowsEach)
      throw std::runtime_error("the replay did not write every row");
    state.SetIterationTime(ms / 1000);
    state.counters["journal_mb"] = journalMb;
    state.counters["rows"] = static_cast<double>(requestsCount * rowsEach);
    state.counters["live_rss_mb"] = liveKb / 1024.0;
    state.counters["start_peak_mb"] = peakKb / 1024.0;
    state.counters["serving_rss_mb"] = servingKb / 1024.0;
    state.counters["peak_over_live"] = static_cast<double>(peakKb) / static_cast<double>(liveKb);
    state.counters["serving_over_live"] = static_cast<double>(servingKb) / static_cast<double>(liveKb);
  }
}

// Orders, 50 to a request; Arg requests (3,656: a journal of about 9 MB;
// 7,312: about 18 MB; 20,560: about 50 MB).
void BM_ReplayPeakMemory(benchmark::State& state) {
  constexpr long kPerRequest = 50;
  ReplayMemory(state, state.range(0), kPerRequest, "ordenes where OrdenTipo = 'B'", [](long r) {
    return InsertRowsRequest("prOrdenes", kOrderFields, kPerRequest, [r](long i) {
      return std::vector<Variant>{Variant("B"), Variant(OrdenNro(2000000 + r * kPerRequest + i)),
                                  Variant(rtl::EncodeDateTime(2026, 2, 1, 10, 0, 0, 0)), Variant("pendiente")};
    });
  });
}

// Narrow rows, one short text each (the species' code), 200 to a request;
// Arg requests (8,050: a journal of about 25 MB).
void BM_ReplayPeakMemoryNarrow(benchmark::State& state) {
  constexpr long kPerRequest = 200;
  ReplayMemory(state, state.range(0), kPerRequest, "especies", [](long r) {
    return InsertRowsRequest("prEspecies", {{"Especie", ds::ftString, 20}}, kPerRequest, [r](long i) {
      return std::vector<Variant>{Variant("N" + std::to_string(r * kPerRequest + i))};
    });
  });
}

// Args: journal (1 on, 0 off), connections. Round trips of ApplyUpdates of
// one inserted order against a service saving every 2 seconds, and the
// journal's fdatasync calls per apply (from the line it logs at the stop).
void BM_ApplyInsert(benchmark::State& state) {
  const bool journal = state.range(0) != 0;
  const int conns = static_cast<int>(state.range(1));
  constexpr long kInserts = 4000;
  static long next = 0;
  for (auto _ : state) {
    TService s(10000, journal ? "_on" : "_off", journal, 2);
    const auto requests = InsertRequests(next, kInserts);
    next += kInserts;
    const std::string first = Ask(s.Port(), requests[0]);
    if (first.compare(0, 4, "200 ") != 0) throw std::runtime_error("ApplyUpdates refused: " + first.substr(0, 200));
    TDriver d(s.Port(), conns, LineReply, "200 ");
    const std::vector<std::string> rest(requests.begin() + 1, requests.end());
    const auto t0 = std::chrono::steady_clock::now();
    d.Run(static_cast<long>(rest.size()), rest);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(seconds);
    state.counters["round_trips_per_s"] = static_cast<double>(rest.size()) / seconds;
    const std::string log = s.StopAndLog();
    int entries = 0, flushes = 0;
    const auto p = log.find("Diario de cambios: ");
    if (p != std::string::npos) std::sscanf(log.c_str() + p, "Diario de cambios: %d entradas, %d fdatasync", &entries, &flushes);
    state.counters["fdatasync_per_apply"] = entries > 0 ? static_cast<double>(flushes) / entries : 0.0;
  }
}

// Args: append-only file flushed on every write (1) or none (0),
// connections. The reference of BM_ApplyInsert: SET of one new order's values
// a round trip into a fresh redis-server, the same count of round trips.
void BM_RedisSetAlways(benchmark::State& state) {
  const bool aof = state.range(0) != 0;
  const int conns = static_cast<int>(state.range(1));
  constexpr long kSets = 4000;
  static long next = 0;
  for (auto _ : state) {
    const fs::path dir = fs::temp_directory_path() / ("bench_service_aof_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::string> sets;
    for (long i = 0; i < kSets; ++i, ++next) {
      const std::string key = "B:" + OrdenNro(next), value = "|pendiente";
      sets.push_back("*3\r\n$3\r\nSET\r\n$" + std::to_string(key.size()) + "\r\n" + key + "\r\n$" +
                     std::to_string(value.size()) + "\r\n" + value + "\r\n");
    }
    {
      TRedis redis(0, aof ? dir.string() : "");
      TDriver d(redis.Port(), conns, RedisReply, "+OK");
      const auto t0 = std::chrono::steady_clock::now();
      d.Run(kSets, sets);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      state.SetIterationTime(seconds);
      state.counters["round_trips_per_s"] = static_cast<double>(kSets) / seconds;
    }
    fs::remove_all(dir);
  }
}

constexpr long kBatch = 20000;  // round trips per iteration
constexpr int kPairs = 15;       // pairs of batches of the paired case

// Args: rows, connections.
void BM_FindKey(benchmark::State& state) {
  const long rows = state.range(0);
  TService& s = ServiceWith(rows);
  const auto requests = FindKeyRequests(rows);
  // The first key exists: the answer is a boolean true.
  if (!KeyFound(s.Port(), requests[0])) {
    state.SkipWithError("key not found");
    return;
  }
  TDriver d(s.Port(), static_cast<int>(state.range(1)), LineReply, "200 ");
  const double cpu = CpuSeconds(s.Pid());
  for (auto _ : state) d.Run(kBatch, requests);
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["server_us"] = (CpuSeconds(s.Pid()) - cpu) * 1e6 / static_cast<double>(state.iterations() * kBatch);
}

void BM_RedisGet(benchmark::State& state) {
  const long rows = state.range(0);
  TRedis& r = RedisWith(rows);
  TDriver d(r.Port(), static_cast<int>(state.range(1)), RedisReply, "$");
  const auto requests = GetRequests(rows);
  const double cpu = CpuSeconds(r.Pid());
  for (auto _ : state) d.Run(kBatch, requests);
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["server_us"] = (CpuSeconds(r.Pid()) - cpu) * 1e6 / static_cast<double>(state.iterations() * kBatch);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Two servers measured in turn by the same client loop, pair after pair,
// each pair's order swapped from the one before: the load of the machine
// moves both sides of a pair alike. Counters: the medians of each side's
// round trips per second and of the pairs' ratios (first over second).
// Cpu, when given, reads the CPU seconds of what serves both sides (one
// process or thread); then "<name>_cpu_us" gives each side's CPU per round
// trip over all its batches, and "cpu_ticks" the fewer ticks of the two.
void RunPairs(benchmark::State& state, TDriver& first, const std::vector<std::string>& firstRequests,
              const char* firstName, TDriver& second, const std::vector<std::string>& secondRequests,
              const char* secondName, long batch = kBatch, const std::function<double()>& cpu = {}) {
  double firstCpu = 0, secondCpu = 0;
  auto rate = [&](TDriver& d, const std::vector<std::string>& requests, double& used) {
    const double cpu0 = cpu ? cpu() : 0;
    const auto start = std::chrono::steady_clock::now();
    d.Run(batch, requests);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (cpu) used += cpu() - cpu0;
    return static_cast<double>(batch) / seconds;
  };
  std::vector<double> firstPerS, secondPerS, ratios;
  bool firstFirst = true;
  for (auto _ : state) {
    double a = 0, b = 0;
    if (firstFirst) {
      a = rate(first, firstRequests, firstCpu);
      b = rate(second, secondRequests, secondCpu);
    } else {
      b = rate(second, secondRequests, secondCpu);
      a = rate(first, firstRequests, firstCpu);
    }
    firstFirst = !firstFirst;
    firstPerS.push_back(a);
    secondPerS.push_back(b);
    ratios.push_back(a / b);
    state.SetIterationTime(static_cast<double>(batch) / a + static_cast<double>(batch) / b);
  }
  state.counters[firstName] = Median(firstPerS);
  state.counters[secondName] = Median(secondPerS);
  state.counters["ratio"] = Median(ratios);
  if (cpu) {
    const double trips = static_cast<double>(batch) * static_cast<double>(firstPerS.size());
    state.counters[std::string(firstName) + "_cpu_us"] = firstCpu * 1e6 / trips;
    state.counters[std::string(secondName) + "_cpu_us"] = secondCpu * 1e6 / trips;
    state.counters["cpu_ticks"] = std::min(firstCpu, secondCpu) / bench::TickSeconds();
  }
}

// FindKey against GET on the same rows.
void BM_FindKeyToRedis(benchmark::State& state) {
  const long rows = state.range(0);
  const int conns = static_cast<int>(state.range(1));
  TService& s = ServiceWith(rows);
  TRedis& r = RedisWith(rows);
  TDriver ours(s.Port(), conns, LineReply, "200 ");
  TDriver theirs(r.Port(), conns, RedisReply, "$");
  RunPairs(state, ours, FindKeyRequests(rows), "findkey_per_s", theirs, GetRequests(rows), "get_per_s");
}

// One side of a CPU pair: Run(n) makes n round trips, Cpu() reads the CPU
// seconds so far of what serves them (a process, or one of its threads).
struct TCpuSide {
  std::function<void(long)> Run;
  std::function<double()> Cpu;
};

// A side of FindKeyToRedisCpu: a whole server process under a driver.
TCpuSide ProcessSide(TDriver& d, pid_t pid, const std::vector<std::string>& requests) {
  return {[&d, &requests](long n) { d.Run(n, requests); }, [pid] { return CpuSeconds(pid); }};
}

// Server CPU per round trip of two sides, batch against batch in turn by
// the same client loop, each pair's order swapped from the one before. The
// kernel counts CPU in 10 ms ticks: each batch should be long enough for a
// hundred ticks or more on either side, so that a tick more or less moves a
// batch's figure by 1% at most. Counters: each side's median µs per round
// trip (ours, ref), the median of the pairs' ratios (ours over ref) and the
// fewest ticks a batch of either side took (min_ticks).
void RunCpuPairs(benchmark::State& state, const TCpuSide& ours, const TCpuSide& ref, long batch) {
  double fewest = 1e18;
  auto cpu = [&](const TCpuSide& side) {
    const double start = side.Cpu();
    side.Run(batch);
    const double used = side.Cpu() - start;
    fewest = std::min(fewest, used / bench::TickSeconds());
    return used * 1e6 / static_cast<double>(batch);
  };
  std::vector<double> oursUs, refUs, ratios;
  bool oursFirst = true;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    double a = 0, b = 0;
    if (oursFirst) {
      a = cpu(ours);
      b = cpu(ref);
    } else {
      b = cpu(ref);
      a = cpu(ours);
    }
    oursFirst = !oursFirst;
    oursUs.push_back(a);
    refUs.push_back(b);
    if (b > 0) ratios.push_back(a / b);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["ours"] = Median(oursUs);
  state.counters["ref"] = Median(refUs);
  state.counters["ratio"] = Median(ratios);
  state.counters["min_ticks"] = fewest;
}

constexpr int kCpuPairs = 11;  // pairs of batches of the CPU pairs

// Args: rows, connections. The server CPU of FindKey against GET's.
void BM_FindKeyToRedisCpu(benchmark::State& state) {
  const long rows = state.range(0);
  const int conns = static_cast<int>(state.range(1));
  // 20-40 µs a round trip alone, under 10 µs with 50 connections: 150 ticks or more a batch
  const long batch = conns == 1 ? 80000 : 200000;
  TService& s = ServiceWith(rows);
  TRedis& r = RedisWith(rows);
  TDriver ours(s.Port(), conns, LineReply, "200 ");
  TDriver theirs(r.Port(), conns, RedisReply, "$");
  const auto findKeys = FindKeyRequests(rows), gets = GetRequests(rows);
  // one untimed batch of each: connections, caches and both servers' pages warm
  ours.Run(batch / 4, findKeys);
  theirs.Run(batch / 4, gets);
  RunCpuPairs(state, ProcessSide(ours, s.Pid(), findKeys), ProcessSide(theirs, r.Pid(), gets), batch);
}

// ---------------------------------------------------------------------------
// GetRecords of one record

constexpr long kSmall = 10000;

std::string GetRecordsRequest() {
  return ProviderRequest(xar::tmGetRecords, "prOrdenes", [](xar::TMWBuffer& b) {
    b.AppendFields({Variant(static_cast<int>(xar::taNunca))});
    b.AppendFields({Variant(false)});
    b.AppendField("");
    b.AppendFields({Variant(1)});
    b.AppendFields({Variant(static_cast<int>(ds::grMetaData | ds::grReset))});
    b.AppendField("");
    xar::AppendVariantField(b, false, Variant());
    xar::AppendVariantField(b, false, Variant());
  });
}

void GetRecords(benchmark::State& state, std::uint16_t port) {
  const std::vector<std::string> requests{GetRecordsRequest()};
  TDriver d(port, 1, LineReply, "200 ");
  for (auto _ : state) d.Run(kBatch / 4, requests);
  state.SetItemsProcessed(state.iterations() * (kBatch / 4));
}

void BM_GetRecordsService(benchmark::State& state) { GetRecords(state, ServiceWith(kSmall).Port()); }

void BM_GetRecordsTestServer(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / ("bench_service_csv_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  {
    std::ofstream csv(folder / "Ordenes.csv", std::ios::binary);
    csv << "OrdenTipo*,OrdenNro*,fechaorden,ordenestado\n";
    for (long i = 0; i < kSmall; ++i) csv << "A," << OrdenNro(i) << ",2026-01-01 10:00:00," << kEstados[i % 4] << "\n";
  }
  {
    xar::test::ServerProcess server(folder.string());
    if (server.port == 0) state.SkipWithError("xar-test-server did not start");
    else GetRecords(state, server.port);
  }
  fs::remove_all(folder);
}

// ---------------------------------------------------------------------------
// Opening every cache

constexpr long kLarge = 1000000;

// The statements of the caches' tables, as the module's table queries run them.
std::vector<std::string> CacheStatements() {
  std::vector<std::string> out;
  for (const corvane::TCacheItem& item : corvane::kCacheItems) {
    if (item.Repeat) continue;
    const std::string query = std::string("qu") + item.Table;
    for (const corvane::TServedTable& t : corvane::kADOTables) {
      if (::strcasecmp(t.Query, query.c_str()) != 0) continue;
      std::string sql;
      for (const std::string& line : corvane::TableStatement(t)) sql += line;
      out.push_back(sql);
      break;
    }
  }
  return out;
}

// The service's own time, taken from its log.
void BM_OpenCachesService(benchmark::State& state) {
  TService& s = ServiceWith(kLarge);
  for (auto _ : state) state.SetIterationTime(s.OpenMs() / 1000.0);
  state.counters["caches"] = static_cast<double>(CacheStatements().size());
}

// Every statement fetched with SQLGetData of each column as text into rows in memory.
void BM_OpenCachesPlainOdbc(benchmark::State& state) {
  TService& s = ServiceWith(kLarge);
  const std::vector<std::string> statements = CacheStatements();
  bench::TPlainOdbc odbc(s.Db());
  SQLHSTMT st = odbc.Statement();
  std::vector<std::vector<std::string>> rows;
  long count = 0;
  char buf[4096];
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    count = 0;
    for (const std::string& sql : statements) {
      rows.clear();
      Check(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS), sql.c_str());
      SQLSMALLINT cols = 0;
      SQLNumResultCols(st, &cols);
      while (SQLFetch(st) == SQL_SUCCESS) {
        std::vector<std::string> row(static_cast<std::size_t>(cols));
        for (SQLSMALLINT c = 1; c <= cols; ++c) {
          SQLLEN ind = 0;
          SQLGetData(st, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, buf, sizeof buf, &ind);
          if (ind != SQL_NULL_DATA) row[static_cast<std::size_t>(c - 1)].assign(buf, static_cast<std::size_t>(ind));
        }
        rows.push_back(std::move(row));
        ++count;
      }
      SQLFreeStmt(st, SQL_CLOSE);
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  if (count < kLarge) state.SkipWithError("wrong row count");
  state.counters["statements"] = static_cast<double>(statements.size());
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

// Every statement stepped through SQLite's C interface, every column read.
void BM_OpenCachesStepped(benchmark::State& state) {
  TService& s = ServiceWith(kLarge);
  const std::vector<std::string> statements = CacheStatements();
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, ("attach database '" + s.Db() + "' as vorten_owner").c_str(), nullptr, nullptr, nullptr);
  long count = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    count = 0;
    for (const std::string& sql : statements) {
      int rows = 0;
      benchmark::DoNotOptimize(bench::StepEveryColumn(db, sql.c_str(), &rows));
      count += rows;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  sqlite3_close(db);
  if (count < kLarge) state.SkipWithError("wrong row count");
  state.counters["statements"] = static_cast<double>(statements.size());
}

// ---------------------------------------------------------------------------
// One cache of 1,000,000 rows in the process, against SQLite and Redis

// Resident bytes of a process (0: this one).
double ResidentBytes(pid_t pid = 0) {
  const std::string statm = ReadFile(pid ? "/proc/" + std::to_string(pid) + "/statm" : "/proc/self/statm");
  long size = 0, resident = 0;
  std::sscanf(statm.c_str(), "%ld %ld", &size, &resident);
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// A file with kLarge rows of a table of 20 fields: integers, floats, a
// decimal, texts of 4 to 20 characters and timestamps, a null in ten in
// three fields. Made once per run and removed at exit.
std::string TwentyFieldFile() {
  static const std::string file = [] {
    const std::string f = (fs::temp_directory_path() / ("bench_service_20_" + std::to_string(::getpid()) + ".db")).string();
    sqlite3* s = bench::NewFile(
        f, "pragma journal_mode=off; pragma synchronous=off; create table campos20 (id int primary key, "
           "i1 int, i2 int, i3 int, i4 smallint, i5 bigint, f1 float, f2 float, f3 float, f4 float, "
           "m1 decimal(19,4), s1 varchar(20), s2 varchar(20), s3 varchar(20), s4 varchar(10), s5 varchar(8), "
           "d1 datetime, d2 datetime, d3 datetime, d4 datetime)");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(s, "insert into campos20 values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &st, nullptr);
    std::mt19937 rng(11);
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    for (long i = 0; i < kLarge; ++i) {
      int c = 1;
      sqlite3_bind_int64(st, c++, i);
      for (int k = 0; k < 5; ++k) {
        if (k == 2 && i % 10 == 0) sqlite3_bind_null(st, c++);
        else sqlite3_bind_int64(st, c++, static_cast<long>(rng() % 100000));
      }
      for (int k = 0; k < 4; ++k) sqlite3_bind_double(st, c++, static_cast<double>(rng() % 1000000) / 100.0);
      sqlite3_bind_double(st, c++, static_cast<double>(rng() % 10000000) / 10000.0);
      for (int k = 0; k < 5; ++k) {
        std::string t(4 + rng() % 17, ' ');
        for (char& ch : t) ch = letters[rng() % letters.size()];
        if (k == 3 && i % 10 == 1) sqlite3_bind_null(st, c++);
        else sqlite3_bind_text(st, c++, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
      }
      for (int k = 0; k < 4; ++k) {
        char at[32];
        std::snprintf(at, sizeof at, "2026-%02ld-%02ld %02d:%02ld:00.000", 1 + i % 12, 1 + i % 28, k * 5, i % 60);
        if (k == 1 && i % 10 == 2) sqlite3_bind_null(st, c++);
        else sqlite3_bind_text(st, c++, at, -1, SQLITE_TRANSIENT);
      }
      if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(s));
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(s, "commit", nullptr, nullptr, nullptr);
    sqlite3_close(s);
    std::atexit([] { fs::remove(TwentyFieldFile()); });
    return f;
  }();
  return file;
}

// Arg 0: the orders table of the service's database; 1: the table of 20 fields.
struct TCacheTable {
  std::string file, table;
};
TCacheTable CacheTable(long arg) {
  if (arg == 0) return {ServiceWith(kLarge).Db(), "ordenes"};
  return {TwentyFieldFile(), "campos20"};
}

// The cache as the service builds it: the module's query over the embedded
// default, its provider and a client dataset handed the records in the
// process. Reports the growth of resident memory per row while it is open.
struct TOpened {
  double seconds = 0, perRow = 0;
  long rows = 0;
  bool kept = false;  // the query kept its rows
};
TOpened OpenCacheOnce(const TCacheTable& t) {
  TOpened o;
  {
    db::TADOQuery query(nullptr);
    query.ConnectionString = db::OleDbToOdbc("Provider=SQLite;Data Source=" + t.file);
    query.CommandText = "select * from vorten_owner." + t.table;
    ds::TDataSetProvider provider;
    provider.Name = "pr" + t.table;
    provider.DataSet = &query;
    ds::TLocalAppServer server;
    server.AddProvider(&provider);
    ds::TClientDataSet cache;
    cache.ProviderName = provider.Name;
    cache.AppServer = &server;
    const double before = ResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    cache.Open();
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.rows = cache.RecordCount();
    o.perRow = (ResidentBytes() - before) / static_cast<double>(o.rows);
    o.kept = query.Active();
  }
  return o;
}

void BM_OpenCache(benchmark::State& state) {
  const TCacheTable t = CacheTable(state.range(0));
  TOpened o;
  for (auto _ : state) {
    o = OpenCacheOnce(t);
    state.SetIterationTime(o.seconds);
    if (o.kept) state.SkipWithError("the query kept its rows");
  }
  if (o.rows != kLarge) state.SkipWithError("wrong row count");
  state.counters["bytes_per_row"] = o.perRow;
}

// The cache opened and its `select *` stepped in turn, each pair's order
// swapped: counters ours and ref (opens and steps a second, medians) and
// ratio (the median of the pairs' step time over open time).
void BM_OpenCacheToStep(benchmark::State& state) {
  const TCacheTable t = CacheTable(state.range(0));
  sqlite3* db = nullptr;
  sqlite3_open_v2(t.file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  const std::string sql = "select * from " + t.table;
  auto step = [&] {
    int rows = 0;
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(bench::StepEveryColumn(db, sql.c_str(), &rows));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<double> opens, steps, ratios;
  bool openFirst = true;
  for (auto _ : state) {
    double a = 0, b = 0;
    if (openFirst) {
      a = OpenCacheOnce(t).seconds;
      b = step();
    } else {
      b = step();
      a = OpenCacheOnce(t).seconds;
    }
    openFirst = !openFirst;
    opens.push_back(1 / a);
    steps.push_back(1 / b);
    ratios.push_back(b / a);
    state.SetIterationTime(a + b);
  }
  sqlite3_close(db);
  state.counters["ours"] = Median(opens);
  state.counters["ref"] = Median(steps);
  state.counters["ratio"] = Median(ratios);
}

// `select *` of the same rows stepped through SQLite's C interface, every column read.
void BM_StepTable(benchmark::State& state) {
  const TCacheTable t = CacheTable(state.range(0));
  sqlite3* db = nullptr;
  sqlite3_open_v2(t.file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  const std::string sql = "select * from " + t.table;
  int rows = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(bench::StepEveryColumn(db, sql.c_str(), &rows));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  sqlite3_close(db);
  if (rows != kLarge) state.SkipWithError("wrong row count");
  // the table's share of the file
  sqlite3* f = nullptr;
  sqlite3_open_v2(t.file.c_str(), &f, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(f, ("select sum(pgsize) from dbstat where name = '" + t.table + "'").c_str(), -1, &st,
                         nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    state.counters["file_bytes_per_row"] = sqlite3_column_double(st, 0) / static_cast<double>(kLarge);
  sqlite3_finalize(st);
  sqlite3_close(f);
}

// The same rows in a fresh redis-server, one HSET a row (field names and
// values as text), on loopback: the growth of its resident memory per row.
void BM_RedisHashes(benchmark::State& state) {
  const TCacheTable t = CacheTable(state.range(0));
  double perRow = 0;
  for (auto _ : state) {
    TRedis redis(0);
    const double before = ResidentBytes(redis.Pid());
    sqlite3* db = nullptr;
    sqlite3_open_v2(t.file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, ("select * from " + t.table).c_str(), -1, &st, nullptr);
    const int cols = sqlite3_column_count(st);
    TDriver load(redis.Port(), 50, RedisReply, ":");
    std::vector<std::string> sets;
    auto bulk = [](const std::string& v) { return "$" + std::to_string(v.size()) + "\r\n" + v + "\r\n"; };
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; sqlite3_step(st) == SQLITE_ROW; ++i) {
      std::string cmd, args;
      int n = 2;
      for (int c = 0; c < cols; ++c) {
        const unsigned char* v = sqlite3_column_text(st, c);
        if (!v) continue;  // a null is an absent field
        args += bulk(sqlite3_column_name(st, c)) + bulk(reinterpret_cast<const char*>(v));
        n += 2;
      }
      sets.push_back("*" + std::to_string(n) + "\r\n" + bulk("HSET") + bulk(t.table + ":" + std::to_string(i)) + args);
      if (sets.size() == 10000) {
        load.Run(static_cast<long>(sets.size()), sets);
        sets.clear();
      }
    }
    if (!sets.empty()) load.Run(static_cast<long>(sets.size()), sets);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    sqlite3_finalize(st);
    sqlite3_close(db);
    perRow = (ResidentBytes(redis.Pid()) - before) / static_cast<double>(kLarge);
  }
  state.counters["bytes_per_row"] = perRow;
}

// FindKey on the large cache against a small one, each on a service of its
// own (the small one started for this case): both sizes under the same load.
void BM_FindKeyLargeToSmall(benchmark::State& state) {
  const int conns = static_cast<int>(state.range(0));
  TService& large = ServiceWith(kLarge);
  static std::unique_ptr<TService> small;
  if (!small) small = std::make_unique<TService>(kSmall, "_paired");
  TDriver onLarge(large.Port(), conns, LineReply, "200 ");
  TDriver onSmall(small->Port(), conns, LineReply, "200 ");
  RunPairs(state, onLarge, FindKeyRequests(kLarge), "large_per_s", onSmall, FindKeyRequests(kSmall), "small_per_s");
}

constexpr int kJournalPairs = 11;

// Arg: connections. ApplyUpdates of one new order with the journal on
// against SET into a redis-server flushing its append-only file on every
// write, batch against batch in turn (RunPairs): both wait on the same disk.
// Batches of 400 round trips at 1 connection, 125 a connection above.
// Counters: each side's median round trips per second (ours, ref), ratio.
void BM_ApplyInsertToRedisAlways(benchmark::State& state) {
  const int conns = static_cast<int>(state.range(0));
  const long batch = conns == 1 ? 400 : 125L * conns;
  const fs::path dir = fs::temp_directory_path() / ("bench_service_aofp_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    TService s(10000, "_paired_on", true, 2);
    TRedis redis(0, dir.string());
    static long next = 1000000;
    const auto inserts = InsertRequests(next, batch * kJournalPairs);
    std::vector<std::string> sets;
    for (long i = 0; i < batch * kJournalPairs; ++i) {
      const std::string key = "B:" + OrdenNro(next + i), value = "|pendiente";
      sets.push_back("*3\r\n$3\r\nSET\r\n$" + std::to_string(key.size()) + "\r\n" + key + "\r\n$" +
                     std::to_string(value.size()) + "\r\n" + value + "\r\n");
    }
    next += batch * kJournalPairs;
    TDriver ours(s.Port(), conns, LineReply, "200 ");
    TDriver theirs(redis.Port(), conns, RedisReply, "+OK");
    RunPairs(state, ours, inserts, "ours", theirs, sets, "ref", batch);
  }
  fs::remove_all(dir);
}

// The order with key (Kind, number) and the values its stream requests give it.
std::vector<Variant> StreamOrder(const char* kind, long number) {
  return {Variant(kind), Variant(OrdenNro(number)), Variant(rtl::EncodeDateTime(2026, 3, 1, 10, 0, 0, 0)),
          Variant("pendiente")};
}

// The ApplyUpdates request that deletes the order of StreamOrder.
std::string StreamDeleteRequest(const char* kind, long number) {
  ds::TClientDataSet d;
  for (const TInsertField& f : kOrderFields) d.FieldDefs.Add(f.Name, f.Type, f.Size);
  d.CreateDataSet();
  d.AppendRecord(StreamOrder(kind, number));
  d.MergeChangeLog();
  d.Delete();
  return ApplyUpdatesRequest("prOrdenes", d);
}

// The service thread of a corvane process (by its name, else the busiest
// one over the warm-up) and its CPU seconds a request over Warm(n).
std::pair<pid_t, double> ServiceThread(pid_t pid, long n, const std::function<void(long)>& warm) {
  pid_t tid = bench::ThreadNamed(pid, "srvComun");
  const double before = tid > 0 ? bench::TaskCpuSeconds(pid, tid) : 0;
  warm(n);
  if (tid <= 0) tid = bench::BusiestThread(pid);
  if (tid <= 0) throw std::runtime_error("no service thread found");
  return {tid, (bench::TaskCpuSeconds(pid, tid) - before) / static_cast<double>(n)};
}

// One stream a connection, each inserting an order after every key of the
// cache (kind "C") and deleting it again, over and over: the cache keeps
// its size however long the run.
std::vector<std::vector<std::string>> InsertDeleteStreams(int conns) {
  std::vector<std::vector<std::string>> out;
  for (long c = 0; c < conns; ++c)
    out.push_back({InsertRequest("prOrdenes", kOrderFields, StreamOrder("C", c)), StreamDeleteRequest("C", c)});
  return out;
}

// Arg: connections. The service thread's CPU per apply with an orders
// cache of 1,000,000 rows against one of 10,000, each on a service of its
// own (journal on, saved every 2 s), batch against batch in turn
// (RunCpuPairs): applies of one order inserted after the last key or
// deleted again (InsertDeleteStreams). The service thread is found by its
// name, else as the busiest thread of the warm-up; a batch lasts about 2 s
// of its CPU (sized from the warm-up), 200 ticks. Counters: ours (1,000,000 rows)
// and ref (10,000) in µs an apply, their ratio, min_ticks, batch.
void BM_ApplyCpuLargeToSmall(benchmark::State& state) {
  const int conns = static_cast<int>(state.range(0));
  TService large(kLarge, "_cpu", true, 2), small(kSmall, "_cpu", true, 2);
  const auto streams = InsertDeleteStreams(conns);
  TDriver onLarge(large.Port(), conns, LineReply, "200 "), onSmall(small.Port(), conns, LineReply, "200 ");
  auto serviceThread = [&](TService& s, TDriver& d) {
    return ServiceThread(s.Pid(), 4000, [&](long n) { d.RunStreams(n, streams); });
  };
  const auto [largeTid, largeCost] = serviceThread(large, onLarge);
  const auto [smallTid, smallCost] = serviceThread(small, onSmall);
  const double cheapest = std::max(std::min(largeCost, smallCost), 1e-6);
  const long batch = std::clamp(static_cast<long>(2.0 / cheapest), 10000L, 400000L);
  auto side = [&](TService& s, pid_t tid, TDriver& d) {
    return TCpuSide{[&d, &streams](long n) { d.RunStreams(n, streams); },
                    [pid = s.Pid(), tid] { return bench::TaskCpuSeconds(pid, tid); }};
  };
  RunCpuPairs(state, side(large, largeTid, onLarge), side(small, smallTid, onSmall), batch);
  state.counters["batch"] = static_cast<double>(batch);
  // each connection's order is in the cache exactly when its last apply inserted it
  for (auto [s, d] : {std::pair<TService*, TDriver*>{&large, &onLarge}, {&small, &onSmall}})
    for (int c = 0; c < conns; ++c)
      if (KeyFound(s->Port(), FindKeyRequest("C", OrdenNro(c))) != (d->Drawn(static_cast<std::size_t>(c)) % 2 == 1))
        state.SkipWithError("the cache does not hold what the applies left");
}

// Arg: connections. ApplyUpdates of one new order into a cache of
// 1,000,000 orders, its key between two existing ones (an existing number
// with a digit more), against one after the last key (kind "B", numbers
// rising), batch against batch in turn on the same service (journal on,
// saved every 2 s), each side on connections of its own. Counters: each
// side's median applies a second (ours: between, ref: after the last), the
// median of the pairs' ratios, and each side's CPU of the service thread
// an apply over its 11 batches (ours_cpu_us, ref_cpu_us, cpu_ticks).
void BM_InsertBetweenToAfterLast(benchmark::State& state) {
  const int conns = static_cast<int>(state.range(0));
  constexpr long kBetweenBatch = 4000;
  constexpr long kTotal = kBetweenBatch * (kJournalPairs + 1);
  TService s(kLarge, "_between", true, 2);
  // 7,919 is prime to 1,000,000: the numbers are distinct and spread over the whole cache
  const auto between = OrderInserts("A", kTotal, [](long i) { return OrdenNro((i * 7919 + 13) % kLarge) + "5"; });
  const auto afterLast = InsertRequests(kLarge, kTotal);
  TDriver onBetween(s.Port(), conns, LineReply, "200 "), onAfterLast(s.Port(), conns, LineReply, "200 ");
  // one untimed batch of each: connections and the flush of the journal warm
  const pid_t tid = ServiceThread(s.Pid(), kBetweenBatch, [&](long n) { onBetween.Run(n, between); }).first;
  onAfterLast.Run(kBetweenBatch, afterLast);
  RunPairs(state, onBetween, between, "ours", onAfterLast, afterLast, "ref", kBetweenBatch,
           [pid = s.Pid(), tid] { return bench::TaskCpuSeconds(pid, tid); });
}

// Round trips grouped by size so that each server starts once per size.
BENCHMARK(BM_ApplyInsert)
    ->Args({1, 1})->Args({0, 1})->Args({1, 16})->Args({0, 16})
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_RedisSetAlways)
    ->Args({1, 1})->Args({0, 1})->Args({1, 16})->Args({0, 16})
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ApplyInsertToRedisAlways)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kJournalPairs);
BENCHMARK(BM_InsertBetweenToAfterLast)->Arg(16)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kJournalPairs);
BENCHMARK(BM_ApplyCpuLargeToSmall)->Arg(16)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(BM_ReplayAfterKill)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ReplayWithARefusal)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ReplayPeakMemory)->Arg(3656)->Arg(7312)->Arg(20560)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ReplayPeakMemoryNarrow)->Arg(8050)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_FindKey)->Args({kSmall, 1})->Args({kSmall, 50})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GetRecordsService)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GetRecordsTestServer)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RedisGet)->Args({kSmall, 1})->Args({kSmall, 50})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FindKeyToRedis)->Args({kSmall, 1})->Args({kSmall, 50})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kPairs);
BENCHMARK(BM_FindKey)->Args({kLarge, 1})->Args({kLarge, 50})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OpenCachesService)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_OpenCachesPlainOdbc)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_OpenCachesStepped)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_OpenCache)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_OpenCacheToStep)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(BM_StepTable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_RedisHashes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_RedisGet)->Args({kLarge, 1})->Args({kLarge, 50})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FindKeyToRedis)->Args({kLarge, 1})->Args({kLarge, 50})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kPairs);
BENCHMARK(BM_FindKeyToRedisCpu)->Args({kLarge, 1})->Args({kLarge, 50})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kCpuPairs);
BENCHMARK(BM_FindKeyLargeToSmall)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kPairs);

}  // namespace
