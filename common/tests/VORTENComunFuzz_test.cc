// Random field texts through every reader: none may crash, read out of bounds
// (the sanitizers watch) or raise anything but a conversion error, and what
// they accept must be consistent with the writers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "common/Ebcdic.h"
#include "common/VORTENComun.h"
#include "platform/rtl/SysUtils.h"

namespace common {
namespace {

// XAR_FUZZ_SEED explores other sequences; the default keeps the run repeatable.
std::uint64_t Semilla() {
  // An unset variable gives the fixed seed; text that strtoull cannot read as a base-10 number
  // gives seed 0, which is just another sequence.
  const char* s = std::getenv("XAR_FUZZ_SEED");
  return s != nullptr ? std::strtoull(s, nullptr, 10) : 20261213;
}

// Every draw comes from one mt19937_64, so the texts for a seed depend on the exact order of
// calls; adding or reordering a call changes every later input.
class Generador {
 public:
  explicit Generador(std::uint64_t seed) : rng_(seed) {}

  int Entre(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng_); }

  // Mostly characters that numeric fields hold, sometimes any byte.
  char Caracter() {
    static const std::string kComunes = "0123456789+-. {}ABCDEFGHIJKLMNOPQRxX$,eE";
    // Draws 0 to 7 out of 0 to 9 pick from kComunes, so about 80% of characters are field
    // characters and 20% are any of the 256 byte values.
    if (Entre(0, 9) < 8) return kComunes[Entre(0, static_cast<int>(kComunes.size()) - 1)];
    return static_cast<char>(Entre(0, 255));
  }

  std::string Texto() {
    std::string s;
    // One text in four may reach 40 characters and the rest 20; n can be 0, so the empty text is
    // tried too.
    const int n = Entre(0, 3) == 0 ? Entre(0, 40) : Entre(0, 20);
    for (int i = 0; i < n; ++i) s += Caracter();
    return s;
  }

  // A valid field with one character changed, inserted or removed.
  std::string Mutado() {
    const TSignStyle estilo = static_cast<TSignStyle>(Entre(0, 6));
    std::string s;
    try {
      // The integer branch shifts a full 64-bit draw right by 0 to 63 bits, so magnitudes range
      // from near the int64 limits down to 0 or -1; the float branch scales an integer in ±100000
      // by a power of two from -20 to 20.
      s = Entre(0, 1) == 0
              ? IntToVORTEN(Entre(0, 12), estilo, static_cast<std::int64_t>(rng_()) >> Entre(0, 63))
              : FloatToVORTEN(static_cast<std::uint8_t>(Entre(0, 16)), static_cast<std::uint8_t>(Entre(0, 4)),
                              estilo, Entre(0, 1) == 1,
                              std::ldexp(static_cast<double>(Entre(-100000, 100000)), Entre(-20, 20)));
    } catch (const rtl::EConvertError&) {
      // A refusal, such as a value too wide for the drawn field, falls back to random text so
      // there is still something to mutate.
      s = Texto();
    }
    // Needed because Entre(0, -1) on an empty string would be an invalid distribution range.
    if (!s.empty()) {
      const std::size_t i = static_cast<std::size_t>(Entre(0, static_cast<int>(s.size()) - 1));
      switch (Entre(0, 2)) {
        case 0:
          s[i] = Caracter();
          break;
        case 1:
          s.insert(i, 1, Caracter());
          break;
        default:
          s.erase(i, 1);
          break;
      }
    }
    return s;
  }

 private:
  std::mt19937_64 rng_;
};

// Runs f; a conversion error is an acceptable answer, anything else fails.
template <typename F>
bool Acepta(F f, const std::string& texto) {
  // True only when f completes; an EConvertError gives false quietly, while any other
  // std::exception records a failure and still returns, so the loop goes on.
  try {
    f();
    return true;
  } catch (const rtl::EConvertError&) {
    return false;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected exception on '" << texto << "': " << e.what();
    return false;
  }
}

TEST(VORTENComunFuzz, EveryReaderSurvivesRandomText) {
  Generador g(Semilla());
  for (int iteracion = 0; iteracion < 60000; ++iteracion) {
    const std::string s = iteracion % 2 == 0 ? g.Texto() : g.Mutado();
    SCOPED_TRACE("'" + s + "'");

    std::int64_t entero = 0;
    if (Acepta([&] { entero = VORTENToInt(s); }, s)) {
      // An accepted integer written back at natural width in the default style must read as the
      // same value.
      ASSERT_EQ(VORTENToInt(IntToVORTEN(0, ssDefault, entero)), entero);
    }

    const int decimales = g.Entre(-1, 6);
    const bool conPunto = g.Entre(0, 1) == 1;
    long double flotante = 0;
    if (Acepta([&] { flotante = VORTENToFloat(s, decimales, conPunto); }, s)) {
      ASSERT_TRUE(std::isfinite(flotante));
    }

    // Called bare: VORTENToDate must never throw, and 0 is its answer for a rejected text.
    const double fecha = VORTENToDate(s);
    if (fecha != 0) {
      ASSERT_EQ(static_cast<double>(VORTENToDate(DateToVORTEN(true, fecha))), fecha);
    }
    rtl::TDateTime hora;
    if (Acepta([&] { hora = VORTENToTime(s); }, s)) {
      // A time is a fraction of one day, so it must lie in [0, 1).
      ASSERT_GE(static_cast<double>(hora), 0.0);
      ASSERT_LT(static_cast<double>(hora), 1.0);
    }

    std::string conSigno = s;
    char signo = 0;
    if (ExtractSign(conSigno, signo)) {
      ASSERT_TRUE(signo == '+' || signo == '-');
      // A sign is either removed as a character or decoded in place from an overpunch, so the
      // length drops by one or stays.
      ASSERT_TRUE(conSigno.size() == s.size() || conSigno.size() + 1 == s.size());
    } else {
      ASSERT_EQ(conSigno, s);
    }
    for (char c : s) {
      char digito, sig;
      // For any single character, ExtractCOBOLSign with stUnknown succeeds exactly when SignType
      // recognizes it.
      ASSERT_EQ(ExtractCOBOLSign(stUnknown, c, digito, sig), SignType(c) != stUnknown);
    }
    Acepta([&] { AddSign(s, g.Entre(0, 1) == 1, static_cast<TSignStyle>(g.Entre(0, 6))); }, s);

    ASSERT_EQ(MAOToStr(StrToMAO(s)).size(), 6u);
    ASSERT_LE(StrToCodigoAgente(s, "000").size(), 3u);
    ASSERT_LE(StrToCodigoOperador(s, "00").size(), 2u);
    const std::string clave = FechaSecToFechaHoraSec(s);
    // Only an 11-character key grows to 17; every other length keeps its size.
    ASSERT_EQ(clave.size(), s.size() == 11 ? 17u : s.size());
    Acepta([&] { ObtenerRegistroSecuenciaXAR(s); }, s);
    Acepta([&] { ObtenerRegistroSecuenciaXAR(clave); }, clave);

    std::string buffer = s;
    // Every byte string, bytes outside the field alphabet included, must come back unchanged.
    AsciiToEbcdic(buffer.data(), buffer.size());
    ASSERT_EQ(EbcdicToAscii(buffer), s);
  }
}

}  // namespace
}  // namespace common
