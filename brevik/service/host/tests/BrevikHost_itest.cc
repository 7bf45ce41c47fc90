// End to end: brevik-host loads Brevik.so (with its Brevik.ini beside it)
// and serves SOAP over HTTP on loopback; the library talks to the fake
// communications server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brevik/service/SoapCodec.h"
#include "brevik/service/fakemc/FakeMC.h"
#include "brevik/service/tests/Brevik_support.h"
#include "brevik/service/tests/ContratoIBrevik.h"
#include "platform/rtl/DateTime.h"

// Declared here so posix_spawn can hand both spawned programs, the host and the piped ones, the
// test's own environment.
extern char** environ;

namespace brevik {
namespace {

// The host program on a port of its own choosing; SIGTERM at the end.
class THostProceso {
 public:
  // Stderr: a file that takes the host's standard error ("": the test's).
  THostProceso(const std::string& Libreria, const std::vector<std::string>& Extra = {},
               const std::string& Stderr = "") {
    // The child's standard output goes into p[1]; the parent reads p[0] only to catch the first
    // line, which carries the port the host bound.
    int p[2];
    if (pipe(p) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard output of the child becomes the pipe's write end; the read end is closed in the
    // child so that only the test holds it.
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    // With a file named, the child's fd 2 is opened on it, truncated, mode 0600; with "" the host
    // writes its errors to the test's own stderr.
    if (!Stderr.empty())
      posix_spawn_file_actions_addopen(&fa, 2, Stderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // "--port 0" lets the host bind any free port, which it then reports in its "listening on"
    // line; Extra comes after these, so a later option of the same name overrides them.
    std::vector<std::string> args{BREVIK_HOST_EXE, "--library", Libreria, "--port", "0", "--threads", "16"};
    args.insert(args.end(), Extra.begin(), Extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn does not search PATH, so BREVIK_HOST_EXE must be a full path; the same macro is
    // both the executable and argv[0].
    if (posix_spawn(&FPid, BREVIK_HOST_EXE, &fa, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&fa);
    // Closing the parent's copy of the write end leaves the child as its only writer, so fgets
    // gets end of file if the host exits without printing instead of blocking forever.
    close(p[1]);
    FSalida = fdopen(p[0], "r");
    char linea[256] = {};
    // Blocks until the host prints its first line or dies; a host that fails in Iniciar writes to
    // stderr and exits 1, which lands here as end of file.
    if (!fgets(linea, sizeof linea, FSalida)) throw std::runtime_error("the host did not start");
    std::string l = linea;  // "listening on ADDR:PORT"
    FPuerto = std::stoi(l.substr(l.rfind(':') + 1));
  }
  ~THostProceso() {
    // A test that already called Terminar left FPid at -1, so the host is signalled and reaped at
    // most once.
    if (FPid > 0) Terminar();
    if (FSalida) fclose(FSalida);
  }
  // SIGTERM; the exit status.
  int Terminar() {
    // SIGTERM is the host's clean stop; waitpid both reaps the child and returns its raw status,
    // which callers inspect with WIFEXITED and WEXITSTATUS.
    kill(FPid, SIGTERM);
    int st = 0;
    waitpid(FPid, &st, 0);
    FPid = -1;
    return st;
  }
  int Puerto() const { return FPuerto; }
  pid_t Pid() const { return FPid; }

 private:
  // Stays -1 until posix_spawn fills it, and returns to -1 once the child is reaped.
  pid_t FPid = -1;
  // Kept open until destruction so the host's standard output keeps a reader for its whole life.
  FILE* FSalida = nullptr;
  int FPuerto = 0;
};

// Calls of one operation through HTTP with the codec's client side.
struct TLlamada {
  // Op is looked up by operation name, and Par is a parameter block of that operation's own type,
  // held type-erased so one TLlamada serves every operation.
  const TOperacionSoap* Op;
  std::shared_ptr<void> Par;
  explicit TLlamada(const char* Nombre) : Op(BuscarOperacion(Nombre)), Par(Op->CrearParametros()) {}
  template <class T>
  T& operator[](const char* Nombre) {
    // Finds the named field in the operation's parameter description and casts its address to T;
    // nothing checks T, so the caller must name the field's real type, such as long double for
    // OrdenNro.
    return *static_cast<T*>(Op->Parametros->Buscar(Nombre)->Campo(Par.get()));
  }
  // Shorthand for the many string fields; the explicit operator[] form is needed because T cannot
  // be deduced from the argument.
  std::string& S(const char* Nombre) { return (*this).operator[]<std::string>(Nombre); }
};

// Each test gets its own fake communications server, temporary folder, host process and HTTP
// client; they are set up only by Iniciar, in that order.
class BrevikHost : public ::testing::Test {
 protected:
  // Order matters: the fake must be listening before the ini names its port, and the ini and
  // library copy must exist before the host loads them.
  void Iniciar(const std::string& IniExtra = "", bool ConFake = true, const std::vector<std::string>& Extra = {},
               const std::string& Stderr = "") {
    // With ConFake false the fake is never started and the ini gets a port from PuertoLibre
    // instead.
    if (ConFake) puertoMC_ = fake_.Start();
    // A copy, not a link: the library finds Brevik.ini beside its real file.
    std::filesystem::copy_file(BREVIK_LIBRARY, dir_.Ruta() + "/Brevik.so");
    // A key of IniExtra replaces the default (the first of two equal keys wins).
    std::string general = "[GENERAL]\n";
    // Because the defaults are written before IniExtra and the first of two equal keys wins, a
    // default must be dropped whenever IniExtra sets it, or it would override the test's value.
    for (const char* k : {"MAO=A00102", "ModuloApp=W", "ResponseTimeOut=5", "MaxActiveSessions=1"}) {
      // The name keeps its '=', so "MAO=A00102" gives "MAO="; matching with the '=' stops
      // "ModuloApp=" from matching a longer key that starts the same way.
      const std::string nombre(k, std::strchr(k, '=') + 1);
      // IniExtra "ResponseTimeOut=1\n" starts with "ResponseTimeOut=", so the default of 5 is left
      // out while the other three stay; a key later in IniExtra is found after its "\n".
      if (IniExtra.rfind(nombre, 0) != 0 && IniExtra.find("\n" + nombre) == std::string::npos)
        general += std::string(k) + "\n";
    }
    // IniExtra lines without a section header fall under [GENERAL], since it follows the defaults
    // directly; [CONNECTION] always comes last.
    dir_.EscribirIni(general + IniExtra + "[CONNECTION]\nIp=127.0.0.1\nPort=" +
                     std::to_string(ConFake ? puertoMC_ : PuertoLibre()) + "\n");
    // The host loads the copy inside the temporary folder, next to the Brevik.ini just written
    // there.
    host_ = std::make_unique<THostProceso>(dir_.Ruta() + "/Brevik.so", Extra, Stderr);
    cli_ = std::make_unique<httplib::Client>("127.0.0.1", host_->Puerto());
    // 30 s is well above the ResponseTimeOut the tests set, so a late answer shows as a wrong
    // result rather than a client timeout.
    cli_->set_read_timeout(30, 0);
  }

  // Takes a port the system just handed to a short-lived fake and closes it, giving the library a
  // port with no listener behind it.
  static int PuertoLibre() {
    TFakeMC f;
    int p = f.Start();
    f.Stop();
    return p;
  }

  // Encodes the call from L.Par, posts it and decodes the answer back into the same parameter
  // block, so out fields are read from L afterwards; a SOAP fault in the answer leaves this call
  // as an exception.
  TWSResponse Llamar(TLlamada& L, bool MultiRef = false) {
    auto r = cli_->Post("/soap/IBrevik", CodificarLlamada(*L.Op, L.Par.get(), MultiRef),
                        "text/xml; charset=utf-8");
    // No response at all, such as a refused connection or a read timeout, is thrown rather than
    // decoded.
    if (!r) throw std::runtime_error("no HTTP answer");
    return DecodificarRespuesta(r->body, *L.Op, L.Par.get());
  }

  // On success the response text is the new session id; EXPECT rather than ASSERT lets the
  // caller's own checks still run after a failed Login.
  std::string Login(const std::string& Clave = "secreto1") {
    TLlamada l("Login");
    l.S("Clave") = Clave;
    TWSResponse r = Llamar(l);
    EXPECT_EQ(r.Code, 0) << r.RespMessage;
    return r.RespMessage;
  }

  // The last line received of that code, with its date and time (10-21)
  // checked against today and replaced by "*".
  std::string Linea(const std::string& Codigo, int N = 1) {
    // Waits up to 10 s for the Nth line of that code; anything under 31 characters, such as an
    // empty result after a timeout, is returned as is so the comparison fails visibly instead of
    // substr throwing.
    std::string l = fake_.EsperarCodigo(Codigo, 10000, N);
    if (l.size() < 31) return l;
    // A line's first 31 characters are length 4, MAO 6, date and time 12, sequence 5 and code 4;
    // characters 10 to 15 are the date as yymmdd.
    EXPECT_EQ(l.substr(10, 6), rtl::FormatDateTime("yymmdd", rtl::Now())) << l;
    // Keeps length and MAO, masks the 12 characters of date and time, keeps the sequence, code and
    // body.
    return l.substr(0, 10) + std::string(12, '*') + l.substr(22);
  }

  TFakeMC fake_;
  int puertoMC_ = 0;
  test::TCarpetaTemp dir_;
  std::unique_ptr<THostProceso> host_;
  std::unique_ptr<httplib::Client> cli_;
};

// Equal to characters 4 to 21 of a line after Linea has masked it.
const std::string kHdr = "A00102************";  // MAO, then date and time

// Login is the session's first line, hence sequence 00001, and its length field is 31 + 136 = 167.
TEST_F(BrevikHost, LoginSendsTheLoginLineInClearAndGivesTheSession) {
  Iniciar();
  std::string sesion = Login("secreto1");
  EXPECT_FALSE(sesion.empty());
  // 8 + 17 + 1 + 8 + 17 + 17 + 15 + 1 + 1 + 1 + 20 + 20 + 10 = 136 body characters.
  EXPECT_EQ(Linea("7000"), "0167" + kHdr + "00001" + "7000" + "secreto1" + std::string(17, '0') + "W" +
                               std::string(8, ' ') + std::string(34, '0') + std::string(15, ' ') + "00" +
                               " " + std::string(20, ' ') + "secreto1" + std::string(12, ' ') +
                               std::string(10, ' '));
}

// One row of the table below: how to fill the call, the line it must produce, the fake's answer to
// it and what the call must return.
struct CasoOperacion {
  const char* Nombre;  // the operation, then "_" and the case when there are several
  std::function<void(TLlamada&)> Llenar;
  const char* Codigo;     // the request line's code
  std::string Cuerpo;     // the request line's body
  TFakeMC::TRespuesta R;  // the fake server's answer
  // The response code the call must return: 0 for an accepted answer, 1 for a rejection or a
  // failure to map it.
  int32_t Rta;
  std::string Texto;  // the response text ("" : none)
  std::function<void(TLlamada&)> Verificar;
};

// Gets both the host fixture and a CasoOperacion parameter per instance.
class Operaciones : public BrevikHost, public ::testing::WithParamInterface<CasoOperacion> {};

// Builds a fake answer from items given as a code and a body; a Rechazo of 'N' with a text is what
// the table expects back as code 1 with that text.
TFakeMC::TRespuesta Con(std::vector<TFakeMC::TItem> Items, char Rechazo = 'S', std::string Texto = "") {
  TFakeMC::TRespuesta r;
  r.Items = std::move(Items);
  r.Rechazo = Rechazo;
  r.Texto = std::move(Texto);
  return r;
}

TEST_P(Operaciones, SendsTheLineAndMapsTheAnswer) {
  const CasoOperacion& c = GetParam();
  Iniciar();
  // The answer is set before the call so the fake has it ready when the request line arrives.
  fake_.SetRespuesta(c.Codigo, c.R);
  std::string sesion = Login();
  std::string op = c.Nombre;
  // Only the part before '_' names the operation: "OrdenEliminar_Rechazada" calls OrdenEliminar.
  TLlamada l(op.substr(0, op.find('_')).c_str());
  l.S("Sesion") = sesion;
  c.Llenar(l);
  TWSResponse r = Llamar(l);
  EXPECT_EQ(r.Code, c.Rta) << r.RespMessage;
  EXPECT_EQ(r.RespMessage, c.Texto);
  char largo[8];
  // The length field is the 31 header characters plus the body, four digits zero-padded: a
  // 14-character body such as "C0000000001234" gives "0045".
  std::snprintf(largo, sizeof largo, "%4.4d", static_cast<int>(31 + c.Cuerpo.size()));
  EXPECT_EQ(Linea(c.Codigo), largo + kHdr + "00002" + c.Codigo + c.Cuerpo);
  if (c.Verificar) c.Verificar(l);
}

// The response text of every accepted case in the table.
const std::string kOk = "Llego Respuesta";
// Order type and number used by most cases; they go out as the type letter followed by the number
// in 13 digits, "C0000000001234".
auto Orden1234 = [](TLlamada& l) {
  l.S("OrdenTipo") = "C";
  l.operator[]<long double>("OrdenNro") = 1234;
};
std::string Ceros(int n) {
  return std::string(n, '0');
}
std::string Blancos(int n) {
  return std::string(n, ' ');
}

INSTANTIATE_TEST_SUITE_P(
    Todas, Operaciones,
    ::testing::Values(
        CasoOperacion{"OrdenEliminar", Orden1234, "0602", "C0000000001234", Con({}), 0, kOk, nullptr},
        CasoOperacion{"OrdenEliminar_Rechazada", Orden1234, "0602", "C0000000001234",
                      Con({}, 'N', "Orden inexistente"), 1, "Orden inexistente", nullptr},
        CasoOperacion{"OrdenAsignar",
                      [](TLlamada& l) {
                        // Operador "OPX" goes out as "OP": the field is two characters wide and
                        // longer values are cut.
                        Orden1234(l);
                        l.S("Operador") = "OPX";
                      },
                      "0606", "C0000000001234OP", Con({}), 0, kOk, nullptr},
        CasoOperacion{"OrdenActualizarConsumidos",
                      [](TLlamada& l) {
                        Orden1234(l);
                        // At 14 integer and 4 decimal places, 10.5 gives "000000000000105000" and
                        // 2 gives "000000000000020000".
                        l.operator[]<long double>("CantAsignada") = 10.5;
                        l.operator[]<long double>("CantEjecutada") = 2;
                      },
                      // F 14.4 twice, Motivo C, InfoAdicional X 50.
                      "0605", "C0000000001234" + Ceros(12) + "105000" + Ceros(13) + "20000" + Blancos(51),
                      Con({}), 0, kOk, nullptr},
        CasoOperacion{"OrdenModificar",
                      [](TLlamada& l) {
                        // An in object is created in place; the field is a unique_ptr, so an empty
                        // one is what InObjectLeftOutIsAClientFault sends.
                        auto& o = l.operator[]<std::unique_ptr<TDatosOrdenModificacion>>("Orden");
                        o = std::make_unique<TDatosOrdenModificacion>();
                        o->OrdenTipo = "V";
                        o->OrdenNro = 7;
                        o->Cantidad = 100;
                        o->GrupoEconomico = "GRUPO";
                        o->DuenioCAP = "E";
                        // 1.5 in F 10.8 is 0000000001 followed by 50000000; PrecioMaximo is left
                        // at 0 and goes out as 18 zeros.
                        o->PrecioMinimo = 1.5;
                      },
                      // C, F 13.0, F 14.4, X 18, F 3.2, C, F 10.8, F 10.8.
                      "0603",
                      "V0000000000007" + Ceros(11) + "1000000" + "GRUPO" + Blancos(13) + "00000" + "E" +
                          "000000000150000000" + Ceros(18),
                      Con({}), 0, kOk, nullptr},
        CasoOperacion{"OrdenConsultarDatos", Orden1234, "7710", "C0000000001234",
                      Con({{"0171", "A00102C0000000001234CONTAL30           "}}), 0, kOk,
                      [](TLlamada& l) {
                        // The 0171 item's body is read as the recipient in 6, the type letter, the
                        // number in 13, the wheel in 4 and the species after it.
                        auto& o = l.operator[]<std::unique_ptr<TDatosConsultaOrden>>("Orden");
                        ASSERT_TRUE(o);
                        EXPECT_EQ(o->Destinatario, "A00102");
                        EXPECT_EQ(o->NroOrden, 1234);
                        EXPECT_EQ(o->Rueda, "CONT");
                        EXPECT_EQ(o->Especie.substr(0, 4), "AL30");
                      }},
        CasoOperacion{"OrdenConsultarConsumidos", Orden1234, "7710", "C0000000001234",
                      Con({{"0171", "A00102V0000000000099"}}), 0, kOk,
                      [](TLlamada& l) {
                        // Same request code 7710 as OrdenConsultarDatos; this operation reads the
                        // answer's item into a different out object.
                        auto& o = l.operator[]<std::unique_ptr<TDatosConsumidosOrden>>("Consumidos");
                        ASSERT_TRUE(o);
                        EXPECT_EQ(o->OrdenTipo, "V");
                        EXPECT_EQ(o->NroOrden, 99);
                      }},
        CasoOperacion{"OrdenConsultarMovimientos", Orden1234, "7711", "C0000000001234",
                      Con({{"0607", "24031514050900042C0000000001234EAOP"},
                           {"0607", "24031514051000043C0000000001234MB"}}),
                      0, kOk,
                      [](TLlamada& l) {
                        // Each 0607 item becomes one movement, in the order the fake sent them.
                        auto& m = l.operator[]<TDatosMovimientosOrden>("Movimientos");
                        ASSERT_EQ(m.size(), 2u);
                        EXPECT_EQ(m[0].SecuenciaOrden, "24031514050900042");
                        EXPECT_EQ(m[0].Estado, "E");
                        EXPECT_EQ(m[0].OpVorten, "OP");
                        EXPECT_EQ(m[1].Accion, "B");
                      }},
        CasoOperacion{"OrdenConsultarOrdenes",
                      [](TLlamada& l) {
                        // Rueda "CONTADO" goes out as "CONT" and TipoOperacion "Compra" as "C":
                        // only the leading characters fit; the species is padded to 15.
                        l.S("Rueda") = "CONTADO";
                        l.S("Especie") = "AL30";
                        l.S("TipoOperacion") = "Compra";
                        l.S("TipoOrden") = "I";
                        // A stale entry placed before the call; the answer must replace the list,
                        // not add to it.
                        l.operator[]<TArrayOfIdOrden>("Ordenes").push_back({"X", 1});
                      },
                      "7709", "CONTCAL30           I",
                      Con({{"0171", "A00102C0000000000001"}, {"0271", "A00102V0000000000002"}}), 0, kOk,
                      [](TLlamada& l) {
                        // Two items of different codes, 0171 and 0271, both become orders, in
                        // arrival order.
                        auto& o = l.operator[]<TArrayOfIdOrden>("Ordenes");
                        ASSERT_EQ(o.size(), 2u);
                        EXPECT_EQ(o[0].Tipo, "C");
                        EXPECT_EQ(o[0].Numero, 1);
                        EXPECT_EQ(o[1].Tipo, "V");
                        EXPECT_EQ(o[1].Numero, 2);
                      }},
        CasoOperacion{"OrdenConsultarOrdenes_SinItems",
                      [](TLlamada& l) {
                        // TipoOperacion and TipoOrden left empty go out as single blanks around
                        // the 15 blanks of the empty species.
                        l.S("Rueda") = "CONT";
                        // Again a stale entry: an answer without items must leave the list empty.
                        l.operator[]<TArrayOfIdOrden>("Ordenes").push_back({"X", 1});
                      },
                      "7709", "CONT " + Blancos(15) + " ", Con({}), 0, kOk,
                      [](TLlamada& l) { EXPECT_TRUE(l.operator[]<TArrayOfIdOrden>("Ordenes").empty()); }},
        CasoOperacion{
            "ControlarAplicarLimites",
            [](TLlamada& l) {
              // Destinatario "XYZ" goes out as "XY"; Valor 12.34 with two decimals in 18
              // characters gives 14 zeros and "1234"; then the three one-letter fields.
              auto& d = l.operator[]<std::unique_ptr<TDatosCtrlLimites>>("DatosCtrl");
              d = std::make_unique<TDatosCtrlLimites>();
              d->Destinatario = "XYZ";
              d->Valor = 12.34;
              d->Accion = "C";
              d->Destino = "O";
              // The fake rejects this case, yet the check below still expects RtaCtrl to be
              // filled.
              d->BidOffer = "B";
            },
            "9960", "XY" + Ceros(14) + "1234" + "COB", Con({}, 'N', "Excede el limite"), 1,
            "Excede el limite",
            [](TLlamada& l) { EXPECT_TRUE(l.operator[]<std::unique_ptr<TDatosCtrlLimitesOut>>("RtaCtrl")); }},
        CasoOperacion{
            "TradingConsultarEstado_SoloLayout", [](TLlamada& l) { l.S("Id") = "24031514050900042"; }, "7713",
            "24031514050900042", Con({}), 1,
            "Verifique si el codigo 315 esta habilitado en el Servidor de Comunicaciones para enviar a "
            "los Sistemas Internos",
            nullptr},
        CasoOperacion{"TradingConsultarEstado", [](TLlamada& l) { l.S("Id") = "24031514050900042"; }, "7713",
                      "24031514050900042",
                      Con({{"0315", "24031514050900042A24031600000000007RAceptada" + Blancos(50)}}), 0, kOk,
                      [](TLlamada& l) {
                        // The 0315 item body is read as Id 17, state 1, host sequence 17, host
                        // answer code 1 and the message after it, blank-padded.
                        auto& e = l.operator[]<std::unique_ptr<TDatosEstadoTrading>>("DatosEstado");
                        ASSERT_TRUE(e);
                        EXPECT_EQ(e->Id, "24031514050900042");
                        EXPECT_EQ(e->Estado, "A");
                        EXPECT_EQ(e->SecHost, "24031600000000007");
                        EXPECT_EQ(e->CodRtaHost, "R");
                        EXPECT_EQ(e->MsgRtaHost.substr(0, 8), "Aceptada");
                      }}),
    [](const auto& i) { return std::string(i.param.Nombre); });

// The same order goes out twice, first inline and then with multi-ref encoding; both must produce
// the same request line.
TEST_F(BrevikHost, OrdenNuevaInlineAndMultiRefSendTheSameLine) {
  Iniciar();
  std::string sesion = Login();
  std::vector<std::string> cuerpos;
  for (bool multi : {false, true}) {
    TLlamada l("OrdenNueva");
    l.S("Sesion") = sesion;
    auto& o = l.operator[]<std::unique_ptr<TDatosOrdenNueva>>("Orden");
    o = std::make_unique<TDatosOrdenNueva>();
    // The literal is split so the hex escape cannot absorb the "a" that follows it, as a C++ hex
    // escape would otherwise do.
    o->Comitente =
        "Pe\xf1"
        "a";
    o->CantidadOrden = 1500;
    o->CompraVenta = "C";
    o->Especie = "AL30";
    o->OrdenTipo = "I";
    o->FechaOrden = "20240315";
    o->HoraOrden = "140509";
    o->EstadoOrden = "P";
    o->Observaciones = "Obs";
    o->PlazoVuelta = 7;
    o->CodigoRueda = "CONT";
    o->CantidadMinima = 10.5;
    o->TipoLote = "L";
    o->Enteliq = "E";
    o->TipoLiq = "T";
    o->TipoOpOrigen = "O";
    o->PermisoCambio = "N";
    o->OperadorVORTEN = "02";
    o->GrupoEconomico = "GE1";
    o->ValorCAP = 1.25;
    o->DuenioCAP = "A";
    o->PrecioMinimo = 98.5;
    o->PrecioMaximo = 101.25;
    o->DiasValidez = 30;
    // multi is false on the first pass and true on the second.
    TWSResponse r = Llamar(l, multi);
    EXPECT_EQ(r.Code, 0) << r.RespMessage;
    // Both passes send code 0601, so the second pass must wait for the second such line.
    std::string linea = fake_.EsperarCodigo("0601", 10000, multi ? 2 : 1);
    ASSERT_GT(linea.size(), 31u);
    // Keeps only the body, from character 31, so the two passes compare regardless of header
    // sequence.
    cuerpos.push_back(linea.substr(31));
    // The order id comes back with the type sent and a number built from the header of the fake's
    // answer.
    auto& id = l.operator[]<std::unique_ptr<TIdOrden>>("IdOrden");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->Tipo, "I");
    // The fake's layout header: the request's date, 12:00:00, sequence 0.
    EXPECT_EQ(id->Numero, std::stold(linea.substr(10, 6) + "12" + "00000"));
  }
  // Header fields differ between the two lines, bodies must not.
  EXPECT_EQ(cuerpos[0], cuerpos[1]);
  // Header date and time (the clock) replaced by "*"; the rest exact.
  // 18+18+1+200+1+15+3+6+6+4+18+6+2+18+5+1+18+18+4 = 362 body characters.
  const std::string esperado = "0393" + kHdr + "00003" + "0601" +
                               "Pe\xf1"
                               "a" +
                               Blancos(14) + "000000000015000000" + "P" + "Obs" + Blancos(197) + "C" + "AL30" +
                               Blancos(11) + "007" + "240315" + "140509" + "CONT" + "000000000000105000" +
                               "LETONI" + "02" + "GE1" + Blancos(15) + "00125" + "A" + "000000009850000000" +
                               "000000010125000000" + "0030";
  // The second order is the session's third line, hence 00003, and its length is 31 + 362 = 393.
  EXPECT_EQ(Linea("0601", 2), esperado);
}

// The fake stays silent on 0601, and the order is closed instead by a 7020 message whose header
// supplies the number.
TEST_F(BrevikHost, OrderNumberFromTheClosingLayoutHeader) {
  Iniciar();
  TFakeMC::TRespuesta nada;
  // Responder false makes the fake log the request but send nothing back.
  nada.Responder = false;
  fake_.SetRespuesta("0601", nada);
  std::string sesion = Login();
  TLlamada l("OrdenNueva");
  l.S("Sesion") = sesion;
  auto& o = l.operator[]<std::unique_ptr<TDatosOrdenNueva>>("Orden");
  o = std::make_unique<TDatosOrdenNueva>();
  o->OrdenTipo = "C";
  TWSResponse r;
  // Llamar blocks until the host answers, which happens only after the 7020 below, so it runs on
  // its own thread.
  std::thread t([&] { r = Llamar(l); });
  // Waiting for the line ensures the request is out before the closing message refers to it.
  std::string linea = fake_.EsperarCodigo("0601", 10000);
  ASSERT_GT(linea.size(), 31u);
  // Layout header 2024-03-15 14:05:09, sequence 42; its body answers the request.
  std::string cuerpo = "0601" + linea.substr(10, 6) + linea.substr(22, 5) + "S";
  // The body names the request by code, date (characters 10 to 15) and sequence (22 to 26) and
  // ends in "S"; the header is date 240315, time 140509, sequence 00042.
  fake_.Enviar(TFakeMC::Mensaje("7020", "240315", "00042", cuerpo, "A00102", "140509") + "\n");
  // Joined before any check so r is no longer written.
  t.join();
  EXPECT_EQ(r.Code, 0) << r.RespMessage;
  ASSERT_TRUE(l.operator[]<std::unique_ptr<TIdOrden>>("IdOrden"));
  // The number is that header's date, hour and sequence: 240315, 14, 00042 gives 2403151400042,
  // not the request's own header.
  EXPECT_EQ(l.operator[]<std::unique_ptr<TIdOrden>>("IdOrden")->Numero, 2403151400042.0L);
}

// Notifications are kept only once a session asks for them with OrdenUsarNovedades; before that
// OrdenNovedades fails.
TEST_F(BrevikHost, NotificationsCollectedPerSession) {
  Iniciar();
  std::string sesion = Login();
  TLlamada sin("OrdenNovedades");
  sin.S("Sesion") = sesion;
  TWSResponse r0 = Llamar(sin);
  EXPECT_EQ(r0.Code, 1);
  EXPECT_EQ(r0.RespMessage, "Se produjo un error al obtener las novedades");

  TLlamada usar("OrdenUsarNovedades");
  usar.S("Sesion") = sesion;
  // The validity is given in the call; 600000 is far above the test's run time.
  usar.operator[]<int32_t>("Vigencia") = 600000;
  EXPECT_EQ(Llamar(usar).Code, 0);
  // Deleted then assigned, both from the server without a request.
  fake_.Enviar(TFakeMC::Mensaje("0602", "240315", "00001", "24031514050900001C0000000001234") + "\n" +
               TFakeMC::Mensaje("0606", "240315", "00002", "24031514050900002C0000000001234OP") + "\n");
  // An answer that leaves the server after them arrives after them: the
  // reader hands lines to the core in order.
  TLlamada el("OrdenEliminar");
  el.S("Sesion") = sesion;
  ASSERT_EQ(Llamar(el).Code, 0);
  TLlamada nov("OrdenNovedades");
  nov.S("Sesion") = sesion;
  ASSERT_EQ(Llamar(nov).Code, 0);
  // Both messages concern order C 1234, so they merge into one entry whose Eventos keeps one
  // letter per event in arrival order: B for 0602, then O for 0606.
  auto& n = nov.operator[]<TDatosNovedadesOrdenes>("Novedades");
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].OrdenTipo, "C");
  EXPECT_EQ(n[0].OrdenNro, 1234);
  EXPECT_EQ(n[0].Eventos, "BO");
  // Taken: the list is empty now.
  ASSERT_EQ(Llamar(nov).Code, 0);
  EXPECT_TRUE(nov.operator[]<TDatosNovedadesOrdenes>("Novedades").empty());
}

// Invalid sessions get code 3 and no line to the server; the ini limit of one active session gives
// code 4 to a second Login; Logout of an ended session gives code 1.
TEST_F(BrevikHost, SessionFailures) {
  Iniciar();
  TLlamada sa("StillAlive");
  sa.S("Sesion") = "nada";
  TWSResponse r = Llamar(sa);
  EXPECT_EQ(r.Code, 3);
  EXPECT_EQ(r.RespMessage, "La sesi\xf3n nada no es v\xe1lida");

  TLlamada el("OrdenEliminar");
  el.S("Sesion") = "nada";
  EXPECT_EQ(Llamar(el).Code, 3);
  // No Login has been made yet, so an empty list proves the rejected OrdenEliminar sent nothing.
  EXPECT_TRUE(fake_.Lineas().empty());

  std::string sesion = Login();
  TLlamada otra("Login");
  otra.S("Clave") = "x";
  r = Llamar(otra);
  EXPECT_EQ(r.Code, 4);
  EXPECT_EQ(r.RespMessage, "No se permiten mas de 1 sesiones activas y ya se ha alcanzado dicha cantidad.");

  sa.S("Sesion") = sesion;
  EXPECT_EQ(Llamar(sa).Code, 0);
  TLlamada out("Logout");
  out.S("Sesion") = sesion;
  EXPECT_EQ(Llamar(out).Code, 0);
  // The same session logged out twice: the second time is not found.
  r = Llamar(out);
  EXPECT_EQ(r.Code, 1);
  EXPECT_EQ(r.RespMessage, "No se encontro la sesi\xf3n " + sesion);
  // After Logout the session is no longer valid at all: code 3, as for an unknown one.
  EXPECT_EQ(Llamar(sa).Code, 3);
}

// With a one-second limit the held answer misses its call, and a late answer must not be taken by
// the next call.
TEST_F(BrevikHost, TimeOutAndLateAnswer) {
  Iniciar("ResponseTimeOut=1\n");
  TFakeMC::TRespuesta retener;
  // Retener makes the fake keep the answer until LiberarRetenidas.
  retener.Retener = true;
  fake_.SetRespuesta("0602", retener);
  std::string sesion = Login();
  TLlamada el("OrdenEliminar");
  el.S("Sesion") = sesion;
  TWSResponse r = Llamar(el);
  std::string linea = fake_.EsperarCodigo("0602", 10000);
  ASSERT_GT(linea.size(), 31u);
  EXPECT_EQ(r.Code, 1);
  // The message names the request by its header date (characters 10 to 15) and sequence (22 to
  // 26).
  EXPECT_EQ(r.RespMessage, "Timeout - No llego respuesta para " + linea.substr(10, 6) + linea.substr(22, 5));
  // The late answer is dropped: the next call gets its own answer.
  ASSERT_TRUE(fake_.EsperarRetenidas(1, 10000));
  EXPECT_EQ(fake_.LiberarRetenidas(), 1);
  // Set after the release, so only the next request gets this rejection.
  fake_.SetRespuesta("0602", Con({}, 'N', "Segunda"));
  r = Llamar(el);
  EXPECT_EQ(r.Code, 1);
  EXPECT_EQ(r.RespMessage, "Segunda");  // the layout's text is trimmed when read
}

// No fake is started and the ini names a port without a listener, so even Login fails, with code
// 2.
TEST_F(BrevikHost, NoCommunicationsServer) {
  Iniciar("", false);
  TLlamada l("Login");
  l.S("Clave") = "x";
  TWSResponse r = Llamar(l);
  EXPECT_EQ(r.Code, 2);
  EXPECT_EQ(r.RespMessage, "No hay conexi\xf3n establecida con el Servidor de Comunicaciones Vorten.");
}

// A deal of today goes out as code 0311 and one of an earlier date as 0313, with its date in the
// header and a different field order.
TEST_F(BrevikHost, TradingCodeByDealDay) {
  Iniciar();
  std::string sesion = Login();
  struct {
    std::string Fecha;
    const char* Codigo;
  } casos[] = {{rtl::FormatDateTime("yyyymmdd", rtl::Now()), "0311"},
               {rtl::FormatDateTime("yyyymmdd", rtl::TDateTime(rtl::Now().Value - 1)), "0313"}};
  // Origin and counterpart clients, each padded to 18.
  const std::string comitentes = "CO" + Blancos(16) + "CC" + Blancos(16);
  // Delay code, reason and padding: 2 + 6 + 72 = 80 characters, the difference between the two
  // line lengths.
  const std::string demora = "D1" + std::string("Motivo") + Blancos(72);
  // Login took sequence 1; the two deals take 2 and 3.
  int secuencia = 2;
  for (const auto& c : casos) {
    TLlamada l("TradingNuevo");
    l.S("Sesion") = sesion;
    auto& d = l.operator[]<std::unique_ptr<TDatosAltaTrading>>("DatosTrading");
    d = std::make_unique<TDatosAltaTrading>();
    d->CompraVenta = "V";
    d->FechaConcertacion = c.Fecha;
    d->HoraConcertacion = "1200";
    d->Especie = "AL30";
    d->Destinatario = "A00305";
    d->Cantidad = 1000;
    d->Precio = 99.5;
    d->TipoOpOr = "1";
    d->TipoOpDe = "2";
    d->EnteLiq = "C";
    d->TipoLiq = "N";
    d->Rueda = "CONT";
    d->Interes = 12.5;
    d->CodDemora = "D1";
    d->MotDemora = "Motivo";
    d->PorcAfecSettle = 1.5;
    d->PorcAfecPrice = 2.25;
    d->PlazoCobertura = 3;
    d->ComitenteOrigen = "CO";
    d->ComitenteContra = "CC";
    d->Total = 99500;
    d->TotalDolar = 100;
    d->IdAdicionalContra = 123;
    d->IdAdicional2Contra = 45;
    d->PlazoVuelta = 7;
    d->VigenciaTasa = 1;
    d->IndCorreccion = 2;
    d->DatosTNE.FechaEmision = "20200101";
    d->DatosTNE.FechaVencimiento = "20300101";
    d->DatosTNE.PeriodicidadPago = "S";
    d->DatosTNE.ModalidadPago = "1";
    d->DatosTNE.PeriodicidadReinversion = "A";
    d->DatosTNE.ModalidadReinversion = "2";
    d->DatosTNE.TasaFacial = 5.5;
    d->DatosTNE.CodigoDeEmisor = "TES";
    d->CuentaCliente = "CTA1";
    d->NomContraInt = "NCI";
    d->NomCustodioInt = "NCU";
    d->EspecieGarantia = "GD30";
    d->CantidadGarantia = 200;
    d->PrecioGarantia = 50.25;
    d->ValorizacionGarantia = 10050;
    d->PorcentajeGarantia = 12.5;
    d->ValorIndice = 1.5;
    d->OrdenTipo = "I";
    d->OrdenNro = 1234;
    d->Texto = "Texto";
    d->TipoTrading = "T";
    TWSResponse r = Llamar(l);
    EXPECT_EQ(r.Code, 0) << r.RespMessage;
    std::string linea = fake_.EsperarCodigo(c.Codigo, 10000);
    ASSERT_GT(linea.size(), 31u) << c.Codigo;
    // The call fills in an Id of 17 characters.
    EXPECT_EQ(l.S("Id").size(), 17u);
    // The header carries the deal's date; its time (the clock) is replaced
    // by "*", the rest compared exactly. A deal of an earlier day carries
    // the delay after the interest and the two clients after the order.
    const bool ayer = std::string(c.Codigo) == "0313";
    // Some worked fields: Precio 99.5 in 10.8 is "000000009950000000", Interes 12.5 with two
    // decimals in 18 is "...1250", PorcAfecSettle 1.5 in 3.2 is "00150" and PlazoVuelta 7 is
    // "007".
    const std::string cuerpo =
        "AL30" + Blancos(11) + "A" + "003" + "05" + "000000000010000000" + "000000009950000000" + "12CN" +
        "CONT" + "000000000000001250" + (ayer ? demora : "") + "00150" + "00225" + "3" +
        (ayer ? "" : comitentes) + "000000000009950000" + "000000000000010000" + "000000123" + "000045" +
        " 00000000 000 " + "007" + "01" + "02" + Ceros(18) + "20200101" + "20300101" + "S1A2" +
        "000000000550000000" + Ceros(18) + " " + "CTA1" + Blancos(7) + "NCI" + Blancos(8) + "NCU" +
        Blancos(8) + "GD30" + Blancos(11) + "000000000002000000" + "000000005025000000" + Ceros(18) +
        "000000000001005000" + Ceros(18) + Ceros(18) + "NNN" + "1200" + "125000" + "S" +
        "000000000150000000" + "I" + "0000000001234" + (ayer ? comitentes : "") + "TES" + "Texto" +
        Blancos(95) + "T";
    // 583 body characters today; 80 more with the delay.
    const std::string esperado = (ayer ? "0694" : "0614") + std::string("A00102") + c.Fecha.substr(2) +
                                 std::string(6, '*') + "0000" + std::to_string(secuencia++) + c.Codigo +
                                 cuerpo;
    // Characters 16 to 21 are the time, the only part not known in advance, so they are masked on
    // both sides.
    EXPECT_EQ(linea.substr(0, 16) + std::string(6, '*') + linea.substr(22), esperado) << c.Codigo;
  }
}

// A deal without a readable date goes out with "000000" in its header, and
// the call waits for the key that header carries: the server's answer to it.
TEST_F(BrevikHost, TradingWithoutDealDateAnsweredFromTheServersReply) {
  // All three cases have no readable date, so each goes out with "000000" as the header date, and
  // the call still ends with code 0 and an Id.
  Iniciar();
  std::string sesion = Login();
  // A date given but unreadable reads as the zero date: an earlier day.
  struct {
    const char* Fecha;
    const char* Codigo;
    int N;  // of that code
  } casos[] = {{"", "0411", 1}, {"20261345", "0413", 1}, {"ayer", "0413", 2}};
  // An empty date gives 0411; the two unreadable ones both give 0413, the second of them being the
  // second 0413 line.
  for (const auto& [fecha, codigo, n] : casos) {
    TLlamada l("TradingNuevo");
    l.S("Sesion") = sesion;
    auto& d = l.operator[]<std::unique_ptr<TDatosAltaTrading>>("DatosTrading");
    d = std::make_unique<TDatosAltaTrading>();
    d->CompraVenta = "C";
    d->FechaConcertacion = fecha;
    d->Especie = "AL30";
    TWSResponse r = Llamar(l);
    EXPECT_EQ(r.Code, 0) << fecha << ": " << r.RespMessage;
    std::string linea = fake_.EsperarCodigo(codigo, 10000, n);
    ASSERT_GT(linea.size(), 31u) << fecha;
    EXPECT_EQ(linea.substr(10, 6), "000000") << fecha;
    EXPECT_EQ(l.S("Id").size(), 17u) << fecha;
  }
}

// Shared by ValorizarOperacion and ControlarAplicarLimitesOperacion, so the second request repeats
// the first one's 194 body characters.
void LlenarValorizacion(TDatosValorizacionIn& d) {
  d.Rueda = "CONT";
  d.Especie = "AL30";
  d.Cantidad = 1000;
  d.PrecioOTasa = 99.5;
  d.EnteLiq = "C";
  d.Fecha = "20240315";
  d.PlazoVuelta = 30;
  d.VigenciaTasa = 1;
  d.IndCorreccion = 2;
  d.BaseAnual2 = 365;
  d.TipoDias2 = "R";
  d.DatosTNE.FechaEmision = "20200101";
  d.DatosTNE.FechaVencimiento = "20300101";
  d.DatosTNE.PeriodicidadPago = "S";
  d.DatosTNE.ModalidadPago = "A";
  d.DatosTNE.PeriodicidadReinversion = "S";
  d.DatosTNE.ModalidadReinversion = "A";
  d.DatosTNE.TasaFacial = 5.5;
  d.DatosTNE.CodigoDeEmisor = "TES";
  d.ValorIndice = 1.5;
  d.DiasAyer = 3;
  d.Opciones = 4;
}

// The valuation is sent with multi-ref encoding, the limit control inline; both must map to the
// exact layout.
TEST_F(BrevikHost, ValuationAndLimitsOfAnOperation) {
  Iniciar();
  std::string sesion = Login();
  TLlamada v("ValorizarOperacion");
  v.S("Sesion") = sesion;
  auto& d = v.operator[]<std::unique_ptr<TDatosValorizacionIn>>("DatosValorizacion");
  d = std::make_unique<TDatosValorizacionIn>();
  LlenarValorizacion(*d);
  TWSResponse r = Llamar(v, true);
  EXPECT_EQ(r.Code, 0) << r.RespMessage;
  // Header date and time (the clock) replaced by "*"; the rest exact.
  // 4+15+18+18+1+6+3+2+2+6+18+1+8+8+4+18+18+3+18+18+2+3 = 194 body characters.
  const std::string valorizacion = "CONT" + std::string("AL30") + Blancos(11) + "000000000010000000" +
                                   "000000009950000000" + "C" + "240315" + "030" + "01" + "02" + "000000" +
                                   "000000036500000000" + "R" + "20200101" + "20300101" + "SASA" +
                                   "000000000550000000" + Ceros(18) + "TES" + Ceros(18) +
                                   "000000000150000000" + "03" + "004";
  // Length 31 + 194 = 225; BaseAnual2 365 in 10.8 is "000000036500000000", DiasAyer 3 is "03" and
  // Opciones 4 is "004".
  EXPECT_EQ(Linea("9961"), "0225" + kHdr + "00002" + "9961" + valorizacion);
  ASSERT_TRUE(v.operator[]<std::unique_ptr<TDatosValorizacionOut>>("ValorizacionContado"));
  ASSERT_TRUE(v.operator[]<std::unique_ptr<TDatosValorizacionOut>>("ValorizacionFuturo"));
  EXPECT_EQ(
      v.operator[]<std::unique_ptr<TDatosValorizacionOut>>("ValorizacionContado")->HuboFlujosIntermedios,
      "N");

  TLlamada c("ControlarAplicarLimitesOperacion");
  c.S("Sesion") = sesion;
  auto& dc = c.operator[]<std::unique_ptr<TDatosValorizacionIn>>("DatosValorizacion");
  dc = std::make_unique<TDatosValorizacionIn>();
  LlenarValorizacion(*dc);
  auto& ctrl = c.operator[]<std::unique_ptr<TDatosCtrlLimites>>("DatosCtrl");
  ctrl = std::make_unique<TDatosCtrlLimites>();
  ctrl->Destinatario = "05";
  // Valor is not part of this line: after the valuation only Destinatario and the three letters
  // follow, 31 + 199 = 230.
  ctrl->Valor = 777;  // not sent
  ctrl->Accion = "A";
  ctrl->Destino = "O";
  ctrl->BidOffer = "B";
  r = Llamar(c);
  EXPECT_EQ(r.Code, 0) << r.RespMessage;
  // The same 194 characters, then 2+1+1+1.
  EXPECT_EQ(Linea("9962"), "0230" + kHdr + "00003" + "9962" + valorizacion + "05" + "AOB");
  EXPECT_TRUE(c.operator[]<std::unique_ptr<TDatosCtrlLimitesOut>>("RtaCtrl"));
}

// Leaving the required in object empty must give a client fault, which comes back as an ESoapFault
// out of Llamar.
TEST_F(BrevikHost, InObjectLeftOutIsAClientFault) {
  Iniciar();
  std::string sesion = Login();
  TLlamada l("OrdenModificar");
  l.S("Sesion") = sesion;
  try {
    Llamar(l);
    // Reached only when no fault was thrown.
    FAIL();
  } catch (const ESoapFault& e) {
    EXPECT_EQ(e.FaultCode(), "Client");
    EXPECT_STREQ(e.what(), "Falta el par\xe1metro Orden");
  }
}

// The WSDL must list the expected classes and operations and point to the port actually bound; a
// malformed body gets a 500 client fault, and an envelope with another prefix is still served.
TEST_F(BrevikHost, WsdlListingPageAndRawEnvelope) {
  Iniciar();
  auto w = cli_->Get("/wsdl/IBrevik");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->status, 200);
  test::TWSDLLeido leido = test::LeerWSDL(w->body);
  EXPECT_EQ(leido.Clases, test::ClasesEsperadas());
  EXPECT_EQ(leido.Operaciones, test::OperacionesEsperadas());
  // The service address follows the port the host bound, not a fixed one.
  EXPECT_EQ(leido.Direccion, "http://127.0.0.1:" + std::to_string(host_->Puerto()) + "/soap/IBrevik");

  auto p = cli_->Get("/");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->status, 200);
  EXPECT_NE(p->body.find("IBrevik"), std::string::npos);
  EXPECT_EQ(p->body.find("Fault"), std::string::npos);

  // "<no" is not well-formed XML.
  auto f = cli_->Post("/soap/IBrevik", "<no", "text/xml");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->status, 500);
  EXPECT_NE(f->body.find("<faultcode>SOAP-ENV:Client</faultcode>"), std::string::npos);

  // The session value is UTF-8 and is echoed back inside the error text, which comes back as UTF-8
  // too.
  auto s = cli_->Post("/soap/IBrevik",
                      "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
                      "<StillAlive><Sesion>se\xc3\xb1or</Sesion></StillAlive></e:Body></e:Envelope>",
                      "text/xml");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, 200);
  EXPECT_NE(s->body.find("La sesi\xc3\xb3n se\xc3\xb1or no es v\xc3\xa1lida"), std::string::npos) << s->body;
}

// After SIGTERM the host exits with status 0 and the library's link to the communications server
// is closed.
TEST_F(BrevikHost, SigtermEndsTheHostAndClosesTheLink) {
  Iniciar();
  Login();
  // The Login opened the one link checked below.
  ASSERT_EQ(fake_.ConexionesAbiertas(), 1);
  int st = host_->Terminar();
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  // The link may close just after the process exits, so the fake is given up to 10 s.
  EXPECT_TRUE(fake_.EsperarSinConexiones(10000));
}

}  // namespace
}  // namespace brevik

namespace brevik {
namespace {

// A program with its standard input and output on pipes.
class TProgramaPipe {
 public:
  // Runs a program with its input and output on pipes; standard error goes to the same pipe as
  // output, so usage text written to stderr is read too.
  explicit TProgramaPipe(std::vector<std::string> Args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    // The child closes the parent's ends so that, once the parent closes its own, the child sees
    // end of input and the parent sees end of output.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char*> argv;
    for (auto& a : Args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // argv[0] is both the path and the program's first argument; posix_spawn does not search PATH,
    // so it must be a full path such as /usr/bin/python3.
    if (posix_spawn(&FPid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&fa);
    // Without closing the parent's copy of out[1], reading FOut would never reach end of file
    // after the child exits.
    close(in[0]);
    close(out[1]);
    FIn = fdopen(in[1], "w");
    FOut = fdopen(out[0], "r");
  }
  // Input is closed before waiting so a child still reading its input sees end of file and can
  // exit instead of keeping waitpid blocked.
  ~TProgramaPipe() {
    if (FIn) fclose(FIn);
    if (FOut) fclose(FOut);
    if (FPid > 0) waitpid(FPid, nullptr, 0);
  }
  // Waits for the end; the exit status.
  int Esperar() {
    // Sets FPid to -1 so the destructor does not wait a second time.
    int st = 0;
    waitpid(FPid, &st, 0);
    FPid = -1;
    return st;
  }
  // The next line of output without its line feed; false at the end.
  bool Leer(std::string& Linea) {
    // A line longer than 4095 bytes comes back in several pieces.
    char buf[4096];
    if (!fgets(buf, sizeof buf, FOut)) return false;
    Linea = buf;
    if (!Linea.empty() && Linea.back() == '\n') Linea.pop_back();
    return true;
  }
  void Escribir(const std::string& Texto) {
    fputs(Texto.c_str(), FIn);
    // Flushed at once so the child sees the text without waiting for the buffer to fill.
    fflush(FIn);
  }

 private:
  pid_t FPid = -1;
  FILE* FIn = nullptr;
  FILE* FOut = nullptr;
};

// SOAP clients of other stacks through one script printing the same lines.
class ClientesSoap : public BrevikHost, public ::testing::WithParamInterface<const char*> {};

// The same script drives one SOAP client library per instance through Login, OrdenNueva,
// notifications, OrdenEliminar and OrdenNovedades, printing one line per result.
TEST_P(ClientesSoap, ClientOfAnotherStackReadsTheWsdlAndCalls) {
  // MaxActiveSessions=0 replaces the default of 1 from Iniciar.
  Iniciar("MaxActiveSessions=0\n");
  const std::string dir = std::string(XAR_SOURCE_DIR) + "/brevik/service/host/tests/";
  TProgramaPipe py({"/usr/bin/python3", dir + "interop_soap.py", GetParam(),
                    "http://127.0.0.1:" + std::to_string(host_->Puerto()) + "/wsdl/IBrevik",
                    dir + "soapenc-minimo.xsd"});
  std::vector<std::string> salida;
  std::string l;
  // Reads until the script closes its output, that is, until it ends.
  while (py.Leer(l)) {
    salida.push_back(l);
    // When the script reports OrdenUsarNovedades, the test pushes an unsolicited 0602 for order C
    // 1234 and writes a line feed, which lets the script go on.
    if (l.rfind("OrdenUsarNovedades", 0) == 0) {
      fake_.Enviar(TFakeMC::Mensaje("0602", "240315", "00002", "24031514050900002C0000000001234") + "\n");
      py.Escribir("\n");
    }
  }
  std::string fecha;
  // The order was sent while the script ran, so a short wait is enough.
  std::string linea = fake_.EsperarCodigo("0601", 1000);
  ASSERT_GT(linea.size(), 31u);
  // The order's date, which with "12" and "00000" from the fake's answer header forms the expected
  // order number.
  fecha = linea.substr(10, 6);
  std::vector<std::string> esperada{"Login 0",
                                    "OrdenNueva 0 Llego Respuesta I " + fecha + "1200000",
                                    "OrdenUsarNovedades 0",
                                    "OrdenEliminar 0",
                                    "OrdenNovedades 0 1",
                                    "Novedad C 1234 B"};
  EXPECT_EQ(salida, esperada);
  // The order as the platform received it: the text in Windows-1252.
  EXPECT_EQ(linea.substr(31, 19),
            "Pe\xf1"
            "a" +
                std::string(14, ' ') + "0");
}

// One instance per client library, named after it.
INSTANTIATE_TEST_SUITE_P(Pilas, ClientesSoap, ::testing::Values("suds", "zeep"),
                         [](const auto& i) { return std::string(i.param); });

}  // namespace
}  // namespace brevik

namespace brevik {
namespace {

// A command line for the host alone, the exit status it must end with and text it must print.
struct CasoArranque {
  const char* Nombre;
  std::vector<std::string> Args;
  int Salida;
  std::string Texto;  // part of what the host prints
};

class ArranqueHost : public ::testing::TestWithParam<CasoArranque> {};

// Each case must end without serving: bad options exit 2 with the usage text, a library that
// cannot be used exits 1.
TEST_P(ArranqueHost, RefusesWhatItCannotServe) {
  std::vector<std::string> args{BREVIK_HOST_EXE};
  args.insert(args.end(), GetParam().Args.begin(), GetParam().Args.end());
  std::string todo, l;
  int st = 0;
  {
    // In its own block so the pipes close before the checks; Esperar has already reaped the child,
    // so the destructor does not wait again.
    TProgramaPipe p(args);
    while (p.Leer(l)) todo += l + "\n";
    st = p.Esperar();
  }
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), GetParam().Salida);
  EXPECT_NE(todo.find(GetParam().Texto), std::string::npos) << todo;
}

// A port above 65535 fails the number check; an unknown option fails even with a value after it;
// libz.so.1 is a shared library that loads but lacks the extension entry points.
INSTANTIATE_TEST_SUITE_P(
    Casos, ArranqueHost,
    ::testing::Values(CasoArranque{"NoLibrary", {"--port", "0"}, 2, "usage"},
                      CasoArranque{"BadPort", {"--library", "x.so", "--port", "70000"}, 2, "usage"},
                      CasoArranque{"UnknownOption", {"--library", "x.so", "--tls", "1"}, 2, "usage"},
                      CasoArranque{"MissingFile",
                                   {"--library", "/nonexistent/Brevik.so", "--port", "0"},
                                   1,
                                   "cannot load the library"},
                      // A shared library without the three entry points.
                      CasoArranque{"NotAnExtension",
                                   {"--library", "libz.so.1", "--port", "0"},
                                   1,
                                   "lacks an extension entry point"}),
    [](const auto& i) { return std::string(i.param.Nombre); });

}  // namespace
}  // namespace brevik

// ---- Hostile and slow clients ---------------------------------------------------------

namespace brevik {
namespace {

// A TCP connection to the host from a loopback address of our choosing.
class TSocket {
 public:
  TSocket(int Puerto, const char* Desde = "127.0.0.1") {
    FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, Desde, &a.sin_addr);
    // The zeroed port lets the system pick a local port; the same address struct is then reused as
    // the destination.
    if (bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
    a.sin_port = htons(static_cast<uint16_t>(Puerto));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  }
  ~TSocket() { close(FFd); }
  // Copies are deleted so each descriptor is closed exactly once.
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;

  // False once the peer no longer takes bytes.
  bool Enviar(const std::string& s) {
    std::size_t hecho = 0;
    while (hecho < s.size()) {
      // MSG_NOSIGNAL turns a peer that has closed into an error return instead of a SIGPIPE that
      // would end the test; short sends are continued from where they stopped.
      ssize_t n = send(FFd, s.data() + hecho, s.size() - hecho, MSG_NOSIGNAL);
      if (n <= 0) return false;
      hecho += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Half-closes: the host sees the end of the request but can still answer.
  void FinEnvio() { shutdown(FFd, SHUT_WR); }
  // Everything until the peer closes or TimeOutMs passes without a byte.
  std::string LeerTodo(int TimeOutMs = 20000) {
    std::string r;
    char buf[8192];
    for (;;) {
      pollfd p{FFd, POLLIN, 0};
      // Stops on a timeout with no data, on an error, or when recv returns 0 because the peer
      // closed.
      if (poll(&p, 1, TimeOutMs) != 1) break;
      ssize_t n = recv(FFd, buf, sizeof buf, 0);
      if (n <= 0) break;
      r.append(buf, static_cast<std::size_t>(n));
    }
    return r;
  }
  // One answer with a Content-Length body.
  std::string LeerRespuesta(int TimeOutMs = 20000) {
    std::string r;
    char buf[8192];
    for (;;) {
      auto fin = r.find("\r\n\r\n");
      if (fin != std::string::npos) {
        auto cl = r.find("Content-Length: ");
        // "Content-Length: " is 16 characters, and the search is case-sensitive; with no such
        // header the body is taken as empty.
        std::size_t largo = cl == std::string::npos ? 0 : std::stoul(r.substr(cl + 16));
        if (r.size() >= fin + 4 + largo) return r;
      }
      pollfd p{FFd, POLLIN, 0};
      if (poll(&p, 1, TimeOutMs) != 1) return r;
      ssize_t n = recv(FFd, buf, sizeof buf, 0);
      if (n <= 0) return r;
      r.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int FFd = -1;
};

// VmRSS in /proc/PID/status is in kB; stol skips the blanks before the number and stops at " kB".
// -1 when the line is not there.
long RssKb(pid_t Pid) {
  std::ifstream f("/proc/" + std::to_string(Pid) + "/status");
  for (std::string l; std::getline(f, l);)
    if (l.rfind("VmRSS:", 0) == 0) return std::stol(l.substr(6));
  return -1;
}

// A chunked body of 100 MB must be refused with 413 without the host's resident memory growing by
// that much, and the host must keep serving afterwards.
TEST_F(BrevikHost, ChunkedBodyPastTheBoundRefusedWith413WithoutHoldingIt) {
  Iniciar();
  const long antes = RssKb(host_->Pid());
  TSocket s(host_->Puerto());
  ASSERT_TRUE(s.Enviar("POST /soap/IBrevik HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n"));
  // 100 MB in chunks of 64 KiB, for as long as the host takes them.
  const std::string trozo = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
  long maximo = antes;
  for (int i = 0; i < 1600; ++i) {
    // Sending stops as soon as the host stops taking bytes.
    if (!s.Enviar(trozo)) break;
    // Sampled every 100 chunks, about 6.4 MB apart, plus once at the end.
    if (i % 100 == 0) maximo = std::max(maximo, RssKb(host_->Pid()));
  }
  s.FinEnvio();
  std::string r = s.LeerTodo();
  EXPECT_EQ(r.substr(0, 13), "HTTP/1.1 413 ") << r.substr(0, 200);
  maximo = std::max(maximo, RssKb(host_->Pid()));
  // 100 * 1024 kB is 100 MB: growth must stay below the size of the whole body.
  EXPECT_LT(maximo - antes, 100 * 1024) << "resident KB before " << antes << ", at most " << maximo;
  // The host still serves.
  EXPECT_EQ(cli_->Get("/")->status, 200);
}

// The body's charset comes from the Content-Type when the XML names none;
// a body under a transfer coding other than chunked is refused.
TEST_F(BrevikHost, CharsetOfTheContentTypeAndTransferCodings) {
  // A Latin-1 body whose XML declares no encoding is read by the charset in the Content-Type; a
  // transfer coding list with gzip before chunked is refused with 501.
  Iniciar();
  const std::string latin1 =
      "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
      "<StillAlive><Sesion>se\xf1or</Sesion></StillAlive></e:Body></e:Envelope>";
  auto s = cli_->Post("/soap/IBrevik", latin1, "text/xml; charset=ISO-8859-1");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, 200) << s->body;
  // The answer comes back in UTF-8 whatever the request's charset was.
  EXPECT_NE(s->body.find("La sesi\xc3\xb3n se\xc3\xb1or no es v\xc3\xa1lida"), std::string::npos) << s->body;

  TSocket g(host_->Puerto());
  ASSERT_TRUE(
      g.Enviar("POST /soap/IBrevik HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n"
               "Transfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"));
  g.FinEnvio();
  std::string r = g.LeerTodo();
  EXPECT_EQ(r.substr(0, 13), "HTTP/1.1 501 ") << r.substr(0, 200);
}

// Connections sending one byte a second hold no worker: normal calls go on.
TEST_F(BrevikHost, SlowClientsDoNotLockOutNormalCalls) {
  // 200 connections trickle a request head, then '<' forever, never reaching their declared 100000
  // bytes, while 20 normal calls must each finish within the library's ResponseTimeOut of 5 s.
  Iniciar();
  std::vector<std::unique_ptr<TSocket>> lentos;
  for (int i = 0; i < 200; ++i) lentos.push_back(std::make_unique<TSocket>(host_->Puerto()));
  std::mutex m;
  std::condition_variable cv;
  bool fin = false;
  std::thread goteo([&] {
    const std::string peticion = "POST /soap/IBrevik HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n";
    // The lock is held while sending; wait_for releases it during each one-second pause, which is
    // when the main thread can set fin.
    std::unique_lock<std::mutex> g(m);
    for (std::size_t i = 0; !fin; ++i) {
      // Byte i of the request head, and '<' once past its end, to every slow connection at once.
      for (auto& s : lentos) s->Enviar(std::string(1, i < peticion.size() ? peticion[i] : '<'));
      cv.wait_for(g, std::chrono::seconds(1), [&] { return fin; });
    }
  });
  std::string sesion = Login();
  for (int i = 0; i < 20; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    TLlamada l("OrdenEliminar");
    l.S("Sesion") = sesion;
    l.S("OrdenTipo") = "C";
    l.operator[]<long double>("OrdenNro") = 1234;
    TWSResponse r = Llamar(l);
    EXPECT_EQ(r.Code, 0) << r.RespMessage;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));  // the ResponseTimeOut
  }
  {
    // fin is changed under the lock so the trickling thread's predicate sees it on its next wake.
    std::lock_guard<std::mutex> g(m);
    fin = true;
  }
  cv.notify_all();
  goteo.join();
}

// Behind a communications server that answers after 30 s, every Login ends
// by its arrival plus ResponseTimeOut (those that queued for a worker
// included), and a StillAlive is answered while they wait.
TEST_F(BrevikHost, SlowCommunicationsServerHoldsNoCallPastItsTimeOut) {
  // With a 2 s ResponseTimeOut, no session limit and 64 wait threads, 70 Logins run behind a 30 s
  // server delay.
  Iniciar("ResponseTimeOut=2\nMaxActiveSessions=0\n", true, {"--wait-threads", "64"});
  // This first Login runs before the delay is set, so it is answered and gives the session for
  // StillAlive.
  const std::string sesion = Login();
  TFakeMC::TRespuesta lenta;
  lenta.DemoraMs = 30000;
  // Only Login's code 7000 is delayed.
  fake_.SetRespuesta("7000", lenta);

  using TReloj = std::chrono::steady_clock;
  constexpr int kLogins = 70;
  struct TResultado {
    TReloj::time_point Salida, Fin;
    bool Http = false;
    TWSResponse R;
  };
  std::vector<TResultado> res(kLogins);
  std::vector<std::thread> hilos;
  // Each Login on its own client and connection, timed from just before the post to just after the
  // answer.
  for (int i = 0; i < kLogins; ++i)
    hilos.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", host_->Puerto());
      c.set_read_timeout(60, 0);
      TLlamada l("Login");
      l.S("Clave") = "secreto1";
      const std::string cuerpo = CodificarLlamada(*l.Op, l.Par.get(), false);
      res[i].Salida = TReloj::now();
      auto r = c.Post("/soap/IBrevik", cuerpo, "text/xml; charset=utf-8");
      res[i].Fin = TReloj::now();
      if (!r) return;
      res[i].Http = true;
      res[i].R = DecodificarRespuesta(r->body, *l.Op, l.Par.get());
    });
  // Once 64 Logins wait on the server (every worker for such calls busy).
  const bool esperan = !fake_.EsperarCodigo("7000", 20000, 1 + 64).empty();
  // Sent once 64 Logins wait on the server: the 1 + 64 counts the first Login's 7000 line too.
  TLlamada sa("StillAlive");
  sa.S("Sesion") = sesion;
  TWSResponse r = Llamar(sa);
  const TReloj::time_point vivo = TReloj::now();
  for (auto& h : hilos) h.join();
  ASSERT_TRUE(esperan);
  EXPECT_EQ(r.Code, 0) << r.RespMessage;
  // The earliest end among the Logins; StillAlive must have come back before it.
  TReloj::time_point primero = res[0].Fin;
  for (const auto& x : res) primero = std::min(primero, x.Fin);
  EXPECT_LT(vivo, primero) << "the StillAlive waited for a Login to end";
  // Every Login, the six beyond the 64 waiters included, must end as a timeout within about 3 s of
  // being sent.
  for (int i = 0; i < kLogins; ++i) {
    ASSERT_TRUE(res[i].Http) << i;
    EXPECT_EQ(res[i].R.Code, 1) << i;
    EXPECT_EQ(res[i].R.RespMessage.rfind("Timeout - No llego respuesta para ", 0), 0u)
        << res[i].R.RespMessage;
    // ResponseTimeOut and a second's margin for the machine.
    EXPECT_LE(res[i].Fin - res[i].Salida, std::chrono::seconds(3))
        << i << ": "
        << std::chrono::duration_cast<std::chrono::milliseconds>(res[i].Fin - res[i].Salida).count() << " ms";
  }
}

// With three connections allowed per address and a one-second request deadline: a fourth from the
// same address gets 503, another address is served, and expired connections free their places.
TEST_F(BrevikHost, ConnectionBoundsRequestDeadlineAndKeepAlive) {
  Iniciar("", true, {"--max-per-peer", "3", "--request-timeout", "1"});
  // a, b and parcial are the three connections allowed from 127.0.0.1.
  TSocket a(host_->Puerto()), b(host_->Puerto());
  TSocket parcial(host_->Puerto());
  // A request cut off in mid-header, left to miss the deadline.
  ASSERT_TRUE(parcial.Enviar("POST /soap/IBrevik HTTP/1.1\r\nContent-Le"));
  // The fourth from the same address is refused at once.
  TSocket cuarta(host_->Puerto());
  EXPECT_EQ(cuarta.LeerTodo().substr(0, 13), "HTTP/1.1 503 ");
  // Another address is served, many requests on one connection.
  TSocket otra(host_->Puerto(), "127.0.0.2");
  // Twenty requests on one connection, each answered with keep-alive.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(otra.Enviar("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string r = otra.LeerRespuesta();
    ASSERT_EQ(r.substr(0, 13), "HTTP/1.1 200 ") << i;
    EXPECT_NE(r.find("Connection: keep-alive"), std::string::npos);
  }
  // The request deadline: a request not whole in time gets 408, an idle
  // connection is closed.
  EXPECT_EQ(parcial.LeerTodo().substr(0, 13), "HTTP/1.1 408 ");
  // a never sent anything, so it is closed with no answer.
  EXPECT_EQ(a.LeerTodo(), "");
  // Room again for the first address.
  TSocket nueva(host_->Puerto());
  // HTTP/1.0 makes the host close after answering, so LeerTodo returns without waiting out its
  // timeout.
  ASSERT_TRUE(nueva.Enviar("GET /wsdl/IBrevik HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(nueva.LeerTodo().substr(0, 13), "HTTP/1.1 200 ");
}

// With debug output going to a recorded syslog socket and stderr to a file, a session id and a
// password must never appear in clear in either.
TEST_F(BrevikHost, SessionIdsAndPasswordsNeverWrittenInClear) {
  const std::string log = dir_.Ruta() + "/log";
  const std::string err = dir_.Ruta() + "/stderr.txt";
  test::TSyslogGrabado grabado(log);
  // Recording starts before the host does, so every line from start-up is captured.
  grabado.Empezar();
  Iniciar("[DEBUG]\nOutput=syslog\nSyslogSocket=" + log + "\n", true, {}, err);
  // A password that appears nowhere else in the test, so any match in the logs can only be a leak.
  std::string sesion = Login("clave8zq");
  ASSERT_GT(sesion.size(), 8u);
  TLlamada l("OrdenEliminar");
  l.S("Sesion") = sesion;
  l.S("OrdenTipo") = "C";
  l.operator[]<long double>("OrdenNro") = 1234;
  EXPECT_EQ(Llamar(l).Code, 0);
  TLlamada o("Logout");
  o.S("Sesion") = sesion;
  EXPECT_EQ(Llamar(o).Code, 0);
  // The raw status is 0 only for a normal exit with status 0; the host's logs are written before
  // it ends.
  ASSERT_EQ(host_->Terminar(), 0);  // the queued lines are written before the end

  std::string todo;
  for (const auto& r : grabado.Registros()) todo += r + "\n";
  std::ifstream f(err);
  std::string errores((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(todo.find("Entro a Login"), std::string::npos) << todo.substr(0, 500);
  // The session may appear only masked, as "..." followed by its last four characters.
  EXPECT_NE(todo.find("Sesion:..." + sesion.substr(sesion.size() - 4)), std::string::npos);
  for (const std::string* s : {&todo, &errores}) {
    EXPECT_EQ(s->find(sesion), std::string::npos);
    EXPECT_EQ(s->find("clave8zq"), std::string::npos);
  }
  // Nothing of the library's own output reaches the host's stderr.
  EXPECT_EQ(errores.find("Brevik"), std::string::npos) << errores.substr(0, 500);
}

}  // namespace
}  // namespace brevik
