// Ends a fuzz run on a broken promise, naming it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pellan::fuzz {

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

}  // namespace pellan::fuzz
