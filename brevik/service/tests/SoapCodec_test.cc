#include "brevik/service/SoapCodec.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "brevik/service/WSDLPublish.h"
#include "brevik/service/tests/ContratoIBrevik.h"

namespace brevik {
namespace {

const std::string kEnv =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:enc=\"http://schemas.xmlsoap.org/soap/encoding/\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:t=\"urn:BrevikIntf\" xmlns:m=\"urn:BrevikIntf-IBrevik\"><soap:Body>";
const std::string kFin = "</soap:Body></soap:Envelope>";

std::string Sobre(const std::string& Body) {
  return kEnv + Body + kFin;
}

// The parameter Nombre of a parameter record of Op, reached through its table.
template <class T>
T& Par(const TOperacionSoap& Op, void* Parametros, const char* Nombre) {
  const TPropiedadSoap* p = Op.Parametros->Buscar(Nombre);
  if (!p) throw std::runtime_error(Nombre);
  return *static_cast<T*>(p->Campo(Parametros));
}

// ---- The published contract ----------------------------------------------------

TEST(ContratoIBrevik, WsdlListsClassesAndOperationsInOrder) {
  test::TWSDLLeido w = test::LeerWSDL(GenerarWSDL("http://127.0.0.1:8080/soap/IBrevik"));
  EXPECT_EQ(w.Clases, test::ClasesEsperadas());
  EXPECT_EQ(w.Operaciones, test::OperacionesEsperadas());
  EXPECT_EQ(w.Direccion, "http://127.0.0.1:8080/soap/IBrevik");
}

TEST(ContratoIBrevik, WsdlNamespacesAndRpcEncodedBinding) {
  std::string w = GenerarWSDL("http://h/soap/IBrevik");
  for (const char* s : {"targetNamespace=\"urn:BrevikIntf\"", "style=\"rpc\"", "use=\"encoded\"",
                        "namespace=\"urn:BrevikIntf-IBrevik\"", "soapAction=\"urn:BrevikIntf-IBrevik#Login\"",
                        "wsdl:arrayType=\"ns1:TIdOrden[]\"", "name=\"TArrayOfIdOrden\"",
                        "name=\"TDatosMovimientosOrden\"", "name=\"TDatosNovedadesOrdenes\""})
    EXPECT_NE(w.find(s), std::string::npos) << s;
}

TEST(ContratoIBrevik, NewResponseIsNotSet) {
  TWSResponse r;
  EXPECT_EQ(r.Code, -1);
  EXPECT_EQ(r.RespMessage, "");
}

// ---- Decoding -----------------------------------------------------------------------

struct CasoOrdenNueva {
  const char* Nombre;
  std::string Body;
  bool IdOrdenPresente;
};

const std::string kOrdenCampos =
    "<Comitente>Pe\xc3\xb1"
    "a</Comitente><CantidadOrden>1500.5</CantidadOrden><PlazoVuelta>3</PlazoVuelta>"
    "<Especie>AL30</Especie><DuenioCAP xsi:nil=\"true\"/>";

class DecodificarOrdenNueva : public ::testing::TestWithParam<CasoOrdenNueva> {};

TEST_P(DecodificarOrdenNueva, GivesTheSameValues) {
  TLlamadaSoap l = DecodificarLlamada(Sobre(GetParam().Body));
  ASSERT_NE(l.Operacion, nullptr);
  EXPECT_STREQ(l.Operacion->Nombre, "OrdenNueva");
  void* par = l.Parametros.get();
  EXPECT_EQ(Par<std::string>(*l.Operacion, par, "Sesion"), "77");
  auto& orden = Par<std::unique_ptr<TDatosOrdenNueva>>(*l.Operacion, par, "Orden");
  ASSERT_TRUE(orden);
  EXPECT_EQ(orden->Comitente,
            "Pe\xf1"
            "a");
  EXPECT_EQ(orden->CantidadOrden, 1500.5L);
  EXPECT_EQ(orden->PlazoVuelta, 3);
  EXPECT_EQ(orden->Especie, "AL30");
  EXPECT_EQ(orden->DuenioCAP, "");
  EXPECT_EQ(static_cast<bool>(Par<std::unique_ptr<TIdOrden>>(*l.Operacion, par, "IdOrden")),
            GetParam().IdOrdenPresente);
}

INSTANTIATE_TEST_SUITE_P(
    Estilos, DecodificarOrdenNueva,
    ::testing::Values(
        CasoOrdenNueva{"Inline",
                       "<m:OrdenNueva><Sesion>77</Sesion><Orden>" + kOrdenCampos + "</Orden></m:OrdenNueva>",
                       false},
        CasoOrdenNueva{
            "InlineTyped",
            "<m:OrdenNueva><Sesion xsi:type=\"xsd:string\">77</Sesion><Orden xsi:type=\"t:TDatosOrdenNueva\">"
            "<Comitente xsi:type=\"xsd:string\">Pe\xc3\xb1"
            "a</Comitente>"
            "<CantidadOrden xsi:type=\"xsd:double\"> 1.5005E3 </CantidadOrden>"
            "<PlazoVuelta xsi:type=\"xsd:int\">+3</PlazoVuelta><Especie>AL30</Especie></Orden>"
            "<IdOrden xsi:type=\"t:TIdOrden\"><Tipo>C</Tipo></IdOrden></m:OrdenNueva>",
            true},
        CasoOrdenNueva{"MultiRef",
                       "<m:OrdenNueva><Sesion>77</Sesion><Orden href=\"#o1\"/><IdOrden xsi:nil=\"true\"/>"
                       "</m:OrdenNueva><t:TDatosOrdenNueva id=\"o1\" xsi:type=\"t:TDatosOrdenNueva\">" +
                           kOrdenCampos + "</t:TDatosOrdenNueva>",
                       false},
        CasoOrdenNueva{
            "QualifiedAnyOrder",
            "<x:OrdenNueva xmlns:x=\"urn:other\"><x:Orden>" + kOrdenCampos +
                "<Desconocido>1</Desconocido></x:Orden><x:IdOrden/><x:Sesion>77</x:Sesion></x:OrdenNueva>",
            true}),
    [](const auto& i) { return std::string(i.param.Nombre); });

TEST(DecodificarLlamada, SoapEncodedArrayInlineAndMultiRefItems) {
  TLlamadaSoap l = DecodificarLlamada(
      Sobre("<m:OrdenNovedades><Sesion>5</Sesion><Novedades xsi:type=\"enc:Array\" "
            "enc:arrayType=\"t:TDatosNovedadesOrden[3]\">"
            "<item><OrdenTipo>C</OrdenTipo><OrdenNro>11</OrdenNro><Eventos>AM</Eventos></item>"
            "<item href=\"#n2\"/><item xsi:nil=\"true\"/></Novedades></m:OrdenNovedades>"
            "<t:TDatosNovedadesOrden "
            "id=\"n2\"><OrdenTipo>V</OrdenTipo><OrdenNro>12</OrdenNro></t:TDatosNovedadesOrden>"));
  auto& n = Par<TDatosNovedadesOrdenes>(*l.Operacion, l.Parametros.get(), "Novedades");
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[0].Eventos, "AM");
  EXPECT_EQ(n[0].OrdenNro, 11.0L);
  EXPECT_EQ(n[1].OrdenTipo, "V");
  EXPECT_EQ(n[1].OrdenNro, 12.0L);
  EXPECT_EQ(n[2].OrdenTipo, "");
}

TEST(DecodificarLlamada, NestedObjectByValueAndCharacterParameter) {
  TLlamadaSoap l = DecodificarLlamada(
      Sobre("<m:ValorizarOperacion><Sesion>1</Sesion><DatosValorizacion><Rueda>CONT</Rueda>"
            "<DatosTNE href=\"#t\"/><Opciones>7</Opciones></DatosValorizacion></m:ValorizarOperacion>"
            "<t:TDatosTNE "
            "id=\"t\"><CodigoDeEmisor>ABC</CodigoDeEmisor><TasaFacial>INF</TasaFacial></t:TDatosTNE>"));
  auto& d = Par<std::unique_ptr<TDatosValorizacionIn>>(*l.Operacion, l.Parametros.get(), "DatosValorizacion");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Rueda, "CONT");
  EXPECT_EQ(d->Opciones, 7);
  EXPECT_EQ(d->DatosTNE.CodigoDeEmisor, "ABC");
  EXPECT_TRUE(std::isinf(d->DatosTNE.TasaFacial));
}

struct CasoFault {
  const char* Nombre;
  std::string Xml;
  std::string Codigo;
  std::string Texto;  // part of the fault string
};

class FaultsDeDecodificacion : public ::testing::TestWithParam<CasoFault> {};

TEST_P(FaultsDeDecodificacion, RefusedWithAClearFault) {
  try {
    DecodificarLlamada(GetParam().Xml);
    FAIL() << "no fault";
  } catch (const ESoapFault& e) {
    EXPECT_EQ(e.FaultCode(), GetParam().Codigo);
    EXPECT_NE(std::string(e.what()).find(GetParam().Texto), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, FaultsDeDecodificacion,
    ::testing::Values(
        CasoFault{"NotXml", "<a><b></a>", "Client", "XML"},
        CasoFault{"Dtd",
                  "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                  "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
                  "<Login><Clave>&e;</Clave></Login></soap:Body></soap:Envelope>",
                  "Client", "DTD"},
        CasoFault{"Soap12",
                  "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body/></e:Envelope>",
                  "VersionMismatch", "SOAP"},
        CasoFault{"NotEnvelope", "<Login/>", "Client", "sobre SOAP"},
        CasoFault{
            "NoBody",
            "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Header/></e:Envelope>",
            "Client", "Body"},
        CasoFault{"UnknownOperation", Sobre("<m:Borrar><Sesion>1</Sesion></m:Borrar>"), "Client", "Borrar"},
        CasoFault{
            "BadInteger",
            Sobre("<m:OrdenUsarNovedades><Sesion>1</Sesion><Vigencia>12x</Vigencia></m:OrdenUsarNovedades>"),
            "Client", "Vigencia"},
        CasoFault{"IntegerOutOfRange",
                  Sobre("<m:OrdenUsarNovedades><Vigencia>4294967296</Vigencia></m:OrdenUsarNovedades>"),
                  "Client", "4294967296"},
        CasoFault{"BadFloat", Sobre("<m:OrdenEliminar><OrdenNro>1,5</OrdenNro></m:OrdenEliminar>"), "Client",
                  "OrdenNro"},
        CasoFault{"MissingHref", Sobre("<m:OrdenModificar><Orden href=\"#nada\"/></m:OrdenModificar>"),
                  "Client", "#nada"},
        CasoFault{"ExternalHref", Sobre("<m:OrdenModificar><Orden href=\"http://x/y\"/></m:OrdenModificar>"),
                  "Client", "http://x/y"},
        CasoFault{"TooManyObjects",
                  Sobre("<m:OrdenNovedades><Novedades>" +
                        [] {
                          std::string s;
                          for (int i = 0; i < 100001; ++i) s += "<i/>";
                          return s;
                        }() +
                        "</Novedades></m:OrdenNovedades>"),
                  "Client", "demasiados objetos"},
        CasoFault{
            "MustUnderstand",
            kEnv.substr(0, kEnv.size() - 11) +
                "<soap:Header><h:Token xmlns:h=\"urn:h\" soap:mustUnderstand=\"1\"/></soap:Header><soap:Body>"
                "<m:StillAlive/>" +
                kFin,
            "MustUnderstand", "Token"},
        CasoFault{"TooLarge",
                  Sobre("<m:Login><Clave>" + std::string(MaxSoapRequest, 'x') + "</Clave></m:Login>"),
                  "Client", "excede"}),
    [](const auto& i) { return std::string(i.param.Nombre); });

// ---- Bounded work ---------------------------------------------------------------

// CPU time of this thread, in milliseconds.
double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

std::string Repetir(const std::string& Parte, int N) {
  std::string s;
  s.reserve(Parte.size() * N);
  for (int i = 0; i < N; ++i) s += Parte;
  return s;
}

struct CasoHostil {
  const char* Nombre;
  std::function<std::string()> Xml;  // a body just under the size bound
  std::string Texto;                 // part of the fault string
};

class PeticionesHostiles : public ::testing::TestWithParam<CasoHostil> {};

// The CPU allowed for one body: 50 ms. Under a sanitizer every large block
// is mapped, poisoned and cleared afresh, which alone costs more than the
// decoding; there the bound is looser (the optimized build is held to 50 ms).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define SOAP_SANITIZED 1
#elif defined(__has_feature)  // clang
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define SOAP_SANITIZED 1
#endif
#endif
#ifdef SOAP_SANITIZED
// Far above a loaded sanitizer build's 60-210 ms, far below the tens of
// seconds these requests took before their work was bounded.
constexpr double kMaxCpuMs = 2000.0;
#else
constexpr double kMaxCpuMs = 50.0;
#endif

// Any body within the size bound is decoded or refused within 50 ms of CPU.
TEST_P(PeticionesHostiles, ClientFaultAtOnce) {
  const std::string xml = GetParam().Xml();
  ASSERT_LE(xml.size(), MaxSoapRequest);
  ASSERT_GT(xml.size(), MaxSoapRequest / 2);
  double t0 = CpuMs();
  try {
    DecodificarLlamada(xml);
    FAIL() << "no fault";
  } catch (const ESoapFault& e) {
    EXPECT_EQ(e.FaultCode(), "Client");
    EXPECT_NE(std::string(e.what()).find(GetParam().Texto), std::string::npos) << e.what();
  }
  EXPECT_LT(CpuMs() - t0, kMaxCpuMs);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, PeticionesHostiles,
    ::testing::Values(
        // 100,000 attributes on one element.
        CasoHostil{"ManyAttributes",
                   [] {
                     std::string a;
                     for (int i = 0; i < 100000; ++i)  // names of four letters, all different
                       a += std::string{' ', char('a' + i % 26), char('a' + i / 26 % 26), char('a' + i / 676 % 26),
                                        char('a' + i / 17576), '=', '\'', '\''};
                     return Sobre("<m:Login" + a + "><Clave>x</Clave></m:Login>");
                   },
                   "atributos"},
        // Every item points at one object whose 1,900 properties each point
        // at the same text: every item would read them all again.
        CasoHostil{"ReferencesMultiplyElements",
                   [] {
                     return Sobre("<m:OrdenNovedades><Novedades>" + Repetir("<item href=\"#o\"/>", 1900) +
                                  "</Novedades></m:OrdenNovedades><t:X id=\"o\">" +
                                  Repetir("<Eventos href=\"#t\"/>", 1900) + "</t:X><t:T id=\"t\">AB</t:T><!--" +
                                  std::string(800000, 'x') + "-->");
                   },
                   "demasiados objetos"},
        // Every item points at one object whose text is 500 KB long.
        CasoHostil{"ReferencesMultiplyText",
                   [] {
                     return Sobre("<m:OrdenNovedades><Novedades>" + Repetir("<item href=\"#o\"/>", 1900) +
                                  "</Novedades></m:OrdenNovedades><t:X id=\"o\"><Eventos>" +
                                  std::string(500000, 'E') + "</Eventos></t:X>");
                   },
                   "demasiado texto"},
        // Elements are counted before the parser builds them, nil or not.
        CasoHostil{"ManyElements",
                   [] {
                     return Sobre("<m:OrdenNovedades><Novedades>" + Repetir("<item xsi:nil=\"true\"/>", 40000) +
                                  "</Novedades></m:OrdenNovedades>");
                   },
                   "demasiados objetos"}),
    [](const auto& i) { return std::string(i.param.Nombre); });

TEST(DecodificarLlamada, ItemsWithinTheBoundStillDecode) {
  TLlamadaSoap l = DecodificarLlamada(Sobre("<m:OrdenNovedades><Novedades>" +
                                            Repetir("<item><OrdenTipo>C</OrdenTipo></item>", 1000) +
                                            "</Novedades></m:OrdenNovedades>"));
  EXPECT_EQ(Par<TDatosNovedadesOrdenes>(*l.Operacion, l.Parametros.get(), "Novedades").size(), 1000u);
}

// Standard error redirected to a pipe while F runs; what was written there.
std::string StderrDe(const std::function<void()>& F) {
  int p[2];
  if (pipe2(p, O_NONBLOCK) != 0) throw std::runtime_error("pipe");
  fflush(stderr);
  int guardado = dup(2);
  dup2(p[1], 2);
  F();
  fflush(stderr);
  dup2(guardado, 2);
  close(guardado);
  close(p[1]);
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
  close(p[0]);
  return s;
}

// A body in the encoding its declaration names is read in that encoding,
// as long as the parser must convert it (the whole body, past the parser's
// first block).
struct CasoCodificacion {
  const char* Declarada;
  std::string Clave;  // as sent
};

class DecodificarCodificacion : public ::testing::TestWithParam<CasoCodificacion> {};

TEST_P(DecodificarCodificacion, GivesTheTextInWindows1252) {
  const std::string relleno(6000, 'x');
  const std::string xml = std::string("<?xml version=\"1.0\" encoding=\"") + GetParam().Declarada + "\"?>" +
                          Sobre("<m:Login><Clave>" + relleno + GetParam().Clave + "</Clave></m:Login>").substr(38);
  TLlamadaSoap l = DecodificarLlamada(xml);
  ASSERT_NE(l.Operacion, nullptr);
  EXPECT_EQ(Par<std::string>(*l.Operacion, l.Parametros.get(), "Clave"), relleno + "Pe\xf1" "a \xe1rbol");
}

INSTANTIATE_TEST_SUITE_P(Codificaciones, DecodificarCodificacion,
                         ::testing::Values(CasoCodificacion{"UTF-8", "Pe\xc3\xb1" "a \xc3\xa1rbol"},
                                           CasoCodificacion{"ISO-8859-1", "Pe\xf1" "a \xe1rbol"},
                                           CasoCodificacion{"windows-1252", "Pe\xf1" "a \xe1rbol"}));

// The charset of the HTTP Content-Type decodes a body without an XML
// declaration's encoding; a declared encoding (or a byte order mark) wins.
struct CasoCharset {
  const char* Nombre;
  std::string Inicio;   // what comes before the envelope
  const char* Charset;  // from the Content-Type
  std::string Clave;    // as sent
  std::string Fault;    // "" : decoded; else a piece of the Client fault
};

class DecodificarCharset : public ::testing::TestWithParam<CasoCharset> {};

TEST_P(DecodificarCharset, DecodesOrRefuses) {
  const CasoCharset& c = GetParam();
  const std::string relleno(6000, 'x');
  const std::string xml =
      c.Inicio + Sobre("<m:Login><Clave>" + relleno + c.Clave + "</Clave></m:Login>").substr(38);
  if (c.Fault.empty()) {
    TLlamadaSoap l = DecodificarLlamada(xml, c.Charset);
    ASSERT_NE(l.Operacion, nullptr);
    EXPECT_EQ(Par<std::string>(*l.Operacion, l.Parametros.get(), "Clave"), relleno +
                                                                               "Pe\xf1"
                                                                               "a \xe1rbol");
    return;
  }
  try {
    DecodificarLlamada(xml, c.Charset);
    ADD_FAILURE() << "decoded";
  } catch (const ESoapFault& e) {
    EXPECT_EQ(e.FaultCode(), "Client");
    EXPECT_NE(std::string(e.what()).find(c.Fault), std::string::npos) << e.what();
  }
}

const std::string kLatin1 =
    "Pe\xf1"
    "a \xe1rbol";
const std::string kUtf8 =
    "Pe\xc3\xb1"
    "a \xc3\xa1rbol";

INSTANTIATE_TEST_SUITE_P(
    Charsets, DecodificarCharset,
    ::testing::Values(
        CasoCharset{"Latin1WithoutDeclaration", "", "ISO-8859-1", kLatin1, ""},
        CasoCharset{"Latin1LowerCase", "", "iso-8859-1", kLatin1, ""},
        CasoCharset{"Windows1252WithoutDeclaration", "", "windows-1252", kLatin1, ""},
        CasoCharset{"DeclarationWithoutEncoding", "<?xml version=\"1.0\"?>", "ISO-8859-1", kLatin1, ""},
        CasoCharset{"Utf8Charset", "", "utf-8", kUtf8, ""}, CasoCharset{"NoCharsetIsUtf8", "", "", kUtf8, ""},
        CasoCharset{"DeclaredEncodingWins", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "ISO-8859-1", kUtf8,
                    ""},
        CasoCharset{"DeclaredLatin1Wins", "<?xml version='1.0' encoding='ISO-8859-1'?>", "utf-8", kLatin1,
                    ""},
        CasoCharset{"ByteOrderMarkWins", "\xef\xbb\xbf", "ISO-8859-1", kUtf8, ""},
        CasoCharset{"Latin1WithoutCharset", "", "", kLatin1, "no es un documento XML v\xe1lido"},
        CasoCharset{"UnknownCharset", "", "x-nada", kLatin1, "no soportado: x-nada"}),
    [](const auto& i) { return std::string(i.param.Nombre); });

TEST(CharsetDe, TheParameterUnquotedWhateverItsCase) {
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"text/xml; charset=ISO-8859-1", "ISO-8859-1"},
      {"text/xml;charset=\"utf-8\"", "utf-8"},
      {"application/soap+xml; action=\"x\"; CharSet = windows-1252 ", "windows-1252"},
      {"text/xml", ""},
      {"text/xml; charsets=x", ""},
      {"", ""},
  };
  for (const auto& [ct, charset] : casos) EXPECT_EQ(CharsetDe(ct), charset) << ct;
}

TEST(DecodificarLlamada, ParserErrorsGoToTheFaultNotToStandardError) {
  // Bytes the declared encoding cannot convert.
  const std::string xml = "<?xml version=\"1.0\" encoding=\"EUC-JP\"?>" +
                          Sobre("<m:Login><Clave>\xff\xfe\x80</Clave></m:Login>").substr(38);
  std::string fault;
  std::string salida = StderrDe([&] {
    try {
      DecodificarLlamada(xml);
    } catch (const ESoapFault& e) {
      fault = e.what();
    }
  });
  EXPECT_EQ(salida, "");
  EXPECT_NE(fault.find("no es un documento XML v\xe1lido: "), std::string::npos) << fault;
  EXPECT_NE(fault.find("conversion"), std::string::npos) << fault;
}

// ---- Encoding -----------------------------------------------------------------------

TEST(CodificarRespuesta, ReturnFirstThenInOutParametersAsMultiRef) {
  const TOperacionSoap* op = BuscarOperacion("OrdenNovedades");
  ASSERT_NE(op, nullptr);
  auto par = op->CrearParametros();
  auto& nov = Par<TDatosNovedadesOrdenes>(*op, par.get(), "Novedades");
  nov.push_back({"C", 2403151400042.0L, "AM"});
  nov.push_back({"V", 7, "B"});
  TWSResponse r;
  r.Code = 0;
  r.RespMessage = "sesi\xf3n <1> & \"x\"";
  std::string xml = CodificarRespuesta(*op, r, par.get());

  EXPECT_NE(
      xml.find("<NS1:OrdenNovedadesResponse xmlns:NS1=\"urn:BrevikIntf-IBrevik\"><return href=\"#1\"/>"
               "<Novedades xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"NS2:TDatosNovedadesOrden[2]\">"
               "<item href=\"#2\"/><item href=\"#3\"/></Novedades></NS1:OrdenNovedadesResponse>"),
      std::string::npos)
      << xml;
  EXPECT_NE(
      xml.find(
          "<RespMessage xsi:type=\"xsd:string\">sesi\xc3\xb3n &lt;1&gt; &amp; &quot;x&quot;</RespMessage>"),
      std::string::npos);
  EXPECT_NE(xml.find("<OrdenNro xsi:type=\"xsd:double\">2403151400042</OrdenNro>"), std::string::npos);
  EXPECT_EQ(xml.find("Sesion"), std::string::npos);  // in parameters do not travel back

  auto vuelta = op->CrearParametros();
  TWSResponse leida = DecodificarRespuesta(xml, *op, vuelta.get());
  EXPECT_EQ(leida.Code, 0);
  EXPECT_EQ(leida.RespMessage, r.RespMessage);
  auto& v = Par<TDatosNovedadesOrdenes>(*op, vuelta.get(), "Novedades");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].OrdenNro, 2403151400042.0L);
  EXPECT_EQ(v[1].Eventos, "B");
}

TEST(CodificarRespuesta, AbsentInOutObjectIsNil) {
  const TOperacionSoap* op = BuscarOperacion("OrdenNueva");
  auto par = op->CrearParametros();
  std::string xml = CodificarRespuesta(*op, TWSResponse{3, "La sesi\xf3n 9 no es v\xe1lida"}, par.get());
  EXPECT_NE(xml.find("<IdOrden xsi:nil=\"true\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("La sesi\xc3\xb3n 9 no es v\xc3\xa1lida"), std::string::npos);
}

TEST(CodificarLlamada, InlineAndMultiRefDecodeAlike) {
  const TOperacionSoap* op = BuscarOperacion("TradingNuevo");
  auto par = op->CrearParametros();
  Par<std::string>(*op, par.get(), "Sesion") = "s";
  auto& dt = Par<std::unique_ptr<TDatosAltaTrading>>(*op, par.get(), "DatosTrading");
  dt = std::make_unique<TDatosAltaTrading>();
  dt->Especie = "AL30";
  dt->DatosTNE.CodigoDeEmisor = "EMI";
  dt->Cantidad = 0.125L;
  for (bool multi : {false, true}) {
    std::string xml = CodificarLlamada(*op, par.get(), multi);
    EXPECT_EQ(xml.find("href=") != std::string::npos, multi);
    TLlamadaSoap l = DecodificarLlamada(xml);
    auto& q = Par<std::unique_ptr<TDatosAltaTrading>>(*op, l.Parametros.get(), "DatosTrading");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->Especie, "AL30");
    EXPECT_EQ(q->DatosTNE.CodigoDeEmisor, "EMI");
    EXPECT_EQ(q->Cantidad, 0.125L);
  }
}

TEST(CodificarFault, ServerFaultWithText) {
  std::string xml = CodificarFault("Server", "Valor 12 fuera de rango");
  EXPECT_NE(xml.find("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                     "<faultstring>Valor 12 fuera de rango</faultstring></SOAP-ENV:Fault>"),
            std::string::npos);
  const TOperacionSoap* op = BuscarOperacion("Login");
  auto par = op->CrearParametros();
  try {
    DecodificarRespuesta(xml, *op, par.get());
    FAIL();
  } catch (const ESoapFault& e) {
    EXPECT_EQ(e.FaultCode(), "Server");
    EXPECT_STREQ(e.what(), "Valor 12 fuera de rango");
  }
}

}  // namespace
}  // namespace brevik
