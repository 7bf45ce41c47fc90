// Typed field access of the procedures' record buffer.
#include <gtest/gtest.h>

#include <string>

#include "corvane/framework/SObjProcedures.h"

namespace xar {
namespace {

// ["a", "bb", "c"]
TXARMWBuffer Three() {
  TXARMWBuffer b;
  b.AppendFields({std::string("a"), std::string("bb"), std::string("c")});
  return b;
}

struct SetCase {
  int index;
  std::string value;
  std::string bytes;  // the whole buffer after the change
};

class SetFieldTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetFieldTest, ReplacesInPlace) {
  TXARMWBuffer b = Three();
  b.SetFieldAsString(GetParam().index, GetParam().value);
  EXPECT_EQ(b.DataBuffer(), GetParam().bytes);
  EXPECT_EQ(b.GetFieldAsString(GetParam().index), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Fields, SetFieldTest,
                         ::testing::Values(SetCase{0, "xyz", "\x7F\x12\x14xyz\x12" "bb\x12" "c\x12\x14\x14"},
                                           SetCase{1, "", "\x7F\x12\x14" "a\x12\x12" "c\x12\x14\x14"},
                                           SetCase{2, "\r\n", "\x7F\x12\x14" "a\x12" "bb\x12\x7F" "C\x7F" "L\x12\x14\x14"}));

TEST(XARMWBuffer, Errors) {
  TXARMWBuffer b = Three();
  struct {
    int index;
    std::string text;
  } rows[] = {{-1, "Invalid field index"}, {3, "Invalid field index (non existant field)"}};
  for (const auto& r : rows) {
    try {
      b.SetFieldAsString(r.index, "x");
      ADD_FAILURE() << r.index;
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(std::string(e.what()), r.text);
    }
  }
  b.MaxSize = b.DataBufferCount() + 2;
  EXPECT_THROW(b.SetFieldAsString(0, "long text"), rtl::Exception);
  EXPECT_EQ(b.GetFieldAsString(0), "a");
}

TEST(XARMWBuffer, Numbers) {
  TXARMWBuffer b = Three();
  b.SetFieldAsInteger(0, -42);
  b.SetFieldAsFloat(1, 2.5);
  EXPECT_EQ(b.GetFieldAsString(0), "-42");
  EXPECT_EQ(b.GetFieldAsInteger(0), -42);
  EXPECT_EQ(b.GetFieldAsString(1), "2.5");
  EXPECT_DOUBLE_EQ(b.GetFieldAsFloat(1), 2.5);
  EXPECT_THROW(b.GetFieldAsInteger(2), rtl::EConvertError);
}

}  // namespace
}  // namespace xar
