// Application server over loopback: round trips of a small request (one
// client; 50 clients at once) beside a plain asio echo server answering lines
// of the same size, an apply through a provider with and without a reader,
// the time one refresh takes to reach 200 registered clients, and the
// memory 1,000 clients holding unfinished lines of 1 MB make the server take
// (goal: under its input bound plus 64 MiB).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvane/framework/RequestBroker.h"
#include "corvane/framework/XARAppServer.h"
#include "corvane/framework/XARProvider.h"
#include "platform/dataset/DataPacket.h"

namespace {

const std::string kRecord = std::string("\x7F\x12\x14") + "hola" + "\x12\x14\x14";
const std::string kRequest = "ECHO " + kRecord + "\r\n";

// Blocking loopback client.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  }
  ~Client() { ::close(fd_); }
  void Send(const std::string& s) {
    if (::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(s.size())) std::abort();
  }
  std::string ReadLine() {
    for (;;) {
      auto p = in_.find('\n');
      if (p != std::string::npos) {
        std::string l = in_.substr(0, p + 1);
        in_.erase(0, p + 1);
        return l;
      }
      char b[4096];
      ssize_t n = ::recv(fd_, b, sizeof b, 0);
      if (n <= 0) std::abort();
      in_.append(b, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string in_;
};

// The reference: a one-thread asio server that sends every line back.
class EchoServer {
 public:
  EchoServer() : acceptor_(io_) {
    asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.bind(ep);
    acceptor_.listen(128);
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~EchoServer() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }

 private:
  struct Session : std::enable_shared_from_this<Session> {
    explicit Session(asio::ip::tcp::socket s) : socket(std::move(s)) {}
    void Read() {
      asio::async_read_until(socket, asio::dynamic_buffer(in), '\n',
                             [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                               if (ec) return;
                               self->out = self->in.substr(0, n);
                               self->in.erase(0, n);
                               asio::async_write(self->socket, asio::buffer(self->out),
                                                 [self](const asio::error_code& ec2, std::size_t) {
                                                   if (!ec2) self->Read();
                                                 });
                             });
    }
    asio::ip::tcp::socket socket;
    std::string in, out;
  };
  void Accept() {
    acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket s) {
      if (!ec) {
        s.set_option(asio::ip::tcp::no_delay(true));
        std::make_shared<Session>(std::move(s))->Read();
      }
      Accept();
    });
  }
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

class TSObjEcho : public xar::TServerObject {
 public:
  std::string ClassName() const override { return "TSObjEcho"; }
  std::unique_ptr<xar::TServerObject> NewInstance() const override { return std::make_unique<TSObjEcho>(); }
  void Execute() override { ResponseBuffer.SetDataBuffer(RequestBuffer.DataBuffer()); }
};

// REG: registers the caller's dataset on prAgentes with the mode "always".
class TSObjReg : public xar::TServerObject {
 public:
  std::string ClassName() const override { return "TSObjReg"; }
  std::unique_ptr<xar::TServerObject> NewInstance() const override { return std::make_unique<TSObjReg>(); }
  void Execute() override {
    static_cast<xar::TXARAppServer*>(Server)->RegisterConnection("dmCache.cdAgentes", "prAgentes", false,
                                                                 xar::taSiempre, "", false, "", Client, "");
  }
};

struct AppServer {
  AppServer() {
    broker.AddServerObject(echo);
    broker.AddServerObject(reg);
    server.Addr = "127.0.0.1";
    server.Port = "0";
    server.Banner = "Bienvenido al servidor de datos comunes";
    // 50 clients connect at once: a backlog of 5 would let the kernel drop some.
    server.ListenBacklog = 128;
    server.RequestBroker = &broker;
    server.Start();
  }
  TSObjEcho echo;
  TSObjReg reg;
  xar::TRequestBroker broker;
  xar::TXARAppServer server;
};

// One server of each kind for every run; made once, by whichever thread comes first.
EchoServer& TheEchoServer() {
  static EchoServer s;
  return s;
}
AppServer& TheAppServer() {
  static AppServer s;
  return s;
}

void BM_EchoServer(benchmark::State& state) {
  Client c(TheEchoServer().Port());
  for (auto _ : state) {
    c.Send(kRequest);
    benchmark::DoNotOptimize(c.ReadLine());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AppServer(benchmark::State& state) {
  Client c(TheAppServer().server.LocalPort());
  c.ReadLine();  // banner
  for (auto _ : state) {
    c.Send(kRequest);
    benchmark::DoNotOptimize(c.ReadLine());
  }
  state.SetItemsProcessed(state.iterations());
}

// One refresh of a provider read by 200 clients (mode "always"): from the
// call until the last client has its datagram. Arg: refresh thread off/on.
void BM_RefreshFanOut200(benchmark::State& state) {
  AppServer s;
  s.server.SetRefreshActive(state.range(0) != 0);
  const int kClients = 200;
  const std::string reg = "REG " + kRecord + "\r\n";
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Client>(s.server.LocalPort()));
    clients.back()->ReadLine();  // banner
    clients.back()->Send(reg);
    clients.back()->ReadLine();
  }
  for (auto _ : state) {
    s.server.RefreshProvider("prAgentes", "dmOtro.cdAgentes", "", "", rtl::Variant(), false);
    for (auto& c : clients) benchmark::DoNotOptimize(c->ReadLine());
  }
  state.SetItemsProcessed(state.iterations() * kClients);
  s.server.SetRefreshActive(false);
}

// One modify of a 10-field record applied through a provider over a
// dataset of 100 rows (finding the record is not what is measured), its
// refresh pushed. Arg 0: nobody reads the
// provider; 1: one client does (its datagram written to nowhere).
void BM_ProviderApply(benchmark::State& state) {
  auto define = [](ds::TDataSet& d) {
    d.FieldDefs.Add("ID", ds::ftInteger).ProviderFlags |= ds::pfInKey;
    for (int k = 1; k < 10; ++k) d.FieldDefs.Add("F" + std::to_string(k), ds::ftString, 20);
  };
  ds::TDataSet cache;
  cache.Name = "cdAgentes";
  define(cache);
  cache.CreateDataSet();
  for (int id = 0; id < 100; ++id) {
    std::vector<rtl::Variant> row{id};
    for (int k = 1; k < 10; ++k) row.emplace_back("valor " + std::to_string(k));
    cache.AppendRecord(row);
  }
  ds::TDataSet client;
  define(client);
  client.CreateDataSet();
  std::vector<rtl::Variant> row{50};
  for (int k = 1; k < 10; ++k) row.emplace_back("valor " + std::to_string(k));
  client.AppendRecord(row);
  client.LogChanges = true;
  client.Edit();
  client.FieldByName("F3")->SetAsString("nuevo");
  client.Post();
  const rtl::Variant delta = ds::PacketToVariant(ds::WriteDeltaPacket(client));

  rtl::TComponent form{nullptr};
  xar::TXARAppServer server;
  std::size_t bytes = 0;
  server.Container().SendDatagram = [&](xar::TClientWSocket&, const std::string&, const std::string& data) {
    bytes += data.size();
  };
  if (state.range(0))
    server.RegisterConnection("dm.cd", "prAgentes", false, xar::taSoloCambios, "", false, "",
                              std::make_shared<xar::TClientWSocket>(nullptr, "10.0.0.1", "2"), "");
  auto* provider = new xar::TXARProvider(&form);
  provider->SetName("prAgentes");
  provider->DataSet = &cache;
  provider->ResolveToDataSet = true;
  provider->SetAppServer(&server);
  for (auto _ : state) {
    int errors = 0;
    rtl::Variant owner;
    provider->ApplyUpdates(delta, -1, errors, owner);
    server.Container().ProcessQueue();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["pushed_bytes"] = static_cast<double>(bytes);
}

// Peak resident memory of this process since the last reset, in bytes.
long long PeakRss() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return 0;
}

void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// 1,000 clients each send 1 MB of a line that never ends; a normal client's
// round trip is timed after every 100 of them. Counters: the peak resident
// memory of the process over the run, the input bound, the slowest round trip.
void BM_UnfinishedLines1000(benchmark::State& state) {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = std::max<rlim_t>(lim.rlim_cur, std::min<rlim_t>(lim.rlim_max, 4096));
  ::setrlimit(RLIMIT_NOFILE, &lim);
  const std::string line(1 << 20, 'u');
  double peak = 0, slowest = 0;
  std::size_t bound = 0;
  for (auto _ : state) {
    AppServer s;
    bound = s.server.MaxInputBytes;
    Client normal(s.server.LocalPort());
    normal.ReadLine();  // banner
    ResetPeakRss();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 1000; ++i) {
      clients.push_back(std::make_unique<Client>(s.server.LocalPort()));
      clients.back()->Send(line);
      if (i % 100 == 99) {
        auto t0 = std::chrono::steady_clock::now();
        normal.Send(kRequest);
        benchmark::DoNotOptimize(normal.ReadLine());
        slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      }
    }
    normal.Send(kRequest);
    benchmark::DoNotOptimize(normal.ReadLine());
    peak = static_cast<double>(PeakRss());
  }
  state.counters["peak_rss_MiB"] = peak / (1 << 20);
  state.counters["bound_MiB"] = static_cast<double>(bound) / (1 << 20);
  state.counters["slowest_echo_ms"] = slowest * 1000;
}

}  // namespace

BENCHMARK(BM_EchoServer)->UseRealTime();
BENCHMARK(BM_AppServer)->UseRealTime();
BENCHMARK(BM_EchoServer)->Threads(50)->UseRealTime();
BENCHMARK(BM_AppServer)->Threads(50)->UseRealTime();
BENCHMARK(BM_ProviderApply)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefreshFanOut200)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnfinishedLines1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
