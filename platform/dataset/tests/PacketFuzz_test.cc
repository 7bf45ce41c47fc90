// Packets and deltas with random damage: the readers and an apply through the
// provider refuse them with a database error or take them, and never crash,
// run past their bytes or allocate without bound (ASan/UBSan builds).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataPacket.h"
#include "platform/dataset/Provider.h"
#include "platform/dataset/tests/PacketSamples.h"

namespace ds {
namespace {

// One to four random edits: flipped or replaced bytes, forged 32-bit counts
// and lengths, cuts and repeated stretches.
std::string Damage(std::string b, std::mt19937& rng, bool binary) {
  const std::uint32_t forged[] = {0, 1, 0x7F, 0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0 && !b.empty(); --edits) {
    const std::size_t at = rng() % b.size();
    switch (rng() % 6) {
      case 0: b[at] = static_cast<char>(b[at] ^ (1 << (rng() % 8))); break;
      case 1: b[at] = static_cast<char>(rng()); break;
      case 2:
        if (at + 4 <= b.size()) {
          std::uint32_t v = forged[rng() % 8];
          std::memcpy(&b[at], &v, 4);
        }
        break;
      case 3: b.resize(at); break;
      case 4: b.insert(at, b.substr(rng() % b.size(), rng() % 64)); break;
      default: b.erase(at, 1 + rng() % 8); break;
    }
  }
  // Mostly with the total length of a binary packet made right again, so that
  // the damage reaches past the header.
  if (binary && b.size() >= 24 && rng() % 4 != 0) {
    const auto n = static_cast<std::uint32_t>(b.size());
    std::memcpy(&b[20], &n, 4);
  }
  return b;
}

struct Samples {
  std::string data, delta;
};

// A packet of three records and a delta with a modify, an insert and a delete.
Samples MakeSamples(TPacketFormat form) {
  TClientDataSet d;
  DefineAllTypes(d);
  d.CreateDataSet();
  d.LogChanges = false;
  d.AppendRecord(SampleValues());
  std::vector<Variant> other = SampleValues();
  other[0] = Variant("otro");
  other[2] = Variant(2);
  d.AppendRecord(other);
  other[0] = Variant("tercero");
  other[2] = Variant(3);
  d.AppendRecord(other);
  Samples s;
  s.data = d.Data(form);
  d.LogChanges = true;
  d.First();
  d.Edit();
  d.FieldByName("M")->SetAsString("cambiado");
  d.Post();
  other[0] = Variant("nuevo");
  other[2] = Variant(4);
  d.AppendRecord(other);
  d.Last();
  d.Prior();
  d.Delete();
  s.delta = d.Delta(form);
  return s;
}

// Only the dataset's own error is a refusal; anything else fails the test.
template <class F>
void Refused(F&& f, const char* what, int round) {
  try {
    f();
  } catch (const EDatabaseError&) {
  } catch (const std::exception& e) {
    ADD_FAILURE() << what << " round " << round << ": " << typeid(e).name() << " " << e.what();
  }
}

TEST(PacketFuzz, DamagedPacketsAndDeltasAreRefusedOrTaken) {
  for (TPacketFormat form : {TPacketFormat::Binary, TPacketFormat::Xml}) {
    const Samples s = MakeSamples(form);
    std::mt19937 rng(form == TPacketFormat::Binary ? 11 : 12);
    TClientDataSet server;
    server.SetData(s.data);
    server.LogChanges = false;
    TDataSetProvider provider;
    provider.DataSet = &server;
    provider.ResolveToDataSet = true;
    provider.UpdateMode = upWhereKeyOnly;
    TClientDataSet loaded;
    loaded.SetData(s.data);
    const int rounds = form == TPacketFormat::Binary ? 3000 : 600;
    for (int round = 0; round < rounds; ++round) {
      const std::string packet = Damage(s.data, rng, form == TPacketFormat::Binary);
      Refused([&] { ReadDataPacket(packet); }, "packet", round);
      // a refused load leaves the dataset as it was
      bool took = false;
      Refused(
          [&] {
            loaded.SetData(packet);
            took = true;
          },
          "load", round);
      if (took) {
        loaded.SetData(s.data);
      } else {
        ASSERT_TRUE(loaded.Active()) << round;
        ASSERT_EQ(loaded.RecordCount(), 3) << round;
      }

      const std::string delta = Damage(s.delta, rng, form == TPacketFormat::Binary);
      Refused(
          [&] {
            int errors = 0;
            Variant owner;
            provider.ApplyUpdates(PacketToVariant(delta), -1, errors, owner);
          },
          "apply", round);
      ASSERT_TRUE(server.Active()) << round;
      if (server.RecordCount() != 3) server.SetData(s.data);
    }
  }
}

}  // namespace
}  // namespace ds
