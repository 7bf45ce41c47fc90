// Randomized texts through the factory's parse: every text either gives a
// message or a clear error, and nothing reads outside the text (the test
// build runs under AddressSanitizer and UndefinedBehaviorSanitizer).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "brevik/messages/tests/FabricaMensajesAzar_support.h"
#include "platform/rtl/Format.h"

namespace brevik {
namespace {

TEST(FabricaMensajesAzar, MutatedLinesNeverFailUncleanly) {
  std::mt19937 azar(20240315);
  const std::vector<std::string> semillas = TextosSemilla();
  for (int i = 0; i < 40000; ++i) {
    std::string t = semillas[azar() % semillas.size()];
    Mutar(t, azar);
    ParsearTextoAzar(t);
  }
}

TEST(FabricaMensajesAzar, RandomBytesNeverFailUncleanly) {
  std::mt19937 azar(7000);
  for (int i = 0; i < 20000; ++i) {
    size_t n = azar() % 64;
    if (azar() % 50 == 0) n = 8150 + azar() % 100;
    std::string t(n, '\0');
    for (char& c : t) c = static_cast<char>(azar());
    // A plausible code field now and then, so that the text is parsed.
    if (t.size() >= 31 && azar() % 2) t.replace(27, 4, azar() % 2 ? "7000" : "7020");
    if (t.size() >= 4 && azar() % 2) t.replace(0, 4, rtl::Format("%4.4d", azar() % 10000));
    ParsearTextoAzar(t);
  }
}

}  // namespace
}  // namespace brevik
