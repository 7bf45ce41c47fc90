// Compiled by the warning check with a test source's command line: with one
// warning (a local variable never used) it must not compile; with
// XAR_WITHOUT_WARNING it must.
#include <gtest/gtest.h>

TEST(WarningCheck, OneUnusedVariable) {
  const bool ready = true;
#ifndef XAR_WITHOUT_WARNING
  const int unused = 1;
#endif
  EXPECT_TRUE(ready);
}
