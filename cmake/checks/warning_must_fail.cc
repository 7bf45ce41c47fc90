// Compiled by the warning check with a test source's command line: with one
// warning (an `else` that could belong to either `if`) it must not compile;
// with XAR_WITHOUT_WARNING it must.
#include <gtest/gtest.h>

TEST(WarningCheck, OneAmbiguousElse) {
  const bool ready = true;
#ifdef XAR_WITHOUT_WARNING
  if (ready) {
    EXPECT_TRUE(ready);
  }
#else
  if (ready) EXPECT_TRUE(ready);
#endif
}
