#include "brevik/service/fakemc/FakeMC.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace brevik {

namespace {

// Longest line kept; the rest of a longer line is recorded cut.
constexpr std::size_t kMaxLinea = 1 << 20;

// A field of a fixed-position line. It is empty when the line is too short to reach desde, and cut
// short at the line's end.
std::string Campo(const std::string& s, std::size_t desde, std::size_t largo) {
  return desde < s.size() ? s.substr(desde, largo) : std::string();
}

// Cuts or pads with spaces to exactly ancho. For example, Ajustar("12", 5) gives "12   ".
std::string Ajustar(const std::string& s, std::size_t ancho) {
  std::string r = s.substr(0, ancho);
  r.resize(ancho, ' ');
  return r;
}

bool EnviarTodo(int fd, const std::string& b) {
  std::size_t hecho = 0;
  while (hecho < b.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE. A partial
    // write loops on the rest.
    ssize_t n = ::send(fd, b.data() + hecho, b.size() - hecho, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    hecho += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

struct TFakeMC::TConexionMC {
  explicit TConexionMC(int f) : fd(f) {}
  // The descriptor is closed only when the last holder of the connection lets go.
  ~TConexionMC() { ::close(fd); }
  void Cerrar() {
    rtl::TMutexLock g(lock);
    // Shutdown rather than close wakes the reader's recv with 0 while the descriptor stays valid
    // for its other holders.
    if (!cerrada) ::shutdown(fd, SHUT_RDWR);
    cerrada = true;
  }
  bool Enviar(const std::string& b) {
    rtl::TMutexLock g(lock);
    // Holding the lock over the whole write keeps the reader, the delay thread and the test from
    // interleaving lines. After Cerrar, nothing is written.
    return !cerrada && EnviarTodo(fd, b);
  }
  const int fd;
  rtl::TMutex lock;  // orders writes too
  bool cerrada GUARDED_BY(lock) = false;
  int lineas = 0;  // lines received (under TFakeMC::FLock)
};

TFakeMC::~TFakeMC() {
  Stop();
}

std::string TFakeMC::Mensaje(const std::string& Codigo, const std::string& Fecha,
                             const std::string& Secuencia, const std::string& Cuerpo, const std::string& MAO,
                             const std::string& Hora) {
  // Header fields at fixed offsets: length 0-3, MAO 4-9, date 10-15, time 16-21, sequence 22-26,
  // code 27-30. Campo reads the same offsets.
  std::string resto = Ajustar(MAO, 6) + Ajustar(Fecha, 6) + Ajustar(Hora, 6) + Ajustar(Secuencia, 5) +
                      Ajustar(Codigo, 4) + Cuerpo;
  char largo[16];
  // The length counts its own 4 digits. An empty body gives a 27-character rest, so the header
  // reads "0031".
  std::snprintf(largo, sizeof largo, "%4.4d", static_cast<int>(resto.size() + 4));
  return largo + resto;
}

std::string TFakeMC::Layout(const std::string& CodReg, const std::string& Fecha, const std::string& Secuencia,
                            char Rechazo, const std::string& Texto, const std::string& CodigoRechazo) {
  const std::string sinTexto = "125LST";
  const bool es7000 = CodReg == "7000";
  // The 58-character text is left out for rejection letters in "125LST", except for code 7000.
  const bool conTexto = !(sinTexto.find(Rechazo) != std::string::npos && !es7000);
  const bool conCodigo =
      Rechazo == '3' || Rechazo == '6' || (Rechazo == 'N' && (CodReg == "0516" || CodReg == "2101"));
  std::string cuerpo =
      Ajustar(CodReg, 4) + Ajustar(Fecha, 6) + Ajustar(Secuencia, 5) + std::string(1, Rechazo);
  if (conTexto) cuerpo += Ajustar(Texto, 58);
  if (conCodigo) cuerpo += Ajustar(CodigoRechazo, 2);
  return Mensaje("7020", Fecha, "00000", cuerpo);
}

uint16_t TFakeMC::Start(uint16_t Port) {
  FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FListen < 0) throw std::runtime_error("socket");
  int uno = 1;
  ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
  // Set on the listener before listen, for the sockets it accepts.
  if (TamRecepcion > 0) ::setsockopt(FListen, SOL_SOCKET, SO_RCVBUF, &TamRecepcion, sizeof TamRecepcion);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(Port);
  if (::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListen, 16) != 0) {
    ::close(FListen);
    FListen = -1;
    throw std::runtime_error("no se puede escuchar en el puerto " + std::to_string(Port));
  }
  socklen_t len = sizeof a;
  ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
  // With Port 0 the system picks the port, and this reads back which one.
  FPort = ntohs(a.sin_port);
  FAceptador = std::thread([this] { Aceptar(); });
  FDemorador = std::thread([this] { Demorados(); });
  return FPort;
}

void TFakeMC::Stop() {
  // Not started or already stopped. The destructor calls this too.
  if (FListen < 0) return;
  std::vector<std::thread> lectores;
  {
    rtl::TMutexLock g(FLock);
    FParar = true;
    FCond.NotifyAll();
    FCondDemoras.NotifyAll();
    for (auto& c : FConexiones) c->Cerrar();
  }
  ::shutdown(FListen, SHUT_RDWR);
  if (FAceptador.joinable()) FAceptador.join();
  if (FDemorador.joinable()) FDemorador.join();
  {
    rtl::TMutexLock g(FLock);
    // Taken only after the acceptor is joined, so no reader can be added afterwards. The readers
    // are joined without FLock, which each one takes on its way out.
    lectores = std::move(FLectores);
  }
  for (auto& t : lectores) t.join();
  rtl::TMutexLock g(FLock);
  FConexiones.clear();
  // Held and delayed answers that were never sent are dropped.
  FRetenidas.clear();
  FDemorados.clear();
  ::close(FListen);
  FListen = -1;
}

void TFakeMC::Aceptar() {
  for (;;) {
    int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    int uno = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
    auto con = std::make_shared<TConexionMC>(fd);
    rtl::TMutexLock g(FLock);
    // A connection accepted while Stop runs is not kept, so its descriptor closes when con goes.
    if (FParar) return;
    FConexiones.push_back(con);
    // Counts every accepted connection, including ones since closed.
    ++FAceptadas;
    FLectores.emplace_back([this, con] { Leer(con); });
    FCond.NotifyAll();
  }
}

void TFakeMC::Leer(std::shared_ptr<TConexionMC> Con) {
  std::string buffer;
  char buf[4096];
  for (;;) {
    if (FPausa.load()) {
      rtl::TMutexLock g(FLock);
      // The pause is checked before each recv, so unread bytes stay in the socket meanwhile.
      FCond.Wait(FLock, [this]() REQUIRES(FLock) { return !FPausa.load() || FParar; });
    }
    ssize_t n = ::recv(Con->fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(buf, static_cast<std::size_t>(n));
    std::size_t lf;
    while ((lf = buffer.find('\n')) != std::string::npos) {
      std::string linea = buffer.substr(0, lf);
      buffer.erase(0, lf + 1);
      bool cerrar;
      TRespuesta r;
      {
        rtl::TMutexLock g(FLock);
        FLineas.push_back(linea);
        ++Con->lineas;
        // The Nth line is recorded but not answered. N of 0 or less never closes.
        cerrar = FCerrarTras > 0 && Con->lineas >= FCerrarTras;
        auto it = FReglas.find(Campo(linea, 27, 4));
        // The rule is copied, so SetRespuesta can change it while this answer is made.
        r = it != FReglas.end() ? it->second : FPorDefecto;
        FCond.NotifyAll();
      }
      if (cerrar) {
        Con->Cerrar();
        // Only the line loop ends here. The next recv then returns 0.
        break;
      }
      Responder(Con, linea, std::move(r));
    }
    // Keeps the buffer bounded when no line feed comes. Bytes beyond kMaxLinea are dropped.
    if (buffer.size() > kMaxLinea) buffer.resize(kMaxLinea);
  }
  Con->Cerrar();
  rtl::TMutexLock g(FLock);
  for (auto it = FConexiones.begin(); it != FConexiones.end(); ++it)
    if (*it == Con) {
      FConexiones.erase(it);
      break;
    }
  // Wakes EsperarSinConexiones.
  FCond.NotifyAll();
}

void TFakeMC::Responder(const std::shared_ptr<TConexionMC>& Con, const std::string& Linea, TRespuesta R) {
  const std::string codigo = Campo(Linea, 27, 4);
  const std::string fecha = Campo(Linea, 10, 6);
  const std::string secuencia = Campo(Linea, 22, 5);
  TEnvio e;
  e.Con = Con;
  e.R = std::move(R);
  if (!e.R.Responder) return;
  // Anything held, delayed, split or with items takes the path below.
  if (!e.R.Retener && e.R.DemoraMs <= 0 && e.R.Items.empty() && !e.R.Partir) {
    // The common case: one layout, written at once.
    Con->Enviar(Layout(codigo, fecha, secuencia, e.R.Rechazo, e.R.Texto, e.R.CodigoRechazo) + "\n");
    return;
  }
  for (const auto& item : e.R.Items)
    e.Lineas.push_back(Mensaje(item.Codigo, fecha, secuencia, item.Cuerpo) + "\n");
  e.Lineas.push_back(Layout(codigo, fecha, secuencia, e.R.Rechazo, e.R.Texto, e.R.CodigoRechazo) + "\n");
  {
    rtl::TMutexLock g(FLock);
    // Holding takes precedence over a delay.
    if (e.R.Retener) {
      FRetenidas.push_back(std::move(e));
      FCond.NotifyAll();
      return;
    }
    if (e.R.DemoraMs > 0) {
      auto cuando = std::chrono::steady_clock::now() + std::chrono::milliseconds(e.R.DemoraMs);
      FDemorados.emplace(cuando, std::move(e));
      FCondDemoras.NotifyAll();
      return;
    }
  }
  Despachar(e);
}

void TFakeMC::Despachar(const TEnvio& E) {
  // Joined wins over split: all lines go in one write.
  if (E.R.Juntar) {
    std::string todo;
    for (const auto& l : E.Lineas) todo += l;
    E.Con->Enviar(todo);
    return;
  }
  for (const auto& l : E.Lineas) {
    if (E.R.Partir && l.size() > 1) {
      E.Con->Enviar(l.substr(0, l.size() / 2));
      // A pause so that the two halves reach the peer in separate reads.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      E.Con->Enviar(l.substr(l.size() / 2));
    } else {
      E.Con->Enviar(l);
    }
  }
}

void TFakeMC::Demorados() {
  rtl::TMutexLock g(FLock);
  while (!FParar) {
    if (FDemorados.empty()) {
      FCondDemoras.Wait(FLock);
      continue;
    }
    auto primero = FDemorados.begin()->first;
    if (FCondDemoras.WaitUntil(FLock, primero)) continue;
    // Every due entry is sent in time order, with FLock released while writing so that the readers
    // are not blocked.
    while (!FDemorados.empty() && FDemorados.begin()->first <= std::chrono::steady_clock::now()) {
      TEnvio e = std::move(FDemorados.begin()->second);
      FDemorados.erase(FDemorados.begin());
      g.Unlock();
      Despachar(e);
      g.Lock();
    }
  }
}

void TFakeMC::SetRespuesta(const std::string& Codigo, const TRespuesta& R) {
  rtl::TMutexLock g(FLock);
  FReglas[Codigo] = R;
}

void TFakeMC::SetRespuestaPorDefecto(const TRespuesta& R) {
  rtl::TMutexLock g(FLock);
  FPorDefecto = R;
}

void TFakeMC::PausarLectura(bool Pausa) {
  rtl::TMutexLock g(FLock);
  FPausa.store(Pausa);
  FCond.NotifyAll();
}

void TFakeMC::CerrarTrasLineas(int N) {
  rtl::TMutexLock g(FLock);
  // Counts lines from each connection's first, including connections already open.
  FCerrarTras = N;
}

int TFakeMC::LiberarRetenidas() {
  std::vector<TEnvio> r;
  {
    rtl::TMutexLock g(FLock);
    r = std::move(FRetenidas);
    // The queue is left empty for new held answers. They are sent outside the lock.
    FRetenidas.clear();
  }
  for (const auto& e : r) Despachar(e);
  return static_cast<int>(r.size());
}

bool TFakeMC::EsperarRetenidas(int N, int TimeOutMs) {
  rtl::TMutexLock g(FLock);
  return FCond.WaitFor(FLock, std::chrono::milliseconds(TimeOutMs),
                       [&]() REQUIRES(FLock) { return static_cast<int>(FRetenidas.size()) >= N; });
}

bool TFakeMC::Enviar(const std::string& Bytes) {
  std::vector<std::shared_ptr<TConexionMC>> cons;
  {
    rtl::TMutexLock g(FLock);
    cons = FConexiones;
  }
  bool alguna = false;
  // Enviar comes first so that every connection is written even after one succeeds. The result is
  // true when any write succeeded.
  for (auto& c : cons) alguna = c->Enviar(Bytes) || alguna;
  return alguna;
}

void TFakeMC::Cerrar() {
  rtl::TMutexLock g(FLock);
  // The readers then remove the connections from the list.
  for (auto& c : FConexiones) c->Cerrar();
}

std::vector<std::string> TFakeMC::Lineas() {
  rtl::TMutexLock g(FLock);
  return FLineas;
}

std::string TFakeMC::EsperarCodigo(const std::string& Codigo, int TimeOutMs, int N) {
  rtl::TMutexLock g(FLock);
  std::string r;
  auto hay = [&]() REQUIRES(FLock) {
    int n = 0;
    for (const auto& l : FLineas)
      if (Campo(l, 27, 4) == Codigo && ++n == N) {
        r = l;
        return true;
      }
    return false;
  };
  FCond.WaitFor(FLock, std::chrono::milliseconds(TimeOutMs), hay);
  return r;
}

bool TFakeMC::EsperarConexiones(int N, int TimeOutMs) {
  rtl::TMutexLock g(FLock);
  // Counts every accepted connection, so closed ones still count.
  return FCond.WaitFor(FLock, std::chrono::milliseconds(TimeOutMs),
                       [&]() REQUIRES(FLock) { return FAceptadas >= N; });
}

bool TFakeMC::EsperarSinConexiones(int TimeOutMs) {
  rtl::TMutexLock g(FLock);
  return FCond.WaitFor(FLock, std::chrono::milliseconds(TimeOutMs),
                       [&]() REQUIRES(FLock) { return FConexiones.empty(); });
}

int TFakeMC::Conexiones() {
  rtl::TMutexLock g(FLock);
  return FAceptadas;
}

int TFakeMC::ConexionesAbiertas() {
  rtl::TMutexLock g(FLock);
  return static_cast<int>(FConexiones.size());
}

}  // namespace brevik
