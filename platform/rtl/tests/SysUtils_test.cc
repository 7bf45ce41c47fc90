#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

namespace rtl {
namespace {

TEST(SysUtils, ExceptionKindsCarryTheirText) {
  try {
    throw EStringListError("List index out of bounds (3)");
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (3)");
  }
  try {
    throw EOSError("El sistema no puede encontrar el archivo especificado", 2);
  } catch (const Exception& e) {
    EXPECT_EQ(dynamic_cast<const EOSError&>(e).ErrorCode, 2u);
  }
}

}  // namespace
}  // namespace rtl
