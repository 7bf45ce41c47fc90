/*
 * Defines the dataset layout and the values that the packet tests share. DefineAllTypes adds
 * nineteen fields, one for each listed field type. SampleValues returns nineteen values in the
 * same field order, so its result can go straight to AppendRecord.
 */
#include "platform/dataset/tests/PacketSamples.h"

#include <string>
#include <string_view>

namespace ds {

void DefineAllTypes(TDataSet& d) {
  struct F {
    const char* name;
    TFieldType type;
    int size;
  };
  // The size is given only for the string and byte types and is 0 for the rest. BY takes exactly
  // the four sample bytes, and FC takes exactly the three characters of "abc".
  const F fields[] = {
      {"S", ftString, 20},      {"SI", ftSmallint, 0},  {"I", ftInteger, 0},  {"W", ftWord, 0},
      {"B", ftBoolean, 0},      {"F", ftFloat, 0},      {"C", ftCurrency, 0}, {"BCD", ftBCD, 0},
      {"D", ftDate, 0},         {"T", ftTime, 0},       {"DT", ftDateTime, 0}, {"BY", ftBytes, 4},
      {"VB", ftVarBytes, 8},    {"AI", ftAutoInc, 0},   {"BL", ftBlob, 0},    {"M", ftMemo, 0},
      {"FC", ftFixedChar, 3},   {"WS", ftWideString, 10}, {"LI", ftLargeint, 0},
  };
  for (const auto& f : fields) d.FieldDefs.Add(f.name, f.type, f.size);
  d.FieldDefs[0].Required = true;
  d.FieldDefs[0].DisplayLabel = "Texto";
  d.FieldDefs[2].ProviderFlags = pfInKey | pfInWhere | pfInUpdate;
}

std::vector<Variant> SampleValues() {
  // The four bytes include a zero byte and 0xff, so byte fields cannot be treated as text ending
  // at the first zero.
  const char bytes[] = {'\0', '\x01', '\xff', 'a'};
  // The values sit at the edges of their types. -2147483647 - 1 is the smallest int, written this
  // way because 2147483648 does not fit in an int. 65535 is the largest unsigned short. The first
  // string holds a quote, <, &, >, a tab, CR and LF. The var-bytes value is empty and the blob is
  // 300 bytes long.
  return {Variant("a\xf1o \"<&>\"\t\r\n"), Variant(static_cast<short>(-12)), Variant(-2147483647 - 1),
          Variant(static_cast<unsigned short>(65535)), Variant(true), Variant(0.1), Variant(rtl::Currency{-123456789}),
          Variant(rtl::Currency{10001}), Variant::FromDateTime(46035), Variant::FromDateTime(0.5),
          Variant::FromDateTime(-1.25), Variant::FromBytes(bytes, 4), Variant::FromBytes(std::string_view("")),
          Variant(7), Variant::FromBytes(std::string(300, '\x80')), Variant("l\xednea\r\ndos"), Variant("abc"),
          Variant("\xe9t\xe9"), Variant(static_cast<long long>(-9007199254740993LL))};
}

}  // namespace ds
