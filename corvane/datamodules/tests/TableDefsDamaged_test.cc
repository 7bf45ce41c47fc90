// A seeded run over damaged TableDefs streams: every read either gives
// layouts that write and read back alike, or a clear error naming what is
// damaged; nothing else escapes, and the lines held stay as they were.
#include <gtest/gtest.h>

#include <random>

#include "corvane/datamodules/CrtTbls.h"

namespace corvane {
namespace {

std::string ValidStream() {
  TDatabaseDef def(nullptr);
  TTableLayout numerad;
  numerad.TableType = db::lttParadox;
  numerad.Fields = {{1, "Nombre", 257, 0, 10, 0}, {2, "Numero", 267, 0, 1, 0}};
  numerad.Indexes = {{"", 3, {1}, ""}};
  TTableLayout opgarvin;
  opgarvin.TableType = db::lttDBase;
  opgarvin.Level = 4;
  opgarvin.Fields = {{1, "SECOP", 513, 0, 17, 0}, {2, "CANTIDAD", 514, 0, 19, 4}, {3, "FECHA", 517, 0, 8, 0}};
  opgarvin.Indexes = {{"PRINCIPAL", 16, {0}, "SECOP+DTOS(FECHA)"}, {"CANT", 6, {2}, ""}};
  TTableLayout level7 = numerad;
  level7.Level = 7;
  def.AddDefinition("Numerad.DB", "", numerad);
  def.AddDefinition("OPGARVIN.DBF", "clave", opgarvin);
  def.AddDefinition("Volumen.DB", "", level7);
  return def.WriteTableDefs();
}

TEST(TableDefsDamaged, SeededDamageGivesClearErrorsOrSoundLayouts) {
  const std::string valid = ValidStream();
  std::mt19937 rng(20261214);
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  int refused = 0, read = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string s = valid;
    const int changes = 1 + static_cast<int>(below(4));
    for (int c = 0; c < changes && !s.empty(); ++c) {
      switch (below(5)) {
        case 0: s[below(s.size())] = static_cast<char>(below(256)); break;
        case 1: s.resize(below(s.size() + 1)); break;
        case 2: s.insert(below(s.size() + 1), std::string(1 + below(8), static_cast<char>(below(256)))); break;
        case 3: {  // a length word turned negative or huge
          std::size_t at = below(s.size());
          const std::uint32_t v = below(2) ? 0x80000000u | static_cast<std::uint32_t>(below(1u << 20))
                                           : 0x00100000u + static_cast<std::uint32_t>(below(1u << 24));
          for (int k = 0; k < 4 && at + k < s.size(); ++k) s[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
          break;
        }
        default: s.erase(below(s.size()), 1 + below(6)); break;
      }
    }
    TDatabaseDef def(nullptr);
    def.AddDefinition("kept.DB", "", TTableLayout{});
    try {
      def.ReadTableDefs(s);
      ++read;
      // what was read writes and reads back alike
      TDatabaseDef again(nullptr);
      again.ReadTableDefs(def.WriteTableDefs());
      ASSERT_EQ(again.Definitions().size(), def.Definitions().size()) << round;
      for (std::size_t i = 0; i < def.Definitions().size(); ++i)
        EXPECT_EQ(*again.Definitions()[i].Layout, *def.Definitions()[i].Layout) << round;
    } catch (const rtl::EReadError& e) {
      ++refused;
      EXPECT_EQ(std::string(e.what()).rfind("Table layout damaged: ", 0), 0u) << round << ": " << e.what();
      ASSERT_EQ(def.Definitions().size(), 1u) << round;
      EXPECT_EQ(def.Definitions()[0].TableName(), "kept.DB");
    }
  }
  // both outcomes occur, so the run reaches the readers' checks and their successes
  EXPECT_GT(refused, 1000);
  EXPECT_GT(read, 20);
}

}  // namespace
}  // namespace corvane
