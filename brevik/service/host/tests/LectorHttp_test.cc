/*
 * Tests an incremental HTTP/1.x request reader. Each call to Leer takes some bytes, reports
 * through its second argument how many it consumed, and returns Faltan while more bytes are
 * needed, Completa when a request is whole, or Error with an HTTP status in EstadoError. A table
 * of cases checks framing, the body bound, transfer codings, versions and keep-alive. A separate
 * test checks the parsed fields and that Reiniciar readies the same reader for the next request on
 * a connection.
 */
#include "brevik/service/host/LectorHttp.h"

#include <gtest/gtest.h>

#include <string>

namespace brevik {
namespace {

using E = TLectorHttp::TEstado;

// One table row. Error, Cuerpo, Sobrante and KeepAlive are checked only for the outcome their own
// comments name; in the other rows they are placeholders.
struct CasoLector {
  const char* Nombre;
  std::string Entrada;
  E Estado;
  int Error;              // when Estado is Error
  std::string Cuerpo;     // when Completa
  std::size_t Sobrante;   // bytes left for the next request
  bool KeepAlive;
};

class LectorHttp : public ::testing::TestWithParam<CasoLector> {};

// The same outcome whether the bytes come all at once or one by one.
TEST_P(LectorHttp, ReadsOrRefuses) {
  const CasoLector& c = GetParam();
  for (bool deAUno : {false, true}) {
    // The bound of 16 is what the body-size rows target: Content-Length 16 is accepted, while 17,
    // or a chunk size line taking the total past 16, gives 413.
    TLectorHttp l(16);
    E e = E::Faltan;
    // usados is what a single call consumed; total adds these up, so the size of Entrada minus
    // total is the bytes left unread.
    std::size_t usados = 0, total = 0;
    if (deAUno) {
      // Feeding stops once the state leaves Faltan. In ContentLengthThenNext the loop ends on the
      // final 'o' of "hello", so the trailing "GET" is never fed and 3 bytes remain in both modes.
      for (std::size_t i = 0; i < c.Entrada.size() && e == E::Faltan; ++i) {
        e = l.Leer(std::string_view(c.Entrada).substr(i, 1), usados);
        total += usados;
      }
    } else {
      e = l.Leer(c.Entrada, usados);
      total = usados;
    }
    // ASSERT ends the test on the first mismatch, and the message names the feeding mode that
    // failed.
    ASSERT_EQ(e, c.Estado) << (deAUno ? "byte by byte" : "at once");
    if (e == E::Error) {
      EXPECT_EQ(l.EstadoError(), c.Error);
    }
    if (e == E::Completa) {
      EXPECT_EQ(l.Peticion().Cuerpo, c.Cuerpo);
      EXPECT_EQ(c.Entrada.size() - total, c.Sobrante);
      EXPECT_EQ(l.KeepAlive(), c.KeepAlive);
    }
  }
}

// The request line and Host header lack the closing blank line; each row adds its own headers and
// the terminating "\r\n\r\n".
const std::string kPost = "POST /soap/IBrevik HTTP/1.1\r\nHost: h\r\n";

INSTANTIATE_TEST_SUITE_P(
    Casos, LectorHttp,
    ::testing::Values(
        CasoLector{"GetNoBody", "GET / HTTP/1.1\r\n\r\n", E::Completa, 0, "", 0, true},
        CasoLector{"Http10Closes", "GET / HTTP/1.0\r\n\r\n", E::Completa, 0, "", 0, false},
        CasoLector{"Http10KeepAlive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", E::Completa, 0, "", 0,
                   true},
        CasoLector{"ConnectionClose", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", E::Completa, 0, "", 0, false},
        CasoLector{"ContentLengthThenNext", kPost + "Content-Length: 5\r\n\r\nhelloGET", E::Completa, 0, "hello", 3,
                   true},
        CasoLector{"ContentLengthAtTheBound", kPost + "Content-Length: 16\r\n\r\n0123456789abcdef", E::Completa, 0,
                   "0123456789abcdef", 0, true},
        CasoLector{"ContentLengthPastTheBound", kPost + "Content-Length: 17\r\n\r\n", E::Error, 413, "", 0, false},
        CasoLector{"ContentLengthHuge", kPost + "Content-Length: 99999999999999999999999\r\n\r\n", E::Error, 413,
                   "", 0, false},
        CasoLector{"ContentLengthsDiffer", kPost + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", E::Error,
                   400, "", 0, false},
        CasoLector{"Chunked", kPost + "Transfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\nA\r\n0123456789\r\n0\r\n"
                                      "Trailer: 1\r\n\r\nNEXT",
                   E::Completa, 0, "hello0123456789", 4, true},
        // Refused at the size line that passes the bound, before its data.
        CasoLector{"ChunkedPastTheBound", kPost + "Transfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\n1\r\n",
                   E::Error, 413, "", 0, false},
        CasoLector{"ChunkSizeHuge", kPost + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\n", E::Error,
                   413, "", 0, false},
        CasoLector{"ChunkSizeNotHex", kPost + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", E::Error, 400, "", 0,
                   false},
        CasoLector{"ChunkWithoutEnd", kPost + "Transfer-Encoding: chunked\r\n\r\n2\r\nabX\r\n", E::Error, 400, "", 0,
                   false},
        CasoLector{"OtherTransferCoding", kPost + "Transfer-Encoding: gzip\r\n\r\n", E::Error, 501, "", 0, false},
        // Chunked last does not make the codings before it acceptable.
        CasoLector{"GzipThenChunked", kPost + "Transfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
                   E::Error, 501, "", 0, false},
        CasoLector{"GzipThenChunkedOnTwoLines",
                   kPost + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", E::Error, 501,
                   "", 0, false},
        CasoLector{"ChunkedTwice", kPost + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", E::Error, 400,
                   "", 0, false},
        CasoLector{"ChunkedAnyCase", kPost + "Transfer-Encoding: Chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
                   E::Completa, 0, "ok", 0, true},
        CasoLector{"BadRequestLine", "GARBAGE\r\n\r\n", E::Error, 400, "", 0, false},
        CasoLector{"OtherVersion", "GET / HTTP/2.0\r\n\r\n", E::Error, 505, "", 0, false},
        CasoLector{"FoldedHeader", "GET / HTTP/1.1\r\nA: 1\r\n  2\r\n\r\n", E::Error, 400, "", 0, false},
        CasoLector{"HeadersTooLarge", "GET / HTTP/1.1\r\nX: " + std::string(70000, 'x'), E::Error, 431, "", 0,
                   false},
        CasoLector{"Incomplete", kPost + "Content-Length: 5\r\n\r\nhel", E::Faltan, 0, "", 0, true}),
    [](const auto& i) { return std::string(i.param.Nombre); });

TEST(LectorHttpCampos, PathQueryAndHeadersThenTheNextRequest) {
  // A 1 MiB bound (1 << 20), so no body-size limit comes into play here.
  TLectorHttp l(1 << 20);
  std::size_t usados = 0;
  std::string s =
      "POST /soap/I%42revik?x=1 HTTP/1.1\r\ncontent-type: text/xml\r\nSOAPAction: \"urn:a#Login\"\r\n"
      "Host: 127.0.0.1:8080\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n";
  // The headers are complete but the 2-byte body is not, so the result is Faltan. The Expect:
  // 100-continue header sets EsperaContinuar.
  ASSERT_EQ(l.Leer(s, usados), E::Faltan);
  EXPECT_TRUE(l.EsperaContinuar);
  // The same reader picks up where it stopped, and these two bytes finish the body.
  ASSERT_EQ(l.Leer("ok", usados), E::Completa);
  const TPeticionHttp& p = l.Peticion();
  EXPECT_EQ(p.Metodo, "POST");
  // The path comes back percent-decoded, with the query after '?' split off into Consulta.
  EXPECT_EQ(p.Ruta, "/soap/IBrevik");
  EXPECT_EQ(p.Consulta, "x=1");
  // Header names match case-insensitively; the lower-case content-type still fills ContentType.
  EXPECT_EQ(p.ContentType, "text/xml");
  // SOAPAction is kept with its surrounding quotes.
  EXPECT_EQ(p.SoapAction, "\"urn:a#Login\"");
  EXPECT_EQ(p.Host, "127.0.0.1:8080");
  l.Reiniciar();
  // After Reiniciar a leading CRLF before the request line is accepted, and Cuerpo is empty once
  // more instead of keeping "ok".
  ASSERT_EQ(l.Leer("\r\nGET /wsdl HTTP/1.1\r\n\r\n", usados), E::Completa);
  EXPECT_EQ(l.Peticion().Ruta, "/wsdl");
  EXPECT_EQ(l.Peticion().Cuerpo, "");
}

}  // namespace
}  // namespace brevik
