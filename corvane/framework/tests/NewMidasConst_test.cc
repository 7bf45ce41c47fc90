/*
 * Tests the mapping between message kinds and their names, some enumeration ordinals, and the
 * building and parsing of refresh datagram type strings. Kind numbers become names through
 * MensajeToStr and go back through StrToMensaje. RefreshDatagramType joins a kind name, a client
 * id and a provider with _0110_ separators. ParseRefreshDatagramType splits such a string back
 * into its three parts.
 */
#include "corvane/framework/NewMidasConst.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xar {
namespace {

// Name and ordinal must stay in step for all 24 kinds, so the list order is the ordinal order:
// tmNone sits at 20, not at the end.
TEST(NewMidasConst, KindNamesInOrdinalOrder) {
  const std::vector<std::string> names = {
      "tmApplyUpdates",     "tmBeginTransaction",  "tmCloseDataSet",   "tmCommitTransaction",
      "tmCreateFilteredTable", "tmCreateQuery",    "tmChangeConnection", "tmCheckContiguosRecords",
      "tmDataRequest",      "tmDestroyDataSet",    "tmExecute",        "tmFindKey",
      "tmGetParams",        "tmGetProviderNames",  "tmGetRecords",     "tmRefresh",
      "tmRefreshOnDemand",  "tmRefreshRecords",    "tmRefreshServer",  "tmRowRequest",
      "tmNone",             "tmTruncateDataset",   "tmSetCompression", "tmApplyUpdatesNoWait",
  };
  // Each index is checked both ways, so the list must match the enumeration in both directions.
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ(MensajeToStr(i), names[i]);
    EXPECT_EQ(StrToMensaje(names[i]), i);
  }
}

struct NameCase {
  int Kind;
  std::string Name;
};

// 23 is the last valid kind; anything from 24 up, and negative values, map to the tmNone name.
TEST(NewMidasConst, MensajeToStrOutsideTheRangeIsNone) {
  const std::vector<NameCase> cases = {{23, "tmApplyUpdatesNoWait"}, {24, "tmNone"}, {255, "tmNone"}, {-1, "tmNone"}};
  for (const auto& c : cases) EXPECT_EQ(MensajeToStr(c.Kind), c.Name) << c.Kind;
}

// Case is ignored, but spelling, surrounding spaces and any extra byte must match exactly; -1
// means no match.
TEST(NewMidasConst, StrToMensajeIgnoresLetterCase) {
  const std::vector<NameCase> cases = {
      {17, "tmrefreshrecords"},
      {7, "TMCHECKCONTIGUOSRECORDS"},
      {-1, "tmCheckContiguousRecords"},
      {-1, ""},
      {-1, "tmRefresh "},
      {-1, "t\xCDmNone"},
  };
  for (const auto& c : cases) EXPECT_EQ(StrToMensaje(c.Name), c.Kind) << c.Name;
}

TEST(NewMidasConst, EnumerationOrdinals) {
  EXPECT_EQ(tmApplyUpdatesNoWait, 23);
  EXPECT_EQ(tmNone, 20);
  EXPECT_EQ(taNunca, 0);
  EXPECT_EQ(taSoloCambiosOnDemand, 3);
  EXPECT_EQ(tefGetRecord, 1);
}

struct TypeCase {
  int Kind;
  std::string ClientId, Provider, Type;
};

// Only the first dot in the client id becomes _0220_ ("a.b.c" gives a_0220_b.c), and an id without
// a dot gets no _0220_ part.
TEST(NewMidasConst, RefreshDatagramType) {
  const std::vector<TypeCase> cases = {
      {17, "dmCache.cdAgentes", "prAgentes", "tmRefreshRecords_0110_dmCache_0220_cdAgentes_0110_prAgentes"},
      {15, "f.cd", "prX", "tmRefresh_0110_f_0220_cd_0110_prX"},
      {15, "cd", "prX", "tmRefresh_0110_cd_0110_prX"},
      {15, "a.b.c", "prX", "tmRefresh_0110_a_0220_b.c_0110_prX"},
  };
  for (const auto& c : cases) EXPECT_EQ(RefreshDatagramType(c.Kind, c.ClientId, c.Provider), c.Type);
}

struct ParseCase {
  std::string Type;
  int Kind;
  std::string ClientId, Provider;
};

// Parsing reverses only the first _0220_ into a dot and accepts an upper-case kind name.
// Non-refresh kinds such as tmGetRecords, and unknown names, yield 255 and leave the outputs as
// they were. A bare kind name yields empty id and provider.
TEST(NewMidasConst, ParseRefreshDatagramType) {
  const std::vector<ParseCase> cases = {
      {"tmRefresh_0110_f_0220_cd_0110_prX", 15, "f.cd", "prX"},
      {"tmRefreshRecords_0110_dmCache_0220_cdAgentes_0110_prAgentes", 17, "dmCache.cdAgentes", "prAgentes"},
      {"tmRefreshOnDemand_0110_cd_0110_prY", 16, "cd", "prY"},
      {"TMREFRESH_0110_a_0220_b_0220_c_0110_p", 15, "a.b_0220_c", "p"},
      {"tmGetRecords_0110_a_0110_b", 14, "untouched", "untouched"},
      {"bogus_0110_a_0110_b", 255, "untouched", "untouched"},
      {"ERRORSERVICIO", 255, "untouched", "untouched"},
      {"tmRefresh", 15, "", ""},
  };
  for (const auto& c : cases) {
    // Outputs are seeded with sentinel values so the test can tell writes from untouched
    // arguments.
    std::uint8_t kind = 99;
    std::string id = "untouched", provider = "untouched";
    ParseRefreshDatagramType(c.Type, kind, id, provider);
    EXPECT_EQ(kind, c.Kind) << c.Type;
    EXPECT_EQ(id, c.ClientId) << c.Type;
    EXPECT_EQ(provider, c.Provider) << c.Type;
  }
}

}  // namespace
}  // namespace xar
