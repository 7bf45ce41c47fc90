/*
 * Tests the VORTEN fixed-width and delimited message text. First they check TVORTENStream on its
 * own: how each field type is read from a loaded body and written to an empty one, in both data
 * styles. Then they check TMensajeVORTEN, TLogin and TLayout end to end. Each message is filled
 * in, turned into text with ArmarMensaje and compared character by character, and the same text is
 * parsed back with TMensajeBasico::Reconstruir. The Cabecera helper sets a fixed header so the
 * expected strings can be written out in full.
 */
#include "brevik/messages/VORTENMensajes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/Format.h"

namespace brevik {
namespace {

using rtl::EncodeDate;
using rtl::EncodeTime;

// ---- TVORTENStream: reading ------------------------------------------------

void Cargar(TVORTENStream& s, const std::string& Body, TVORTENStreamDataStyle Style) {
  // The text is loaded before the style is chosen, and every read test then starts consuming
  // fields from the first character.
  s.SetText(Body, false);
  s.SetDataStyle(Style);
}

// In the fixed style a field needs its full width. If the stream runs out partway through a field,
// the read returns the caller's default and jumps to the end of the stream.
TEST(VORTENStreamRead, FixedMissingFieldGivesDefaultAndMovesToEnd) {
  TVORTENStream s;
  Cargar(s, "ABC", sdsFixedSize);
  EXPECT_EQ(s.ReadString(2, "x"), "AB");
  EXPECT_EQ(s.ReadFieldBuffer(), "AB");
  // Only "C" is left for a 2-wide field, so the default "x" comes back and the position goes to 3,
  // the text's length.
  EXPECT_EQ(s.ReadString(2, "x"), "x");
  EXPECT_EQ(s.Position(), 3);
  EXPECT_EQ(s.ReadFieldBuffer(), "");
  // After the failed read, the field buffer is empty, and ReadField and ReadPos both report 2 for
  // the second field, which began at offset 2.
  EXPECT_EQ(s.ReadField(), 2);
  EXPECT_EQ(s.ReadPos(), 2);
  EXPECT_TRUE(s.EOS());
  // Once EOS is true, every further read just returns its default.
  EXPECT_EQ(s.ReadChar('z'), 'z');
}

TEST(VORTENStreamRead, TempSizeIsTheReadLimit) {
  TVORTENStream s;
  Cargar(s, "ABCDEF;", sdsFixedSize);
  // TempSize acts as the stream's size. With a limit of 3, SizeInt reports 3 and the characters
  // after "ABC" can't be read.
  s.TempSize = 3;
  EXPECT_EQ(s.SizeInt(), 3);
  // A 4-wide fixed read needs offsets 0–3, but the limit is 3. So the default "d" comes back and
  // the position goes to the limit, not to 7.
  EXPECT_EQ(s.ReadString(4, "d"), "d");
  EXPECT_EQ(s.Position(), 3);
  EXPECT_TRUE(s.EOS());
  s.SetPosition(0);
  s.SetDataStyle(sdsDelimited);
  // In delimited mode the limit also ends the field. "ABC" is returned even though the ';' at
  // offset 6 is never reached.
  EXPECT_EQ(s.ReadString(9, ""), "ABC");
  EXPECT_TRUE(s.EOS());
}

TEST(VORTENStreamRead, DelimitedFields) {
  TVORTENStream s;
  // Delimited fields end at ';' and the width is only a maximum. An empty field such as the second
  // one gives the default, just as a missing fixed field does.
  Cargar(s, "12;;AB;", sdsDelimited);
  EXPECT_EQ(s.ReadInteger(5, 7), 12);
  EXPECT_EQ(s.ReadInteger(5, 7), 7);  // empty field
  EXPECT_EQ(s.ReadString(5, ""), "AB");
  EXPECT_TRUE(s.EOS());
  EXPECT_EQ(s.ReadString(5, "d"), "d");
}

TEST(VORTENStreamRead, DelimitedFieldLongerThanWidthIsCutAndSkipped) {
  TVORTENStream s;
  Cargar(s, "ABCDEF;XY;", sdsDelimited);
  // "ABCDEF" is longer than width 3, so only "ABC" is kept. The rest of the field and its ';' are
  // still skipped, so the next read starts at "XY".
  EXPECT_EQ(s.ReadString(3, ""), "ABC");
  EXPECT_EQ(s.ReadString(5, ""), "XY");
}

TEST(VORTENStreamRead, DelimitedLastFieldWithoutDelimiterIsRead) {
  TVORTENStream s;
  // The last delimited field can end at the end of the text instead of at a ';'.
  Cargar(s, "12;A", sdsDelimited);
  EXPECT_EQ(s.ReadInteger(5, 0), 12);
  EXPECT_EQ(s.ReadChar(' '), 'A');
  EXPECT_TRUE(s.EOS());
}

TEST(VORTENStreamRead, Booleans) {
  struct Caso {
    std::string body;
    bool def;
    bool expected;
  };
  // A blank or empty field gives the default. 's', 'S' and '1' read as true, and 'n' reads as
  // false. 'X' also reads as false, even when the default is true.
  const std::vector<Caso> casos = {
      {"n", true, false}, {" ", true, true},  {"", true, true},   {"", false, false},
      {"s", false, true}, {"S", false, true}, {"1", false, true}, {"X", true, false},
  };
  for (const Caso& c : casos) {
    TVORTENStream s;
    Cargar(s, c.body, sdsFixedSize);
    EXPECT_EQ(s.ReadBoolean(c.def), c.expected) << "'" << c.body << "'";
  }
}

TEST(VORTENStreamRead, HexIntegers) {
  struct Caso {
    std::string body;
    int64_t expected;
  };
  // Hex reading does not throw on bad input. "ZZ" and " 1" (with a leading blank) both give -1,
  // while an empty body gives the default 99.
  const std::vector<Caso> casos = {{"1F", 31}, {"ff", 255}, {"ZZ", -1}, {" 1", -1}, {"", 99}};
  for (const Caso& c : casos) {
    TVORTENStream s;
    Cargar(s, c.body, sdsFixedSize);
    EXPECT_EQ(s.ReadHexInteger(2, 99), c.expected) << "'" << c.body << "'";
  }
}

TEST(VORTENStreamRead, NumbersDatesAndTimes) {
  TVORTENStream s;
  // The body holds five fixed fields: a 5-wide integer, a 6-wide float with 2 implied decimals, a
  // yymmdd date, an hhnnss time, then "9999".
  Cargar(s,
         "0012L"
         "001250"
         "240315"
         "102030"
         "9999",
         sdsFixedSize);
  // The sign is carried in the last character. "0012L" reads as -123, and the same text appears
  // when -123 is written in the write cases below.
  EXPECT_EQ(s.ReadInteger(5, 0), -123);
  // "001250" holds no decimal point. With 2 implied decimals it reads as 1250 / 100 = 12.5.
  EXPECT_DOUBLE_EQ(static_cast<double>(s.ReadFloat(6, 2, 0)), 12.5);
  EXPECT_DOUBLE_EQ(s.ReadDate(6, 0), EncodeDate(2024, 3, 15));
  EXPECT_DOUBLE_EQ(s.ReadTime(6, 0), EncodeTime(10, 20, 30, 0));
  // "9999" gives two 2-wide fields of 99. The third read finds nothing left and returns its
  // default 5.
  EXPECT_EQ(s.ReadInteger(2, 5), 99);
  EXPECT_EQ(s.ReadInteger(2, 5), 99);
  EXPECT_EQ(s.ReadInteger(2, 5), 5);
}

TEST(VORTENStreamRead, DelimitedDatesTimesAndFloats) {
  TVORTENStream s;
  // Delimited dates and times may drop their leading zero: "50315" is read as 2005-03-15 and
  // "91500" as 09:15:00. Here the float carries an explicit '.', and the empty last field gives
  // the default 7.
  Cargar(s, "50315;91500;12.5;;", sdsDelimited);
  EXPECT_DOUBLE_EQ(s.ReadDate(6, 0), EncodeDate(2005, 3, 15));
  EXPECT_DOUBLE_EQ(s.ReadTime(6, 0), EncodeTime(9, 15, 0, 0));
  EXPECT_DOUBLE_EQ(static_cast<double>(s.ReadFloat(10, 2, 0)), 12.5);
  EXPECT_DOUBLE_EQ(static_cast<double>(s.ReadFloat(10, 2, 7)), 7);
}

TEST(VORTENStreamRead, MalformedNumberRaisesAndKeepsTheField) {
  TVORTENStream s;
  // The first read consumes "AB", so the 3-wide integer read gets "1x2". That is not a number, so
  // an EConvertError is thrown.
  Cargar(s, "AB1x2", sdsFixedSize);
  s.ReadString(2, "");
  EXPECT_THROW(s.ReadInteger(3, 0), rtl::EConvertError);
  // After the throw, the stream still shows where the bad field began and what text it held, so
  // the caller can report it.
  EXPECT_EQ(s.ReadPos(), 2);
  EXPECT_EQ(s.ReadField(), 2);
  EXPECT_EQ(s.ReadFieldBuffer(), "1x2");
}

TEST(VORTENStreamRead, EOSLProbesWithoutConsuming) {
  TVORTENStream s;
  Cargar(s, "   X", sdsFixedSize);
  // EOSL only looks ahead and never moves the position. At offset 0 the next three characters are
  // all blanks, so it returns true, but a window of 4 or 9 reaches the 'X'. At offset 4 nothing is
  // left and it returns true.
  EXPECT_TRUE(s.EOSL(' ', 3));
  EXPECT_EQ(s.Position(), 0);
  EXPECT_FALSE(s.EOSL(' ', 4));
  EXPECT_FALSE(s.EOSL(' ', 9));
  EXPECT_EQ(s.Position(), 0);
  s.SetPosition(4);
  EXPECT_TRUE(s.EOSL(' ', 3));
}

TEST(VORTENStreamRead, FechaHoraSec) {
  TVORTENStream f;
  // The 17-character key is date (6), time (6) and sequence (5). In the delimited style the three
  // parts are separate fields, and the sequence "42" comes back zero-padded to "00042".
  Cargar(f, "24031510203000042", sdsFixedSize);
  EXPECT_EQ(f.ReadFechaHoraSec(), "24031510203000042");
  TVORTENStream d;
  Cargar(d, "240315;102030;42;", sdsDelimited);
  EXPECT_EQ(d.ReadFechaHoraSec(), "24031510203000042");
}

// ---- TVORTENStream: writing ------------------------------------------------

TEST(VORTENStreamWrite, Fields) {
  struct Caso {
    const char* name;
    TVORTENStreamDataStyle style;
    std::function<void(TVORTENStream&)> write;
    std::string expected;
  };
  // Fixed strings are padded with the given character or cut to the width, and width 0 writes the
  // text unchanged. Delimited strings are trimmed. Control characters become blanks. Integer and
  // float zero are written as an empty delimited field. A date or time written with true is longer
  // than one written with false. A key of 11 characters gets "000000" inserted as its time.
  const std::vector<Caso> casos = {
      {"pad", sdsFixedSize, [](TVORTENStream& s) { s.WriteString("AB", 5, '0'); }, "AB000"},
      {"cut", sdsFixedSize, [](TVORTENStream& s) { s.WriteString("ABCDEF", 3, ' '); }, "ABC"},
      {"whole", sdsFixedSize, [](TVORTENStream& s) { s.WriteString(" AB ", 0, ' '); }, " AB "},
      {"trimmed", sdsDelimited, [](TVORTENStream& s) { s.WriteString(" AB ", 5, ' '); }, "AB;"},
      {
          "controls",
          sdsFixedSize,
          [](TVORTENStream& s) { s.WriteString(std::string("A\nB\rC\0D\tE\x1f", 10), 12, '.'); },
          "A B C D E ..",
      },
      {"boolean", sdsFixedSize,
       [](TVORTENStream& s) {
         // Booleans are written as 'S' and 'N'.
         s.WriteBoolean(true);
         s.WriteBoolean(false);
       },
       "SN"},
      {"int overpunch", sdsFixedSize, [](TVORTENStream& s) { s.WriteInteger(5, -123); }, "0012L"},
      {"int", sdsFixedSize, [](TVORTENStream& s) { s.WriteInteger(4, 7000); }, "7000"},
      {"int zero delimited", sdsDelimited, [](TVORTENStream& s) { s.WriteInteger(5, 0); }, ";"},
      {"int delimited", sdsDelimited, [](TVORTENStream& s) { s.WriteInteger(5, 12); }, "12;"},
      {"float", sdsFixedSize, [](TVORTENStream& s) { s.WriteFloat(16, 2, 12.5L); }, "000000000000001250"},
      {"float negative", sdsFixedSize, [](TVORTENStream& s) { s.WriteFloat(16, 2, -12.5L); },
       "00000000000000125}"},
      {"float delimited", sdsDelimited, [](TVORTENStream& s) { s.WriteFloat(16, 2, 12.5L); }, "12.5;"},
      {"float zero delimited", sdsDelimited, [](TVORTENStream& s) { s.WriteFloat(16, 2, 0); }, ";"},
      {"date", sdsFixedSize, [](TVORTENStream& s) { s.WriteDate(false, EncodeDate(2005, 3, 15)); }, "050315"},
      {"long date", sdsFixedSize, [](TVORTENStream& s) { s.WriteDate(true, EncodeDate(2005, 3, 15)); },
       "20050315"},
      {"zero date", sdsFixedSize, [](TVORTENStream& s) { s.WriteDate(true, 0); }, "00000000"},
      {"date delimited", sdsDelimited, [](TVORTENStream& s) { s.WriteDate(false, EncodeDate(2005, 3, 15)); },
       "50315;"},
      {"zero date delimited", sdsDelimited, [](TVORTENStream& s) { s.WriteDate(false, 0); }, ";"},
      {"time", sdsFixedSize, [](TVORTENStream& s) { s.WriteTime(true, EncodeTime(9, 5, 7, 0)); }, "090507"},
      {"short time", sdsFixedSize, [](TVORTENStream& s) { s.WriteTime(false, EncodeTime(9, 5, 7, 0)); },
       "0905"},
      {"time delimited", sdsDelimited, [](TVORTENStream& s) { s.WriteTime(true, EncodeTime(9, 5, 7, 0)); },
       "90507;"},
      {"key short", sdsFixedSize, [](TVORTENStream& s) { s.WriteFechaHoraSec("24031500042"); },
       "24031500000000042"},
      {"key long", sdsFixedSize, [](TVORTENStream& s) { s.WriteFechaHoraSec("24031510203000042"); },
       "24031510203000042"},
      {"key delimited", sdsDelimited, [](TVORTENStream& s) { s.WriteFechaHoraSec("24031510203000042"); },
       "240315;102030;42;"},
  };
  for (const Caso& c : casos) {
    TVORTENStream s;
    s.SetDataStyle(c.style);
    c.write(s);
    EXPECT_EQ(s.Datos(), c.expected) << c.name;
  }
}

TEST(VORTENStreamWrite, NumberWiderThanItsFieldIsRefused) {
  TVORTENStream s;
  // The width is a limit, so "12345" doesn't fit in 3 and the write throws. The check runs before
  // anything is written, so Datos stays empty after both refused writes.
  EXPECT_THROW(s.WriteInteger(3, 12345), rtl::EConvertError);
  EXPECT_THROW(s.WriteFloat(2, 2, 123.5L), rtl::EConvertError);
  EXPECT_EQ(s.Datos(), "");
}

TEST(VORTENStreamWrite, OnChangeFiresOnWrite) {
  TVORTENStream s;
  int cambios = 0;
  // The callback receives a TStreamMensaje pointer. The test only counts calls, and requires at
  // least one for a single WriteString.
  s.OnChange = [&cambios](TStreamMensaje*) { ++cambios; };
  s.WriteString("AB", 2, ' ');
  EXPECT_GE(cambios, 1);
}

// ---- TMensajeVORTEN header -------------------------------------------------

void Cabecera(TMensajeVORTEN& m, int32_t Secuencia, int32_t Registro) {
  // These values give the 27 header characters after the length prefix that the expected strings
  // below spell out.
  m.Mercado = 'A';
  m.Agente = "123";
  m.Operador = "45";
  m.Fecha = EncodeDate(2024, 3, 15);
  m.Hora = EncodeTime(10, 20, 30, 0);
  m.Secuencia = Secuencia;
  m.Registro = Registro;
  // If this flag is not set, ArmarMensaje writes the current clock over Fecha and Hora, and the
  // expected header text would no longer match.
  m.NoInicializarFechaHora = true;
}

TEST(MensajeVORTEN, HeaderBuildsAndParses) {
  TMensajeVORTEN m;
  Cabecera(m, 42, 9961);
  m.ArmarMensaje();
  // The header layout is length (4, counting itself), Mercado (1), Agente (3), Operador (2), date
  // (6), time (6), Secuencia (5) and Registro (4), which adds up to 31.
  EXPECT_EQ(m.Mensaje(),
            "0031"
            "A1234524031510203000042"
            "9961");
  EXPECT_EQ(m.Longitud(), 31);
  EXPECT_EQ(m.Estado(), emArmado);
  // FechaSecuencia leaves out the time: the "240315" date plus "00042". FechaHoraSecuencia keeps
  // the time, giving 17 characters.
  EXPECT_EQ(m.FechaSecuencia(), "24031500042");
  EXPECT_EQ(m.FechaHoraSecuencia(), "24031510203000042");

  // Reconstruir returns a message built from the text, with state emReconstruido and every header
  // field read back.
  auto p = TMensajeBasico::Reconstruir<TMensajeVORTEN>(
      "0031A1234524031510203000042"
      "9961");
  EXPECT_EQ(p->Estado(), emReconstruido);
  EXPECT_EQ(p->Mercado, 'A');
  EXPECT_EQ(p->Agente, "123");
  EXPECT_EQ(p->Operador, "45");
  EXPECT_DOUBLE_EQ(p->Fecha, EncodeDate(2024, 3, 15));
  EXPECT_DOUBLE_EQ(p->Hora, EncodeTime(10, 20, 30, 0));
  EXPECT_EQ(p->Secuencia, 42);
  EXPECT_EQ(p->Registro, 9961);
  EXPECT_EQ(p->FechaSecuencia(), "24031500042");
}

// The key is the date and sequence text the header carries, whatever the
// date: the zero date goes out as "000000" and its key says the same.
TEST(MensajeVORTEN, KeyIsTheHeadersDateAndSequenceText) {
  struct {
    double Fecha;
    double Hora;
    const char* Clave;
    const char* ClaveLarga;
  } casos[] = {{EncodeDate(2024, 3, 15), EncodeTime(10, 20, 30, 0), "24031500042", "24031510203000042"},
               {0, EncodeTime(10, 20, 30, 0), "00000000042", "00000010203000042"},
               {0, 0, "00000000042", "00000000000000042"}};
  for (const auto& c : casos) {
    TMensajeVORTEN m;
    Cabecera(m, 42, 9961);
    m.Fecha = c.Fecha;
    m.Hora = c.Hora;
    m.NoInicializarFechaHora = true;
    m.ArmarMensaje();
    EXPECT_EQ(m.FechaSecuencia(), c.Clave);
    // The key is taken from the header text itself, at offsets 10–15 for the date and 22–26 for
    // the sequence. The long key is offsets 10–26. So a zero date or time shows up as zeros in the
    // key.
    EXPECT_EQ(m.FechaSecuencia(), m.Mensaje().substr(10, 6) + m.Mensaje().substr(22, 5));
    EXPECT_EQ(m.FechaHoraSecuencia(), c.ClaveLarga);
    EXPECT_EQ(m.FechaHoraSecuencia(), m.Mensaje().substr(10, 17));
  }
}

TEST(MensajeVORTEN, HeaderWithBodyCountsTheBody) {
  struct ConCuerpo : TMensajeVORTEN {
    // The body is written after the header, and the length prefix counts it: 31 + 5 ("XYZ**") =
    // 36.
    void PreLLenarMensajeDatos() override { StreamMensaje().WriteString("XYZ", 5, '*'); }
  } m;
  Cabecera(m, 42, 9961);
  m.ArmarMensaje();
  EXPECT_EQ(m.Mensaje(),
            "0036A1234524031510203000042"
            "9961"
            "XYZ**");
}

TEST(MensajeVORTEN, HeaderEdgeCases) {
  struct Caso {
    const char* name;
    std::string text;
    char mercado;
    std::string agente, operador;
    int32_t secuencia;
  };
  // Blank numeric header fields read as zero-padded values, so "   " becomes "000". Values shorter
  // than their field are right-trimmed. A trailing 'K' on the sequence reads as -42.
  const std::vector<Caso> casos = {
      {"blank agent",
       "0031A     24031510203000042"
       "9961",
       'A', "000", "00", 42},
      {"short agent",
       "0031A7  8 24031510203000042"
       "9961",
       'A', "7", "8", 42},
      {"negative sequence",
       "0031A123452403151020300004K"
       "9961",
       'A', "123", "45", -42},
  };
  for (const Caso& c : casos) {
    auto p = TMensajeBasico::Reconstruir<TMensajeVORTEN>(c.text);
    EXPECT_EQ(p->Mercado, c.mercado) << c.name;
    EXPECT_EQ(p->Agente, c.agente) << c.name;
    EXPECT_EQ(p->Operador, c.operador) << c.name;
    EXPECT_EQ(p->Secuencia, c.secuencia) << c.name;
    EXPECT_EQ(p->Registro, 9961) << c.name;
  }
}

// When written, a negative sequence gets the same sign-carrying last digit that is read back
// above. Control characters, including a null Mercado, become blanks. A short Agente is padded on
// the right, and 99999 just fits the 5-digit field.
TEST(MensajeVORTEN, HeaderFieldsAsWritten) {
  struct Caso {
    const char* name;
    char mercado;
    std::string agente;
    int32_t secuencia;
    std::string expected;
  };
  // clang-format off
  const std::vector<Caso> casos = {
      {"negative sequence overpunched", 'A', "123", -42, "0031" "A12345" "240315" "102030" "0004K" "9961"},
      {"controls become blanks", '\0', "1\n3", 42, "0031" " 1 345" "240315" "102030" "00042" "9961"},
      {"short agent padded", 'B', "7", 99999, "0031" "B7  45" "240315" "102030" "99999" "9961"},
  };
  // clang-format on
  for (const Caso& c : casos) {
    TMensajeVORTEN m;
    Cabecera(m, c.secuencia, 9961);
    m.Mercado = c.mercado;
    m.Agente = c.agente;
    m.ArmarMensaje();
    EXPECT_EQ(m.Mensaje(), c.expected) << c.name;
  }
}

TEST(MensajeVORTEN, BuildStampsTheClockUnlessAskedNotTo) {
  TMensajeVORTEN m;
  Cabecera(m, 1, 9961);
  m.NoInicializarFechaHora = false;
  m.ArmarMensaje();
  // With the flag off, the clock overwrites the fixed date. The header then carries that new date
  // in yymmdd form at offset 10.
  EXPECT_NE(m.Fecha, EncodeDate(2024, 3, 15));
  EXPECT_EQ(m.Mensaje().substr(10, 6), rtl::FormatDateTime("yymmdd", m.Fecha));
}

TEST(MensajeVORTEN, DelimitedRecordSwitchesAfterTheHeader) {
  struct Delimitado : TMensajeVORTEN {
    // Only the body switches to delimited fields; the header stays fixed width. The prefix "0037"
    // is 31 + 6 for "12;AB;".
    bool EsRegistroDelimitado() override { return true; }
    void PreLLenarMensajeDatos() override {
      StreamMensaje().WriteInteger(5, 12);
      StreamMensaje().WriteString(" AB ", 5, ' ');
    }
    void PreReconstruirMensajeDatos() override {
      Numero = StreamMensaje().ReadInteger(5, 0);
      Texto = StreamMensaje().ReadString(5, "");
    }
    int64_t Numero = 0;
    std::string Texto;
  } m;
  Cabecera(m, 42, 9961);
  m.ArmarMensaje();
  EXPECT_EQ(m.Mensaje(),
            "0037A1234524031510203000042"
            "9961"
            "12;AB;");
  Delimitado p;
  // SetMensaje parses the text, and the subclass's PreReconstruirMensajeDatos reads the body
  // fields in the same order they were written.
  p.SetMensaje(m.Mensaje());
  EXPECT_EQ(p.Numero, 12);
  EXPECT_EQ(p.Texto, "AB");
}

TEST(MensajeVORTEN, DescripcionIsTheOperationText) {
  TMensajeVORTEN m;
  m.Registro = 7020;
  // Descripcion depends only on Registro here, so no header or body is needed.
  EXPECT_EQ(m.Descripcion(), "Layout");
}

// ---- TLogin ----------------------------------------------------------------

// The web service's login for password "abc" and module "W", counted from
// the field table: 31 + 136 characters.
const std::string kLogin =
    "0167"
    "A1234524031510203000042"
    "7000"
    "abc     "              // password, first 8
    "00000000000000000"     // UltSecDirecta
    "W"                     // module
    "        "              // version
    "00000000000000000"     // UltSecRefresh
    "00000000000000000"     // UltSecRecupero
    "               "       // IP, 15
    "0"                     // audio
    "0"                     // video
    " "                     // TipoBD
    "                    "  // UserName, 20
    "abc                 "  // password, 20
    "          ";           // UltSesion, 10

TEST(Login, WebServiceLoginLine) {
  // The check on 167 characters guards the constant against miscounting before it is compared with
  // a built message.
  ASSERT_EQ(kLogin.size(), 167u);
  TLogin m;
  Cabecera(m, 42, 7000);
  m.Password = "abc";
  // A lower-case module is sent upper-case ('W'), as the expected line shows.
  m.Modulo = 'w';
  // With this flag set, the password appears in the line as plain text, in both the 8-character
  // and the 20-character slots.
  m.NoEncriptarYASCII = true;
  m.ArmarMensaje();
  EXPECT_EQ(m.Mensaje(), kLogin);
  EXPECT_EQ(m.Longitud(), 167);
}

TEST(Login, ParsesItsLine) {
  auto p = TMensajeBasico::Reconstruir<TLogin>(kLogin);
  EXPECT_EQ(p->Registro, 7000);
  // Text fields are read at their full width, trailing blanks included, so the 20-character
  // password comes back padded.
  EXPECT_EQ(p->Password, "abc                 ");
  EXPECT_EQ(p->Modulo, 'W');
  EXPECT_EQ(p->Version, "        ");
  EXPECT_EQ(p->UltSecDirecta, "00000000000000000");
  EXPECT_EQ(p->IP, std::string(15, ' '));
  EXPECT_FALSE(p->Audio);
  EXPECT_FALSE(p->Video);
  EXPECT_EQ(p->TipoBD, ' ');
  EXPECT_EQ(p->UserName, std::string(20, ' '));
  EXPECT_EQ(p->UltSesion, std::string(10, ' '));
}

TEST(Login, AllFieldsRoundTrip) {
  TLogin m;
  Cabecera(m, 7, 7000);
  m.Password = "secreto-largo-123456789";
  m.Modulo = 'x';
  m.Version = "7.10.3";
  m.UltSecDirecta = "24031500042";
  m.UltSecRefresh = "24031510203000001";
  m.UltSecRecupero = "24031510203000002";
  m.IP = "192.168.100.200";
  m.Audio = true;
  m.Video = false;
  m.TipoBD = 'S';
  m.UserName = "operador";
  m.UltSesion = "1234567890";
  m.NoEncriptarYASCII = true;
  m.ArmarMensaje();
  const std::string& t = m.Mensaje();
  ASSERT_EQ(t.size(), 167u);
  // The offsets follow the field table: password8 at 31, UltSecDirecta at 39, module at 56,
  // version at 57, audio and video at 114–115, and password20 at 137. A long password is cut to
  // each slot's width.
  EXPECT_EQ(t.substr(31, 8), "secreto-");
  // The 11-character UltSecDirecta is written as a 17-character key, with "000000" standing in for
  // its time.
  EXPECT_EQ(t.substr(39, 17), "24031500000000042");
  EXPECT_EQ(t.substr(56, 1), "X");
  // The dotted version "7.10.3" is written into its 8 characters as " 7 10  3", and it is read
  // back in that form.
  EXPECT_EQ(t.substr(57, 8), " 7 10  3");
  EXPECT_EQ(t.substr(114, 2), "10");
  EXPECT_EQ(t.substr(137, 20), "secreto-largo-123456");

  auto p = TMensajeBasico::Reconstruir<TLogin>(t);
  EXPECT_EQ(p->Password, "secreto-largo-123456");
  EXPECT_EQ(p->Modulo, 'X');
  EXPECT_EQ(p->Version, " 7 10  3");
  EXPECT_EQ(p->UltSecDirecta, "24031500000000042");
  EXPECT_EQ(p->UltSecRefresh, "24031510203000001");
  EXPECT_EQ(p->UltSecRecupero, "24031510203000002");
  EXPECT_EQ(p->IP, "192.168.100.200");
  EXPECT_TRUE(p->Audio);
  EXPECT_FALSE(p->Video);
  EXPECT_EQ(p->TipoBD, 'S');
  EXPECT_EQ(p->UserName, "operador            ");
  EXPECT_EQ(p->UltSesion, "1234567890");
}

TEST(Login, CopyIsIndependent) {
  auto p = TMensajeBasico::Reconstruir<TLogin>(kLogin);
  // ObtenerCopia returns a new object through the base pointer. The test casts it back to TLogin
  // and then changes both its fields and its text.
  std::unique_ptr<TMensajeBasico> c = p->ObtenerCopia();
  auto* copia = dynamic_cast<TLogin*>(c.get());
  ASSERT_NE(copia, nullptr);
  EXPECT_EQ(copia->Password, p->Password);
  EXPECT_EQ(copia->Mensaje(), kLogin);
  copia->Password = "otro";
  // Reparsing the copy with a shorter line must leave the original's fields and text unchanged.
  copia->SetMensaje(
      "0031B1234524031510203000042"
      "7000");
  EXPECT_EQ(p->Password, "abc                 ");
  EXPECT_EQ(p->Mensaje(), kLogin);
}

// ---- TLayout ---------------------------------------------------------------

struct CasoLayout {
  const char* name;
  char rechazo;
  int32_t codReg;
  std::string texto, codigo;
  // This is the expected text after the 27 header characters, starting with Registro (7020) and
  // CodReg.
  std::string body;  // after the header
};

// Pads s on the right with blanks to n characters, to match how a 58-character text field is
// written.
std::string Relleno(const std::string& s, size_t n) {
  return s + std::string(n - s.size(), ' ');
}

// The body is CodReg (4), FechaOpeCli (6), NroOpeCli (5) and Rechazo (1). It is followed by a
// 58-character Texto only for answers that carry text, and by a 2-character CodigoRechazo only for
// answers that carry a code.
const std::vector<CasoLayout>& CasosLayout() {
  // clang-format off
  static const std::vector<CasoLayout> casos = {
      {"accepted order, no text", 'S', 601, "", "", "0601" "240315" "00042" "S"},
      {"accepted login, text", 'S', 7000, "Bienvenido", "",
       "7000" "240315" "00042" "S" + Relleno("Bienvenido", 58)},
      {"rejected 516, text and code", 'N', 516, "Rechazada", "07",
       "0516" "240315" "00042" "N" + Relleno("Rechazada", 58) + "07"},
      {"not confirmed, text and code", '3', 601, "Sin confirmar", "12",
       "0601" "240315" "00042" "3" + Relleno("Sin confirmar", 58) + "12"},
      {"error, text", 'E', 601, "Error de formato", "",
       "0601" "240315" "00042" "E" + Relleno("Error de formato", 58)},
      {"rejected 2101, code", 'N', 2101, "x", "AB",
       "2101" "240315" "00042" "N" + Relleno("x", 58) + "AB"},
  };
  // clang-format on
  return casos;
}

TEST(Layout, BuildsAndParsesEachShape) {
  for (const CasoLayout& c : CasosLayout()) {
    TLayout m;
    Cabecera(m, 9, 7020);
    m.CodReg = c.codReg;
    m.FechaOpeCli = "240315";
    m.NroOpeCli = "00042";
    m.Rechazo = c.rechazo;
    m.Texto = c.texto;
    m.CodigoRechazo = c.codigo;
    m.ArmarMensaje();
    std::string esperado =
        "A1234524031510203000009"
        "7020" +
        c.body;
    // The length prefix counts its own 4 digits. An answer with no text gives 27 + 4 + 16 = 47,
    // and "%4.4d" writes that as "0047".
    esperado = rtl::Format("%4.4d", esperado.size() + 4) + esperado;
    EXPECT_EQ(m.Mensaje(), esperado) << c.name;

    auto p = TMensajeBasico::Reconstruir<TLayout>(esperado);
    EXPECT_EQ(p->CodReg, c.codReg) << c.name;
    EXPECT_EQ(p->FechaOpeCli, "240315") << c.name;
    EXPECT_EQ(p->NroOpeCli, "00042") << c.name;
    EXPECT_EQ(p->FechaSecuenciaOpeCli(), "24031500042") << c.name;
    EXPECT_EQ(p->Rechazo, c.rechazo) << c.name;
    EXPECT_EQ(p->Texto, c.texto) << c.name;
    EXPECT_EQ(p->CodigoRechazo, c.codigo) << c.name;
  }
}

TEST(Layout, ParsedAnswerRebuildsFromItsFields) {
  auto p = TMensajeBasico::Reconstruir<TLayout>(
      "0047A1234524031510203000009"
      "7020"
      "0601"
      "240315"
      "00042"
      "S");
  // Rechazo '1' is a positive answer with no text or code, so the rebuilt body stays 16 characters
  // and the length stays 47.
  p->Rechazo = '1';
  p->NoInicializarFechaHora = true;
  p->ArmarMensaje();
  EXPECT_EQ(p->Mensaje(),
            "0047A1234524031510203000009"
            "7020"
            "0601"
            "240315"
            "00042"
            "1");
}

TEST(Layout, Predicates) {
  struct Caso {
    char rechazo;
    int32_t codReg;
    bool positivo, texto, codigo;
    int tipo;
  };
  // A positive answer is reported as type 8 and any other as 9. Whether text or a code is expected
  // can depend on CodReg as well as Rechazo: 'S' and 'T' carry text only for 7000, and 'N' carries
  // a code for 516 and 2101 but not for 601.
  const std::vector<Caso> casos = {
      {'1', 601, true, false, false, 8},  {'2', 601, true, false, false, 8},
      {'5', 601, true, false, false, 8},  {'C', 601, true, true, false, 8},
      {'O', 601, true, true, false, 8},   {'P', 601, true, true, false, 8},
      {'R', 601, true, true, false, 8},   {'S', 601, true, false, false, 8},
      {'S', 7000, true, true, false, 8},  {'L', 601, false, false, false, 9},
      {'T', 601, false, false, false, 9}, {'T', 7000, false, true, false, 9},
      {'3', 601, false, true, true, 9},   {'6', 601, false, true, true, 9},
      {'N', 516, false, true, true, 9},   {'N', 2101, false, true, true, 9},
      {'N', 601, false, true, false, 9},  {'E', 601, false, true, false, 9},
  };
  for (const Caso& c : casos) {
    TLayout m;
    m.Rechazo = c.rechazo;
    m.CodReg = c.codReg;
    EXPECT_EQ(m.Positivo(), c.positivo) << c.rechazo << c.codReg;
    EXPECT_EQ(m.TieneTexto(), c.texto) << c.rechazo << c.codReg;
    EXPECT_EQ(m.TieneCodigoRechazo(), c.codigo) << c.rechazo << c.codReg;
    EXPECT_EQ(m.TipoAInformar(), c.tipo) << c.rechazo << c.codReg;
    EXPECT_FALSE(m.EsLayoutDelimitado());
    EXPECT_FALSE(m.EsRegistroDelimitado());
  }
}

TEST(Layout, Descripcion) {
  struct Caso {
    int32_t codReg;
    char rechazo;
    std::string texto, expected;
  };
  // The text is built from CodReg, the FechaOpeCli/NroOpeCli key and Rechazo. For a Rechazo it
  // doesn't name, the character itself is quoted, as with "Q" for 7000. Positive answers for 1534
  // and 7701 give an empty description.
  const std::vector<Caso> casos = {
      {5100, 'S', "hola", "Mensaje al Operador"},
      {5101, 'S', "hola", "Respuesta mensaje  Correcta. hola"},
      {7002, 'V', "", "Cambio de clave Password vencida. "},
      {1534, 'S', "", ""},
      {1534, 'P', "", ""},
      {1534, 'H', "x", "Suscripci\xf3n Market Data 24031500042 Rechazada. x"},
      {7701, 'S', "", ""},
      {7701, 'H', "", "Operaci\xf3n de Recupero 24031500042 Rechazada. "},
      {601, 'S', "", "Alta de Orden 24031500042 Correcta. "},
      {7000, 'Q', "ok", "Env\xedo de Login 24031500042 \"Q\". ok"},
  };
  for (const Caso& c : casos) {
    TLayout m;
    m.CodReg = c.codReg;
    m.Rechazo = c.rechazo;
    m.Texto = c.texto;
    m.FechaOpeCli = "240315";
    m.NroOpeCli = "00042";
    EXPECT_EQ(m.Descripcion(), c.expected) << c.codReg << c.rechazo;
  }
}

TEST(Layout, ShortAnswerLeavesMissingFieldsEmpty) {
  auto p = TMensajeBasico::Reconstruir<TLayout>(
      "0037A1234524031510203000009"
      "7020"
      "060124");
  EXPECT_EQ(p->CodReg, 601);
  EXPECT_EQ(p->FechaOpeCli, "");
  EXPECT_EQ(p->Rechazo, ' ');
  EXPECT_EQ(p->Texto, "");
}

}  // namespace
}  // namespace brevik
