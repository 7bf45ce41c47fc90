/*
 * Tests of the basic message frame and its text stream. The frame checks the four-digit length
 * prefix, which counts itself, and enforces an 8191-character limit. It appends and strips the
 * "HF…TF" signature trailer, converts an EBCDIC region, and handles a region cipher reached
 * through EncriptarMensajeProc and DesencriptarMensajeProc. MensajeTexto and MensajeTresCampos
 * provide the body hooks that ArmarMensaje and SetMensaje call between those frame steps. Errors
 * while reading a field are reported through thread-local values, which are reset on each parse,
 * and the fixtures swap the global cipher procedures and restore them afterwards.
 */
#include "brevik/messages/Mensajes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "brevik/messages/VORTENMensajes.h"

namespace brevik {
namespace {

// A message whose body is one text field, with an optional signature.
class MensajeTexto : public TMensajeBasico {
 public:
  std::string Cuerpo;
  std::string FirmaAPoner;
  bool TomarStream = true;

 protected:
  void LLenarMensaje() override {
    // Leaving the stream untouched makes the build fail; BuildWithoutStreamFailsAndStaysBuilding
    // relies on this switch.
    if (TomarStream) StreamMensaje().WriteString(Cuerpo, 0, ' ');
  }
  void ReconstruirMensaje() override {
    TStreamMensaje& s = StreamMensaje();
    // Reads whatever is left in the stream as the body, so the parsed body is exactly the text
    // after the prefix once any trailer is stripped.
    Cuerpo = s.ReadString(static_cast<int>(s.Size()), "");
  }
  // Returning an empty string adds no signature trailer.
  std::string FirmarMensaje() override { return FirmaAPoner; }
};

// Three fixed fields: 2 characters, 2 characters, a 3-digit integer.
class MensajeTresCampos : public TMensajeBasico {
 public:
  std::string A, B;
  int64_t N = 0;

 protected:
  void ReconstruirMensaje() override {
    TStreamMensaje& s = StreamMensaje();
    A = s.ReadString(2, "");
    B = s.ReadString(2, "");
    // N is read from body offsets 4 to 6, so a bad digit there is reported as field 3 at position
    // 4.
    N = s.ReadInteger(3, 0);
  }
};

// ---- TStreamMensaje text ---------------------------------------------------

TEST(StreamMensaje, GetTextWithLength) {
  TVORTENStream s;
  s.Write(std::string(27, 'x'));
  // With the prefix the text is 27 + 4 = 31 characters, hence "0031".
  EXPECT_EQ(s.GetText(true), "0031" + std::string(27, 'x'));
  EXPECT_EQ(s.GetText(false), std::string(27, 'x'));
}

TEST(StreamMensaje, SetTextChecksThePrefixAgainstTheText) {
  struct Caso {
    std::string text;
    bool ok;
    std::string body;  // what is read, or the refusal
  };
  // The prefix must be a non-negative four-digit number from 4 up to the text length. Characters
  // past the prefixed length are dropped: "0005ABC" keeps only "A". The empty text is accepted as
  // an empty body.
  const std::vector<Caso> casos = {
      {"0007ABC", true, "ABC"},
      {"0005ABC", true, "A"},
      {"0004", true, ""},
      {"", true, ""},
      {"0008ABC", false, "Longitud de mensaje inv\xe1lida: 8 de 7 caracteres"},
      {"9999ABC", false, "Longitud de mensaje inv\xe1lida: 9999 de 7 caracteres"},
      {"0003ABC", false, "Longitud de mensaje inv\xe1lida: 3 de 7 caracteres"},
      {"00X7ABC", false, "'00X7' is not a valid integer value"},
      {"007", false, "'007' is not a valid integer value"},
      {"-007ABC", false, "'-007' is not a valid integer value"},
  };
  for (const Caso& c : casos) {
    TVORTENStream s;
    s.Write("old");
    if (c.ok) {
      s.SetText(c.text, true);
      EXPECT_EQ(s.Datos(), c.body) << c.text;
      // On success the read position is at the start of the body.
      EXPECT_EQ(s.Position(), 0) << c.text;
    } else {
      EXPECT_THAT([&] { s.SetText(c.text, true); },
                  ::testing::ThrowsMessage<rtl::Exception>(::testing::StrEq(c.body)))
          << c.text;
      // A refused text leaves the previous content of the stream in place.
      EXPECT_EQ(s.Datos(), "old") << c.text;
    }
  }
}

// ---- Build -----------------------------------------------------------------

TEST(MensajeBasico, EmptyBodyBuildsToItsLength) {
  MensajeTexto m;
  m.ArmarMensaje();
  // An empty body still carries its prefix, so the message is "0004".
  EXPECT_EQ(m.Mensaje(), "0004");
  EXPECT_EQ(m.Longitud(), 4);
  EXPECT_EQ(m.Estado(), emArmado);
}

TEST(MensajeBasico, BuildWithoutStreamFailsAndStaysBuilding) {
  MensajeTexto m;
  m.TomarStream = false;
  // The build throws, and the state stays emArmando instead of moving to emArmado.
  EXPECT_THROW(m.ArmarMensaje(), rtl::EConvertError);
  EXPECT_EQ(m.Estado(), emArmando);
}

TEST(MensajeBasico, SignatureIsAppended) {
  MensajeTexto m;
  m.Cuerpo = "ABCDEF";
  m.FirmaAPoner = "XYZ";
  m.ArmarMensaje();
  // The trailer is "HF", the signature, "TF" and the signature's length in four digits: 4 + 6 + 2
  // + 3 + 2 + 4 = 21, and the prefix counts the whole text.
  EXPECT_EQ(m.Mensaje(), "0021ABCDEFHFXYZTF0003");
  EXPECT_EQ(m.Longitud(), 21);
  EXPECT_EQ(m.Firma(), "XYZ");
}

TEST(MensajeBasico, LongitudEqualsTheTextLength) {
  // 8187 is the largest body that fits: 8187 + 4 = 8191 characters.
  for (size_t n : {0u, 1u, 27u, 500u, 8187u}) {
    MensajeTexto m;
    m.Cuerpo = std::string(n, 'q');
    m.ArmarMensaje();
    EXPECT_EQ(m.Longitud(), static_cast<int>(m.Mensaje().size())) << n;
  }
}

TEST(MensajeBasico, BuildOverThePeersBufferIsRefused) {
  MensajeTexto m;
  // 8188 + 4 = 8192 characters is past the limit, so the build is refused.
  m.Cuerpo = std::string(8188, 'q');
  EXPECT_THROW(m.ArmarMensaje(), EMensajeError);
}

TEST(MensajeBasico, EbcdicRegionOnTheWayOut) {
  MensajeTexto m;
  m.Cuerpo = "ABCDEF";
  // The EBCDIC offset counts from the start of the text, prefix included, so offset 4 is the first
  // body character and three characters are converted.
  m.EbcdicDesde = 4;
  m.EbcdicLong = 3;
  m.ArmarMensaje();
  EXPECT_EQ(m.Mensaje(),
            "0010\xC1\xC2\xC3"
            "DEF");

  MensajeTexto a;
  a.Cuerpo = "ABCDEF";
  a.EbcdicDesde = 8;
  // The region starts at offset 8 and is clipped at the end of the 10-character text. With
  // EbcdicEnASCII set, the text comes out unchanged.
  a.EbcdicLong = 100;  // clipped at the end of the text
  a.EbcdicEnASCII = true;
  a.ArmarMensaje();
  EXPECT_EQ(a.Mensaje(), "0010ABCDEF");
}

// ---- Parse -----------------------------------------------------------------

TEST(MensajeBasico, SignatureIsTakenOff) {
  MensajeTexto m;
  m.SetMensaje("0021ABCDEFHFXYZTF0003");
  EXPECT_EQ(m.Firma(), "XYZ");
  EXPECT_TRUE(m.FirmadoOk);
  // After parsing, the trailer is gone and the prefix is recomputed for the body alone: 4 + 6 =
  // 10.
  EXPECT_EQ(m.Mensaje(), "0010ABCDEF");
  EXPECT_EQ(m.Longitud(), 10);
  EXPECT_EQ(m.Cuerpo, "ABCDEF");
  EXPECT_EQ(m.Estado(), emReconstruido);
}

TEST(MensajeBasico, TrailersThatAreNotSignatures) {
  struct Caso {
    std::string text, firma, queda;
  };
  // A trailer is taken as a signature only if the four digits are a number that fits in the text
  // and "HF" sits right before the signature, inside the body. In the first case "HF" would be at
  // offset 5, where "BC" is. In the third it would start at offset 3, inside the prefix. An empty
  // signature is stripped but leaves FirmadoOk false.
  const std::vector<Caso> casos = {
      {"0016ABCDEFTF0003", "", "0016ABCDEFTF0003"},  // no "HF" in place
      {"0016ABCDEFTF9999", "", "0016ABCDEFTF9999"},  // longer than the text
      {"0012ABTF0001", "", "0012ABTF0001"},          // "HF" would start before the body
      {"0016ABCDEFTF00X3", "", "0016ABCDEFTF00X3"},  // not a number
      {"0012HFTF0000", "", "0004"},                  // empty signature
      {"0017HFHFXYZTF0003", "XYZ", "0006HF"},
  };
  for (const Caso& c : casos) {
    MensajeTexto m;
    m.SetMensaje(c.text);
    EXPECT_EQ(m.Firma(), c.firma) << c.text;
    EXPECT_EQ(m.Mensaje(), c.queda) << c.text;
    EXPECT_EQ(m.FirmadoOk, !c.firma.empty()) << c.text;
  }
}

TEST(MensajeBasico, EbcdicRegionOnTheWayIn) {
  MensajeTexto m;
  m.EbcdicDesde = 4;
  m.EbcdicLong = 3;
  m.SetMensaje(
      "0010\xC1\xC2\xC3"
      "DEF");
  EXPECT_EQ(m.Cuerpo, "ABCDEF");
}

TEST(MensajeBasico, FailingFieldIsReported) {
  MensajeTresCampos m;
  EXPECT_THROW(m.SetMensaje("0011AABB1x2"), rtl::EConvertError);
  // A field error still leaves the message in emReconstruido.
  EXPECT_EQ(m.Estado(), emReconstruido);
  EXPECT_EQ(CampoErrorReconstruyendoMensaje, 3);
  // The position is counted within the body, not the whole text.
  EXPECT_EQ(PosErrorReconstruyendoMensaje, 4);
  EXPECT_EQ(ContenidoCampoErrorReconstruyendoMensaje, "1x2");

  m.SetMensaje("0011AABB123");
  EXPECT_EQ(m.N, 123);
  // A successful parse resets the error values: -1 for the position, 0 for the field and an empty
  // content.
  EXPECT_EQ(PosErrorReconstruyendoMensaje, -1);
  EXPECT_EQ(CampoErrorReconstruyendoMensaje, 0);
  EXPECT_EQ(ContenidoCampoErrorReconstruyendoMensaje, "");
}

TEST(MensajeBasico, MalformedTextsAreRefusedWithFreshErrorValues) {
  struct Caso {
    const char* name;
    std::string text;
    const char* error;
  };
  const std::vector<Caso> casos = {
      {"prefix not a number", "00X1AABB123", "'00X1' is not a valid integer value"},
      {"empty", "", "'' is not a valid integer value"},
      {"shorter than a prefix", "00", "'00' is not a valid integer value"},
      {"prefix past the text", "0012AABB123", "Longitud de mensaje inv\xe1lida: 12 de 11 caracteres"},
      {"prefix below its own size", "0002AABB123", "Longitud de mensaje inv\xe1lida: 2 de 11 caracteres"},
      {"longer than the peer's buffer", "8192" + std::string(8188, '1'),
       "Mensaje demasiado largo: 8192 caracteres"},
  };
  for (const Caso& c : casos) {
    MensajeTresCampos m;
    // A field failure first sets the error values, so the check below shows that a failure of the
    // frame itself overwrites them.
    EXPECT_THROW(m.SetMensaje("0011AABB1x2"), rtl::EConvertError);
    ASSERT_EQ(CampoErrorReconstruyendoMensaje, 3);
    EXPECT_THAT([&] { m.SetMensaje(c.text); },
                ::testing::ThrowsMessage<rtl::Exception>(::testing::StrEq(c.error)))
        << c.name;
    EXPECT_EQ(m.Estado(), emReconstruido) << c.name;
    // A failure of the frame is reported with position -2 and no field.
    EXPECT_EQ(PosErrorReconstruyendoMensaje, -2) << c.name;
    EXPECT_EQ(CampoErrorReconstruyendoMensaje, 0) << c.name;
    EXPECT_EQ(ContenidoCampoErrorReconstruyendoMensaje, "") << c.name;
  }
}

TEST(MensajeBasico, ParseErrorValuesArePerThread) {
  MensajeTresCampos m;
  EXPECT_THROW(m.SetMensaje("0011AABB1x2"), rtl::EConvertError);
  std::thread otro([] {
    MensajeTresCampos o;
    o.SetMensaje("0011AABB123");
    // A parse on another thread sees and resets only its own error values.
    EXPECT_EQ(CampoErrorReconstruyendoMensaje, 0);
  });
  otro.join();
  // The failure recorded on this thread survives the other thread's successful parse.
  EXPECT_EQ(CampoErrorReconstruyendoMensaje, 3);
  EXPECT_EQ(ContenidoCampoErrorReconstruyendoMensaje, "1x2");
}

TEST(MensajeBasico, GuardarOriginalKeepsTheReceivedText) {
  MensajeTexto m;
  m.GuardarOriginal = true;
  m.SetMensaje("0021ABCDEFHFXYZTF0003");
  // With GuardarOriginal the received text is kept as it arrived, signature included, while
  // Mensaje holds the stripped text.
  EXPECT_EQ(m.MensajeOriginal(), "0021ABCDEFHFXYZTF0003");
  EXPECT_EQ(m.Mensaje(), "0010ABCDEF");
}

TEST(MensajeBasico, CopyWithoutTextHasNeither) {
  MensajeTexto m;
  m.StreamMensaje().WriteString("AB", 0, ' ');
  // Writing into the stream alone does not give the message a text; only building or parsing does.
  EXPECT_FALSE(m.TieneMensaje());
  std::unique_ptr<TMensajeBasico> c = m.ObtenerCopia();
  EXPECT_FALSE(c->TieneMensaje());
}

TEST(MensajeBasico, LiberarMensajeKeepsTheState) {
  MensajeTexto m;
  m.SetMensaje("0006AB");
  m.LiberarMensaje();
  // LiberarMensaje drops the text, so the length is zero, but it keeps the state reached by the
  // parse.
  EXPECT_EQ(m.Longitud(), 0);
  EXPECT_FALSE(m.TieneMensaje());
  EXPECT_EQ(m.Estado(), emReconstruido);
}

// ---- Enciphered regions ----------------------------------------------------

// Stands in for the region cipher: leaves the text alone and reports the
// region's length, recording what it was given.
struct Cifrado {
  static inline int llamadas = 0;
  static inline std::string visto;
  static int Proc(TMensajeBasico& m, std::string& t) {
    ++llamadas;
    visto = t;
    // Returns the length that the message already holds as the region length, so the region is
    // left as it stands.
    return m.EncriptadoLong;
  }
};

class CifradoEnPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    Cifrado::llamadas = 0;
    // The installed procedures are saved so that TearDown can restore them for other tests.
    encriptar_ = EncriptarMensajeProc;
    desencriptar_ = DesencriptarMensajeProc;
    EncriptarMensajeProc = &Cifrado::Proc;
    DesencriptarMensajeProc = &Cifrado::Proc;
  }
  void TearDown() override {
    EncriptarMensajeProc = encriptar_;
    DesencriptarMensajeProc = desencriptar_;
  }
  TCifradoMensajeProc encriptar_ = nullptr;
  TCifradoMensajeProc desencriptar_ = nullptr;
};

TEST_F(CifradoEnPipeline, IncludedLengthIsWrittenBeforeTheRegionAndReadBack) {
  MensajeTexto m;
  m.Cuerpo = "0000XY";
  m.ModoEncripcion = meAES;
  m.IncluyeLongEncriptado = true;
  // With the included length, the four characters before the region, offsets 4 to 7, receive the
  // region's length. Here that is "0002" before "XY". EbcdicDesde 100 lies past the text and keeps
  // the EBCDIC conversion out of the way.
  m.EncriptadoDesde = 8;
  m.EncriptadoLong = 2;
  m.EbcdicDesde = 100;
  m.ArmarMensaje();
  EXPECT_EQ(m.Mensaje(), "00100002XY");
  EXPECT_EQ(Cifrado::llamadas, 1);

  MensajeTexto p;
  p.ModoEncripcion = meAES;
  p.IncluyeLongEncriptado = true;
  p.EncriptadoDesde = 8;
  p.EbcdicDesde = 100;
  p.SetMensaje("00100002XY");
  // On parsing, the length is read back from the four characters before the region, and the end of
  // the region comes to 8 + 2 = 10.
  EXPECT_EQ(p.EncriptadoLong, 2);
  EXPECT_EQ(p.OffsetCola(), 10);
  EXPECT_EQ(Cifrado::llamadas, 2);
}

TEST_F(CifradoEnPipeline, DesLengthCountsPaddedBlocks) {
  MensajeTexto m;
  // ModoEncripcion keeps its initial value here, and the test name says that value is DES.
  m.Cuerpo = "0000" + std::string(5, 'z');
  m.IncluyeLongEncriptado = true;
  m.EncriptadoDesde = 8;
  m.EncriptadoLong = 5;
  m.EbcdicDesde = 100;
  m.ArmarMensaje();
  // Five characters are written with a length of 8, the size of one padded block.
  EXPECT_EQ(m.Mensaje(), "00130008zzzzz");
}

TEST_F(CifradoEnPipeline, IncludedLengthOutsideTheTextIsRefused) {
  MensajeTexto m;
  m.Cuerpo = "XY";
  m.IncluyeLongEncriptado = true;
  // The length would go at offsets -2 to 1, before the start of the text, so the build is refused.
  m.EncriptadoDesde = 2;
  m.EncriptadoLong = 2;
  EXPECT_THROW(m.ArmarMensaje(), EMensajeError);

  int antes = Cifrado::llamadas;
  MensajeTexto p;
  p.IncluyeLongEncriptado = true;
  p.EncriptadoDesde = 60;
  // A region that starts past the text reads no length and never calls the cipher.
  p.SetMensaje("0006XY");
  EXPECT_EQ(p.EncriptadoLong, 0);
  EXPECT_EQ(Cifrado::llamadas, antes);
}

// No region cipher installed, whatever the rest of the program did.
class SinCifrado : public ::testing::Test {
 protected:
  void SetUp() override {
    encriptar_ = EncriptarMensajeProc;
    desencriptar_ = DesencriptarMensajeProc;
    // Clearing both procedures makes any region refused, whatever a previous test or the program
    // installed.
    EncriptarMensajeProc = nullptr;
    DesencriptarMensajeProc = nullptr;
  }
  void TearDown() override {
    EncriptarMensajeProc = encriptar_;
    DesencriptarMensajeProc = desencriptar_;
  }
  TCifradoMensajeProc encriptar_ = nullptr;
  TCifradoMensajeProc desencriptar_ = nullptr;
};

TEST_F(SinCifrado, RegionIsRefused) {
  MensajeTexto m;
  m.Cuerpo = "ABCDEF";
  m.EncriptadoDesde = 4;
  m.EncriptadoLong = 6;
  EXPECT_THROW(m.ArmarMensaje(), EMensajeError);
  MensajeTexto p;
  p.EncriptadoDesde = 4;
  p.EncriptadoLong = 6;
  // Parsing refuses the region as well, without a decipher procedure.
  EXPECT_THROW(p.SetMensaje("0010ABCDEF"), EMensajeError);
}

TEST_F(SinCifrado, EncipheredLoginNeverLeavesInClear) {
  TLogin m;
  m.Password = "abc";
  // Setting a password gives TLogin enciphered and EBCDIC regions from offset 31. Without a cipher
  // the build is refused instead of sending the password in clear, and the state stays emArmando.
  EXPECT_THROW(m.ArmarMensaje(), EMensajeError);
  EXPECT_EQ(m.EbcdicDesde, 31);
  EXPECT_EQ(m.EbcdicLong, 5000);
  EXPECT_EQ(m.EncriptadoDesde, 31);
  EXPECT_EQ(m.EncriptadoLong, 125);
  EXPECT_EQ(m.Estado(), emArmando);
}

}  // namespace
}  // namespace brevik
